/*******************************************************************************
 *	GraphSpectrum.cpp	Amplitude spectrum of a channel's samples, in decibels
 *******************************************************************************
 */
#include "controls/GraphSpectrum.h"
#include <fftw3.h>
#include <float.h>
#include <math.h>

using namespace KaltrionApi;

double spectrumCalibration(const ChannelConfig& config){
	double	c = fabs(config.scale / config.pgaGain);

	if(config.attenuator)
		c *= fabs(config.calibScaleAtten1);
	if(!(c > 0.0) || !isfinite(c))
		return 1.0;
	return c;
}

// Code that ran before on this thread (the paint of the plots, here) may leave
// the upper halves of the AVX registers in use; the SSE code of the window and
// the transform (libm, FFTW) then runs several times slower until they are
// cleared (the AVX to SSE transition penalty). Clearing them changes no value.
static void avxUpperClear(){
#if defined(__x86_64__) || defined(__i386__)
	if(__builtin_cpu_supports("avx"))
		__asm__ volatile("vzeroupper");
#endif
}

QVector<QPointF> spectrumPoints(const double* samples, int count, double sampleRate, double calibration){
	QVector<QPointF>	points;
	const int		n = count;
	const int		half = n / 2;
	double*			w;
	fftw_complex*		out;
	fftw_plan		plan;
	double			cdB;

	if((n < 2) || !samples)
		return points;
	if(!isfinite(sampleRate))
		sampleRate = 0.0;
	if(!(calibration > 0.0) || !isfinite(calibration))
		calibration = 1.0;

	avxUpperClear();
	w = static_cast<double*>(fftw_malloc(sizeof(double) * size_t(n)));
	out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(half + 1)));
	if(!w || !out){
		fftw_free(w);
		fftw_free(out);
		return points;
	}
	for(int i = 0; i < n; i++)
		w[i] = samples[i] * 0.5 * (1.0 - cos(6.283185307179586 * i / n));

	// FFTW_ESTIMATE plans without touching the arrays, so w is planned after it is filled.
	plan = fftw_plan_dft_r2c_1d(n, w, out, FFTW_ESTIMATE);
	if(plan){
		fftw_execute(plan);
		cdB = 20.0 * log10(calibration);
		points.resize(half);
		for(int k = 0; k < half; k++){
			double	m = sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) / half;

			if(!(m >= DBL_MIN))
				m = DBL_MIN;
			points[k] = QPointF(k * sampleRate / n, 20.0 * log10(m) - cdB);
		}
		fftw_destroy_plan(plan);
	}
	fftw_free(out);
	fftw_free(w);
	return points;
}

QVector<QPointF> spectrumPoints(const QVector<double>& samples, double sampleRate, double calibration){
	return spectrumPoints(samples.constData(), samples.size(), sampleRate, calibration);
}
