/*******************************************************************************
 *	BSocket.cpp	Sockets and socket addresses
 *******************************************************************************
 */
#include "BSocket.h"
#include "BTask.h"
#include "BDiagnostic.h"
#include <sys/types.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <limits.h>
#include <vector>

namespace {

// Errors carry the negated errno, so errno 22 becomes error -22.
BError sysError(int e){
	return BError(-e, strerror(e));
}

// Used when a stream socket's recv reports 0 bytes, meaning the peer has shut down its side.
BError closedError(){
	return BError(-32, "Connection Closed by Peer");
}

BError timeoutError(){
	return BError(-110, "Connection timed out");
}

// Wait up to timeoutUs for the descriptor to be ready for events; a signal
// does not shorten the wait. Returns >0 ready, 0 time-out, <0 -errno.
int pollFor(int fd, short events, long long timeoutUs){
	// The deadline is taken once on the monotonic clock. Each retry after a signal waits only for
	// the time still left.
	long long	end = (long long)bMonotonicUs() + timeoutUs;
	struct pollfd	p;
	timespec	t;
	int		r;

	for(;;){
		long long	left = end - (long long)bMonotonicUs();

		// A deadline already passed still gets one non-blocking poll. For example, 2500000 µs left
		// becomes tv_sec 2 and tv_nsec 500000000.
		if(left < 0)
			left = 0;
		t.tv_sec = left / 1000000;
		t.tv_nsec = (left % 1000000) * 1000;
		p.fd = fd;
		p.events = events;
		p.revents = 0;
		// A null signal mask leaves the thread's mask as it is, so this behaves as poll with
		// nanosecond resolution.
		r = ppoll(&p, 1, &t, 0);
		if(r >= 0)
			return r;
		if(errno != EINTR)
			return -errno;
	}
}

bool isDatagram(int fd){
	int		type = 0;
	socklen_t	len = sizeof(type);

	// Any type other than SOCK_STREAM counts as a datagram. If getsockopt fails the socket is
	// treated as a stream, so a 0-byte recv reports a closed connection.
	return (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0) && (type != SOCK_STREAM);
}

}

// BSocketAddress
BSocketAddress::BSocketAddress() : olen(0), oaddress(0){
}

// Members start empty so that set() frees nothing it does not own.
BSocketAddress::BSocketAddress(const sockaddr* address, int len) : olen(0), oaddress(0){
	set(address, len);
}

BSocketAddress::BSocketAddress(const BSocketAddress& address) : olen(0), oaddress(0){
	set(address.oaddress, address.olen);
}

BSocketAddress& BSocketAddress::operator=(const BSocketAddress& address){
	if(this != &address)
		set(address.oaddress, address.olen);
	return *this;
}

BSocketAddress::~BSocketAddress(){
	free(oaddress);
}

BError BSocketAddress::set(const sockaddr* address, int len){
	// A null or non-positive length empties the address and still succeeds.
	if(!address || (len <= 0)){
		free(oaddress);
		oaddress = 0;
		olen = 0;
		return BError();
	}
	// A new buffer is allocated only when the length changes. If malloc fails, the old address is
	// kept unchanged.
	if(len != olen){
		sockaddr*	a = static_cast<sockaddr*>(malloc(len));

		if(!a)
			return BError(ErrorResourceLimit, "BSocketAddress::set: out of memory");
		free(oaddress);
		oaddress = a;
		olen = len;
	}
	memmove(oaddress, address, len);
	return BError();
}

// Equal only when the lengths match and every stored byte matches, padding included; two empty
// addresses are equal.
int BSocketAddress::operator==(const BSocketAddress& address) const {
	if(olen != address.olen)
		return 0;
	if(olen == 0)
		return 1;
	return memcmp(oaddress, address.oaddress, olen) == 0;
}

BString BSocketAddress::getString() const {
	char	text[INET_ADDRSTRLEN];

	// Only IPv4 addresses are formatted, as "a.b.c.d:port". Anything else gives an empty string.
	if(!oaddress || (olen < (int)sizeof(sockaddr_in)) || (oaddress->sa_family != AF_INET))
		return "";

	const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(oaddress);

	if(!inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text)))
		return "";
	return BString(text) + ":" + BString((unsigned int)ntohs(a->sin_port));
}

// BSocketAddressINET
BError BSocketAddressINET::set(BString hostName, unsigned int port){
	sockaddr_in	a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(port);

	// An empty host name binds to every local interface (INADDR_ANY).
	if(hostName.len()){
		addrinfo	hints;
		addrinfo*	res = 0;
		int		r;

		memset(&hints, 0, sizeof(hints));
		hints.ai_family = AF_INET;
		if((r = getaddrinfo(hostName.retStr(), 0, &hints, &res)) != 0){
			// Lookup errors are always returned negative. EAI_SYSTEM reports the errno text, and
			// other codes report the resolver's own text.
			int	e = (r == EAI_SYSTEM) ? -errno : r;

			return BError(e < 0 ? e : -e, (r == EAI_SYSTEM) ? strerror(errno) : gai_strerror(r));
		}
		// The first IPv4 result is used. If none qualifies, sin_addr stays zero from the memset
		// and the call still succeeds.
		for(addrinfo* i = res; i; i = i->ai_next){
			if((i->ai_family == AF_INET) && (i->ai_addrlen >= sizeof(sockaddr_in))){
				a.sin_addr = reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr;
				break;
			}
		}
		freeaddrinfo(res);
	}
	else {
		a.sin_addr.s_addr = htonl(INADDR_ANY);
	}
	return BSocketAddress::set(reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

BError BSocketAddressINET::set(unsigned int address, unsigned int port){
	sockaddr_in	a;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(address);
	return BSocketAddress::set(reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

BError BSocketAddressINET::set(BString hostName, BString service, BString type){
	servent		entry;
	servent*	result = 0;
	char		buf[1024];

	// Looks up the service's port for the given protocol name, using the reentrant call with a
	// 1024-byte work buffer. A failure or an unknown service gives error 1.
	if(getservbyname_r(service.retStr(), type.retStr(), &entry, buf, sizeof(buf), &result) || !result)
		return BError(1, "Getservbyname error");
	return set(hostName, (unsigned int)ntohs(result->s_port));
}

void BSocketAddressINET::setPort(unsigned int port){
	set(address(), port);
}

unsigned int BSocketAddressINET::address() const {
	if(!oaddress || (olen < (int)sizeof(sockaddr_in)))
		return 0;
	return ntohl(reinterpret_cast<const sockaddr_in*>(oaddress)->sin_addr.s_addr);
}

unsigned int BSocketAddressINET::port() const {
	if(!oaddress || (olen < (int)sizeof(sockaddr_in)))
		return 0;
	return ntohs(reinterpret_cast<const sockaddr_in*>(oaddress)->sin_port);
}

BString BSocketAddressINET::getString() const {
	return BSocketAddress::getString();
}

BString BSocketAddressINET::getHostName(){
	char	name[256];

	if(gethostname(name, sizeof(name)) != 0)
		return "";
	// gethostname may leave the name unterminated when it is truncated, so the last byte is forced
	// to 0.
	name[sizeof(name) - 1] = 0;
	return name;
}

BList<unsigned int> BSocketAddressINET::getIpAddresses(){
	BList<unsigned int>	list;
	BString			host = getHostName();
	addrinfo		hints;
	addrinfo*		res = 0;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	// Fixing the socket type gives one result per address instead of one per socket type. The
	// addresses are returned in host byte order; any failure gives an empty list.
	hints.ai_socktype = SOCK_STREAM;
	if(!host.len() || getaddrinfo(host.retStr(), 0, &hints, &res))
		return list;
	for(addrinfo* i = res; i; i = i->ai_next){
		if((i->ai_family == AF_INET) && (i->ai_addrlen >= sizeof(sockaddr_in)))
			list.append(ntohl(reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr));
	}
	freeaddrinfo(res);
	return list;
}

BList<BString> BSocketAddressINET::getIpAddressList(){
	BList<unsigned int>	addresses = getIpAddresses();
	BList<BString>		list;
	BIter			i;
	char			text[INET_ADDRSTRLEN];

	for(addresses.start(i); !addresses.isEnd(i); addresses.next(i)){
		in_addr	a;

		// The list holds host byte order, but inet_ntop needs network order.
		a.s_addr = htonl(addresses[i]);
		if(inet_ntop(AF_INET, &a, text, sizeof(text)))
			list.append(text);
	}
	return list;
}

BList<BString> BSocketAddressINET::getIpAddressListAll(){
	return getIpAddressList();
}

// BSocket
BSocket::BSocket() : osocket(-1){
}

// Takes ownership: the destructor closes fd.
BSocket::BSocket(int fd) : osocket(fd){
}

// Constructor errors are only logged. osocket then stays -1 and later calls fail with that
// descriptor.
BSocket::BSocket(NType type) : osocket(-1){
	BError	err;

	if((err = init(type)))
		bDiagnosticPrintf(BDiagnosticErr, "BSocket::BSocket: Socket creation error: %s\n", err.getString().retStr());
}

BSocket::BSocket(int domain, int type, int protocol) : osocket(-1){
	BError	err;

	if((err = init(domain, type, protocol)))
		bDiagnosticPrintf(BDiagnosticErr, "BSocket::BSocket: Socket creation error: %s\n", err.getString().retStr());
}

BSocket::~BSocket(){
	close();
}

BError BSocket::init(int domain, int type, int protocol){
	// The old descriptor is closed only after the new one exists, so a failed init leaves the
	// previous socket open. SOCK_CLOEXEC keeps it from leaking into exec'd programs.
	int	fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);

	if(fd < 0)
		return sysError(errno);
	close();
	osocket = fd;
	return BError();
}

BError BSocket::init(NType type){
	if(type == STREAM)
		return init(AF_INET, SOCK_STREAM, 0);
	return init(AF_INET, SOCK_DGRAM, 0);
}

void BSocket::setFd(int fd){
	// Any descriptor held before is not closed here.
	osocket = fd;
}

BError BSocket::bind(const BSocketAddress& address){
	if(::bind(osocket, address.raw(), address.len()) < 0)
		return sysError(errno);
	return BError();
}

BError BSocket::connect(const BSocketAddress& address){
	if(::connect(osocket, address.raw(), address.len()) == 0)
		return BError();
	// Only EINTR gets the wait below; every other failure is returned at once.
	if(errno != EINTR)
		return sysError(errno);

	// Interrupted: the connection goes on in the background; wait for it.
	for(;;){
		// Waits in one-hour slices with no overall limit. A slice that ends with the socket still
		// not writable just starts another.
		int		r = pollFor(osocket, POLLOUT, 3600LL * 1000000LL);
		int		e = 0;
		socklen_t	len = sizeof(e);

		if(r < 0)
			return sysError(-r);
		if(r == 0)
			continue;
		// Once the socket is writable, SO_ERROR gives the result of the connect that went on in
		// the background.
		if(getsockopt(osocket, SOL_SOCKET, SO_ERROR, &e, &len) < 0)
			return sysError(errno);
		if(e)
			return sysError(e);
		return BError();
	}
}

BError BSocket::shutdown(int how){
	if(::shutdown(osocket, how) < 0)
		return sysError(errno);
	return BError();
}

BError BSocket::close(){
	// Never repeated on EINTR: the descriptor is released either way.
	if(osocket >= 0)
		::close(osocket);
	osocket = -1;
	return BError();
}

BError BSocket::listen(int backlog){
	if(::listen(osocket, backlog) < 0)
		return sysError(errno);
	return BError();
}

BError BSocket::accept(int& fd){
	int	r;

	// A call interrupted by a signal is repeated. The new descriptor gets close-on-exec.
	while(((r = ::accept4(osocket, 0, 0, SOCK_CLOEXEC)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return sysError(errno);
	fd = r;
	return BError();
}

BError BSocket::accept(int& fd, BSocketAddress& address){
	sockaddr_storage	a;
	socklen_t		len;
	int			r;

	do {
		// len is reset on every try because accept4 overwrites it.
		len = sizeof(a);
		r = ::accept4(osocket, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
	} while((r < 0) && (errno == EINTR));
	if(r < 0)
		return sysError(errno);
	fd = r;
	// The reported length can exceed the buffer when an address was truncated, so it is clamped to
	// sizeof(a).
	address.set(reinterpret_cast<sockaddr*>(&a), len > sizeof(a) ? sizeof(a) : len);
	return BError();
}

BError BSocket::send(const void* buf, unsigned long nBytes, unsigned long& nBytesSent, int flags){
	ssize_t	r;

	nBytesSent = 0;
	// MSG_NOSIGNAL makes a broken connection return EPIPE instead of raising SIGPIPE. nBytesSent
	// may be less than nBytes; the caller must send the rest.
	while(((r = ::send(osocket, buf, nBytes, flags | MSG_NOSIGNAL)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return sysError(errno);
	nBytesSent = r;
	return BError();
}

BError BSocket::sendTo(const BSocketAddress& address, const void* buf, unsigned long nBytes, unsigned long& nBytesSent, int flags){
	ssize_t	r;

	nBytesSent = 0;
	while(((r = ::sendto(osocket, buf, nBytes, flags | MSG_NOSIGNAL, address.raw(), address.len())) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return sysError(errno);
	nBytesSent = r;
	return BError();
}

BError BSocket::sendChunks(const BDataChunk* chunks, unsigned long nChunks, unsigned long& nBytesSent, int flags){
	// Up to 32 chunks use this stack array, and more use the vector. More than IOV_MAX is refused
	// with EINVAL before anything is sent.
	iovec			local[32];
	std::vector<iovec>	more;
	iovec*			iov = local;
	msghdr			msg;
	ssize_t			r;

	nBytesSent = 0;
	if(nChunks > IOV_MAX)
		return sysError(EINVAL);
	if(nChunks > sizeof(local) / sizeof(local[0])){
		more.resize(nChunks);
		iov = more.data();
	}
	for(unsigned long c = 0; c < nChunks; c++){
		iov[c].iov_base = chunks[c].data;
		iov[c].iov_len = chunks[c].size;
	}
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = iov;
	msg.msg_iovlen = nChunks;

	while(((r = ::sendmsg(osocket, &msg, flags | MSG_NOSIGNAL)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return sysError(errno);
	nBytesSent = r;
	return BError();
}

BError BSocket::recv(void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int flags){
	ssize_t	r;

	nBytesRecv = 0;
	// Returns before calling recv, so the 0 that recv would give is not mistaken for a closed
	// peer.
	if(maxBytes == 0)
		return BError();
	while(((r = ::recv(osocket, buf, maxBytes, flags)) < 0) && (errno == EINTR))
		;
	if(r < 0)
		return sysError(errno);
	// 0 bytes on a stream means the peer closed. On a datagram socket it is a valid empty
	// datagram.
	if((r == 0) && !isDatagram(osocket))
		return closedError();
	nBytesRecv = r;
	return BError();
}

BError BSocket::recvFrom(BSocketAddress& address, void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int flags){
	sockaddr_storage	a;
	socklen_t		len;
	ssize_t			r;

	nBytesRecv = 0;
	do {
		len = sizeof(a);
		r = ::recvfrom(osocket, buf, maxBytes, flags, reinterpret_cast<sockaddr*>(&a), &len);
	} while((r < 0) && (errno == EINTR));
	if(r < 0)
		return sysError(errno);
	if((r == 0) && (maxBytes != 0) && !isDatagram(osocket))
		return closedError();
	// A sender address is stored only when the call reported one; otherwise address is left as it
	// was.
	if(len > 0)
		address.set(reinterpret_cast<sockaddr*>(&a), len > sizeof(a) ? sizeof(a) : len);
	nBytesRecv = r;
	return BError();
}

BError BSocket::recvWithTimeout(void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int timeoutUs, int flags){
	nBytesRecv = 0;
	// A negative timeout skips the wait and blocks in recv. A timeout of 0 checks once. r is
	// already the negated errno.
	if(timeoutUs >= 0){
		int	r = pollFor(osocket, POLLIN, timeoutUs);

		if(r < 0)
			return BError(r, "Select error");
		if(r == 0)
			return timeoutError();
	}
	return recv(buf, maxBytes, nBytesRecv, flags);
}

BError BSocket::recvFromWithTimeout(BSocketAddress& address, void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int timeoutUs, int flags){
	nBytesRecv = 0;
	if(timeoutUs >= 0){
		int	r = pollFor(osocket, POLLIN, timeoutUs);

		if(r < 0)
			return BError(r, "Select error");
		if(r == 0)
			return timeoutError();
	}
	return recvFrom(address, buf, maxBytes, nBytesRecv, flags);
}

BUInt BSocket::recvAvailable(){
	int	n = 0;

	if(osocket < 0)
		return 0;
	// Returns the bytes queued for reading; an ioctl error, a negative count or a closed socket
	// all give 0.
	if(ioctl(osocket, FIONREAD, &n) < 0 || n < 0)
		return 0;
	return n;
}

BError BSocket::setSockOpt(int level, int option, void* value, unsigned int len){
	if(setsockopt(osocket, level, option, value, len) < 0)
		return sysError(errno);
	return BError();
}

BError BSocket::getSockOpt(int level, int option, void* value, unsigned int* len){
	// A null len passes a length of 0 to getsockopt.
	socklen_t	l = len ? *len : 0;

	if(getsockopt(osocket, level, option, value, &l) < 0)
		return sysError(errno);
	if(len)
		*len = l;
	return BError();
}

BError BSocket::setReuseAddress(int on){
	return setSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
}

BError BSocket::setBroadCast(int on){
	return setSockOpt(SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

BError BSocket::setPriority(Priority priority){
	int	v = 0;

	switch(priority){
	// PriorityLow, PriorityNormal and PriorityHigh map to SO_PRIORITY values 2, 0 and 6.
	case PriorityLow:	v = 2; break;
	case PriorityNormal:	v = 0; break;
	case PriorityHigh:	v = 6; break;
	}
	return setSockOpt(SOL_SOCKET, SO_PRIORITY, &v, sizeof(v));
}

BError BSocket::getMTU(unsigned int& mtu){
	int		v = 0;
	unsigned int	len = sizeof(v);
	BError		err;

	// mtu is written only on success; on failure it keeps its old value.
	if(!(err = getSockOpt(IPPROTO_IP, IP_MTU, &v, &len)))
		mtu = v;
	return err;
}

BError BSocket::getAddress(BSocketAddress& address){
	sockaddr_storage	a;
	socklen_t		len = sizeof(a);

	if(getsockname(osocket, reinterpret_cast<sockaddr*>(&a), &len) < 0)
		return sysError(errno);
	// The socket's local address. Any failure from storing it, such as running out of memory, is
	// returned.
	return address.set(reinterpret_cast<sockaddr*>(&a), len > sizeof(a) ? sizeof(a) : len);
}
