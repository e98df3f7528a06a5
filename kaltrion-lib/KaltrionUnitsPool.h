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
 *   nothing.
 * - KaltrionUnitsIndex: the incoming blocks by sequence number, a ring of
 *   sequence slots over the window of sequences still open, so that a unit
 *   block finds its merged block, and a new block its place, in constant time.
 * - KaltrionUnitsCount: a queue's block counter whose waiters are woken only
 *   when the queue goes from empty to holding blocks (and when it empties), not
 *   on every block.
 */
#ifndef KaltrionUnitsPool_h
#define KaltrionUnitsPool_h

#include "BTypes.h"
#include "BMutex.h"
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
	/// Blocks handed out and not put back.
	BUInt		outstanding() const { return oout; }

	/// A block (init() still to be called), or null when all count are out.
	KaltrionUnitsDataBlock*	get();
	/// A block of this pool back.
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
	KaltrionUnitsDataBlock*	ofree;			///< Built blocks put back, linked by olink
};

/// The incoming blocks by sequence number. Every block held lies in the window
/// of window() sequences that the manager keeps open; blocks of one sequence
/// (a unit that sent it twice) are chained in order. Input lock.
class KaltrionUnitsIndex {
public:
			KaltrionUnitsIndex();

	/// Room for a window of at least n sequences (a power of 2); empties it.
	void		setWindow(BUInt n);
	BUInt		window() const { return BUInt(oheads.size()); }
	/// Forgets every block (they are not touched).
	void		clear();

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
	std::vector<KaltrionUnitsDataBlock*>	oheads;
	std::vector<KaltrionUnitsDataBlock*>	otails;
	std::vector<BUInt64>			obits;		///< Slots in use
	BUInt32					omask;
};

/// A BCondInt whose changes wake its waiters only when the value rises from 0
/// or less above 0, or falls to 0 or less: a waiter for a first block is
/// woken once for a whole run of blocks. A reader's wait for a block can also
/// be ended from outside (wake), when what it waits on goes away.
class KaltrionUnitsCount : public BCondInt {
public:
	enum Wait { Filled, Woken, TimedOut, Interrupted };

			KaltrionUnitsCount(int value = 0) : BCondInt(value), owakes(0){}
	/// Adds v (may be negative); returns the new value.
	int		add(int v);

	/// Ends every waitFilled in progress with Woken (unless the value is
	/// above 0 by then).
	void		wake();
	/// The number of wake() calls so far: taken before a wait, so that a
	/// wake between it and the wait still ends the wait.
	BUInt		wakes();
	/// Waits until the value is above 0 (Filled), wake() has been called since
	/// wakes() gave seen (Woken), timeoutUs has passed (TimedOut), or the
	/// thread's interruption check fired (Interrupted, see BWaitSlices).
	Wait		waitFilled(BUInt seen, BTimeout timeoutUs);
private:
	BUInt		owakes;				///< Under the counter's mutex
};

}

#endif
