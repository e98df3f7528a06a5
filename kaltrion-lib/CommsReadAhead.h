/*******************************************************************************
 *	CommsReadAhead.h	Receive buffer and read path of a byte transport
 *******************************************************************************
 *
 * A transport reads ahead into a CommsReadAhead so that one read system call
 * serves many packets: a unit pushes a 512-byte packet about every 100 µs,
 * and the packet layer reads each one in several small pieces (head, then
 * payload). The buffer is allocated once, when the transport is made; the
 * receive path allocates nothing.
 *
 * The read path is written here once for every transport that reads ahead
 * (TCP, serial): readAvailable, read and wait serve from the buffer first and
 * refill it with one receive at a time. A transport supplies only what
 * differs: its receive system call, how it sleeps until its descriptor is
 * readable, and whether disconnect has begun (receive, waitReadable and
 * stopped, in a subclass).
 *
 * Threads: the transport's reader holds the buffer's lock (lock()/unlock(),
 * or a CommsReadTurn) for each operation, so that a second thread that reads
 * at the same time waits for its turn instead of meeting a buffer half taken.
 * Every operation below except receiveCalls() is called with that turn held.
 * The lock is not held by writers; uncontended it costs no system call.
 */
#ifndef CommsReadAhead_h
#define CommsReadAhead_h

#include "BTypes.h"
#include "BError.h"
#include <atomic>
#include <mutex>

namespace KaltrionApi {

class CommsReadAhead {
public:
	/// 64 KiB: a burst of 128 unit packets in one read.
	static const BUInt	defaultSize = 65536;

			CommsReadAhead(BUInt size = defaultSize);
	virtual		~CommsReadAhead();

	BUInt		size() const { return osize; }
	/// Bytes held, not yet taken.
	BUInt		available() const { return oend - ostart; }
	/// Copies up to n held bytes to data and drops them; returns the count.
	BUInt		take(void* data, BUInt n);
	/// Drops every byte held and forgets what the last receive found (a new
	/// connection).
	void		clear();

	/// Bytes readable without blocking: those held when there are any, else
	/// what one non-blocking receive brings in. Right after a receive that
	/// emptied the system's queue it answers 0 once without asking again (the
	/// next wait finds any bytes that came since). A receive failure is not
	/// reported here; it shows in the next wait or read.
	BUInt		readAvailable();
	/// Delivers n bytes to data: those held first, then each as it comes,
	/// every wait for more bounded by waitTimeout (BTimeoutForever: none).
	/// done is the count delivered, also when an error ends it part way.
	/// Errors: those of wait().
	BError		read(void* data, BUInt n, BUInt& done, BTimeout waitTimeout);
	/// Returns once at least num bytes are held (num is taken as 1 to size()),
	/// or fails: -110 "Timeout" when timeout (µs) passed first, the error of
	/// stopped() once disconnect has begun, the receive's or waitReadable's
	/// error; -110 "Interrupted" when the calling thread was interrupted (see
	/// bInterrupted). With BTimeoutForever the wait sleeps in blocking receives,
	/// or in slices on a thread that can be interrupted.
	BError		wait(BTimeout timeout, BUInt num);

	/// Receives asked of the transport (fills, each at most one read system
	/// call), since construction: a figure for tests and benchmarks. Any
	/// thread, no turn needed.
	BUInt64		receiveCalls() const { return oreceiveCalls.load(std::memory_order_relaxed); }

	/// The reader's turn.
	void		lock(){ olock.lock(); }
	void		unlock(){ olock.unlock(); }

			CommsReadAhead(const CommsReadAhead&) = delete;
	CommsReadAhead&	operator=(const CommsReadAhead&) = delete;

protected:
	/// One receive of up to room bytes into data; got is the count. Without
	/// block it never sleeps: success with got 0 means nothing is there now.
	/// With block it may sleep until bytes come, the stream ends or disconnect
	/// wakes it (asked only by waits without a time-out). An error is the end
	/// of the stream or a failure, as the transport reports it.
	virtual BError	receive(char* data, BUInt room, Bool block, BUInt& got) = 0;
	/// Sleeps until the descriptor is readable, has ended or failed (the next
	/// receive tells which), or timeout µs (never BTimeoutForever) passed:
	/// then -110 "Timeout". A signal may end it early with success.
	virtual BError	waitReadable(BTimeout timeout) = 0;
	/// Success while the transport runs; once disconnect has begun, the error
	/// that ends a wait.
	virtual BError	stopped() = 0;

private:
	char*		space(BUInt& n);
	BError		fill(Bool block, BUInt& got);

	char*			obuf;
	BUInt			osize;
	BUInt			ostart;
	BUInt			oend;
	Bool			odrained;		///< The last receive emptied the system's queue
	std::atomic<BUInt64>	oreceiveCalls;		///< Written by the reader only
	std::mutex		olock;
};

/// One reader's turn for the length of an operation.
typedef std::lock_guard<CommsReadAhead>	CommsReadTurn;

/// Milliseconds for poll() from a time-out in µs, rounded up (so that a wait
/// never spins on a time-out below 1 ms), at most INT_MAX; -1 for BTimeoutForever.
int		commsPollMs(BTimeout timeout);

}

#endif
