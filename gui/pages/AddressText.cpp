/*******************************************************************************
 *	AddressText.cpp	Network addresses as the pages show them
 *******************************************************************************
 */
#include "pages/AddressText.h"

BString ipAddressString(BUInt32 a){
	BString	s;

	s.printf("%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF), int(a & 0xFF));
	return s;
}

BError ipAddressFromString(BString text, BUInt32& address){
	const char*	p = text.retStr();
	BUInt32		v = 0;

	for(int part = 0; part < 4; part++){
		unsigned	n = 0;
		int		digits = 0;

		if(part && (*p++ != '.'))
			return BError(ErrorParam, "network address incorrect");
		// Digits only, each number at most 255: no sign, space or overflow.
		while((*p >= '0') && (*p <= '9')){
			n = n * 10 + unsigned(*p++ - '0');
			if(++digits > 3 || n > 255)
				return BError(ErrorParam, "network address incorrect");
		}
		if(!digits)
			return BError(ErrorParam, "network address incorrect");
		v = (v << 8) | n;
	}
	if(*p)
		return BError(ErrorParam, "network address incorrect");
	address = v;
	return BError();
}

BString macAddressString(const BUInt8 mac[6]){
	BString	s;

	s.printf("%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
	return s;
}
