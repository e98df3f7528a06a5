/*******************************************************************************
 *	AddressText.h	Network addresses as the pages show them
 *******************************************************************************
 *
 * The text forms of the records' network addresses, shared by the Status page
 * and the Config page's network sub-page. An IPv4 address is a BUInt32 whose
 * most significant byte is the first number of the dotted text.
 */
#ifndef AddressText_h
#define AddressText_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"

/// "a.b.c.d", the most significant byte first.
BString		ipAddressString(BUInt32 address);
/// Four decimal numbers 0 to 255 joined by dots, nothing else; else
/// ErrorParam "network address incorrect" and address unchanged.
BError		ipAddressFromString(BString text, BUInt32& address);
/// The six bytes in their stored order, upper-case hexadecimal joined by
/// colons ("00:1A:2B:3C:4D:5E").
BString		macAddressString(const BUInt8 mac[6]);

#endif
