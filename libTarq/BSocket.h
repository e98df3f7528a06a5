/*******************************************************************************
 *	BSocket.h	Sockets and socket addresses
 *******************************************************************************
 *
 * A thin object layer over POSIX sockets that turns every failure into a
 * BError: the negative system error number with the system's text; a
 * time-out is -110 "Connection timed out"; a connection closed by the peer is
 * -32 "Connection Closed by Peer".
 *
 * Sends never raise SIGPIPE (a closed peer gives the -32 error). A call that
 * a signal interrupts is repeated, never reported as a failure. Timed
 * receives wait with poll.
 *
 * Threads: no locks. One thread may write a socket while another waits on it
 * for reading. A BSocket owns its descriptor and cannot be copied.
 */
#ifndef BSocket_h
#define BSocket_h

#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "BList.h"
#include <sys/socket.h>

/// A raw socket address: a heap copy of olen bytes, empty when olen is 0.
class BSocketAddress {
public:
			BSocketAddress();
			BSocketAddress(const sockaddr* address, int len);
			BSocketAddress(const BSocketAddress& address);
	BSocketAddress&	operator=(const BSocketAddress& address);
	virtual		~BSocketAddress();

	BError		set(const sockaddr* address, int len);	///< Always success
	sockaddr*	raw() const { return oaddress; }
	int		len() const { return olen; }
	int		operator==(const BSocketAddress& address) const;
	int		operator!=(const BSocketAddress& address) const { return !(*this == address); }

	/// IPv4: "a.b.c.d:port"; "" when empty or not IPv4.
	BString		getString() const;

protected:
	int		olen;
	sockaddr*	oaddress;
};

/// An IPv4 socket address.
class BSocketAddressINET : public BSocketAddress {
public:
	using BSocketAddress::set;

	/// Host "" gives 0.0.0.0; otherwise the first IPv4 address of the host
	/// (thread-safe lookup). A failure gives the negative resolver error with
	/// the resolver's text and leaves the address unchanged.
	BError		set(BString hostName, unsigned int port);
	BError		set(unsigned int address, unsigned int port);	///< Host byte order
	/// The port of service/protocol from the services database; unknown:
	/// error 1 "Getservbyname error".
	BError		set(BString hostName, BString service, BString type);
	void		setPort(unsigned int port);		///< Keeps the address (0.0.0.0 if none)

	unsigned int	address() const;			///< Host byte order; 0 when empty
	unsigned int	port() const;				///< 0 when empty
	BString		getString() const;			///< "a.b.c.d:port", "" when empty

	static BString	getHostName();
	static BList<unsigned int> getIpAddresses();		///< Of this host's name, resolver order
	static BList<BString> getIpAddressList();
	static BList<BString> getIpAddressListAll();
};

class BSocket {
public:
	enum NType { STREAM = 0, DGRAM = 1 };
	enum Priority { PriorityLow = 0, PriorityNormal = 1, PriorityHigh = 2 };

			BSocket();
	explicit	BSocket(int fd);			///< Adopt a descriptor
			BSocket(NType type);
			BSocket(int domain, int type, int protocol);
	virtual		~BSocket();				///< Closes the descriptor

			BSocket(const BSocket&) = delete;
	BSocket&	operator=(const BSocket&) = delete;

	BError		init(int domain, int type, int protocol);
	BError		init(NType type);
	void		setFd(int fd);				///< No close of the previous one
	int		getFd() const { return osocket; }

	BError		bind(const BSocketAddress& address);
	BError		connect(const BSocketAddress& address);
	BError		shutdown(int how);
	BError		close();				///< Always success; the descriptor becomes -1
	BError		listen(int backlog = 5);
	BError		accept(int& fd);
	BError		accept(int& fd, BSocketAddress& address);

	/// One send (repeated on a signal); the count sent goes out.
	BError		send(const void* buf, unsigned long nBytes, unsigned long& nBytesSent, int flags = 0);
	BError		sendTo(const BSocketAddress& address, const void* buf, unsigned long nBytes, unsigned long& nBytesSent, int flags = 0);
	/// One gather send of all chunks in order.
	BError		sendChunks(const BDataChunk* chunks, unsigned long nChunks, unsigned long& nBytesSent, int flags = 0);

	/// One receive; 0 bytes is the -32 "Connection Closed by Peer" failure.
	BError		recv(void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int flags = 0);
	BError		recvFrom(BSocketAddress& address, void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int flags = 0);
	/// timeoutUs >= 0: first wait until readable: nothing ready gives -110
	/// "Connection timed out", a failed wait its error with "Select error".
	/// Negative: receive without waiting first.
	BError		recvWithTimeout(void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int timeoutUs, int flags = 0);
	BError		recvFromWithTimeout(BSocketAddress& address, void* buf, unsigned long maxBytes, unsigned long& nBytesRecv, int timeoutUs, int flags = 0);
	BUInt		recvAvailable();			///< Readable bytes now; 0 on failure

	BError		setSockOpt(int level, int option, void* value, unsigned int len);
	BError		getSockOpt(int level, int option, void* value, unsigned int* len);
	BError		setReuseAddress(int on);
	BError		setBroadCast(int on);
	BError		setPriority(Priority priority);
	BError		getMTU(unsigned int& mtu);
	BError		getAddress(BSocketAddress& address);

protected:
	int		osocket;
};

#endif
