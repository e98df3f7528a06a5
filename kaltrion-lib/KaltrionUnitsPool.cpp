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
	: ocapacity(capacity), ocount(count), ostride(0), osize(0), omem(0), obuilt(0), oout(0), ofree(0){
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
	KaltrionUnitsDataBlock*	b = ofree;

	if(b){
		ofree = b->olink;
		b->olink = 0;
	}
	else if(omem && (obuilt < ocount)){
		char*	p = omem + ostride * obuilt++;

		b = new(p) KaltrionUnitsDataBlock(reinterpret_cast<DataBlock*>(p + roundUp(sizeof(KaltrionUnitsDataBlock))), ocapacity, this);
	}
	if(b)
		oout++;
	return b;
}

void KaltrionUnitsBlockPool::put(KaltrionUnitsDataBlock* block){
	block->olink = ofree;
	ofree = block;
	if(oout)
		oout--;
}

/*******************************************************************************
 *	Index
 *******************************************************************************
 */
KaltrionUnitsIndex::KaltrionUnitsIndex() : omask(0){
	setWindow(1);
}

void KaltrionUnitsIndex::setWindow(BUInt n){
	BUInt	w = 64;

	while((w < n) && (w < (1u << 30)))
		w <<= 1;
	oheads.assign(w, 0);
	otails.assign(w, 0);
	obits.assign(w / 64, 0);
	omask = w - 1;
}

void KaltrionUnitsIndex::clear(){
	for(size_t i = 0; i < obits.size(); i++){
		BUInt64	bits = obits[i];

		while(bits){
			size_t	s = i * 64 + __builtin_ctzll(bits);

			oheads[s] = otails[s] = 0;
			bits &= bits - 1;
		}
		obits[i] = 0;
	}
}

KaltrionUnitsDataBlock* KaltrionUnitsIndex::find(BUInt32 sequence) const {
	return oheads[sequence & omask];
}

void KaltrionUnitsIndex::add(KaltrionUnitsDataBlock* block){
	BUInt32	s = block->odataBlock->sequence & omask;

	block->olink = 0;
	if(otails[s])
		otails[s]->olink = block;
	else
		oheads[s] = block;
	otails[s] = block;
	obits[s / 64] |= BUInt64(1) << (s % 64);
}

Bool KaltrionUnitsIndex::removeFirst(KaltrionUnitsDataBlock* block){
	BUInt32	s = block->odataBlock->sequence & omask;

	if(oheads[s] != block)
		return !oheads[s];
	oheads[s] = block->olink;
	block->olink = 0;
	if(oheads[s])
		return false;
	otails[s] = 0;
	obits[s / 64] &= ~(BUInt64(1) << (s % 64));
	return true;
}

KaltrionUnitsDataBlock* KaltrionUnitsIndex::after(BUInt32 sequence, BUInt32 end) const {
	BUInt32	n = end - sequence - 1;			// sequences to look at
	BUInt32	s = (sequence + 1) & omask;

	if(n > omask + 1)
		return 0;
	// A word of the bitmap at a time, from slot s on, wrapping at the end.
	while(n){
		BUInt32	bit = s % 64;
		BUInt64	bits = obits[s / 64] >> bit;
		BUInt32	span = 64 - bit;

		if(span > n)
			span = n;
		if(span < 64)
			bits &= (BUInt64(1) << span) - 1;
		if(bits)
			return oheads[s + __builtin_ctzll(bits)];
		n -= span;
		s = (s + span) & omask;
	}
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

BUInt KaltrionUnitsCount::wakes(){
	BUInt	n;

	pthread_mutex_lock(&omutex);
	n = owakes;
	pthread_mutex_unlock(&omutex);
	return n;
}

static void unlockCount(void* mutex){
	pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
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
		pthread_cleanup_push(unlockCount, &omutex);
		if(more && (ovalue.load() <= 0) && (owakes == seen) && (t > 0)){
			if(t == BTimeoutForever){
				while((ovalue.load() <= 0) && (owakes == seen))
					pthread_cond_wait(&ocond, &omutex);
			}
			else {
				timespec	deadline = bMonotonicDeadline(t);

				while((ovalue.load() <= 0) && (owakes == seen) &&
					(pthread_cond_timedwait(&ocond, &omutex, &deadline) != ETIMEDOUT))
					;
			}
		}
		if(ovalue.load() > 0)
			r = Filled;
		else if(owakes != seen)
			r = Woken;
		else if(!more)
			r = slices.interrupted() ? Interrupted : TimedOut;
		pthread_cleanup_pop(1);
	}
	return Wait(r);
}

}
