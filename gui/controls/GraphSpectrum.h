/*******************************************************************************
 *	GraphSpectrum.h	Amplitude spectrum of a channel's samples, in decibels
 *******************************************************************************
 *
 * The spectrum of the Graphs page's single-channel view. For N samples x at
 * the sample rate fs, with half = N / 2 (rounded down):
 *	w[i] = x[i] × 0.5 × (1 − cos(2π i / N))		periodic Hann window
 *	X = the real-to-complex DFT of w			(FFTW, double)
 *	point k = (k × fs / N, 20 log10(|X[k]| / half) − 20 log10(c))
 * for k = 0 to half − 1 (the bin at N / 2 is not shown). The window's gain is
 * not made up for: a sine that fills a bin shows about 6 dB below its
 * amplitude. c is the channel's calibration factor (spectrumCalibration).
 *
 * Every point is finite: a bin of magnitude 0 shows the smallest normal
 * double (about −6150 dB, far below any axis) instead of minus infinity, and
 * an unusable factor c counts as 1. N = 0 and N = 1 give no points.
 *
 * The transform is planned (FFTW_ESTIMATE) and freed on every call. FFTW's
 * planner is not reentrant: call these from the Qt main thread only, the one
 * thread of the program that uses FFTW.
 */
#ifndef GraphSpectrum_h
#define GraphSpectrum_h	1

#include "KaltrionD.h"
#include <QPointF>
#include <QVector>

/// c of a channel: |scale / pgaGain|, times |calibScaleAtten1| when its
/// attenuator byte is not zero; 1.0 when that is zero or not finite (a zero
/// gain, an unset record).
double			spectrumCalibration(const KaltrionApi::ChannelConfig& config);

/// The N / 2 spectrum points of count samples (see above); a sample rate that
/// is not finite counts as 0. Empty for a count below 2 or no samples.
QVector<QPointF>	spectrumPoints(const double* samples, int count, double sampleRate, double calibration);
QVector<QPointF>	spectrumPoints(const QVector<double>& samples, double sampleRate, double calibration);

#endif
