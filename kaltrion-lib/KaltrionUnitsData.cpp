/*******************************************************************************
 *	KaltrionUnitsData.cpp	Multi-unit manager: merging, host trigger, streams
 *******************************************************************************
 */
#include "KaltrionUnits.h"
#include "BDiagnostic.h"
#include "BTask.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace KaltrionApi {

static const BUInt	headSize = offsetof(DataBlock, data);
static const BUInt	inputBytesDefault = 32u << 20;
// The most blocks a limit may ask for: the window of open sequences and the
// pool follow the limits, and a larger count would only fail to allocate.
static const BUInt	limitBlocksMax = 1u << 20;

static_assert(sizeof(DataBlockProc) <= sizeof(DataBlock), "a processed block travels in a DataBlock");

KaltrionUnitsDataBlock::KaltrionUnitsDataBlock(BUInt numChannels, BUInt numSamples)
	: odataBlock(0), ofill(0), oinUse(0), oexpect(0), otaken(0), ounitChannels(0), opool(0), olink(0), onode(0),
	ocapacity(numChannels * numSamples){
	// Never smaller than the record, so that its head and data array may be used as declared.
	size_t	size = headSize + size_t(ocapacity) * sizeof(BFloat32);

	if(size < sizeof(DataBlock))
		size = sizeof(DataBlock);
	odataBlock = static_cast<DataBlock*>(calloc(1, size));
	odataBlock->type = DataTypeFloat32;
	odataBlock->numChannels = BUInt16(numChannels);
	odataBlock->numSamples = BUInt16(numSamples);
}

KaltrionUnitsDataBlock::KaltrionUnitsDataBlock(DataBlock* storage, BUInt capacity, KaltrionUnitsBlockPool* pool)
	: odataBlock(storage), ofill(0), oinUse(0), oexpect(0), otaken(0), ounitChannels(0), opool(pool), olink(0), onode(0),
	ocapacity(capacity){
	odataBlock->type = DataTypeFloat32;
}

KaltrionUnitsDataBlock::~KaltrionUnitsDataBlock(){
	if(!opool)
		free(odataBlock);
}

Bool KaltrionUnitsDataBlock::init(BUInt numChannels, BUInt numSamples){
	if(BUInt64(numChannels) * numSamples > ocapacity)
		return false;
	odataBlock->source = 0;
	odataBlock->status = 0;
	odataBlock->type = DataTypeFloat32;
	odataBlock->numChannels = BUInt16(numChannels);
	odataBlock->numSamples = BUInt16(numSamples);
	ofill = 0;
	oinUse = 0;
	oexpect = 0;
	otaken = 0;
	ounitChannels = 0;
	return true;
}

KaltrionUnitsBlockList::~KaltrionUnitsBlockList(){
	while(ospare){
		BNode*	n = ospare;

		ospare = n->next;
		delete static_cast<Node*>(n);
	}
}

void KaltrionUnitsBlockList::del(BIter& i){
	BNode*	n = i;

	if(!olength || !n || (n == onodes))
		return;
	i = BIter(n->next);
	n->prev->next = n->next;
	n->next->prev = n->prev;
	olength--;
	n->prev = 0;
	n->next = ospare;
	ospare = n;
}

KaltrionUnitsBlockList::Node* KaltrionUnitsBlockList::nodeCreate(KaltrionUnitsDataBlock* const& item){
	Node*	n;

	if(!ospare)
		return new Node(item);
	n = static_cast<Node*>(ospare);
	ospare = n->next;
	n->next = 0;
	n->item = item;
	return n;
}

/*******************************************************************************
 *	Blocks and bounds
 *******************************************************************************
 */
// Blocks of about 32 MiB at the merged block size (at least 64).
BUInt KaltrionUnits::defaultLimit(){
	const int	samples = KaltrionUnit::blockNumSamples;
	BUInt		bytes = headSize + omergeChannels * BUInt((samples > 0) ? samples : 1) * 4;

	return (inputBytesDefault / bytes > 64) ? inputBytesDefault / bytes : 64;
}

BUInt KaltrionUnits::inputLimit(){
	return oinputMax ? oinputMax : defaultLimit();
}

BUInt KaltrionUnits::outputLimit(){
	return ooutputMax ? ooutputMax : defaultLimit();
}

BUInt KaltrionUnits::dataInputLimit(){
	return olimit;
}

BUInt KaltrionUnits::dataOutputLimit(){
	return ooutLimit;
}

// Input lock held: the bounds from the geometry and the limits set. The window
// of open sequences follows the input limit: what the merge holds is given up
// first. Without channels nothing is merged: the window stays at its least.
void KaltrionUnits::limitsLocked(){
	giveUpIncoming();
	olimit = inputLimit();
	ooutLimit = outputLimit();
	oindex.setWindow(omergeChannels ? olimit.load() : 1);
	poolSize();
	processCount();

	// The processing thread may sleep on a bound that no longer holds.
	odataBlocksProcessNum.wake();
}

void KaltrionUnits::dataSetInputLimits(BUInt maxBlocks, BUInt timeoutMs){
	BMutexLock	lock(olockInput);

	oinputMax = (maxBlocks < limitBlocksMax) ? maxBlocks : limitBlocksMax;
	oinputTimeoutUs = timeoutMs * 1000;
	limitsLocked();
}

void KaltrionUnits::dataSetOutputLimit(BUInt maxBlocks){
	BMutexLock	lock(olockInput);

	ooutputMax = (maxBlocks < limitBlocksMax) ? maxBlocks : limitBlocksMax;
	limitsLocked();
}

BUInt KaltrionUnits::dataOverruns(){
	return ooverruns;
}

// Input lock held: a block no queue or reader holds any more. A block of the
// current pool goes to the end of the free queue, the one list of free
// blocks; a block of a pool replaced since goes back to it (the pool goes
// with its last block); a block made on its own is freed.
void KaltrionUnits::blockFree(KaltrionUnitsDataBlock* block){
	KaltrionUnitsBlockPool*	p = block->opool;

	if(!p){
		delete block;
		return;
	}
	if(p == opool){
		odataBlocksFree.append(block);
		return;
	}
	p->put(block);
	if(!p->outstanding()){
		for(size_t i = 0; i < opoolsOld.size(); i++){
			if(opoolsOld[i] == p){
				opoolsOld.erase(opoolsOld.begin() + i);
				delete p;
				break;
			}
		}
	}
}

// Input lock held: the free queue keeps only blocks of the current pool
// (while no pool was replaced, it holds no others).
void KaltrionUnits::freeQueueTrim(){
	BUInt	n = odataBlocksFree.number();

	if(opoolsOld.empty())
		return;

	for(BUInt k = 0; k < n; k++){
		KaltrionUnitsDataBlock*	b = odataBlocksFree.queueGet();

		if(b->opool == opool)
			odataBlocksFree.append(b);
		else
			blockFree(b);
	}
}

// Input lock held: the pool for the current geometry and limit. Every queue
// is bounded by the limit: incoming, processing, the processing thread's
// batch and the two streams, and the blocks readers hold.
void KaltrionUnits::poolSize(){
	const int	geometry = KaltrionUnit::blockNumSamples;
	BUInt		samples = (geometry > 13) ? BUInt(geometry) : 13;
	BUInt		capacity = omergeChannels * samples;
	BUInt64		in = olimit;
	BUInt64		out = ooutLimit;
	BUInt64		count = in + ((in > out) ? in : out) + 3 * out + 16;

	if(count > 0x7FFFFFFF)
		count = 0x7FFFFFFF;
	if(opool && (opool->capacity() == capacity) && (opool->count() == count))
		return;

	// The pool is retired: its free blocks go back first, so that it can go
	// as soon as the blocks still on their way are back.
	if(opool){
		if(opool->outstanding())
			opoolsOld.push_back(opool);
		else
			delete opool;
		opool = 0;
	}
	freeQueueTrim();
	if(!capacity)
		return;
	opool = new KaltrionUnitsBlockPool(capacity, BUInt(count));
	if(!opool->ok()){
		delete opool;
		opool = 0;
	}
}

KaltrionUnitsDataBlock* KaltrionUnits::getFreeBlock(BUInt numSamples){
	const int		geometry = KaltrionUnit::blockNumSamples;
	const BUInt		channels = omergeChannels;
	BUInt			samples = (geometry > 0) ? BUInt(geometry) : 0;
	KaltrionUnitsDataBlock*	b;

	if(samples < numSamples)
		samples = numSamples;

	// The block geometry grew since the pool was sized.
	if(!opool || (opool->capacity() < channels * samples))
		poolSize();
	if(!opool || (opool->capacity() < channels * samples))
		return 0;

	// A free block first; blocks of a replaced pool (made for another
	// geometry) go back to it on the way.
	while(odataBlocksFree.number()){
		b = odataBlocksFree.queueGet();
		if(b->opool == opool){
			if(b->init(channels, numSamples))
				return b;
			odataBlocksFree.append(b);
			break;
		}
		blockFree(b);
	}
	if(!(b = opool->get()))
		return 0;
	b->init(channels, numSamples);
	return b;
}

/*******************************************************************************
 *	Merge
 *******************************************************************************
 */
// Input lock held: a block to the end of the processing queue. While the gate
// is closed nothing drains that queue: when full, its oldest block makes room.
// While it is open a full queue means the processing thread (and the reader
// behind it) fell behind: the newer block is dropped, and the next one queued
// is marked.
void KaltrionUnits::toProcess(KaltrionUnitsDataBlock* block){
	BUInt	limit = olimit;

	if(oprocEnable.value())
		limit = ooutLimit;
	if(!oprocEnable.value() && (odataBlocksProcess.number() >= limit)){
		KaltrionUnitsDataBlock*	old = odataBlocksProcess.queueGet();

		odataBlocksFree.append(old);
		oprocPending--;
		ooverruns++;
		opendingOverrun = true;
	}
	else if(odataBlocksProcess.number() >= limit){
		ooverruns++;
		if(block->odataBlock->status & StatusRun){
			odataBlocksFree.append(block);
			oprocGap = true;
			return;
		}

		// The end of a run is never lost (the reader waits for it): the
		// newest block queued makes room for it instead.
		odataBlocksFree.append(odataBlocksProcess.pop());
		oprocPending--;
		oprocGap = true;
	}
	if(oprocGap){
		block->odataBlock->status |= StatusDataOverrun;
		oprocGap = false;
	}
	odataBlocksProcess.append(block);
	oprocPending++;
}

// Input lock held: the blocks queued or taken off the processing queue since
// go into its count (which wakes the processing thread when it rises from 0).
void KaltrionUnits::processCount(){
	if(oprocPending){
		odataBlocksProcessNum.add(oprocPending);
		oprocPending = 0;
	}
}

// Blocks a receive thread queued for processing in its burst are counted.
void KaltrionUnits::mergeFlush(){
	BMutexLock	lock(olockInput);
	processCount();
}

// Input lock held: an incomplete block is passed on, marked, with the
// channels of the units that did not deliver set to 0.
void KaltrionUnits::giveUp(KaltrionUnitsDataBlock* block){
	DataBlock*	d = block->odataBlock;
	BFloat32*	values = dataBlockValues(d);
	BUInt		bn = block->ounitChannels;
	BUInt32		missing = block->oexpect & ~block->ofill;

	for(BUInt s = 1; bn && missing && (s <= 32); s++, missing >>= 1){
		BUInt	from = bn * (s - 1);
		BUInt	to = from + bn;

		if(!(missing & 1) || (from >= d->numChannels))
			continue;
		if(to > d->numChannels)
			to = d->numChannels;
		for(BUInt i = 0; i < d->numSamples; i++)
			memset(&values[i * d->numChannels + from], 0, (to - from) * sizeof(BFloat32));
	}
	d->status |= StatusDataOverrun;
	ooverruns++;
	toProcess(block);
}

// Input lock held: the front block off the incoming queue and the index. Its
// sequence number is closed once no block of it is left: a unit block of it
// that comes later is dropped.
KaltrionUnitsDataBlock* KaltrionUnits::takeIncoming(){
	KaltrionUnitsDataBlock*	b = odataBlocksIn.queueGet();
	BUInt32			q;

	if(!b)
		return 0;
	b->onode = 0;
	oinClosed = true;
	q = b->odataBlock->sequence;
	if(oindex.removeFirst(b))
		q++;
	if(BInt32(q - oinBase) > 0)
		oinBase = q;
	return b;
}

// Input lock held: every incoming block is given up; the next block opens the
// window afresh.
void KaltrionUnits::giveUpIncoming(){
	while(odataBlocksIn.number())
		giveUp(takeIncoming());
	oindex.clear();
	oinBaseKnown = false;
}

// Input lock held: moves complete blocks on and gives up those that cannot
// complete any more. now: monotonic µs, 0 when not read.
void KaltrionUnits::moveComplete(BUInt64 now){
	BUInt	limit = olimit;

	while(odataBlocksIn.number()){
		KaltrionUnitsDataBlock*	b = odataBlocksIn.front();

		if((b->oexpect == ofill) && (b->ofill == ofill)){
			toProcess(takeIncoming());
		}
		else if((b->oexpect != ofill) || (odataBlocksIn.number() > limit) ||
			(now && (now - b->otaken > oinputTimeoutUs))){
			giveUp(takeIncoming());
		}
		else {
			break;
		}
	}
}

// Input lock held: gives up the incomplete blocks that are due; returns how
// long until the next is. Blocks of a single unit are complete at once; with
// several units a block may come while the processing thread sleeps without
// waking it: it is looked at within twice the input time-out.
BTimeout KaltrionUnits::expireInput(){
	BUInt64	now = bMonotonicUs();

	moveComplete(now);
	processCount();
	if(odataBlocksIn.number()){
		BUInt64	due = odataBlocksIn.front()->otaken + oinputTimeoutUs;

		return ((due > now + 1000) && (due - now < BTimeoutForever)) ? BTimeout(due - now) : 1000;
	}
	if(ofill & (ofill - 1))
		return (oinputTimeoutUs && (oinputTimeoutUs < BTimeoutForever)) ? BTimeout(oinputTimeoutUs) : 1000000;
	return BTimeoutForever;
}

// Input lock held: the unit block of that sequence and source can go into block.
inline Bool KaltrionUnits::fits(KaltrionUnitsDataBlock* block, BUInt32 sequence, BUInt32 bit, BUInt channels){
	return (block->odataBlock->sequence == sequence) && !(block->ofill & bit) &&
		(block->oexpect == ofill) && (block->odataBlock->numChannels == channels) &&
		(block->ounitChannels == ounitChannels);
}

// Input lock held: a new block goes behind every block of an earlier or the
// same sequence number, found through the index: without loss that is the end
// of the queue, and a block that a unit lost or sent twice cannot make later
// blocks overtake it.
void KaltrionUnits::insertIncoming(KaltrionUnitsDataBlock* block){
	BUInt32			sequence = block->odataBlock->sequence;
	KaltrionUnitsDataBlock*	next = 0;
	BIter			i;

	// Usually the newest sequence: its place is the end, no search.
	if(odataBlocksIn.number() && (BInt32(odataBlocksIn.rear()->odataBlock->sequence - sequence) > 0))
		next = oindex.after(sequence, oinBase + oindex.window());

	oindex.add(block);
	if(next){
		i = BIter(next->onode);
		odataBlocksIn.insert(i, block);
	}
	else {
		odataBlocksIn.append(block);
		odataBlocksIn.end(i);
	}
	block->onode = i.node();
}

void KaltrionUnits::sendDataQueue(const DataBlock& dataBlock){
	mergeBlock(dataBlock, dataBlock.source, false);
}

void KaltrionUnits::sendDataQueue(const DataBlock& dataBlock, BUInt source){
	mergeBlock(dataBlock, source, false);
}

namespace {

// Counts the blocks a merge queued for processing on the way out, under the
// input lock: at once, or, in a receive thread's burst, once a few have
// gathered (the rest at the burst's end): one wake-up of the processing
// thread for many blocks.
class ProcessCountOnExit {
public:
	ProcessCountOnExit(int& pending, KaltrionUnitsCount& count, Bool burst) : opending(pending), ocount(count), oburst(burst){}
	~ProcessCountOnExit(){
		if(opending && (!oburst || (opending >= 32) || (opending < 0))){
			ocount.add(opending);
			opending = 0;
		}
	}
private:
	int&			opending;
	KaltrionUnitsCount&	ocount;
	Bool			oburst;
};

}

BUInt KaltrionUnits::dataRunEnds(){
	return BUInt(orunEnds.value());
}

Bool KaltrionUnits::dataWaitRunEnds(BUInt count, BTimeout timeoutUs){
	return orunEnds.waitMoreThanOrEqual(int(count), false, timeoutUs);
}

Bool KaltrionUnits::dataWaitSettled(BTimeout timeoutUs){
	// Blocks a receive thread has queued in a burst count from now on.
	{
		BMutexLock	lock(olockInput);
		processCount();
	}
	return odataBlocksProcessNum.waitIdle(timeoutUs);
}

void KaltrionUnits::mergeBlock(const DataBlock& dataBlock, BUInt blockSource, Bool burst){
	BUInt			source = blockSource ? blockSource : 1;
	BUInt			nc = dataBlock.numChannels;
	BUInt			ns = dataBlock.numSamples;
	const int		maxSamples = KaltrionUnit::blockNumSamples;
	BUInt32			bit = (source <= 32) ? (BUInt32(1) << (source - 1)) : 0;
	BUInt32			q = dataBlock.sequence;
	KaltrionUnitsDataBlock*	b = 0;
	BMutexLock		lock(olockInput);
	ProcessCountOnExit	count(oprocPending, odataBlocksProcessNum, burst);
	BUInt			channels = omergeChannels;
	BUInt			bn = ounitChannels;
	BUInt			window = oindex.window();
	BUInt64			now = 0;

	if(!(dataBlock.status & StatusRun))
		orunEnds.increment();

	// The geometry is read under the lock that guards every merged block, so
	// a unit connecting meanwhile cannot make a block overflow. Blocks that do
	// not fit are counted and reported once per run, not printed per block.
	if(!channels){
		odrops.add(KaltrionDropCount::ReasonNoChannels);
		return;
	}
	if(!bit || !(ofill & bit) || (nc > channels) || (nc > bn) || (maxSamples < 0) || (ns > BUInt(maxSamples)) ||
		(BUInt64(bn) * (source - 1) + nc > channels)){
		odrops.add(KaltrionDropCount::ReasonSizes);
		return;
	}

	// The window of sequence numbers open for merging: a block before it
	// belongs to a merged block already passed on or given up (a unit lagging
	// behind the others by more than the window loses its blocks, counted); a
	// unit a whole window ahead gives up the oldest blocks. Until the first
	// block of a run has left, the window may still open earlier.
	if(!oinBaseKnown){
		oinBase = q;
		oinBaseKnown = true;
		oinClosed = false;
	}
	BInt32	d = BInt32(q - oinBase);

	if(d < 0){
		if(oinClosed){
			odrops.add(KaltrionDropCount::ReasonLate);
			return;
		}
		if(odataBlocksIn.number() && (BUInt32(odataBlocksIn.rear()->odataBlock->sequence - q) >= window)){
			giveUpIncoming();
			oinClosed = false;
		}
		oinBase = q;
		oinBaseKnown = true;
	}
	else if(BUInt(d) >= window){
		BUInt32	base = q - window + 1;

		while(odataBlocksIn.number() && (BInt32(odataBlocksIn.front()->odataBlock->sequence - base) < 0))
			giveUp(takeIncoming());
		oinBase = base;
	}

	for(KaltrionUnitsDataBlock* c = oindex.find(q); c; c = c->olink){
		if(fits(c, q, bit, channels)){
			b = c;
			break;
		}
	}
	if(!b){
		// The clock is for giving up blocks that stay incomplete: a block of
		// a single unit is complete at once.
		if(ofill & (ofill - 1))
			now = bMonotonicUs();
		if(!(b = getFreeBlock(ns))){
			// No room for another block: lost, and marked as any loss.
			ooverruns++;
			oprocGap = true;
			moveComplete(now);
			return;
		}
		b->oexpect = ofill;
		b->otaken = now;
		b->ounitChannels = bn;
		b->odataBlock->sequence = q;
		insertIncoming(b);
	}

	DataBlock*	db = b->odataBlock;
	const BFloat32*	in = dataBlockValues(&dataBlock);
	BFloat32*	values = dataBlockValues(db);
	BUInt		bc = db->numChannels;
	BUInt		offset = bn * (source - 1);
	BUInt		samples = ns;

	db->time = dataBlock.time;
	db->sequence = q;
	db->status |= dataBlock.status;
	b->ofill |= bit;

	// Each block is copied with its own channel and sample counts, within
	// the merged block's room.
	if(bc && (samples > b->capacity() / bc))
		samples = b->capacity() / bc;
	if(nc == bn){
		for(BUInt s = 0; s < samples; s++)
			memcpy(values + s * bc + offset, in + s * nc, nc * sizeof(BFloat32));
	}
	else {
		for(BUInt s = 0; s < samples; s++){
			const BFloat32*	from = in + s * nc;
			BFloat32*	to = values + s * bc + offset;

			for(BUInt c = 0; c < nc; c++)
				to[c] = from[c];
		}
	}

	// What this unit did not deliver in its place reads 0, not the values of
	// the block's previous use.
	BUInt	slot = (offset + bn <= bc) ? bn : bc - offset;

	if(nc < slot){
		for(BUInt s = 0; s < samples; s++)
			memset(values + s * bc + offset + nc, 0, (slot - nc) * sizeof(BFloat32));
	}
	for(BUInt s = samples; s < db->numSamples; s++)
		memset(values + s * bc + offset, 0, slot * sizeof(BFloat32));

	// A complete block behind incomplete ones: those cannot complete any
	// more (each unit sends in order), so they are given up.
	if((b->ofill == ofill) && (odataBlocksIn.front() != b)){
		while(odataBlocksIn.number() && (odataBlocksIn.front() != b))
			giveUp(takeIncoming());
	}
	moveComplete(now);
}

/*******************************************************************************
 *	Processing thread
 *******************************************************************************
 */
static inline Bool hostTrigger(const MeasurementConfig& m){
	return m.triggerMode != TriggerModeOff;
}

void KaltrionUnits::sendDataProcessTrigger(KaltrionUnitsBlockList& batch, TriggerState& st,
	const MeasurementConfig& trigger, KaltrionUnitsDataBlock*& freed){
	const BUInt	ch = trigger.triggerChannel;
	const double	level = trigger.triggerLevel;
	const Bool	positive = (trigger.triggerMode == TriggerModePositive);

	while(oprocEnable.value() && !st.triggered && batch.number()){
		KaltrionUnitsDataBlock*	b = batch.front();
		DataBlock*		d = b->odataBlock;

		if(d->numSamples && (ch >= d->numChannels)){
			// No such channel in this block: nothing to compare across it.
			st.first = true;
		}
		else {
			const BFloat32*	values = dataBlockValues(d);

			for(BUInt s = 0; s < d->numSamples; s++){
				double	v = values[s * d->numChannels + ch];

				if(!st.first){
					double	p = st.prev;

					if(positive ? ((p < level) && (v >= level)) : ((p >= level) && (v < level))){
						st.triggered = true;
						st.startSample = s;
					}
				}
				st.prev = v;
				st.first = false;
				if(st.triggered)
					break;
			}
		}
		if(st.triggered)
			break;

		batch.deleteFirst();
		b->olink = freed;
		freed = b;
	}
}

// Input lock held: a batch of blocks to the streams in one round of the
// output lock, or back to the free queue without streams. A stream at its
// limit drops the block; the next block it takes is marked.
void KaltrionUnits::outputBatch(KaltrionUnitsBlockList& batch){
	BUInt	n = odataStreamNum;
	BUInt	limit = ooutLimit;
	int	added[2] = { 0, 0 };

	if(n > 2)
		n = 2;
	if(!n){
		while(batch.number()){
			KaltrionUnitsDataBlock*	b = batch.queueGet();

			b->oinUse = 0;
			odataBlocksFree.append(b);
		}
		return;
	}

	BMutexLock	lock(olockOutput);

	while(batch.number()){
		KaltrionUnitsDataBlock*	b = batch.queueGet();
		Bool			room[2] = { false, false };
		BUInt			hold = 0;

		for(BUInt s = 0; s < n; s++){
			if(odataBlocksOut[s].number() >= limit){
				ooutGap[s] = true;
				ooverruns++;
				if(b->odataBlock->status & StatusRun)
					continue;

				// The end of a run is never lost: it takes the place of the
				// newest block its reader has not been lent (the gate closes
				// behind it, so this happens once a run).
				if(odataBlocksOut[s].number() > olent[s]){
					KaltrionUnitsDataBlock*	r = odataBlocksOut[s].pop();

					odataBlocksOutCount[s].add(-1);
					if(r->oinUse)
						r->oinUse--;
					if(!r->oinUse)
						odataBlocksFree.append(r);
				}
			}
			room[s] = true;
			if(ooutGap[s]){
				b->odataBlock->status |= StatusDataOverrun;
				ooutGap[s] = false;
			}
		}
		for(BUInt s = 0; s < n; s++){
			if(!room[s])
				continue;
			odataBlocksOut[s].append(b);
			added[s]++;
			hold++;
		}
		b->oinUse = hold;
		if(!hold)
			odataBlocksFree.append(b);
	}
	for(BUInt s = 0; s < n; s++){
		if(added[s])
			odataBlocksOutCount[s].add(added[s]);
	}
}

// The processing thread's state: what lasts from batch to batch, and the
// batch in hand.
struct KaltrionUnits::ProcessBatch {
	BUInt			seg = 0;		///< Samples output in the current segment
	BUInt			total = 0;		///< Samples output since the gate opened
	BUInt			epochSeen;		///< The gate epoch the counters belong to

	KaltrionUnitsDataBlock*	freed;			///< Blocks the trigger search used up
	MeasurementConfig	trigger;
	TriggerState		st;
	Bool			host;			///< A host trigger is set
	Bool			ended;			///< A host-triggered capture ended
	Bool			pending;		///< An overrun to mark on the next block out
	BUInt			runEpoch;
	int			taken;			///< Blocks taken off the processing queue
};

void KaltrionUnits::sendDataProcess(){
	ProcessBatch	b;

	b.epochSeen = ogateEpoch.load() - 1;
	while(!stopRequested()){
		if(!processWait())
			continue;
		processTake(b);
		processBatch(b);
		processReturn(b);

		if(odataStreamNum)
			dataEvent(0);

		if(b.host && b.ended)
			captureEndIdle(b.epochSeen);
		if(b.taken)
			odataBlocksProcessNum.setBusy(false);
	}
}

// Nothing to do: the thread sleeps until blocks come while the gate is open,
// the gate or the instrument changes (wake), or an incomplete merged block is
// due to be given up; no periodic wake-up. True when a batch is waiting.
Bool KaltrionUnits::processWait(){
	BUInt	wakes = odataBlocksProcessNum.wakes();
	Bool	open = oprocEnable.value();

	if(open != oprocRunning.value())
		oprocRunning.set(open);
	if(open && (odataBlocksProcessNum.value() >= 1))
		return true;

	BTimeout	timeout;
	{
		BMutexLock	lock(olockInput);
		timeout = expireInput();
	}
	BTaskCancelScope	scope;
	odataBlocksProcessNum.waitFor(open, wakes, timeout);
	return false;
}

// The batch: every block queued, taken in one round of the input lock, which
// is free again while the batch is worked on.
void KaltrionUnits::processTake(ProcessBatch& b){
	BMutexLock	lock(olockInput);
	BUInt		epoch = ogateEpoch.load();

	b.freed = 0;
	b.ended = false;
	b.taken = 0;
	if(epoch != b.epochSeen){
		// A new run (or mode) since the last batch: counters and trigger afresh.
		b.epochSeen = epoch;
		b.seg = b.total = 0;
		otriggered = !hostTrigger(olocalTrigger);
		ostartSample = 0;
		otrigFirst = true;
	}
	b.host = hostTrigger(olocalTrigger);
	if(!b.host)
		otriggered = true;
	b.trigger = olocalTrigger;
	b.st.triggered = otriggered;
	b.st.startSample = ostartSample;
	b.st.first = otrigFirst;
	b.st.prev = otrigPrev;
	b.pending = opendingOverrun;
	opendingOverrun = false;
	b.runEpoch = orunEpoch;

	// In hand before the count falls: dataWaitSettled never sees the
	// batch's blocks neither queued nor in hand.
	if(odataBlocksProcess.number())
		odataBlocksProcessNum.setBusy(true);
	while(odataBlocksProcess.number()){
		obatch.append(odataBlocksProcess.queueGet());
		b.taken++;
	}
	oprocPending -= b.taken;
	processCount();
}

// No lock: the batch's blocks through the trigger search, the cut at the
// trigger point and the segment ends, onto obatchOut; those the gate holds
// back stay on obatch.
void KaltrionUnits::processBatch(ProcessBatch& b){
	const MeasurementConfig&	trigger = b.trigger;
	const Bool			host = b.host;
	TriggerState&			st = b.st;
	BUInt				seg = b.seg;
	BUInt				total = b.total;
	Bool				pending = b.pending;

	while(oprocEnable.value() && obatch.number()){
		KaltrionUnitsDataBlock*	k;
		DataBlock*		d;
		BUInt			n;

		if(!st.triggered){
			seg = 0;
			sendDataProcessTrigger(obatch, st, trigger, b.freed);
			continue;
		}

		k = obatch.queueGet();
		d = k->odataBlock;
		if(pending){
			d->status |= StatusDataOverrun;
			pending = false;
		}

		if(st.startSample){
			BUInt		cut = (st.startSample < d->numSamples) ? st.startSample : d->numSamples;
			BFloat32*	values = dataBlockValues(d);

			memmove(values, values + size_t(cut) * d->numChannels,
				size_t(d->numSamples - cut) * d->numChannels * sizeof(BFloat32));
			d->numSamples -= cut;
			st.startSample = 0;
		}

		n = d->numSamples;
		if(!host || (seg + n < trigger.numSamples0)){
			total += n;
			obatchOut.append(k);
			if(!(d->status & StatusRun))
				gateCloseIf(b.epochSeen);
			seg += n;
			continue;
		}

		// The segment ends in this block.
		d->numSamples = (trigger.numSamples0 > seg) ? (trigger.numSamples0 - seg) : 0;
		d->status |= StatusEnd0;

		Bool	end = false;

		if(trigger.measureMode == MeasureModeRepeat){
			st.triggered = false;
			st.first = true;
		}
		if(trigger.measureMode == MeasureModeOneShot)
			end = true;
		else if(trigger.numSamples2 && (total + d->numSamples >= trigger.numSamples2))
			end = true;
		else
			total += d->numSamples;

		if(end){
			d->status |= StatusEnd1;
			d->status &= ~StatusRun;
			if(gateCloseIf(b.epochSeen))
				b.ended = true;
			total += d->numSamples;
		}
		obatchOut.append(k);
		if(!(d->status & StatusRun))
			gateCloseIf(b.epochSeen);
		seg = 0;
	}
	b.seg = seg;
	b.total = total;
	b.pending = pending;
}

// Under the input lock: what the gate held back goes back to the front of the
// processing queue (or is freed when a run started meanwhile), the trigger
// state is kept for the next batch, and the batch goes to the streams.
void KaltrionUnits::processReturn(ProcessBatch& b){
	BMutexLock	lock(olockInput);

	if(orunEpoch != b.runEpoch){
		// A run started (or the queues were cleared) meanwhile: what is
		// left of the batch came before it.
		while(obatch.number())
			blockFree(obatch.queueGet());
		while(obatchOut.number())
			blockFree(obatchOut.queueGet());
	}
	else {
		// Blocks the gate held back stay first in the queue.
		BUInt	back = 0;

		while(obatch.number()){
			BIter	i = odataBlocksProcess.begin();

			odataBlocksProcess.insert(i, obatch.rear());
			obatch.deleteLast();
			back++;
		}
		oprocPending += int(back);
		processCount();
		// A loss not yet marked on a block passed on (the batch went
		// back, or the trigger search used it all) marks the next one.
		opendingOverrun = opendingOverrun || b.pending;
	}
	if(ogateEpoch.load() == b.epochSeen){
		otriggered = b.st.triggered;
		ostartSample = b.st.startSample;
		otrigFirst = b.st.first;
		otrigPrev = b.st.prev;
	}
	while(b.freed){
		KaltrionUnitsDataBlock*	k = b.freed;

		b.freed = k->olink;
		k->olink = 0;
		odataBlocksFree.append(k);
	}
	outputBatch(obatchOut);
}

/*******************************************************************************
 *	Streams
 *******************************************************************************
 */
BError KaltrionUnits::dataSetNumStreams(BUInt num){
	if(num >= 3)
		return BError(ErrorParam, "Max number of streams is 2");
	odataStreamNum = num;

	// Readers of a stream that no longer exists stop waiting.
	for(BUInt s = num; s < 2; s++)
		odataBlocksOutCount[s].wake();
	return BError();
}

BUInt KaltrionUnits::dataNumStreams(){
	return odataStreamNum;
}

void KaltrionUnits::dataStreamEnable(Bool on){
	gateSet(on);
}

BUInt KaltrionUnits::dataAvailable(BUInt stream){
	if(stream >= 2)
		return 0;
	BMutexLock	lock(olockOutput);
	return odataBlocksOut[stream].number();
}

BError KaltrionUnits::dataWait(BUInt stream, BTimeout timeoutUs){
	if(stream >= 2)
		return BError(ErrorMisc, "No such stream");

	// Taken before the stream is looked at: a wake from now on ends the wait.
	KaltrionUnitsCount&	count = odataBlocksOutCount[stream];
	BUInt			seen = count.wakes();

	if(stream >= odataStreamNum)
		return BError(ErrorMisc, "No such stream");
	switch(count.waitFilled(seen, timeoutUs)){
	case KaltrionUnitsCount::Filled:
		return BError();
	case KaltrionUnitsCount::TimedOut:
		return BError(ErrorTimeout, "Timeout");
	case KaltrionUnitsCount::Interrupted:
		return BError(ErrorTimeout, "Interrupted");
	case KaltrionUnitsCount::Woken:
		break;
	}
	if(stream >= odataStreamNum)
		return BError(ErrorMisc, "No such stream");
	if(owakeReason.load() == WakeDisconnect)
		return BError(ErrorNoData, "KaltrionUnits::dataWait: the units were disconnected");
	return BError(ErrorNoData, "KaltrionUnits::dataWait: the streams were cleared");
}

void KaltrionUnits::dataWake(WakeReason reason){
	owakeReason = reason;
	for(int s = 0; s < 2; s++)
		odataBlocksOutCount[s].wake();
}

DataBlock* KaltrionUnits::dataRead(BUInt stream){
	if(stream >= 2)
		return 0;

	BMutexLock	lock(olockOutput);

	if(odetached[stream].number())
		return odetached[stream].front()->odataBlock;
	if(!odataBlocksOut[stream].number())
		return 0;
	if(!olent[stream])
		olent[stream] = 1;
	return odataBlocksOut[stream].front()->odataBlock;
}

BUInt KaltrionUnits::dataReadBatch(BUInt stream, DataBlock** blocks, BUInt max){
	BUInt	n = 0;
	BIter	i;

	if((stream >= 2) || !blocks)
		return 0;

	BMutexLock	lock(olockOutput);

	for(odetached[stream].start(i); (n < max) && !odetached[stream].isEnd(i); odetached[stream].next(i))
		blocks[n++] = odetached[stream][i]->odataBlock;

	BUInt	fromStream = 0;

	for(odataBlocksOut[stream].start(i); (n < max) && !odataBlocksOut[stream].isEnd(i); odataBlocksOut[stream].next(i)){
		blocks[n++] = odataBlocksOut[stream][i]->odataBlock;
		fromStream++;
	}
	if(fromStream > olent[stream])
		olent[stream] = fromStream;
	return n;
}

// Output lock held: the next block the reader of the stream releases; when no
// stream holds it any more it is chained on freed.
void KaltrionUnits::streamTake(BUInt stream, KaltrionUnitsDataBlock*& freed){
	KaltrionUnitsDataBlock*	b;

	if(odetached[stream].number()){
		b = odetached[stream].queueGet();
	}
	else {
		if((stream >= odataStreamNum) || !odataBlocksOut[stream].number())
			return;
		b = odataBlocksOut[stream].queueGet();
		odataBlocksOutCount[stream].add(-1);
		if(olent[stream])
			olent[stream]--;
	}
	if(b->oinUse)
		b->oinUse--;
	if(!b->oinUse){
		b->olink = freed;
		freed = b;
	}
}

// The blocks of a chain to the end of the free queue, in one round of the
// input lock.
void KaltrionUnits::releaseChain(KaltrionUnitsDataBlock* chain){
	if(!chain)
		return;

	BMutexLock	lock(olockInput);

	// The chain runs newest first: reversed, the free queue keeps the order
	// in which the blocks were released.
	KaltrionUnitsDataBlock*	r = 0;

	while(chain){
		KaltrionUnitsDataBlock*	b = chain;

		chain = b->olink;
		b->olink = r;
		r = b;
	}
	while(r){
		KaltrionUnitsDataBlock*	b = r;

		r = b->olink;
		b->olink = 0;
		odataBlocksFree.append(b);
	}
}

void KaltrionUnits::dataDone(BUInt stream){
	dataDoneBatch(stream, 1);
}

void KaltrionUnits::dataDoneBatch(BUInt stream, BUInt n){
	KaltrionUnitsDataBlock*	freed = 0;

	if(stream >= 2)
		return;
	{
		BMutexLock	lock(olockOutput);

		for(BUInt k = 0; k < n; k++)
			streamTake(stream, freed);
	}
	releaseChain(freed);
}

void KaltrionUnits::dataClear(){
	KaltrionUnitsDataBlock*	freed = 0;

	{
		BMutexLock	lock(olockInput);

		while(odataBlocksIn.number())
			blockFree(takeIncoming());
		oindex.clear();
		oinBaseKnown = false;
		while(odataBlocksProcess.number())
			blockFree(odataBlocksProcess.queueGet());
		oprocPending = 0;
		odataBlocksProcessNum.setValue(0);
		opendingOverrun = false;
		oprocGap = false;
		orunEpoch++;
	}
	{
		BMutexLock	lock(olockOutput);

		for(int s = 0; s < 2; s++){
			// Blocks their reader holds stay until that reader's dataDone.
			for(; olent[s] && odataBlocksOut[s].number(); olent[s]--)
				odetached[s].append(odataBlocksOut[s].queueGet());
			olent[s] = 0;

			while(odataBlocksOut[s].number()){
				KaltrionUnitsDataBlock*	b = odataBlocksOut[s].queueGet();

				if(b->oinUse)
					b->oinUse--;
				if(!b->oinUse){
					b->olink = freed;
					freed = b;
				}
			}
			odataBlocksOutCount[s].setValue(0);
			ooutGap[s] = false;
		}
	}
	{
		BMutexLock	lock(olockInput);

		freeQueueTrim();
		while(freed){
			KaltrionUnitsDataBlock*	b = freed;

			freed = b->olink;
			b->olink = 0;
			blockFree(b);
		}
	}
	dataWake(WakeClear);
}

/*******************************************************************************
 *	Processed blocks
 *******************************************************************************
 */
void KaltrionUnits::sendDataProcQueue(const DataBlock& dataBlock){
	sendDataProcQueue(dataBlock, 0);
}

void KaltrionUnits::sendDataProcQueue(const DataBlock& dataBlock, BUInt source){
	{
		BMutexLock	lock(olockProcInput);

		// Without a reader the list would grow by a block for every processed
		// block of every unit: the newest is dropped, never what is queued.
		if(odataProcBlocks.number() >= dataProcMax){
			odataProcOverruns++;
			odataProcGap = true;
			return;
		}
		odataProcBlocks.append(dataBlock);

		DataBlock&	b = odataProcBlocks.rear();

		if(source)
			b.source = BUInt16(source);
		if(odataProcGap){
			b.status |= StatusDataOverrun;
			odataProcGap = false;
		}
	}
	dataProcEvent(0);
}

DataBlockProc* KaltrionUnits::dataProcRead(BUInt){
	BMutexLock	lock(olockProcInput);

	if(!odataProcBlocks.number())
		return 0;
	return reinterpret_cast<DataBlockProc*>(&odataProcBlocks.front());
}

void KaltrionUnits::dataProcDone(BUInt){
	BMutexLock	lock(olockProcInput);
	odataProcBlocks.deleteFirst();
}

BUInt KaltrionUnits::dataProcOverruns(){
	return odataProcOverruns;
}

// One line for the processed blocks dropped since the last report.
void KaltrionUnits::procOverrunReport(){
	BUInt	n = odataProcOverruns.load();
	BUInt	last = odataProcReported.exchange(n);

	if(n != last)
		bDiagnosticPrintf(BDiagnosticOut, "KaltrionUnits::sendDataProcQueue: processed block list full, dropping blocks (%u block%s)\n",
			n - last, (n - last == 1) ? "" : "s");
}

void KaltrionUnits::debugPrint(){
	BMutexLock	lockInput(olockInput);
	BMutexLock	lockOutput(olockOutput);
	BIter		i;
	int		n = 0;

	bDiagnosticPrintf(BDiagnosticOut, "odataBlocksFree:     %d\n", int(odataBlocksFree.number()));
	bDiagnosticPrintf(BDiagnosticOut, "odataBlocksIn:       %d\n", int(odataBlocksIn.number()));
	bDiagnosticPrintf(BDiagnosticOut, "odataBlocksProcess:  %d\n", int(odataBlocksProcess.number()));
	bDiagnosticPrintf(BDiagnosticOut, "odataBlocksOut[0]:   %d\n", int(odataBlocksOut[0].number()));
	bDiagnosticPrintf(BDiagnosticOut, "odataBlocksOut[1]:   %d\n", int(odataBlocksOut[1].number()));
	for(odataBlocksIn.start(i); !odataBlocksIn.isEnd(i) && (n < 6); odataBlocksIn.next(i), n++){
		KaltrionUnitsDataBlock*	b = odataBlocksIn[i];

		bDiagnosticPrintf(BDiagnosticOut, "InBlock: %3.3d %p %p Fill: time: %6.6d fill: %3.3x\n", n, static_cast<void*>(b),
			static_cast<void*>(b->odataBlock), int(b->odataBlock->time), unsigned(b->ofill));
	}
}

}
