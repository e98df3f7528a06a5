/*******************************************************************************
 *	KaltrionJsonPair.h	One JSON member, "name":value, in one piece
 *******************************************************************************
 *
 * The library's own helper behind the JSON pairs of the enumerations
 * (KaltrionD.h) and the number pairs (KaltrionJson.h).
 *
 * Threads: a pure function, any thread.
 */
#ifndef KaltrionJsonPair_h
#define KaltrionJsonPair_h

#include "BString.h"
#include <stddef.h>

namespace KaltrionApi {

/// "name":value, or "name":"value" when quoted, laid out in one buffer that
/// becomes one string. Neither name nor value is escaped.
BString		jsonPair(const BString& name, const char* value, size_t valueLen, Bool quoted);

}

#endif
