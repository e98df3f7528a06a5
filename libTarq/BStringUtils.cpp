/*******************************************************************************
 *	BStringUtils.cpp	Text utilities: BString members and free functions
 *******************************************************************************
 */
#include "BStringUtils.h"
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <ctype.h>
#include <inttypes.h>
#include <math.h>
#include <regex.h>
#include <string>

static BString fromStd(const std::string& s){
	return BString(s.c_str());
}

// The NUL is never a member, though strchr would find the set's terminator; this stops the
// scanning loops at the text's end.
static int inSet(char ch, const char* set){
	return ch && strchr(set, ch);
}


// Splitting and joining
BList<BString> BString::split(char sepChar) const {
	// Splits at every sepChar and keeps empty pieces: "a,,b" gives "a", "", "b" and "a," gives
	// "a", "". An empty text gives an empty list, not one empty piece.
	BList<BString>	l;
	const char*	s = retStr();
	const char*	p;

	if(!*s)
		return l;
	// With sepChar 0, strchr finds the terminator; the second test ends the loop, so the whole
	// text becomes one piece.
	while((p = strchr(s, sepChar)) && sepChar){
		l.append(BString(s, p - s));
		s = p + 1;
	}
	l.append(BString(s));
	return l;
}

// Drops only the one empty piece that a final separator leaves: "a,b," gives "a", "b", but "a,,"
// still gives "a", "".
BList<BString> BString::getTokenList(char sepChar) const {
	BList<BString>	l = split(sepChar);
	int		n = strlen(retStr());

	if(n && sepChar && (retStr()[n - 1] == sepChar))
		l.deleteLast();
	return l;
}

// Runs of separators count as one, and leading or trailing ones make no pieces: " a  b " with " "
// gives "a", "b". Empty separators give the whole text as one token.
BList<BString> BString::getTokenList(BString separators) const {
	BList<BString>	l;
	const char*	s = retStr();
	const char*	seps = separators.retStr();

	while(*s){
		while(inSet(*s, seps))
			s++;
		const char*	b = s;
		while(*s && !inSet(*s, seps))
			s++;
		if(s > b)
			l.append(BString(b, s - b));
	}
	return l;
}


// Fields
BString BString::field(int field) const {
	// Fields are split by runs of tab, newline, CR, space or comma and counted from 0. In `a "b c"
	// (d e)` field 1 is `b c` and field 2 is `(d e)`. A leading separator makes field 0 empty.
	const char*	s = retStr();
	int		l = strlen(s);
	int		p = 0;

	if(field < 0)
		return BString();

	for(int f = 0; ; f++){
		int	b = p;

		// A stretch in double quotes or parentheses belongs to the field.
		while((p < l) && !isSpace(s[p])){
			char	close = 0;
			if(s[p] == '"')
				close = '"';
			else if(s[p] == '(')
				close = ')';
			p++;
			// An unclosed quote or parenthesis takes the rest of the text into the field.
			if(close){
				while((p < l) && (s[p] != close))
					p++;
				if(p < l)
					p++;
			}
		}
		if(f == field){
			int	e = p;
			if(b >= l)
				return BString();
			// Only a leading double quote is removed, with its partner only if the field ends in
			// one; parentheses stay.
			if(s[b] == '"'){
				b++;
				if((e > b) && (s[e - 1] == '"'))
					e--;
			}
			return (e > b) ? BString(s + b, e - b) : BString();
		}
		// The text ran out before the wanted field, so any higher number gives an empty string.
		if(p >= l)
			return BString();
		while((p < l) && isSpace(s[p]))
			p++;
	}
}

// Returns a new[] array of up to 64 new[] copies followed by a null pointer; the caller deletes
// each entry and the array. The 65th slot holds the terminator. The first empty field ends the
// list.
char** BString::fields(){
	char**	f = new char*[65];
	int	n;

	for(n = 0; n < 64; n++){
		BString	t = field(n);
		if(!t.len())
			break;
		f[n] = new char[t.len() + 1];
		memcpy(f[n], t.retStr(), t.len() + 1);
	}
	f[n] = 0;
	return f;
}


// Pulling tokens
BString BString::pullSeparators(BString separators){
	const char*	s = retStr();
	const char*	seps = separators.retStr();
	int		n = 0;

	while(inSet(s[n], seps))
		n++;
	// The result and the rest are built before the assignment, because s points into this string's
	// buffer, which the assignment may release.
	BString	r(s, n);
	*this = BString(s + n);
	return r;
}

// Skips leading terminators, takes the token up to the next one, then drops the run of terminators
// after it: "  ab  cd" with " " returns "ab" and leaves "cd".
BString BString::pullToken(BString terminators){
	const char*	seps = terminators.retStr();
	const char*	s = retStr();
	int		b = 0;

	while(inSet(s[b], seps))
		b++;
	int	e = b;
	while(s[e] && !inSet(s[e], seps))
		e++;
	int	r = e;
	while(inSet(s[r], seps))
		r++;

	BString	token(s + b, e - b);
	*this = BString(s + r);
	return token;
}

BString BString::pullWord(){
	return pullToken(" \t\n");
}

// Leading newlines are skipped too, so "\n\nx\ny" returns "x" and leaves "y"; a CR stays in the
// line.
BString BString::pullLine(){
	return pullToken("\n");
}

// Trims separators from both ends; a text made only of separators gives an empty string.
BString BString::removeSeparators(BString separators) const {
	const char*	s = retStr();
	const char*	seps = separators.retStr();
	int		b = 0;
	int		e = strlen(s);

	while(inSet(s[b], seps))
		b++;
	while((e > b) && inSet(s[e - 1], seps))
		e--;
	return BString(s + b, e - b);
}


// CSV escaping
BString BString::csvEncode() const {
	// A comma becomes backslash-comma and a newline becomes backslash-n; every other byte, a
	// backslash included, is copied as it is.
	std::string	r;

	for(const char* p = retStr(); *p; p++){
		if(*p == ',')
			r += "\\,";
		else if(*p == '\n')
			r += "\\n";
		else
			r += *p;
	}
	return fromStd(r);
}

BString& BString::csvDecode(BString str){
	std::string	r;

	// A backslash is dropped and the next byte kept whatever it is, so "a\,b" gives "a,b"; a final
	// lone backslash is kept.
	for(const char* p = str.retStr(); *p; p++){
		if((*p == '\\') && p[1])
			p++;
		r += *p;
	}
	*this = fromStd(r);
	return *this;
}


// Base64
static const char	base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes the bytes up to the first NUL, three bytes to four characters with no line breaks. One
// byte left over gives two characters and "==", two give three and "=": "M" gives "TQ==".
BString BString::base64Encode() const {
	const unsigned char*	s = reinterpret_cast<const unsigned char*>(retStr());
	int			n = strlen(retStr());
	std::string		r;
	int			i;

	for(i = 0; i + 2 < n; i += 3){
		BUInt32	v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
		r += base64Chars[(v >> 18) & 0x3F];
		r += base64Chars[(v >> 12) & 0x3F];
		r += base64Chars[(v >> 6) & 0x3F];
		r += base64Chars[v & 0x3F];
	}
	if(n - i == 1){
		BUInt32	v = s[i] << 16;
		r += base64Chars[(v >> 18) & 0x3F];
		r += base64Chars[(v >> 12) & 0x3F];
		r += "==";
	}
	else if(n - i == 2){
		BUInt32	v = (s[i] << 16) | (s[i + 1] << 8);
		r += base64Chars[(v >> 18) & 0x3F];
		r += base64Chars[(v >> 12) & 0x3F];
		r += base64Chars[(v >> 6) & 0x3F];
		r += "=";
	}
	return fromStd(r);
}

// Returns the 6-bit value of a base64 character, or -1 for any other character.
static int base64Value(char c){
	if((c >= 'A') && (c <= 'Z'))
		return c - 'A';
	if((c >= 'a') && (c <= 'z'))
		return c - 'a' + 26;
	if((c >= '0') && (c <= '9'))
		return c - '0' + 52;
	if(c == '+')
		return 62;
	if(c == '/')
		return 63;
	return -1;
}

// The decoded bytes are appended to str, which is not cleared first. Newlines are skipped and the
// first '=' ends the input.
BError BString::base64Decode(BString& str) const {
	BError		err;
	std::string	r;
	BUInt32		v = 0;
	int		n = 0;

	for(const char* p = retStr(); *p; p++){
		if(*p == '\n')
			continue;
		if(*p == '=')
			break;
		int	d = base64Value(*p);
		// On a character outside the alphabet, the complete groups decoded so far are still
		// appended and the partial group is dropped.
		if(d < 0){
			err.set(ErrorMisc, "");
			break;
		}
		v = (v << 6) | d;
		if(++n == 4){
			r += char((v >> 16) & 0xFF);
			r += char((v >> 8) & 0xFF);
			r += char(v & 0xFF);
			v = 0;
			n = 0;
		}
	}
	if(!err){
		// Three leftover digits hold 18 bits, two bytes above 2 padding bits: "TWE" gives "Ma".
		// Two digits hold 12 bits, one byte above 4: "TQ" gives "M". A single leftover digit gives
		// nothing.
		if(n == 3){
			r += char((v >> 10) & 0xFF);
			r += char((v >> 2) & 0xFF);
		}
		else if(n == 2){
			r += char((v >> 4) & 0xFF);
		}
	}
	str.append(fromStd(r));
	return err;
}


// Matching
// Characters are compared with bit 7 cleared; a text character that is 0 after
// clearing counts as 128, so that it matches only "?" and "*".
static inline int textChar(char c){
	int	v = c & 0x7F;
	return v ? v : 128;
}

// Shell-style matching of the whole text: '*' any run, '?' one character, '[...]' a set with
// ranges and '!' negation, backslash a literal, and '!' negates the rest of the pattern.
static int gmatch(const char* s, const char* p){
	for(; *p; p++){
		int	pc = *p & 0x7F;

		switch(pc){
		case '*':
			while(p[1] == '*')
				p++;
			if(!p[1])
				return 1;
			// Tries the rest of the pattern at each text position, the end included, so "*" before
			// a suffix can match an empty run.
			for(; ; s++){
				if(gmatch(s, p + 1))
					return 1;
				if(!*s)
					return 0;
			}

		case '?':
			if(!*s)
				return 0;
			s++;
			break;

		case '[': {
			if(!*s)
				return 0;
			int		c = textChar(*s);
			const char*	q = p + 1;
			int		negate = 0;
			int		found = 0;

			if(*q == '!'){
				negate = 1;
				q++;
			}
			for(; *q && (*q != ']'); q++){
				int	lo = *q & 0x7F;
				// A '-' before ']' is literal: "[a-]" matches 'a' or '-'.
				if((q[1] == '-') && q[2] && (q[2] != ']')){
					int	hi = q[2] & 0x7F;
					if((c >= lo) && (c <= hi))
						found = 1;
					q += 2;
				}
				else if(c == lo){
					found = 1;
				}
			}
			if(!*q)
				return 0;		// A set without "]" never matches
			if(found == negate)
				return 0;
			// p rests on the ']' and the loop's p++ steps past it.
			p = q;
			s++;
			break;
		}

		case '\\':
			// A trailing backslash has nothing to escape and matches a literal backslash.
			if(p[1])
				p++;
			if(!*s || (textChar(*s) != (*p & 0x7F)))
				return 0;
			s++;
			break;

		case '!':
			// "!*.o" matches every text that "*.o" does not.
			return !gmatch(s, p + 1);

		default:
			if(!*s || (textChar(*s) != pc))
				return 0;
			s++;
			break;
		}
	}
	return !*s;
}

int BString::compareWild(const BString& pattern) const {
	return gmatch(retStr(), pattern.retStr()) ? 1 : 0;
}

// Patterns are the fields of the text, taken in order. The first matching "!" pattern rejects and
// the first matching plain one accepts, so "!*.o *" accepts all but ".o" names while "* !*.o"
// accepts those too. With no match the result is 0.
int BString::compareWildExpression(const BString& patterns) const {
	for(int n = 0; ; n++){
		BString	p = patterns.field(n);

		if(!p.len())
			return 0;
		if(p.retStr()[0] == '!'){
			if(compareWild(BString(p.retStr() + 1)))
				return 0;
		}
		else if(compareWild(p)){
			return 1;
		}
	}
}

// The expression is compiled on each call and may match anywhere in the text; one that does not
// compile counts as no match.
int BString::compareRegex(const BString& exp, int ignoreCase) const {
	regex_t	re;
	int	flags = REG_EXTENDED | REG_NOSUB;

	if(ignoreCase)
		flags |= REG_ICASE;
	if(regcomp(&re, exp.retStr(), flags))
		return 0;
	int	r = regexec(&re, retStr(), 0, 0, 0);
	regfree(&re);
	return r == 0;
}


// Path parts and shaping
BString BString::dirname() const {
	// "a/b/c" gives "a/b"; "/x" and a text without '/' both give an empty string.
	int	p = findReverse('/');

	return (p > 0) ? BString(retStr(), p) : BString();
}

// Drops the directory and only the last extension: "/d/f.tar.gz" gives "f.tar", ".profile" gives
// "".
BString BString::basename() const {
	const char*	s = retStr();
	const char*	b = strrchr(s, '/');

	b = b ? b + 1 : s;
	const char*	e = strrchr(b, '.');
	return e ? BString(b, e - b) : BString(b);
}

BString BString::extension() const {
	int	p = findReverse('.');

	return (p >= 0) ? BString(retStr() + p + 1) : BString();
}

BString BString::firstLine() const {
	int	p = find('\n');

	return (p >= 0) ? BString(retStr(), p) : copy();
}

BString BString::lowerFirst() const {
	// The text is checked for length first because get() ends the process on a string without a
	// buffer.
	BString	r = copy();

	if(r.len())
		r[0] = tolower((unsigned char)r[0]);
	return r;
}

BString BString::reverse() const {
	std::string	r(retStr());

	return fromStd(std::string(r.rbegin(), r.rend()));
}

// Each ch becomes the whole replacement; an empty one deletes the character.
BString BString::translateChar(char ch, BString replace) const {
	std::string	r;

	for(const char* p = retStr(); *p; p++){
		if(*p == ch)
			r += replace.retStr();
		else
			r += *p;
	}
	return fromStd(r);
}

// Cuts or pads with spaces to exactly len: "ab" with 4 and rightJustify gives "  ab".
BString BString::fixedLen(int len, int rightJustify) const {
	if(len <= 0)
		return BString();

	std::string	s(retStr());

	if(int(s.size()) >= len)
		return fromStd(s.substr(0, len));
	if(rightJustify)
		return fromStd(std::string(len - s.size(), ' ') + s);
	return fromStd(s + std::string(len - s.size(), ' '));
}

// Only lengthens with spaces, never cuts.
BString& BString::pad(int len){
	int	n = strlen(retStr());

	if(n < len)
		append(BString(std::string(len - n, ' ').c_str()));
	return *this;
}

// Each line starts with leftMargin spaces, which count as columns. Whitespace past 7/8 of width
// becomes a line break (width 40: after column 35), and any character past width forces one,
// cutting long words. A final newline opens no new margin.
BString BString::justify(int leftMargin, int width) const {
	const char*	s = retStr();
	std::string	r;
	int		col = 0;

	if(!*s)
		return BString();
	if(leftMargin < 0)
		leftMargin = 0;

	auto	newLine = [&](){
		r.append(leftMargin, ' ');
		col = leftMargin;
	};

	newLine();
	for(; *s; s++){
		int	last = (s[1] == '\0');

		if(col > width){
			r += '\n';
			newLine();
		}
		if(*s == '\n'){
			r += '\n';
			if(!last)
				newLine();
		}
		else if(isspace((unsigned char)*s) && (col > width * 7 / 8)){
			r += '\n';
			if(!last)
				newLine();
		}
		else {
			r += *s;
			col++;
		}
	}
	return fromStd(r);
}


// Comma lists
BStringList bstringToList(BString str, int trim){
	BStringList	l = str.split(',');

	if(trim){
		BIter	i;
		for(l.start(i); !l.isEnd(i); l.next(i)){
			// bstrtrim changes its argument and returns a pointer inside it, so the copy is
			// trimmed and the pointer from strdup is freed.
			char*	d = l[i].retStrDup();
			l[i] = BString(bstrtrim(d));
			free(d);
		}
	}
	return l;
}

BStringArray bstringToArray(BString str, int trim){
	BStringList	l = bstringToList(str, trim);
	BStringArray	a;
	BIter		i;

	for(l.start(i); !l.isEnd(i); l.next(i))
		a.append(l[i]);
	return a;
}

BString blistToString(const BStringList& list){
	BString	r;
	BIter	i;

	for(list.start(i); !list.isEnd(i); list.next(i)){
		if(r.len())
			r.append(",");
		r.append(list[i]);
	}
	return r;
}

BString barrayToString(const BStringArray& array){
	BString	r;

	for(unsigned int n = 0; n < array.number(); n++){
		if(r.len())
			r.append(",");
		r.append(array[n]);
	}
	return r;
}

BStringList charToList(const char** strs){
	BStringList	l;

	for(; strs && *strs; strs++)
		l.append(BString(*strs));
	return l;
}

BStringArray charToArray(const char** strs){
	BStringArray	a;

	for(; strs && *strs; strs++)
		a.append(BString(*strs));
	return a;
}

int bstringListinList(BStringList& list, BString str){
	BIter	i;

	for(list.start(i); !list.isEnd(i); list.next(i)){
		if(list[i] == str)
			return 1;
	}
	return 0;
}


// Conversion families
void toBString(const BString& v, BString& str){ str = v.copy(); }
void toBString(const BStringList& v, BString& str){ str = blistToString(v); }
void toBString(int v, BString& str){ str = BString::convert(v); }
void toBString(unsigned int v, BString& str){ str = BString::convert(v); }
void toBString(unsigned long v, BString& str){ str = BString::convert(v); }
// "%.8e" keeps nine significant digits: 1.5 gives "1.50000000e+00".
void toBString(double v, BString& str){ str.printf("%.8e", v); }

BError fromBString(const BString& str, BString& v){
	v = str.copy();
	return BError();
}

BError fromBString(const BString& str, BStringList& v){
	BStringList	l = bstringToList(str, 0);

	v.clear();
	v.append(l);
	return BError();
}

// Base 0: "0x1f" is hex and "017" octal; text without digits gives 0, still a success.
BError fromBString(const BString& str, int& v){
	v = str.retInt();
	return BError();
}

BError fromBString(const BString& str, unsigned int& v){
	v = str.retUInt();
	return BError();
}

BError fromBString(const BString& str, unsigned long& v){
	v = strtoull(str.retStr(), 0, 0);
	return BError();
}

BError fromBString(const BString& str, double& v){
	v = str.retDouble();
	return BError();
}


// Character buffers
// The digits of a magnitude: through an unsigned value so that the most
// negative number has a magnitude too.
static char* unsignedToString(char* buf, unsigned int size, BUInt64 mag, int neg, int base){
	// 64 binary digits and a sign fit.
	char	tmp[72];
	int	n = 0;

	if(!size)
		return buf;
	buf[0] = '\0';
	if((base < 2) || (base > 36))
		return buf;
	// The do loop writes "0" for a zero magnitude.
	do {
		tmp[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[mag % base];
		mag /= base;
	} while(mag);
	if(neg)
		tmp[n++] = '-';
	// When the digits do not fit, buf holds an empty string, never part of the number.
	if(BUInt64(n) > size - 1)
		return buf;
	for(int i = 0; i < n; i++)
		buf[i] = tmp[n - 1 - i];
	buf[n] = '\0';
	return buf;
}

char* intToString(char* buf, unsigned int size, int value, int base){
	// Negating in 64 bits gives the most negative int its magnitude, 2147483648.
	BUInt64	mag = (value < 0) ? BUInt64(-(BInt64)value) : BUInt64(value);
	return unsignedToString(buf, size, mag, value < 0, base);
}

char* int64ToString(char* buf, unsigned int size, long value, int base){
	BUInt64	mag = (value < 0) ? BUInt64(0) - BUInt64(value) : BUInt64(value);
	return unsignedToString(buf, size, mag, value < 0, base);
}

char* floatToString(char* buf, unsigned int size, float value, unsigned int decimals){
	if(!size)
		return buf;
	buf[0] = '\0';

	double	v = value;
	double	ip = trunc(fabs(v));
	int	n;

	// An integral double prints exactly with "%.0f"; NaN and infinity as text.
	n = snprintf(buf, size, "%s%.0f", (v < 0) ? "-" : "", isfinite(v) ? ip : fabs(v));
	if((n < 0) || (unsigned(n) > size - 1)){
		buf[0] = '\0';
		return buf;
	}
	// Without room for the point and a digit, only the integer part is kept.
	if(!decimals || !isfinite(v) || (unsigned(n) + 2 > size - 1))
		return buf;

	double	frac = fabs(v) - ip;
	buf[n++] = '.';
	for(unsigned int d = 0; (d < decimals) && (unsigned(n) < size - 1); d++){
		frac *= 10;
		int	digit = int(frac);
		// Caps a digit at 9 in case rounding in frac * 10 reaches 10.
		if(digit > 9)
			digit = 9;
		buf[n++] = '0' + digit;
		frac -= digit;
	}
	buf[n] = '\0';
	return buf;
}

// Copies at most n - 1 bytes and always ends dst with a NUL within n bytes.
char* bstrncpy(char* dst, const char* src, unsigned long n){
	if(!n)
		return dst;
	strncpy(dst, src, n);
	dst[n - 1] = '\0';
	return dst;
}

// Trims in place and returns a pointer that may be past the start of str.
char* bstrtrim(char* str){
	if(!str)
		return str;
	while(isspace((unsigned char)*str))
		str++;
	char*	e = str + strlen(str);
	while((e > str) && isspace((unsigned char)e[-1]))
		e--;
	*e = '\0';
	return str;
}
