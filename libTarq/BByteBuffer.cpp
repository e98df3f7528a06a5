/*******************************************************************************
 *	BByteBuffer.cpp	Growable byte buffer with a position and byte swapping
 *******************************************************************************
 */
#include "BByteBuffer.h"
#include <stdlib.h>
#include <string.h>
#include <string>

// Keeps a growable byte buffer with a separate position: the valid bytes (size) lie in malloc'd
// storage rounded up to a multiple of 256 bytes and never larger than 0xFFFFFF00. Pushes write at
// the position through grow(), which enlarges the storage and zero-fills any gap, and then move
// the position forward. Pops read at the position and fail without moving it when too few bytes
// remain. Every typed push and pop goes through swapCopy, which copies n bytes from src to dst
// and, when swap is set, reverses them field by field as pattern lays out. The string, error, pair
// and time-stamp pushes put the position back where they started when any part fails.
void swapCopy(int swap, const void* src, void* dst, BUInt32 n, const char* pattern){
	const BUInt8*	s = static_cast<const BUInt8*>(src);
	BUInt8*		d = static_cast<BUInt8*>(dst);

	// Without swapping, or with a null or empty pattern, the bytes are copied as they are; an n of
	// 0 copies nothing.
	if(!swap || !pattern || !pattern[0]){
		if(n)
			memcpy(d, s, n);
		return;
	}

	const char*	p = pattern;
	BUInt32		i = 0;

	while(i < n){
		BUInt32	w = 1;

		// '2', '4' and '8' name a field of that many bytes; any other character stands for one
		// byte, which is copied unchanged.
		if(*p == '2' || *p == '4' || *p == '8')
			w = *p - '0';
		// A field that would run past n shrinks to one byte, so the tail is copied as is: with
		// pattern "24" and n 7, bytes 0-1 and 2-5 are reversed and byte 6 is copied.
		if(w > n - i)
			w = 1;
		for(BUInt32 b = 0; b < w; b++)
			d[i + b] = s[i + w - 1 - b];
		i += w;
		// When the pattern runs out it starts over, so "4" reverses every 4-byte group of an array
		// of any length.
		if(!*++p)
			p = pattern;
	}
}

// The members are zeroed before setSize() so that its realloc starts from a null pointer.
BByteBuffer::BByteBuffer(BUInt32 size, int swap) : ocapacity(0), odata(0), osize(0), opos(0), oswap(swap){
	setSize(size);
}

BByteBuffer::~BByteBuffer(){
	release();
}

void BByteBuffer::release(){
	free(odata);
	odata = 0;
	ocapacity = 0;
	osize = 0;
	opos = 0;
}

int BByteBuffer::init(BUInt32 size){
	release();
	return setSize(size);
}

int BByteBuffer::setSize(BUInt32 size){
	// The storage is size rounded up to 256 bytes: a size of 300 gives 512, and a size of 0 gives
	// 0, which frees the storage.
	BUInt64	cap = (BUInt64(size) + 255) & ~BUInt64(255);

	// Past the limit the buffer is emptied and the call fails.
	if(cap > 0xFFFFFF00u){
		release();
		return 1;
	}
	// Unlike grow(), setSize() sets the capacity exactly, so shrinking gives storage back; a
	// failed storage() has already emptied the buffer.
	if((cap != ocapacity) && storage(cap))
		return 1;
	extend(size);
	return 0;
}

// Grows the valid bytes to size for a push or a write. The storage at least
// doubles when it must grow, so that a buffer built by n pushes is copied
// O(log n) times, not once per 256 bytes.
int BByteBuffer::grow(BUInt32 size){
	if(size > ocapacity){
		BUInt64	cap = (BUInt64(size) + 255) & ~BUInt64(255);
		BUInt64	twice = 2 * BUInt64(ocapacity);

		// With capacity 512 and size 513 the rounded cap is 768, but twice is 1024, so 1024 is
		// used; doubling is clipped at 0xFFFFFF00.
		if(twice > cap)
			cap = twice < 0xFFFFFF00u ? twice : 0xFFFFFF00u;
		if(cap < size)
			return 1;
		if(storage(cap))
			return 1;
	}
	extend(size);
	return 0;
}

// The storage becomes cap bytes (at most 0xFFFFFF00), keeping what fits; when
// that fails everything is released.
int BByteBuffer::storage(BUInt64 cap){
	// A cap of 0 frees the storage instead of calling realloc with 0.
	if(cap == 0){
		free(odata);
		odata = 0;
	}
	else {
		BUInt8*	p = static_cast<BUInt8*>(realloc(odata, cap));

		// A failed realloc keeps the old block, which release() then frees, so the buffer ends up
		// empty rather than half-sized.
		if(!p){
			release();
			return 1;
		}
		odata = p;
	}
	ocapacity = cap;
	return 0;
}

// The valid bytes become size (within the capacity); new ones are zero.
void BByteBuffer::extend(BUInt32 size){
	// Only a grown part is zeroed; shrinking just moves the end, and the bytes beyond it stay in
	// the storage.
	if(size > osize)
		memset(odata + osize, 0, size - osize);
	osize = size;
}

BUInt32 BByteBuffer::size() const {
	return osize;
}

BUInt32 BByteBuffer::capacity() const {
	return ocapacity;
}

BUInt8* BByteBuffer::data(){
	return odata;
}

const BUInt8* BByteBuffer::data() const {
	return odata;
}

int BByteBuffer::swap() const {
	return oswap;
}

void BByteBuffer::setSwap(int swap){
	oswap = swap;
}

int BByteBuffer::set(const void* data, BUInt32 n){
	if(setSize(n))
		return 1;
	if(n)
		memcpy(odata, data, n);
	return 0;
}

int BByteBuffer::write(BUInt32 pos, const void* data, BUInt32 n){
	if(BUInt64(pos) + n > 0xFFFFFF00u)
		return 1;
	// write() puts bytes at pos whatever the position is, growing the buffer and zero-filling any
	// gap; it leaves the position unchanged.
	if(pos + n > osize && grow(pos + n))
		return 1;
	if(n)
		memcpy(odata + pos, data, n);
	return 0;
}

BUInt32 BByteBuffer::pos() const {
	return opos;
}

void BByteBuffer::setPos(BUInt32 pos){
	// Any value is accepted: a position past the size makes the next push zero-fill the gap and
	// the next pop fail.
	opos = pos;
}

BString BByteBuffer::toHex() const {
	static const char	digits[] = "0123456789ABCDEF";
	// Each byte becomes two uppercase digits, high nibble first: bytes 0x1F and 0xA0 give "1FA0".
	std::string		s(osize * 2, '0');

	for(BUInt32 i = 0; i < osize; i++){
		s[2 * i] = digits[odata[i] >> 4];
		s[2 * i + 1] = digits[odata[i] & 0x0F];
	}
	return BString(s.c_str());
}

static int hexDigit(char c){
	if(c >= '0' && c <= '9')
		return c - '0';
	if(c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if(c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int BByteBuffer::fromHex(BString hex){
	// An odd trailing character is ignored; every digit is checked before setSize(), so a bad
	// string leaves the buffer as it was.
	BUInt32		n = hex.len() / 2;
	const char*	s = hex.retStr();

	for(BUInt32 i = 0; i < 2 * n; i++){
		if(hexDigit(s[i]) < 0)
			return 1;
	}
	if(setSize(n))
		return 1;
	for(BUInt32 i = 0; i < n; i++)
		odata[i] = (hexDigit(s[2 * i]) << 4) | hexDigit(s[2 * i + 1]);
	// The position returns to the start so that the decoded bytes can be popped.
	opos = 0;
	return 0;
}

int BByteBuffer::push(const void* v, BUInt32 n, const char* pattern){
	// setSize zero-fills any gap between the old end and the position.
	if(BUInt64(opos) + n > 0xFFFFFF00u)
		return 1;
	if(grow(opos + n))
		return 1;
	swapCopy(oswap, v, odata + opos, n, pattern);
	opos += n;
	return 0;
}

int BByteBuffer::pop(void* v, BUInt32 n, const char* pattern){
	// Fails without moving the position when the position lies past the end or fewer than n bytes
	// remain.
	if(opos > osize || osize - opos < n)
		return 1;
	swapCopy(oswap, odata + opos, v, n, pattern);
	opos += n;
	return 0;
}

int BByteBuffer::pushInt8(BInt8 v){ return push(&v, 1, "1"); }
int BByteBuffer::pushUInt8(BUInt8 v){ return push(&v, 1, "1"); }
int BByteBuffer::pushInt16(BInt16 v){ return push(&v, 2, "2"); }
int BByteBuffer::pushUInt16(BUInt16 v){ return push(&v, 2, "2"); }
int BByteBuffer::pushInt32(BInt32 v){ return push(&v, 4, "4"); }
int BByteBuffer::pushUInt32(BUInt32 v){ return push(&v, 4, "4"); }
int BByteBuffer::pushInt64(BInt64 v){ return push(&v, 8, "8"); }
int BByteBuffer::pushUInt64(BUInt64 v){ return push(&v, 8, "8"); }
int BByteBuffer::pushFloat32(BFloat32 v){ return push(&v, 4, "4"); }
int BByteBuffer::pushFloat64(BFloat64 v){ return push(&v, 8, "8"); }

int BByteBuffer::popInt8(BInt8& v){ return pop(&v, 1, "1"); }
int BByteBuffer::popUInt8(BUInt8& v){ return pop(&v, 1, "1"); }
int BByteBuffer::popInt16(BInt16& v){ return pop(&v, 2, "2"); }
int BByteBuffer::popUInt16(BUInt16& v){ return pop(&v, 2, "2"); }
int BByteBuffer::popInt32(BInt32& v){ return pop(&v, 4, "4"); }
int BByteBuffer::popUInt32(BUInt32& v){ return pop(&v, 4, "4"); }
int BByteBuffer::popInt64(BInt64& v){ return pop(&v, 8, "8"); }
int BByteBuffer::popUInt64(BUInt64& v){ return pop(&v, 8, "8"); }
int BByteBuffer::popFloat32(BFloat32& v){ return pop(&v, 4, "4"); }
int BByteBuffer::popFloat64(BFloat64& v){ return pop(&v, 8, "8"); }

int BByteBuffer::pushData(const void* data, BUInt32 n, const char* pattern){
	return push(data, n, pattern);
}

int BByteBuffer::popData(void* data, BUInt32 n, const char* pattern){
	return pop(data, n, pattern);
}

int BByteBuffer::pushString(BString v){
	// The length written counts the terminating NUL, which is copied too: "ab" becomes the length
	// 3 followed by 'a', 'b' and 0, 7 bytes in all.
	BUInt32	len = v.len() + 1;
	BUInt32	start = opos;

	if(pushUInt32(len) || push(v.retStr(), len, "1")){
		// Only the position goes back; bytes already written stay in the buffer and keep its size.
		opos = start;
		return 1;
	}
	return 0;
}

int BByteBuffer::popString(BString& v){
	BUInt32	start = opos;
	BUInt32	len;

	if(popUInt32(len))
		return 1;
	// The length has just been read, so opos is within the size and the subtraction cannot wrap.
	if(osize - opos < len){
		opos = start;
		return 1;
	}

	const char*	p = reinterpret_cast<const char*>(odata + opos);
	// The text stops at the first NUL within len, while the position skips all len bytes.
	BUInt32		l = strnlen(p, len);

	v = BString(p, l);
	opos += len;
	return 0;
}

int BByteBuffer::pushError(BError v){
	BUInt32	start = opos;

	// An error is stored as its number, a 32-bit integer, followed by its text as a string.
	if(pushInt32(v.getNumber()) || pushString(v.getString())){
		opos = start;
		return 1;
	}
	return 0;
}

int BByteBuffer::popError(BError& v){
	BUInt32	start = opos;
	BInt32	num;
	BString	str;

	if(popInt32(num) || popString(str)){
		opos = start;
		return 1;
	}
	v.set(num, str);
	return 0;
}

int BByteBuffer::pushDoublePair(const BDoublePair& v){
	BUInt32	start = opos;

	if(pushFloat64(v.first) || pushFloat64(v.second)){
		opos = start;
		return 1;
	}
	return 0;
}

int BByteBuffer::popDoublePair(BDoublePair& v){
	BUInt32		start = opos;
	BDoublePair	r;

	if(popFloat64(r.first) || popFloat64(r.second)){
		opos = start;
		return 1;
	}
	v = r;
	return 0;
}

int BByteBuffer::pushTimeStamp(const BTimeStamp& v){
	BUInt32	start = opos;

	// A time stamp takes 11 bytes: 2 each for the year and the day of the year, 1 each for hour,
	// minute and second, and 4 for the microseconds.
	if(pushUInt16(v.oyear) || pushUInt16(v.oyday) || pushUInt8(v.ohour) || pushUInt8(v.ominute) ||
	   pushUInt8(v.osecond) || pushUInt32(v.omicroSecond)){
		opos = start;
		return 1;
	}
	return 0;
}

int BByteBuffer::popTimeStamp(BTimeStamp& v){
	return popUInt16(v.oyear) || popUInt16(v.oyday) || popUInt8(v.ohour) || popUInt8(v.ominute) ||
		popUInt8(v.osecond) || popUInt32(v.omicroSecond);
}
