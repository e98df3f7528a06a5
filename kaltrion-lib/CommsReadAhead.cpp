/*******************************************************************************
 *	CommsReadAhead.cpp	Receive buffer of a byte transport
 *******************************************************************************
 */
#include "CommsReadAhead.h"
#include <string.h>

namespace KaltrionApi {

CommsReadAhead::CommsReadAhead(BUInt size) : obuf(new char[size ? size : 1]), osize(size ? size : 1), ostart(0), oend(0){
}

CommsReadAhead::~CommsReadAhead(){
	delete [] obuf;
}

BUInt CommsReadAhead::take(void* data, BUInt n){
	BUInt	have = oend - ostart;

	if(n > have)
		n = have;
	memcpy(data, obuf + ostart, n);
	ostart += n;
	if(ostart == oend)
		ostart = oend = 0;
	return n;
}

char* CommsReadAhead::space(BUInt& n){
	// What is held is usually the start of one packet: moving it is cheap.
	if((ostart > 0) && (osize - oend < osize / 2)){
		memmove(obuf, obuf + ostart, oend - ostart);
		oend -= ostart;
		ostart = 0;
	}
	n = osize - oend;
	return obuf + oend;
}

void CommsReadAhead::filled(BUInt n){
	oend += n;
}

void CommsReadAhead::clear(){
	ostart = oend = 0;
}

}
