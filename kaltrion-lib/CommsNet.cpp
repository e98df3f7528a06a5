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

CommsNet::CommsNet(BUInt, BUInt) : oinWait(false), oterminating(false), oreadAhead(*this), oreadFailure(0){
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

		BWaitSlices	slices(otimeout);
		BTimeout	t;

		poll.append(fd, POLLOUT);
		err = BError(-110, "Timeout");
		while((err.getNumber() == -110) && slices.next(t))
			err = poll.doPollEvents(pfd, events, pollTimeout(t));
		if(!err){
			getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
			if(soError)
				err = BError(-soError, strerror(soError));
		}
		else if(err.getNumber() == -110){
			err = BError(-110, slices.interrupted() ? "Interrupted" : "Connection timed out");
		}
	}
	fcntl(fd, F_SETFL, flags);

	if(!err){
		oreadAhead.clear();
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

// One receive from the socket; without block it does not wait. Reader only.
BError CommsNet::Reader::receive(char* data, BUInt room, Bool block, BUInt& got){
	ssize_t	r;

	got = 0;
	if(oc.oreadFailure)
		return readFailure(oc.oreadFailure);

	r = ::recv(oc.osocket.getFd(), data, room, block ? 0 : MSG_DONTWAIT);
	if(r > 0){
		got = r;
		return BError();
	}
	if(r < 0){
		if((errno == EAGAIN) || (errno == EWOULDBLOCK) || (errno == EINTR))
			return BError();
		oc.oreadFailure = ReadBroken;
	}
	else {
		// End of the stream: the peer closed, or our own shutdown woke us.
		oc.oreadFailure = oc.oterminating ? ReadBroken : ReadClosed;
	}
	return readFailure(oc.oreadFailure);
}

BError CommsNet::Reader::waitReadable(BTimeout timeout){
	struct pollfd	pfd = { oc.osocket.getFd(), POLLIN | POLLRDHUP, 0 };
	int		r = ::poll(&pfd, 1, commsPollMs(timeout));

	if(r < 0){
		if(errno == EINTR)
			return BError();
		return BError(-errno, strerror(errno));
	}
	if(r == 0)
		return BError(-110, "Timeout");
	return BError();
}

BError CommsNet::Reader::stopped(){
	// disconnect() has shut the socket down: a waiter leaves as on a failure.
	if(oc.oterminating)
		return BError(ErrorMisc, "Poll error");
	return BError();
}

BUInt CommsNet::readAvailable(){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);

	if(oterminating || !oconnected)
		return 0;
	return oreadAhead.readAvailable();
}

BError CommsNet::read(void* data, BUInt32 nBytes, BUInt32& nt){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;
	BUInt		done = 0;

	if(oterminating || !oconnected)
		return errNotConnected;

	// Most reads are served from the buffer alone: they do not wait.
	if(nBytes && (oreadAhead.available() >= nBytes))
		return oreadAhead.read(data, nBytes, nt, otimeout);

	oinWait = true;
	err = oreadAhead.read(data, nBytes, done, otimeout);
	oinWait = false;
	if(done)
		nt = done;
	return err;
}

BError CommsNet::wait(BUInt32, BTimeout timeout, BUInt32 num){
	Use		use(*this);
	CommsReadTurn	turn(oreadAhead);
	BError		err;

	if(oterminating || !oconnected)
		return errNotConnected;

	oinWait = true;
	err = oreadAhead.wait(timeout, num);
	oinWait = false;
	return err;
}

}
