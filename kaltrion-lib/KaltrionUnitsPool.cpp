/*******************************************************************************
 *	KaltrionUnitsPool.cpp	Storage and bookkeeping of the merge's blocks
 *******************************************************************************
 */
#include "KaltrionUnitsPool.h"
#include "KaltrionUnits.h"
#include "BTask.h"
#include <errno.h>
#include <sys/mman.h>
#include <new>

namespace KaltrionApi {

static const size_t	alignBytes = 64;

static size_t roundUp(size_t n){
	return (n + alignBytes - 1) & ~(alignBytes - 1);
}

KaltrionUnitsBlockPool::KaltrionUnitsBlockPool(BUInt capacity, BUInt count)
	: ocapacity(capacity), ocount(count), ostride(0), osize(0), omem(0), obuilt(0), oout(0){
	size_t	data = offsetof(DataBlock, data) + size_t(capacity) * sizeof(BFloat32);

	// As a block made on its own: never smaller than the record.
	if(data < sizeof(DataBlock))
		data = sizeof(DataBlock);
	ostride = roundUp(sizeof(KaltrionUnitsDataBlock)) + roundUp(data);
	if(!count || (ostride > (size_t(1) << 40) / count))
		return;

	// Address space only: a page is backed when a block first uses it.
	osize = ostride * count;
	void*	m = mmap(0, osize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	if(m != MAP_FAILED)
		omem = static_cast<char*>(m);
}

KaltrionUnitsBlockPool::~KaltrionUnitsBlockPool(){
	if(omem)
		munmap(omem, osize);
}

KaltrionUnitsDataBlock* KaltrionUnitsBlockPool::get(){
	if(!omem || (obuilt >= ocount))
		return 0;

	char*	p = omem + ostride * obuilt++;

	oout++;
	return new(p) KaltrionUnitsDataBlock(reinterpret_cast<DataBlock*>(p + roundUp(sizeof(KaltrionUnitsDataBlock))), ocapacity, this);
}

void KaltrionUnitsBlockPool::put(KaltrionUnitsDataBlock*){
	if(oout)
		oout--;
}

/*******************************************************************************
 *	Index
 *******************************************************************************
 */
static const BUInt	slotsFirst = 64;

KaltrionUnitsIndex::KaltrionUnitsIndex() : oslots(slotsFirst), oslotMask(slotsFirst - 1), oopen(0), omask(0){
	setWindow(1);
}

void KaltrionUnitsIndex::setWindow(BUInt n){
	BUInt	w = 64;

	while((w < n) && (w < (1u << 30)))
		w <<= 1;
	omask = w - 1;

	// The levels of the bit tree: each has a bit per word of the one below,
	// up to a level of one word.
	olevels.clear();
	for(BUInt bits = w; ; bits = (bits + 63) / 64){
		olevels.push_back(std::vector<BUInt64>((bits + 63) / 64, 0));
		if(bits <= 64)
			break;
	}
	for(size_t i = 0; i < oslots.size(); i++)
		oslots[i].head = oslots[i].tail = 0;
	oopen = 0;
}

void KaltrionUnitsIndex::clear(){
	for(size_t i = 0; i < oslots.size(); i++){
		if(oslots[i].head){
			bitClear(oslots[i].sequence & omask);
			oslots[i].head = oslots[i].tail = 0;
		}
	}
	oopen = 0;
}

// The slot of sequence, or the empty slot where it would go.
inline BUInt KaltrionUnitsIndex::slotOf(BUInt32 sequence) const {
	BUInt	i = sequence & oslotMask;

	while(oslots[i].head && (oslots[i].sequence != sequence))
		i = (i + 1) & oslotMask;
	return i;
}

// Twice the slots; the open sequences placed afresh.
void KaltrionUnitsIndex::grow(){
	std::vector<Slot>	old;

	old.swap(oslots);
	oslots.assign(old.size() * 2, Slot());
	oslotMask = BUInt32(oslots.size() - 1);
	for(size_t i = 0; i < old.size(); i++){
		if(old[i].head)
			oslots[slotOf(old[i].sequence)] = old[i];
	}
}

void KaltrionUnitsIndex::bitSet(BUInt pos){
	for(size_t l = 0; l < olevels.size(); l++){
		BUInt64&	word = olevels[l][pos / 64];
		Bool		wasZero = !word;

		word |= BUInt64(1) << (pos % 64);
		if(!wasZero)
			break;
		pos /= 64;
	}
}

void KaltrionUnitsIndex::bitClear(BUInt pos){
	for(size_t l = 0; l < olevels.size(); l++){
		BUInt64&	word = olevels[l][pos / 64];

		word &= ~(BUInt64(1) << (pos % 64));
		if(word)
			break;
		pos /= 64;
	}
}

// The first bit set at or after pos in level, or the level's size in bits:
// a word of each level at most, up the tree and down again.
BUInt KaltrionUnitsIndex::nextSet(BUInt level, BUInt pos) const {
	const std::vector<BUInt64>&	words = olevels[level];
	BUInt				size = BUInt(words.size()) * 64;
	BUInt				w = pos / 64;
	BUInt64				bits;

	if(pos >= size)
		return size;
	if((bits = words[w] & (~BUInt64(0) << (pos % 64))))
		return w * 64 + __builtin_ctzll(bits);
	if(level + 1 >= olevels.size())
		return size;

	// The next word of this level that is not zero, from the level above.
	BUInt	next = nextSet(level + 1, w + 1);

	if(next >= words.size())
		return size;
	return next * 64 + __builtin_ctzll(words[next]);
}

KaltrionUnitsDataBlock* KaltrionUnitsIndex::find(BUInt32 sequence) const {
	return oslots[slotOf(sequence)].head;
}

void KaltrionUnitsIndex::add(KaltrionUnitsDataBlock* block){
	BUInt32	sequence = block->odataBlock->sequence;
	BUInt	i = slotOf(sequence);

	block->olink = 0;
	if(oslots[i].head){
		oslots[i].tail->olink = block;
		oslots[i].tail = block;
		return;
	}

	// At most half the slots in use, so that probes stay short.
	if(2 * (oopen + 1) > oslots.size()){
		grow();
		i = slotOf(sequence);
	}
	oslots[i].sequence = sequence;
	oslots[i].head = oslots[i].tail = block;
	oopen++;
	bitSet(sequence & omask);
}

Bool KaltrionUnitsIndex::removeFirst(KaltrionUnitsDataBlock* block){
	BUInt32	sequence = block->odataBlock->sequence;
	BUInt	i = slotOf(sequence);
	BUInt	j = i;

	if(oslots[i].head != block)
		return !oslots[i].head;
	oslots[i].head = block->olink;
	block->olink = 0;
	if(oslots[i].head)
		return false;

	// The slot empties: the slots after it in its run move back where their
	// sequence's own slot lies at or before the gap, so that every probe
	// still finds its sequence.
	oopen--;
	bitClear(sequence & omask);
	for(;;){
		j = (j + 1) & oslotMask;
		if(!oslots[j].head)
			break;

		BUInt	home = oslots[j].sequence & oslotMask;
		Bool	stays = (i <= j) ? ((i < home) && (home <= j)) : ((i < home) || (home <= j));

		if(stays)
			continue;
		oslots[i] = oslots[j];
		i = j;
	}
	oslots[i].head = oslots[i].tail = 0;
	return true;
}

KaltrionUnitsDataBlock* KaltrionUnitsIndex::after(BUInt32 sequence, BUInt32 end) const {
	BUInt32	n = end - sequence - 1;			// sequences to look at
	BUInt	w = omask + 1;
	BUInt	from = (sequence + 1) & omask;
	BUInt	pos;

	if(!n || (n > w))
		return 0;

	// From the slot after sequence to the end of the ring, then from its start.
	if((pos = nextSet(0, from)) < w){
		if(pos - from < n)
			return find(sequence + 1 + (pos - from));
		return 0;
	}
	if((from + n > w) && ((pos = nextSet(0, 0)) < w) && ((w - from) + pos < n))
		return find(sequence + 1 + (w - from) + pos);
	return 0;
}

/*******************************************************************************
 *	Counter
 *******************************************************************************
 */
int KaltrionUnitsCount::add(int v){
	int	r;

	pthread_mutex_lock(&omutex);
	int	old = ovalue.load();

	r = old + v;
	ovalue = r;
	if(((old <= 0) && (r > 0)) || ((old > 0) && (r <= 0)))
		pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
	return r;
}

void KaltrionUnitsCount::wake(){
	pthread_mutex_lock(&omutex);
	owakes++;
	pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
}

static void unlockMutex(void* mutex){
	pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

Bool KaltrionUnitsCount::waitFor(Bool blocks, BUInt wakesSeen, BTimeout timeout){
	const Bool	forever = (timeout == BTimeoutForever);
	timespec	deadline = bMonotonicDeadline(forever ? 0 : timeout);
	Bool		r = true;

	pthread_mutex_lock(&omutex);
	pthread_cleanup_push(unlockMutex, &omutex);
	while((owakes.load() == wakesSeen) && !(blocks && (ovalue.load() > 0))){
		int	e = forever ? pthread_cond_wait(&ocond, &omutex) : pthread_cond_timedwait(&ocond, &omutex, &deadline);

		if(e == ETIMEDOUT){
			r = (owakes.load() != wakesSeen) || (blocks && (ovalue.load() > 0));
			break;
		}
	}
	pthread_cleanup_pop(1);
	return r;
}

void KaltrionUnitsCount::setBusy(Bool busy){
	pthread_mutex_lock(&omutex);
	obusy = busy;
	if(!busy)
		pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
}

Bool KaltrionUnitsCount::waitIdle(BTimeout timeout){
	const Bool	forever = (timeout == BTimeoutForever);
	timespec	deadline = bMonotonicDeadline(forever ? 0 : timeout);
	Bool		r = true;

	pthread_mutex_lock(&omutex);
	pthread_cleanup_push(unlockMutex, &omutex);
	while(obusy || (ovalue.load() > 0)){
		int	e = forever ? pthread_cond_wait(&ocond, &omutex) : pthread_cond_timedwait(&ocond, &omutex, &deadline);

		if(e == ETIMEDOUT){
			r = !obusy && (ovalue.load() <= 0);
			break;
		}
	}
	pthread_cleanup_pop(1);
	return r;
}

KaltrionUnitsCount::Wait KaltrionUnitsCount::waitFilled(BUInt seen, BTimeout timeoutUs){
	BWaitSlices	slices(timeoutUs);
	BTimeout	t;
	int		r = -1;

	// The slices (and the interruption check between them) with the mutex
	// released; each slice tests and waits under it, so no change is missed.
	while(r < 0){
		Bool	more = slices.next(t);

		pthread_mutex_lock(&omutex);
		pthread_cleanup_push(unlockMutex, &omutex);
		if(more && (ovalue.load() <= 0) && (owakes.load() == seen) && (t > 0)){
			if(t == BTimeoutForever){
				while((ovalue.load() <= 0) && (owakes.load() == seen))
					pthread_cond_wait(&ocond, &omutex);
			}
			else {
				timespec	deadline = bMonotonicDeadline(t);

				while((ovalue.load() <= 0) && (owakes.load() == seen) &&
					(pthread_cond_timedwait(&ocond, &omutex, &deadline) != ETIMEDOUT))
					;
			}
		}
		if(ovalue.load() > 0)
			r = Filled;
		else if(owakes.load() != seen)
			r = Woken;
		else if(!more)
			r = slices.interrupted() ? Interrupted : TimedOut;
		pthread_cleanup_pop(1);
	}
	return Wait(r);
}

}
