/*******************************************************************************
 *	CmdMain.h	kaltrion-cmd: options and flows
 *******************************************************************************
 *
 * kaltrionCmdMain is the whole program: it builds one Control, reads the
 * options, runs one flow (find, info, capture, flash or flashboot) and
 * returns the exit status (0 success, 1 any failure). Results go to standard
 * output; errors and the usage text to standard error.
 *
 * It keeps no state between calls except getopt's, which it resets, and the
 * capture progress counter of Control::dataEvent; tests may call it several
 * times in one process. It runs in the calling thread and blocks for the
 * whole flow.
 */
#ifndef CmdMain_h
#define CmdMain_h

#include "BString.h"

/// The program's version text.
extern const char* const	kaltrionCmdVersion;

/// Writes the usage text on standard error.
void		kaltrionCmdUsage();

/// Runs the program with these arguments (argv[0] is the program name).
int		kaltrionCmdMain(int argc, char** argv);

#endif
