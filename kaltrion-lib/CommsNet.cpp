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
			Use(CommsNet& c) : oc(c){ oc.oinside.fetch_add(1); }
			~Use(){ oc.oinside.fetch_sub(1); }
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

CommsNet::CommsNet(BUInt, BUInt) : oinWait(false), oterminating(false), oinside(0){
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
	// descriptor may only go once they are all out.
	while(oinside.load() > 0)
		delayMs(1);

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

BUInt CommsNet::readAvailable(){
	Use	use(*this);

	if(oterminating || !oconnected)
		return 0;
	return osocket.recvAvailable();
}

BError CommsNet::read(void* data, BUInt32 nBytes, BUInt32& nt){
	Use		use(*this);
	BError		err;
	char*		p = static_cast<char*>(data);
	BUInt32		done = 0;
	bool		received = false;

	if(oterminating || !oconnected)
		return BError(ErrorMisc, "Not connected");

	// What has come is taken at once: waiting until all nBytes are queued
	// can stall the connection for good, as the queued bytes can hold the
	// receive window shut.
	while(done < nBytes){
		unsigned long	got = 0;

		if((err = wait(BEventWaitRead, otimeout, 1)))
			break;
		received = true;
		if((err = osocket.recv(p + done, nBytes - done, got, 0)))
			break;
		done += got;
	}
	if(received)
		nt = done;
	return err;
}

// Called when poll reported the socket readable: with nothing to read that is
// the end of the stream, which poll does not flag as a hang-up.
BError CommsNet::peerClosedCheck(){
	char	c;
	ssize_t	r = recv(osocket.getFd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);

	if(r == 0)
		return BError(-32, "Connection Closed by Peer");
	if((r < 0) && (errno != EAGAIN) && (errno != EWOULDBLOCK) && (errno != EINTR))
		return BError(-errno, strerror(errno));
	return BError();
}

BError CommsNet::wait(BUInt32, BTimeout timeout, BUInt32 num){
	Use		use(*this);
	BError		err;
	BPoll		poll;
	BPoll		pollClose;
	int		fd;
	int		pfd;
	int		events;
	BUInt64		end = bMonotonicUs() + timeout;

	if(oterminating || !oconnected)
		return BError(ErrorMisc, "Not connected");
	fd = osocket.getFd();

	if(num < 1)
		num = 1;

	poll.append(fd, POLLIN | POLLRDHUP);
	pollClose.append(fd, POLLRDHUP);
	oinWait = true;

	while(!err){
		BUInt	avail;

		if(oterminating)
			break;
		avail = osocket.recvAvailable();
		if(avail >= num)
			break;

		if(avail == 0){
			if(!(err = poll.doPollEvents(pfd, events, pollTimeout(timeout)))){
				if(events & (POLLERR | POLLHUP | POLLNVAL))
					err = BError(ErrorMisc, "Poll error");
				else if((events & POLLRDHUP) && (osocket.recvAvailable() < num))
					err = BError(-32, "Connection Closed by Peer");
				else if((events & POLLIN) && (osocket.recvAvailable() == 0))
					err = peerClosedCheck();
			}
			continue;
		}

		// Part of the bytes are there, so polling for input would return at
		// once: sleep in 1 ms steps, watching only for the end of the
		// connection, until the rest has come or the time-out has passed.
		if((timeout != BTimeoutForever) && (bMonotonicUs() >= end)){
			err = BError(-110, "Timeout");
			break;
		}
		if(!(err = pollClose.doPollEvents(pfd, events, 1000))){
			if(events & (POLLERR | POLLHUP | POLLNVAL))
				err = BError(ErrorMisc, "Poll error");
			else if((events & POLLRDHUP) && (osocket.recvAvailable() < num))
				err = BError(-32, "Connection Closed by Peer");
		}
		else if(err.getNumber() == -110){
			err = BError();
		}
	}

	oinWait = false;
	return err;
}

}
