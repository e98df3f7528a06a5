/*******************************************************************************
 *	CommsNet.cpp	Byte transport over one TCP connection to a unit
 *******************************************************************************
 */
#include "CommsNet.h"
#include "BPoll.h"
#include "BTask.h"
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KaltrionApi {

// Counts a thread inside an operation that touches the descriptor. The count is
// raised before the terminating flag is tested, so disconnect (which sets the
// flag before it reads the count) either sees this thread or is seen by it.
class CommsNet::Use {
public:
			Use(CommsNet& c) : oc(c){ oc.oinside.enter(); }
			~Use(){ oc.oinside.leave(); }
private:
	CommsNet&	oc;
};

static int pollTimeout(BTimeout timeout){
	if(timeout == BTimeoutForever)
		return -1;
	if(timeout > INT_MAX)
		return INT_MAX;
	return int(timeout);
}

CommsNet::CommsNet(BUInt, BUInt) : oinWait(false), oterminating(false), oreceiveCalls(0), odrained(false), oreadFailure(0){
}

CommsNet::~CommsNet(){
	disconnect();
}

BError CommsNet::init(){
	return osocket.init(BSocket::STREAM);
}

BError CommsNet::connect(BString host, BUInt16 port){
	BError			err;
	BSocketAddressINET	address;
	int			fd = osocket.getFd();
	int			flags;

	if(oconnected)
		return BError(ErrorMisc, "CommsNet::connect: already connected");
	if(fd < 0)
		return BError(ErrorMisc, "CommsNet::connect: no socket");
	if((err = address.set(host, port)))
		return err;

	// A unit that does not answer must not hold the caller longer than the
	// connection's time-out: connect without blocking and wait for the outcome.
	flags = fcntl(fd, F_GETFL);
	if(otimeout != BTimeoutForever)
		fcntl(fd, F_SETFL, flags | O_NONBLOCK);

	err = osocket.connect(address);
	if(err.getNumber() == -EINPROGRESS){
		BPoll	poll;
		int	pfd;
		int	events;
		int	soError = 0;
		socklen_t	len = sizeof(soError);

		poll.append(fd, POLLOUT);
		if(!(err = poll.doPollEvents(pfd, events, pollTimeout(otimeout)))){
			getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
			if(soError)
				err = BError(-soError, strerror(soError));
		}
		else if(err.getNumber() == -110){
			err = BError(-110, "Connection timed out");
		}
	}
	fcntl(fd, F_SETFL, flags);

	if(!err){
		oreadAhead.clear();
		odrained = false;
		oreadFailure = 0;
		oterminating = false;
		oinWait = false;
		oconnected = true;
	}
	return err;
}

BError CommsNet::disconnect(){
	std::lock_guard<std::mutex>	lock(olockDisconnect);

	if(!oconnected)
		return BError();

	oterminating = true;
	osocket.shutdown(SHUT_RDWR);

	// Threads in poll, recv or send have been woken by the shutdown; the
	// descriptor may only go once they are all out (the last wakes us).
	oinside.waitIdle();

	osocket.close();
	oconnected = false;
	return BError();
}

BUInt CommsNet::writeAvailable(){
	return 0;
}

BError CommsNet::write(const void* data, BUInt32 nBytes, BUInt32& nt){
	Use		use(*this);
	BError		err;
	const char*	p = static_cast<const char*>(data);
	BUInt32		done = 0;

	if(oterminating || !oconnected)
		return BError(ErrorMisc, "Not connected");

	while(done < nBytes){
		unsigned long	sent = 0;

		err = osocket.send(p + done, nBytes - done, sent, MSG_NOSIGNAL);
		if(err){
			if(err.getNumber() == -EINTR)
				continue;
			break;
		}
		if(sent == 0){
			err = BError(ErrorMisc, "CommsNet::write: nothing sent");
			break;
		}
		done += sent;
	}
	nt = done;
	return err;
}

BError CommsNet::writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt32& nTrans){
	Use		use(*this);
	BError		err;
	unsigned long	total = 0;
	unsigned long	sent = 0;
	BUInt		c;

	nTrans = 0;
	if(oterminating || !oconnected)
		return BError(ErrorMisc, "Not connected");

	for(c = 0; c < nChunks; c++)
		total += chunks[c].size;

	if(total == 0)
		return err;

	if((err = osocket.sendChunks(chunks, nChunks, sent, MSG_NOSIGNAL))){
		if(err.getNumber() != -EINTR)
			return err;
		err = BError();
		sent = 0;
	}

	// A partial gathered send (signal, small send buffer) is finished chunk by chunk.
	unsigned long	skip = sent;
	for(c = 0; (c < nChunks) && (sent < total); c++){
		BUInt32	n;

		if(skip >= chunks[c].size){
			skip -= chunks[c].size;
			continue;
		}
		if((err = write(static_cast<const char*>(chunks[c].data) + skip, chunks[c].size - skip, n))){
			sent += n;
			break;
		}
		sent += n;
		skip = 0;
	}
	nTrans = sent;
	return err;
}

// How the stream ended, kept so that every later read or wait reports it.
enum ReadFailure { ReadOk = 0, ReadClosed, ReadBroken };

static BError readFailure(int failure){
	if(failure == ReadClosed)
		return BError(-32, "Connection Closed by Peer");
	return BError(ErrorMisc, "Poll error");
}

static const BError	errNotConnected(ErrorMisc, "Not connected");

// One receive into the read-ahead buffer: got is the count (0 when nothing was
// there). Reader only.
BError CommsNet::receive(int flags, BUInt& got){
	BUInt	room;
	char*	p;
	ssize_t	r;

	got = 0;
	if(oreadFailure)
		return readFailure(oreadFailure);

	p = oreadAhead.space(room);
	r = ::recv(osocket.getFd(), p, room, flags);
	oreceiveCalls.store(oreceiveCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	if(r > 0){
		oreadAhead.filled(r);
		got = r;
		odrained = (BUInt(r) < room);
		return BError();
	}
	if(r < 0){
		if((errno == EAGAIN) || (errno == EWOULDBLOCK)){
			odrained = true;
			return BError();
		}
		if(errno == EINTR)
			return BError();
		oreadFailure = ReadBroken;
	}
	else {
		// End of the stream: the peer closed, or our own shutdown woke us.
		oreadFailure = oterminating ? ReadBroken : ReadClosed;
	}
	return readFailure(oreadFailure);
}

BUInt CommsNet::readAvailable(){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BUInt		got;

	if(oterminating || !oconnected)
		return 0;
	if(oreadAhead.available())
		return oreadAhead.available();
	if(odrained){
		odrained = false;
		return 0;
	}
	// A failure here shows in the reader's next wait or read.
	receive(MSG_DONTWAIT, got);
	return oreadAhead.available();
}

BError CommsNet::read(void* data, BUInt32 nBytes, BUInt32& nt){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;
	char*		p = static_cast<char*>(data);
	BUInt32		done;
	bool		received;

	if(oterminating || !oconnected)
		return errNotConnected;

	// What has come is taken at once: waiting until all nBytes are queued
	// can stall the connection for good, as the queued bytes can hold the
	// receive window shut.
	done = oreadAhead.take(p, nBytes);
	received = (done > 0);
	while(done < nBytes){
		if((err = waitIn(otimeout, 1)))
			break;
		received = true;
		done += oreadAhead.take(p + done, nBytes - done);
	}
	if(received)
		nt = done;
	return err;
}

BError CommsNet::wait(BUInt32, BTimeout timeout, BUInt32 num){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);

	if(oterminating || !oconnected)
		return errNotConnected;
	return waitIn(timeout, num);
}

// wait() inside the reader's turn.
BError CommsNet::waitIn(BTimeout timeout, BUInt32 num){
	BError		err;
	BUInt64		end = bMonotonicUs() + timeout;
	BUInt		got;

	if(oterminating || !oconnected)
		return errNotConnected;
	if(num < 1)
		num = 1;
	if(num > oreadAhead.size())
		num = oreadAhead.size();
	if(oreadAhead.available() >= num)
		return err;

	oinWait = true;
	while(oreadAhead.available() < num){
		if(oterminating){
			err = BError(ErrorMisc, "Poll error");
			break;
		}

		// Without a time-out the thread sleeps in the receive itself: one
		// system call per wake-up. disconnect() wakes it by the shutdown.
		if(timeout == BTimeoutForever){
			if((err = receive(0, got)))
				break;
			continue;
		}

		if(!odrained){
			if((err = receive(MSG_DONTWAIT, got)))
				break;
			if(got)
				continue;
		}

		BUInt64	now = bMonotonicUs();

		if(now >= end){
			err = BError(-110, "Timeout");
			break;
		}

		struct pollfd	pfd = { osocket.getFd(), POLLIN | POLLRDHUP, 0 };
		BUInt64		ms = (end - now + 999) / 1000;
		int		r = ::poll(&pfd, 1, (ms > INT_MAX) ? INT_MAX : int(ms));

		if(r < 0){
			if(errno == EINTR)
				continue;
			err = BError(-errno, strerror(errno));
			break;
		}
		if(r == 0){
			err = BError(-110, "Timeout");
			break;
		}
		// Readable, closed or failed: the next receive tells which.
		odrained = false;
	}
	oinWait = false;
	return err;
}

}
