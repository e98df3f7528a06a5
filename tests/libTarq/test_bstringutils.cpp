// Text utilities: splitting, fields, tokens, CSV, base64, wildcard and regular
// expression matching, path parts, shaping, comma lists, conversions and the
// character-buffer helpers.
#include "BStringUtils.h"
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <initializer_list>
#include <string>
#include <vector>

// Collects the list's entries in iteration order as std::string, so whole lists can be compared
// with EXPECT_EQ and gtest prints both sides on a mismatch.
static std::vector<std::string> items(const BStringList& l){
	std::vector<std::string>	r;
	BIter				i;

	for(l.start(i); !l.isEnd(i); l.next(i))
		r.push_back(l[i].retStr());
	return r;
}

// Builds a BStringList from literals in the order given; an empty brace list gives an empty list,
// which the join cases below rely on.
static BStringList listOf(std::initializer_list<const char*> texts){
	BStringList	l;
	for(const char* t : texts)
		l.append(BString(t));
	return l;
}

typedef std::vector<std::string>	Strs;

// split keeps every empty piece, including the one after a trailing comma, while getTokenList with
// a single separator drops only that trailing empty piece. An empty text gives no items for both,
// and "," gives two empty strings from split but one from getTokenList.
TEST(BStringUtils, Split){
	struct { const char* text; Strs split, tokens; } cases[] = {
		{ "a,,b", { "a", "", "b" }, { "a", "", "b" } },
		{ "a,b,", { "a", "b", "" }, { "a", "b" } },
		{ "", {}, {} },
		{ "abc", { "abc" }, { "abc" } },
		{ ",", { "", "" }, { "" } },
	};
	for(auto& c : cases){
		EXPECT_EQ(items(BString(c.text).split(',')), c.split) << c.text;
		EXPECT_EQ(items(BString(c.text).getTokenList(',')), c.tokens) << c.text;
	}
	// With a separator set, the test expects a run of separators to count as one and leading or
	// trailing separators to give no token: "  a, b,,c " gives a, b, c, and " , " gives nothing.
	EXPECT_EQ(items(BString("  a, b,,c ").getTokenList(BString(" ,"))), Strs({ "a", "b", "c" }));
	EXPECT_EQ(items(BString(" , ").getTokenList(BString(" ,"))), Strs());
}

// The second argument of bstringToList selects trimming: with 1 each item loses its surrounding
// spaces, with 0 they stay. An item of only spaces trims to empty, the trailing comma yields a
// final empty item, and an empty text yields no items.
TEST(BStringUtils, CommaLists){
	EXPECT_EQ(items(bstringToList(" a , b ,", 1)), Strs({ "a", "b", "" }));
	EXPECT_EQ(items(bstringToList(" a , b ,", 0)), Strs({ " a ", " b ", "" }));
	EXPECT_EQ(items(bstringToList("x,  ,y", 1)), Strs({ "x", "", "y" }));
	EXPECT_EQ(items(bstringToList("", 1)), Strs());

	BStringArray	a = bstringToArray(" p ,q", 1);
	ASSERT_EQ(a.number(), 2u);
	EXPECT_EQ(a[0], "p");
	EXPECT_EQ(a[1], "q");

	// The join cases expect empty entries before the first non-empty one to be skipped, while a
	// later empty entry still adds its comma: {"a", ""} gives "a," but {"", "", "b"} gives "b".
	struct { BStringList list; const char* want; } joins[] = {
		{ listOf({ "", "a" }), "a" },
		{ listOf({ "a", "" }), "a," },
		{ listOf({ "a", "b", "c" }), "a,b,c" },
		{ listOf({ "", "", "b" }), "b" },
		{ listOf({}), "" },
	};
	for(auto& j : joins)
		EXPECT_EQ(blistToString(j.list), j.want);

	// barrayToString is expected to treat a leading empty entry the same way, so "", "x", "y"
	// joins to "x,y".
	BStringArray	arr;
	arr.append("");
	arr.append("x");
	arr.append("y");
	EXPECT_EQ(barrayToString(arr), "x,y");

	// charToList and charToArray stop at the null pointer that ends the array, and a null array
	// pointer gives an empty list.
	const char*	texts[] = { "one", "two", nullptr };
	EXPECT_EQ(items(charToList(texts)), Strs({ "one", "two" }));
	EXPECT_EQ(charToArray(texts).number(), 2u);
	EXPECT_EQ(charToList(nullptr).number(), 0u);

	BStringList	l = listOf({ "a", "b" });
	EXPECT_EQ(bstringListinList(l, "b"), 1);
	EXPECT_EQ(bstringListinList(l, "c"), 0);
}

// field counts from 0; a double-quoted run is one field without its quotes, a parenthesised run is
// one field with its parentheses, and an index past the end or a negative index gives an empty
// string.
TEST(BStringUtils, Fields){
	BString	t("one \"two three\" (2 x)");

	EXPECT_EQ(t.field(0), "one");
	EXPECT_EQ(t.field(1), "two three");
	EXPECT_EQ(t.field(2), "(2 x)");
	EXPECT_EQ(t.field(3), "");
	EXPECT_EQ(t.field(-1), "");

	// Commas, tabs and line ends also separate fields, and consecutive blanks count as one; a
	// leading comma makes field 0 empty, "a, " has an empty field 1, and an opening quote with no
	// closing one takes the rest of the text.
	struct { const char* text; int n; const char* want; } cases[] = {
		{ ",a", 0, "" }, { ",a", 1, "a" }, { "a  b", 1, "b" }, { "a,\tb\r\nc", 2, "c" },
		{ "a, ", 1, "" }, { "\"unterminated x", 0, "unterminated x" }, { "", 0, "" },
	};
	for(auto& c : cases)
		EXPECT_EQ(BString(c.text).field(c.n), c.want) << c.text << " " << c.n;

	BString	f("a \"b c\" d");
	// fields returns a new[]-allocated array of new[]-allocated strings ended by a null pointer;
	// the caller deletes each string and then the array, as done below.
	char**	fs = f.fields();
	ASSERT_STREQ(fs[0], "a");
	ASSERT_STREQ(fs[1], "b c");
	ASSERT_STREQ(fs[2], "d");
	EXPECT_EQ(fs[3], nullptr);
	for(int i = 0; fs[i]; i++)
		delete[] fs[i];
	delete[] fs;

	BString	none(",a");
	fs = none.fields();
	EXPECT_EQ(fs[0], nullptr);			// stops at the first empty field
	delete[] fs;

	// The text holds 100 words "w", but the test expects fields to return only 64 entries before
	// the null end.
	std::string	many;
	for(int i = 0; i < 100; i++)
		many += "w ";
	BString	m(many.c_str());
	fs = m.fields();
	int	n = 0;
	while(fs[n]){
		delete[] fs[n];
		n++;
	}
	EXPECT_EQ(n, 64);
	delete[] fs;
}

// pullWord skips leading blanks, returns the first word and leaves the remainder without the
// blanks that followed the word: "  foo bar\t baz" leaves "bar\t baz". On an empty string it
// returns an empty word.
TEST(BStringUtils, PullTokens){
	BString	s("  foo bar\t baz");

	EXPECT_EQ(s.pullWord(), "foo");
	EXPECT_EQ(s, "bar\t baz");
	EXPECT_EQ(s.pullWord(), "bar");
	EXPECT_EQ(s.pullWord(), "baz");
	EXPECT_EQ(s, "");
	EXPECT_EQ(s.pullWord(), "");

	// pullLine removes the first line together with its line feed, leaving "l2\n".
	BString	lines("l1\nl2\n");
	EXPECT_EQ(lines.pullLine(), "l1");
	EXPECT_EQ(lines, "l2\n");

	// pullSeparators takes the leading run of separator characters; pullToken then returns the
	// text up to the next separator and drops that separator from the remainder.
	BString	sep(",,a,b");
	EXPECT_EQ(sep.pullSeparators(","), ",,");
	EXPECT_EQ(sep, "a,b");
	EXPECT_EQ(sep.pullToken(","), "a");
	EXPECT_EQ(sep, "b");

	// removeSeparators strips separators only at both ends and keeps the inner "-"; a text of only
	// separators becomes empty.
	EXPECT_EQ(BString("--a-b--").removeSeparators("-"), "a-b");
	EXPECT_EQ(BString("----").removeSeparators("-"), "");
}

// csvEncode puts a backslash before a comma and writes a line feed as backslash followed by n.
TEST(BStringUtils, Csv){
	EXPECT_EQ(BString("a,b\nc").csvEncode(), "a\\,b\\nc");

	BString	d;
	EXPECT_EQ(d.csvDecode(BString("a,b").csvEncode()), "a,b");
	EXPECT_EQ(d.csvDecode("a\\,b\\nc"), "a,bnc");		// an encoded line feed comes back as n
	// A doubled backslash decodes to one, and a lone backslash at the end is kept as it is.
	EXPECT_EQ(d.csvDecode("x\\\\y\\"), "x\\y\\");
}

// Each pair must round-trip: encoding pads with '=' to a multiple of four characters, and decoding
// the code returns error number 0. The "\xff\xfe\xfd" case exercises the '/' character and bytes
// above 0x7f.
TEST(BStringUtils, Base64){
	struct { const char* plain; const char* code; } cases[] = {
		{ "abc", "YWJj" }, { "ab", "YWI=" }, { "a", "YQ==" }, { "", "" },
		{ "Hello, World!", "SGVsbG8sIFdvcmxkIQ==" }, { "\xff\xfe\xfd", "//79" },
	};
	for(auto& c : cases){
		EXPECT_EQ(BString(c.plain).base64Encode(), c.code);
		BString	out;
		EXPECT_EQ(BString(c.code).base64Decode(out).getNumber(), 0);
		EXPECT_EQ(out, c.plain);
	}

	// These codes decode without an error although they are not well formed: missing padding is
	// accepted, a line feed is skipped, and text after an '=' is ignored, so "YWJj=YWJj" gives
	// only "abc".
	struct { const char* code; const char* want; } partial[] = {
		{ "YQ", "a" }, { "YWJ", "ab" }, { "YW\nJj", "abc" }, { "YWJj=YWJj", "abc" },
	};
	for(auto& p : partial){
		BString	out;
		EXPECT_FALSE(BString(p.code).base64Decode(out));
		EXPECT_EQ(out, p.want) << p.code;
	}

	BString	out("x");
	EXPECT_FALSE(BString("YWJj").base64Decode(out));
	EXPECT_EQ(out, "xabc");				// appends

	// A character outside the alphabet gives error number 1 with an empty message. In "YWJjY*Jj"
	// the first group YWJj has already produced "abc", which stays in the output.
	BString	bad;
	BError	e = BString("YWJjY*Jj").base64Decode(bad);
	EXPECT_EQ(e.getNumber(), 1);
	EXPECT_STREQ(e.str(), "");
	EXPECT_EQ(bad, "abc");				// what was decoded stays
}

// compareWild returns 1 or 0: '*' matches any run including an empty one, '?' exactly one
// character, [a-c] a range, [!...] a negated set, a backslash makes the next character literal,
// and a leading '!' inverts the whole pattern. An unclosed '[' never matches and case matters; the
// last case needs backtracking across several stars.
TEST(BStringUtils, WildcardMatch){
	struct { const char* text; const char* pattern; int want; } cases[] = {
		{ "report.csv", "*.csv", 1 }, { "report.csv", "[!r]*", 0 }, { "report.csv", "!*.txt", 1 },
		{ "report.csv", "!*.csv", 0 }, { "a", "?", 1 }, { "", "?", 0 }, { "abc", "a*c", 1 },
		{ "ac", "a*c", 1 }, { "abd", "a*c", 0 }, { "b", "[a-c]", 1 }, { "d", "[a-c]", 0 },
		{ "d", "[!a-c]", 1 }, { "a*", "a\\*", 1 }, { "ab", "a\\*", 0 }, { "x", "[x", 0 },
		{ "file7", "file[0-9]", 1 }, { "", "*", 1 }, { "", "", 1 }, { "a", "", 0 },
		{ "abc", "abc", 1 }, { "abc", "ab", 0 }, { "ABC", "abc", 0 }, { "abc", "a**c", 1 },
		{ "a.b.c", "*.*.*", 1 }, { "\x80", "?", 1 }, { "\x80", "*", 1 }, { "\xe1", "a", 1 },
		{ "aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*b", 1 },
	};
	for(auto& c : cases)
		EXPECT_EQ(BString(c.text).compareWild(c.pattern), c.want) << c.text << " ~ " << c.pattern;

	// compareWildExpression takes space-separated patterns; a plain pattern that matches gives 1,
	// but a '!' pattern matching the text gives 0 even though *.csv also matches. An empty pattern
	// list gives 0.
	struct { const char* text; const char* patterns; int want; } exprs[] = {
		{ "data.csv", "*.txt *.csv", 1 }, { "data.csv", "!data* *.csv", 0 }, { "x.csv", "!data* *.csv", 1 },
		{ "x.bin", "*.txt,*.csv", 0 }, { "x", "", 0 },
	};
	for(auto& c : exprs)
		EXPECT_EQ(BString(c.text).compareWildExpression(c.patterns), c.want) << c.text << " ~ " << c.patterns;
}

// The second argument of compareRegex selects case-insensitive matching; an unanchored expression
// may match anywhere in the text, and an expression that fails to compile gives 0.
TEST(BStringUtils, RegexMatch){
	EXPECT_EQ(BString("Hello World").compareRegex("^hello", 1), 1);
	EXPECT_EQ(BString("Hello World").compareRegex("^hello", 0), 0);
	EXPECT_EQ(BString("abc123").compareRegex("[0-9]+$"), 1);
	EXPECT_EQ(BString("abc").compareRegex("(a|x)b"), 1);
	EXPECT_EQ(BString("abc").compareRegex("("), 0);		// does not compile
}

// basename removes the directory and only the last extension, so "data.tar.gz" gives "data.tar";
// dirname has no trailing slash, and a name without a slash or dot has an empty dirname or
// extension.
TEST(BStringUtils, PathsAndShaping){
	BString	p("/tmp/data.tar.gz");

	EXPECT_EQ(p.basename(), "data.tar");
	EXPECT_EQ(p.extension(), "gz");
	EXPECT_EQ(p.dirname(), "/tmp");
	EXPECT_EQ(BString("file").dirname(), "");
	EXPECT_EQ(BString("file").basename(), "file");
	EXPECT_EQ(BString("file").extension(), "");
	EXPECT_EQ(BString("a/b/c").dirname(), "a/b");

	// translateChar replaces every occurrence of the character with the whole replacement string,
	// so each '_' becomes "--".
	EXPECT_EQ(BString("ab\ncd").firstLine(), "ab");
	EXPECT_EQ(BString("ab").firstLine(), "ab");
	EXPECT_EQ(BString("ABC").lowerFirst(), "aBC");
	EXPECT_EQ(BString().lowerFirst(), "");
	EXPECT_EQ(BString("abc").reverse(), "cba");
	EXPECT_EQ(BString("a_b_c").translateChar('_', "--"), "a--b--c");

	// fixedLen pads with spaces to the width, on the left when right is 1, and cuts longer text
	// keeping its start whatever the alignment: "abcd" at width 2 right-aligned still gives "ab".
	struct { const char* text; int width, right; const char* want; } fixed[] = {
		{ "ab", 5, 1, "   ab" }, { "abcd", 2, 0, "ab" }, { "ab", 4, 0, "ab  " }, { "abcd", 2, 1, "ab" },
		{ "", 3, 0, "   " }, { "ab", 0, 0, "" },
	};
	for(auto& f : fixed)
		EXPECT_EQ(BString(f.text).fixedLen(f.width, f.right), f.want);

	// pad only lengthens: text longer than the width stays whole, unlike fixedLen.
	BString	pd("ab");
	EXPECT_EQ(pd.pad(4), "ab  ");
	BString	pl("abcdef");
	EXPECT_EQ(pl.pad(3), "abcdef");
}

// justify prefixes each output line with indent spaces and breaks at spaces, so "aaaa bbbb cccc"
// at width 10 splits after "bbbb". A word with no space is cut: at indent 2 and width 10 each line
// carries 9 letters. Existing line feeds start new indented lines, a trailing one is kept, and
// empty text stays empty.
TEST(BStringUtils, Justify){
	struct { const char* text; int indent, width; const char* want; } cases[] = {
		{ "abcdefghijklmnopqrstuvwxyz", 2, 10, "  abcdefghi\n  jklmnopqr\n  stuvwxyz" },
		{ "aaaa bbbb cccc", 0, 10, "aaaa bbbb\ncccc" },
		{ "ab\ncd", 1, 80, " ab\n cd" },
		{ "ab\n", 1, 80, " ab\n" },
		{ "", 4, 10, "" },
	};
	for(auto& c : cases)
		EXPECT_EQ(BString(c.text).justify(c.indent, c.width), c.want) << c.text;
}

// toBString writes integers in decimal including the full unsigned 64-bit maximum, a double in
// exponent form with eight decimals, and a list joined with commas.
TEST(BStringUtils, Conversions){
	BString	s;

	toBString(-7, s);
	EXPECT_EQ(s, "-7");
	toBString(7u, s);
	EXPECT_EQ(s, "7");
	toBString(18446744073709551615UL, s);
	EXPECT_EQ(s, "18446744073709551615");
	toBString(1.5, s);
	EXPECT_EQ(s, "1.50000000e+00");
	toBString(BString("copy"), s);
	EXPECT_EQ(s, "copy");
	toBString(listOf({ "a", "b" }), s);
	EXPECT_EQ(s, "a,b");

	// fromBString returns a BError that is false on success; the int parse accepts a 0x prefix, so
	// "0x10" gives 16.
	int		i = 0;
	unsigned int	u = 0;
	unsigned long	ul = 0;
	double		d = 0;
	BString		t;
	BStringList	l = listOf({ "old" });

	EXPECT_FALSE(fromBString("0x10", i));
	EXPECT_EQ(i, 16);
	EXPECT_FALSE(fromBString("42", u));
	EXPECT_EQ(u, 42u);
	EXPECT_FALSE(fromBString("18446744073709551615", ul));
	EXPECT_EQ(ul, 18446744073709551615UL);
	EXPECT_FALSE(fromBString("2.5", d));
	EXPECT_DOUBLE_EQ(d, 2.5);
	EXPECT_FALSE(fromBString("text", t));
	EXPECT_EQ(t, "text");
	EXPECT_FALSE(fromBString(" a,b ,", l));
	EXPECT_EQ(items(l), Strs({ " a", "b ", "" }));	// cleared first, not trimmed
}

// intToString fits the text and its NUL into size bytes; a base outside 2 to 36 or a result that
// does not fit gives an empty string. 123 needs 4 bytes, so size 3 fails and size 4 succeeds; -12
// also needs 4. INT_MIN is written whole in every base, 32 binary digits after the sign.
TEST(BStringUtils, IntToString){
	char	buf[96];

	struct { int value, base; unsigned int size; const char* want; } cases[] = {
		{ INT_MIN, 10, 80, "-2147483648" }, { INT_MIN, 16, 80, "-80000000" }, { INT_MAX, 10, 80, "2147483647" },
		{ 5, 2, 80, "101" }, { 35, 36, 80, "z" }, { 0, 10, 80, "0" }, { -1, 10, 80, "-1" },
		{ 5, 1, 80, "" }, { 5, 37, 80, "" }, { 123, 10, 3, "" }, { 123, 10, 4, "123" }, { -12, 10, 3, "" },
		{ INT_MIN, 2, 80, "-10000000000000000000000000000000" },
	};
	for(auto& c : cases){
		// Filling with 'Q' lets the next check see whether any byte at index size was written.
		memset(buf, 'Q', sizeof(buf));
		EXPECT_STREQ(intToString(buf, c.size, c.value, c.base), c.want) << c.value << " base " << c.base;
		EXPECT_EQ(buf[c.size], 'Q');			// nothing past the size
	}

	memset(buf, 'Q', sizeof(buf));
	intToString(buf, 0, 5, 10);
	EXPECT_EQ(buf[0], 'Q');					// size 0 writes nothing

	// int64ToString follows the same rules for 64-bit values: LONG_MIN in binary is a 1 and 63
	// zeros after the sign, and 12345 needs 6 bytes, so size 5 gives an empty string.
	EXPECT_STREQ(int64ToString(buf, sizeof(buf), LONG_MIN, 10), "-9223372036854775808");
	EXPECT_STREQ(int64ToString(buf, sizeof(buf), LONG_MAX, 16), "7fffffffffffffff");
	EXPECT_STREQ(int64ToString(buf, sizeof(buf), LONG_MIN, 2), ("-1" + std::string(63, '0')).c_str());
	EXPECT_STREQ(int64ToString(buf, 5, 12345, 10), "");
}

// floatToString truncates rather than rounds: 1.999 at 2 decimals gives 1.99 and -2.25 at 1 gives
// -2.2, and 0 decimals writes no point. In a short buffer the fraction is shortened first, so
// 123.5 in 4 bytes gives "123" and 123.456 in 6 gives "123.4"; if the integer part cannot fit the
// result is empty.
TEST(BStringUtils, FloatToString){
	char	buf[96];

	struct { float value; unsigned int decimals, size; const char* want; } cases[] = {
		{ 3.75f, 2, 80, "3.75" }, { -0.5f, 3, 80, "-0.500" }, { 1.999f, 2, 80, "1.99" },	// truncated
		{ 12345.0f, 0, 80, "12345" }, { 1e10f, 0, 80, "10000000000" }, { 123.5f, 2, 4, "123" },
		{ 123.456f, 3, 6, "123.4" }, { 1e10f, 1, 5, "" }, { 0.0f, 2, 80, "0.00" }, { -2.25f, 1, 80, "-2.2" },
	};
	for(auto& c : cases){
		memset(buf, 'Q', sizeof(buf));
		EXPECT_STREQ(floatToString(buf, c.size, c.value, c.decimals), c.want) << c.value;
		EXPECT_EQ(buf[c.size], 'Q');
	}
	memset(buf, 'Q', sizeof(buf));
	floatToString(buf, 0, 1.0f, 2);
	EXPECT_EQ(buf[0], 'Q');

	// 3e38 is printed with all 39 integer digits, then the point and two decimals: 42 characters.
	EXPECT_EQ(strlen(floatToString(buf, sizeof(buf), 3e38f, 2)), 39u + 3u);
}

// bstrncpy copies at most size - 1 characters and ends them with a NUL inside size bytes: "hello"
// with size 3 gives "he" and leaves buf[3] untouched.
TEST(BStringUtils, Bstrncpy){
	char	buf[8];

	memset(buf, 'Q', sizeof(buf));
	EXPECT_STREQ(bstrncpy(buf, "hello", 3), "he");
	EXPECT_EQ(buf[3], 'Q');
	// With size 8, the bytes after "hi" up to buf[7] become NUL, overwriting the 'Q' left by the
	// first fill.
	EXPECT_STREQ(bstrncpy(buf, "hi", 8), "hi");
	EXPECT_EQ(buf[7], '\0');
	memset(buf, 'Q', sizeof(buf));
	EXPECT_EQ(bstrncpy(buf, "hello", 0), buf);	// size 0 writes nothing
	EXPECT_EQ(buf[0], 'Q');
}

// bstrtrim works in place, removing leading and trailing blanks, tabs and line feeds while keeping
// inner spaces; a null pointer comes back as null.
TEST(BStringUtils, Bstrtrim){
	struct { const char* in; const char* want; } cases[] = {
		{ "  ab c \t\n", "ab c" }, { "", "" }, { "   ", "" }, { "x", "x" },
	};
	for(auto& c : cases){
		char	buf[32];
		strcpy(buf, c.in);
		EXPECT_STREQ(bstrtrim(buf), c.want);
	}
	EXPECT_EQ(bstrtrim(nullptr), nullptr);
}
