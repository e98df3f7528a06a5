/*******************************************************************************
 *	GuiOptions.cpp	kaltrion-gui's command line
 *******************************************************************************
 */
#include "GuiOptions.h"
#include <getopt.h>
#include <stdio.h>
#include <string.h>

const char* GuiOptions::usage(){
	return	"Usage: kaltrionGui [options] ...\n"
		" -help                 - Help on command line parameters\n"
		" -d <ttyDevice>        - The /dev/tty* device to use for communications\n"
		" -demo                 - Simple demo mode\n";
}

Bool GuiOptions::parse(int argc, char** argv){
	static const struct option	options[] = {
		{ "?", no_argument, 0, 0 },
		{ "h", no_argument, 0, 0 },
		{ "help", no_argument, 0, 0 },
		{ "d", required_argument, 0, 0 },
		{ "demo", no_argument, 0, 0 },
		{ "dev", required_argument, 0, 0 },
		{ 0, 0, 0, 0 }
	};
	int	index = 0;

	optind = 0;
	while(getopt_long_only(argc, argv, "", options, &index) == 0){
		const char*	name = options[index].name;

		if(!strcmp(name, "help"))
			fputs(usage(), stderr);
		else if(!strcmp(name, "d"))
			ttyDevice = BString(optarg);
		else if(!strcmp(name, "demo"))
			demo = true;
		else if(!strcmp(name, "dev")){
			debug = true;
			debugArgument = BString(optarg);
		}
		else {
			fputs(usage(), stderr);
			return false;
		}
	}
	return true;
}
