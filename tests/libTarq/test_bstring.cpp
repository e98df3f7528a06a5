// BString: construction, access, search, changes, conversions, copy-on-write
// (also between threads) and the end of the process on indexing an empty string.
#include "BString.h"
#include <gtest/gtest.h>
#include <float.h>
#include <limits.h>
#include <stdlib.h>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

TEST(BString, EmptyFormsHoldNothing){
	const char*	nul = nullptr;
	// Six ways of making an empty string, among them a null pointer with a length and a nonempty
	// text with length 0.
	BString		forms[] = { BString(), BString(""), BString(nul), BString("abc", 0), BString(nul, 4), BString("", 3) };

	for(const BString& s : forms){
		EXPECT_EQ(s.len(), 0);
		// For each of these, retStr gives an empty text rather than null, so the result can go
		// straight to C string functions.
		ASSERT_NE(s.retStr(), nullptr);
		EXPECT_STREQ(s.retStr(), "");
		EXPECT_STREQ(s.str(), "");
		EXPECT_EQ(s.hash(), 0u);		// no buffer
		EXPECT_EQ(s.find('a'), -1);
	}
}

TEST(BString, LengthIsThatOfTheBuffer){
	// The given length wins over the text: five bytes are kept even though the text ends after
	// "ab".
	BString	ab("ab", 5);
	// A single NUL character has length 1 but an empty C text.
	BString	nul('\0');

	EXPECT_EQ(ab.len(), 5);
	EXPECT_STREQ(ab.retStr(), "ab");
	EXPECT_EQ(nul.len(), 1);
	EXPECT_STREQ(nul.retStr(), "");
	EXPECT_EQ(BString("abcdef", 3), "abc");
	EXPECT_EQ(BString('x'), "x");
	// copy() measures the text up to the NUL, so only the two bytes before it remain.
	EXPECT_EQ(ab.copy().len(), 2);
}

TEST(BString, CopySharesUntilChanged){
	BString	a("hello");
	BString	b = a;

	// Equal pointers show that the copy shares the buffer; toUpper on b must take a buffer of its
	// own before changing it.
	EXPECT_EQ(a.retStr(), b.retStr());		// one buffer
	b.toUpper();
	EXPECT_EQ(a, "hello");
	EXPECT_EQ(b, "HELLO");
	EXPECT_NE(a.retStr(), b.retStr());

	BString	c = a;
	c[0] = 'j';					// writing through an index detaches too
	EXPECT_EQ(a, "hello");
	EXPECT_EQ(c, "jello");

	BString	d = a;
	BString&	same = d;
	// Assigning a string to itself keeps its text.
	d = same;
	EXPECT_EQ(d, "hello");
	d.toLower();
	EXPECT_EQ(a, "hello");
}

TEST(BString, SubString){
	// A count of -1 means the rest; a count past the end is cut to it; a start at or past the end,
	// or a negative one, gives an empty string. Example: start 3, count 10 on "hello" gives "lo".
	struct { int start, count; const char* want; } cases[] = {
		{ 2, -1, "llo" }, { 5, 3, "" }, { 6, 1, "" }, { 3, 10, "lo" }, { 0, 0, "" },
		{ -1, 2, "" }, { 0, 5, "hello" }, { 1, 3, "ell" },
	};
	BString	h("hello");

	for(auto& c : cases)
		EXPECT_EQ(h.subString(c.start, c.count), c.want) << c.start << "," << c.count;
	EXPECT_EQ(BString().subString(0, 1), "");
}

TEST(BString, InsertAndDelete){
	BString	e;
	// Inserting into an empty string at position 0 works and returns 1.
	EXPECT_EQ(e.insert(0, "x"), 1);
	EXPECT_EQ(e, "x");

	BString	h("hello");
	// A position past the length, or a negative one, returns 0 and changes nothing; position 5,
	// the length itself, appends.
	EXPECT_EQ(h.insert(7, "x"), 0);
	EXPECT_EQ(h, "hello");
	EXPECT_EQ(h.insert(-1, "x"), 0);
	EXPECT_EQ(h.insert(5, "!"), 1);
	EXPECT_EQ(h, "hello!");
	EXPECT_EQ(h.insert(0, ">"), 1);
	EXPECT_EQ(h, ">hello!");

	// Each case gives text, position, count, return value and result: a count past the end deletes
	// to the end, a zero or negative count returns 1 and changes nothing, and a position past the
	// end or negative returns 0.
	struct { const char* text; int pos, count, ret; const char* want; } dels[] = {
		{ "hello", 1, 100, 1, "h" }, { "hello", 0, 0, 1, "hello" }, { "hello", 1, 2, 1, "hlo" },
		{ "hello", 6, 1, 0, "hello" }, { "hello", -1, 1, 0, "hello" }, { "hello", 2, -3, 1, "hello" },
		{ "", 0, 1, 0, "" },
	};
	for(auto& c : dels){
		BString	s(c.text);
		// The shared copy must keep the original text, so del has to detach before changing.
		BString	shared = s;
		EXPECT_EQ(s.del(c.pos, c.count), c.ret) << c.text << " " << c.pos;
		EXPECT_EQ(s, c.want);
		EXPECT_EQ(shared, c.text);
	}
}

TEST(BString, RemoveNL){
	// One trailing "\n" is removed, together with a "\r" right before it; a lone "\r" stays.
	struct { const char* in; const char* want; } cases[] = {
		{ "a\r\n", "a" }, { "\n", "" }, { "\r", "\r" }, { "a\n", "a" }, { "\r\n", "" }, { "a", "a" }, { "", "" },
	};
	for(auto& c : cases){
		BString	s(c.in);
		s.removeNL();
		EXPECT_EQ(s, c.want);
	}
}

TEST(BString, TextToNumbers){
	// The base follows the text's prefix, as with strtol and base 0: "0x1A" is 26 and "010" is
	// octal 8; leading spaces are skipped and trailing letters ignored.
	struct { const char* text; int i; } ints[] = {
		{ "0x1A", 26 }, { "12abc", 12 }, { "", 0 }, { "010", 8 }, { "-5", -5 }, { "  7", 7 },
	};
	for(auto& c : ints)
		EXPECT_EQ(BString(c.text).retInt(), c.i) << c.text;
	EXPECT_EQ(BString("0x10").retUInt(), 16u);
	// The largest 32-bit unsigned value converts without loss.
	EXPECT_EQ(BString("4294967295").retUInt(), 4294967295u);
	EXPECT_DOUBLE_EQ(BString("2.5e3").retDouble(), 2500.0);
	EXPECT_DOUBLE_EQ(BString("-0.25x").retFloat64(), -0.25);
	EXPECT_DOUBLE_EQ(BString().retDouble(), 0.0);
}

TEST(BString, NumbersToText){
	// A second argument of 1 gives exponent form, while 0 or none gives fixed point with six
	// decimals; convertHex of -1 gives eight f's, the 32-bit two's complement.
	struct { BString got; const char* want; } cases[] = {
		{ BString::convert('a'), "a" },
		{ BString::convert(-5), "-5" },
		{ BString::convert(5u), "5" },
		{ BString::convert(1.5, 1), "1.500000e+00" },
		{ BString::convert(1.5, 0), "1.500000" },
		{ BString::convert(1.5), "1.500000" },
		{ BString::convert(18446744073709551615UL), "18446744073709551615" },
		{ BString::convertHex(255), "0xff" },
		{ BString::convertHex(-1), "0xffffffff" },
		{ BString::convertHex(16u), "0x10" },
		{ BString(-12), "-12" },
		{ BString(INT_MIN), "-2147483648" },
		{ BString(12u), "12" },
		{ BString(1234567890123UL), "1234567890123" },
		{ BString(2.5), "2.500000" },
	};
	for(auto& c : cases)
		EXPECT_EQ(c.got, c.want);
}

// Any double converts in full, however long its fixed-point text.
TEST(BString, LargeDoublesConvertInFull){
	BString	big(1e300);
	BString	most = BString::convert(-DBL_MAX, 0);

	// 1e300 prints as 301 digits followed by ".000000", so 301 + 7 = 308 characters.
	EXPECT_EQ(big.len(), 301 + 7);
	EXPECT_STREQ(big.retStr() + 301, ".000000");
	EXPECT_EQ(big.subString(0, 5), "10000");
	// -DBL_MAX takes a sign, 309 digits and seven characters for the point and six decimals.
	EXPECT_EQ(most.len(), 1 + 309 + 7);
	EXPECT_EQ(most.subString(0, 4), "-179");
	EXPECT_EQ(BString::convert(DBL_MAX, 1), "1.797693e+308");
}

TEST(BString, Hash){
	// The expected values fit h * 33 + c starting from 5381: "a" gives 5381 * 33 + 97 = 177670,
	// and "\xff" counts as -1, giving 177573 - 1 = 177572.
	struct { const char* text; BUInt32 want; } cases[] = {
		{ "a", 177670u }, { "ab", 5863208u }, { "\xff", 177572u },		// bytes are signed
	};
	for(auto& c : cases)
		EXPECT_EQ(BString(c.text).hash(), c.want) << c.text;
	EXPECT_EQ(BString().hash(), 0u);

	// Equal texts hash alike, also an empty text that still has a buffer.
	BString	cut("abc");
	// truncate(0) leaves a buffer holding an empty text, so the string equals an empty one and its
	// hash is 0 as well.
	cut.truncate(0);
	EXPECT_TRUE(cut == BString());
	EXPECT_EQ(cut.hash(), 0u);
	EXPECT_EQ(BString('\0').hash(), 0u);
	// Hashing stops at the NUL, so the five-byte "ab" hashes like "ab".
	EXPECT_EQ(BString("ab", 5).hash(), BString("ab").hash());
}

TEST(BString, SearchAndCompare){
	BString	h("hello");

	EXPECT_EQ(h.find('l'), 2);
	// findReverse gives the last match and find the first; -1 means no match.
	EXPECT_EQ(h.findReverse('l'), 3);
	EXPECT_EQ(h.find('z'), -1);
	EXPECT_EQ(h.findReverse('z'), -1);
	EXPECT_EQ(h.find(BString("lo")), 3);
	EXPECT_EQ(h.find(BString("x")), -1);
	EXPECT_EQ(BString().find(BString("a")), -1);

	EXPECT_TRUE(BString("abc") < BString("abd"));
	EXPECT_TRUE(BString("abc") < "abd");
	EXPECT_TRUE(BString("b") > "a");
	EXPECT_TRUE(BString("b") >= BString("b"));
	EXPECT_TRUE(BString("a") <= BString("b"));
	EXPECT_TRUE(BString() == "");
	EXPECT_TRUE(BString("") == BString());
	EXPECT_TRUE(BString("x") != "y");
	EXPECT_EQ(BString("a") == "a", 1);
	// The bytes after the NUL play no part in the comparison.
	EXPECT_EQ(BString("abc", 5) == "abc", 1);		// comparison works on the text
	EXPECT_LT(BString("a").compare(BString("b")), 0);
}

TEST(BString, BuildingAndChanging){
	EXPECT_EQ(BString("ab") + BString("cd"), "abcd");
	EXPECT_EQ((BString() + BString()).len(), 0);
	EXPECT_EQ(BString("n=") + 5, "n=5");
	EXPECT_EQ(BString("n=") + 5u, "n=5");
	EXPECT_EQ(BString("n=") + BUInt64(5000000000ULL), "n=5000000000");
	EXPECT_EQ(BString("a") + 'b', "ab");
	EXPECT_EQ(BString("a") + "b", "ab");

	BString	s("x");
	// += changes s and returns the new value.
	BString	r = (s += "y");
	EXPECT_EQ(s, "xy");
	EXPECT_EQ(r, "xy");
	s += BString("z");
	EXPECT_EQ(s, "xyz");

	BString	t("hello");
	// Truncating to more than the length, or to a negative length, changes nothing.
	EXPECT_EQ(t.truncate(10), "hello");
	EXPECT_EQ(t.truncate(-1), "hello");
	EXPECT_EQ(t.truncate(2), "he");
	EXPECT_EQ(t.len(), 2);

	BString	u("MiXed");
	// v shares u's buffer, so toLower on u must leave v alone.
	BString	v = u;
	EXPECT_EQ(u.toLower(), "mixed");
	EXPECT_EQ(v, "MiXed");

	BString	w("abc");
	w.clear();
	EXPECT_EQ(w.len(), 0);

	// retStrDup returns a copy that the caller frees with free(); an empty string gives an empty
	// copy, not null.
	char*	dup = BString("dup").retStrDup();
	EXPECT_STREQ(dup, "dup");
	free(dup);
	dup = BString().retStrDup();
	EXPECT_STREQ(dup, "");
	free(dup);
}

TEST(BString, AppendShares){
	BString	e;
	BString	o("other");

	EXPECT_EQ(e.append(o), 0);
	EXPECT_EQ(e, "other");
	// Appending to an empty string takes a reference to the other string's buffer instead of
	// copying it.
	EXPECT_EQ(e.retStr(), o.retStr());		// the empty string takes a reference

	BString	a("ab");
	a.append(BString());
	EXPECT_EQ(a, "ab");
	a.append("cd");
	EXPECT_EQ(a, "abcd");
}

// Operations whose argument is the string itself must not read freed memory
// (run under ASan).
TEST(BString, ArgumentIsTheStringItself){
	BString	s("abc");
	// s is both target and source; its text must be read before its buffer is replaced.
	s.append(s);
	EXPECT_EQ(s, "abcabc");

	BString	big(std::string(1000, 'q').c_str());
	BString	shared = big;
	// big shares its buffer with shared, so the append detaches while reading from that same text;
	// shared stays at 1000 characters.
	big.append(big);
	EXPECT_EQ(big.len(), 2000);
	EXPECT_EQ(shared.len(), 1000);

	BString	p("abc");
	// The arguments point into p's own buffer, which printf replaces.
	p.printf("%s-%s-%d", p.retStr(), p.retStr(), p.len());
	EXPECT_EQ(p, "abc-abc-3");

	BString	q(std::string(500, 'z').c_str());
	q.printf("%s%s", q.retStr(), q.retStr());
	EXPECT_EQ(q.len(), 1000);

	BString	ins("ab");
	ins.insert(1, ins);
	EXPECT_EQ(ins, "aabb");
}

TEST(BString, Printf){
	BString	s("old");

	EXPECT_EQ(s.printf("%d-%s", 5, "x"), "5-x");
	EXPECT_EQ(s.printf("%s", "").len(), 0);
	std::string	longText(5000, 'k');
	// The result, 5001 characters, must come out whole.
	EXPECT_EQ(s.printf("%s!", longText.c_str()).len(), 5001);
}

TEST(BString, Streams){
	std::ostringstream	o;
	o << BString("ab") << BString() << BString("c");
	EXPECT_EQ(o.str(), "abc");

	// >> skips leading spaces and reads up to the next space.
	std::istringstream	in("  first second");
	BString			w;
	in >> w;
	EXPECT_EQ(w, "first");
	in >> w;
	EXPECT_EQ(w, "second");

	// A word longer than 1023 characters is cut, never overflows a buffer.
	std::istringstream	longIn(std::string(5000, 'w') + " next");
	longIn >> w;
	EXPECT_EQ(w.len(), 1023);
	// The rest of the long word is dropped, so the next read gives "next".
	longIn >> w;
	EXPECT_EQ(w, "next");
}

TEST(BAtomicCount, Operations){
	BAtomicCount	c(5);

	// add returns the value before adding; prefix operators return the new value and postfix ones
	// the old.
	EXPECT_EQ(c.add(2), 5);
	EXPECT_EQ(c.getValue(), 7);
	EXPECT_EQ(++c, 8);
	EXPECT_EQ(c++, 8);
	EXPECT_EQ(--c, 8);
	EXPECT_EQ(c--, 8);
	EXPECT_EQ(int(c), 7);
}

// Two threads detach copies of one buffer at once, many times over: each
// buffer must be freed exactly once and each string keep its own text (run
// under TSan and ASan).
TEST(BString, ThreadsDetachSharedCopies){
	const int		rounds = 20;
	const int		n = 2000;
	std::atomic<int>	go(0);

	for(int r = 0; r < rounds; r++){
		// Each round gives every text two holders and the odd-numbered ones a third, so reference
		// counts differ between entries.
		std::vector<BString>	a(n), b(n), c(n);

		for(int i = 0; i < n; i++){
			BString	orig = BString("text") + i;
			a[i] = orig;
			b[i] = orig;
			if(i % 2)
				c[i] = orig;		// every other buffer has a third holder
		}
		go = 0;
		std::thread	t1([&](){
			go++;
			// Both threads spin until both have started, so that their detaches overlap.
			while(go < 2){}
			for(int i = 0; i < n; i++)
				a[i].toUpper();
		});
		std::thread	t2([&](){
			go++;
			while(go < 2){}
			for(int i = 0; i < n; i++)
				b[i].append("+");
		});
		// t3 does not wait, so dropping the third reference races with the other two threads
		// detaching.
		std::thread	t3([&](){
			for(int i = 1; i < n; i += 2)
				c[i] = BString();	// drops its reference meanwhile
		});
		t1.join();
		t2.join();
		t3.join();

		for(int i = 0; i < n; i++){
			// The originals are out of scope by now, so the expected texts are built again.
			BString	orig = BString("text") + i;
			ASSERT_EQ(a[i], BString("TEXT") + i);
			ASSERT_EQ(b[i], orig + "+");
		}
	}
}

// Copies made and dropped in two threads while both hold the same buffer.
TEST(BString, ThreadsCopyAndDrop){
	BString			shared("shared text");
	std::vector<std::thread>	threads;

	for(int t = 0; t < 2; t++){
		// The lambda captures shared by value, so each thread holds one more reference to the same
		// buffer.
		threads.emplace_back([shared](){
			for(int i = 0; i < 20000; i++){
				BString	c = shared;
				BString	d = c;
				d.append("x");
				EXPECT_EQ(c, "shared text");
			}
		});
	}
	for(auto& t : threads)
		t.join();
	EXPECT_EQ(shared, "shared text");
}

TEST(BStringDeathTest, IndexOnEmptyStringEndsProcess){
	// The threadsafe style runs each death test in a freshly started process, which suits a test
	// binary that has started threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Indexing an empty string, through get or through the const operator, ends the process with
	// exit code 1 and this message.
	EXPECT_EXIT({ BString s; s.get(0); }, testing::ExitedWithCode(1), "BString: array operator out of range");
	EXPECT_EXIT({ const BString s; (void)s[0]; }, testing::ExitedWithCode(1), "BString: array operator out of range");
}
