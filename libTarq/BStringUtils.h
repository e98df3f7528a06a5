/*******************************************************************************
 *	BStringUtils.h	Free text utilities: comma lists, conversions to and
 *			from text, and character-buffer helpers
 *******************************************************************************
 *
 * The BString members of the same family (split, field, csvEncode, base64,
 * compareWild, basename, justify, ...) are declared in BString.h.
 * None of these functions keeps state; all may be called from any thread.
 */
#ifndef BSTRINGUTILS_H
#define BSTRINGUTILS_H	1

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BList.h"

// Comma lists
/// Splits text on commas like BString::split; with trim non-zero every field
/// loses its leading and trailing white space. A trailing comma adds a final "".
BStringList	bstringToList(BString str, int trim = 0);
BStringArray	bstringToArray(BString str, int trim = 0);

/// Joins the items with ","; a comma goes before an item only when the text
/// built so far is not empty (leading empty items leave no commas).
BString		blistToString(const BStringList& list);
BString		barrayToString(const BStringArray& array);

/// The texts of a null-terminated array of NUL-terminated texts.
BStringList	charToList(const char** strs);
BStringArray	charToArray(const char** strs);

/// 1 when an item of the list equals the text, else 0.
int		bstringListinList(BStringList& list, BString str);

// Conversions to text: the text is the second argument.
void		toBString(const BString& v, BString& str);
void		toBString(const BStringList& v, BString& str);		///< blistToString
void		toBString(int v, BString& str);				///< "%d"
void		toBString(unsigned int v, BString& str);		///< "%u"
void		toBString(unsigned long v, BString& str);		///< unsigned 64-bit decimal
void		toBString(double v, BString& str);			///< "%.8e"

// Conversions from text. Each returns success.
BError		fromBString(const BString& str, BString& v);
BError		fromBString(const BString& str, BStringList& v);	///< v cleared, then bstringToList(str)
BError		fromBString(const BString& str, int& v);		///< strtol, base 0
BError		fromBString(const BString& str, unsigned int& v);	///< strtoul, base 0
BError		fromBString(const BString& str, unsigned long& v);	///< strtoull, base 0
BError		fromBString(const BString& str, double& v);		///< strtod

// Character buffers. size is the size of buf in bytes, the NUL included; with a
// size of 0 nothing is written.
/// The value in the base (2 to 36, lower-case digits), "-" before a negative
/// value. A bad base or a text longer than size - 1 leaves buf "". Returns buf.
char*		intToString(char* buf, unsigned int size, int value, int base = 10);
char*		int64ToString(char* buf, unsigned int size, long value, int base = 10);

/// The integer part in decimal, then "." and up to decimals digits of the
/// fraction, each truncated (no rounding), as far as buf allows. An integer part
/// that does not fit leaves buf "". Returns buf.
char*		floatToString(char* buf, unsigned int size, float value, unsigned int decimals);

/// strncpy of at most n bytes that always stores a NUL in the last byte (nothing
/// at all when n is 0). Returns dst.
char*		bstrncpy(char* dst, const char* src, unsigned long n);

/// Cuts the trailing white space in place (a NUL after the last non-blank) and
/// returns a pointer to the first non-blank character.
char*		bstrtrim(char* str);

#endif
