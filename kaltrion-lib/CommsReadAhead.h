/*******************************************************************************
 *	CommsReadAhead.h	Receive buffer of a byte transport
 *******************************************************************************
 *
 * A transport reads ahead into a CommsReadAhead so that one read system call
 * serves many packets: a unit pushes a 512-byte packet about every 100 µs,
 * and the packet layer reads each one in several small pieces (head, then
 * payload). The buffer is allocated once, when the transport is made; the
 * receive path allocates nothing.
 *
 * Threads: the transport's reader holds the buffer's lock (lock()/unlock(),
 * or a CommsReadTurn) for each operation, so that a second thread that reads
 * at the same time waits for its turn instead of meeting a buffer half taken.
 * The lock is not held by writers; uncontended it costs no system call.
 */
#ifndef CommsReadAhead_h
#define CommsReadAhead_h

#include "BTypes.h"
#include <mutex>

namespace KaltrionApi {

class CommsReadAhead {
public:
	/// 64 KiB: a burst of 128 unit packets in one read.
	static const BUInt	defaultSize = 65536;

			CommsReadAhead(BUInt size = defaultSize);
			~CommsReadAhead();

	BUInt		size() const { return osize; }
	/// Bytes held, not yet taken.
	BUInt		available() const { return oend - ostart; }
	/// Copies up to n held bytes to data and drops them; returns the count.
	BUInt		take(void* data, BUInt n);
	/// Room for new bytes behind those held; n is set to its size. The bytes
	/// held move to the front first when less than half the buffer is left
	/// behind them, so the room is never 0 while available() < size().
	char*		space(BUInt& n);
	/// n bytes were written into the room that space() returned.
	void		filled(BUInt n);
	/// Drops every byte held.
	void		clear();

	/// The reader's turn.
	void		lock(){ olock.lock(); }
	void		unlock(){ olock.unlock(); }

			CommsReadAhead(const CommsReadAhead&) = delete;
	CommsReadAhead&	operator=(const CommsReadAhead&) = delete;

private:
	char*			obuf;
	BUInt			osize;
	BUInt			ostart;
	BUInt			oend;
	std::mutex		olock;
};

/// One reader's turn for the length of an operation.
typedef std::lock_guard<CommsReadAhead>	CommsReadTurn;

}

#endif
