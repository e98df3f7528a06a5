// Throughput of the multi-unit merge and processing thread: converted unit
// blocks (16 channels × 13 samples) of 1, 4 and 32 units are fed as the
// units' receive threads would, merged, passed through the processing thread
// to one output stream and read back by a reader thread.
//
// Counters: unitBlocks/s and merged/s (rates over real time) and cpuNs/unitBlock
// (process CPU time of all threads, feeders, processing thread and reader,
// per unit block). The largest instrument, 32 units at 128,000 samples a
// second, makes about 315,000 unit blocks (9,846 merged blocks) a second.
//
// BM_ProcessBatch times the processing thread alone: 65,536 merged blocks
// wait in the processing queue behind the closed gate; the time is from the
// gate's opening until all of them are on the output stream (one batch, the
// thread's wake-up included). Counter: blocks/s. Its minimum over repetitions
// is the figure least disturbed by other work on the machine.
#include "KaltrionUnits.h"
#include <benchmark/benchmark.h>
#include <time.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace KaltrionApi;

namespace {

double cpuSeconds(){
	struct timespec	t;

	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return t.tv_sec + t.tv_nsec * 1e-9;
}

class Units : public KaltrionUnits {
public:
	Units(BUInt n){
		dataSetSources((n >= 32) ? 0xFFFFFFFFu : ((1u << n) - 1), 16 * n);
		dataSetNumStreams(1);
		start();
		dataStreamEnable(true);
	}
	~Units(){ stop(); }
};

struct UnitBlock {
	std::vector<BUInt64>	mem;

	UnitBlock(BUInt source) : mem((offsetof(DataBlock, data) + 16 * 13 * sizeof(float)) / 8 + 1){
		DataBlock&	b = block();

		b.source = source;
		b.numChannels = 16;
		b.numSamples = 13;
		b.status = StatusRun;
		b.type = DataTypeFloat32;
		for(BUInt i = 0; i < 16 * 13; i++)
			b.data[i] = float(i);
	}
	DataBlock& block(){ return *reinterpret_cast<DataBlock*>(mem.data()); }
};

// feeders: threads that feed the units' blocks, each a share of the units.
void BM_Merge(benchmark::State& state){
	const BUInt		n = state.range(0);
	const BUInt		feeders = state.range(1);
	const BUInt32		window = 1024;		// merged blocks ahead of the reader at most
	Units			u(n);
	std::atomic<BUInt32>	read{0};
	std::atomic<bool>	done{false};
	std::vector<UnitBlock>	blocks;
	BUInt32			seq = 0;
	double			cpu0;

	for(BUInt s = 1; s <= n; s++)
		blocks.emplace_back(s);

	std::thread	reader([&]{
		while(!done){
			if(u.dataWait(0, 10000))
				continue;
			while(u.dataRead(0)){
				u.dataDone(0);
				read++;
			}
		}
	});

	cpu0 = cpuSeconds();
	for(auto _ : state){
		// One iteration: 256 sequence numbers of every unit.
		const BUInt32	from = seq;
		const BUInt32	to = seq + 256;

		while(from - read.load() > window)
			std::this_thread::yield();

		auto feed = [&](BUInt first, BUInt step){
			for(BUInt32 q = from; q < to; q++){
				for(BUInt s = first; s < n; s += step){
					blocks[s].block().sequence = q;
					u.sendDataQueue(blocks[s].block());
				}
			}
		};
		if(feeders <= 1){
			feed(0, 1);
		}
		else {
			// Each feeder owns its own units' blocks.
			std::vector<std::thread>	t;
			for(BUInt f = 0; f < feeders; f++)
				t.emplace_back(feed, f, feeders);
			for(auto& th : t)
				th.join();
		}
		seq = to;
	}
	// The merge gives up a block that stays incomplete too long (a loaded
	// machine can starve a feeder), so the reader may never see every
	// sequence number: wait while it still makes progress.
	BUInt32	last = read.load();
	auto	still = std::chrono::steady_clock::now();
	while(read.load() != seq){
		if(read.load() != last){
			last = read.load();
			still = std::chrono::steady_clock::now();
		}
		else if(std::chrono::steady_clock::now() - still > std::chrono::seconds(2))
			break;
		std::this_thread::yield();
	}
	double cpu = cpuSeconds() - cpu0;
	done = true;
	reader.join();

	double unitBlocks = double(seq) * n;
	state.counters["unitBlocks/s"] = benchmark::Counter(unitBlocks, benchmark::Counter::kIsRate);
	state.counters["merged/s"] = benchmark::Counter(double(seq), benchmark::Counter::kIsRate);
	state.counters["cpuNs/unitBlock"] = cpu * 1e9 / unitBlocks;
	state.counters["overruns"] = u.dataOverruns();
	state.counters["notRead"] = double(seq - read.load());
}

// Merged blocks of one unit queued behind the closed gate, as many as the
// limits hold.
class Queued : public KaltrionUnits {
public:
	Queued(BUInt blocks){
		dataSetSources(1, 16);
		dataSetInputLimits(blocks, 3600000);
		dataSetOutputLimit(blocks);
		dataSetNumStreams(1);
		start();
	}
	~Queued(){ stop(); }
};

void BM_ProcessBatch(benchmark::State& state){
	const BUInt		blocks = state.range(0);
	Queued			u(blocks);
	UnitBlock		b(1);
	std::vector<DataBlock*>	lent(4096);
	BUInt32			seq = 0;
	BUInt			n;

	for(auto _ : state){
		for(BUInt i = 0; i < blocks; i++){
			b.block().sequence = seq++;
			u.sendDataQueue(b.block());
		}
		auto	t0 = std::chrono::steady_clock::now();

		u.dataStreamEnable(true);
		while(u.dataAvailable(0) < blocks)
			std::this_thread::yield();
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
		u.dataStreamEnable(false);
		while((n = u.dataReadBatch(0, lent.data(), BUInt(lent.size()))))
			u.dataDoneBatch(0, n);
	}
	state.counters["blocks/s"] = benchmark::Counter(double(blocks) * state.iterations(), benchmark::Counter::kIsRate);
	state.counters["overruns"] = u.dataOverruns();
}

}

BENCHMARK(BM_Merge)->ArgNames({ "units", "feeders" })
	->Args({ 1, 1 })->Args({ 4, 1 })->Args({ 32, 1 })->Args({ 4, 4 })->Args({ 32, 4 })
	->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ProcessBatch)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
