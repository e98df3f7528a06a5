/*******************************************************************************
 *	CommsNet.h	Byte transport over one TCP connection to a unit
 *******************************************************************************
 *
 * CommsNet carries VrexMc1 packets over TCP (the unit listens on port 40358).
 * It keeps no buffer of its own: reads and writes go straight to the socket and
 * wait uses a poll set.
 *
 * Threads: a unit's receive thread sits in wait() and read(); application
 * threads write (one at a time, serialised by the packet layer's caller); any
 * thread may call disconnect(), also while the others are inside operations.
 * disconnect() wakes them (shutdown of the socket) and closes the descriptor
 * only after every thread has left the transport's operations, so a descriptor
 * is never closed (and its number reused) under a thread that still uses it.
 * The object itself must still outlive every call into it: deleting it is the
 * owner's business (KaltrionUnit deletes it only when no thread is inside).
 */
#ifndef CommsNet_h
#define CommsNet_h

#include "BComms.h"
#include "BSocket.h"
#include <atomic>
#include <mutex>

namespace KaltrionApi {

class CommsNet : public BComms {
public:
			/// Both sizes are accepted for compatibility and not used.
			CommsNet(BUInt rxFifoSize = 1024, BUInt txFifoSize = 1024);
			/// disconnect(), then the socket is closed if it still exists.
	virtual		~CommsNet();

	/// Creates the TCP socket. Not thread safe; call before connect().
	virtual BError	init();

	/// Connects to host (name or dotted IPv4 address) and port. Blocks at most
	/// the transport's time-out (setTimeout; BTimeoutForever leaves it to the
	/// system). Errors: the resolver's or the socket layer's (negative errno),
	/// -110 "Connection timed out" when the time-out passed.
	BError		connect(BString host, BUInt16 port);

	/// Shutdown handshake: refuses new operations, shuts the socket down (which
	/// wakes a thread in wait, read or write), waits in 1 ms steps until no
	/// thread is inside an operation, then closes. Any thread. OK when not connected.
	virtual BError	disconnect();

	virtual BUInt	writeAvailable();
	/// Sends all nBytes (looping over partial sends, never raising SIGPIPE).
	/// nt = bytes sent. Errors: ErrorMisc "Not connected", the socket layer's.
	virtual BError	write(const void* data, BUInt32 nBytes, BUInt32& nt);
	/// As write, gathering all chunks into one send where the system allows.
	virtual BError	writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt32& nTrans);

	/// Bytes readable now without blocking; 0 when none or not connected.
	virtual BUInt	readAvailable();
	/// Reads nBytes, taking the bytes as they come; each wait for more is
	/// bounded by the transport's time-out. Errors: those of wait, -32
	/// "Connection Closed by Peer", ErrorMisc "Not connected". nt is the count
	/// received, also on an error after part of the bytes; it is written only
	/// when a receive ran.
	virtual BError	read(void* data, BUInt32 nBytes, BUInt32& nt);
	/// Blocks until at least num bytes are readable (eventSet is ignored) or the
	/// time-out passes (-110 "Timeout"). An orderly close by the peer gives -32
	/// "Connection Closed by Peer"; an error or hang-up ErrorMisc "Poll error";
	/// disconnect() ends it with "Poll error" or "Not connected". While part
	/// of num is queued it checks every millisecond. A num larger than one
	/// TCP segment may never be reached while the bytes stay unread: callers
	/// wait for 1 and read what came (as read() does).
	virtual BError	wait(BUInt32 eventSet, BTimeout timeout, BUInt32 num);

private:
	class		Use;
	BError		peerClosedCheck();

	BSocket			osocket;
	std::atomic<Bool>	oinWait;
	std::atomic<Bool>	oterminating;
	std::atomic<int>	oinside;		///< Threads inside an operation that uses the descriptor
	std::mutex		olockDisconnect;	///< Serialises concurrent disconnects
};

}

#endif
