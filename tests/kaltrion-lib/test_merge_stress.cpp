// The merge, processing thread and two stream readers under load: three
// feeder threads (as three units' receive threads), with and without lost and
// repeated blocks, and dataClear while readers hold blocks. Meant for the
// sanitizer builds too: no block may be lost, leaked or used after it is freed.
#include "KaltrionUnits.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace KaltrionApi;

namespace {

const BUInt	numSources = 3;

float value(BUInt source, BUInt32 sequence, BUInt s, BUInt c){
	return float(source * 100000 + (sequence % 100) * 1000 + s * 20 + c);
}

class Units : public KaltrionUnits {
public:
	Units(){
		dataSetSources((1u << numSources) - 1, 16 * numSources);
	}
	~Units(){ stop(); }
	void	limits(BUInt timeoutMs){ dataSetInputLimits(0, timeoutMs); }

	// Each queue's counter agrees with its queue.
	Bool	countersTrue(){
		BMutexLock	lockInput(olockInput);
		BMutexLock	lockOutput(olockOutput);

		return (odataBlocksProcessNum.value() == int(odataBlocksProcess.number())) &&
			(odataBlocksOutCount[0].value() == int(odataBlocksOut[0].number())) &&
			(odataBlocksOutCount[1].value() == int(odataBlocksOut[1].number()));
	}
};

// Feeds sequences 0..n-1 of one source; drop/repeat: every that many-th
// sequence is left out / sent twice (0: never).
void feeder(Units& u, BUInt source, BUInt32 n, BUInt32 drop, BUInt32 repeat){
	std::vector<BUInt64>	mem((offsetof(DataBlock, data) + 16 * 13 * sizeof(float)) / 8 + 1);
	DataBlock&		b = *reinterpret_cast<DataBlock*>(mem.data());

	for(BUInt32 q = 0; q < n; q++){
		if(drop && (q % drop == drop - 1))
			continue;
		b.source = source;
		b.sequence = q;
		b.numChannels = 16;
		b.numSamples = 13;
		b.status = StatusRun;
		b.type = DataTypeFloat32;
		for(BUInt s = 0; s < 13; s++)
			for(BUInt c = 0; c < 16; c++)
				dataBlockValues(&b)[s * 16 + c] = value(source, q, s, c);
		u.sendDataQueue(b);
		if(repeat && (q % repeat == repeat - 1))
			u.sendDataQueue(b);
		if(q % 64 == 0)
			std::this_thread::yield();
	}
}

struct Seen {
	std::vector<BUInt32>	sequences;
	BUInt			overruns = 0;
	BUInt			bad = 0;
};

// Reads a stream until the total expected has come (it may be lowered while
// the reader reads) or nothing comes for 10 s; checks every value of every
// unit that delivered.
void reader(Units& u, BUInt stream, const std::atomic<size_t>& expected, Seen& seen){
	int	idle = 0;

	while(seen.sequences.size() < expected.load()){
		if(u.dataWait(stream, 100000)){
			if(++idle > 100)
				break;
			continue;
		}
		idle = 0;
		DataBlock*	b = u.dataRead(stream);

		if(!b)
			continue;
		Bool overrun = (b->status & StatusDataOverrun) != 0;
		if(overrun)
			seen.overruns++;
		for(BUInt s = 0; s < b->numSamples; s++){
			for(BUInt source = 1; source <= numSources; source++){
				for(BUInt c = 0; c < 16; c++){
					float v = dataBlockValues(b)[s * b->numChannels + 16 * (source - 1) + c];
					if((v != value(source, b->sequence, s, c)) && !(overrun && (v == 0.0f)))
						seen.bad++;
				}
			}
		}
		seen.sequences.push_back(b->sequence);
		u.dataDone(stream);
	}
}

}

TEST(MergeStress, ThreeUnitsTwoReadersNothingLost){
	const BUInt32	n = 4000;
	Units		u;
	Seen		seen[2];
	std::atomic<size_t> expected(n);

	u.limits(60000);
	ASSERT_FALSE(u.dataSetNumStreams(2));
	ASSERT_FALSE(u.start());
	u.dataStreamEnable(true);

	std::thread	r0(reader, std::ref(u), 0, std::cref(expected), std::ref(seen[0]));
	std::thread	r1(reader, std::ref(u), 1, std::cref(expected), std::ref(seen[1]));
	std::vector<std::thread> feeders;
	for(BUInt s = 1; s <= numSources; s++)
		feeders.emplace_back(feeder, std::ref(u), s, n, 0, 0);
	for(auto& t : feeders)
		t.join();
	r0.join();
	r1.join();

	for(int k = 0; k < 2; k++){
		ASSERT_EQ(seen[k].sequences.size(), n) << "stream " << k;
		for(BUInt32 q = 0; q < n; q++)
			ASSERT_EQ(seen[k].sequences[q], q);
		EXPECT_EQ(seen[k].overruns, 0u);
		EXPECT_EQ(seen[k].bad, 0u);
	}
	EXPECT_EQ(u.dataOverruns(), 0u);
	EXPECT_EQ(u.dataAvailable(0), 0u);
	EXPECT_EQ(u.dataAvailable(1), 0u);
}

// Unit 2 loses every 37th block, unit 3 sends every 53rd twice: every
// sequence still comes out, in order, each loss as one marked block. A repeat
// that comes while its sequence is still open is one marked block more; one
// that comes after its sequence was passed on is dropped and counted. At the
// end every unit sends once more a block of a sequence passed on long before:
// all three are dropped, and they make no merged block of their own.
TEST(MergeStress, LostAndRepeatedBlocks){
	const BUInt32	n = 3000;
	const BUInt32	drop = 37;
	const BUInt32	repeat = 53;
	BUInt32		drops = n / drop;
	BUInt32		repeats = n / repeat;
	Units		u;
	Seen		seen[2];
	std::atomic<size_t> expected(n + repeats);

	u.limits(60000);		// losses are given up as later blocks complete, not by age
	ASSERT_FALSE(u.dataSetNumStreams(2));
	ASSERT_FALSE(u.start());
	u.dataStreamEnable(true);

	std::thread	r0(reader, std::ref(u), 0, std::cref(expected), std::ref(seen[0]));
	std::thread	r1(reader, std::ref(u), 1, std::cref(expected), std::ref(seen[1]));
	std::thread	f1(feeder, std::ref(u), 1, n, 0, 0);
	std::thread	f2(feeder, std::ref(u), 2, n, drop, 0);
	std::thread	f3(feeder, std::ref(u), 3, n, 0, repeat);
	f1.join();
	f2.join();
	f3.join();

	BString	why;
	BUInt	late = u.dataDropped(why);

	ASSERT_LE(late, repeats);
	if(late){
		EXPECT_EQ(why, "KaltrionUnits::sendDataQueue: DataBlock sequence already passed on, ignoring");
	}
	expected = n + repeats - late;
	r0.join();
	r1.join();

	for(int k = 0; k < 2; k++){
		std::map<BUInt32, int>	count;
		BUInt			twice = 0;

		ASSERT_EQ(seen[k].sequences.size(), n + repeats - late) << "stream " << k;
		EXPECT_TRUE(std::is_sorted(seen[k].sequences.begin(), seen[k].sequences.end()));
		for(BUInt32 q : seen[k].sequences)
			count[q]++;
		for(BUInt32 q = 0; q < n; q++){
			if(q % repeat == repeat - 1){
				ASSERT_GE(count[q], 1) << "sequence " << q;
				ASSERT_LE(count[q], 2) << "sequence " << q;
				twice += count[q] - 1;
			}
			else {
				ASSERT_EQ(count[q], 1) << "sequence " << q;
			}
		}
		EXPECT_EQ(twice, repeats - late);
		EXPECT_EQ(seen[k].overruns, drops + repeats - late);
		EXPECT_EQ(seen[k].bad, 0u);
	}
	EXPECT_EQ(u.dataOverruns(), drops + repeats - late);

	for(BUInt source = 1; source <= numSources; source++)
		feeder(u, source, 1, 0, 0);
	EXPECT_EQ(u.dataDropped(why), late + numSources);
	EXPECT_EQ(why, "KaltrionUnits::sendDataQueue: DataBlock sequence already passed on, ignoring");
	for(BUInt stream = 0; stream < 2; stream++){
		EXPECT_NE(u.dataWait(stream, 300000).getNumber(), 0) << "stream " << stream;
		EXPECT_EQ(u.dataAvailable(stream), 0u) << "stream " << stream;
	}
	EXPECT_EQ(u.dataOverruns(), drops + repeats - late);
}

// dataClear again and again while two readers hold and check blocks: a held
// block is never freed under its reader, nothing is freed twice.
TEST(MergeStress, ClearWhileReading){
	const BUInt32		n = 3000;
	Units			u;
	std::atomic<bool>	done{false};
	std::atomic<BUInt>	bad{0};
	std::atomic<BUInt>	read{0};

	u.limits(60000);
	ASSERT_FALSE(u.dataSetNumStreams(2));
	ASSERT_FALSE(u.start());
	u.dataStreamEnable(true);

	auto rd = [&](BUInt stream){
		while(!done){
			if(u.dataWait(stream, 20000))
				continue;
			DataBlock* b = u.dataRead(stream);
			if(!b)
				continue;
			std::this_thread::yield();
			// A clear can take a block between two units' parts: the rest then
			// comes out marked, without the first unit's values.
			Bool overrun = (b->status & StatusDataOverrun) != 0;
			for(BUInt s = 0; s < b->numSamples; s++)
				for(BUInt c = 0; c < 16; c++){
					float v = dataBlockValues(b)[s * b->numChannels + c];
					if((v != value(1, b->sequence, s, c)) && !(overrun && (v == 0.0f)))
						bad++;
				}
			read++;
			u.dataDone(stream);
		}
	};
	std::thread	r0(rd, 0);
	std::thread	r1(rd, 1);
	std::atomic<bool>	clearing{true};
	std::thread	clearer([&]{
		while(clearing){
			u.dataClear();
			delayUs(500);
		}
	});
	std::vector<std::thread> feeders;
	for(BUInt s = 1; s <= numSources; s++)
		feeders.emplace_back(feeder, std::ref(u), s, n, 0, 0);
	for(auto& t : feeders)
		t.join();
	clearing = false;
	clearer.join();

	// Afterwards the streams go on.
	BUInt	before = read;
	u.dataClear();
	for(BUInt s = 1; s <= numSources; s++)
		feeder(u, s, 20, 0, 0);
	for(int i = 0; (i < 1000) && (read < before + 20); i++)
		delayMs(10);
	EXPECT_GE(read.load(), before + 20);
	done = true;
	r0.join();
	r1.join();
	EXPECT_EQ(bad.load(), 0u);
	EXPECT_TRUE(u.countersTrue());
	u.dataClear();
	EXPECT_TRUE(u.countersTrue());
	EXPECT_EQ(u.dataWait(0, 10000).getNumber(), ErrorTimeout);
	EXPECT_EQ(u.dataWait(1, 10000).getNumber(), ErrorTimeout);
}
