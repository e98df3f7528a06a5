/*******************************************************************************
 *	BDebug.h	Debug-output utilities
 *******************************************************************************
 *
 * Free functions for diagnostics: hexadecimal dumps to standard output, the
 * wall-clock time in seconds, thread-tagged log lines and stack backtraces.
 *
 * Threads: every function may be called from any thread and takes no lock of
 * its own (stdio locks each stream per call). The dumps print one stdio call per
 * item, so dumps from several threads at once may interleave.
 */
#ifndef BDebug_h
#define BDebug_h

#include "BTypes.h"

/// Seconds since 1970 (gettimeofday): seconds + microseconds × 1e-6.
double		getTime();

/// Each byte as "%2.2x ", a newline after every 16th byte and one at the end.
void		hexDump(const void* data, int num);
/// As hexDump; after every full line of 16 bytes two spaces, the 16 characters
/// (printable ones as they are, others as '.') and a newline. A last partial
/// line has no character column.
void		hexDumpAscii(const void* data, int num);
/// As hexDump, each line of 16 starting with the byte index as "%4.4x: ".
void		hexDumpOffset(const void* data, int num);
/// Each word as "%8.8x ", a newline after every 8th word and one at the end.
void		hexDumpWords(const BUInt32* data, int num);
/// As hexDumpWords, each line of 8 starting with the word index as "%4.4x: ".
void		hexDumpWordsOffset(const BUInt32* data, int num);

/// Stores a process-wide debug level (atomically); getDebugLevel reads it.
void		setDebugLevel(int level);
int		getDebugLevel();

/// The kernel thread id of the caller (gettid).
int		getThreadId();

/// Prints "HH:MM:SS.mmm: Thread(tid) " and the formatted text to standard error
/// (local wall-clock time), and to the system log at LOG_DEBUG when alsoSyslog
/// is non-zero. The prefix and format together are cut at 4095 characters.
void		threadLog(int alsoSyslog, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/// Fills buf with heading (none when null), then the symbol text of up to 100
/// stack frames, one per line; never more than size bytes including the NUL.
/// Returns the text's length.
int		backtraceString(char* buf, int size, const char* heading);
/// backtraceString into a 65536-byte buffer, written to descriptor 1.
void		backtracePrint(const char* heading);
/// Appends the backtrace to path (created with mode 0666). Returns 0, or the
/// negative result of a failed open.
int		backtraceFile(const char* path, const char* heading);
/// The backtrace sent to the system log at LOG_ERR.
void		backtraceSyslog(const char* heading);

#endif
