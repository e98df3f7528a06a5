// The multi-unit merge, host trigger and output streams, fed with unit blocks
// directly (as each unit's receive thread would) without any unit.
#include "KaltrionUnits.h"
#include "TestInterrupt.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace KaltrionApi;

namespace {

// A converted unit block: the head and 16 × 13 floats.
struct UnitBlock {
	std::vector<BUInt64>	mem;

	UnitBlock(BUInt source, BUInt32 sequence, BUInt numSamples = 13, BUInt16 status = StatusRun, BUInt numChannels = 16)
		: mem((offsetof(DataBlock, data) + std::max(16u * 13u, numChannels * numSamples) * sizeof(float)) / 8 + 2, 0){
		DataBlock& b = block();
		b.source = source;
		b.sequence = sequence;
		b.numSamples = numSamples;
		b.numChannels = numChannels;
		b.status = status;
		b.type = DataTypeFloat32;
		b.time = 1000 + source;
		for(BUInt s = 0; s < numSamples; s++)
			for(BUInt c = 0; c < numChannels; c++)
				value(s, c) = value0(source, sequence, s, c);
	}
	static float value0(BUInt source, BUInt32 sequence, BUInt s, BUInt c){
		return float(source * 100000 + (sequence % 50) * 1000 + s * 20 + c);
	}
	DataBlock& block(){ return *reinterpret_cast<DataBlock*>(mem.data()); }
	float& value(BUInt s, BUInt c){ return dataBlockValues(&block())[s * block().numChannels + c]; }
};

// A manager with the test seam opened and its hooks counted.
class Units : public KaltrionUnits {
public:
	Units(BUInt32 fill, BUInt channels){
		dataSetSources(fill, channels);
		dataSetInputLimits(0, 60000);
	}
	~Units(){ stop(); }

	void	sources(BUInt32 fill, BUInt channels){ dataSetSources(fill, channels); }
	void	trigger(const MeasurementConfig& m){ dataSetTrigger(m); }
	Bool	gateOpen(){ return oprocEnable.value(); }
	BUInt	incoming(){ BMutexLock l(olockInput); return odataBlocksIn.number(); }
	BUInt	processing(){ BMutexLock l(olockInput); return odataBlocksProcess.number(); }
	BUInt	freeBlocks(){ BMutexLock l(olockInput); return odataBlocksFree.number(); }
	// No block stands twice in the free queue (a block released twice would).
	bool	freeUnique(){
		BMutexLock				l(olockInput);
		std::vector<KaltrionUnitsDataBlock*>	v;
		BIter					i;

		for(odataBlocksFree.start(i); !odataBlocksFree.isEnd(i); odataBlocksFree.next(i))
			v.push_back(odataBlocksFree[i]);
		std::sort(v.begin(), v.end());
		return std::adjacent_find(v.begin(), v.end()) == v.end();
	}

	void	feed(UnitBlock&& b){ sendDataQueue(b.block()); }

	void	dataEvent(BUInt stream){
		EXPECT_EQ(stream, 0u);
		oevents++;
		if(oholdInEvent.load() && !oprocEnable.value()){
			oinEvent = true;
			while(oholdInEvent.load())
				delayMs(1);
		}
	}
	void	dataProcEvent(BUInt){ oprocEvents++; }

	std::atomic<int>	oevents{0};
	std::atomic<int>	oprocEvents{0};
	std::atomic<bool>	oholdInEvent{false};
	std::atomic<bool>	oinEvent{false};
};

// Reads every block of a stream until none comes for the time given.
struct Got {
	BUInt32		sequence;
	BUInt16		status;
	BUInt		numChannels;
	BUInt		numSamples;
	BUInt64		time;
	std::vector<float> data;
};

std::vector<Got> drain(KaltrionUnits& u, BUInt stream, BTimeout quietUs = 300000){
	std::vector<Got>	r;

	while(!u.dataWait(stream, quietUs)){
		DataBlock*	b = u.dataRead(stream);
		Got		g;

		if(!b)
			break;
		g.sequence = b->sequence;
		g.status = b->status;
		g.numChannels = b->numChannels;
		g.numSamples = b->numSamples;
		g.time = b->time;
		g.data.assign(dataBlockValues(b), dataBlockValues(b) + b->numChannels * b->numSamples);
		r.push_back(g);
		u.dataDone(stream);
	}
	return r;
}

float at(const Got& g, BUInt s, BUInt c){
	return g.data[s * g.numChannels + c];
}

// Both started: processing thread running, gate open, one stream.
struct Running {
	Units	u;
	Running(BUInt32 fill, BUInt channels, BUInt streams = 1) : u(fill, channels){
		EXPECT_FALSE(u.dataSetNumStreams(streams));
		EXPECT_FALSE(u.start());
		u.dataStreamEnable(true);
	}
};

}

TEST(Merge, TwoUnitsJoinBySequence){
	Running		r(3, 32);

	r.u.feed(UnitBlock(2, 7));
	EXPECT_EQ(r.u.incoming(), 1u);
	r.u.feed(UnitBlock(1, 7));
	EXPECT_EQ(r.u.incoming(), 0u);

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].sequence, 7u);
	EXPECT_EQ(got[0].numChannels, 32u);
	EXPECT_EQ(got[0].numSamples, 13u);
	EXPECT_EQ(got[0].time, 1001u);			// the last unit block merged
	EXPECT_EQ(got[0].status, StatusRun);
	for(BUInt s = 0; s < 13; s++){
		for(BUInt c = 0; c < 16; c++){
			EXPECT_EQ(at(got[0], s, c), UnitBlock::value0(1, 7, s, c));
			EXPECT_EQ(at(got[0], s, 16 + c), UnitBlock::value0(2, 7, s, c));
		}
	}
	EXPECT_EQ(r.u.dataOverruns(), 0u);
}

TEST(Merge, SourceZeroIsPlacedAsSourceOne){
	Running		r(1, 16);

	r.u.feed(UnitBlock(0, 3));
	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(at(got[0], 12, 15), UnitBlock::value0(0, 3, 12, 15));
}

TEST(Merge, BlocksThatDoNotFitAreDropped){
	Running		r(3, 32);

	testing::internal::CaptureStdout();
	r.u.feed(UnitBlock(3, 1));			// no third unit
	r.u.feed(UnitBlock(2, 1, 13, StatusRun, 17));	// would reach channel 33
	r.u.feed(UnitBlock(1, 1, 14));			// too many samples
	r.u.feed(UnitBlock(1, 1, 13, StatusRun, 17));	// more than its own 16 channels
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(r.u.incoming(), 0u);
	EXPECT_EQ(out, "") << "drops are reported once per run, not per block";

	BString		why;
	EXPECT_EQ(r.u.dataDropped(why), 4u);
	EXPECT_EQ(why, BString("KaltrionUnits::sendDataQueue: DataBlock sizes wrong, ignoring"));
	testing::internal::CaptureStdout();
	r.u.dataDropReport();
	r.u.dataDropReport();
	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "KaltrionUnits::sendDataQueue: DataBlock sizes wrong, ignoring (4 blocks)\n");

	Units		none(0, 0);
	testing::internal::CaptureStdout();
	none.feed(UnitBlock(1, 1));
	none.dataDropReport();
	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "KaltrionUnits::sendDataQueue: No channels configured, ignoring (1 block)\n");
}

TEST(Merge, DifferentSampleCountsKeepTheFirst){
	Running		r(3, 32);

	r.u.feed(UnitBlock(1, 4, 5));
	r.u.feed(UnitBlock(2, 4, 13));
	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].numSamples, 5u);
	EXPECT_EQ(at(got[0], 4, 16), UnitBlock::value0(2, 4, 4, 0));

	// A block reused for a unit that delivers fewer samples or channels than
	// its place holds: the rest reads 0, not the previous block's values.
	r.u.feed(UnitBlock(1, 5, 13));
	r.u.feed(UnitBlock(2, 5, 4, StatusRun, 10));
	got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(at(got[0], 3, 16 + 9), UnitBlock::value0(2, 5, 3, 9));
	EXPECT_EQ(at(got[0], 3, 16 + 10), 0.0f);
	EXPECT_EQ(at(got[0], 12, 16), 0.0f);
	EXPECT_EQ(at(got[0], 12, 15), UnitBlock::value0(1, 5, 12, 15));
}

TEST(Merge, UnitAndMasterPreconditions){
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	KaltrionUnits	u;

	EXPECT_EQ(u.unitGet(0), nullptr);
	EXPECT_EQ(u.unitMasterNum(), -1);
	EXPECT_EXIT(u.unit(3), testing::ExitedWithCode(1), "Error: Unit number not present");
	EXPECT_EXIT(u.unitMaster(), testing::ExitedWithCode(1), "Error: No master unit");
}

// A duplicate makes a second block of its sequence, which can never complete:
// it is given up (marked, the missing unit's channels 0) once a later block
// completes, and the order of the stream is kept.
TEST(Merge, DuplicateBlockIsGivenUpMarked){
	Running		r(3, 32);

	r.u.feed(UnitBlock(1, 7));
	r.u.feed(UnitBlock(1, 7));
	EXPECT_EQ(r.u.incoming(), 2u);
	r.u.feed(UnitBlock(2, 7));			// completes the first
	EXPECT_EQ(r.u.incoming(), 1u);
	r.u.feed(UnitBlock(2, 8));
	r.u.feed(UnitBlock(1, 8));

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].sequence, 7u);
	EXPECT_EQ(got[0].status, StatusRun);
	EXPECT_EQ(got[1].sequence, 7u);
	EXPECT_EQ(got[1].status, StatusRun | StatusDataOverrun);
	EXPECT_EQ(at(got[1], 3, 2), UnitBlock::value0(1, 7, 3, 2));
	EXPECT_EQ(at(got[1], 3, 18), 0.0f);
	EXPECT_EQ(got[2].sequence, 8u);
	EXPECT_EQ(got[2].status, StatusRun);
	EXPECT_EQ(r.u.dataOverruns(), 1u);
	EXPECT_EQ(r.u.incoming(), 0u);
}

TEST(Merge, MissingBlockDoesNotStallLaterOnes){
	Running		r(3, 32);

	r.u.feed(UnitBlock(2, 7));			// unit 1's 7 is lost
	r.u.feed(UnitBlock(1, 8));
	EXPECT_EQ(r.u.incoming(), 2u);
	r.u.feed(UnitBlock(2, 8));			// 8 complete: 7 is given up first

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].sequence, 7u);
	EXPECT_TRUE(got[0].status & StatusDataOverrun);
	EXPECT_EQ(at(got[0], 0, 0), 0.0f);
	EXPECT_EQ(at(got[0], 0, 16), UnitBlock::value0(2, 7, 0, 0));
	EXPECT_EQ(got[1].sequence, 8u);
	EXPECT_FALSE(got[1].status & StatusDataOverrun);
}

TEST(Merge, OutOfStepUnitsStillMergeInOrder){
	Running		r(7, 48);

	for(BUInt32 q = 0; q < 5; q++)
		r.u.feed(UnitBlock(3, q));
	for(BUInt32 q = 0; q < 5; q++)
		r.u.feed(UnitBlock(1, q));
	EXPECT_EQ(r.u.incoming(), 5u);
	for(BUInt32 q = 0; q < 5; q++)
		r.u.feed(UnitBlock(2, q));

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 5u);
	for(BUInt32 q = 0; q < 5; q++){
		EXPECT_EQ(got[q].sequence, q);
		EXPECT_EQ(got[q].status, StatusRun);
		EXPECT_EQ(at(got[q], 12, 47), UnitBlock::value0(3, q, 12, 15));
	}
	EXPECT_EQ(r.u.dataOverruns(), 0u);
}

// A unit that stops sending: the incoming queue stays within its limit, and
// every block the others sent comes out, marked.
TEST(Merge, IncomingQueueIsBounded){
	Running		r(3, 32);

	r.u.dataSetInputLimits(10, 60000);
	for(BUInt32 q = 0; q < 100; q++){
		r.u.feed(UnitBlock(1, q));
		EXPECT_LE(r.u.incoming(), 10u);
	}
	std::vector<Got> got = drain(r.u, 0);
	EXPECT_EQ(got.size() + r.u.incoming(), 100u);
	for(size_t i = 0; i < got.size(); i++){
		EXPECT_EQ(got[i].sequence, i);
		EXPECT_TRUE(got[i].status & StatusDataOverrun);
	}
}

// Limits beyond what could ever be allocated are taken as the largest one.
TEST(Merge, HugeLimitsAreCapped){
	Running		r(3, 32);

	r.u.dataSetInputLimits(0xFFFFFFFFu, 60000);
	r.u.dataSetOutputLimit(0xFFFFFFFFu);
	EXPECT_EQ(r.u.dataInputLimit(), 1u << 20);
	EXPECT_EQ(r.u.dataOutputLimit(), 1u << 20);
	r.u.feed(UnitBlock(1, 0));
	r.u.feed(UnitBlock(2, 0));
	EXPECT_EQ(drain(r.u, 0).size(), 1u);
}

TEST(Merge, IncompleteBlockExpires){
	Running		r(3, 32);

	r.u.dataSetInputLimits(0, 100);
	r.u.feed(UnitBlock(1, 0, 13, StatusNone));	// the last block of a run; unit 2's never comes
	for(int i = 0; (i < 500) && !r.u.dataAvailable(0); i++)
		delayMs(10);
	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].status, StatusDataOverrun);
	EXPECT_EQ(r.u.incoming(), 0u);
	EXPECT_FALSE(r.u.gateOpen());			// the end of the run still closes the gate
}

// A unit that connects while another streams changes the geometry: blocks of
// the old geometry are given up, never written past their room.
TEST(Merge, UnitConnectingWhileStreaming){
	Running		r(3, 32);

	r.u.feed(UnitBlock(1, 5));
	r.u.sources(7, 48);
	r.u.feed(UnitBlock(3, 5));
	r.u.feed(UnitBlock(2, 5));
	r.u.feed(UnitBlock(1, 5));

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].numChannels, 32u);
	EXPECT_TRUE(got[0].status & StatusDataOverrun);
	EXPECT_EQ(at(got[0], 1, 1), UnitBlock::value0(1, 5, 1, 1));
	EXPECT_EQ(at(got[0], 1, 17), 0.0f);
	EXPECT_EQ(got[1].numChannels, 48u);
	EXPECT_EQ(got[1].status, StatusRun);
	EXPECT_EQ(at(got[1], 12, 40), UnitBlock::value0(3, 5, 12, 8));
	EXPECT_EQ(at(got[1], 12, 24), UnitBlock::value0(2, 5, 12, 8));
}

TEST(Merge, BlockWithoutRunClosesTheGate){
	Running		r(1, 16);

	r.u.feed(UnitBlock(1, 0));
	r.u.feed(UnitBlock(1, 1, 13, StatusNone));
	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_FALSE(r.u.gateOpen());

	r.u.feed(UnitBlock(1, 2));
	EXPECT_EQ(drain(r.u, 0, 200000).size(), 0u);	// stays queued
	EXPECT_EQ(r.u.processing(), 1u);
	r.u.dataStreamEnable(true);
	got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].sequence, 2u);
}

// The processing queue, while the gate stays closed, does not grow without
// limit either: the oldest blocks make room and the next block out is marked.
TEST(Merge, ProcessingQueueIsBoundedWhileGateClosed){
	Units		u(1, 16);

	u.dataSetInputLimits(8, 60000);
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	for(BUInt32 q = 0; q < 20; q++)
		u.feed(UnitBlock(1, q));
	EXPECT_EQ(u.processing(), 8u);
	EXPECT_EQ(u.dataOverruns(), 12u);
	u.dataStreamEnable(true);
	std::vector<Got> got = drain(u, 0);
	ASSERT_EQ(got.size(), 8u);
	EXPECT_EQ(got[0].sequence, 12u);
	EXPECT_TRUE(got[0].status & StatusDataOverrun);
	EXPECT_FALSE(got[1].status & StatusDataOverrun);
}

/*******************************************************************************
 *	Host trigger
 *******************************************************************************
 */
namespace {

MeasurementConfig triggerConfig(TriggerMode mode, double level, BUInt channel, MeasureMode measure, BUInt n0, BUInt n2 = 0){
	MeasurementConfig	m;

	m.triggerMode = mode;
	m.triggerLevel = level;
	m.triggerChannel = channel;
	m.measureMode = measure;
	m.numSamples0 = n0;
	m.numSamples2 = n2;
	return m;
}

// A two-unit block whose channel 20 carries the values given (other channels
// of unit 2 carry the sample index).
void feedValues(Units& u, BUInt32 sequence, std::vector<float> values, BUInt16 status = StatusRun){
	UnitBlock	b1(1, sequence, values.size(), status);
	UnitBlock	b2(2, sequence, values.size(), status);

	for(size_t s = 0; s < values.size(); s++){
		b2.value(s, 4) = values[s];
		b2.value(s, 5) = float(sequence * 100 + s);
	}
	u.feed(std::move(b1));
	u.feed(std::move(b2));
}

}

struct TriggerCase {
	const char*		name;
	TriggerMode		mode;
	std::vector<std::vector<float>> blocks;
	int			block;		// block and sample of the first output sample; -1: never fires
	int			sample;
};

class Trigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(Trigger, FiresAtTheCrossing){
	const TriggerCase&	t = GetParam();
	Running			r(3, 32);

	r.u.trigger(triggerConfig(t.mode, 1.0, 20, MeasureModeContinuous, 1000000));
	r.u.dataStreamEnable(true);
	for(size_t b = 0; b < t.blocks.size(); b++)
		feedValues(r.u, b, t.blocks[b]);

	std::vector<Got> got = drain(r.u, 0);
	if(t.block < 0){
		EXPECT_EQ(got.size(), 0u);
		return;
	}
	ASSERT_EQ(got.size(), t.blocks.size() - t.block);
	EXPECT_EQ(got[0].sequence, BUInt32(t.block));
	EXPECT_EQ(got[0].numSamples, t.blocks[t.block].size() - t.sample);
	EXPECT_EQ(at(got[0], 0, 21), float(t.block * 100 + t.sample));
	EXPECT_EQ(at(got[0], 0, 20), t.blocks[t.block][t.sample]);
}

INSTANTIATE_TEST_SUITE_P(Merge, Trigger, testing::Values(
	TriggerCase{ "rising", TriggerModePositive, { { 0.5f, 0.9f, 1.0f, 1.1f } }, 0, 2 },
	TriggerCase{ "noRisingCrossing", TriggerModePositive, { { 1.0f, 1.2f } }, -1, 0 },
	TriggerCase{ "atBoundary", TriggerModePositive, { { 0.0f, 0.5f }, { 1.5f, 2.0f }, { 0.0f } }, 1, 0 },
	TriggerCase{ "boundaryAfterEmpty", TriggerModePositive, { { 0.5f }, {}, { 1.0f, 3.0f } }, 2, 0 },
	TriggerCase{ "firstSampleOnlySetsPrevious", TriggerModePositive, { { 2.0f, 0.0f, 0.5f, 1.0f } }, 0, 3 },
	TriggerCase{ "falling", TriggerModeNegative, { { 2.0f, 1.0f }, { 0.99f, 0.0f } }, 1, 0 },
	TriggerCase{ "fallingInside", TriggerModeNegative, { { 2.0f, 1.0f, 1.0f, 0.5f } }, 0, 3 }),
	[](const testing::TestParamInfo<TriggerCase>& i){ return std::string(i.param.name); });

// Blocks lost while the gate was closed, and the trigger search then uses up
// every block that was waiting: the first block passed on still carries the
// loss mark.
TEST(Merge, LossMarkOutlivesABatchTheTriggerSearchUsedUp){
	Units		u(3, 32);

	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	u.dataSetInputLimits(4, 60000);
	u.trigger(triggerConfig(TriggerModePositive, 1.0, 20, MeasureModeContinuous, 1000000));
	for(BUInt32 q = 0; q < 8; q++)
		feedValues(u, q, { 0.0f, 0.5f });
	EXPECT_GT(u.dataOverruns(), 0u);

	u.dataStreamEnable(true);
	for(int i = 0; (i < 500) && u.processing(); i++)
		delayMs(10);
	ASSERT_EQ(u.processing(), 0u);
	feedValues(u, 8, { 0.5f, 2.0f });

	std::vector<Got> got = drain(u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].sequence, 8u);
	EXPECT_TRUE(got[0].status & StatusDataOverrun);
}

TEST(Merge, TriggerChannelOutsideTheBlockNeverFires){
	Running		r(3, 32);

	r.u.trigger(triggerConfig(TriggerModePositive, 1.0, 40, MeasureModeContinuous, 100));
	r.u.dataStreamEnable(true);
	for(BUInt32 q = 0; q < 4; q++)
		feedValues(r.u, q, { 0.0f, 5.0f });
	for(int i = 0; (i < 500) && r.u.processing(); i++)
		delayMs(10);
	EXPECT_EQ(r.u.processing(), 0u);
	EXPECT_EQ(drain(r.u, 0, 100000).size(), 0u);
}

// One-shot, numSamples0 20, fires at sample 0 of a block: that block whole,
// the next cut to 7 and ending the capture; the gate is closed afterwards.
TEST(Merge, OneShotSegment){
	Running		r(3, 32);
	std::vector<float> low(13, 0.0f);
	std::vector<float> high(13, 2.0f);

	r.u.trigger(triggerConfig(TriggerModePositive, 1.0, 20, MeasureModeOneShot, 20));
	r.u.dataStreamEnable(true);
	feedValues(r.u, 0, low);
	feedValues(r.u, 1, high);
	feedValues(r.u, 2, high);
	feedValues(r.u, 3, high);

	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].sequence, 1u);
	EXPECT_EQ(got[0].numSamples, 13u);
	EXPECT_EQ(got[0].status, StatusRun);
	EXPECT_EQ(got[1].sequence, 2u);
	EXPECT_EQ(got[1].numSamples, 7u);
	EXPECT_EQ(got[1].status, StatusEnd0 | StatusEnd1);
	EXPECT_FALSE(r.u.gateOpen());
	EXPECT_EQ(r.u.processing(), 1u);		// block 3 waits for a new run
}

// Repeat, numSamples0 20 and numSamples2 40: two segments, each found by a
// new search, the second ending the capture.
TEST(Merge, RepeatSegmentsEndAtNumSamples2){
	Running		r(3, 32);
	std::vector<float> rise = { 0.0f, 0.0f, 0.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f };

	r.u.trigger(triggerConfig(TriggerModePositive, 1.0, 20, MeasureModeRepeat, 20, 40));
	r.u.dataStreamEnable(true);
	for(BUInt32 q = 0; q < 8; q++)
		feedValues(r.u, q, rise);

	std::vector<Got> got = drain(r.u, 0);
	std::vector<BUInt> segs;
	BUInt n = 0;
	for(const Got& g : got){
		n += g.numSamples;
		if(g.status & StatusEnd0){
			segs.push_back(n);
			n = 0;
		}
	}
	ASSERT_EQ(segs.size(), 2u);
	EXPECT_EQ(segs[0], 20u);
	EXPECT_EQ(segs[1], 20u);
	EXPECT_FALSE(got.front().status & StatusEnd1);
	EXPECT_EQ(got.back().status & (StatusEnd1 | StatusRun), StatusEnd1);
	// Each segment starts at a trigger point: 10 samples of block q from sample 3, then 10 of q+1.
	EXPECT_EQ(got[0].sequence, 0u);
	EXPECT_EQ(got[0].numSamples, 10u);
	EXPECT_EQ(at(got[0], 0, 21), 3.0f);
	EXPECT_FALSE(r.u.gateOpen());
}

// Continuous with numSamples2: the capture ends at the segment end that
// reaches it.
TEST(Merge, ContinuousEndsAtNumSamples2){
	Running		r(3, 32);
	std::vector<float> v(13, 0.0f);

	v[1] = 2.0f;
	r.u.trigger(triggerConfig(TriggerModePositive, 1.0, 20, MeasureModeContinuous, 26, 52));
	r.u.dataStreamEnable(true);
	for(BUInt32 q = 0; q < 8; q++)
		feedValues(r.u, q, v);
	std::vector<Got> got = drain(r.u, 0);
	BUInt total = 0, ends0 = 0;
	for(const Got& g : got){
		total += g.numSamples;
		ends0 += (g.status & StatusEnd0) ? 1 : 0;
	}
	EXPECT_EQ(total, 52u);
	EXPECT_EQ(ends0, 2u);
	EXPECT_TRUE(got.back().status & StatusEnd1);
}

// The capture end's setMode(ModeIdle) must not stop a run that was started
// after the capture ended.
TEST(Merge, CaptureEndDoesNotIdleALaterRun){
	Running		r(3, 32);

	r.u.trigger(triggerConfig(TriggerModePositive, 1.0, 20, MeasureModeOneShot, 13));
	r.u.dataStreamEnable(true);
	r.u.oholdInEvent = true;		// hold the processing thread once the capture has ended
	feedValues(r.u, 0, std::vector<float>(13, 0.0f));
	feedValues(r.u, 1, std::vector<float>(13, 2.0f));
	for(int i = 0; (i < 5000) && !r.u.oinEvent; i++)
		delayMs(1);
	ASSERT_TRUE(r.u.oinEvent.load());
	EXPECT_FALSE(r.u.gateOpen());

	// A new run starts before the capture end's idle.
	EXPECT_EQ(r.u.setMode(ModeRun).getString(), "No master unit set");	// the gate opens all the same
	EXPECT_TRUE(r.u.gateOpen());
	r.u.oholdInEvent = false;
	delayMs(300);
	EXPECT_TRUE(r.u.gateOpen());
	std::vector<Got> got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].status, StatusEnd0 | StatusEnd1);
}

/*******************************************************************************
 *	Streams
 *******************************************************************************
 */
TEST(Streams, NumberOfStreams){
	Units		u(1, 16);

	EXPECT_EQ(u.dataSetNumStreams(3).getNumber(), ErrorParam);
	EXPECT_EQ(u.dataSetNumStreams(3).getString(), "Max number of streams is 2");
	for(BUInt n = 0; n < 3; n++){
		EXPECT_FALSE(u.dataSetNumStreams(n));
		EXPECT_EQ(u.dataNumStreams(), n);
	}
	EXPECT_EQ(u.dataSetNumStreams(1).getNumber(), 0);
	BError e = u.dataWait(1, 1000);
	EXPECT_EQ(e.getNumber(), ErrorMisc);
	EXPECT_EQ(e.getString(), "No such stream");
	e = u.dataWait(0, 1000);
	EXPECT_EQ(e.getNumber(), ErrorTimeout);
	EXPECT_EQ(e.getString(), "Timeout");
	EXPECT_EQ(u.dataRead(5), nullptr);
	u.dataDone(5);
	EXPECT_EQ(u.dataAvailable(5), 0u);
}

TEST(Streams, TwoStreamsShareABlock){
	Running		r(1, 16, 2);

	r.u.feed(UnitBlock(1, 1));
	ASSERT_FALSE(r.u.dataWait(0, 5000000));
	ASSERT_FALSE(r.u.dataWait(1, 5000000));
	DataBlock* b0 = r.u.dataRead(0);
	DataBlock* b1 = r.u.dataRead(1);
	EXPECT_EQ(b0, b1);
	BUInt free0 = r.u.freeBlocks();
	r.u.dataDone(0);
	EXPECT_EQ(r.u.freeBlocks(), free0);
	EXPECT_EQ(r.u.dataAvailable(0), 0u);
	EXPECT_EQ(r.u.dataAvailable(1), 1u);
	r.u.dataDone(1);
	EXPECT_EQ(r.u.freeBlocks(), free0 + 1);
}

TEST(Streams, DataEventAfterEachBatchOnlyWithAStream){
	Running		r(1, 16, 0);

	r.u.feed(UnitBlock(1, 1));
	for(int i = 0; (i < 500) && (r.u.freeBlocks() < 1); i++)
		delayMs(10);
	EXPECT_EQ(r.u.freeBlocks(), 1u);		// processed all the same
	EXPECT_EQ(r.u.oevents.load(), 0);

	ASSERT_FALSE(r.u.dataSetNumStreams(1));
	r.u.feed(UnitBlock(1, 2));
	ASSERT_FALSE(r.u.dataWait(0, 5000000));
	for(int i = 0; (i < 500) && !r.u.oevents; i++)
		delayMs(10);
	EXPECT_GE(r.u.oevents.load(), 1);
}

// A reader waiting on a stream is woken by whatever takes away what it waits
// on, and gets that error, never a block; a stream that stays keeps its
// reader waiting.
TEST(Streams, WaitsEndWhenWhatTheyWaitOnGoes){
	struct Case {
		const char*			name;
		std::function<void(Units&)>	act;
		int				number;
		const char*			text;
	};
	const Case	cases[] = {
		{ "the stream removed", [](Units& u){ u.dataSetNumStreams(0); }, ErrorMisc, "No such stream" },
		{ "the streams cleared", [](Units& u){ u.dataClear(); }, ErrorNoData, "KaltrionUnits::dataWait: the streams were cleared" },
		{ "the units disconnected", [](Units& u){ u.unitsDisconnect(); }, ErrorNoData, "KaltrionUnits::dataWait: the units were disconnected" },
		{ "the manager cleared", [](Units& u){ u.clear(); }, ErrorNoData, "KaltrionUnits::dataWait: the streams were cleared" },
	};
	for(const Case& c : cases){
		SCOPED_TRACE(c.name);
		Units	u(1, 16);

		ASSERT_FALSE(u.dataSetNumStreams(2));
		for(BUInt stream = 0; stream < 2; stream++){
			auto	waiter = std::async(std::launch::async, [&]{ return u.dataWait(stream); });

			// Until the waiter is woken: an act before it began to wait wakes nothing.
			do
				c.act(u);
			while(waiter.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
			BError	err = waiter.get();

			EXPECT_EQ(err.getNumber(), c.number);
			EXPECT_EQ(err.getString(), c.text);
			EXPECT_EQ(u.dataRead(stream), nullptr);
			ASSERT_FALSE(u.dataSetNumStreams(2));
		}
	}

	Units	u(1, 16);

	ASSERT_FALSE(u.dataSetNumStreams(2));
	auto	stays = std::async(std::launch::async, [&]{ return u.dataWait(0, 500000); });
	auto	goes = std::async(std::launch::async, [&]{ return u.dataWait(1); });

	do
		u.dataSetNumStreams(1);
	while(goes.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
	EXPECT_EQ(goes.get().getString(), "No such stream");
	EXPECT_EQ(stays.get().getString(), "Timeout");
}

// An interrupted reader's wait ends as at a time-out.
TEST(Streams, WaitOfAnInterruptedThreadEnds){
	Units		u(1, 16);
	TestInterrupt	in(100);
	auto		t0 = std::chrono::steady_clock::now();

	ASSERT_FALSE(u.dataSetNumStreams(1));
	BError		err = u.dataWait(0);
	double		secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	EXPECT_EQ(err.getNumber(), ErrorTimeout);
	EXPECT_EQ(err.getString(), "Interrupted");
	EXPECT_GE(secs, 0.09);
	EXPECT_LT(secs, 10.0);
}

// dataClear while readers hold blocks: every other block goes back to the
// free queue once, the held ones stay valid until their reader's dataDone
// (checked under ASan), which releases them once.
TEST(Streams, ClearLeavesHeldBlocksToTheirReaders){
	Running		r(1, 16, 2);

	for(BUInt32 q = 0; q < 4; q++)
		r.u.feed(UnitBlock(1, q));
	for(int i = 0; (i < 500) && (r.u.dataAvailable(1) < 4); i++)
		delayMs(10);
	ASSERT_EQ(r.u.dataAvailable(1), 4u);

	DataBlock* b0 = r.u.dataRead(0);
	ASSERT_NE(b0, nullptr);
	r.u.dataClear();
	EXPECT_EQ(r.u.dataAvailable(0), 0u);
	EXPECT_EQ(r.u.dataAvailable(1), 0u);
	EXPECT_EQ(r.u.freeBlocks(), 3u);
	EXPECT_EQ(b0->sequence, 0u);
	float last;
	memcpy(&last, reinterpret_cast<const char*>(b0) + offsetof(DataBlock, data) + (12 * 16 + 15) * sizeof(float), sizeof(last));
	EXPECT_EQ(last, UnitBlock::value0(1, 0, 12, 15));
	EXPECT_EQ(r.u.dataRead(0), b0);
	r.u.dataDone(0);
	EXPECT_EQ(r.u.dataRead(0), nullptr);
	EXPECT_EQ(r.u.freeBlocks(), 4u);
	EXPECT_TRUE(r.u.freeUnique());

	// The merge goes on afterwards.
	r.u.feed(UnitBlock(1, 9));
	ASSERT_FALSE(r.u.dataWait(1, 5000000));
	EXPECT_EQ(r.u.dataRead(1)->sequence, 9u);
	r.u.dataDone(1);
}

TEST(Streams, ProcessedList){
	Units		u(1, 16);
	DataBlock	b;

	EXPECT_EQ(u.dataProcRead(0), nullptr);
	u.dataProcDone(0);
	b.type = DataTypeProc;
	b.sequence = 42;
	u.sendDataProcQueue(b);
	b.sequence = 43;
	u.sendDataProcQueue(b);
	EXPECT_EQ(u.oprocEvents.load(), 2);
	ASSERT_NE(u.dataProcRead(0), nullptr);
	EXPECT_EQ(u.dataProcRead(0)->sequence, 42u);
	u.dataProcDone(0);
	EXPECT_EQ(u.dataProcRead(1)->sequence, 43u);
	u.dataProcDone(0);
	EXPECT_EQ(u.dataProcRead(0), nullptr);
}

// Past its bound the list drops the newest blocks, counts them, reports them
// in one line and marks the next block it takes; what it held stays, in order.
TEST(Streams, ProcessedListBounded){
	const BUInt	extra = 1000;
	Units		u(1, 16);
	DataBlock	b;

	b.type = DataTypeProc;
	for(BUInt n = 0; n < KaltrionUnits::dataProcMax + extra; n++){
		b.sequence = n;
		u.sendDataProcQueue(b);
	}
	EXPECT_EQ(u.dataProcOverruns(), extra);
	EXPECT_EQ(u.oprocEvents.load(), int(KaltrionUnits::dataProcMax));

	testing::internal::CaptureStdout();
	u.dataDropReport();
	u.dataDropReport();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"KaltrionUnits::sendDataProcQueue: processed block list full, dropping blocks (1000 blocks)\n");

	BUInt		n = 0;
	DataBlockProc*	p;
	for(; (p = u.dataProcRead(0)); n++){
		ASSERT_EQ(p->sequence, n);
		ASSERT_FALSE(p->status & StatusDataOverrun);
		u.dataProcDone(0);
	}
	EXPECT_EQ(n, KaltrionUnits::dataProcMax);

	// The first block after the loss is marked, the next is not.
	for(BUInt32 sequence : { 5000000u, 5000001u }){
		b.sequence = sequence;
		u.sendDataProcQueue(b);
	}
	ASSERT_NE(p = u.dataProcRead(0), nullptr);
	EXPECT_EQ(p->sequence, 5000000u);
	EXPECT_TRUE(p->status & StatusDataOverrun);
	u.dataProcDone(0);
	EXPECT_FALSE(u.dataProcRead(0)->status & StatusDataOverrun);
	EXPECT_EQ(u.dataProcOverruns(), extra);
}

TEST(Streams, DebugPrint){
	Units		u(3, 32);

	u.feed(UnitBlock(1, 5));
	testing::internal::CaptureStdout();
	u.debugPrint();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("odataBlocksIn:       1\n"), std::string::npos);
	EXPECT_NE(out.find("fill: 001\n"), std::string::npos);
}

TEST(Streams, BlockListReusesNodesInOrder){
	std::vector<KaltrionUnitsDataBlock*>	blocks;
	KaltrionUnitsBlockList			l;
	BIter					i;

	for(int n = 0; n < 4; n++)
		blocks.push_back(new KaltrionUnitsDataBlock(16, 13));

	// A queue turning over many times keeps its order on recycled nodes.
	for(int round = 0; round < 3; round++){
		for(auto b : blocks)
			l.append(b);
		for(auto b : blocks)
			EXPECT_EQ(l.queueGet(), b);
		EXPECT_EQ(l.number(), 0u);
	}

	// Inserting after and deleting in the middle, as the merge does.
	l.append(blocks[0]);
	l.append(blocks[2]);
	l.start(i);
	l.insertAfter(i, blocks[1]);
	l.append(blocks[3]);
	l.start(i);
	l.next(i);
	l.next(i);
	l.del(i);
	EXPECT_EQ(l[i], blocks[3]);
	ASSERT_EQ(l.number(), 3u);
	EXPECT_EQ(l.front(), blocks[0]);
	EXPECT_EQ(l[1], blocks[1]);
	EXPECT_EQ(l.rear(), blocks[3]);
	l.clear();
	EXPECT_EQ(l.number(), 0u);
	EXPECT_EQ(l.queueGet(), nullptr);

	// The list ends holding both spare and live nodes.
	l.append(blocks[0]);
	for(auto b : blocks)
		delete b;
}

/*******************************************************************************
 *	Merge orders, drift and closed sequences
 *******************************************************************************
 */
namespace {

struct Feed {
	BUInt		source;
	BUInt32		sequence;
};

struct Out {
	BUInt32		sequence;
	BUInt32		present;	// sources whose channels it carries (bit source - 1)
};

struct OrderCase {
	const char*		name;
	BUInt			units;
	BUInt			limit;		// incoming limit, 0: default
	std::vector<Feed>	feeds;
	std::vector<Out>	out;		// a block without all units is marked
	BUInt			late;		// unit blocks dropped as already passed on
};

void PrintTo(const OrderCase& c, std::ostream* o){ *o << c.name; }

std::vector<Feed> range(BUInt source, BUInt32 from, BUInt32 to){
	std::vector<Feed>	r;

	for(BUInt32 q = from; q != to; q++)
		r.push_back({ source, q });
	return r;
}

std::vector<Feed> operator+(std::vector<Feed> a, const std::vector<Feed>& b){
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::vector<Out> outs(BUInt32 from, BUInt32 to, BUInt32 present){
	std::vector<Out>	r;

	for(BUInt32 q = from; q != to; q++)
		r.push_back({ q, present });
	return r;
}

std::vector<Out> operator+(std::vector<Out> a, const std::vector<Out>& b){
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class MergeOrder : public testing::TestWithParam<OrderCase> {};

}

// Unit blocks fed in the order of the case: the merged blocks come out in
// sequence order with every value of every unit that delivered in its place,
// 0 and StatusDataOverrun where a unit is missing, and a block whose sequence
// was already passed on or given up is dropped and counted, never merged.
TEST_P(MergeOrder, EveryValueInPlace){
	const OrderCase&	c = GetParam();
	const BUInt32		fill = (1u << c.units) - 1;
	Running			r(fill, 16 * c.units);

	if(c.limit)
		r.u.dataSetInputLimits(c.limit, 60000);
	for(const Feed& f : c.feeds)
		r.u.feed(UnitBlock(f.source, f.sequence));

	std::vector<Got>	got = drain(r.u, 0);
	BString			why;

	ASSERT_EQ(got.size(), c.out.size());
	for(size_t i = 0; i < got.size(); i++){
		const Got&	g = got[i];
		const Out&	o = c.out[i];

		ASSERT_EQ(g.sequence, o.sequence) << "block " << i;
		ASSERT_EQ(g.numChannels, 16 * c.units);
		ASSERT_EQ(g.numSamples, 13u);
		EXPECT_EQ(g.status, (o.present == fill) ? StatusRun : (StatusRun | StatusDataOverrun)) << "block " << i;
		for(BUInt source = 1; source <= c.units; source++){
			Bool	here = (o.present >> (source - 1)) & 1;

			for(BUInt s = 0; s < 13; s++){
				for(BUInt ch = 0; ch < 16; ch++){
					ASSERT_EQ(at(g, s, 16 * (source - 1) + ch), here ? UnitBlock::value0(source, o.sequence, s, ch) : 0.0f)
						<< "block " << i << " source " << source << " sample " << s << " channel " << ch;
				}
			}
		}
	}
	EXPECT_EQ(r.u.dataDropped(why), c.late);
	if(c.late){
		EXPECT_EQ(why, "KaltrionUnits::sendDataQueue: DataBlock sequence already passed on, ignoring");
	}
	EXPECT_EQ(r.u.incoming(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Merge, MergeOrder, testing::Values(
	OrderCase{ "InStep", 2, 0, { { 1, 0 }, { 2, 0 }, { 1, 1 }, { 2, 1 } }, outs(0, 2, 3), 0 },
	OrderCase{ "ThreeUnitsLastFirst", 3, 0, range(3, 0, 4) + range(2, 0, 4) + range(1, 0, 4), outs(0, 4, 7), 0 },
	// One unit the whole input limit ahead of the other: nothing is lost.
	OrderCase{ "DriftUpToTheLimit", 2, 8, range(1, 0, 8) + range(2, 0, 8), outs(0, 8, 3), 0 },
	// Two more: the two oldest are given up, and the late unit's blocks of
	// them are dropped when they come.
	OrderCase{ "DriftPastTheLimit", 2, 8, range(1, 0, 10) + range(2, 0, 10), outs(0, 2, 1) + outs(2, 10, 3), 2 },
	OrderCase{ "DriftOfManyBlocks", 4, 0, range(4, 100, 400) + range(2, 100, 400) + range(1, 100, 400) + range(3, 100, 400),
		outs(100, 400, 15), 0 },
	OrderCase{ "LostBlockGivenUpThenLate", 2, 0, { { 1, 5 }, { 1, 6 }, { 2, 6 }, { 2, 5 } }, outs(5, 6, 1) + outs(6, 7, 3), 1 },
	OrderCase{ "RepeatWhileOpen", 2, 0, { { 1, 7 }, { 1, 7 }, { 2, 7 }, { 2, 8 }, { 1, 8 } },
		outs(7, 8, 3) + outs(7, 8, 1) + outs(8, 9, 3), 0 },
	OrderCase{ "RepeatAfterPassedOn", 2, 0, { { 1, 7 }, { 2, 7 }, { 1, 7 }, { 2, 7 }, { 1, 8 }, { 2, 8 } },
		outs(7, 9, 3), 2 },
	// A unit a whole window of sequence numbers ahead (the window is at
	// least 64): the older blocks are given up, and come too late after.
	OrderCase{ "UnitAWindowAhead", 2, 8, { { 1, 0 }, { 1, 100 }, { 2, 0 }, { 2, 100 } }, outs(0, 1, 1) + outs(100, 101, 3), 1 },
	// A unit that lags further behind than the window loses its blocks,
	// counted; the others go on (no merged block starts again behind them).
	OrderCase{ "UnitFarBehindIsLate", 2, 0, { { 1, 100000 }, { 2, 100000 }, { 1, 0 }, { 2, 0 }, { 1, 100001 }, { 2, 100001 } },
		outs(100000, 100002, 3), 2 },
	// Until a block of the run has left, a first block from further on does
	// not make the earlier ones late.
	OrderCase{ "WindowOpensEarlierAtFirst", 2, 0, { { 1, 50 }, { 1, 0 }, { 2, 0 }, { 2, 50 } }, outs(0, 1, 3) + outs(50, 51, 3), 0 },
	OrderCase{ "SequenceWraps", 2, 0, range(1, 0xFFFFFFFE, 2) + range(2, 0xFFFFFFFE, 2), outs(0xFFFFFFFE, 2, 3), 0 },
	OrderCase{ "MissingSequenceFilledLate", 2, 0, { { 1, 1 }, { 2, 1 }, { 1, 3 }, { 2, 2 }, { 2, 3 }, { 1, 2 } },
		outs(1, 2, 3) + outs(2, 3, 2) + outs(3, 4, 3), 1 }
), [](const testing::TestParamInfo<OrderCase>& i){ return std::string(i.param.name); });

/*******************************************************************************
 *	Bounded streams and batches
 *******************************************************************************
 */
// A reader that falls behind a fast unit: the stream holds at most its limit,
// the newer blocks are dropped and counted, the blocks in circulation stay
// bounded, and once the reader catches up the stream goes on, its first block
// after the gap marked.
TEST(Streams, SlowReaderStaysBoundedAndRecovers){
	const BUInt32	fed = 3000;
	const BUInt	limit = 50;
	Running		r(1, 16);

	r.u.dataSetOutputLimit(limit);
	EXPECT_EQ(r.u.dataOutputLimit(), limit);
	for(BUInt32 q = 0; q < fed; q++){
		r.u.feed(UnitBlock(1, q));
		ASSERT_LE(r.u.dataAvailable(0), limit);
		ASSERT_LE(r.u.processing(), limit);
	}
	for(int i = 0; (i < 1000) && ((r.u.dataOverruns() < fed - limit) || (r.u.dataAvailable(0) < limit)); i++)
		delayMs(10);
	EXPECT_EQ(r.u.dataOverruns(), fed - limit);
	EXPECT_EQ(r.u.dataAvailable(0), limit);
	EXPECT_LE(r.u.freeBlocks() + r.u.processing() + r.u.dataAvailable(0), 5 * limit + 16);

	// The stream kept the oldest blocks, unmarked.
	std::vector<Got>	got = drain(r.u, 0, 100000);

	ASSERT_EQ(got.size(), limit);
	for(BUInt32 q = 0; q < limit; q++){
		EXPECT_EQ(got[q].sequence, q);
		EXPECT_EQ(got[q].status, StatusRun);
	}

	// Caught up: the next blocks flow, the first of them marked.
	for(BUInt32 q = fed; q < fed + 10; q++)
		r.u.feed(UnitBlock(1, q));
	got = drain(r.u, 0);
	ASSERT_EQ(got.size(), 10u);
	for(BUInt32 i = 0; i < 10; i++){
		EXPECT_EQ(got[i].sequence, fed + i);
		EXPECT_EQ(got[i].status, i ? StatusRun : (StatusRun | StatusDataOverrun));
		EXPECT_EQ(at(got[i], 12, 15), UnitBlock::value0(1, fed + i, 12, 15));
	}
	EXPECT_EQ(r.u.dataOverruns(), fed - limit);
}

// Each stream is bounded on its own: a stalled reader of stream 0 loses
// blocks, the reader of stream 1 loses none.
TEST(Streams, OneStalledStreamDoesNotStarveTheOther){
	const BUInt32	fed = 400;
	const BUInt	limit = 20;
	Running		r(1, 16, 2);
	std::vector<Got> got1;

	r.u.dataSetOutputLimit(limit);
	for(BUInt32 q = 0; q < fed; q++){
		r.u.feed(UnitBlock(1, q));
		for(int i = 0; (i < 5000) && (got1.size() + r.u.dataAvailable(1) < q + 1); i++)
			delayMs(1);
		// Stream 1 is read long before it fills.
		if(r.u.dataAvailable(1) >= limit / 2){
			std::vector<Got> g = drain(r.u, 1, 0);
			got1.insert(got1.end(), g.begin(), g.end());
		}
	}
	std::vector<Got> g = drain(r.u, 1);
	got1.insert(got1.end(), g.begin(), g.end());
	ASSERT_EQ(got1.size(), fed);
	for(BUInt32 q = 0; q < fed; q++)
		EXPECT_EQ(got1[q].sequence, q);
	EXPECT_EQ(r.u.dataAvailable(0), limit);
	EXPECT_EQ(r.u.dataOverruns(), fed - limit);
}

// Every available block lent in one call and released in one; the one-block
// calls see the same blocks.
TEST(Streams, BatchReadAndDone){
	Running		r(1, 16, 2);
	DataBlock*	blocks[16];

	for(BUInt32 q = 0; q < 6; q++)
		r.u.feed(UnitBlock(1, q));
	for(int i = 0; (i < 500) && ((r.u.dataAvailable(0) < 6) || (r.u.dataAvailable(1) < 6)); i++)
		delayMs(10);
	ASSERT_EQ(r.u.dataAvailable(0), 6u);

	EXPECT_EQ(r.u.dataReadBatch(5, blocks, 16), 0u);
	ASSERT_EQ(r.u.dataReadBatch(0, blocks, 4), 4u);
	for(BUInt32 q = 0; q < 4; q++)
		EXPECT_EQ(blocks[q]->sequence, q);
	ASSERT_EQ(r.u.dataReadBatch(0, blocks, 16), 6u);
	EXPECT_EQ(r.u.dataRead(0), blocks[0]);
	EXPECT_EQ(blocks[5]->sequence, 5u);
	EXPECT_EQ(dataBlockValues(blocks[5])[12 * 16 + 15], UnitBlock::value0(1, 5, 12, 15));

	BUInt	free0 = r.u.freeBlocks();

	r.u.dataDoneBatch(0, 4);
	EXPECT_EQ(r.u.dataAvailable(0), 2u);
	EXPECT_EQ(r.u.freeBlocks(), free0);		// stream 1 still holds them
	EXPECT_EQ(r.u.dataRead(0)->sequence, 4u);
	EXPECT_EQ(r.u.dataReadBatch(1, blocks, 16), 6u);
	r.u.dataDoneBatch(1, 6);
	EXPECT_EQ(r.u.freeBlocks(), free0 + 4);

	// Lent blocks survive a clear until their reader releases them.
	ASSERT_EQ(r.u.dataReadBatch(0, blocks, 16), 2u);
	r.u.dataClear();
	EXPECT_EQ(r.u.dataAvailable(0), 0u);
	EXPECT_EQ(blocks[1]->sequence, 5u);
	EXPECT_EQ(dataBlockValues(blocks[1])[12 * 16 + 15], UnitBlock::value0(1, 5, 12, 15));
	EXPECT_EQ(r.u.dataReadBatch(0, blocks, 16), 2u);
	r.u.dataDoneBatch(0, 2);
	EXPECT_EQ(r.u.dataRead(0), nullptr);
	EXPECT_EQ(r.u.freeBlocks(), 6u);		// every block built, each once
	EXPECT_TRUE(r.u.freeUnique());
}

// The end of a run reaches a reader that fell behind: it takes the place of
// the newest block waiting, marked, and the gate closes behind it.
TEST(Streams, EndOfRunIsNeverDropped){
	const BUInt	limit = 5;
	Running		r(1, 16);

	r.u.dataSetOutputLimit(limit);
	for(BUInt32 q = 0; q < 20; q++)
		r.u.feed(UnitBlock(1, q));
	r.u.feed(UnitBlock(1, 20, 13, StatusNone));
	for(int i = 0; (i < 1000) && r.u.gateOpen(); i++)
		delayMs(10);
	EXPECT_FALSE(r.u.gateOpen());

	std::vector<Got>	got = drain(r.u, 0);

	ASSERT_EQ(got.size(), limit);
	for(BUInt i = 0; i + 1 < limit; i++){
		EXPECT_EQ(got[i].status & StatusRun, StatusRun);
		if(i){
			EXPECT_GT(got[i].sequence, got[i - 1].sequence);
		}
	}
	EXPECT_EQ(got.back().sequence, 20u);
	EXPECT_EQ(got.back().status, StatusDataOverrun);
	EXPECT_EQ(r.u.dataOverruns(), 21 - limit);
}

namespace {

// A reader whose dataEvent waits until the test lets it go.
class HeldReader : public Units {
public:
	HeldReader() : Units(1, 16){}
	~HeldReader(){ release(); stop(); }

	void dataEvent(BUInt) override {
		oentered = true;
		while(ohold.load())
			delayMs(1);
	}
	void release(){ ohold = false; }

	std::atomic<bool>	ohold{true};
	std::atomic<bool>	oentered{false};
};

}

// dataWaitSettled returns once every block queued for processing has been
// passed on and the dataEvent after them has returned; blocks queued while
// the gate is closed stay queued, and it waits out its time-out.
// dataRunEnds counts the unit blocks without StatusRun, merged or dropped.
TEST(Streams, SettledAfterDataEventAndRunEndsCounted){
	HeldReader	u;

	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	EXPECT_TRUE(u.dataWaitSettled(0));

	// Gate closed: queued, not settled.
	u.feed(UnitBlock(1, 0));
	EXPECT_FALSE(u.dataWaitSettled(100000));
	EXPECT_EQ(u.processing(), 1u);

	// Gate open: the block is passed on, the reader holds its dataEvent.
	u.dataStreamEnable(true);
	for(int i = 0; (i < 1000) && !u.oentered; i++)
		delayMs(5);
	ASSERT_TRUE(u.oentered.load());
	u.feed(UnitBlock(1, 1));
	EXPECT_FALSE(u.dataWaitSettled(100000));
	u.release();
	EXPECT_TRUE(u.dataWaitSettled(5000000));
	EXPECT_EQ(u.processing(), 0u);
	EXPECT_EQ(u.dataAvailable(0), 2u);

	// Run ends: with and without StatusRun, a block that fits and one that
	// does not (no unit of source 5).
	BUInt	ends = u.dataRunEnds();

	u.feed(UnitBlock(1, 2));
	EXPECT_EQ(u.dataRunEnds(), ends);
	EXPECT_FALSE(u.dataWaitRunEnds(ends + 1, 0));
	u.feed(UnitBlock(5, 3, 13, StatusNone));
	u.feed(UnitBlock(1, 3, 13, StatusNone));
	EXPECT_EQ(u.dataRunEnds(), ends + 2);
	EXPECT_TRUE(u.dataWaitRunEnds(ends + 2, 0));
}

/*******************************************************************************
 *	The index of incoming blocks by sequence
 *******************************************************************************
 */
namespace {

// The index beside a plain list of what it holds: every find and after is
// checked against a scan of that list.
class IndexCheck {
public:
	explicit IndexCheck(BUInt window){ oindex.setWindow(window); }
	~IndexCheck(){
		for(auto b : oblocks)
			delete b;
	}

	KaltrionUnitsDataBlock* add(BUInt32 sequence){
		KaltrionUnitsDataBlock*	b = new KaltrionUnitsDataBlock(1, 1);

		b->odataBlock->sequence = sequence;
		oblocks.push_back(b);
		oindex.add(b);
		oheld.push_back(b);
		return b;
	}
	// Removes the first block of sequence; false when it held none.
	bool remove(BUInt32 sequence){
		for(size_t i = 0; i < oheld.size(); i++){
			if(oheld[i]->odataBlock->sequence != sequence)
				continue;
			KaltrionUnitsDataBlock*	b = oheld[i];

			oheld.erase(oheld.begin() + i);
			bool	last = std::none_of(oheld.begin(), oheld.end(),
				[&](KaltrionUnitsDataBlock* o){ return o->odataBlock->sequence == sequence; });
			EXPECT_EQ(bool(oindex.removeFirst(b)), last) << sequence;
			return true;
		}
		return false;
	}
	// The first block held of the lowest sequence after sequence, before end.
	KaltrionUnitsDataBlock* scanAfter(BUInt32 sequence, BUInt32 end) const {
		KaltrionUnitsDataBlock*	best = 0;
		BUInt32			span = end - sequence - 1;

		if(span > oindex.window())
			return 0;
		for(auto b : oheld){
			BUInt32	d = b->odataBlock->sequence - sequence - 1;

			if((d < span) && (!best || (d < best->odataBlock->sequence - sequence - 1)))
				best = b;
		}
		return best;
	}
	KaltrionUnitsDataBlock* scanFind(BUInt32 sequence) const {
		for(auto b : oheld){
			if(b->odataBlock->sequence == sequence)
				return b;
		}
		return 0;
	}
	// Every find in the window and every after that searches in it (the
	// manager asks from just before the window's lowest sequence on), up to
	// the window's end and short of it.
	void checkAll(BUInt32 base, const std::string& what){
		const BUInt	w = oindex.window();
		int		bad = 0;

		EXPECT_EQ(oindex.open(), openScan()) << what;
		for(BUInt32 k = 0; (k <= w) && (bad < 5); k++){
			BUInt32	q = base - 1 + k;

			if(k && (oindex.find(q) != scanFind(q)))
				bad++, ADD_FAILURE() << what << ": find(" << q << ")";
			for(BUInt32 end : { base + w, (k + 3 <= w) ? q + 3 : base + w, q + 1, base + w / 2 }){
				if(oindex.after(q, end) != scanAfter(q, end))
					bad++, ADD_FAILURE() << what << ": after(" << q << ", " << end << ")";
			}
		}
	}
	BUInt openScan() const {
		std::vector<BUInt32>	q;

		for(auto b : oheld)
			q.push_back(b->odataBlock->sequence);
		std::sort(q.begin(), q.end());
		return BUInt(std::unique(q.begin(), q.end()) - q.begin());
	}

	KaltrionUnitsIndex			oindex;
	std::vector<KaltrionUnitsDataBlock*>	oblocks;	///< Every block made, freed at the end
	std::vector<KaltrionUnitsDataBlock*>	oheld;		///< In the index, in the order added
};

struct IndexCase {
	const char*		name;
	BUInt			window;
	BUInt32			base;		///< Lowest sequence of the window
	std::vector<BUInt>	open;		///< Offsets from base (repeats: a sequence sent twice)
	std::vector<BUInt>	removed;	///< Then removed, first blocks first
};

void PrintTo(const IndexCase& c, std::ostream* o){ *o << c.name; }

class MergeIndex : public testing::TestWithParam<IndexCase> {};

}

TEST_P(MergeIndex, FindAndAfterAgreeWithAPlainScan){
	const IndexCase&	c = GetParam();
	IndexCheck		x(c.window);

	ASSERT_EQ(x.oindex.window(), c.window);
	for(BUInt d : c.open)
		x.add(c.base + d);
	x.checkAll(c.base, "after adding");
	for(BUInt d : c.removed)
		EXPECT_TRUE(x.remove(c.base + d)) << d;
	x.checkAll(c.base, "after removing");

	// Cleared, it is empty and takes blocks again.
	x.oindex.clear();
	x.oheld.clear();
	x.checkAll(c.base, "after clear");
	x.add(c.base + 1);
	x.checkAll(c.base, "a block after clear");
}

INSTANTIATE_TEST_SUITE_P(Merge, MergeIndex, testing::Values(
	IndexCase{ "Empty", 64, 0, {}, {} },
	IndexCase{ "OneInTheMiddle", 64, 100, { 30 }, {} },
	IndexCase{ "RingWrapsInsideTheWindow", 64, 50, { 0, 13, 14, 63 }, { 13 } },
	IndexCase{ "SequenceNumbersWrap", 128, 0xFFFFFFC0u, { 0, 63, 64, 65, 127 }, { 64, 0 } },
	IndexCase{ "FirstAndLastOfTheWindow", 256, 7, { 0, 255 }, { 0 } },
	IndexCase{ "EveryWordBoundary", 4096, 0xFFFFFF00u, { 63, 64, 127, 128, 4032, 4095 }, { 64, 4095 } },
	IndexCase{ "RepeatedSequences", 64, 1000, { 5, 5, 5, 9, 5 }, { 5, 5 } },
	IndexCase{ "SlotsCollide", 1024, 3, { 0, 64, 128, 192, 1, 65, 256, 320 }, { 0, 128, 65 } },
	IndexCase{ "TableGrows", 1024, 0xFFFFFE00u, { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
		32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 1000, 1001, 700, 1023 }, { 2, 1000, 30, 0 } }
), [](const testing::TestParamInfo<IndexCase>& i){ return std::string(i.param.name); });

// A long random walk of a window sliding over wrapping sequence numbers: the
// index agrees with the plain scan after every step, and never holds more
// table than the sequences open need.
TEST(MergeIndexWalk, SlidingWindowAgreesWithAPlainScan){
	const BUInt	window = 512;
	IndexCheck	x(window);
	BUInt32		base = 0xFFFFFF00u;
	BUInt32		seed = 12345;
	auto		rnd = [&](BUInt n){ seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };

	for(int step = 0; step < 3000; step++){
		BUInt	r = rnd(10);

		if(r < 6){
			x.add(base + rnd(window));
		}
		else if(!x.oheld.empty()){
			// The oldest sequence leaves, and the window moves up to the next held.
			BUInt32	low = x.oheld[0]->odataBlock->sequence;

			for(auto b : x.oheld){
				if(BInt32(b->odataBlock->sequence - low) < 0)
					low = b->odataBlock->sequence;
			}
			x.remove(low);
			if(!x.oheld.empty() && (rnd(2) == 0)){
				BUInt32	next = x.oheld[0]->odataBlock->sequence;

				for(auto b : x.oheld){
					if(BInt32(b->odataBlock->sequence - next) < 0)
						next = b->odataBlock->sequence;
				}
				base = next;
			}
		}
		if((step % 97) == 0)
			x.checkAll(base, "step " + std::to_string(step));
		for(int k = 0; k < 4; k++){
			BUInt32	q = base - 1 + rnd(window + 1);
			BUInt32	end = base + window;

			ASSERT_EQ(x.oindex.after(q, end), x.scanAfter(q, end)) << "step " << step << " after(" << q << ")";
			ASSERT_EQ(x.oindex.find(q), x.scanFind(q)) << "step " << step << " find(" << q << ")";
		}
	}
	x.checkAll(base, "at the end");
}
