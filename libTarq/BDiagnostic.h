/*******************************************************************************
 *	BDiagnostic.h	Where the libraries' own diagnostic texts go
 *******************************************************************************
 *
 * The libraries report a few things on their own, outside any BError: data
 * blocks dropped as malformed, a failed USB connection, the manager's queue
 * dump, a socket that could not be made, a misuse that ends the process. Every
 * such text passes through one sink. By default the sink writes the text to
 * standard output or standard error (the stream the text is meant for) and
 * flushes that stream, so a program that sets nothing sees exactly the bytes
 * it always saw. A program may set a sink of its own: to show the texts in a
 * window, to log them, or to keep them off a terminal.
 *
 * The sink is called:
 *   - in whatever thread runs the library code that has something to report:
 *     application threads inside library calls (often holding the multi-unit
 *     manager's units lock, for example while a run starts or units connect),
 *     and the libraries' own threads (a unit's receive thread, the manager's
 *     processing thread);
 *   - once per text, synchronously, never two at a time (calls are serialised
 *     under a lock of this module; a text is passed whole, usually one line
 *     with its newline);
 *   - also just before the process ends on a misuse (BDiagnosticErr texts of
 *     BString and KaltrionUnits): a sink that queues texts for later should
 *     write error texts at once.
 * The sink must return promptly, must not call back into the libraries (it may
 * run under their locks: a call could wait for ever) and must not set the
 * sink. It may not throw; an exception is caught and the text dropped.
 */
#ifndef BDiagnostic_h
#define BDiagnostic_h

#include <functional>

/// The stream a diagnostic text is meant for.
enum BDiagnosticStream {
	BDiagnosticOut = 1,		///< Standard output: reports
	BDiagnosticErr = 2		///< Standard error: failures and misuse
};

/// Receives each diagnostic text (NUL-terminated; valid only during the call).
typedef std::function<void(BDiagnosticStream stream, const char* text)>	BDiagnosticSink;

/// Replaces the sink; an empty sink restores the default (standard output or
/// error, flushed). Any thread. Returns once no thread is inside the previous
/// sink any more, so whatever that sink uses may go afterwards.
void	bDiagnosticSinkSet(BDiagnosticSink sink);

/// Hands text to the sink. Any thread; blocks while another text is handed over.
void	bDiagnostic(BDiagnosticStream stream, const char* text);

/// Formats as printf does and hands the text to the sink.
void	bDiagnosticPrintf(BDiagnosticStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
