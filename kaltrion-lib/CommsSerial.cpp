/*******************************************************************************
 *	CommsSerial.cpp	Byte transport over a serial line to a unit
 *******************************************************************************
 */
#include "CommsSerial.h"
#include "BTask.h"
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace KaltrionApi {

// Counts a thread inside an operation that touches the descriptor; raised
// before the terminating flag is tested (see CommsNet.cpp for the reasoning).
class CommsSerial::Use {
public:
			Use(CommsSerial& c) : oc(c){ oc.oinside.enter(); }
			~Use(){ oc.oinside.leave(); }
private:
	CommsSerial&	oc;
};

static const BError	errNotConnected(ErrorMisc, "Not connected");

CommsSerial::CommsSerial() : oserialPort(-1), oterminating(false), oreceiveCalls(0), odrained(false){
	owake[0] = owake[1] = -1;
}

CommsSerial::~CommsSerial(){
	disconnect();
}

void CommsSerial::closeAll(){
	if(oserialPort >= 0)
		::close(oserialPort);
	if(owake[0] >= 0)
		::close(owake[0]);
	if(owake[1] >= 0)
		::close(owake[1]);
	oserialPort = -1;
	owake[0] = owake[1] = -1;
}

BError CommsSerial::connect(BString device){
	struct termios	t;
	int		fd;
	int		avail = 0;
	int		rounds;
	char		buf[256];

	odevice = device;
	if(oserialPort >= 0)
		disconnect();

	// O_NOCTTY: the unit's line must never become our controlling terminal.
	// The descriptor stays non-blocking: every blocking step polls it together
	// with the wake-up pipe, so that disconnect can end it.
	if((fd = ::open(device.retStr(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0)
		return BError(ErrorMisc, "Unable to open serial port");

	if(pipe2(owake, O_CLOEXEC | O_NONBLOCK) < 0){
		::close(fd);
		owake[0] = owake[1] = -1;
		return BError(ErrorMisc, "Unable to open serial port");
	}

	memset(&t, 0, sizeof(t));
	tcgetattr(fd, &t);
	t.c_iflag = IGNPAR;
	t.c_oflag = 0;
	t.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
	t.c_lflag = 0;
	t.c_cc[VTIME] = 4;
	t.c_cc[VMIN] = 1;
	cfsetispeed(&t, B115200);
	cfsetospeed(&t, B115200);
	tcsetattr(fd, TCSANOW, &t);
	tcflush(fd, TCIOFLUSH);

	// Bytes from before the connection are not ours. Bounded, so that a line
	// that never stops sending cannot hold connect.
	for(rounds = 0; rounds < 256; rounds++){
		if((ioctl(fd, FIONREAD, &avail) < 0) || (avail <= 0))
			break;
		if(::read(fd, buf, (avail < int(sizeof(buf))) ? avail : sizeof(buf)) <= 0)
			break;
	}

	oreadAhead.clear();
	odrained = false;
	oserialPort = fd;
	oterminating = false;
	oconnected = true;
	return BError();
}

BError CommsSerial::disconnect(){
	std::lock_guard<std::mutex>	lock(olockDisconnect);
	char				c = 1;

	if(oserialPort < 0){
		oconnected = false;
		return BError();
	}

	oterminating = true;
	if(::write(owake[1], &c, 1) < 0){
		// The pipe is non-blocking and holds at most a few wake-ups: full is fine.
	}

	oinside.waitIdle();

	closeAll();
	oconnected = false;
	return BError();
}

// Polls the line for events and the wake-up pipe. Returns "Not connected" when
// disconnect began, -110 "Timeout", or OK with the line's returned events.
static BError pollLineEvents(int fd, int wakeFd, short events, BTimeout timeout, short& revents){
	struct pollfd	fds[2];
	int		ms;
	int		r;

	if(timeout == BTimeoutForever)
		ms = -1;
	else
		ms = int((timeout / 1000 > INT_MAX) ? INT_MAX : timeout / 1000);

	fds[0].fd = fd;
	fds[0].events = events;
	fds[0].revents = 0;
	fds[1].fd = wakeFd;
	fds[1].events = POLLIN;
	fds[1].revents = 0;

	r = ::poll(fds, 2, ms);
	if(r < 0){
		if(errno == EINTR){
			revents = 0;
			return BError();
		}
		return BError(-errno, strerror(errno));
	}
	if(fds[1].revents)
		return errNotConnected;
	if(r == 0)
		return BError(-110, "Timeout");
	revents = fds[0].revents;
	return BError();
}

BError CommsSerial::pollLine(short events, BTimeout timeout){
	short	revents = 0;
	return pollLineEvents(oserialPort, owake[0], events, timeout, revents);
}

// One read of what the line holds into the read-ahead buffer: got is the
// count (0 when nothing was there). Errors: "end of file" (the line hung up)
// or the system's text. Reader only.
BError CommsSerial::receive(BUInt& got){
	BUInt	room;
	char*	p = oreadAhead.space(room);
	ssize_t	n = ::read(oserialPort, p, room);
	oreceiveCalls.store(oreceiveCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

	got = 0;
	if(n > 0){
		oreadAhead.filled(n);
		got = n;
		odrained = (BUInt(n) < room);
		return BError();
	}
	if(n == 0)
		return BError(ErrorMisc, "end of file");
	if((errno == EAGAIN) || (errno == EWOULDBLOCK)){
		odrained = true;
		return BError();
	}
	if(errno == EINTR)
		return BError();
	return BError(-errno, strerror(errno));
}

BUInt CommsSerial::readAvailable(){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BUInt		got;

	if(oterminating || (oserialPort < 0))
		return 0;
	if(oreadAhead.available())
		return oreadAhead.available();
	if(odrained){
		odrained = false;
		return 0;
	}
	// A failure here shows in the reader's next wait or read.
	receive(got);
	return oreadAhead.available();
}

BError CommsSerial::read(void* data, BUInt32 num, BUInt32& nTrans){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	char*		p = static_cast<char*>(data);
	BError		err;
	BUInt		got;

	nTrans = 0;
	if(oterminating || (oserialPort < 0))
		return BError(ErrorMisc, "Read error: not connected");

	nTrans = oreadAhead.take(p, num);
	while(nTrans < num){
		if(!odrained){
			if((err = receive(got)))
				return BError(ErrorMisc, BString("Read error: ") + err.getString());
			if(got){
				nTrans += oreadAhead.take(p + nTrans, num - nTrans);
				continue;
			}
		}

		// Nothing there: sleep until the line has bytes (a hang-up or line
		// error shows in the next read as end of file or an error), or until
		// disconnect wakes us.
		if((err = pollLine(POLLIN, BTimeoutForever))){
			if(err.getNumber() == ErrorMisc)
				return BError(ErrorMisc, "Read error: not connected");
			return BError(ErrorMisc, BString("Read error: ") + err.getString());
		}
		odrained = false;
	}
	return err;
}

BError CommsSerial::write(const void* data, BUInt32 num, BUInt32& nTrans){
	Use		use(*this);
	const char*	p = static_cast<const char*>(data);
	BError		err;

	nTrans = 0;
	if(oterminating || (oserialPort < 0))
		return BError(ErrorMisc, "Write error: not connected");

	while(nTrans < num){
		ssize_t	n = ::write(oserialPort, p + nTrans, num - nTrans);

		if(n > 0){
			nTrans += n;
			continue;
		}
		if((n < 0) && (errno == EINTR))
			continue;
		if((n < 0) && ((errno == EAGAIN) || (errno == EWOULDBLOCK))){
			// The line is full: wait for room, but not for ever.
			if((err = pollLine(POLLOUT, otimeout))){
				if(err.getNumber() == ErrorMisc)
					return BError(ErrorMisc, "Write error: not connected");
				if(err.getNumber() == -110)
					return BError(ErrorMisc, "Write error: timeout");
				return BError(ErrorMisc, BString("Write error: ") + err.getString());
			}
			continue;
		}
		return BError(ErrorMisc, "Write error");
	}
	return err;
}

BError CommsSerial::wait(BUInt32, BTimeout timeout, BUInt32){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;
	BUInt64		end = bMonotonicUs() + timeout;
	BUInt		got;

	if(oterminating || (oserialPort < 0) || !oconnected)
		return errNotConnected;
	if(oreadAhead.available())
		return err;

	for(;;){
		short	revents = 0;
		BTimeout left = BTimeoutForever;

		if(!odrained){
			err = receive(got);
			if(got)
				return BError();
			if(err)
				return BError(ErrorMisc, "Poll error");
		}

		if(timeout != BTimeoutForever){
			BUInt64	now = bMonotonicUs();

			if(now >= end)
				return BError(-110, "Timeout");
			left = BTimeout(end - now);
		}
		if((err = pollLineEvents(oserialPort, owake[0], POLLIN, left, revents)))
			return err;

		// Bytes that came before a hang-up are still delivered; the hang-up is
		// reported once nothing is left to read.
		if(revents & (POLLERR | POLLHUP | POLLNVAL)){
			receive(got);
			return got ? BError() : BError(ErrorMisc, "Poll error");
		}
		odrained = false;
	}
}

}
