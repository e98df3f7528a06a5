/*******************************************************************************
 *	KaltrionUnitsData.cpp	Multi-unit manager: merging, host trigger, streams
 *******************************************************************************
 */
#include "KaltrionUnits.h"
#include "BTask.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace KaltrionApi {

static const BUInt	headSize = offsetof(DataBlock, data);
static const BUInt	inputBytesDefault = 32u << 20;

static_assert(sizeof(DataBlockProc) <= sizeof(DataBlock), "a processed block travels in a DataBlock");

KaltrionUnitsDataBlock::KaltrionUnitsDataBlock(BUInt numChannels, BUInt numSamples)
	: odataBlock(0), ofill(0), oinUse(0), oexpect(0), otaken(0), ounitChannels(0), ocapacity(numChannels * numSamples){
	// Never smaller than the record, so that its head and data array may be used as declared.
	size_t	size = headSize + size_t(ocapacity) * sizeof(BFloat32);

	if(size < sizeof(DataBlock))
		size = sizeof(DataBlock);
	odataBlock = static_cast<DataBlock*>(calloc(1, size));
	odataBlock->type = DataTypeFloat32;
	odataBlock->numChannels = BUInt16(numChannels);
	odataBlock->numSamples = BUInt16(numSamples);
}

KaltrionUnitsDataBlock::~KaltrionUnitsDataBlock(){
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
 *	Merge
 *******************************************************************************
 */
BUInt KaltrionUnits::inputLimit(){
	const int	samples = KaltrionUnit::blockNumSamples;
	BUInt		bytes;

	if(oinputMax)
		return oinputMax;
	bytes = headSize + omergeChannels * BUInt((samples > 0) ? samples : 1) * 4;
	return (inputBytesDefault / bytes > 64) ? inputBytesDefault / bytes : 64;
}

void KaltrionUnits::dataSetInputLimits(BUInt maxBlocks, BUInt timeoutMs){
	BMutexLock	lock(olockInput);

	oinputMax = maxBlocks;
	oinputTimeoutUs = timeoutMs * 1000;
}

BUInt KaltrionUnits::dataOverruns(){
	return ooverruns;
}

KaltrionUnitsDataBlock* KaltrionUnits::getFreeBlock(BUInt numSamples){
	const int		geometry = KaltrionUnit::blockNumSamples;
	const BUInt		channels = omergeChannels;
	BUInt			samples = (geometry > 0) ? BUInt(geometry) : 0;
	KaltrionUnitsDataBlock*	b;

	if(samples < numSamples)
		samples = numSamples;

	// A block made for fewer channels than the current count is not reused.
	while(odataBlocksFree.number()){
		b = odataBlocksFree.queueGet();
		if((b->capacity() >= channels * samples) && b->init(channels, numSamples))
			return b;
		delete b;
	}
	b = new KaltrionUnitsDataBlock(channels, samples);
	b->init(channels, numSamples);
	return b;
}

// Input lock held: a block to the end of the processing queue. While the gate
// is closed nothing drains that queue: when full, its oldest block makes room.
void KaltrionUnits::toProcess(KaltrionUnitsDataBlock* block){
	if(!oprocEnable.value() && (odataBlocksProcess.number() >= inputLimit())){
		KaltrionUnitsDataBlock*	old = odataBlocksProcess.queueGet();

		odataBlocksFree.append(old);
		odataBlocksProcessNum.decrement();
		ooverruns++;
		opendingOverrun = true;
	}
	odataBlocksProcess.append(block);
	odataBlocksProcessNum.increment();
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

// Input lock held: moves complete blocks on and gives up those that cannot
// complete any more. now: monotonic µs, 0 when not read.
void KaltrionUnits::moveComplete(BUInt64 now){
	BUInt	limit = inputLimit();

	while(odataBlocksIn.number()){
		KaltrionUnitsDataBlock*	b = odataBlocksIn.front();

		if((b->oexpect == ofill) && (b->ofill == ofill)){
			odataBlocksIn.deleteFirst();
			toProcess(b);
		}
		else if((b->oexpect != ofill) || (odataBlocksIn.number() > limit) ||
			(now && (now - b->otaken > oinputTimeoutUs))){
			odataBlocksIn.deleteFirst();
			giveUp(b);
		}
		else {
			break;
		}
	}
}

void KaltrionUnits::expireInput(){
	moveComplete(bMonotonicUs());
}

// Input lock held: the unit block of that sequence and source can go into block.
inline Bool KaltrionUnits::fits(KaltrionUnitsDataBlock* block, BUInt32 sequence, BUInt32 bit, BUInt channels){
	return (block->odataBlock->sequence == sequence) && !(block->ofill & bit) &&
		(block->oexpect == ofill) && (block->odataBlock->numChannels == channels) &&
		(block->ounitChannels == ounitChannels);
}

// Input lock held: a new block goes behind the last one of an earlier (or the
// same) sequence number. Without loss that is the end of the queue; a block
// that a unit lost or sent twice cannot make later blocks overtake it.
void KaltrionUnits::insertIncoming(KaltrionUnitsDataBlock* block){
	BUInt32	sequence = block->odataBlock->sequence;
	BIter	i;

	for(odataBlocksIn.end(i); !odataBlocksIn.isEnd(i); odataBlocksIn.prev(i)){
		if(BInt32(sequence - odataBlocksIn[i]->odataBlock->sequence) >= 0){
			odataBlocksIn.insertAfter(i, block);
			return;
		}
	}
	i = odataBlocksIn.begin();
	odataBlocksIn.insert(i, block);
}

void KaltrionUnits::sendDataQueue(const DataBlock& dataBlock){
	BUInt			source = dataBlock.source ? dataBlock.source : 1;
	BUInt			nc = dataBlock.numChannels;
	BUInt			ns = dataBlock.numSamples;
	const int		maxSamples = KaltrionUnit::blockNumSamples;
	BUInt32			bit = (source <= 32) ? (BUInt32(1) << (source - 1)) : 0;
	KaltrionUnitsDataBlock*	b = 0;
	BMutexLock		lock(olockInput);
	BUInt			channels = omergeChannels;
	BUInt			bn = ounitChannels;
	BUInt64			now = 0;
	BIter			i;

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

	// The queue is in sequence order: the first fitting block is looked for
	// from the nearer end (units out of step keep both ends busy).
	if(odataBlocksIn.number()){
		BUInt32	q = dataBlock.sequence;
		BInt32	fromFront = BInt32(q - odataBlocksIn.front()->odataBlock->sequence);
		BInt32	fromBack = BInt32(odataBlocksIn.rear()->odataBlock->sequence - q);

		if((fromBack >= 0) && (fromBack < fromFront)){
			for(odataBlocksIn.end(i); !odataBlocksIn.isEnd(i); odataBlocksIn.prev(i)){
				KaltrionUnitsDataBlock*	c = odataBlocksIn[i];

				if(BInt32(c->odataBlock->sequence - q) < 0)
					break;
				if(fits(c, q, bit, channels))
					b = c;
			}
		}
		else {
			for(odataBlocksIn.start(i); !odataBlocksIn.isEnd(i); odataBlocksIn.next(i)){
				if(fits(odataBlocksIn[i], q, bit, channels)){
					b = odataBlocksIn[i];
					break;
				}
			}
		}
	}
	if(!b){
		now = bMonotonicUs();
		b = getFreeBlock(ns);
		b->oexpect = ofill;
		b->otaken = now;
		b->ounitChannels = bn;
		b->odataBlock->sequence = dataBlock.sequence;
		insertIncoming(b);
	}

	DataBlock*	d = b->odataBlock;
	const BFloat32*	in = dataBlockValues(&dataBlock);
	BFloat32*	values = dataBlockValues(d);
	BUInt		bc = d->numChannels;
	BUInt		offset = bn * (source - 1);
	BUInt		samples = ns;

	d->time = dataBlock.time;
	d->sequence = dataBlock.sequence;
	d->status |= dataBlock.status;
	b->ofill |= bit;

	// Each block is copied with its own channel and sample counts, within
	// the merged block's room.
	if(bc && (samples > b->capacity() / bc))
		samples = b->capacity() / bc;
	for(BUInt s = 0; s < samples; s++){
		const BFloat32*	from = in + s * nc;
		BFloat32*	to = values + s * bc + offset;

		for(BUInt c = 0; c < nc; c++)
			to[c] = from[c];
	}

	// What this unit did not deliver in its place reads 0, not the values of
	// the block's previous use.
	BUInt	slot = (offset + bn <= bc) ? bn : bc - offset;

	if(nc < slot){
		for(BUInt s = 0; s < samples; s++)
			memset(values + s * bc + offset + nc, 0, (slot - nc) * sizeof(BFloat32));
	}
	for(BUInt s = samples; s < d->numSamples; s++)
		memset(values + s * bc + offset, 0, slot * sizeof(BFloat32));

	// A complete block behind incomplete ones: those cannot complete any
	// more (each unit sends in order), so they are given up.
	if((b->ofill == ofill) && (odataBlocksIn.front() != b)){
		while(odataBlocksIn.number() && (odataBlocksIn.front() != b)){
			KaltrionUnitsDataBlock*	g = odataBlocksIn.queueGet();
			giveUp(g);
		}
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

void KaltrionUnits::sendDataProcessTrigger(){
	const BUInt	ch = olocalTrigger.triggerChannel;
	const double	level = olocalTrigger.triggerLevel;
	const Bool	positive = (olocalTrigger.triggerMode == TriggerModePositive);

	while(oprocEnable.value() && !otriggered && odataBlocksProcess.number()){
		KaltrionUnitsDataBlock*	b = odataBlocksProcess.front();
		DataBlock*		d = b->odataBlock;

		if(d->numSamples && (ch >= d->numChannels)){
			// No such channel in this block: nothing to compare across it.
			otrigFirst = true;
		}
		else {
			const BFloat32*	values = dataBlockValues(d);

			for(BUInt s = 0; s < d->numSamples; s++){
				double	v = values[s * d->numChannels + ch];

				if(!otrigFirst){
					double	p = otrigPrev;

					if(positive ? ((p < level) && (v >= level)) : ((p >= level) && (v < level))){
						otriggered = true;
						ostartSample = s;
					}
				}
				otrigPrev = v;
				otrigFirst = false;
				if(otriggered)
					break;
			}
		}
		if(otriggered)
			break;

		odataBlocksProcess.deleteFirst();
		odataBlocksProcessNum.decrement();
		odataBlocksFree.append(b);
	}
}

void KaltrionUnits::outputBlock(KaltrionUnitsDataBlock* block){
	BUInt	n = odataStreamNum;

	if(n > 2)
		n = 2;
	if(!n){
		block->oinUse = 0;
		odataBlocksFree.append(block);
		return;
	}

	BMutexLock	lock(olockOutput);
	block->oinUse = n;
	for(BUInt s = 0; s < n; s++){
		odataBlocksOut[s].append(block);
		odataBlocksOutCount[s].increment();
	}
}

void KaltrionUnits::sendDataProcess(){
	BUInt	seg = 0;
	BUInt	total = 0;
	BUInt	epochSeen = ogateEpoch.load() - 1;

	while(!stopRequested()){
		Bool	host;
		Bool	ended = false;
		BUInt	epoch;

		if(!oprocEnable.value()){
			if(oprocRunning.value())
				oprocRunning.clear();
			oprocEnable.wait(true, 100000);
			BMutexLock	lock(olockInput);
			expireInput();
			continue;
		}
		if(!oprocRunning.value())
			oprocRunning.set();

		if(!odataBlocksProcessNum.waitMoreThanOrEqual(1, false, 100000)){
			BMutexLock	lock(olockInput);
			expireInput();
			continue;
		}

		{
			BMutexLock	lock(olockInput);

			epoch = ogateEpoch.load();
			if(epoch != epochSeen){
				// A new run (or mode) since the last batch: counters and trigger afresh.
				epochSeen = epoch;
				seg = total = 0;
				otriggered = !hostTrigger(olocalTrigger);
				ostartSample = 0;
				otrigFirst = true;
			}
			host = hostTrigger(olocalTrigger);
			if(!host)
				otriggered = true;

			while(oprocEnable.value() && odataBlocksProcess.number()){
				KaltrionUnitsDataBlock*	b;
				DataBlock*		d;
				BUInt			n;

				if(!otriggered){
					seg = 0;
					sendDataProcessTrigger();
					continue;
				}

				b = odataBlocksProcess.queueGet();
				odataBlocksProcessNum.decrement();
				d = b->odataBlock;
				if(opendingOverrun){
					d->status |= StatusDataOverrun;
					opendingOverrun = false;
				}

				if(ostartSample){
					BUInt	cut = (ostartSample < d->numSamples) ? ostartSample : d->numSamples;

					BFloat32*	values = dataBlockValues(d);

					memmove(values, values + size_t(cut) * d->numChannels,
						size_t(d->numSamples - cut) * d->numChannels * sizeof(BFloat32));
					d->numSamples -= cut;
					ostartSample = 0;
				}

				n = d->numSamples;
				if(!host || (seg + n < olocalTrigger.numSamples0)){
					total += n;
					outputBlock(b);
					if(!(d->status & StatusRun))
						gateCloseIf(epochSeen);
					seg += n;
					continue;
				}

				// The segment ends in this block.
				d->numSamples = (olocalTrigger.numSamples0 > seg) ? (olocalTrigger.numSamples0 - seg) : 0;
				d->status |= StatusEnd0;

				Bool	end = false;

				if(olocalTrigger.measureMode == MeasureModeRepeat){
					otriggered = false;
					otrigFirst = true;
				}
				if(olocalTrigger.measureMode == MeasureModeOneShot)
					end = true;
				else if(olocalTrigger.numSamples2 && (total + d->numSamples >= olocalTrigger.numSamples2))
					end = true;
				else
					total += d->numSamples;

				if(end){
					d->status |= StatusEnd1;
					d->status &= ~StatusRun;
					if(gateCloseIf(epochSeen))
						ended = true;
					total += d->numSamples;
				}
				outputBlock(b);
				if(!(d->status & StatusRun))
					gateCloseIf(epochSeen);
				seg = 0;
			}
		}

		if(odataStreamNum)
			dataEvent(0);

		if(host && ended)
			captureEndIdle(epochSeen);
	}
}

/*******************************************************************************
 *	Streams
 *******************************************************************************
 */
BError KaltrionUnits::dataSetNumStreams(BUInt num){
	if(num >= 3)
		return BError(ErrorParam, "Max number of streams is 2");
	odataStreamNum = num;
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
	if((stream >= 2) || (stream >= odataStreamNum))
		return BError(ErrorMisc, "No such stream");
	if(!odataBlocksOutCount[stream].waitMoreThanOrEqual(1, false, timeoutUs))
		return BError(ErrorTimeout, "Timeout");
	return BError();
}

DataBlock* KaltrionUnits::dataRead(BUInt stream){
	if(stream >= 2)
		return 0;

	BMutexLock	lock(olockOutput);

	if(odetached[stream])
		return oreading[stream]->odataBlock;
	if(!odataBlocksOut[stream].number())
		return 0;
	oreading[stream] = odataBlocksOut[stream].front();
	return oreading[stream]->odataBlock;
}

void KaltrionUnits::releaseBlock(KaltrionUnitsDataBlock* block){
	BMutexLock	lock(olockInput);
	odataBlocksFree.append(block);
}

void KaltrionUnits::dataDone(BUInt stream){
	KaltrionUnitsDataBlock*	done = 0;

	if(stream >= 2)
		return;
	{
		BMutexLock		lock(olockOutput);
		KaltrionUnitsDataBlock*	b;

		if(odetached[stream]){
			b = oreading[stream];
			odetached[stream] = false;
		}
		else {
			if((stream >= odataStreamNum) || !odataBlocksOut[stream].number())
				return;
			b = odataBlocksOut[stream].queueGet();
			odataBlocksOutCount[stream].decrement();
		}
		oreading[stream] = 0;
		if(b->oinUse)
			b->oinUse--;
		if(!b->oinUse)
			done = b;
	}
	if(done)
		releaseBlock(done);
}

void KaltrionUnits::dataClear(){
	{
		BMutexLock	lock(olockInput);

		while(odataBlocksIn.number())
			delete odataBlocksIn.queueGet();
		while(odataBlocksProcess.number())
			delete odataBlocksProcess.queueGet();
		odataBlocksProcessNum.setValue(0);
		opendingOverrun = false;
	}
	{
		BMutexLock	lock(olockOutput);

		for(int s = 0; s < 2; s++){
			while(odataBlocksOut[s].number()){
				KaltrionUnitsDataBlock*	b = odataBlocksOut[s].queueGet();

				// A block its reader holds stays until that reader's dataDone.
				if((b == oreading[s]) && !odetached[s]){
					odetached[s] = true;
					continue;
				}
				if(b->oinUse)
					b->oinUse--;
				if(!b->oinUse && (b != oreading[0]) && (b != oreading[1]))
					delete b;
			}
			odataBlocksOutCount[s].setValue(0);
		}
	}
	{
		BMutexLock	lock(olockInput);

		while(odataBlocksFree.number())
			delete odataBlocksFree.queueGet();
	}
}

/*******************************************************************************
 *	Processed blocks
 *******************************************************************************
 */
void KaltrionUnits::sendDataProcQueue(const DataBlock& dataBlock){
	{
		BMutexLock	lock(olockProcInput);
		odataProcBlocks.append(dataBlock);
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

void KaltrionUnits::debugPrint(){
	BMutexLock	lockInput(olockInput);
	BMutexLock	lockOutput(olockOutput);
	BIter		i;
	int		n = 0;

	printf("odataBlocksFree:     %d\n", int(odataBlocksFree.number()));
	printf("odataBlocksIn:       %d\n", int(odataBlocksIn.number()));
	printf("odataBlocksProcess:  %d\n", int(odataBlocksProcess.number()));
	printf("odataBlocksOut[0]:   %d\n", int(odataBlocksOut[0].number()));
	printf("odataBlocksOut[1]:   %d\n", int(odataBlocksOut[1].number()));
	for(odataBlocksIn.start(i); !odataBlocksIn.isEnd(i) && (n < 6); odataBlocksIn.next(i), n++){
		KaltrionUnitsDataBlock*	b = odataBlocksIn[i];

		printf("InBlock: %3.3d %p %p Fill: time: %6.6d fill: %3.3x\n", n, static_cast<void*>(b),
			static_cast<void*>(b->odataBlock), int(b->odataBlock->time), unsigned(b->ofill));
	}
}

}
