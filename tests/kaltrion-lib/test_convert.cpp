// Raw data-block conversion: a raw block of 9 words per sample (8 analogue
// floats and a digital word) becomes 16 float channels per sample.
#include "KaltrionUnit.h"
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace KaltrionApi;

namespace {

const size_t	headSize = 28;

// Geometry of the library restored after each test that changes it.
class Geometry : public ::testing::Test {
protected:
	void TearDown() override {
		KaltrionUnit::blockNumChannels = 16;
		KaltrionUnit::blockNumSamples = 13;
	}
};

void putWord(DataBlock& b, size_t index, BUInt32 word){
	memcpy(reinterpret_cast<char*>(&b) + headSize + 4 * index, &word, 4);
}

void putFloat(DataBlock& b, size_t index, float v){
	memcpy(reinterpret_cast<char*>(&b) + headSize + 4 * index, &v, 4);
}

// A raw block as the unit sends it: sample s, word w at s * words + w.
DataBlock rawBlock(BUInt16 samples, BUInt16 words = 9){
	DataBlock	b;

	b.time = 1700000000123456ULL;
	b.source = 3;
	b.status = 4;
	b.numChannels = words;
	b.numSamples = samples;
	b.sequence = 77;
	b.type = DataType407k;
	for(int i = 0; i < 7; i++)
		b.spare[i] = BUInt8(0xA0 + i);
	for(size_t s = 0; s < samples; s++){
		for(size_t w = 0; (w < 8) && (w < words); w++)
			putFloat(b, s * words + w, float(s * 100 + w) + 0.5f);
		if(words > 8)
			putWord(b, s * words + 8, BUInt32(s * 37 + 5));
	}
	return b;
}

// Storage for a converted block, with guard bytes after the expected size.
struct OutBuffer {
	explicit OutBuffer(size_t size) : bytes(size + 64, 0xEE), size(size){}
	DataBlock*	block(){ return reinterpret_cast<DataBlock*>(bytes.data()); }
	float		value(size_t index) const {
		float	v;
		memcpy(&v, bytes.data() + headSize + 4 * index, 4);
		return v;
	}
	bool		guardIntact() const {
		for(size_t i = size; i < bytes.size(); i++)
			if(bytes[i] != 0xEE)
				return false;
		return true;
	}
	std::vector<unsigned char>	bytes;
	size_t					size;
};

}

TEST_F(Geometry, RawBlockBecomesSixteenChannels){
	DataBlock	in = rawBlock(13);
	OutBuffer	out(headSize + 16 * 13 * 4);

	ASSERT_FALSE(KaltrionUnit::processdataBlock(in, out.block(), out.size));
	DataBlock*	o = out.block();
	EXPECT_EQ(o->time, in.time);
	EXPECT_EQ(o->source, 3);
	EXPECT_EQ(o->status, 4);
	EXPECT_EQ(o->sequence, 77u);
	EXPECT_EQ(o->type, DataTypeFloat32);
	EXPECT_EQ(o->numChannels, 16);
	EXPECT_EQ(o->numSamples, 13);
	EXPECT_EQ(memcmp(o->spare, in.spare, 7), 0);
	for(size_t s = 0; s < 13; s++){
		BUInt32	digital = BUInt32(s * 37 + 5);
		for(size_t c = 0; c < 8; c++)
			EXPECT_EQ(out.value(s * 16 + c), float(s * 100 + c) + 0.5f) << s << "," << c;
		for(size_t b = 0; b < 8; b++)
			EXPECT_EQ(out.value(s * 16 + 8 + b), ((digital >> b) & 1) ? 1.0f : 0.0f) << s << "," << b;
	}
	EXPECT_TRUE(out.guardIntact());
}

TEST_F(Geometry, DigitalWordFiveSetsChannelsEightAndTen){
	DataBlock	in = rawBlock(1);
	OutBuffer	out(headSize + 16 * 4);
	const float	expect[8] = {1, 0, 1, 0, 0, 0, 0, 0};

	putWord(in, 8, 0x05);
	KaltrionUnit::processdataBlock(in, out.block());
	for(int b = 0; b < 8; b++)
		EXPECT_EQ(out.value(8 + b), expect[b]) << b;
}

// Analogue words travel bit for bit, NaN payloads and signed zeros included.
TEST_F(Geometry, AnalogueWordsAreCopiedBitForBit){
	DataBlock	in = rawBlock(1);
	OutBuffer	out(headSize + 16 * 4);
	const BUInt32	words[3] = {0x7FC01234, 0x80000000, 0xFF800000};

	for(int i = 0; i < 3; i++)
		putWord(in, i, words[i]);
	ASSERT_FALSE(KaltrionUnit::processdataBlock(in, out.block(), out.size));
	for(int i = 0; i < 3; i++){
		BUInt32	w;
		memcpy(&w, out.bytes.data() + headSize + 4 * i, 4);
		EXPECT_EQ(w, words[i]);
	}
}

TEST_F(Geometry, ZeroSamplesGiveAnEmptyHead){
	DataBlock	in = rawBlock(0);
	OutBuffer	out(headSize);

	ASSERT_FALSE(KaltrionUnit::processdataBlock(in, out.block(), out.size));
	EXPECT_EQ(out.block()->numSamples, 0);
	EXPECT_EQ(out.block()->numChannels, 16);
	EXPECT_EQ(out.block()->type, DataTypeFloat32);
	EXPECT_TRUE(out.guardIntact());
}

TEST_F(Geometry, OtherBlocksPassThroughByteForByte){
	for(DataType type : {DataTypeFloat32, DataTypeProc}){
		DataBlock	in;
		OutBuffer	out(sizeof(DataBlock));

		memset(static_cast<void*>(&in), 0x5A, sizeof(in));
		in.type = type;
		in.numChannels = 500;		// not looked at
		in.numSamples = 500;
		ASSERT_FALSE(KaltrionUnit::processdataBlock(in, out.block(), out.size));
		EXPECT_EQ(memcmp(out.bytes.data(), &in, sizeof(in)), 0);
		EXPECT_TRUE(out.guardIntact());
	}
}

// Raw blocks that would make the conversion read past the record are refused;
// the output stays untouched.
TEST_F(Geometry, MalformedRawBlocksAreRefused){
	struct Case { BUInt16 words; BUInt16 samples; bool ok; } cases[] = {
		{9, 13, true},		// exactly the 117 words of the record
		{9, 14, false},		// 126 words
		{8, 1, false},		// no digital word
		{0, 1, false},
		{10, 11, true},		// 110 words: extra words per sample are skipped
		{10, 12, false},	// 120 words
		{117, 1, true},
		{118, 1, false},
		{65535, 65535, false},
	};

	for(const Case& c : cases){
		DataBlock	in = rawBlock(0);
		OutBuffer	out(headSize + 16 * 65535 * 4);

		in.numChannels = c.words;
		in.numSamples = c.samples;
		BError	err = KaltrionUnit::processdataBlock(in, out.block(), out.size);
		EXPECT_EQ(!err, c.ok) << c.words << " words, " << c.samples << " samples";
		if(!c.ok){
			EXPECT_EQ(err.getNumber(), int(ErrorData));
			EXPECT_EQ(out.bytes[0], 0xEE);
		}
	}
}

// The unchecked form turns a malformed raw block into an empty block.
TEST_F(Geometry, UncheckedFormEmptiesMalformedBlocks){
	DataBlock	in = rawBlock(13);
	OutBuffer	out(headSize + 16 * 14 * 4);

	in.numSamples = 14;
	KaltrionUnit::processdataBlock(in, out.block());
	EXPECT_EQ(out.block()->numSamples, 0);
	EXPECT_EQ(out.block()->sequence, 77u);
	EXPECT_EQ(out.bytes[headSize], 0xEE);
}

TEST_F(Geometry, OutputThatDoesNotFitIsRefused){
	DataBlock	raw = rawBlock(13);
	DataBlock	other;
	OutBuffer	out(headSize + 16 * 13 * 4 - 4);

	EXPECT_TRUE(KaltrionUnit::processdataBlock(raw, out.block(), out.size));
	EXPECT_EQ(out.bytes[0], 0xEE);
	other.type = DataTypeProc;
	EXPECT_TRUE(KaltrionUnit::processdataBlock(other, out.block(), sizeof(DataBlock) - 1));
	EXPECT_TRUE(KaltrionUnit::processdataBlock(raw, 0, 100000));
}

// A caller that widens the geometry gets the digital bits 8 to 23 on the
// further channels; the buffer size follows the geometry.
TEST_F(Geometry, WiderGeometryNeedsALargerBuffer){
	DataBlock	in = rawBlock(2);
	OutBuffer	small(headSize + 16 * 2 * 4);
	OutBuffer	large(headSize + 40 * 2 * 4);

	putWord(in, 8, 0x00010100);
	KaltrionUnit::blockNumChannels = 40;
	EXPECT_EQ(KaltrionUnit::convertedBlockSize(2), headSize + 40 * 2 * 4);
	EXPECT_TRUE(KaltrionUnit::processdataBlock(in, small.block(), small.size));
	ASSERT_FALSE(KaltrionUnit::processdataBlock(in, large.block(), large.size));
	EXPECT_EQ(large.value(8 + 8), 1.0f);
	EXPECT_EQ(large.value(8 + 16), 1.0f);
	EXPECT_EQ(large.value(8 + 17), 0.0f);
	EXPECT_EQ(large.value(39), 0.0f);
	EXPECT_TRUE(large.guardIntact());
}

// Another thread changes the geometry while blocks are converted: each block
// is converted with one reading of it, so a block either fits the buffer and
// is whole (its channel count, its values and its size agree) or is refused
// with the buffer untouched; never written past the buffer (ASan run), and
// the sharing is no data race (TSan run).
TEST_F(Geometry, ChangedWhileConvertingEachBlockIsConsistent){
	DataBlock		in = rawBlock(13);
	std::atomic<bool>	stop{false};
	std::thread		setter([&]{
		while(!stop){
			KaltrionUnit::blockNumChannels = 16;
			KaltrionUnit::blockNumChannels = 24;
		}
	});
	int			converted = 0;
	int			refused = 0;
	auto			deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

	// At least 20000 blocks, and on until both geometries were met: on a busy
	// machine the setter may sit on one value for a whole time slice.
	for(int i = 0; (i < 20000) || ((!converted || !refused) && (std::chrono::steady_clock::now() < deadline)); i++){
		OutBuffer	out(headSize + 16 * 13 * 4);

		if(KaltrionUnit::processdataBlock(in, out.block(), out.size)){
			ASSERT_EQ(out.bytes[0], 0xEE) << "a refused block leaves the buffer alone";
			refused++;
			continue;
		}
		converted++;
		ASSERT_EQ(out.block()->numChannels, 16);
		ASSERT_EQ(out.value(12 * 16 + 7), 1207.5f);
		ASSERT_TRUE(out.guardIntact()) << "block " << i;
	}
	stop = true;
	setter.join();
	EXPECT_GT(converted, 0);
	EXPECT_GT(refused, 0);
}

// A unit that holds fewer than 16 channel configurations (here none: it was
// never connected) drops every block with the channels message.
TEST_F(Geometry, UnitWithoutChannelsDropsBlocks){
	struct Unit : public KaltrionUnit {
		int	blocks = 0;
		void	sendDataServe1(const DataBlock&) override { blocks++; }
	} unit;

	testing::internal::CaptureStdout();
	for(int i = 0; i < 3; i++)
		unit.sendDataServe(rawBlock(13));
	std::string	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(unit.blocks, 0);
	EXPECT_EQ(out, "") << "drops are reported once per run, not per block";

	BString		why;
	EXPECT_EQ(unit.dataDropped(why), 3u);
	EXPECT_EQ(why, BString("KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block"));

	// Reported once, with the count; a second report has nothing new.
	testing::internal::CaptureStdout();
	unit.dataDropReport();
	unit.dataDropReport();
	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block (3 blocks)\n");
	EXPECT_EQ(unit.dataDropped(why), 3u);
	unit.dataDropRestart();
	EXPECT_EQ(unit.dataDropped(why), 0u);
	EXPECT_EQ(why, BString(""));
}

TEST(ChannelNames, TypeAndSampleTexts){
	EXPECT_EQ(channelTypeString(ChannelTypeAnalogueIn), BString("Ain"));
	EXPECT_EQ(channelTypeString(ChannelTypeAnalogueOut), BString("Aout"));
	EXPECT_EQ(channelTypeString(ChannelTypeDigitalIn), BString("Din"));
	EXPECT_EQ(channelTypeString(ChannelTypeDigitalOut), BString("Dout"));
	EXPECT_EQ(channelTypeString(ChannelTypeNone), BString(""));
	EXPECT_EQ(channelTypeString(ChannelType(99)), BString(""));

	const char*	names[] = {"", "Bool", "Int8", "Int16", "Int32", "Float32", "Float64", ""};
	for(int i = 0; i < 8; i++)
		EXPECT_EQ(sampleTypeString(SampleType(i)), BString(names[i])) << i;
}
