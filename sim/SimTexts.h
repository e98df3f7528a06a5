/*******************************************************************************
 *	SimTexts.h	Texts of the simulated unit: its logs and its pushed messages
 *******************************************************************************
 *
 * Threads: pure functions, any thread.
 */
#ifndef SimTexts_h
#define SimTexts_h

#include "BString.h"
#include <string>

/// Pushed text message n of exactly length bytes (32 or more), written as a
/// unit's debug output is, with control sequences: "\033[32m", "sim " and n
/// in 10 digits, a TAB, letters, "\033[0m\033[K\r\n". One line on a terminal.
std::string	simPushedMessage(BUInt64 n, BUInt length);

/// "message <source> <text>\n", the text's bytes outside 0x20..0x7E and the
/// backslash written as \xHH.
std::string	simMessageLogLine(BUInt32 source, const BString& text);

/// "call <time> <name> <result> <arguments>\n": time is the monotonic clock
/// (CLOCK_MONOTONIC, as Python's time.monotonic()) in seconds with 6
/// decimals when the call was served; result the reply's error number (0:
/// success) or "-" for a one-way call; arguments a JSON object of the call's
/// inputs by their names, records as simJson() prints them, text as JSON
/// strings, secrets masked; "null" when the request reached no handler
/// (refused by --error-text, or malformed).
std::string	simCallLogLine(BUInt64 monotonicUs, const char* name, const std::string& result, const std::string& arguments);

/// A secret as the call log shows it: "" when empty, else "********".
std::string	simMaskSecret(const BString& secret);

/// The name of call cmd as the call log writes it; "unknown" for none.
const char*	simCallName(BUInt16 cmd);

#endif
