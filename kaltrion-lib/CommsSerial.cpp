/*******************************************************************************
 *	CommsSerial.cpp	Byte transport over a serial line to a unit
 *******************************************************************************
 */
#include "CommsSerial.h"
#include "BTask.h"
#include <errno.h>
#include <fcntl.h>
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

CommsSerial::CommsSerial() : oserialPort(-1), oterminating(false), oreadAhead(*this){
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
// disconnect began, -110 "Timeout", or OK (the line's events are left to the
// next read, which tells data from a hang-up or a line error).
BError CommsSerial::pollLine(short events, BTimeout timeout){
	struct pollfd	fds[2];
	int		r;

	fds[0].fd = oserialPort;
	fds[0].events = events;
	fds[0].revents = 0;
	fds[1].fd = owake[0];
	fds[1].events = POLLIN;
	fds[1].revents = 0;

	r = ::poll(fds, 2, commsPollMs(timeout));
	if(r < 0){
		if(errno == EINTR)
			return BError();
		return BError(-errno, strerror(errno));
	}
	if(fds[1].revents)
		return errNotConnected;
	if(r == 0)
		return BError(-110, "Timeout");
	return BError();
}

// One read of what the line holds; with block, first a poll until the line
// has something (bytes, a hang-up, an error) or disconnect wakes it. Errors:
// "end of file" (the line hung up), the system's text, "Not connected".
BError CommsSerial::Reader::receive(char* data, BUInt room, Bool block, BUInt& got){
	BError	err;
	ssize_t	n;

	got = 0;
	if(block && (err = oc.pollLine(POLLIN, BTimeoutForever)))
		return err;

	n = ::read(oc.oserialPort, data, room);
	if(n > 0){
		got = n;
		return BError();
	}
	if(n == 0)
		return BError(ErrorMisc, "end of file");
	if((errno == EAGAIN) || (errno == EWOULDBLOCK) || (errno == EINTR))
		return BError();
	return BError(-errno, strerror(errno));
}

BError CommsSerial::Reader::waitReadable(BTimeout timeout){
	return oc.pollLine(POLLIN, timeout);
}

BError CommsSerial::Reader::stopped(){
	return oc.oterminating ? errNotConnected : BError();
}

BUInt CommsSerial::readAvailable(){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);

	if(oterminating || (oserialPort < 0))
		return 0;
	return oreadAhead.readAvailable();
}

BError CommsSerial::read(void* data, BUInt32 num, BUInt32& nTrans){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;
	BUInt		done = 0;

	nTrans = 0;
	if(oterminating || (oserialPort < 0))
		return BError(ErrorMisc, "Read error: not connected");

	// The line has no time-out of its own: a read waits until all num bytes
	// have come, the line ends or disconnect wakes it.
	err = oreadAhead.read(data, num, done, BTimeoutForever);
	nTrans = done;
	if(err){
		if(oterminating)
			return BError(ErrorMisc, "Read error: not connected");
		return BError(ErrorMisc, BString("Read error: ") + err.getString());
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

BError CommsSerial::wait(BUInt32, BTimeout timeout, BUInt32 num){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;

	if(oterminating || (oserialPort < 0) || !oconnected)
		return errNotConnected;

	// Bytes that came before a hang-up are still delivered; the hang-up is
	// reported once fewer than num are left.
	if((err = oreadAhead.wait(timeout, num))){
		if(err.getNumber() == -110)
			return err;
		if(oterminating)
			return errNotConnected;
		return BError(ErrorMisc, "Poll error");
	}
	return err;
}

}
