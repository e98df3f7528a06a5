// The Graphs page's spectrum (single-channel view): one call of spectrumPoints
// per redraw, on a whole segment of N samples: window, FFTW plan
// (FFTW_ESTIMATE, made anew each call), transform, decibels, plan freed.
// N = 1000 (a quarter second at 4 kHz), 13000, 131072 (about a second at
// 128 kHz) and the prime 131071 (FFTW's slowest kind of size). The second
// benchmark times the plan alone, to show what keeping plans would save.
#include "controls/GraphSpectrum.h"
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <math.h>
#include <vector>

namespace {

std::vector<double> samples(int n){
	std::vector<double>	x(static_cast<size_t>(n));

	for(int i = 0; i < n; i++)
		x[size_t(i)] = 0.3 + 1.5 * sin(2 * M_PI * 437.3 * i / 128000.0) + 1e-3 * ((i * 7919) % 1000) / 1000.0;
	return x;
}

void BM_Spectrum(benchmark::State& state){
	int			n = int(state.range(0));
	std::vector<double>	x = samples(n);

	for(auto _ : state){
		QVector<QPointF>	p = spectrumPoints(x.data(), n, 128000.0, 2.5);
		benchmark::DoNotOptimize(p.constData());
	}
	state.counters["samples/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SpectrumPlanOnly(benchmark::State& state){
	int		n = int(state.range(0));
	double*		w = static_cast<double*>(fftw_malloc(sizeof(double) * size_t(n)));
	fftw_complex*	out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(n / 2 + 1)));

	for(auto _ : state){
		fftw_plan	plan = fftw_plan_dft_r2c_1d(n, w, out, FFTW_ESTIMATE);
		benchmark::DoNotOptimize(plan);
		fftw_destroy_plan(plan);
	}
	fftw_free(out);
	fftw_free(w);
}

}

BENCHMARK(BM_Spectrum)->Arg(1000)->Arg(13000)->Arg(131072)->Arg(131071)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumPlanOnly)->Arg(1000)->Arg(13000)->Arg(131072)->Arg(131071)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
