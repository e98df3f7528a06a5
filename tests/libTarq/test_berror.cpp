// BError, the error numbers, scalar types, time-out ticks, byte swapping and
// the member-table row format.
#include "BError.h"
#include "BTypes.h"
#include <gtest/gtest.h>
#include <stddef.h>

// A default BError converts to false and to 0, and has empty text through both str() and
// getString().
TEST(BError, DefaultIsSuccess){
	BError	e;

	EXPECT_EQ(int(e), 0);
	EXPECT_FALSE(e);
	EXPECT_STREQ(e.str(), "");
	EXPECT_EQ(e.getString(), "");
}

TEST(BError, Construction){
	// Text alone gives number 1, a number alone gives empty text, and a negative number is kept as
	// given.
	struct { BError e; int num; const char* text; } cases[] = {
		{ BError("only text"), 1, "only text" },
		{ BError(BString("bstring text")), 1, "bstring text" },
		{ BError(ErrorTimeout, "Timeout"), 4, "Timeout" },
		{ BError(-110, "Connection timed out"), -110, "Connection timed out" },
		{ BError(ErrorParam), 3, "" },
	};
	// The four ways of reading the number must agree for every construction form.
	for(auto& c : cases){
		EXPECT_EQ(c.e.getNumber(), c.num);
		EXPECT_EQ(c.e.num(), c.num);
		EXPECT_EQ(c.e.getErrorNo(), c.num);
		EXPECT_EQ(int(c.e), c.num);
		EXPECT_STREQ(c.e.str(), c.text);
	}
}

TEST(BError, SetClearCopy){
	BError	e;

	// set() returns the error itself, so its number can be read in the same expression: ErrorFile
	// is 15.
	EXPECT_EQ(e.set(ErrorFile, "File error").getNumber(), 15);
	EXPECT_STREQ(e.str(), "File error");
	e.setError("misc");
	EXPECT_EQ(e.getNumber(), 1);
	EXPECT_STREQ(e.str(), "misc");
	// setError() without text still sets number 1, and it empties the text left by the call
	// before.
	e.setError();
	EXPECT_EQ(e.getNumber(), 1);
	EXPECT_STREQ(e.str(), "");
	// Setting only a number also drops the earlier text.
	e.set(ErrorData);
	EXPECT_STREQ(e.str(), "");
	e.clear();
	EXPECT_FALSE(e);

	BError	a(ErrorComms, "comms");
	// The pointer comparisons below are the point: copy() gives the text a new address, while copy
	// construction keeps the same pointer.
	BError	c = a.copy();
	BError	shared = a;
	EXPECT_EQ(c.getNumber(), 17);
	EXPECT_STREQ(c.str(), "comms");
	EXPECT_NE(c.str(), a.str());		// a text of its own
	EXPECT_EQ(shared.str(), a.str());	// a copy shares the text

	// After the move the target still reads the text, and assigning a temporary replaces both the
	// number and the text.
	BError	moved = std::move(shared);
	EXPECT_STREQ(moved.str(), "comms");
	moved = BError(ErrorInit, "init");
	EXPECT_EQ(moved.getNumber(), 10);
}

TEST(BError, Numbers){
	// Pins every code to its number, so a reordered or inserted code shows up here. Codes 0 to 23
	// run without gaps, and ErrorAppBase jumps to 64.
	struct { unsigned int num, want; } cases[] = {
		{ ErrorOk, 0 }, { ErrorMisc, 1 }, { ErrorWarning, 2 }, { ErrorParam, 3 }, { ErrorTimeout, 4 },
		{ ErrorNotAvailable, 5 }, { ErrorData, 6 }, { ErrorChecksum, 7 }, { ErrorOverrun, 8 },
		{ ErrorUnderrun, 9 }, { ErrorInit, 10 }, { ErrorConfig, 11 }, { ErrorNotImplemented, 12 },
		{ ErrorResourceLimit, 13 }, { ErrorEndOfFile, 14 }, { ErrorFile, 15 }, { ErrorFormat, 16 },
		{ ErrorComms, 17 }, { ErrorAccessDenied, 18 }, { ErrorNoData, 19 }, { ErrorEndOfData, 20 },
		{ ErrorDataPresent, 21 }, { ErrorDataTruncated, 22 }, { ErrorApiVersion, 23 }, { ErrorAppBase, 64 },
	};
	for(auto& c : cases)
		EXPECT_EQ(c.num, c.want);
}

TEST(BTypes, Widths){
	EXPECT_EQ(sizeof(Bool), 1u);
	EXPECT_EQ(sizeof(BInt8), 1u);
	EXPECT_EQ(sizeof(BUInt16), 2u);
	EXPECT_EQ(sizeof(BInt32), 4u);
	EXPECT_EQ(sizeof(BUInt64), 8u);
	EXPECT_EQ(sizeof(BFloat32), 4u);
	EXPECT_EQ(sizeof(BFloat64), 8u);
	EXPECT_EQ(sizeof(BTimeout), 4u);
	// Forever is the all-ones 32-bit value, the largest a 4-byte BTimeout holds.
	EXPECT_EQ(BTimeoutForever, 0xFFFFFFFFu);
}

TEST(BTypes, TimeoutTicks){
	// Each row pairs a time-out in microseconds with the milliseconds expected. Whole milliseconds
	// are rounded down: 1999 gives 1 and 999 gives 0. Forever stays forever, and one below it
	// divides normally, 0xFFFFFFFE to 4294967.
	struct { unsigned int us, ms; } cases[] = {
		{ 0xFFFFFFFF, 0xFFFFFFFF }, { 1999, 1 }, { 999, 0 }, { 0, 0 }, { 20000000, 20000 }, { 0xFFFFFFFE, 4294967 },
	};
	for(auto& c : cases)
		EXPECT_EQ(timeoutTicks(c.us), c.ms) << c.us;
}

TEST(BTypes, ByteSwap){
	const BUInt8	src[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	BUInt8		dst[8] = { 0 };

	// Each swap writes the bytes of its width from src into dst in reverse order; byteSwap8 copies
	// its single byte, src[5] being 6.
	byteSwap32(dst, src);
	EXPECT_EQ(dst[0], 4);
	EXPECT_EQ(dst[1], 3);
	EXPECT_EQ(dst[2], 2);
	EXPECT_EQ(dst[3], 1);
	byteSwap16(dst, src);
	EXPECT_EQ(dst[0], 2);
	EXPECT_EQ(dst[1], 1);
	byteSwap8(dst, src + 5);
	EXPECT_EQ(dst[0], 6);
	byteSwap64(dst, src);
	for(int i = 0; i < 8; i++)
		EXPECT_EQ(dst[i], 8 - i);

	BUInt8	same[4] = { 1, 2, 3, 4 };
	// Source and destination may be the same buffer.
	byteSwap32(same, same);				// in place
	EXPECT_EQ(same[0], 4);
	EXPECT_EQ(same[3], 1);
}

TEST(BTypes, DataChunk){
	char		data[4];
	BDataChunk	c(data, 4);
	BDataChunk	d;

	EXPECT_EQ(c.data, data);
	EXPECT_EQ(c.size, 4u);
	EXPECT_EQ(d.data, nullptr);
	EXPECT_EQ(d.size, 0u);
}

// A record with a 12-character name field and its member table.
namespace {
// The assertions below expect name at offset 4 and count at 18. The table leaves out spare, so its
// offsets need not follow on from one another.
struct Sample {
	BUInt32		id;
	char		name[12];
	BUInt16		spare;
	BUInt16		count;
};

// Each row gives type, composition, byte offset, element count, type text and member name. A
// BTypeNone row with null texts ends the table.
const BObjMember	sampleMembers[] = {
	{ BTypeUInt32, BTypeCompSingle, offsetof(Sample, id), 1, "UInt32", "id" },
	{ BTypeChar, BTypeCompArrayFixed, offsetof(Sample, name), 12, "Char", "name" },
	{ BTypeUInt16, BTypeCompSingle, offsetof(Sample, count), 1, "UInt16", "count" },
	{ BTypeNone, BTypeCompSingle, 0, 0, 0, 0 }
};
}

TEST(BTypes, MemberTableRows){
	const BObjMember*	m = sampleMembers;

	EXPECT_EQ(m[1].type, BTypeChar);
	EXPECT_EQ(m[1].typeComp, BTypeCompArrayFixed);
	EXPECT_EQ(m[1].size, 12);
	EXPECT_EQ(m[1].dataOffset, 4);
	EXPECT_EQ(m[2].dataOffset, 18);
	EXPECT_EQ(m[3].name, nullptr);

	// Fixed type codes, so stored tables keep their meaning if the enum changes.
	EXPECT_EQ(BTypeNone, 0u);
	EXPECT_EQ(BTypeTimeUs, 16u);
	EXPECT_EQ(BTypeObj, 100u);
	EXPECT_EQ(BTypeCompDict, 4u);
}
