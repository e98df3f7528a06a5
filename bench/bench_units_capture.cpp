// Samples per second that a C++ KaltrionUnits subclass receives from one unit:
// the reference for the Python module's figures (bench/python_throughput.py
// runs it against kaltrion-sim --fast and compares). The unit's device URL
// comes from KALTRION_BENCH_DEVICE; without it the benchmark is skipped.
//
// Counters: samples/s, over KALTRION_BENCH_SECONDS (default 3) of a run, the
// reader draining stream 0 in dataEvent as a Python subclass would; and
// cpuUs/block, the process's CPU time (all threads) per 13-sample block.
#include "KaltrionUnits.h"
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <atomic>

using namespace KaltrionApi;

namespace {

double clockSeconds(clockid_t clock){
	struct timespec	t;

	clock_gettime(clock, &t);
	return t.tv_sec + t.tv_nsec * 1e-9;
}

double monotonicSeconds(){
	return clockSeconds(CLOCK_MONOTONIC);
}

class Reader : public KaltrionUnits {
public:
	Reader() : osamples(0){}
	~Reader(){ stop(); }

	void dataEvent(BUInt){
		while(dataAvailable(0)){
			DataBlock*	b = dataRead(0);

			osamples += b->numSamples;
			dataDone(0);
		}
	}

	std::atomic<BUInt64>	osamples;
};

void BM_UnitsCapture(benchmark::State& state){
	const char*	device = getenv("KALTRION_BENCH_DEVICE");
	const char*	secondsText = getenv("KALTRION_BENCH_SECONDS");
	const double	seconds = secondsText ? atof(secondsText) : 3.0;
	double		rate = 0;
	double		cpuPerBlock = 0;

	if(!device){
		state.SkipWithError("KALTRION_BENCH_DEVICE not set");
		return;
	}
	for(auto _ : state){
		Reader	r;
		BError	err;

		if((err = r.unitAdd("", device)) || (err = r.unitSetEnabled(0, true)) || (err = r.unitsConnect()) ||
			(err = r.dataSetNumStreams(1)) || (err = r.start()) || (err = r.sendDataEnable(DataSendRaw))){
			state.SkipWithError(err.getString().retStr());
			return;
		}
		r.setMode(ModeRun);
		double		t0 = monotonicSeconds();
		double		c0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
		BUInt64		s0 = r.osamples;
		while(monotonicSeconds() - t0 < seconds)
			delayMs(10);
		rate = (r.osamples - s0) / (monotonicSeconds() - t0);
		cpuPerBlock = (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e6 * 13 / double(r.osamples - s0 + 1);
		r.setMode(ModeIdle);
		r.clear();
	}
	state.counters["samples/s"] = rate;
	state.counters["cpuUs/block"] = cpuPerBlock;
}

BENCHMARK(BM_UnitsCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}

BENCHMARK_MAIN();
