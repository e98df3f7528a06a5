/*******************************************************************************
 *	KaltrionLib.h	JSON texts of the Version, AlarmConfig and NodeInfo records
 *******************************************************************************
 *
 * The KaltrionLib object (<prefix>/lib/kaltrion/KaltrionLib.o) is a
 * relocatable object of its own, not part of libkaltrion.a. A program links it
 * together with libkaltrion.a and libtarq.a, which also bring the number pairs
 * and the member-table converter it is built from (KaltrionJson.h); a program
 * may define those itself instead.
 *
 * Each function takes a name and the record by value and returns one JSON
 * text without spaces or line breaks. A non-empty name gives the member form
 * "name":{...}, an empty name the bare object {...}. The name is written as
 * given, NOT escaped: pass a plain identifier, or escape it yourself.
 *
 * - Version:     {"type":T,"ver0":A,"ver1":B,"ver2":C}
 * - AlarmConfig: {"mode":"High","output":"RelayOn","outputChannel":N,
 *                 "levelHigh":X,"levelLow":Y}; "Uknown" for a mode or output
 *                 that is no enumerator, null for a level that is NaN or
 *                 infinite; the reserved field is not written.
 * - NodeInfo:    the member-table converter's object of the record, versions
 *                as nested objects, text fields as escaped JSON strings that
 *                never extend past their field.
 *
 * Numbers never depend on the locale. Threads: pure functions, any thread.
 */
#ifndef KaltrionLib_h
#define KaltrionLib_h

#include "KaltrionD.h"
#include "KaltrionJson.h"

BString		toBStringJson(BString name, KaltrionApi::Version v);
BString		toBStringJson(BString name, KaltrionApi::AlarmConfig v);
BString		toBStringJson(BString name, KaltrionApi::NodeInfo v);

#endif
