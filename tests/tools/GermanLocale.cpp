/*
 * Puts the process into a German locale so tests can check that output ignores the decimal comma.
 * It tries the installed locale names first, then compiles de_DE.UTF-8 with localedef into a fresh
 * temporary directory named by LOCPATH, and removes that directory afterwards. On failure it
 * returns to the C locale and reports why.
 */
#include "GermanLocale.h"
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static bool decimalComma(){
	char	buf[32];

	snprintf(buf, sizeof(buf), "%f", 1.5);
	// A successful setlocale alone is not accepted: printf must actually write 1.5 with a comma.
	return strcmp(buf, "1,500000") == 0;
}

bool setGermanLocale(std::string& why){
	const char*	names[] = { "de_DE.UTF-8", "de_DE.utf8" };

	for(const char* n : names){
		if(setlocale(LC_ALL, n) && decimalComma())
			return true;
	}

	char	dir[] = "/tmp/kaltrion_localeXXXXXX";

	if(!mkdtemp(dir)){
		why = "de_DE.UTF-8 is not installed and no temporary directory could be made";
		return false;
	}
	std::string	cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
	int		r = system(cmd.c_str());

	// setlocale reads LOCPATH, so it must be set before the retry; it stays set after the
	// directory is removed.
	setenv("LOCPATH", dir, 1);
	bool	ok = setlocale(LC_ALL, "de_DE.UTF-8") && decimalComma();

	// The locale's files are mapped once loaded; the directory is not needed after.
	std::string	rm = std::string("rm -rf ") + dir;
	if(system(rm.c_str()) != 0)
		fprintf(stderr, "setGermanLocale: could not remove %s\n", dir);
	if(ok)
		return true;
	setlocale(LC_ALL, "C");
	why = "de_DE.UTF-8 is not installed and localedef could not build it (exit " + std::to_string(r) +
		"); install the locales package and run locale-gen for de_DE.UTF-8";
	return false;
}

void resetLocale(){
	setlocale(LC_ALL, "C");
}
