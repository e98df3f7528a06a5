/*******************************************************************************
 *	BString.h	Copy-on-write value string
 *******************************************************************************
 *
 * A BString is an 8-bit, NUL-terminated string held in a shared, reference
 * counted buffer (BRefData). Copies share the buffer; every changing operation
 * first takes a private copy of a shared buffer. The empty string holds no
 * buffer. Strings may be passed between threads by value: two strings that
 * share a buffer can be copied, changed and destroyed in different threads at
 * the same time. One BString object must not be used by two threads at once.
 */
#ifndef BSTRING_H
#define BSTRING_H	1

#include "BTypes.h"
#include <iosfwd>

#ifdef BSTRING_QT
#include <QString>
#endif

class BError;
template <class Type> class BList;
template <class Type> class BArray;

/// A 32-bit counter changed only by atomic operations (each a full barrier).
class BAtomicCount {
public:
			BAtomicCount(int v = 0) : ovalue(v){}

	int		add(int v);		///< Adds v, returns the value before
	int		getValue() const;
	int		operator++();		///< Returns the new value
	int		operator++(int);	///< Returns the old value
	int		operator--();
	int		operator--(int);
			operator int() const { return getValue(); }
private:
	int		ovalue;
};

/// The shared buffer of a BString.
class BRefData {
public:
			BRefData();
			BRefData(int len);
			BRefData(const BRefData& data);
			~BRefData();

	BRefData&	operator=(const BRefData& data);

	void		setLen(int len);	///< Resizes the data, keeping the contents
	BRefData*	addRef();
	int		deleteRef();		///< Returns the new count
	BRefData*	copy();			///< Detach: returns a buffer owned by the caller alone

	char*		data(){ return odata; }
	int		len() const { return olen; }

private:
	BAtomicCount	orefCount;
	int		olen;			///< Size of the data, the NUL included
	char*		odata;
};

class BString {
public:
			BString();
			BString(const BString& str);
			BString(const char* str);
			BString(const char* str, unsigned int len);
			BString(char ch);
			BString(int v);
			BString(unsigned int v);
			BString(unsigned long v);
			BString(double v);
			~BString();

	BString&	operator=(const BString& str);

	// Static conversions
	static BString	convert(char v);
	static BString	convert(int v);
	static BString	convert(unsigned int v);
	static BString	convert(double v, int exp = 0);
	static BString	convert(unsigned long v);
	static BString	convertHex(int v);
	static BString	convertHex(unsigned int v);

	// Access
	int		len() const;
	const char*	retStr() const;
	const char*	str() const { return retStr(); }
			operator const char*() const { return retStr(); }
	char*		retStrDup() const;		///< strdup of the text; free with free()
	int		retInt() const;
	unsigned int	retUInt() const;
	double		retDouble() const;
	BFloat64	retFloat64() const;
	char&		get(int pos);			///< Ends the process on a string without a buffer
	const char&	get(int pos) const;
	char&		operator[](int pos){ return get(pos); }
	const char&	operator[](int pos) const { return get(pos); }
	BUInt32		hash() const;			///< djb2 over the text's signed bytes; 0 for an empty text

	// Search and comparison
	int		find(char ch) const;
	int		findReverse(char ch) const;
	int		find(const BString& str) const;
	int		compare(const BString& str) const;

	int		operator==(const BString& s) const { return compare(s) == 0; }
	int		operator==(const char* s) const { return compare(BString(s)) == 0; }
	int		operator!=(const BString& s) const { return compare(s) != 0; }
	int		operator!=(const char* s) const { return compare(BString(s)) != 0; }
	int		operator>(const BString& s) const { return compare(s) > 0; }
	int		operator>(const char* s) const { return compare(BString(s)) > 0; }
	int		operator<(const BString& s) const { return compare(s) < 0; }
	int		operator<(const char* s) const { return compare(BString(s)) < 0; }
	int		operator>=(const BString& s) const { return compare(s) >= 0; }
	int		operator<=(const BString& s) const { return compare(s) <= 0; }

	// Building and changing
	BString		add(const BString& str) const;
	BString		operator+(const BString& s) const { return add(s); }
	BString		operator+(const char* s) const { return add(BString(s)); }
	BString		operator+(char c) const { return add(BString(c)); }
	BString		operator+(BInt v) const { return add(BString(v)); }
	BString		operator+(BUInt v) const { return add(BString(v)); }
	BString		operator+(BUInt64 v) const { return add(BString(static_cast<unsigned long>(v))); }
	BString		operator+=(const BString& s){ *this = add(s); return *this; }
	BString		operator+=(const char* s){ *this = add(BString(s)); return *this; }

	int		append(const BString& str);	///< Returns 0
	BString		copy() const;			///< A string with a buffer of its own
	BString&	truncate(int len);
	void		clear();
	BString&	toUpper();
	BString&	toLower();
	void		removeNL();
	BString		subString(int start, int len) const;
	int		del(int pos, int len);
	int		insert(int pos, BString str);
	BString&	printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

	// Text utilities
	BList<BString>	split(char sepChar) const;
	BList<BString>	getTokenList(char sepChar) const;
	BList<BString>	getTokenList(BString separators) const;
	BString		field(int field) const;
	char**		fields();
	BString		pullToken(BString terminators);
	BString		pullWord();
	BString		pullLine();
	BString		pullSeparators(BString separators);
	BString		removeSeparators(BString separators) const;
	BString		csvEncode() const;
	BString&	csvDecode(BString str);
	BString		base64Encode() const;
	BError		base64Decode(BString& str) const;
	int		compareWild(const BString& pattern) const;
	int		compareWildExpression(const BString& patterns) const;
	int		compareRegex(const BString& exp, int ignoreCase = 0) const;
	BString		dirname() const;
	BString		basename() const;
	BString		extension() const;
	BString		firstLine() const;
	BString		lowerFirst() const;
	BString		reverse() const;
	BString		translateChar(char ch, BString replace) const;
	BString		fixedLen(int len, int rightJustify = 0) const;
	BString&	pad(int len);
	BString		justify(int leftMargin, int width) const;

#ifdef BSTRING_QT
			BString(const QString& str){ init(str.toLatin1().constData()); }
	BString&	operator=(const QString& str){ *this = BString(str.toLatin1().constData()); return *this; }
#endif

protected:
	void		init(const char* str);
	int		inString(int pos) const;
	static int	isSpace(char ch);

private:
	BRefData*	ostr;
};

std::ostream&	operator<<(std::ostream& o, const BString& s);
std::istream&	operator>>(std::istream& i, BString& s);

typedef BList<BString>	BStringList;
typedef BArray<BString>	BStringArray;

// The text utilities return lists and errors: make them complete for callers.
#include "BList.h"
#include "BError.h"

#endif
