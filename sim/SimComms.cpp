/*******************************************************************************
 *	SimComms.cpp	Byte transport over a file descriptor (socket or pty)
 *******************************************************************************
 */
#include "SimComms.h"
#include "VrexMc1.h"
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

BError sysError(int e){
	return BError(-e, strerror(e));
}

}

SimComms::SimComms(int fd, Bool isSocket) : ofd(fd), oisSocket(isSocket), oclosed(false), ostray(0), otruncate(0), olongError(0){
	owake[0] = owake[1] = -1;
	if(pipe2(owake, O_CLOEXEC | O_NONBLOCK) < 0)
		owake[0] = owake[1] = -1;
	if(oisSocket){
		int one = 1;
		setsockopt(ofd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
	oconnected = true;
}

SimComms::~SimComms(){
	if(ofd >= 0)
		::close(ofd);
	if(owake[0] >= 0)
		::close(owake[0]);
	if(owake[1] >= 0)
		::close(owake[1]);
}

BError SimComms::connectTcp(const BString& host, BUInt port, SimComms*& comms){
	struct sockaddr_in	a;
	int			fd;

	comms = 0;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	if(inet_pton(AF_INET, host.retStr(), &a.sin_addr) != 1)
		return BError(ErrorParam, "SimComms::connectTcp: not an IPv4 address");
	if((fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
		return sysError(errno);
	if(::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) < 0){
		int e = errno;
		::close(fd);
		return sysError(e);
	}
	comms = new SimComms(fd, true);
	return BError();
}

BError SimComms::disconnect(){
	oclosed = true;
	oconnected = false;
	if(oisSocket)
		::shutdown(ofd, SHUT_RDWR);
	if(owake[1] >= 0){
		char c = 1;
		if(::write(owake[1], &c, 1) < 0){
			// Only a full pipe fails here, and then a wake-up is pending anyway.
		}
	}
	return BError();
}

BError SimComms::writeRaw(const void* data, BUInt nBytes){
	const char*	p = static_cast<const char*>(data);
	BUInt		done = 0;

	while(done < nBytes){
		if(oclosed)
			return BError(-EPIPE, "Connection Closed by Peer");
		ssize_t n;
		if(oisSocket)
			n = ::send(ofd, p + done, nBytes - done, MSG_NOSIGNAL);
		else
			n = ::write(ofd, p + done, nBytes - done);
		if(n < 0){
			if(errno == EINTR)
				continue;
			if(errno == EAGAIN){
				struct pollfd pfd = { ofd, POLLOUT, 0 };
				poll(&pfd, 1, 100);
				continue;
			}
			int e = errno;
			oconnected = false;
			return sysError(e);
		}
		done += n;
	}
	return BError();
}

BError SimComms::write(const void* data, BUInt nBytes, BUInt& nWritten){
	BDataChunk	chunk(const_cast<void*>(data), nBytes);
	return writeChunks(&chunk, 1, nWritten);
}

// Every write of the packet layer is one or more whole packets (the unit's
// pushes go several to a write); each is gathered so that the faults can
// change it as one.
BError SimComms::writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten){
	BError			err;
	std::vector<char>	buf;
	std::vector<char>	out;
	BUInt			total = 0;
	BUInt			at = 0;
	VrexMc1PacketHead	head;

	nWritten = 0;
	for(BUInt i = 0; i < nChunks; i++)
		total += chunks[i].size;
	buf.resize(total);
	total = 0;
	for(BUInt i = 0; i < nChunks; i++){
		if(chunks[i].size)
			memcpy(buf.data() + total, chunks[i].data, chunks[i].size);
		total += chunks[i].size;
	}

	out.reserve(total);
	while(at < total){
		BUInt	length = total - at;
		BUInt	sendLen;

		if(length >= sizeof(head)){
			memcpy(&head, buf.data() + at, sizeof(head));
			if((head.magic == VrexMc1Magic) && (head.length >= sizeof(head)) && (head.length < length))
				length = head.length;
		}
		sendLen = length;
		if((length >= sizeof(head)) && (head.magic == VrexMc1Magic)){
			BUInt16 cmd = head.cmd & ~VrexMc1TypeReply;
			// Every reply ends with its error record, an error-only reply too.
			if((head.cmd & VrexMc1TypeReply) && oreplyHook && (length >= sizeof(head) + sizeof(VrexMc1Error))){
				BInt16 number;
				memcpy(&number, buf.data() + at + length - sizeof(VrexMc1Error), sizeof(number));
				oreplyHook(cmd, number);
			}
			if((head.cmd & VrexMc1TypeReply) && otruncate && (cmd == otruncate) && (length >= sizeof(head) + 8)){
				sendLen = length - 8;
				head.length = sendLen;
				memcpy(buf.data() + at, &head, sizeof(head));
			}
			if((head.cmd & VrexMc1TypeReply) && olongError && (cmd == olongError) && head.error && (length >= sizeof(head) + sizeof(VrexMc1Error))){
				memset(buf.data() + at + sizeof(head) + 2, 'E', 32);
			}
			if(ostray)
				out.insert(out.end(), BUInt(ostray), char(0));
		}
		out.insert(out.end(), buf.data() + at, buf.data() + at + sendLen);
		at += length;
	}
	if((err = writeRaw(out.data(), out.size())))
		return err;
	nWritten = total;
	return err;
}

BUInt SimComms::readAvailable(){
	int n = 0;

	if(oclosed)
		return 0;
	if(ioctl(ofd, FIONREAD, &n) < 0)
		return 0;
	return n > 0 ? n : 0;
}

BError SimComms::pollIn(BTimeout timeout){
	struct pollfd	pfd[2];
	int		nfd = 1;

	pfd[0].fd = ofd;
	pfd[0].events = POLLIN;
	pfd[0].revents = 0;
	if(owake[0] >= 0){
		pfd[1].fd = owake[0];
		pfd[1].events = POLLIN;
		pfd[1].revents = 0;
		nfd = 2;
	}
	for(;;){
		if(oclosed)
			return BError(-EPIPE, "Connection Closed by Peer");
		int r = poll(pfd, nfd, timeout == BTimeoutForever ? -1 : int(timeout / 1000));
		if(r < 0){
			if(errno == EINTR)
				continue;
			return sysError(errno);
		}
		if(r == 0)
			return BError(-110, "Connection timed out");
		if(oclosed || ((nfd == 2) && pfd[1].revents))
			return BError(-EPIPE, "Connection Closed by Peer");
		if(pfd[0].revents & POLLIN)
			return BError();
		if(pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)){
			oconnected = false;
			return BError(-EPIPE, "Connection Closed by Peer");
		}
	}
}

BError SimComms::read(void* data, BUInt nBytes, BUInt& nRead){
	BError	err;
	char*	p = static_cast<char*>(data);

	nRead = 0;
	while(nRead < nBytes){
		if((err = pollIn(otimeout)))
			return err;
		ssize_t n = ::read(ofd, p + nRead, nBytes - nRead);
		if(n < 0){
			if((errno == EINTR) || (errno == EAGAIN))
				continue;
			int e = errno;
			oconnected = false;
			return sysError(e);
		}
		if(n == 0){
			oconnected = false;
			return BError(-EPIPE, "Connection Closed by Peer");
		}
		nRead += n;
	}
	return err;
}

BError SimComms::wait(BUInt eventSet, BTimeout timeout, BUInt count){
	BError	err;

	if(oclosed || !oconnected)
		return BError(ErrorNotAvailable, "No connection");
	if(!(eventSet & BEventWaitRead))
		return err;
	for(;;){
		if((err = pollIn(timeout)))
			return err;
		BUInt n = readAvailable();
		if(n >= count)
			return err;
		if(n == 0){
			// Readable with nothing to read: end of stream. A read reports it.
			return err;
		}
		usleep(1000);
	}
}
