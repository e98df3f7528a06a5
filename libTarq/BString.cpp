/*******************************************************************************
 *	BString.cpp	Copy-on-write value string
 *******************************************************************************
 */
#include "BString.h"
#include "BDiagnostic.h"
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <stdarg.h>
#include <ctype.h>
#include <inttypes.h>
#include <iostream>
#include <string>

// BAtomicCount
int BAtomicCount::add(int v){
	return __atomic_fetch_add(&ovalue, v, __ATOMIC_SEQ_CST);
}

int BAtomicCount::getValue() const {
	return __atomic_load_n(&ovalue, __ATOMIC_SEQ_CST);
}

int BAtomicCount::operator++(){ return add(1) + 1; }
int BAtomicCount::operator++(int){ return add(1); }
int BAtomicCount::operator--(){ return add(-1) - 1; }
int BAtomicCount::operator--(int){ return add(-1); }


// BRefData
BRefData::BRefData() : orefCount(1), olen(0), odata(0){
}

BRefData::BRefData(int len) : orefCount(1), olen(0), odata(0){
	setLen(len);
}

BRefData::BRefData(const BRefData& data) : orefCount(1), olen(0), odata(0){
	setLen(data.olen);
	if(olen)
		memcpy(odata, data.odata, olen);
}

BRefData::~BRefData(){
	free(odata);
}

BRefData& BRefData::operator=(const BRefData& data){
	if(this == &data)
		return *this;
	free(odata);
	odata = 0;
	olen = 0;
	orefCount = BAtomicCount(1);
	setLen(data.olen);
	if(olen)
		memcpy(odata, data.odata, olen);
	return *this;
}

void BRefData::setLen(int len){
	if(len <= 0){
		free(odata);
		odata = 0;
		olen = 0;
		return;
	}
	char*	d = static_cast<char*>(realloc(odata, len));
	if(!d)
		abort();
	odata = d;
	olen = len;
}

BRefData* BRefData::addRef(){
	orefCount.add(1);
	return this;
}

int BRefData::deleteRef(){
	return orefCount.add(-1) - 1;
}

// Detach. A count of 1 means the caller holds the only reference, and no other
// thread can add one (a reference is only taken from a string that holds it).
// Otherwise the caller takes a private copy and drops its reference to the
// shared buffer; whoever drops the last reference frees it, so two threads
// detaching copies of one buffer at once neither leak nor double free it.
BRefData* BRefData::copy(){
	if(orefCount.getValue() <= 1)
		return this;

	BRefData*	n = new BRefData(*this);
	if(deleteRef() == 0)
		delete this;
	return n;
}


// BString
static const char	emptyStr[1] = "";

static inline void releaseRef(BRefData* d){
	if(d && (d->deleteRef() == 0))
		delete d;
}

static BString formatNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a work buffer, growing it for texts that do not fit, so that any
// value converts (the fixed-point form of a large double has over 300 digits).
static BString formatNumber(const char* format, ...){
	char	buf[128];
	va_list	ap;

	va_start(ap, format);
	int	n = vsnprintf(buf, sizeof(buf), format, ap);
	va_end(ap);

	if(n < 0)
		return BString();
	if(n < int(sizeof(buf)))
		return BString(buf);

	std::string	big(n + 1, '\0');
	va_start(ap, format);
	vsnprintf(&big[0], n + 1, format, ap);
	va_end(ap);
	return BString(big.c_str());
}

void BString::init(const char* str){
	if(str && str[0]){
		int	l = strlen(str);
		ostr = new BRefData(l + 1);
		memcpy(ostr->data(), str, l + 1);
	}
	else {
		ostr = 0;
	}
}

BString::BString() : ostr(0){
}

BString::BString(const BString& str) : ostr(0){
	if(str.ostr)
		ostr = str.ostr->addRef();
}

BString::BString(const char* str) : ostr(0){
	init(str);
}

BString::BString(const char* str, unsigned int len) : ostr(0){
	if(!str || !len || !str[0])
		return;
	// The buffer size is an int: a count beyond it would wrap to a tiny buffer.
	if(len > 0x7FFFFFFEu)
		len = 0x7FFFFFFEu;
	ostr = new BRefData(len + 1);
	strncpy(ostr->data(), str, len);
	ostr->data()[len] = '\0';
}

BString::BString(char ch) : ostr(0){
	ostr = new BRefData(2);
	ostr->data()[0] = ch;
	ostr->data()[1] = '\0';
}

BString::BString(int v) : ostr(0){
	*this = formatNumber("%d", v);
}

BString::BString(unsigned int v) : ostr(0){
	*this = formatNumber("%u", v);
}

BString::BString(unsigned long v) : ostr(0){
	*this = formatNumber("%" PRIu64, BUInt64(v));
}

BString::BString(double v) : ostr(0){
	*this = formatNumber("%f", v);
}

BString::~BString(){
	releaseRef(ostr);
	ostr = 0;
}

BString& BString::operator=(const BString& str){
	if(this == &str || ostr == str.ostr)
		return *this;
	BRefData*	n = str.ostr ? str.ostr->addRef() : 0;
	releaseRef(ostr);
	ostr = n;
	return *this;
}

BString BString::convert(char v){ return formatNumber("%c", v); }
BString BString::convert(int v){ return formatNumber("%d", v); }
BString BString::convert(unsigned int v){ return formatNumber("%u", v); }
BString BString::convert(double v, int exp){ return exp ? formatNumber("%e", v) : formatNumber("%f", v); }
BString BString::convert(unsigned long v){ return formatNumber("%" PRIu64, BUInt64(v)); }
BString BString::convertHex(int v){ return formatNumber("0x%x", (unsigned int)v); }
BString BString::convertHex(unsigned int v){ return formatNumber("0x%x", v); }

int BString::len() const {
	return ostr ? ostr->len() - 1 : 0;
}

const char* BString::retStr() const {
	return ostr ? ostr->data() : emptyStr;
}

char* BString::retStrDup() const {
	return strdup(retStr());
}

int BString::retInt() const {
	return ostr ? (int)strtol(ostr->data(), 0, 0) : 0;
}

unsigned int BString::retUInt() const {
	return ostr ? (unsigned int)strtoul(ostr->data(), 0, 0) : 0;
}

double BString::retDouble() const {
	return ostr ? strtod(ostr->data(), 0) : 0.0;
}

BFloat64 BString::retFloat64() const {
	return retDouble();
}

char& BString::get(int pos){
	if(!ostr){
		bDiagnostic(BDiagnosticErr, "BString: array operator out of range\n");
		exit(1);
	}
	ostr = ostr->copy();
	return ostr->data()[pos];
}

const char& BString::get(int pos) const {
	if(!ostr){
		bDiagnostic(BDiagnosticErr, "BString: array operator out of range\n");
		exit(1);
	}
	return ostr->data()[pos];
}

BUInt32 BString::hash() const {
	// Equal texts hash alike: an empty text in a buffer (the NUL character,
	// a string truncated to 0) hashes as the empty string does.
	if(!ostr || !ostr->data()[0])
		return 0;

	BUInt32		h = 5381;
	const char*	p = ostr->data();

	for(; *p; p++)
		h = h * 33 + BUInt32(BInt32(BInt8(*p)));
	return h;
}

int BString::find(char ch) const {
	if(!ostr)
		return -1;
	const char*	p = strchr(ostr->data(), ch);
	return p ? p - ostr->data() : -1;
}

int BString::findReverse(char ch) const {
	if(!ostr)
		return -1;
	const char*	p = strrchr(ostr->data(), ch);
	return p ? p - ostr->data() : -1;
}

int BString::find(const BString& str) const {
	if(!ostr)
		return -1;
	const char*	p = strstr(ostr->data(), str.retStr());
	return p ? p - ostr->data() : -1;
}

int BString::compare(const BString& str) const {
	return strcmp(retStr(), str.retStr());
}

BString BString::add(const BString& str) const {
	int	l1 = strlen(retStr());
	int	l2 = strlen(str.retStr());

	if(l1 + l2 == 0)
		return BString();

	BString	r;
	r.ostr = new BRefData(l1 + l2 + 1);
	memcpy(r.ostr->data(), retStr(), l1);
	memcpy(r.ostr->data() + l1, str.retStr(), l2 + 1);
	return r;
}

int BString::append(const BString& str){
	if(!ostr){
		*this = str;
		return 0;
	}
	if(!str.ostr)
		return 0;

	// Holding our own reference keeps the other text alive and unchanged even
	// when it is this string's buffer, which is reallocated below.
	BString	other = str;
	int	l1 = strlen(ostr->data());
	int	l2 = strlen(other.retStr());

	ostr = ostr->copy();
	ostr->setLen(l1 + l2 + 1);
	memcpy(ostr->data() + l1, other.retStr(), l2 + 1);
	return 0;
}

BString BString::copy() const {
	return BString(retStr());
}

BString& BString::truncate(int len){
	if(len < 0 || len >= this->len())
		return *this;
	ostr = ostr->copy();
	ostr->setLen(len + 1);
	if(ostr->data())
		ostr->data()[len] = '\0';
	return *this;
}

void BString::clear(){
	releaseRef(ostr);
	ostr = 0;
}

BString& BString::toUpper(){
	if(!ostr)
		return *this;
	ostr = ostr->copy();
	for(char* p = ostr->data(); *p; p++)
		*p = toupper((unsigned char)*p);
	return *this;
}

BString& BString::toLower(){
	if(!ostr)
		return *this;
	ostr = ostr->copy();
	for(char* p = ostr->data(); *p; p++)
		*p = tolower((unsigned char)*p);
	return *this;
}

void BString::removeNL(){
	if(!ostr)
		return;

	int	l = strlen(ostr->data());
	const char*	d = ostr->data();

	if((l > 1) && (d[l - 2] == '\r') && (d[l - 1] == '\n'))
		*this = BString(d, l - 2);
	else if((l > 0) && (d[l - 1] == '\n'))
		*this = BString(d, l - 1);
}

BString BString::subString(int start, int len) const {
	int	l = this->len();

	if(!ostr || start < 0 || start > l || l == 0)
		return BString();
	if(len < 0 || len > l - start)
		len = l - start;
	if(len == 0)
		return BString();
	return BString(ostr->data() + start, len);
}

int BString::del(int pos, int len){
	int	l = this->len();

	if(!ostr || pos < 0 || pos > l || l == 0)
		return 0;
	if(len < 0)
		len = 0;
	if(len > l - pos)
		len = l - pos;

	ostr = ostr->copy();
	memmove(ostr->data() + pos, ostr->data() + pos + len, l + 1 - pos - len);
	ostr->setLen(l + 1 - len);
	return 1;
}

int BString::insert(int pos, BString str){
	if(!inString(pos))
		return 0;
	*this = subString(0, pos) + str + subString(pos, -1);
	return 1;
}

BString& BString::printf(const char* format, ...){
	va_list	ap;
	char*	s = 0;

	// Format first, then replace: an argument may be this string's own text.
	va_start(ap, format);
	int	n = vasprintf(&s, format, ap);
	va_end(ap);

	if(n < 0){
		clear();
		return *this;
	}
	*this = BString(s);
	free(s);
	return *this;
}

int BString::inString(int pos) const {
	return (pos >= 0) && (pos <= len());
}

int BString::isSpace(char ch){
	return (ch == '\t') || (ch == '\n') || (ch == '\r') || (ch == ' ') || (ch == ',');
}

std::ostream& operator<<(std::ostream& o, const BString& s){
	if(s.len())
		o << s.retStr();
	return o;
}

std::istream& operator>>(std::istream& i, BString& s){
	std::string	w;

	i >> w;
	if(w.size() > 1023)
		w.resize(1023);
	s = BString(w.c_str());
	return i;
}
