/*******************************************************************************
 *	BFormatFixed.h	Locale-independent "%f" formatting of doubles
 *******************************************************************************
 *
 * formatFixed6 writes a double exactly as printf's "%f" does in the C locale
 * (six decimals, correctly rounded with ties to even, "-" for any value with the
 * sign bit set, "inf", "-inf", "nan", "-nan"), whatever locale the process or
 * thread runs in. Values below 2^63 in magnitude are converted with integer
 * arithmetic only; larger ones go through snprintf under the C locale of the
 * calling thread (uselocale), so they too never see a decimal comma.
 *
 * formatFixed6f writes a float the same way (the text of "%f" of the float
 * widened to double, byte for byte) on a shorter path: 0 and 1, the values of
 * the digital channels, are copied whole, and every float below 2^40 in
 * magnitude is converted with one 64-bit multiply and shift. It is what the
 * csv writer formats its values with.
 *
 * Threads: reentrant, no shared state beyond a C locale object created once.
 */
#ifndef BFormatFixed_h
#define BFormatFixed_h

/// Room for the longest text formatFixed6 writes, its NUL included.
const int	formatFixedMax = 330;

/// Writes v as "%f" into buf (at least formatFixedMax bytes), NUL-terminated;
/// returns the text's length.
int		formatFixed6(char* buf, double v);

/// Room for the longest text formatFixed6f writes ("-" and 39 digits before
/// the point, 6 after it).
const int	formatFixedFloatMax = 48;

/// Writes v as "%f" of double(v) into buf (at least formatFixedFloatMax
/// bytes); returns the text's length. The text is not NUL-terminated.
int		formatFixed6f(char* buf, float v);

#endif
