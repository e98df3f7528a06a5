// DataFile "tdms": the lead-in and metadata byte for byte, and whole files read
// back by read_tdms.py, written from the TDMS format description.
#include <gtest/gtest.h>
#include "DataFile.h"
#include "DataFileTestData.h"
#include "TestSkip.h"
#include <string.h>

using namespace dftest;

class DataFileTdms : public testing::Test {
protected:
	void SetUp() override { dir = testDir("datafile_tdms"); }
	void TearDown() override {
		std::string	cmd = "rm -rf " + dir;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string path(const char* name){ return dir + "/" + name; }

	static BUInt64 u64(const std::string& d, size_t at){
		BUInt64	v = 0;
		memcpy(&v, d.data() + at, 8);
		return v;
	}
	static BUInt32 u32(const std::string& d, size_t at){
		BUInt32	v = 0;
		memcpy(&v, d.data() + at, 4);
		return v;
	}
	// Reads a file with the independent reader; empty when python3 is missing.
	static std::string read(const std::string& file, int expectStatus = 0){
		std::string	out;

		if(!havePython())
			return "";
		EXPECT_EQ(runReader("read_tdms.py", file, out), expectStatus) << out;
		return out;
	}
	static std::string values(Block& b, int channel){
		std::string	s;
		DataBlock&	d = b.get();

		for(int i = 0; i < d.numSamples; i++)
			s += " " + fl(dataBlockValues(&d)[i * d.numChannels + channel]);
		return s;
	}
	std::string	dir;
};

TEST_F(DataFileTdms, OneChannelLayout){
	DataFile			f;
	std::vector<ChannelConfig>	ch = makeChannels(1);
	Block				b1(1, 13, 1), b2(1, 13, 2, 50.0f);
	std::string			file = path("one.tdms");

	setText(ch[0].name, "ch1");
	ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(1, KaltrFileTypeBlock512), ch).getNumber(), 0);
	EXPECT_EQ(f.writeData(b1.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(b2.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(static_cast<const DataBlockProc*>(nullptr)).getNumber(), 0);

	// Unfinished: flushed but the segment length is still unknown.
	ASSERT_EQ(f.finish().getNumber(), 0);
	std::string	d = readFile(file);
	ASSERT_EQ(d.size(), 198u);
	EXPECT_EQ(d.substr(0, 4), "TDSm");
	EXPECT_EQ(u32(d, 4), 0x2Eu);
	EXPECT_EQ(u32(d, 8), 4713u);
	EXPECT_EQ(u64(d, 12), 170u);
	EXPECT_EQ(u64(d, 20), 66u);
	EXPECT_EQ(u32(d, 28), 2u);
	EXPECT_EQ(u32(d, 32), 8u);
	EXPECT_EQ(d.substr(36, 8), "/'Group'");
	EXPECT_EQ(u32(d, 44), 0xFFFFFFFFu);
	EXPECT_EQ(u32(d, 48), 0u);
	EXPECT_EQ(u32(d, 52), 14u);
	EXPECT_EQ(d.substr(56, 14), "/'Group'/'ch1'");
	EXPECT_EQ(u32(d, 70), 20u);
	EXPECT_EQ(u32(d, 74), 9u);
	EXPECT_EQ(u32(d, 78), 1u);
	EXPECT_EQ(u64(d, 82), 1u);
	EXPECT_EQ(u32(d, 90), 0u);
	EXPECT_EQ(memcmp(d.data() + 94, b1.values(), 52), 0);
	EXPECT_EQ(memcmp(d.data() + 146, b2.values(), 52), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	out = read(file);
	if(!out.empty()){
		EXPECT_EQ(out, "leadin toc=0x2e version=4713 next=170 raw=66\n"
			"object /'Group' names=Group none props=0\n"
			"object /'Group'/'ch1' names=Group|ch1 type=9 values=1 props=0\n"
			"samples=26\n"
			"channel ch1:" + values(b1, 0) + values(b2, 0) + "\n");
	}
}

// A file whose writer never finished reads as a segment up to the end of the file.
TEST_F(DataFileTdms, UnfinishedFile){
	DataFile	f;
	Block		b(3, 13);
	std::string	file = path("unfinished.tdms");

	ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(3, KaltrFileTypeBlock512), makeChannels(3)).getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	d = readFile(file);
	EXPECT_EQ(u64(d, 12), ~BUInt64(0));

	std::string	out = read(file);
	if(!out.empty()){
		EXPECT_EQ(out.find("leadin toc=0x2e version=4713 next=unfinished raw="), 0u) << out;
		EXPECT_NE(out.find("samples=13\nchannel Input 0:" + values(b, 0) + "\nchannel Input 1:" + values(b, 1) +
			"\nchannel Input 2:" + values(b, 2) + "\n"), std::string::npos) << out;
	}
}

// Names with quotes, empty names, repeated names and Latin-1 texts all give a readable file.
TEST_F(DataFileTdms, ChannelNames){
	DataFile			f;
	std::vector<ChannelConfig>	ch = makeChannels(7);
	Block				b(7, 2);
	std::string			file = path("names.tdms");

	setText(ch[0].name, "it's");
	setText(ch[1].name, "'quoted'");
	setText(ch[2].name, "");		// listed under its id AI2
	setText(ch[3].name, "Input 4");	// the same as channel 4's name
	setText(ch[5].name, "Temp\xB0" "C");	// Latin-1 degree sign
	setText(ch[6].name, "caf\xC3\xA9/x''");	// UTF-8 already, with a slash and two quotes
	ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(7, KaltrFileTypeStream), ch).getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	d = readFile(file);
	EXPECT_NE(d.find("/'Group'/'it''s'"), std::string::npos);
	EXPECT_NE(d.find("/'Group'/'''quoted'''"), std::string::npos);

	std::string	out = read(file);
	if(!out.empty()){
		const char*	names[] = { "it's", "'quoted'", "AI2", "Input 4", "Input 4 (2)", ("Temp\xC2\xB0" "C"), "caf\xC3\xA9/x''" };
		for(int c = 0; c < 7; c++){
			std::string	line = std::string("channel ") + names[c] + ":" + values(b, c) + "\n";
			EXPECT_NE(out.find(line), std::string::npos) << line << out;
		}
		EXPECT_NE(out.find("object /'Group'/'Input 4 (2)' names=Group|Input 4 (2) "), std::string::npos) << out;
	}
}

// Channels that share a name get the first free " (n)" suffix, also where a
// suffixed name was taken by another channel's own name; thousands of channels
// of one name are listed without a search per earlier channel.
TEST_F(DataFileTdms, RepeatedChannelNames){
	struct { std::vector<const char*> names; std::vector<const char*> paths; } cases[] = {
		{ { "a", "a", "a (2)", "a", "a (3)" }, { "a", "a (2)", "a (2) (2)", "a (3)", "a (3) (2)" } },
		{ { "a (2)", "a", "a", "a" }, { "a (2)", "a", "a (3)", "a (4)" } },
		{ { "b", "a", "b", "a", "b" }, { "b", "a", "b (2)", "a (2)", "b (3)" } },
	};

	for(auto& c : cases){
		int				n = c.names.size();
		DataFile			f;
		std::vector<ChannelConfig>	ch = makeChannels(n);
		std::string			file = path("repeated.tdms");
		std::string			expect;

		for(int i = 0; i < n; i++)
			setText(ch[i].name, c.names[i]);
		for(const char* p : c.paths)
			expect += "/'Group'/'" + std::string(p) + "'";
		ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
		ASSERT_EQ(f.writeInfo(makeInfo(n, KaltrFileTypeStream), ch).getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);

		// The paths in order, each behind its length, with the channel's fixed fields between.
		std::string	d = readFile(file);
		std::string	got;
		size_t		at = 28 + 4 + 20;
		for(int i = 0; i < n && at + 4 <= d.size(); i++){
			BUInt32	len = u32(d, at);
			got += d.substr(at + 4, len);
			at += 4 + len + 24;
		}
		EXPECT_EQ(got, expect) << c.names[0];
	}

	const int			many = 40000;
	DataFile			f;
	std::vector<ChannelConfig>	ch = makeChannels(many);
	std::string			file = path("many.tdms");

	for(auto& c : ch)
		setText(c.name, "x");
	ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(many, KaltrFileTypeStream), ch).getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);
	std::string	d = readFile(file);
	std::string	last = "/'Group'/'x (40000)'";
	ASSERT_GE(d.size(), last.size() + 24);
	EXPECT_EQ(d.substr(d.size() - 24 - last.size(), last.size()), last);
}

TEST_F(DataFileTdms, RefusedOperations){
	DataFile	f;
	Block		b(2, 3);
	DataBlockProc	p = makeProc(2, 0);

	// A header is needed before data and before finish.
	ASSERT_EQ(f.open(path("r.tdms").c_str(), "w", "tdms").getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), ErrorParam);
	EXPECT_EQ(f.finish().getNumber(), ErrorParam);
	ASSERT_EQ(f.writeInfo(makeInfo(2, KaltrFileTypeStream), makeChannels(2)).getNumber(), 0);

	BError	err = f.writeData(&p);
	EXPECT_EQ(err.getNumber(), 12);
	EXPECT_EQ(err.getString(), BString("DataFile::writeData: TDMS format not supported"));
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.finish().getNumber(), 0);

	// Data after the segment was closed would be invisible to readers.
	err = f.writeData(b.get());
	EXPECT_EQ(err.getNumber(), ErrorParam);
	EXPECT_EQ(err.getString(), BString("DataFile::writeData: File already finished"));
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	d = readFile(path("r.tdms"));
	EXPECT_EQ(u64(d, 12), d.size() - 28);
	std::string	out = read(path("r.tdms"));
	if(!out.empty()){
		EXPECT_NE(out.find("samples=3\n"), std::string::npos) << out;
	}

	// Appending cannot patch the lead-in.
	err = f.open(path("r.tdms").c_str(), "a", "tdms");
	EXPECT_EQ(err.getNumber(), ErrorParam);
	EXPECT_FALSE(f.isOpen());
}

// Many channels and blocks of several units' size, read back value for value.
TEST_F(DataFileTdms, WideBlocks){
	DataFile	f;
	Block		b1(48, 13, 1), b2(48, 13, 2, 1000.0f);
	std::string	file = path("wide.tdms");

	ASSERT_EQ(f.open(file.c_str(), "w", "tdms").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(48, KaltrFileTypeBlock512), makeChannels(48)).getNumber(), 0);
	EXPECT_EQ(f.writeData(b1.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(b2.get()).getNumber(), 0);
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	out = read(file);
	if(out.empty())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	expect = "samples=26\n";
	for(int c = 0; c < 48; c++)
		expect += "channel Input " + std::to_string(c) + ":" + values(b1, c) + values(b2, c) + "\n";
	EXPECT_NE(out.find(expect), std::string::npos) << out;
}
