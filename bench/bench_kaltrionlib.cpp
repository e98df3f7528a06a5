// JSON texts of the KaltrionLib object: a NodeInfo through its member table
// against an AlarmConfig built from the number and enumeration pairs.
//
// Counters: texts/s (rate over real time), bytes/s of JSON written, and
// allocs/text: the heap allocations (malloc, calloc, realloc, and operator new,
// which reaches malloc) made per text, counted by the malloc of this program,
// which every allocation of the process goes through.
#include "KaltrionLib.h"
#include <benchmark/benchmark.h>
#include <stddef.h>
#include <string.h>
#include <atomic>

extern "C" {
void*	__libc_malloc(size_t size);
void*	__libc_calloc(size_t num, size_t size);
void*	__libc_realloc(void* p, size_t size);
}

namespace {

std::atomic<unsigned long>	allocations(0);

}

extern "C" {

void* malloc(size_t size){
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_malloc(size);
}

void* calloc(size_t num, size_t size){
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_calloc(num, size);
}

void* realloc(void* p, size_t size){
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_realloc(p, size);
}

}

using namespace KaltrionApi;

namespace {

NodeInfo nodeInfo(){
	NodeInfo	n;

	n.apiVersion = 2;
	n.hardwareVersion.type = 1;
	n.fpgaVersion.ver0 = 3;
	n.wifiVersion.ver1 = 14;
	n.softwareVersion.ver2 = 159;
	recordTextSet(n.variant, "407k-A");
	recordTextSet(n.serialNumber, "K40700012345");
	n.securityMode = SecurityModeConfig;
	return n;
}

AlarmConfig alarmConfig(){
	AlarmConfig	a;

	a.mode = AlarmModeRange;
	a.output = AlarmOutputRelayOn;
	a.outputChannel = 2;
	a.levelHigh = 4.75f;
	a.levelLow = -0.125f;
	return a;
}

// The caller's name is made once, as a program that keeps its names does;
// the figures are those of the conversion alone.
template <class R> void texts(benchmark::State& state, const char* text, const R& r){
	BString		name = text;
	size_t		bytes = 0;
	unsigned long	before = allocations.load();

	for(auto _ : state){
		BString	t = toBStringJson(name, r);

		bytes += t.len();
		benchmark::DoNotOptimize(t.retStr());
	}
	unsigned long	made = allocations.load() - before;

	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(bytes);
	state.counters["texts/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
	state.counters["allocs/text"] = double(made) / state.iterations();
	state.counters["chars"] = double(bytes) / state.iterations();
}

void BM_NodeInfoText(benchmark::State& state){
	texts(state, "nodeInfo", nodeInfo());
}

void BM_AlarmConfigText(benchmark::State& state){
	texts(state, "alarm", alarmConfig());
}

void BM_VersionText(benchmark::State& state){
	Version	v;

	v.type = 1;
	v.ver0 = 2;
	v.ver1 = 10;
	v.ver2 = 255;
	texts(state, "version", v);
}

}

BENCHMARK(BM_NodeInfoText);
BENCHMARK(BM_AlarmConfigText);
BENCHMARK(BM_VersionText);

BENCHMARK_MAIN();
