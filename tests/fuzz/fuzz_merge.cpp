// Fuzz target: the merge. Unit blocks with hostile source, sequence, sample
// and channel counts and status go into a KaltrionUnits through the entry
// point the units' receive threads use (sendDataQueue), with its processing
// thread running, while the instrument's geometry, the host trigger, the
// input bounds, the processing gate and the stream readers change between
// them.
//
// Input: a script of operations, each an opcode byte and its arguments (a
// script that runs out reads zeros):
//   0 block: source, sequence step (signed), status (2), channels, samples, value seed
//   1 open the gate and wait until the processing thread has taken what it may
//   2 close the gate                       3 read and release blocks: stream, count
//   4 dataClear                            5 geometry: source set, units of channels (1-4)
//   6 trigger: mode, measure mode, channel, level, numSamples0, numSamples2 (gate closed)
//   7 input bounds: blocks, time-out ms    8 setMode: run or idle
//   9 number of streams (1 or 2)
// Unit blocks are built with exactly the floats their counts name, so that
// ASan sees any read past them. Checks: every block a stream lends holds
// its channels × samples floats (all read here), and a merged block never has
// more channels than the instrument had nor more samples than a unit block.
#include "KaltrionUnits.h"
#include "FuzzComms.h"
#include <stdint.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace KaltrionApi;

namespace {

const size_t	headSize = offsetof(DataBlock, data);
volatile uint8_t readSink;		///< Keeps the reads of every lent float


class Units : public KaltrionUnits {
public:
	using KaltrionUnits::dataSetSources;
	using KaltrionUnits::dataSetTrigger;

	void	dataEvent(BUInt) override {
			std::lock_guard<std::mutex>	l(oeventLock);
			oevents++;
			oeventCond.notify_all();
		}

	/// True once the processing thread has taken what it may: the gate is
	/// closed or the processing queue is empty. (A batch is worked on outside
	/// the input lock; what the closed gate holds back goes back into the
	/// queue, seen at the next look.) The gate may also close without a batch
	/// (a capture end's idle), so the state is looked at every few
	/// milliseconds as well as after each batch. False, with the state
	/// printed, when the queue stays untaken until the deadline (a hang).
	bool	settle(double seconds){
			auto	end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));

			for(;;){
				unsigned long	seen;
				{
					std::lock_guard<std::mutex>	l(oeventLock);
					seen = oevents;
				}
				{
					BMutexLock	lock(olockInput);
					if(!oprocEnable.value() || !odataBlocksProcess.number())
						return true;
				}
				if(std::chrono::steady_clock::now() >= end){
					printState();
					return false;
				}
				std::unique_lock<std::mutex>	l(oeventLock);
				oeventCond.wait_for(l, std::chrono::milliseconds(5), [&]{ return oevents != seen; });
			}
		}

	/// What the processing thread was left with, for a hang.
	void	printState(){
		BMutexLock	lock(olockInput);
		fprintf(stderr, "gate %d running %d queue %u count %d incoming %u free %u streams %u triggered %d "
			"startSample %u trigger mode %d measure %d channel %d level %g n0 %u n2 %u\n",
			int(oprocEnable.value()), int(oprocRunning.value()), unsigned(odataBlocksProcess.number()),
			odataBlocksProcessNum.value(), unsigned(odataBlocksIn.number()), unsigned(odataBlocksFree.number()),
			unsigned(odataStreamNum), int(otriggered), unsigned(ostartSample), int(olocalTrigger.triggerMode),
			int(olocalTrigger.measureMode), int(olocalTrigger.triggerChannel), olocalTrigger.triggerLevel,
			unsigned(olocalTrigger.numSamples0), unsigned(olocalTrigger.numSamples2));
	}

	BUInt	processing(){
			BMutexLock	lock(olockInput);
			return odataBlocksProcess.number();
		}

private:
	std::mutex		oeventLock;
	std::condition_variable	oeventCond;
	unsigned long		oevents = 0;
};

Units& units(){
	// One instrument for the whole run, its processing thread started once;
	// it is never destroyed (the thread runs until the process ends).
	static Units*	u = []{
		Units*	n = new Units;
		n->start();
		return n;
	}();
	return *u;
}

// Reads and releases up to count blocks of a stream, touching every float.
void readStream(Units& u, BUInt stream, BUInt count){
	for(BUInt n = 0; n < count; n++){
		DataBlock*	b = u.dataRead(stream);

		if(!b)
			return;
		FUZZ_CHECK(b->numChannels <= 64);
		FUZZ_CHECK(b->numSamples <= BUInt(KaltrionUnit::blockNumSamples));
		const uint8_t*	p = reinterpret_cast<const uint8_t*>(b) + headSize;
		uint8_t		sum = 0;
		for(size_t i = 0; i < size_t(b->numChannels) * b->numSamples * sizeof(BFloat32); i++)
			sum += p[i];
		readSink = sum;
		u.dataDone(stream);
	}
}

void sendBlock(Units& u, FuzzBytes& in, BUInt32& sequence){
	BUInt16		source = in.u8() % 40;
	int8_t		step = int8_t(in.u8());
	BUInt16		status = in.u16();
	BUInt16		channels = in.u8() % 72;
	BUInt16		samples = in.u8() % 20;
	uint8_t		seed = in.u8();
	size_t		floats = size_t(channels) * samples;
	size_t		size = headSize + floats * sizeof(BFloat32);
	uint8_t*	mem = static_cast<uint8_t*>(calloc(1, size));
	DataBlock	head;

	sequence += step;
	head.time = sequence * 1000ull;
	head.source = source;
	head.status = status;
	head.numChannels = channels;
	head.numSamples = samples;
	head.sequence = sequence;
	head.type = DataTypeFloat32;
	memcpy(mem, static_cast<const void*>(&head), headSize);
	for(size_t i = 0; i < floats; i++){
		BFloat32	v = BFloat32(int(seed) - 128) + BFloat32(i) / 8;
		memcpy(mem + headSize + i * sizeof(v), &v, sizeof(v));
	}
	u.sendDataQueue(*reinterpret_cast<const DataBlock*>(mem));
	free(mem);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size){
	Units&		u = units();
	FuzzBytes	in(data, size);
	BUInt32		sequence = 0;
	int		ops = 0;

	// A fresh instrument: one unit, one stream, no trigger, default bounds.
	u.dataStreamEnable(false);
	u.dataSetNumStreams(1);
	u.dataSetInputLimits(0, 2000);
	u.dataSetTrigger(MeasurementConfig());
	u.dataSetSources(1, 16);
	u.dataClear();

	while(in.left() && (ops++ < 400)){
		switch(in.u8() % 10){
		case 0:
			sendBlock(u, in, sequence);
			break;
		case 1:
			u.dataStreamEnable(true);
			FUZZ_CHECK(u.settle(30));
			break;
		case 2:
			u.dataStreamEnable(false);
			break;
		case 3: {
			BUInt	stream = in.u8() & 1;
			readStream(u, stream, in.u8() % 8);
			break;
		}
		case 4:
			u.dataClear();
			break;
		case 5: {
			BUInt32	fill = in.u8();
			BUInt	channels = 16 * (1 + in.u8() % 4);

			u.dataSetSources(fill, channels);
			break;
		}
		case 6: {
			MeasurementConfig	m;

			m.triggerMode = TriggerMode(in.u8() % 3);
			m.measureMode = MeasureMode(in.u8() % 4);
			m.triggerChannel = in.u8();
			m.triggerLevel = double(int8_t(in.u8()));
			m.numSamples0 = in.u8();
			m.numSamples2 = in.u16() % 512;
			u.dataStreamEnable(false);
			u.settle(30);
			u.dataSetTrigger(m);
			break;
		}
		case 7: {
			BUInt	blocks = in.u8() % 16;
			BUInt	ms = in.u8() % 4;
			u.dataSetInputLimits(blocks, ms);
			break;
		}
		case 8:
			u.setMode((in.u8() & 1) ? ModeRun : ModeIdle);
			FUZZ_CHECK(u.settle(30));
			break;
		case 9:
			u.dataSetNumStreams(1 + (in.u8() & 1));
			break;
		}
	}

	// Let the thread finish with what it holds, then read what came out.
	if(u.processing())
		u.dataStreamEnable(true);
	FUZZ_CHECK(u.settle(30));
	u.dataStreamEnable(false);
	u.dataSetNumStreams(2);
	for(BUInt s = 0; s < 2; s++)
		readStream(u, s, 1000);
	u.dataClear();
	return 0;
}
