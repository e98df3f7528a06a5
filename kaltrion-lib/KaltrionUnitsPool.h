/*******************************************************************************
 *	KaltrionUnitsPool.h	Storage and bookkeeping of the merge's blocks
 *******************************************************************************
 *
 * The multi-unit merge keeps its blocks in three helpers, each guarded by the
 * manager's input lock (no lock of their own, they never block):
 * - KaltrionUnitsBlockPool: room for a fixed number of merged blocks of one
 *   size, reserved in one piece when the instrument's geometry is set. A block
 *   is built in that room the first time it is needed, so memory in use grows
 *   only as far as the queues really fill, and the data path allocates
 *   nothing. The pool keeps no free blocks: a block, once built, lives in the
 *   manager's free queue whenever no queue or reader holds it. A pool the
 *   manager replaced counts its blocks back and goes with the last.
 * - KaltrionUnitsIndex: the incoming blocks by sequence number: a table of
 *   the sequences open (it grows with their number, not with the window), and
 *   a bit per sequence of the window in a tree of words, so that a unit block
 *   finds its merged block, and a new block its place, in constant time
 *   whatever the window.
 * - KaltrionUnitsCount: a queue's block counter whose waiters are woken only
 *   when the queue goes from empty to holding blocks (and when it empties), not
 *   on every block.
 */
#ifndef KaltrionUnitsPool_h
#define KaltrionUnitsPool_h

#include "BTypes.h"
#include "BMutex.h"
#include <atomic>
#include <vector>

namespace KaltrionApi {

class KaltrionUnitsDataBlock;

/// Room for count blocks of capacity floats each. Input lock.
class KaltrionUnitsBlockPool {
public:
	/// Reserves the room (address space; pages are used as blocks are built).
	/// ok() tells whether the reservation succeeded.
			KaltrionUnitsBlockPool(BUInt capacity, BUInt count);
	/// Frees the room: every block of the pool must be given up by then.
			~KaltrionUnitsBlockPool();

	Bool		ok() const { return omem != 0; }
	BUInt		capacity() const { return ocapacity; }
	BUInt		count() const { return ocount; }
	/// Blocks built and not put back.
	BUInt		outstanding() const { return oout; }

	/// A new block built in the room (init() still to be called), or null
	/// when all count are built.
	KaltrionUnitsDataBlock*	get();
	/// A block given up for good (the manager no longer uses this pool).
	void		put(KaltrionUnitsDataBlock* block);

			KaltrionUnitsBlockPool(const KaltrionUnitsBlockPool&) = delete;
	KaltrionUnitsBlockPool&	operator=(const KaltrionUnitsBlockPool&) = delete;
private:
	BUInt		ocapacity;
	BUInt		ocount;
	size_t		ostride;			///< Bytes of one block's room
	size_t		osize;				///< Bytes reserved
	char*		omem;
	BUInt		obuilt;				///< Blocks built so far
	BUInt		oout;
};

/// The incoming blocks by sequence number. Every block held lies in the window
/// of window() sequences that the manager keeps open; blocks of one sequence
/// (a unit that sent it twice) are chained in order. Memory: a table slot per
/// open sequence (grown by doubling, from 64) and one bit per sequence of the
/// window. Input lock.
class KaltrionUnitsIndex {
public:
			KaltrionUnitsIndex();

	/// Room for a window of at least n sequences (a power of 2, at least
	/// 64); empties it.
	void		setWindow(BUInt n);
	BUInt		window() const { return omask + 1; }
	/// Forgets every block (they are not touched): work in proportion to
	/// the table, not to the window.
	void		clear();
	/// Sequences that hold a block.
	BUInt		open() const { return oopen; }

	/// The first block of that sequence, or null.
	KaltrionUnitsDataBlock*	find(BUInt32 sequence) const;
	/// Appends block to the blocks of its sequence.
	void		add(KaltrionUnitsDataBlock* block);
	/// Removes block, the first of its sequence. True when that sequence has
	/// no block left.
	Bool		removeFirst(KaltrionUnitsDataBlock* block);
	/// The first block of the lowest sequence after sequence, before end, or
	/// null (both within the window).
	KaltrionUnitsDataBlock*	after(BUInt32 sequence, BUInt32 end) const;

private:
	struct Slot {
		BUInt32			sequence;
		KaltrionUnitsDataBlock*	head;		///< Null: the slot is empty
		KaltrionUnitsDataBlock*	tail;
	};

	BUInt		slotOf(BUInt32 sequence) const;
	void		grow();
	void		bitSet(BUInt pos);
	void		bitClear(BUInt pos);
	BUInt		nextSet(BUInt level, BUInt pos) const;

	std::vector<Slot>			oslots;		///< Open addressing, linear probing
	BUInt32					oslotMask;
	BUInt					oopen;
	std::vector<std::vector<BUInt64> >	olevels;	///< [0]: a bit per window slot; [k + 1]: a bit per non-zero word of [k]
	BUInt32					omask;		///< window() - 1
};

/// A BCondInt whose changes wake its waiters only when the value rises from 0
/// or less above 0, or falls to 0 or less: a waiter for a first block is
/// woken once for a whole run of blocks. wake() ends the waits in progress
/// without a change of the value: the processing thread waits here for blocks
/// and for changes of the gate or the instrument alike, and a reader's wait
/// for a block is ended from outside when what it waits on goes away.
class KaltrionUnitsCount : public BCondInt {
public:
	enum Wait { Filled, Woken, TimedOut, Interrupted };

			KaltrionUnitsCount(int value = 0) : BCondInt(value), owakes(0), obusy(false){}
	/// Adds v (may be negative); returns the new value.
	int		add(int v);
	/// Ends the waitFor() and waitFilled() calls in progress (and the next
	/// ones given the wakes() read before them).
	void		wake();
	/// wake() calls so far: read before the state a wait is based on, so that
	/// a wake between the two still ends the wait.
	BUInt		wakes() const { return owakes.load(); }
	/// Waits until wake() was called since wakes() read wakesSeen, or, with
	/// blocks set, until the value is above 0. False when timeout passed
	/// first (BTimeoutForever: no limit). A cancellation point.
	Bool		waitFor(Bool blocks, BUInt wakesSeen, BTimeout timeout);
	/// Waits until the value is above 0 (Filled), wake() has been called since
	/// wakes() gave seen (Woken), timeoutUs has passed (TimedOut), or the
	/// thread's interruption check fired (Interrupted, see BWaitSlices).
	Wait		waitFilled(BUInt seen, BTimeout timeoutUs);

	/// The blocks counted are in hand (true) or handed on (false); set
	/// before the value falls by the blocks taken.
	void		setBusy(Bool busy);
	/// Waits until the value is 0 or less and no blocks are in hand; false
	/// when timeout passed first (BTimeoutForever: no limit).
	Bool		waitIdle(BTimeout timeout);
private:
	std::atomic<BUInt>	owakes;			///< Changed under the mutex
	Bool			obusy;			///< Under the mutex
};

}

#endif
