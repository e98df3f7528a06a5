// formatFixed6 against the C library's "%f" in the C locale.
#include <gtest/gtest.h>
#include "BFormatFixed.h"
#include "GermanLocale.h"
#include "TestSkip.h"
#include <stdio.h>
#include <string.h>
#include <math.h>
#include <limits>
#include <random>
#include <string>

static std::string libc(double v){
	char	buf[400];

	snprintf(buf, sizeof(buf), "%f", v);
	return buf;
}

static std::string ours(double v){
	char	buf[formatFixedMax];
	int	n = formatFixed6(buf, v);

	EXPECT_EQ(n, int(strlen(buf)));
	return std::string(buf, n);
}

static double bitsToDouble(uint64_t b){
	double	v;

	memcpy(&v, &b, 8);
	return v;
}

TEST(BFormatFixed, TableOfValues){
	const double	inf = std::numeric_limits<double>::infinity();
	const double	values[] = {
		0.0, -0.0, 1.0, -1.0, 2.0, 10.0, 100.0, 12345.0, -98765.0, 4294967296.0,
		0.5, -0.5, 1.5, 2.5, 0.25, 0.125, 1e-6, -1e-6, 5e-7, -5e-7, 4.9999999e-7,
		5.0000001e-7, 1.5e-6, 2.5e-6, 3.5e-6, 0.0000005, 0.0000015, 0.0000025,
		0.1, 0.2, 0.3, 1.0 / 3.0, -2.0 / 3.0, 3.14159265358979, 2.718281828459045,
		123456.7890125, 1.0000005, 1.0000015, 0.9999995, 0.99999949999, 9.9999995,
		999999.9999995, 1e-300, -1e-300, 4.9e-324, -4.9e-324, 2.2250738585072014e-308,
		1e6, 1e9, 1e12, 1e15, 1e17, 1e18, 9.2233720368547e18, 9.2233720368547758e18,
		9.3e18, 1e19, 1.8446744073709552e19, 1e20, 1e22, 1e30, 1.7976931348623157e308,
		-1.7976931348623157e308, 3.4028234663852886e38, 1.1754943508222875e-38,
		inf, -inf, std::nan(""), -std::nan(""), 0.0000004999999999999999,
		0.00000050000000000000001, 1e-7, 1e-8, -1e-10, 8589934591.9999995,
		double(1.1f), double(-2.7f), double(0.1f), double(16777217.0f), 65535.99999949,
	};

	for(double v : values)
		EXPECT_EQ(ours(v), libc(v)) << "value bits " << std::hexfloat << v;
}

// Halves of whole millionths are the rounding ties: every one must round to even.
TEST(BFormatFixed, RoundingTies){
	for(int i = -4000; i <= 4000; i++){
		double	v = (i + 0.5) / 1048576.0;	// exact binary fractions near ties
		EXPECT_EQ(ours(v), libc(v)) << v;
		double	w = i * 0.5e-6;
		EXPECT_EQ(ours(w), libc(w)) << w;
		double	x = i + 0.0000005;
		EXPECT_EQ(ours(x), libc(x)) << x;
	}
	// k / 128 with k odd is k × 7812.5 millionths: an exact tie, whatever k.
	for(int i = 0; i < 5000; i++){
		double	v = (2 * i + 1) / 128.0;
		EXPECT_EQ(ours(v), libc(v)) << v;
		EXPECT_EQ(ours(-v), libc(-v)) << -v;
		double	big = (2.0 * i + 1 + 1e9) / 128.0;
		EXPECT_EQ(ours(big), libc(big)) << big;
	}
	EXPECT_EQ(ours(1 / 128.0), "0.007812");
	EXPECT_EQ(ours(3 / 128.0), "0.023438");
}

TEST(BFormatFixed, RandomDoublesAndFloats){
	std::mt19937_64	rng(12345);

	for(int i = 0; i < 300000; i++){
		uint64_t	b = rng();
		double		v = bitsToDouble(b);
		EXPECT_EQ(ours(v), libc(v)) << std::hexfloat << v;

		// Magnitudes that matter to data files: scaled values from 1e-9 to 1e14.
		double		s = std::uniform_real_distribution<double>(-1, 1)(rng) *
				    pow(10.0, std::uniform_int_distribution<int>(-9, 14)(rng));
		EXPECT_EQ(ours(s), libc(s)) << std::hexfloat << s;

		uint32_t	fb = uint32_t(rng());
		float		f;
		memcpy(&f, &fb, 4);
		EXPECT_EQ(ours(f), libc(f)) << std::hexfloat << f;
		if(HasFailure())
			break;
	}
}

// Neither the fast path nor the fallback for large values may take the decimal comma.
TEST(BFormatFixed, GermanLocaleKeepsThePoint){
	std::string	why;

	if(!setGermanLocale(why))
		KALTRION_SKIP_MISSING(why);
	EXPECT_EQ(libc(1.5), "1,500000");
	EXPECT_EQ(ours(1.5), "1.500000");
	EXPECT_EQ(ours(-0.25), "-0.250000");
	EXPECT_EQ(ours(1e20), "100000000000000000000.000000");
	EXPECT_EQ(ours(-3.0e25), "-30000000000000000570425344.000000");
	resetLocale();
}

// Every 1024th float bit pattern, and values on both sides of the switch between
// 64-bit and 128-bit arithmetic (odd mantissas near 2^44, exponents near -64).
TEST(BFormatFixed, FloatSweepAndPathBoundaries){
	for(uint64_t b = 0; b < (uint64_t(1) << 32); b += 1024 + 7){
		uint32_t	fb = uint32_t(b);
		float		f;

		memcpy(&f, &fb, 4);
		ASSERT_EQ(ours(f), libc(f)) << std::hexfloat << f;
	}

	std::mt19937_64	rng(99);

	for(int e = -72; e <= -50; e++){
		for(int i = 0; i < 2000; i++){
			uint64_t	m = (rng() & ((uint64_t(1) << 45) - 1)) | 1;
			double		v = ldexp(double(m), e);

			ASSERT_EQ(ours(v), libc(v)) << std::hexfloat << v;
			ASSERT_EQ(ours(-v), libc(-v)) << std::hexfloat << v;
		}
	}
}

static std::string oursFloat(float v){
	char	buf[formatFixedMax];
	int	n = formatFixed6f(buf, v);

	return std::string(buf, n);
}

static float bitsToFloat(uint32_t b){
	float	v;

	memcpy(&v, &b, 4);
	return v;
}

// The float path gives the text "%f" gives for the float widened to double.
TEST(BFormatFixed, FloatTableOfValues){
	const float	inf = std::numeric_limits<float>::infinity();
	const float	values[] = {
		0.0f, -0.0f, 1.0f, -1.0f, bitsToFloat(0x3F800001), bitsToFloat(0x3F7FFFFF), 2.0f, 0.5f, -0.5f,
		1e-6f, -1e-6f, 5e-7f, -5e-7f, 4.76837158203125e-7f /* 2^-21 */, 9.5367431640625e-7f /* 2^-20 */,
		bitsToFloat(0x35000000), bitsToFloat(0x34FFFFFF), bitsToFloat(0x35800000),
		0.1f, 0.2f, 0.3f, 1.1f, -2.7f, 3.14159265f, 123.456f, -9999.999f, 65535.5f,
		8388607.5f, 8388608.0f, 16777215.0f, 16777216.0f, 16777218.0f, 99999999.0f, 100000000.0f,
		1e9f, 1e12f, 1099511627776.0f /* 2^40 */, 1099511562240.0f /* below 2^40 */, 1e20f,
		3.4028234663852886e38f, -3.4028234663852886e38f, 1.1754943508222875e-38f,
		bitsToFloat(1), bitsToFloat(0x80000001), bitsToFloat(0x007FFFFF),
		inf, -inf, std::nanf(""), -std::nanf(""), 1.0f / 128, 3.0f / 128, -5.0f / 128,
	};

	for(float v : values)
		EXPECT_EQ(oursFloat(v), libc(double(v))) << "float bits " << std::hexfloat << v;
}

// A sweep over the whole float range (every 4099th bit pattern: every sign,
// exponent and a spread of mantissas) against the double path, and a sparser
// one against the C library itself.
TEST(BFormatFixed, FloatSweepMatchesTheDoublePath){
	char	d[formatFixedMax];
	char	f[formatFixedMax];
	int	checked = 0;

	for(uint64_t b = 0; b < (uint64_t(1) << 32); b += 4099){
		float	v = bitsToFloat(uint32_t(b));
		int	nd = formatFixed6(d, double(v));
		int	nf = formatFixed6f(f, v);

		if((nd != nf) || memcmp(d, f, nd)){
			ASSERT_EQ(std::string(f, nf), std::string(d, nd)) << "float bits " << std::hex << b;
		}
		if((b % (4099 * 101)) == 0){
			ASSERT_EQ(std::string(d, nd), libc(double(v))) << "float bits " << std::hex << b;
			checked++;
		}
	}
	EXPECT_GT(checked, 10000);
}

// Floats on the rounding ties of whole millionths (multiples of 2^-7 with an
// odd numerator): every one rounds to even, as the C library does.
TEST(BFormatFixed, FloatRoundingTies){
	for(int i = -20000; i <= 20000; i++){
		float	v = (2 * i + 1) / 128.0f;
		EXPECT_EQ(oursFloat(v), libc(double(v))) << v;
		float	w = float(i) * 0.5e-6f;
		EXPECT_EQ(oursFloat(w), libc(double(w))) << w;
	}
}
