/*******************************************************************************
 *	test_cmd_scripted.cpp	kaltrion-cmd against units written for the test
 *******************************************************************************
 *
 * The program runs as a child process against a ScriptedUnit on a pty, which
 * answers the calls from the call tables and sends exactly the blocks each
 * case needs: a unit with more channel configurations than its blocks carry,
 * late blocks of an earlier run, malformed and repeated blocks. The capture
 * files are read back with the readers of CmdFileReaders.h.
 */
#include "CmdTestRun.h"
#include "CmdFileReaders.h"
#include "ScriptedUnit.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The 16 converted channels of sample n of a scripted run with base.
double channelValue(float base, uint64_t n, unsigned c){
	if(c < 8)
		return ScriptedUnit::value(base, n, c);
	return ((n % 256) >> (c - 8)) & 1 ? 1.0 : 0.0;
}

bool checkRows(const CmdRows& rows, float base, std::string& why){
	for(size_t r = 0; r < rows.size(); r++){
		if(rows[r].size() != 16){
			why = "row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) + " values";
			return false;
		}
		for(unsigned c = 0; c < 16; c++){
			if(rows[r][c] != channelValue(base, r, c)){
				why = "row " + std::to_string(r) + " channel " + std::to_string(c) + ": " + std::to_string(rows[r][c]) +
					", expected " + std::to_string(channelValue(base, r, c));
				return false;
			}
		}
	}
	return true;
}

// The rows of a capture file of any format.
bool readRows(const std::string& format, const std::string& data, CmdRows& rows, std::string& why, unsigned& numChannels){
	numChannels = 16;
	if(format == "csv")
		return readCsvRows(data, 0, rows, why);
	if(format == "csv_with_header")
		return readCsvRows(data, 21, rows, why);
	if(format == "kaltr")
		return readKaltrRows(data, rows, why, numChannels);
	return readTdmsRows(data, 16, rows, why);
}

// Answers setMode and, for ModeRun, then sends the pushes given.
ScriptedUnit::Handler runWith(std::function<std::vector<VrexBytes>(ScriptedUnit&)> pushes){
	return [pushes](ScriptedUnit& u, const VrexPeerPacket& r){
		u.answer(r);
		if(u.lastMode() == ScriptedUnit::ModeRun){
			for(const VrexBytes& p : pushes(u))
				u.send(p);
		}
		return true;
	};
}

class CmdScripted : public ::testing::Test {
public:
	void SetUp() override {
		odir = makeTempDir();
		ASSERT_FALSE(odir.empty());
	}
	void TearDown() override {
		removeTree(odir);
	}
	std::string file(const std::string& name){
		return odir + "/" + name;
	}

	std::string	odir;
};

}

// ------------------------------------------------------------- channel count

struct ChannelsCase {
	const char*	format;
	unsigned	channels;		///< Channel configurations the unit holds
};

void PrintTo(const ChannelsCase& c, std::ostream* o){ *o << c.format << "/" << c.channels; }

class CmdChannels : public CmdScripted, public ::testing::WithParamInterface<ChannelsCase> {};

// A unit with more channel configurations than the 16 channels its blocks
// carry: every format captures every sample, and the header lists the 16
// channels of the blocks.
TEST_P(CmdChannels, HeaderAgreesWithTheBlocks){
	const ChannelsCase&	c = GetParam();
	ScriptedUnit::Config	config;

	config.channels = c.channels;
	ScriptedUnit		unit(config);
	std::string		name = file(std::string("capture.") + c.format);

	unit.on(ScriptedUnit::CallSetMode, runWith([](ScriptedUnit& u){ return ScriptedUnit::run(u.numSamples0(), 0); }));
	ASSERT_TRUE(unit.startPty());

	CmdResult	r = runCmd({ "-d", unit.url(), "-c", "100", "-s", "20000", "-f", c.format, "-o", name }, 120);

	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");

	std::string	data = readWholeFile(name);
	CmdRows		rows;
	std::string	why;
	unsigned	numChannels;

	ASSERT_TRUE(readRows(c.format, data, rows, why, numChannels)) << why;
	EXPECT_EQ(numChannels, 16u);
	EXPECT_EQ(rows.size(), 100u);
	EXPECT_TRUE(checkRows(rows, 0, why)) << why;
	if(std::string(c.format) == "csv_with_header"){
		std::string	ids;

		// The manager names each channel after its unit: "U0." and the unit's id.
		for(int i = 0; i < 16; i++)
			ids += (i ? ",U0.C" : "\nU0.C") + std::to_string(i);
		EXPECT_NE(data.find("\nNumChannels,16\n"), std::string::npos);
		EXPECT_NE(data.find(ids + "\n"), std::string::npos) << data.substr(0, 600);
	}
}

INSTANTIATE_TEST_SUITE_P(Formats, CmdChannels, ::testing::Values(
	ChannelsCase{ "kaltr", 17 },
	ChannelsCase{ "csv", 17 },
	ChannelsCase{ "csv_with_header", 17 },
	ChannelsCase{ "tdms", 17 },
	ChannelsCase{ "kaltr", 40 }
), [](const ::testing::TestParamInfo<ChannelsCase>& i){
	return std::string(i.param.format) + "_" + std::to_string(i.param.channels);
});

// ------------------------------------------------------------- late blocks of an earlier run

struct LateCase {
	unsigned	blocks;		///< Late blocks of the old run
	bool		endBlock;	///< The last of them ends the old run (no StatusRun)
	const char*	name;
};

void PrintTo(const LateCase& c, std::ostream* o){ *o << c.name; }

class CmdLateBlocks : public CmdScripted, public ::testing::WithParamInterface<LateCase> {};

// A unit left running by another program: after it went idle, blocks of its
// old run still arrive (here just before its answer to sendDataEnable, which
// comes after the capture dropped the old blocks). The new capture holds only
// the samples of its own run.
TEST_P(CmdLateBlocks, NewCaptureHoldsOnlyItsOwnRun){
	const LateCase&	c = GetParam();
	ScriptedUnit	unit;
	std::string	name = file("late.csv");
	const float	oldBase = 500000;

	unit.on(ScriptedUnit::CallSendDataEnable, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		for(unsigned i = 0; i < c.blocks; i++){
			bool	last = c.endBlock && (i + 1 == c.blocks);

			u.send(ScriptedUnit::push(ScriptedUnit::rawBlock(7000 + i, 91000 + 13 * i, 13,
				last ? 0 : ScriptedUnit::StatusRun, oldBase)));
		}
		u.answer(r);
		return true;
	});
	unit.on(ScriptedUnit::CallSetMode, runWith([](ScriptedUnit& u){ return ScriptedUnit::run(u.numSamples0(), 0); }));
	ASSERT_TRUE(unit.startPty());

	CmdResult	r = runCmd({ "-d", unit.url(), "-c", "200", "-s", "20000", "-o", name }, 120);

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");

	CmdRows		rows;
	std::string	why;

	ASSERT_TRUE(readCsvRows(readWholeFile(name), 0, rows, why)) << why;
	EXPECT_EQ(rows.size(), 200u);
	EXPECT_TRUE(checkRows(rows, 0, why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, CmdLateBlocks, ::testing::Values(
	LateCase{ 1, true, "OneBlockThatEndedTheOldRun" },
	LateCase{ 5, false, "FiveBlocksOfTheOldRun" }
), [](const ::testing::TestParamInfo<LateCase>& i){ return std::string(i.param.name); });

// ------------------------------------------------------------- calls of a capture

namespace {

// Requests of every call id the unit has served so far.
std::map<int, int> callCounts(const ScriptedUnit& u){
	std::map<int, int>	m;

	for(int c = 0; c < 0x8000; c++){
		if(int n = u.requests(uint16_t(c)))
			m[c] = n;
	}
	return m;
}

int callTotal(const std::map<int, int>& m){
	int	n = 0;

	for(auto& c : m)
		n += c.second;
	return n;
}

}

// A capture of one block: the host makes the same calls, a fixed and small
// number, however long the unit takes to send the block, and none after it
// has started the run: the capture's end is taken from the unit's end-of-run
// block (no status polls), and the block is in the file.
TEST_F(CmdScripted, OneBlockCaptureMakesTheSameCallsWhateverTheTiming){
	std::map<int, int>	first;

	for(int delayMs : { 0, 700 }){
		ScriptedUnit		unit;
		std::string		name = file("one" + std::to_string(delayMs) + ".csv");
		std::atomic<int>	atRun{-1};
		std::mutex		lateLock;
		std::thread		late;		///< Sends the block (made in the unit's thread)

		unit.on(ScriptedUnit::CallSetMode, [&](ScriptedUnit& u, const VrexPeerPacket& r){
			u.answer(r);
			if(u.lastMode() != ScriptedUnit::ModeRun)
				return true;
			atRun = callTotal(callCounts(u));
			std::lock_guard<std::mutex>	lock(lateLock);
			late = std::thread([&u, delayMs]{
				usleep(delayMs * 1000);
				for(const VrexBytes& p : ScriptedUnit::run(13, 0))
					u.send(p);
			});
			return true;
		});
		ASSERT_TRUE(unit.startPty());

		CmdResult	r = runCmd({ "-d", unit.url(), "-c", "13", "-s", "8000", "-o", name }, 60);

		{
			std::lock_guard<std::mutex>	lock(lateLock);
			if(late.joinable())
				late.join();
		}
		ASSERT_EQ(r.status, 0) << r.err;

		CmdRows		rows;
		std::string	why;

		ASSERT_TRUE(readCsvRows(readWholeFile(name), 0, rows, why)) << why;
		EXPECT_EQ(rows.size(), 13u);
		EXPECT_TRUE(checkRows(rows, 0, why)) << why;

		std::map<int, int>	calls = callCounts(unit);

		EXPECT_EQ(callTotal(calls), atRun.load()) << "calls after the run started, delay " << delayMs << " ms";
		EXPECT_EQ(calls[ScriptedUnit::CallGetStatus], 1) << "delay " << delayMs << " ms";
		EXPECT_EQ(calls[ScriptedUnit::CallSetMode], 2);
		EXPECT_LE(callTotal(calls), 50);
		if(first.empty())
			first = calls;
		else
			EXPECT_TRUE(calls == first) << "delay " << delayMs << " ms: " << callTotal(calls) << " calls, " << callTotal(first) << " without";
	}
}

// ------------------------------------------------------------- what came against what was asked

// Every 10th block of a run of 2000 samples is malformed (14 samples claimed):
// the library drops them, the file keeps the 2000 - 15 × 13 samples that came,
// and the capture fails saying what happened.
TEST_F(CmdScripted, DroppedBlocksFailTheCapture){
	ScriptedUnit	unit;
	std::string	name = file("dropped.csv");

	unit.on(ScriptedUnit::CallSetMode, runWith([](ScriptedUnit& u){
		std::vector<VrexBytes>	pushes = ScriptedUnit::run(u.numSamples0(), 0);

		for(size_t i = 5; i + 1 < pushes.size(); i += 10)
			pushes[i] = ScriptedUnit::push(ScriptedUnit::rawBlock(uint32_t(i), 13 * i, 13, ScriptedUnit::StatusRun, 0, 0, 14));
		return pushes;
	}));
	ASSERT_TRUE(unit.startPty());

	CmdResult	r = runCmd({ "-d", unit.url(), "-c", "2000", "-s", "20000", "-o", name }, 120);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: Control::measureWait: Capture does not match the request: 1805 samples of 2000 asked, "
		"15 blocks missing; 15 blocks arrived from the unit and were dropped: "
		"KaltrionUnit::sendDataServe: invalid number of samples in block, ignoring block\n");

	CmdRows		rows;
	std::string	why;

	ASSERT_TRUE(readCsvRows(readWholeFile(name), 0, rows, why)) << why;
	EXPECT_EQ(rows.size(), 1805u) << "the file keeps what came";
}

// Every 10th block is sent twice: a repeat comes after its sequence number was
// passed on, so it is dropped and never written; the file holds the request
// exactly, and the drops are reported once with their count.
TEST_F(CmdScripted, RepeatedBlocksAreDroppedAndReported){
	ScriptedUnit	unit;
	std::string	name = file("twice.kaltr");

	unit.on(ScriptedUnit::CallSetMode, runWith([](ScriptedUnit& u){
		std::vector<VrexBytes>	run = ScriptedUnit::run(u.numSamples0(), 0);
		std::vector<VrexBytes>	pushes;

		for(size_t i = 0; i < run.size(); i++){
			pushes.push_back(run[i]);
			if((i % 10 == 5) && (i + 1 < run.size()))
				pushes.push_back(run[i]);
		}
		return pushes;
	}));
	ASSERT_TRUE(unit.startPty());

	CmdResult	r = runCmd({ "-d", unit.url(), "-c", "2000", "-s", "20000", "-f", "kaltr", "-o", name }, 120);

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("KaltrionUnits::sendDataQueue: DataBlock sequence already passed on, ignoring (15 blocks)\n"),
		std::string::npos) << r.out;

	CmdRows		rows;
	std::string	why;
	unsigned	numChannels;

	ASSERT_TRUE(readKaltrRows(readWholeFile(name), rows, why, numChannels)) << why;
	EXPECT_EQ(rows.size(), 2000u);
}

// ------------------------------------------------------------- every block dropped

struct DropCase {
	unsigned	channels;	///< Channel configurations the unit holds
	unsigned	numSamples;	///< numSamples field of every block (0: as it holds)
	unsigned	words;		///< Words per sample (0: 9)
	const char*	reason;
	const char*	name;
};

void PrintTo(const DropCase& c, std::ostream* o){ *o << c.name; }

class CmdAllDropped : public CmdScripted, public ::testing::WithParamInterface<DropCase> {};

// Blocks arrive but every one is malformed for this host: the capture says
// that they arrived and why they were dropped, once, and the library reports
// the drops once with their count instead of a line per block.
TEST_P(CmdAllDropped, SaysWhyOnce){
	const DropCase&		c = GetParam();
	ScriptedUnit::Config	config;

	config.channels = c.channels;
	ScriptedUnit		unit(config);
	const unsigned		blocks = 154;		// 2000 samples

	unit.on(ScriptedUnit::CallSetMode, runWith([&](ScriptedUnit& u){
		std::vector<VrexBytes>	pushes;

		for(unsigned i = 0; (u.numSamples0() > 0) && (i < blocks); i++)
			pushes.push_back(ScriptedUnit::push(ScriptedUnit::rawBlock(i, 13 * i, 13,
				(i + 1 < blocks) ? ScriptedUnit::StatusRun : 0, 0, c.words, c.numSamples)));
		return pushes;
	}));
	ASSERT_TRUE(unit.startPty());

	CmdResult	r = runCmd({ "-d", unit.url(), "-c", "2000", "-s", "20000", "-o", file("none.csv") }, 120);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, std::string("Error: Control::measureWait: 154 blocks arrived from the unit and were all dropped: ") + c.reason + "\n");
	EXPECT_EQ(r.out, std::string(c.reason) + " (154 blocks)\n") << "one report, not a line per block";
}

INSTANTIATE_TEST_SUITE_P(Cases, CmdAllDropped, ::testing::Values(
	DropCase{ 8, 0, 0, "KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block", "EightChannelConfigurations" },
	DropCase{ 16, 20, 0, "KaltrionUnit::sendDataServe: invalid number of samples in block, ignoring block", "TwentySamples" },
	DropCase{ 16, 0, 50, "KaltrionUnit::sendDataServe: invalid number of samples in block, ignoring block", "FiftyWords" }
), [](const ::testing::TestParamInfo<DropCase>& i){ return std::string(i.param.name); });
