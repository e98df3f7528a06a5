// Puts the process into the de_DE.UTF-8 locale (decimal comma) for tests of
// locale-independent output.
#ifndef GermanLocale_h
#define GermanLocale_h

#include <string>

/// Sets LC_ALL to de_DE.UTF-8. When the system lacks the locale it is compiled
/// with localedef into a temporary directory named by LOCPATH. Returns false,
/// with the reason in why, when the locale cannot be set (callers skip).
bool	setGermanLocale(std::string& why);

/// Back to the C locale.
void	resetLocale();

#endif
