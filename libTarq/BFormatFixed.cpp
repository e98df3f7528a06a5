/*******************************************************************************
 *	BFormatFixed.cpp	Locale-independent "%f" formatting of doubles
 *******************************************************************************
 */
#include "BFormatFixed.h"
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <locale.h>
#include <math.h>

static const char digitPairs[] =
	"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
	"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
	"8081828384858687888990919293949596979899";

// Writes the digits of n backwards, the last one just before e (the caller
// has counted them).
template <class T> static inline void writeDigitsBefore(char* e, T n){
	while(n >= 100){
		T	r = n % 100;

		n /= 100;
		e -= 2;
		memcpy(e, digitPairs + 2 * r, 2);
	}
	if(n >= 10)
		memcpy(e - 2, digitPairs + 2 * n, 2);
	else
		e[-1] = '0' + n;
}

// Writes n in decimal at p; returns the number of characters.
static inline int writeUnsigned(char* p, uint64_t n){
	if(n < 10){
		*p = '0' + n;
		return 1;
	}
	if(n < 100){
		memcpy(p, digitPairs + 2 * n, 2);
		return 2;
	}

	int		len = 3;

	for(uint64_t t = n / 1000; t; t /= 10)
		len++;
	writeDigitsBefore(p + len, n);
	return len;
}

// mant × 10^6 / 2^k (k from 1 to 63) rounded to the nearest integer with
// ties to even, as the C library rounds in the default rounding mode; exact
// while mant × 10^6 stays below 2^64.
static inline uint64_t scaledRound(uint64_t mant, int k){
	uint64_t	num = mant * 1000000u;
	uint64_t	q = num >> k;
	uint64_t	rem = num & ((uint64_t(1) << k) - 1);
	uint64_t	half = uint64_t(1) << (k - 1);

	return q + ((rem > half) | ((rem == half) & q));
}

// The point and six decimals of fp (below 10^6) at p; returns the end.
static inline char* writeDecimals(char* p, unsigned fp){
	*p++ = '.';
	memcpy(p, digitPairs + 2 * (fp / 10000), 2);
	memcpy(p + 2, digitPairs + 2 * ((fp / 100) % 100), 2);
	memcpy(p + 4, digitPairs + 2 * (fp % 100), 2);
	return p + 6;
}

static int formatSlow(char* buf, double v){
	// newlocale is costly; one C locale object serves every thread.
	static locale_t	cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
	locale_t	old = uselocale(cLocale);
	int		n = snprintf(buf, formatFixedMax, "%f", v);

	uselocale(old);
	return n;
}

int formatFixed6(char* buf, double v){
	uint64_t	bits;
	char*		p = buf;

	memcpy(&bits, &v, sizeof(bits));

	int		negative = bits >> 63;
	int		exp = (bits >> 52) & 0x7FF;
	uint64_t	mant = bits & ((uint64_t(1) << 52) - 1);

	if(exp == 0x7FF){
		const char*	t = mant ? (negative ? "-nan" : "nan") : (negative ? "-inf" : "inf");

		strcpy(buf, t);
		return strlen(t);
	}
	// Values of 2^63 and above are left to the C library.
	if(exp >= 1023 + 63)
		return formatSlow(buf, v);

	// v = mant × 2^e exactly.
	int	e;

	if(exp == 0){
		e = 1 - 1075;
	}
	else {
		mant |= uint64_t(1) << 52;
		e = exp - 1075;
	}

	if(negative)
		*p++ = '-';

	// q = v × 10^6 rounded to the nearest integer, ties to even (the C library's
	// rounding in the default rounding mode), computed without any inexact step.
	uint64_t	ip;
	unsigned	fp;

	if(mant == 0){
		ip = 0;
		fp = 0;
	}
	else {
		int	tz = __builtin_ctzll(mant);

		mant >>= tz;
		e += tz;

		if(e < 0 && e > -64 && mant < (uint64_t(1) << 44)){
			// Values from floats and most others: 64 bits are enough.
			uint64_t	q = scaledRound(mant, -e);

			ip = q / 1000000u;
			fp = unsigned(q % 1000000u);
		}
		else {
			unsigned __int128	q;

			if(e >= 0){
				q = ((unsigned __int128)mant * 1000000u) << e;
			}
			else if(-e >= 127){
				// num < 2^73, so v × 10^6 < 2^-54: rounds to 0.
				q = 0;
			}
			else {
				unsigned __int128	num = (unsigned __int128)mant * 1000000u;
				int			k = -e;
				unsigned __int128	one = (unsigned __int128)1 << k;
				unsigned __int128	rem = num & (one - 1);
				unsigned __int128	half = one >> 1;

				q = num >> k;
				if(rem > half || (rem == half && (q & 1)))
					q++;
			}
			ip = uint64_t(q / 1000000u);
			fp = unsigned(q % 1000000u);
		}
	}

	p += writeUnsigned(p, ip);
	p = writeDecimals(p, fp);
	*p = 0;
	return p - buf;
}

// Writes n (below 10^8) in decimal at p; returns the number of characters.
static inline int writeSmall(char* p, uint32_t n){
	int	len;

	if(n < 100){
		if(n < 10){
			*p = '0' + n;
			return 1;
		}
		memcpy(p, digitPairs + 2 * n, 2);
		return 2;
	}
	if(n < 10000)
		len = (n < 1000) ? 3 : 4;
	else if(n < 1000000)
		len = (n < 100000) ? 5 : 6;
	else
		len = (n < 10000000) ? 7 : 8;
	writeDigitsBefore(p + len, n);
	return len;
}

int formatFixed6f(char* buf, float v){
	uint32_t	bits;

	memcpy(&bits, &v, sizeof(bits));

	// The digital channels: nothing but 0 and 1.
	if(bits == 0){
		memcpy(buf, "0.000000", 8);
		return 8;
	}
	if(bits == 0x3F800000){
		memcpy(buf, "1.000000", 8);
		return 8;
	}

	uint32_t	exp = (bits >> 23) & 0xFF;
	uint64_t	mant = bits & 0x7FFFFF;
	int		e;

	// Infinities, NaN and values of 2^40 and above take the general path.
	if(exp >= 127 + 40){
		char	t[formatFixedMax];
		int	n = formatFixed6(t, double(v));

		memcpy(buf, t, n);
		return n;
	}

	char*	p = buf;
	uint64_t	ip;
	uint32_t	fp;

	if(bits >> 31)
		*p++ = '-';
	if(exp == 0){
		e = 1 - 150;
	}
	else {
		mant |= uint64_t(1) << 23;
		e = int(exp) - 150;
	}

	if(e >= 0){
		ip = mant << e;
		fp = 0;
	}
	else if(e > -45){
		// v × 10^6 = mant × 10^6 / 2^k, below 2^44 before the shift: exact in
		// 64 bits.
		uint64_t	q = scaledRound(mant, -e);

		ip = q / 1000000u;
		fp = uint32_t(q - ip * 1000000u);
	}
	else {
		// Below 2^-21: v × 10^6 is below 1/2 and rounds to 0.
		ip = 0;
		fp = 0;
	}

	if(ip < 100000000u)
		p += writeSmall(p, uint32_t(ip));
	else
		p += writeUnsigned(p, ip);
	p = writeDecimals(p, fp);
	return p - buf;
}
