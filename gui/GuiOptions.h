/*******************************************************************************
 *	GuiOptions.h	kaltrion-gui's command line
 *******************************************************************************
 *
 * Options, with one or two dashes, abbreviated where unique:
 *   -help              usage on standard error, then the program goes on
 *   -h, -?             usage on standard error; the program ends with 1
 *   -d <ttyDevice>     kept, no effect
 *   -demo              adds the Capture Demo page
 *   -dev <argument>    adds the Debug page (not in the usage text)
 * Parsing stops at the first unknown option or missing argument (after the
 * parser's own message on standard error); the program starts with what was
 * read. Main thread, before the application object exists.
 */
#ifndef GuiOptions_h
#define GuiOptions_h

#include "BTypes.h"
#include "BString.h"

class GuiOptions {
public:
			GuiOptions() : demo(false), debug(false){}

	/// Reads the command line; false when the program must end (-h, -?).
	Bool		parse(int argc, char** argv);
	/// The four-line usage text.
	static const char*	usage();

	BString		ttyDevice;
	Bool		demo;
	Bool		debug;
	BString		debugArgument;
};

#endif
