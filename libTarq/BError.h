/*******************************************************************************
 *	BError.h	Error value and the library's error numbers
 *******************************************************************************
 *
 * Nearly every operation returns a BError by value: number 0 with an empty text
 * is success. Callers test it through the conversion to int (non-zero is a
 * failure). Wrappers of system calls use the negative errno as the number.
 */
#ifndef BERROR_H
#define BERROR_H	1

#include "BTypes.h"
#include "BString.h"

enum BErrorNum : unsigned int {
	ErrorOk = 0,
	ErrorMisc = 1,
	ErrorWarning = 2,
	ErrorParam = 3,
	ErrorTimeout = 4,
	ErrorNotAvailable = 5,
	ErrorData = 6,
	ErrorChecksum = 7,
	ErrorOverrun = 8,
	ErrorUnderrun = 9,
	ErrorInit = 10,
	ErrorConfig = 11,
	ErrorNotImplemented = 12,
	ErrorResourceLimit = 13,
	ErrorEndOfFile = 14,
	ErrorFile = 15,
	ErrorFormat = 16,
	ErrorComms = 17,
	ErrorAccessDenied = 18,
	ErrorNoData = 19,
	ErrorEndOfData = 20,
	ErrorDataPresent = 21,
	ErrorDataTruncated = 22,
	ErrorApiVersion = 23,
	ErrorAppBase = 64
};

class BError {
public:
			BError(int errNo = 0, BString errStr = "") : oerrNo(errNo), oerrStr(errStr){}
			BError(BString errStr) : oerrNo(ErrorMisc), oerrStr(errStr){}
			BError(const BError& e) = default;
			BError(BError&& e) = default;
	BError&		operator=(const BError& e) = default;
	BError&		operator=(BError&& e) = default;

	BError&		set(int errNo, BString errStr = ""){ oerrNo = errNo; oerrStr = errStr; return *this; }
	BError&		clear(){ return set(0, ""); }
	BError&		setError(BString errStr = ""){ return set(ErrorMisc, errStr); }
	BError		copy() const { return BError(oerrNo, oerrStr.copy()); }

	int		getNumber() const { return oerrNo; }
	int		num() const { return oerrNo; }
	int		getErrorNo() const { return oerrNo; }
			operator int() const { return oerrNo; }
	BString		getString() const { return oerrStr; }
	const char*	str() const { return oerrStr.retStr(); }

private:
	int		oerrNo;
	BString		oerrStr;
};

#endif
