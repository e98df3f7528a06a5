// The spectrum of the Graphs page's single-channel view, against numpy's rfft
// (tests/gui/numpy_spectrum.py under Debian's python3) and closed forms.
#include "controls/GraphSpectrum.h"
#include "TestSkip.h"
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace KaltrionApi;

namespace {

const char*	python = "/usr/bin/python3";

// A test signal: DC, a sine between bins, one on a bin, and a little noise
// (so that no bin lies in the rounding floor).
std::vector<double> signal(int n, double fs, double dc){
	std::vector<double>	x(static_cast<size_t>(n));
	BUInt32			seed = 12345;

	for(int i = 0; i < n; i++){
		seed = seed * 1664525u + 1013904223u;
		double	noise = (seed / 4294967296.0 - 0.5) * 2e-3;

		x[size_t(i)] = dc + 1.5 * sin(2 * M_PI * 437.3 * i / fs) + 0.25 * sin(2 * M_PI * 3.0 * i / n) + noise;
	}
	return x;
}

struct Case {
	const char*		name;
	int			n;
	double			fs;
	double			c;
	std::vector<double>	x;
};

std::vector<Case> numpyCases(){
	return {
		{ "N=1", 1, 4000.0, 1.0, signal(1, 4000.0, 0.5) },
		{ "N=2", 2, 4000.0, 1.0, { 3.0, -5.0 } },
		{ "N=997 at 4000 Hz", 997, 4000.0, 1.0, signal(997, 4000.0, 0.2) },
		{ "N=1000 at 4000 Hz", 1000, 4000.0, 2.5, signal(1000, 4000.0, -0.7) },
		{ "N=4096", 4096, 16000.0, 0.01, signal(4096, 16000.0, 0.0) },
		{ "N=13000", 13000, 128000.0, 1.0, signal(13000, 128000.0, 1.0) },
		{ "constant", 1000, 4000.0, 1.0, std::vector<double>(1000, 2.5) },
		{ "attenuator", 1000, 4000.0, 25.0, signal(1000, 4000.0, 0.1) },
	};
}

bool haveNumpy(){
	std::string	cmd = std::string(python) + " -c 'import numpy' >/dev/null 2>&1";
	return system(cmd.c_str()) == 0;
}

std::string readAll(const std::string& path){
	std::string	s;
	FILE*		f = fopen(path.c_str(), "rb");
	char		buf[65536];
	size_t		n;

	if(!f)
		return s;
	while((n = fread(buf, 1, sizeof(buf), f)) > 0)
		s.append(buf, n);
	fclose(f);
	return s;
}

void put(std::string& s, const void* p, size_t n){
	s.append(static_cast<const char*>(p), n);
}

}

// Every case in one run of numpy: each bin above -140 dB within 1e-9 dB, every
// frequency as numpy gives it.
TEST(Spectrum, MatchesNumpy){
	if(!haveNumpy())
		KALTRION_SKIP_MISSING(std::string(python) + " with numpy is not available for the reference spectra");

	std::vector<Case>	cases = numpyCases();
	char			dir[] = "/tmp/kaltrion-spectrum-XXXXXX";
	std::string		in;

	ASSERT_TRUE(mkdtemp(dir));
	for(const Case& c : cases){
		int64_t	n = c.n;

		put(in, &n, 8);
		put(in, &c.fs, 8);
		put(in, &c.c, 8);
		put(in, c.x.data(), 8 * c.x.size());
	}
	std::string	inPath = std::string(dir) + "/cases", outPath = std::string(dir) + "/spectra";
	FILE*		f = fopen(inPath.c_str(), "wb");

	ASSERT_TRUE(f);
	ASSERT_EQ(fwrite(in.data(), 1, in.size(), f), in.size());
	fclose(f);
	std::string	cmd = std::string(python) + " " + KALTRION_SOURCE_DIR + "/tests/gui/numpy_spectrum.py " + inPath + " " + outPath;
	int		status = system(cmd.c_str());
	std::string	out = readAll(outPath);

	unlink(inPath.c_str());
	unlink(outPath.c_str());
	rmdir(dir);
	ASSERT_EQ(status, 0) << cmd;

	size_t	at = 0;
	for(const Case& c : cases){
		SCOPED_TRACE(c.name);
		int64_t		k;

		ASSERT_LE(at + 8, out.size());
		memcpy(&k, out.data() + at, 8);
		at += 8;
		ASSERT_EQ(k, c.n / 2);
		ASSERT_LE(at + 16 * size_t(k), out.size());
		std::vector<double>	ref(size_t(2 * k));
		// A case of fewer than two samples has no bin: an empty vector's data() may be null.
		if(k > 0)
			memcpy(ref.data(), out.data() + at, 16 * size_t(k));
		at += 16 * size_t(k);

		QVector<QPointF>	p = spectrumPoints(c.x.data(), c.n, c.fs, c.c);
		int			compared = 0;
		double			worst = 0;

		ASSERT_EQ(p.size(), k);
		for(int i = 0; i < k; i++){
			EXPECT_NEAR(p[i].x(), ref[size_t(2 * i)], 1e-12 * c.fs) << "bin " << i;
			ASSERT_TRUE(qIsFinite(p[i].y())) << "bin " << i;
			if(ref[size_t(2 * i + 1)] > -140.0){
				worst = qMax(worst, qAbs(p[i].y() - ref[size_t(2 * i + 1)]));
				EXPECT_NEAR(p[i].y(), ref[size_t(2 * i + 1)], 1e-9) << "bin " << i;
				compared++;
			}
		}
		// The noise keeps nearly every bin of the signals in the comparison.
		if(strcmp(c.name, "constant"))
			EXPECT_GE(compared, k - k / 50);
		else
			EXPECT_EQ(compared, 2);
		RecordProperty(std::string(c.name) + " worst dB", QString::number(worst, 'g', 3).toStdString());
	}
	EXPECT_EQ(at, out.size());
}

TEST(Spectrum, ClosedForms){
	// N = 1000 at 4000 Hz: 500 points from 0 Hz in steps of 4 Hz.
	std::vector<double>	x = signal(1000, 4000.0, 0.0);
	QVector<QPointF>	p = spectrumPoints(x.data(), 1000, 4000.0, 1.0);

	ASSERT_EQ(p.size(), 500);
	for(int k = 0; k < 500; k++)
		EXPECT_EQ(p[k].x(), 4.0 * k);
	EXPECT_EQ(p.last().x(), 1996.0);

	// A constant a: bin 0 at 20 log10(a), bin 1 at 20 log10(a / 2), the rest
	// in the rounding floor (the window sums to N / 2, its first harmonic to N / 4).
	std::vector<double>	a(1000, 2.5);
	p = spectrumPoints(a.data(), 1000, 4000.0, 1.0);
	ASSERT_EQ(p.size(), 500);
	EXPECT_NEAR(p[0].y(), 20 * log10(2.5), 1e-9);
	EXPECT_NEAR(p[1].y(), 20 * log10(1.25), 1e-9);
	for(int k = 2; k < 500; k++)
		EXPECT_LT(p[k].y(), -200.0) << k;

	// N = 2: half is 1, one bin: w = (0, x1).
	double	two[2] = { 3.0, -5.0 };
	p = spectrumPoints(two, 2, 4000.0, 1.0);
	ASSERT_EQ(p.size(), 1);
	EXPECT_EQ(p[0].x(), 0.0);
	EXPECT_NEAR(p[0].y(), 20 * log10(5.0), 1e-12);

	// The vector form is the same.
	QVector<double>	v{ 3.0, -5.0 };
	EXPECT_EQ(spectrumPoints(v, 4000.0, 1.0), p);
}

// N = 0 and 1 give no points; nothing else gives an undefined one.
TEST(Spectrum, EveryPointFinite){
	double			one = 4.0;
	std::vector<double>	zeros(64, 0.0);
	std::vector<double>	x = signal(64, 1000.0, 0.0);

	EXPECT_TRUE(spectrumPoints(nullptr, 0, 4000.0, 1.0).isEmpty());
	EXPECT_TRUE(spectrumPoints(&one, 0, 4000.0, 1.0).isEmpty());
	EXPECT_TRUE(spectrumPoints(&one, 1, 4000.0, 1.0).isEmpty());
	EXPECT_TRUE(spectrumPoints(&one, -3, 4000.0, 1.0).isEmpty());
	EXPECT_TRUE(spectrumPoints(nullptr, 64, 4000.0, 1.0).isEmpty());
	EXPECT_TRUE(spectrumPoints(QVector<double>(), 4000.0, 1.0).isEmpty());

	struct Row { const char* name; const double* x; double fs; double c; double freq1; };
	const Row	rows[] = {
		{ "all zero", zeros.data(), 1000.0, 1.0, 1000.0 / 64 },
		{ "zero gain factor", x.data(), 1000.0, 0.0, 1000.0 / 64 },
		{ "infinite factor", x.data(), 1000.0, INFINITY, 1000.0 / 64 },
		{ "undefined factor", x.data(), 1000.0, NAN, 1000.0 / 64 },
		{ "undefined rate", x.data(), NAN, 1.0, 0.0 },
		{ "infinite rate", x.data(), INFINITY, 1.0, 0.0 },
	};
	QVector<QPointF>	plain = spectrumPoints(x.data(), 64, 1000.0, 1.0);

	for(const Row& r : rows){
		SCOPED_TRACE(r.name);
		QVector<QPointF>	p = spectrumPoints(r.x, 64, r.fs, r.c);

		ASSERT_EQ(p.size(), 32);
		for(const QPointF& q : p)
			ASSERT_TRUE(qIsFinite(q.x()) && qIsFinite(q.y()));
		EXPECT_EQ(p[1].x(), r.freq1);
		if(r.x == x.data()){
			EXPECT_EQ(p[5].y(), plain[5].y());		// an unusable factor counts as 1
		}
	}
	// A bin of magnitude 0 sits at the smallest normal double.
	EXPECT_EQ(spectrumPoints(zeros.data(), 64, 1000.0, 1.0)[3].y(), 20 * log10(DBL_MIN));
}

TEST(Spectrum, Calibration){
	struct Row { double scale; double gain; BUInt8 atten; double atten1; double c; };
	const Row	rows[] = {
		{ 5, 2, 0, 10, 2.5 },
		{ 5, 2, 1, 10, 25 },		// the attenuator's factor
		{ 5, 2, 2, 10, 25 },		// any byte but 0
		{ -5, 2, 0, 10, 2.5 },		// a magnitude
		{ 5, 2, 1, -10, 25 },
		{ 5, 0, 0, 10, 1 },		// zero gain: no usable factor
		{ 0, 2, 0, 10, 1 },
		{ 5, 2, 1, 0, 1 },
		{ NAN, 2, 0, 10, 1 },
		{ 5, 2, 0, NAN, 2.5 },		// unused without the attenuator
	};

	EXPECT_EQ(spectrumCalibration(ChannelConfig()), 1.0);
	for(const Row& r : rows){
		ChannelConfig	c;

		c.scale = r.scale;
		c.pgaGain = r.gain;
		c.attenuator = r.atten;
		c.calibScaleAtten1 = r.atten1;
		EXPECT_DOUBLE_EQ(spectrumCalibration(c), r.c) << r.scale << " " << r.gain << " " << int(r.atten) << " " << r.atten1;
	}
}

// With the attenuator in, the whole spectrum moves down by 20 log10(calibScaleAtten1).
TEST(Spectrum, AttenuatorShift){
	ChannelConfig		c;
	std::vector<double>	x = signal(997, 4000.0, 0.3);

	c.scale = 5;
	c.pgaGain = 2;
	c.calibScaleAtten1 = 10;
	QVector<QPointF>	off = spectrumPoints(x.data(), 997, 4000.0, spectrumCalibration(c));
	c.attenuator = 1;
	QVector<QPointF>	on = spectrumPoints(x.data(), 997, 4000.0, spectrumCalibration(c));

	ASSERT_EQ(on.size(), 498);
	ASSERT_EQ(off.size(), 498);
	for(int k = 0; k < on.size(); k++){
		EXPECT_EQ(on[k].x(), off[k].x());
		EXPECT_NEAR(off[k].y() - on[k].y(), 20.0, 1e-9) << k;
	}
}
