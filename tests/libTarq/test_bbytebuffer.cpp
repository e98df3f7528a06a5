// BByteBuffer: storage, position, byte swapping, push and pop of every kind.
#include <gtest/gtest.h>
#include "BByteBuffer.h"
#include <string.h>
#include <string>
#include <vector>

// Copies only the valid bytes, up to size(), not the spare capacity.
static std::vector<BUInt8> bytes(const BByteBuffer& b){
	return std::vector<BUInt8>(b.data(), b.data() + b.size());
}

// Capacity is the size rounded up to a multiple of 256: 10 gives 256 and 257 gives 512. Size 0
// frees the storage, so data() becomes null.
TEST(BByteBuffer, CapacityFollowsSizeIn256s){
	BByteBuffer	b(10);

	EXPECT_EQ(b.size(), 10u);
	EXPECT_EQ(b.capacity(), 256u);
	EXPECT_EQ(b.setSize(257), 0);
	EXPECT_EQ(b.capacity(), 512u);
	EXPECT_EQ(b.setSize(0), 0);
	EXPECT_EQ(b.capacity(), 0u);
	EXPECT_EQ(b.data(), nullptr);
	EXPECT_EQ(b.init(3), 0);
	EXPECT_EQ(b.size(), 3u);
	b.release();
	EXPECT_EQ(b.size(), 0u);
	EXPECT_EQ(b.capacity(), 0u);
}

// Pushes and writes grow the storage at least twofold, so a large buffer built
// value by value is reallocated a few dozen times, not once per 256 bytes; an
// explicit setSize still sets the capacity to the size rounded up.
TEST(BByteBuffer, GrowthByPushesIsGeometric){
	BByteBuffer	b;
	BUInt32		last = 0;
	int		grown = 0;

	// One million 4-byte pushes give 4,000,000 bytes. Doubling from 256 reaches that in 14 growths
	// (256 × 2^14 = 4,194,304), within the limit of 16.
	for(BUInt32 i = 0; i < 1000000; i++){
		ASSERT_EQ(b.pushUInt32(i), 0);
		if(b.capacity() != last){
			EXPECT_GE(b.capacity(), 2 * last) << "at " << i;
			EXPECT_EQ(b.capacity() % 256, 0u);
			last = b.capacity();
			grown++;
		}
	}
	EXPECT_LE(grown, 16);
	EXPECT_EQ(b.size(), 4000000u);
	BUInt32	v = 0;
	// Byte 3,999,996 is where the last value starts.
	b.setPos(4 * 999999);
	EXPECT_EQ(b.popUInt32(v), 0);
	EXPECT_EQ(v, 999999u);

	BByteBuffer	w;
	last = 0;
	grown = 0;
	// Ten thousand writes, each of which may reach past the end and grow the buffer. They must
	// also grow geometrically, not one step per call.
	for(BUInt32 at = 0; at < 1000000; at += 100){
		ASSERT_EQ(w.write(at, "0123456789", 10), 0);
		if(w.capacity() != last){
			last = w.capacity();
			grown++;
		}
	}
	EXPECT_LE(grown, 16);

	// An explicit setSize shrinks the capacity back to the rounded size: 300 gives 512.
	EXPECT_EQ(b.setSize(300), 0);
	EXPECT_EQ(b.capacity(), 512u);
}

TEST(BByteBuffer, SwapSetting){
	BUInt32		v;
	const BUInt8	mem[4] = { 4, 3, 2, 1 };

	// v holds the bytes 4, 3, 2, 1 in host memory order, whatever the host's byte order.
	memcpy(&v, mem, 4);
	for(int swap = 0; swap < 2; swap++){
		BByteBuffer	b(0, swap);
		BUInt32		back = 0;

		EXPECT_EQ(b.pushUInt32(v), 0);
		// Without swapping, the bytes are stored in memory order. With swapping they are reversed,
		// and the pop reverses them back to v.
		std::vector<BUInt8>	expect = swap ? std::vector<BUInt8>{ 1, 2, 3, 4 } : std::vector<BUInt8>{ 4, 3, 2, 1 };
		EXPECT_EQ(bytes(b), expect);
		b.setPos(0);
		EXPECT_EQ(b.popUInt32(back), 0);
		EXPECT_EQ(back, v);
	}
}

TEST(BByteBuffer, PushCutsTheBufferAtThePosition){
	BByteBuffer	b;

	for(int i = 0; i < 10; i++)
		b.pushUInt32(i);
	EXPECT_EQ(b.size(), 40u);
	b.setPos(0);
	// A push ends the buffer right after the value it wrote. From position 0, the 40 bytes become
	// 2.
	EXPECT_EQ(b.pushUInt16(0x1234), 0);
	EXPECT_EQ(b.size(), 2u);
	EXPECT_EQ(b.pos(), 2u);
}

TEST(BByteBuffer, GapAfterACutReadsAsZeros){
	BByteBuffer	b;

	// The storage past a cut still holds the old bytes; a push beyond the end
	// must not bring them back.
	for(int i = 0; i < 4; i++)
		b.pushUInt32(0xFFFFFFFFu);
	b.setPos(0);
	b.pushUInt16(0x0101);
	// Position 8 lies past the size of 2. Bytes 2 to 7 come back as zeros even though the old
	// storage there still held 0xFF.
	b.setPos(8);
	b.pushUInt8(7);
	EXPECT_EQ(bytes(b), (std::vector<BUInt8>{ 1, 1, 0, 0, 0, 0, 0, 0, 7 }));
}

TEST(BByteBuffer, ShortPopLeavesEverything){
	BByteBuffer	b;
	BUInt32		v = 77;

	b.pushUInt8(1); b.pushUInt8(2); b.pushUInt8(3);
	b.setPos(0);
	// Four bytes are needed and only three are there. The pop returns 1 and changes neither v nor
	// the position.
	EXPECT_EQ(b.popUInt32(v), 1);
	EXPECT_EQ(v, 77u);
	EXPECT_EQ(b.pos(), 0u);

	// A position beyond the valid bytes reads nothing either.
	b.setPos(100);
	BUInt8	c = 9;
	EXPECT_EQ(b.popUInt8(c), 1);
	EXPECT_EQ(c, 9);
}

TEST(BByteBuffer, RoundTripOfEveryKind){
	for(int swap = 0; swap < 2; swap++){
		BByteBuffer	b(0, swap);

		EXPECT_EQ(b.pushInt8(-5), 0);
		EXPECT_EQ(b.pushUInt8(250), 0);
		EXPECT_EQ(b.pushInt16(-1234), 0);
		EXPECT_EQ(b.pushUInt16(54321), 0);
		EXPECT_EQ(b.pushInt32(-123456789), 0);
		EXPECT_EQ(b.pushUInt32(4000000000u), 0);
		EXPECT_EQ(b.pushInt64(-1234567890123LL), 0);
		EXPECT_EQ(b.pushUInt64(0xFEDCBA9876543210ULL), 0);
		EXPECT_EQ(b.pushFloat32(1.25f), 0);
		EXPECT_EQ(b.pushFloat64(-2.5e100), 0);
		EXPECT_EQ(b.pushString("text"), 0);
		EXPECT_EQ(b.pushString(""), 0);
		EXPECT_EQ(b.pushError(BError(15, "disk full")), 0);
		EXPECT_EQ(b.pushDoublePair(BDoublePair{ 1.5, -3.25 }), 0);
		EXPECT_EQ(b.pushData("\x01\x02\x03\x04\x05\x06", 6, "24"), 0);
		// A string is a 4-byte count plus its text and a NUL: "text" takes 9 bytes and "" takes 5.
		// The error is a 4-byte number plus the string "disk full" (4 + 10). The pair takes 16
		// bytes and the data 6.
		EXPECT_EQ(b.size(), 1u + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 + 9 + 5 + (4 + 14) + 16 + 6);

		BInt8 i8; BUInt8 u8; BInt16 i16; BUInt16 u16; BInt32 i32; BUInt32 u32;
		BInt64 i64; BUInt64 u64; BFloat32 f32; BFloat64 f64; BString s1, s2; BError e;
		BDoublePair dp{ 0, 0 }; BUInt8 raw[6];

		b.setPos(0);
		EXPECT_EQ(b.popInt8(i8), 0); EXPECT_EQ(i8, -5);
		EXPECT_EQ(b.popUInt8(u8), 0); EXPECT_EQ(u8, 250);
		EXPECT_EQ(b.popInt16(i16), 0); EXPECT_EQ(i16, -1234);
		EXPECT_EQ(b.popUInt16(u16), 0); EXPECT_EQ(u16, 54321);
		EXPECT_EQ(b.popInt32(i32), 0); EXPECT_EQ(i32, -123456789);
		EXPECT_EQ(b.popUInt32(u32), 0); EXPECT_EQ(u32, 4000000000u);
		EXPECT_EQ(b.popInt64(i64), 0); EXPECT_EQ(i64, -1234567890123LL);
		EXPECT_EQ(b.popUInt64(u64), 0); EXPECT_EQ(u64, 0xFEDCBA9876543210ULL);
		EXPECT_EQ(b.popFloat32(f32), 0); EXPECT_EQ(f32, 1.25f);
		EXPECT_EQ(b.popFloat64(f64), 0); EXPECT_EQ(f64, -2.5e100);
		EXPECT_EQ(b.popString(s1), 0); EXPECT_EQ(s1, BString("text"));
		EXPECT_EQ(b.popString(s2), 0); EXPECT_EQ(s2, BString(""));
		EXPECT_EQ(b.popError(e), 0); EXPECT_EQ(e.getNumber(), 15); EXPECT_EQ(e.getString(), BString("disk full"));
		EXPECT_EQ(b.popDoublePair(dp), 0); EXPECT_EQ(dp.first, 1.5); EXPECT_EQ(dp.second, -3.25);
		// The pattern used to pop must match the one used to push for the swapped bytes to come
		// back in order.
		EXPECT_EQ(b.popData(raw, 6, "24"), 0);
		EXPECT_EQ(memcmp(raw, "\x01\x02\x03\x04\x05\x06", 6), 0);
		EXPECT_EQ(b.pos(), b.size());
		// At the end of the buffer any further pop fails with 1.
		EXPECT_EQ(b.popUInt8(u8), 1);
	}
}

TEST(BByteBuffer, StringLayout){
	BByteBuffer	b;

	b.pushString("ab");
	// The count 3 includes the NUL after "ab", and it is stored unswapped here in host order.
	EXPECT_EQ(bytes(b), (std::vector<BUInt8>{ 3, 0, 0, 0, 'a', 'b', 0 }));
}

// A string whose count runs past the buffer, or whose text lacks its NUL.
TEST(BByteBuffer, PopStringStaysInsideTheCount){
	BByteBuffer	b;
	BString		s = "unchanged";

	b.pushUInt32(100);
	b.pushData("abc", 3);
	b.setPos(0);
	// The count of 100 is more than the 3 bytes that follow, so the pop fails and leaves both s
	// and the position alone.
	EXPECT_EQ(b.popString(s), 1);
	EXPECT_EQ(s, BString("unchanged"));
	EXPECT_EQ(b.pos(), 0u);

	BByteBuffer	c;
	c.pushUInt32(3);
	c.pushData("xyzW", 4);		// no NUL inside the 3 counted bytes
	c.setPos(0);
	// The text is taken from the 3 counted bytes even without a NUL. The position moves to 4 + 3 =
	// 7, leaving 'W' unread.
	EXPECT_EQ(c.popString(s), 0);
	EXPECT_EQ(s, BString("xyz"));
	EXPECT_EQ(c.pos(), 7u);

	BError	e(3, "kept");
	BByteBuffer	d;
	d.pushInt32(5);
	d.setPos(0);
	// The number is there but its string is missing, so the pop fails and e keeps 3.
	EXPECT_EQ(d.popError(e), 1);
	EXPECT_EQ(e.getNumber(), 3);
	EXPECT_EQ(d.pos(), 0u);

	BDoublePair	dp{ 7, 7 };
	BByteBuffer	g;
	g.pushFloat64(1.0);
	g.setPos(0);
	// A pair needs 16 bytes and only 8 are there.
	EXPECT_EQ(g.popDoublePair(dp), 1);
	EXPECT_EQ(dp.first, 7);
}

TEST(BByteBuffer, SwapCopyPatterns){
	const BUInt8	src[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
	BUInt8		dst[16];

	// Each digit of a pattern is a group width, and the widths are used in turn, over and over.
	// "24" on 12 bytes reverses [0,1], [2..5], [6,7] and [8..11]. "21" on 6 bytes reverses [0,1],
	// leaves [2], reverses [3,4] and leaves [5].
	struct { const char* pattern; int n; std::vector<BUInt8> out; } cases[] = {
		{ "4", 16, { 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12 } },
		{ "1", 4, { 0, 1, 2, 3 } },
		{ "24", 12, { 1, 0, 5, 4, 3, 2, 7, 6, 11, 10, 9, 8 } },
		{ "8", 8, { 7, 6, 5, 4, 3, 2, 1, 0 } },
		{ "21", 6, { 1, 0, 2, 4, 3, 5 } },
	};
	for(auto& c : cases){
		memset(dst, 0xEE, sizeof(dst));
		swapCopy(1, src, dst, c.n, c.pattern);
		EXPECT_EQ(std::vector<BUInt8>(dst, dst + c.n), c.out) << c.pattern;
		// The byte after the n copied ones keeps its 0xEE fill. When n is 16 the last copied byte
		// is checked instead.
		EXPECT_EQ(dst[c.n < 16 ? c.n : 15], c.n < 16 ? 0xEE : c.out[15]);
		// With swapping off, every pattern is a plain copy.
		swapCopy(0, src, dst, c.n, c.pattern);
		EXPECT_EQ(memcmp(dst, src, c.n), 0);
	}
}

TEST(BByteBuffer, HexText){
	BByteBuffer	b;
	const BUInt8	v[2] = { 0x0A, 0xFF };

	// toHex writes uppercase digits, two per byte.
	b.set(v, 2);
	EXPECT_EQ(b.toHex(), BString("0AFF"));

	BByteBuffer	c;
	// fromHex replaces the contents and sets the position back to 0. It accepts lowercase digits.
	c.setPos(5);
	EXPECT_EQ(c.fromHex("0aFf"), 0);
	EXPECT_EQ(bytes(c), (std::vector<BUInt8>{ 0x0A, 0xFF }));
	EXPECT_EQ(c.pos(), 0u);
	// A bad digit makes it return 1 and leaves the previous contents, here 2 bytes.
	EXPECT_EQ(c.fromHex("0G"), 1);
	EXPECT_EQ(c.size(), 2u);
	EXPECT_EQ(c.fromHex("ABC"), 0);	// odd length: the last digit is ignored
	EXPECT_EQ(bytes(c), (std::vector<BUInt8>{ 0xAB }));
}

TEST(BByteBuffer, WriteAtAndGaps){
	BByteBuffer	b;

	// write places bytes at an offset without moving the position, and fills any gap before them
	// with zeros.
	EXPECT_EQ(b.write(4, "xy", 2), 0);
	EXPECT_EQ(bytes(b), (std::vector<BUInt8>{ 0, 0, 0, 0, 'x', 'y' }));
	EXPECT_EQ(b.pos(), 0u);
	// A write inside the valid bytes does not change the size.
	EXPECT_EQ(b.write(1, "Q", 1), 0);
	EXPECT_EQ(b.size(), 6u);
	EXPECT_EQ(b.data()[1], 'Q');

	// A push beyond the end zero-fills the gap.
	BByteBuffer	c;
	c.setPos(3);
	c.pushUInt8(9);
	EXPECT_EQ(bytes(c), (std::vector<BUInt8>{ 0, 0, 0, 9 }));

	// 0xFFFFFFF0 + 17 does not fit in 32 bits, so the write is refused and the size stays 4.
	EXPECT_EQ(c.write(0xFFFFFFF0u, "abcdefghijklmnopq", 17), 1);
	EXPECT_EQ(c.size(), 4u);
}

TEST(BByteBuffer, TimeStamp){
	for(int swap = 0; swap < 2; swap++){
		BByteBuffer	b(0, swap);
		BTimeStamp	t(2026, 12, 14, 18, 39, 16, 123456);
		BTimeStamp	back;

		EXPECT_EQ(b.pushTimeStamp(t), 0);
		// The time stamp takes 11 bytes.
		EXPECT_EQ(b.size(), 11u);
		b.setPos(0);
		EXPECT_EQ(b.popTimeStamp(back), 0);
		EXPECT_EQ(back, t);
		EXPECT_EQ(back.microSecond(), 123456);

		// Cut after the second: the fields before the microseconds are read.
		BByteBuffer	c(0, swap);
		// With only the first 9 bytes, the pop returns 1 but still fills the fields that fit. The
		// microseconds are left at 0.
		c.set(b.data(), 9);
		BTimeStamp	part;
		EXPECT_EQ(c.popTimeStamp(part), 1);
		EXPECT_EQ(part.year(), 2026);
		EXPECT_EQ(part.second(), 16);
		EXPECT_EQ(part.microSecond(), 0);
	}
}
