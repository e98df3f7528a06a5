/*******************************************************************************
 *	CommsNet.h	Byte transport over one TCP connection to a unit
 *******************************************************************************
 *
 * CommsNet carries VrexMc1 packets over TCP (the unit listens on port 40358).
 * It reads ahead: each receive takes everything the system holds for the
 * connection (up to 64 KiB) into the transport's own buffer, from which
 * read(), readAvailable() and wait() are served first, so one system call
 * serves many packets (the read path is CommsReadAhead's, shared with the
 * serial transport). Writes go straight to the socket.
 *
 * Threads: one reader at a time (wait, readAvailable, read: a unit's receive
 * thread, or the caller of a polled call); a second thread that reads at the
 * same time waits for its turn (the buffer's lock). Application threads write
 * (one at a time, serialised by the packet layer's caller). Any thread may
 * call disconnect(), also while the others are inside operations: it wakes
 * them (shutdown of the socket) and closes the descriptor only after every
 * thread has left the transport's operations, so a descriptor is never closed
 * (and its number reused) under a thread that still uses it.
 * The object itself must still outlive every call into it: deleting it is the
 * owner's business (KaltrionUnit deletes it only when no thread is inside).
 */
#ifndef CommsNet_h
#define CommsNet_h

#include "BComms.h"
#include "BMutex.h"
#include "BSocket.h"
#include "CommsReadAhead.h"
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
	/// Through the base class's interface: host at the unit's port, 40358.
	virtual BError	connect(const char* host){ return connect(BString(host), 40358); }

	/// Shutdown handshake: refuses new operations, shuts the socket down (which
	/// wakes a thread in wait, read or write), sleeps until no thread is
	/// inside an operation (the last one out wakes it), then closes. Any
	/// thread. OK when not connected.
	virtual BError	disconnect();

	virtual BUInt	writeAvailable();
	/// Sends all nBytes (looping over partial sends, never raising SIGPIPE).
	/// nt = bytes sent. Errors: ErrorMisc "Not connected", the socket layer's.
	virtual BError	write(const void* data, BUInt32 nBytes, BUInt32& nt);
	/// As write, gathering all chunks into one send where the system allows.
	virtual BError	writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt32& nTrans);

	/// Bytes readable without blocking: those buffered when there are any,
	/// else what one non-blocking receive brings in. Right after a receive
	/// that emptied the system's queue it answers 0 once without asking the
	/// system again (the reader's next wait() finds any bytes that came since).
	/// 0 when not connected.
	virtual BUInt	readAvailable();
	/// Reads nBytes, from the buffer first, then taking the bytes as they
	/// come; each wait for more is bounded by the transport's time-out.
	/// Errors: those of wait, ErrorMisc "Not connected". nt is the count
	/// delivered, also on an error after part of the bytes; it is written
	/// only when bytes were delivered or a wait succeeded.
	virtual BError	read(void* data, BUInt32 nBytes, BUInt32& nt);
	/// Blocks until at least num bytes are buffered (num is capped at the
	/// buffer's 64 KiB; eventSet is ignored) or the time-out passes (-110
	/// "Timeout"). With BTimeoutForever it sleeps in the receive itself (one
	/// system call per wake-up). After an orderly close by the peer the bytes
	/// buffered are still delivered; then -32 "Connection Closed by Peer". An
	/// error or reset gives ErrorMisc "Poll error"; disconnect() ends it with
	/// "Poll error" or "Not connected".
	virtual BError	wait(BUInt32 eventSet, BTimeout timeout, BUInt32 num);

	/// System calls made to receive from the socket (read-ahead fills), since
	/// construction: a figure for tests and benchmarks. Any thread.
	BUInt64		receiveCalls() const { return oreadAhead.receiveCalls(); }

private:
	class		Use;

	// The read path is the read-ahead's; the TCP socket gives it its receive
	// (blocking when the wait has no time-out: one system call per wake-up),
	// its poll and its end.
	class Reader : public CommsReadAhead {
	public:
				Reader(CommsNet& comms) : oc(comms){}
	protected:
		BError		receive(char* data, BUInt room, Bool block, BUInt& got) override;
		BError		waitReadable(BTimeout timeout) override;
		BError		stopped() override;
	private:
		CommsNet&	oc;
	};

	BSocket			osocket;
	std::atomic<Bool>	oinWait;
	std::atomic<Bool>	oterminating;
	BUseCount		oinside;		///< Threads inside an operation that uses the descriptor
	std::mutex		olockDisconnect;	///< Serialises concurrent disconnects
	Reader			oreadAhead;		///< Reader's turn (its own lock)
	int			oreadFailure;		///< Reader only: 0, or the end of the stream seen (ReadFailure)
};

}

#endif
