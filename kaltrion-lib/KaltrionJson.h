/*******************************************************************************
 *	KaltrionJson.h	JSON number pairs and the member-table converter
 *******************************************************************************
 *
 * The three text routines the KaltrionLib object (KaltrionLib.h) builds its
 * JSON forms from. They live in the global namespace, beside the overloads of
 * KaltrionLib.h, and in an archive member of libkaltrion.a of their own.
 *
 * A program may define any of them itself: the library's definitions are weak,
 * so a program's own definition takes their place, and a program that defines
 * all three never loads the library's member at all.
 *
 * Forms written here (no spaces or line breaks anywhere):
 * - Integers as plain decimal; Float32 and Float64 as the shortest text that
 *   reads back as the same value ("0.1", "-1e-07", "1e+30"); NaN and the
 *   infinities, which JSON has no number for, as null. No locale is used.
 * - Bool as true or false (any non-zero byte is true); Time and TimeUs as
 *   integer seconds and microseconds since 1970.
 * - A Char array as a JSON string of its bytes up to its first NUL or the
 *   field's end, never beyond: quote, backslash and control characters
 *   escaped, bytes that do not form UTF-8 each replaced by U+FFFD (one per
 *   maximal ill-formed part, as Unicode recommends).
 * - Other fixed arrays as JSON arrays; a row naming a record as the object of
 *   that record's table; a row naming an enumeration as its text ("Uknown"
 *   for a value that is no enumerator); anything else (a type or composition
 *   with no layout in a record image, an unknown type name) as null.
 * - Keys in table order.
 *
 * The name is written as given, not escaped: callers pass names of their own.
 *
 * Threads: pure functions, any thread, no lock, no blocking.
 */
#ifndef KaltrionJson_h
#define KaltrionJson_h

#include "BTypes.h"
#include "BString.h"
#include "BList.h"

/// "name":value for an unsigned 8-bit value, as plain decimal; the name is
/// always written (an empty name gives "":value), as in the enumeration pairs.
BString		toBStringJson(BString name, BUInt8 value);

/// "name":value for a 32-bit float: the shortest text that reads back as the
/// same float, or null for NaN and the infinities.
BString		toBStringJson(BString name, BFloat32 value);

/// The record at data, described by the member table members (walked up to
/// its end row), as a JSON object, prefixed by "name": unless name is empty.
/// data must point to a whole record image of that table. names is not used.
BString		toBStringJson(BString name, const BObjMember* members, const void* data, BList<BString> names);

#endif
