/*******************************************************************************
 *	TestFdComms.cpp	A byte transport over one descriptor, for tests
 *******************************************************************************
 */
#include "TestFdComms.h"
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>
#include <errno.h>
#include <string.h>
#include <vector>

TestFdComms::TestFdComms(int fd, unsigned int maxRead, unsigned int maxWrite) : ofd(fd), omaxRead(maxRead), omaxWrite(maxWrite){
	oconnected = true;
}

TestFdComms::~TestFdComms(){
	if(ofd >= 0)
		::close(ofd);
}

BError TestFdComms::disconnect(){
	// The flag is cleared before the shutdown, so a wait() in another thread that the shutdown
	// wakes reports not connected rather than a hang-up.
	oconnected = false;
	::shutdown(ofd, SHUT_RDWR);
	return BError();
}

BError TestFdComms::write(const void* data, BUInt nBytes, BUInt& nWritten){
	// With maxWrite 5, a 16-byte write sends 5 bytes, sets nWritten to 5 and leaves the rest to
	// the caller.
	BUInt	n = (omaxWrite && nBytes > omaxWrite) ? omaxWrite : nBytes;
	ssize_t	r;

	nWritten = 0;
	writeCalls++;
	// Counted as a write call although no system call is made.
	if(failWrites)
		return BError(-5, "Input/output error");
	while(((r = ::send(ofd, data, n, MSG_NOSIGNAL)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return BError(-errno, strerror(errno));
	nWritten = r;
	return BError();
}

BError TestFdComms::writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten){
	// Otherwise every chunk goes out in one sendmsg(), counted as one call and possibly short.
	if(omaxWrite || failWrites)
		return BComms::writeChunks(chunks, nChunks, nWritten);

	std::vector<iovec>	iov(nChunks);
	msghdr			msg;
	ssize_t			r;

	for(BUInt c = 0; c < nChunks; c++){
		iov[c].iov_base = chunks[c].data;
		iov[c].iov_len = chunks[c].size;
	}
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = iov.data();
	msg.msg_iovlen = nChunks;
	nWritten = 0;
	writeCalls++;
	while(((r = ::sendmsg(ofd, &msg, MSG_NOSIGNAL)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return BError(-errno, strerror(errno));
	nWritten = r;
	return BError();
}

BUInt TestFdComms::readAvailable(){
	int	n = 0;

	// A failing ioctl reports nothing available rather than an error.
	if(ioctl(ofd, FIONREAD, &n) < 0 || n < 0)
		return 0;
	return n;
}

BError TestFdComms::read(void* data, BUInt nBytes, BUInt& nRead){
	char*	p = static_cast<char*>(data);

	nRead = 0;
	while(nRead < nBytes){
		struct pollfd	pfd = { ofd, POLLIN, 0 };
		// otimeout is in µs and bounds each poll, not the whole read, so a read arriving in
		// several pieces may take longer in all.
		int		t = (otimeout == BTimeoutForever) ? -1 : int(otimeout / 1000);
		int		r = poll(&pfd, 1, t);

		if(r < 0 && errno == EINTR)
			continue;
		if(r < 0)
			return BError(-errno, strerror(errno));
		if(r == 0)
			return BError(-110, "Timeout");

		BUInt	want = nBytes - nRead;

		if(omaxRead && want > omaxRead)
			want = omaxRead;
		ssize_t	k = ::recv(ofd, p + nRead, want, 0);

		if(k < 0 && errno == EINTR)
			continue;
		if(k < 0)
			return BError(-errno, strerror(errno));
		if(k == 0)
			return BError(-32, "Connection Closed by Peer");
		nRead += k;
		// With a cap the first piece is returned at once: reading 16 bytes with maxRead 5 gives
		// nRead 5.
		if(omaxRead)
			break;		// deliver short reads on purpose
	}
	return BError();
}

BError TestFdComms::wait(BUInt, BTimeout timeout, BUInt){
	struct pollfd	pfd = { ofd, POLLIN, 0 };
	// Rounded up to whole ms so a short time-out still waits: 1500 µs gives 2 ms, 1 µs gives 1 ms
	// rather than a poll that returns at once.
	int		t = (timeout == BTimeoutForever) ? -1 : int((timeout + 999) / 1000);
	int		r;

	if(!oconnected)
		return BError(-107, "Not connected");
	while(((r = poll(&pfd, 1, t)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return BError(-errno, strerror(errno));
	if(r == 0)
		return BError(-110, "Timeout");
	// Checked again because disconnect() from another thread may be what woke the poll.
	if(!oconnected)
		return BError(-107, "Not connected");
	// A hang-up with bytes still queued is reported as data, so those bytes are read before the
	// close is seen.
	if((pfd.revents & (POLLHUP | POLLERR)) && readAvailable() == 0)
		return BError(-32, "Connection Closed by Peer");
	return BError();
}
