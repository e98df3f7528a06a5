// The kaltrion-sim program, run as a subprocess on a 127.0.0.x address and reached over TCP and
// its pseudo-terminal: identity, records, captures checked value by value against the documented
// value function, login, the file sandbox and the fault options.
#include "KaltrionB.h"
#include "KaltrionLoopback.h"
#include "KaltrionUnits.h"
#include "SimComms.h"
#include "SimUnit.h"
#include "VrexPeer.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

using namespace KaltrionApi;

namespace {

// A host-side endpoint that keeps everything the unit pushes.
class Capture : public Kaltrion {
public:
	// Pushes arrive while a test polls the vectors below, so every access to them, here and in the
	// tests, takes olock first.
	Capture() : Kaltrion(true, 2048){}

	// Blocks of type DataTypeProc go to oproc and every other type goes to oraw, so oraw also gets
	// the zero-sample end block that ends a run.
	void sendDataServe(const DataBlock& b) override {
		std::lock_guard<std::mutex> l(olock);
		if(b.type == DataTypeProc)
			oproc.push_back(b);
		else
			oraw.push_back(b);
	}
	// Statuses are kept in arrival order and never dropped, so the tests scan the whole history
	// for a matching mode and flag rather than reading only the last entry.
	void sendStatusServe(const NodeStatus& s) override {
		std::lock_guard<std::mutex> l(olock);
		ostatus.push_back(s);
	}
	// The message source number is dropped and only the text is kept, for comparison with the
	// sim's echo and pushed lines.
	void sendMessageServe(const BUInt32&, const BString& m) override {
		std::lock_guard<std::mutex> l(olock);
		omessages.push_back(m.retStr());
	}

	// Wait until a raw block without StatusRun came (the end of a run), and the
	// processed blocks sent with the raw ones.
	bool waitEnd(int seconds = 20){
		// Polls every 10 ms, seconds * 100 times, so the default 20 gives 2000 polls (about 20 s)
		// before it gives up and returns false.
		for(int i = 0; i < seconds * 100; i++){
			{
				std::lock_guard<std::mutex> l(olock);
				// The run's last raw block; and, when processed blocks come
				// too, the one the unit sends after it.
				for(auto& b : oraw){
					// If no processed block has come, any raw block without StatusRun is enough.
					// Otherwise the processed count must have caught up: with 31 raw and 30
					// processed blocks it keeps waiting for the processed block of the last raw
					// one.
					if(!(b.status & StatusRun) && (oproc.empty() || (oproc.size() >= oraw.size())))
						return true;
				}
			}
			usleep(10000);
		}
		return false;
	}
	// Locking readers for the polling loops in the tests.
	size_t rawCount(){ std::lock_guard<std::mutex> l(olock); return oraw.size(); }
	size_t messageCount(){ std::lock_guard<std::mutex> l(olock); return omessages.size(); }

	// Guards the four vectors below, which both the push handlers and the test body touch.
	std::mutex			olock;
	std::vector<DataBlock>		oraw;
	std::vector<DataBlock>		oproc;
	std::vector<NodeStatus>		ostatus;
	std::vector<std::string>	omessages;
};

// One host connection to a sim.
struct Link {
	// As with the other calls in this file, a truthy result means failure, so a nonzero connectTcp
	// result leaves the link unopened; on success the link owns the new SimComms.
	bool open(const std::string& host, unsigned int port){
		SimComms* c = 0;
		if(SimComms::connectTcp(host.c_str(), port, c))
			return false;
		comms.reset(c);
		return attach();
	}
	bool openPty(const std::string& path){
		// O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
		// terminal.
		int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		if(fd < 0)
			return false;
		struct termios t;
		tcgetattr(fd, &t);
		// Raw mode turns off echo, line buffering and CR/NL translation, any of which would alter
		// the protocol bytes.
		cfmakeraw(&t);
		tcsetattr(fd, TCSANOW, &t);
		comms.reset(new SimComms(fd, false));
		return attach();
	}
	// Shared tail of both openers: the unit is given the comms before EndpointReceiver is built
	// over the unit and *comms. It always returns true.
	bool attach(){
		unit.setComms(comms.get());
		unit.setAddress(1, 2);
		unit.setTimeout(10000000);
		rx.reset(new EndpointReceiver(unit, *comms));
		return true;
	}
	// The receiver goes first because it refers to the unit and *comms; then the unit lets go of
	// the comms, which the comms member frees after this body.
	~Link(){
		rx.reset();
		unit.setComms(0);
	}

	// Declared before comms and rx, so it is destroyed after both of them.
	Capture				unit;
	std::unique_ptr<SimComms>	comms;
	std::unique_ptr<EndpointReceiver> rx;
};

std::string simAddress(int n){
	return "127.0.0." + std::to_string(100 + n);
}

class Sim : public ::testing::Test {
protected:
	bool start(std::vector<std::string> args, const std::vector<std::string>& env = {}, int n = 0){
		// The address and --port 0 are appended after the caller's options; connect then uses the
		// host and port that SimProcess filled in.
		args.insert(args.end(), { "--address", simAddress(n), "--port", "0" });
		return osim.start(simProgramPath(), args, env);
	}
	bool connect(Link& link){ return link.open(osim.host, osim.port); }

	// Run a capture of numSamples at rate on the link (raw, processed and status pushes).
	void capture(Link& link, BUInt32 numSamples, double rate = 5000){
		MeasurementConfig mc;
		ASSERT_FALSE(link.unit.getMeasurementConfig(false, mc));
		mc.sampleRate = rate;
		mc.numSamples2 = numSamples;
		ASSERT_FALSE(link.unit.setMeasurementConfig(false, mc));
		ASSERT_FALSE(link.unit.sendDataEnable(DataSendRaw | DataSendProcessed | DataSendStatus));
		ASSERT_FALSE(link.unit.setMode(ModeRun));
		ASSERT_TRUE(link.unit.waitEnd());
	}

	SimProcess	osim;
};

TEST_F(Sim, HelpAndBadOptions){
	SimProcess p;
	// An address outside the 127.0.0.x range keeps the sim from starting and ends it with a
	// nonzero status; an unknown option also keeps it from starting.
	EXPECT_FALSE(p.start(simProgramPath(), { "--address", "10.0.0.1" }));
	EXPECT_NE(p.stop(), 0);
	SimProcess q;
	EXPECT_FALSE(q.start(simProgramPath(), { "--frobnicate" }));
	q.stop();
}

TEST_F(Sim, IdentityAndRecords){
	// The serial number and the API version come from the command line and are read back through
	// getNodeInfo.
	ASSERT_TRUE(start({ "--serial", "SIMX42", "--api-version", "3", "--no-pty" }));
	Link link;
	ASSERT_TRUE(connect(link));
	Kaltrion& k = link.unit;

	NodeInfo ni;
	ASSERT_FALSE(k.getNodeInfo(ni));
	EXPECT_EQ(ni.apiVersion, 3u);
	EXPECT_STREQ(ni.serialNumber, "SIMX42");
	Information info;
	ASSERT_FALSE(k.getInformation(info));
	EXPECT_EQ(info.numChannels, 16);
	// Channels 0 to 15 each report their own index; 16, one past the end, gives ErrorParam.
	for(BUInt32 c = 0; c < 16; c++){
		ChannelConfig cc;
		ASSERT_FALSE(k.getChannelConfig(c, cc));
		EXPECT_EQ(cc.number, c);
	}
	ChannelConfig cc;
	EXPECT_EQ(k.getChannelConfig(16, cc).getNumber(), ErrorParam);

	// Set-calls change what the get-calls return.
	Configuration cf;
	ASSERT_FALSE(k.getConfig(cf));
	// The default source is 1; after setConfig both changed fields read back.
	EXPECT_EQ(cf.source, 1);
	cf.source = 3;
	cf.digitalMode = DigitalModeSyncSlave;
	ASSERT_FALSE(k.setConfig(cf));
	Configuration cf2;
	ASSERT_FALSE(k.getConfig(cf2));
	EXPECT_EQ(cf2.source, 3);
	EXPECT_EQ(cf2.digitalMode, DigitalModeSyncSlave);

	MeasurementConfig mc;
	ASSERT_FALSE(k.getMeasurementConfig(false, mc));
	mc.sampleRate = 2500;
	// The same first argument is used to write and to read, so the sample rate is checked in the
	// record it was written to.
	ASSERT_FALSE(k.setMeasurementConfig(true, mc));
	MeasurementConfig saved;
	ASSERT_FALSE(k.getMeasurementConfig(true, saved));
	EXPECT_EQ(saved.sampleRate, 2500);
	// A negative sample rate is refused with ErrorParam.
	mc.sampleRate = -1;
	EXPECT_EQ(k.setMeasurementConfig(false, mc).getNumber(), ErrorParam);

	// cc holds whatever the failed read of channel 16 left in it; the unit takes the channel from
	// the index argument, as the number 4 read back shows.
	recordTextSet(cc.name, "Pressure");
	ASSERT_FALSE(k.setChannelConfig(4, cc));
	ChannelConfig cc2;
	ASSERT_FALSE(k.getChannelConfig(4, cc2));
	EXPECT_STREQ(cc2.name, "Pressure");
	EXPECT_EQ(cc2.number, 4);

	AwgConfig awg;
	awg.frequency = 123;
	ASSERT_FALSE(k.setAwgConfig(false, awg));
	AwgConfig awg2;
	ASSERT_FALSE(k.getAwgConfig(false, awg2));
	EXPECT_EQ(awg2.frequency, 123);

	// 0x5A reads back bit for bit, and relay 1 switched on reads back through getSwitch(1).
	ASSERT_FALSE(k.setDigital(0x5A));
	BUInt32 bits = 0;
	ASSERT_FALSE(k.getDigital(bits));
	EXPECT_EQ(bits, 0x5Au);
	ASSERT_FALSE(k.setRelay(1, true));
	Bool on = false;
	ASSERT_FALSE(k.getSwitch(1, on));
	EXPECT_TRUE(on);

	// The sim echoes host text with the prefix "SimUnit: ". The loop waits up to 5 s, and the lock
	// below is held to the end of the test.
	k.sendMessage(MessageSourceGeneral, "ping");
	for(int i = 0; i < 500 && link.unit.messageCount() == 0; i++)
		usleep(10000);
	std::lock_guard<std::mutex> l(link.unit.olock);
	ASSERT_EQ(link.unit.omessages.size(), 1u);
	EXPECT_EQ(link.unit.omessages[0], "SimUnit: ping");
}

TEST(SimMessages, PushedMessageLayout){
	// Lengths 80, 32 and 1024, and a counter longer than ten digits: 99999999999 is printed modulo
	// 10^10, as 9999999999.
	struct { BUInt64 n; BUInt length; } rows[] = { { 0, 80 }, { 1234567, 32 }, { 99999999999ull, 1024 } };

	for(auto& r : rows){
		std::string m = simPushedMessage(r.n, r.length);
		char digits[16];
		// Zero-padded to ten digits, so 1234567 becomes 0001234567.
		snprintf(digits, sizeof(digits), "%010llu", static_cast<unsigned long long>(r.n % 10000000000ull));
		EXPECT_EQ(m.size(), r.length);
		// The layout is a 9-byte head (an escape sequence plus "sim "), the 10-digit counter and a
		// tab, then filler, then a 9-byte tail ending in CR LF. At length 32 only 3 filler bytes
		// remain.
		EXPECT_EQ(m.substr(0, 9), "\033[32msim ");
		EXPECT_EQ(m.substr(9, 11), std::string(digits) + "\t");
		EXPECT_EQ(m.substr(m.size() - 9), "\033[0m\033[K\r\n");
		// The only newline is the last byte, so each message is exactly one line.
		EXPECT_EQ(m.find('\n'), m.size() - 1);
	}
}

TEST_F(Sim, PushesTextMessagesAtTheRate){
	ASSERT_TRUE(start({ "--no-pty", "--message-rate", "200", "--message-length", "64" }));
	Link link;
	ASSERT_TRUE(connect(link));
	// Messages go only to a connection that has spoken.
	usleep(100000);
	EXPECT_EQ(link.unit.messageCount(), 0u);
	NodeInfo ni;
	// Any request makes this a connection that has spoken, which starts the pushes.
	ASSERT_FALSE(link.unit.getNodeInfo(ni));
	// The host's own text gets its echo between the pushes.
	link.unit.sendMessage(MessageSourceDebug, "ping");
	// Waits up to 10 s for 20 lines: the echo plus at least 19 pushes.
	for(int i = 0; i < 1000 && link.unit.messageCount() < 20; i++)
		usleep(10000);

	std::lock_guard<std::mutex> l(link.unit.olock);
	ASSERT_GE(link.unit.omessages.size(), 20u);
	auto echo = std::find(link.unit.omessages.begin(), link.unit.omessages.end(), "SimUnit: ping");
	ASSERT_NE(echo, link.unit.omessages.end());
	// With the echo removed, the rest must be consecutive pushes. The first counter is read at
	// offset 9, and each later line must be exactly one higher and byte-equal to simPushedMessage
	// at length 64, so no push is lost or reordered.
	link.unit.omessages.erase(echo);
	unsigned long first = std::stoul(link.unit.omessages[0].substr(9, 10));
	for(size_t i = 0; i < link.unit.omessages.size(); i++){
		EXPECT_EQ(link.unit.omessages[i], simPushedMessage(first + i, 64));
	}
}

TEST_F(Sim, PushesTextMessagesAfterTheDelay){
	// A 60 s delay is far longer than the poll below, which stops as soon as one message has come.
	ASSERT_TRUE(start({ "--no-pty", "--message-rate", "1000", "--message-after-ms", "60000" }));
	Link link;
	ASSERT_TRUE(connect(link));
	NodeInfo ni;
	ASSERT_FALSE(link.unit.getNodeInfo(ni));
	link.unit.sendMessage(MessageSourceDebug, "ping");
	for(int i = 0; i < 1000 && link.unit.messageCount() < 1; i++)
		usleep(10000);
	// The echo came; no push comes before the delay (60 s) is over.
	std::lock_guard<std::mutex> l(link.unit.olock);
	// At this point the echo is the only message.
	ASSERT_EQ(link.unit.omessages.size(), 1u);
	EXPECT_EQ(link.unit.omessages[0], "SimUnit: ping");
}

TEST(SimMessages, LogLine){
	// Control bytes, bytes above 0x7F and the backslash itself become \xHH in upper-case hex:
	// newline gives \x0A, backslash \x5C, ESC \x1B and 0xE9 \xE9. An empty text still yields the
	// prefix and the trailing newline.
	EXPECT_EQ(simMessageLogLine(3, "AT+CWMODE=2\n"), "message 3 AT+CWMODE=2\\x0A\n");
	EXPECT_EQ(simMessageLogLine(1, "a\\b\r\x1B\xE9"), "message 1 a\\x5Cb\\x0D\\x1B\\xE9\n");
	EXPECT_EQ(simMessageLogLine(4, ""), "message 4 \n");
}

TEST_F(Sim, MessageOptionsAreBounded){
	// Each option set lies just past a limit: length 31, length 1025 and rate 100001 all keep the
	// sim from starting.
	for(auto args : std::vector<std::vector<std::string>>{ { "--message-length", "31" }, { "--message-length", "1025" },
							       { "--message-rate", "100001" } }){
		SimProcess p;
		EXPECT_FALSE(p.start(simProgramPath(), args)) << args[0] << " " << args[1];
		p.stop();
	}
}

TEST_F(Sim, CaptureFollowsTheValueFunction){
	ASSERT_TRUE(start({ "--no-pty", "--source", "2" }));
	Link link;
	ASSERT_TRUE(connect(link));
	// 395 samples make 30 full blocks of 13 plus a last block of 5, hence 31 raw blocks.
	const BUInt32 total = 13 * 30 + 5;
	capture(link, total);

	std::lock_guard<std::mutex> l(link.unit.olock);
	ASSERT_EQ(link.unit.oraw.size(), 31u);
	BUInt64 n = 0;
	BUInt64 startTime = 0;
	// Every raw block has its index as its sequence and 9 words per sample (8 analogue channels
	// and the digital word), and every block but the last carries StatusRun.
	for(size_t i = 0; i < link.unit.oraw.size(); i++){
		const DataBlock& b = link.unit.oraw[i];
		bool last = (i == link.unit.oraw.size() - 1);
		SCOPED_TRACE(i);
		EXPECT_EQ(b.sequence, i);
		EXPECT_EQ(b.type, DataType407k);
		EXPECT_EQ(b.source, 2);
		EXPECT_EQ(b.numChannels, 9);
		EXPECT_EQ(b.numSamples, last ? 5 : 13);
		EXPECT_EQ(bool(b.status & StatusRun), !last);
		// The block time is the run's start time plus the time of its first sample.
		if(i == 0)
			startTime = b.time;
		// At 5000 per second each sample adds 1e6 / 5000 = 200 to the time, so block 1, which
		// starts at sample 13, is 2600 after block 0.
		EXPECT_EQ(b.time, startTime + BUInt64(double(n) * 1e6 / 5000));
		for(BUInt s = 0; s < b.numSamples; s++, n++){
			for(BUInt c = 0; c < 8; c++){
				// memcmp compares the float bit patterns, so -0 against 0, or two different NaNs,
				// count as a mismatch.
				float v = b.data[s * 9 + c];
				float want = simSampleValue(2, n, c);
				ASSERT_EQ(memcmp(&v, &want, 4), 0) << "sample " << n << " channel " << c;
			}
			// The ninth word holds the digital word as raw bits, so it is copied out rather than
			// read as a float.
			BUInt32 d;
			memcpy(&d, &b.data[s * 9 + 8], 4);
			ASSERT_EQ(d, simDigitalWord(n));
		}
	}
	EXPECT_EQ(n, total);

	// Processed blocks: one per raw block, computed over the same samples.
	ASSERT_EQ(link.unit.oproc.size(), link.unit.oraw.size());
	// Each processed block is reread in the DataBlockProc layout and recomputed from the raw block
	// with the same index. Mean and rms are summed in double, cast to float and compared exactly.
	// The peaks start from ±1e30 so any sample replaces them, and the last block divides by 5.
	for(size_t i = 0; i < link.unit.oproc.size(); i++){
		DataBlockProc p;
		memcpy(static_cast<void*>(&p), &link.unit.oproc[i], sizeof(p));
		const DataBlock& r = link.unit.oraw[i];
		EXPECT_EQ(p.sequence, r.sequence);
		EXPECT_EQ(p.type, DataTypeProc);
		EXPECT_EQ(p.numChannels, 16);
		for(BUInt c = 0; c < 8; c++){
			double sum = 0, sq = 0;
			float hi = -1e30f, lo = 1e30f;
			for(BUInt s = 0; s < r.numSamples; s++){
				float v = r.data[s * 9 + c];
				sum += v; sq += double(v) * v;
				hi = std::max(hi, v); lo = std::min(lo, v);
			}
			EXPECT_EQ(p.analogueData[c].mean, float(sum / r.numSamples));
			EXPECT_EQ(p.analogueData[c].rms, float(sqrt(sq / r.numSamples)));
			EXPECT_EQ(p.analogueData[c].peakHigh, hi);
			EXPECT_EQ(p.analogueData[c].peakLow, lo);
		}
		// The processed digital value is the digital word of the block's last sample.
		BUInt32 d;
		memcpy(&d, &r.data[(r.numSamples - 1) * 9 + 8], 4);
		EXPECT_EQ(p.digitalData, d);
	}
}

TEST_F(Sim, StatusPushesFollowTheMode){
	ASSERT_TRUE(start({ "--no-pty" }));
	Link link;
	ASSERT_TRUE(connect(link));
	// 26 samples at 5000 per second make two blocks, after which the run stops by itself.
	capture(link, 26);
	// The run ended by itself: a status push reports ModeIdle again.
	bool idle = false;
	// Up to 500 polls of 10 ms for a pushed status in ModeIdle without StatusRun.
	for(int i = 0; (i < 500) && !idle; i++){
		{
			std::lock_guard<std::mutex> l(link.unit.olock);
			for(auto& s : link.unit.ostatus)
				idle = idle || ((s.mode == ModeIdle) && !(s.status & StatusRun));
		}
		usleep(10000);
	}
	EXPECT_TRUE(idle);
	NodeStatus st;
	ASSERT_FALSE(link.unit.getStatus(st));
	EXPECT_EQ(st.mode, ModeIdle);
	std::lock_guard<std::mutex> l(link.unit.olock);
	// The push history must also hold at least one ModeRun status with StatusRun, pushed during
	// the run.
	bool running = false;
	for(auto& s : link.unit.ostatus)
		running = running || ((s.mode == ModeRun) && (s.status & StatusRun));
	EXPECT_TRUE(running);
}

TEST_F(Sim, IdleDuringARunSendsTheEndBlock){
	ASSERT_TRUE(start({ "--no-pty" }));
	Link link;
	ASSERT_TRUE(connect(link));
	MeasurementConfig mc;
	ASSERT_FALSE(link.unit.getMeasurementConfig(false, mc));
	mc.sampleRate = 2000;
	// With numSamples2 at 0 the run goes on until the mode changes, as the end block below shows.
	mc.numSamples2 = 0;
	ASSERT_FALSE(link.unit.setMeasurementConfig(false, mc));
	ASSERT_FALSE(link.unit.sendDataEnable(DataSendRaw));
	// ModeDemo1 also counts as running: getStatus reports StatusRun right after the switch.
	ASSERT_FALSE(link.unit.setMode(ModeDemo1));
	NodeStatus st;
	ASSERT_FALSE(link.unit.getStatus(st));
	EXPECT_EQ(st.mode, ModeDemo1);
	EXPECT_TRUE(st.status & StatusRun);
	for(int i = 0; i < 1000 && link.unit.rawCount() < 5; i++)
		usleep(10000);
	// After five blocks, or 10 s, idle must end the run with a zero-sample block whose sequence
	// follows the last one without a gap.
	ASSERT_FALSE(link.unit.setMode(ModeIdle));
	ASSERT_TRUE(link.unit.waitEnd());
	std::lock_guard<std::mutex> l(link.unit.olock);
	const DataBlock& end = link.unit.oraw.back();
	EXPECT_EQ(end.numSamples, 0);
	EXPECT_EQ(end.sequence, link.unit.oraw.size() - 1);
	for(size_t i = 0; i < link.unit.oraw.size(); i++)
		EXPECT_EQ(link.unit.oraw[i].sequence, i);
}

// A slow run (its first block due after 130 s, or never at the least rate a
// host may set) still pushes its status once a second, and ModeIdle ends it at
// once with the end block.
TEST_F(Sim, SlowRunKeepsItsStatusPushesAndStopsAtOnce){
	ASSERT_TRUE(start({ "--no-pty" }));
	// At 0.1 per second, 13 samples take 130 s; at 1e-300 the first block never comes. Each rate
	// gets its own connection to the same sim.
	for(double rate : { 0.1, 1e-300 }){
		SCOPED_TRACE(rate);
		Link link;
		ASSERT_TRUE(connect(link));
		MeasurementConfig mc;
		ASSERT_FALSE(link.unit.getMeasurementConfig(false, mc));
		mc.sampleRate = rate;
		mc.numSamples2 = 0;
		ASSERT_FALSE(link.unit.setMeasurementConfig(false, mc));
		ASSERT_FALSE(link.unit.sendDataEnable(DataSendRaw | DataSendStatus));
		ASSERT_FALSE(link.unit.setMode(ModeRun));
		auto runStatuses = [&](){
			std::lock_guard<std::mutex> l(link.unit.olock);
			size_t n = 0;
			for(auto& s : link.unit.ostatus)
				n += (s.mode == ModeRun) && (s.status & StatusRun);
			return n;
		};
		// Waits up to 10 s for three run statuses; at one a second that takes about 3 s.
		for(int i = 0; (i < 1000) && (runStatuses() < 3); i++)
			usleep(10000);
		EXPECT_GE(runStatuses(), 3u);
		ASSERT_FALSE(link.unit.setMode(ModeIdle));
		ASSERT_TRUE(link.unit.waitEnd());
		std::lock_guard<std::mutex> l(link.unit.olock);
		// The end block is the only block: sequence 0, no samples.
		ASSERT_EQ(link.unit.oraw.size(), 1u);
		EXPECT_EQ(link.unit.oraw[0].numSamples, 0);
		EXPECT_EQ(link.unit.oraw[0].sequence, 0u);
	}
}

TEST_F(Sim, FastModeDeliversEverything){
	ASSERT_TRUE(start({ "--no-pty", "--fast" }));
	Link link;
	ASSERT_TRUE(connect(link));
	// 26000 samples at 1000 per second would take 26 s in real time, longer than waitEnd's 20 s
	// default, so this only passes if the sim delivers faster than real time.
	capture(link, 13 * 2000, 1000);		// 26 s of data at the set rate
	std::lock_guard<std::mutex> l(link.unit.olock);
	ASSERT_EQ(link.unit.oraw.size(), 2000u);
	for(size_t i = 0; i < link.unit.oraw.size(); i++)
		ASSERT_EQ(link.unit.oraw[i].sequence, i);
}

TEST_F(Sim, UnitsOfOneInstrumentShareSequenceNumbers){
	ASSERT_TRUE(start({ "--no-pty" }, {}, 1));
	SimProcess second;
	ASSERT_TRUE(second.start(simProgramPath(), { "--no-pty", "--address", simAddress(2), "--port", "0" }));
	Link a, b;
	ASSERT_TRUE(connect(a));
	ASSERT_TRUE(b.open(second.host, second.port));
	Configuration cf;
	ASSERT_FALSE(b.unit.getConfig(cf));
	cf.source = 2;
	cf.digitalMode = DigitalModeSyncSlave;
	ASSERT_FALSE(b.unit.setConfig(cf));

	MeasurementConfig mc;
	ASSERT_FALSE(a.unit.getMeasurementConfig(false, mc));
	mc.sampleRate = 5000;
	mc.numSamples2 = 130;
	// Both units get a's measurement config, 130 samples at 5000, which makes 10 blocks of 13.
	for(Link* l : { &b, &a }){
		ASSERT_FALSE(l->unit.setMeasurementConfig(false, mc));
		ASSERT_FALSE(l->unit.sendDataEnable(DataSendRaw));
	}
	ASSERT_FALSE(b.unit.setMode(ModeRun));		// slave first, as the host does
	ASSERT_FALSE(a.unit.setMode(ModeRun));
	ASSERT_TRUE(a.unit.waitEnd());
	ASSERT_TRUE(b.unit.waitEnd());
	// Both locks are held to the end. Block by block, the checks expect the same sequence, each
	// unit's own source, and channel 0 of the block's first sample exactly 0.25 higher on b.
	std::lock_guard<std::mutex> la(a.unit.olock);
	std::lock_guard<std::mutex> lb(b.unit.olock);
	ASSERT_EQ(a.unit.oraw.size(), 10u);
	ASSERT_EQ(b.unit.oraw.size(), 10u);
	for(size_t i = 0; i < 10; i++){
		EXPECT_EQ(a.unit.oraw[i].sequence, b.unit.oraw[i].sequence);
		EXPECT_EQ(a.unit.oraw[i].source, 1);
		EXPECT_EQ(b.unit.oraw[i].source, 2);
		EXPECT_EQ(b.unit.oraw[i].data[0] - a.unit.oraw[i].data[0], 0.25f);
	}
}

TEST_F(Sim, ServesThePseudoTerminal){
	// --no-tcp leaves only the pseudo-terminal, whose path SimProcess reports.
	ASSERT_TRUE(start({ "--no-tcp" }));
	ASSERT_FALSE(osim.ptyPath.empty());
	Link link;
	ASSERT_TRUE(link.openPty(osim.ptyPath));
	NodeInfo ni;
	ASSERT_FALSE(link.unit.getNodeInfo(ni));
	// SIM0001 is the serial number when none is given; 39 samples give 3 blocks over the terminal
	// too.
	EXPECT_STREQ(ni.serialNumber, "SIM0001");
	capture(link, 13 * 3);
	EXPECT_EQ(link.unit.rawCount(), 3u);
}

TEST_F(Sim, LoginUsesTheConfiguredCredentials){
	// The user name is an option and the password comes from the environment.
	ASSERT_TRUE(start({ "--no-pty", "--user", "admin" }, { "KALTRION_SIM_PASSWORD=pa55-word" }));
	Link link;
	ASSERT_TRUE(connect(link));
	Kaltrion& k = link.unit;
	// A wrong password and a wrong user are refused alike.
	EXPECT_EQ(k.login("admin", "wrong").getNumber(), ErrorAccessDenied);
	EXPECT_EQ(k.login("root", "pa55-word").getNumber(), ErrorAccessDenied);
	EXPECT_FALSE(k.login("admin", "pa55-word"));
	NodeInfo ni;
	ASSERT_FALSE(k.getNodeInfo(ni));
	EXPECT_EQ(ni.securityMode, SecurityModeFull);
	// Changing the password needs the right old one; after logout only the new one logs in.
	EXPECT_EQ(k.changePassword("admin", "wrong", "new-pa55").getNumber(), ErrorAccessDenied);
	EXPECT_FALSE(k.changePassword("admin", "pa55-word", "new-pa55"));
	EXPECT_FALSE(k.logout());
	EXPECT_EQ(k.login("admin", "pa55-word").getNumber(), ErrorAccessDenied);
	EXPECT_FALSE(k.login("admin", "new-pa55"));
	// Both passwords contain "pa55", so neither may appear anywhere in the sim's output.
	osim.stop();
	EXPECT_EQ(osim.output.find("pa55"), std::string::npos);
}

TEST_F(Sim, PasswordChangeAfterLoginNeedsNoOldPassword){
	ASSERT_TRUE(start({ "--no-pty", "--user", "admin" }, { "KALTRION_SIM_PASSWORD=pa55-word" }));
	Link link;
	Link other;
	ASSERT_TRUE(connect(link));
	ASSERT_TRUE(connect(other));
	Kaltrion& k = link.unit;
	// Not logged in: the old password is needed.
	EXPECT_EQ(k.changePassword("admin", "", "new-pa55").getNumber(), ErrorAccessDenied);
	ASSERT_FALSE(k.login("admin", "pa55-word"));
	// Even when logged in, another user name is refused and an empty new password is a parameter
	// error; the old password may then be left empty.
	EXPECT_EQ(k.changePassword("root", "", "new-pa55").getNumber(), ErrorAccessDenied);
	EXPECT_EQ(k.changePassword("admin", "", "").getNumber(), ErrorParam);
	EXPECT_FALSE(k.changePassword("admin", "", "new-pa55"));
	// Another connection has not logged in: still refused there.
	EXPECT_EQ(other.unit.changePassword("admin", "", "x").getNumber(), ErrorAccessDenied);
	// The new password holds for every connection, while the login state belongs to each
	// connection.
	EXPECT_FALSE(other.unit.login("admin", "new-pa55"));
	EXPECT_FALSE(k.logout());
	// After logout the empty old password is refused again.
	EXPECT_EQ(k.changePassword("admin", "", "again").getNumber(), ErrorAccessDenied);
}

TEST_F(Sim, LoginWithoutCredentialsIsRefused){
	// Without --user no name or password logs in, not even empty ones.
	ASSERT_TRUE(start({ "--no-pty" }));
	Link link;
	ASSERT_TRUE(connect(link));
	EXPECT_EQ(link.unit.login("", "").getNumber(), ErrorAccessDenied);
	EXPECT_EQ(link.unit.login("admin", "admin").getNumber(), ErrorAccessDenied);
}

TEST_F(Sim, FileCallsStayInTheSandbox){
	// The sandbox sits in a private folder, so that a file that escaped it
	// would be seen there and nowhere else.
	char tmpl[] = "/tmp/kaltrion-sim-files-XXXXXX";
	// mkdtemp fills in the XXXXXX in place; the sandbox root is the files folder inside the new
	// folder.
	ASSERT_TRUE(mkdtemp(tmpl));
	std::string parent = tmpl;
	std::string root = parent + "/files";
	ASSERT_TRUE(std::filesystem::create_directory(root));
	ASSERT_TRUE(start({ "--no-pty", "--files", root }));
	Link link;
	ASSERT_TRUE(connect(link));
	Kaltrion& k = link.unit;

	BUInt32 h = 0;
	// Opening for writing creates the file, and the folders on its path, under the sandbox root,
	// as the read from root below shows.
	ASSERT_FALSE(k.fileOpen("/internal/data/log1.kaltr", "w", h));
	FileData d;
	d.length = 3;
	memcpy(d.data, "abc", 3);
	ASSERT_FALSE(k.fileWrite(h, 0, d));
	d.length = 2;
	memcpy(d.data, "de", 2);
	ASSERT_FALSE(k.fileWrite(h, 0, d));		// position 0: goes on after the last write
	ASSERT_FALSE(k.fileClose(h));
	// The content is read straight from disk, not through the sim.
	std::ifstream in(root + "/internal/data/log1.kaltr");
	std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(content, "abcde");

	FileInfo fi;
	// Listing index 0 gives the one file; index 1 is past the end.
	ASSERT_FALSE(k.fileList("/internal/data", 0, fi));
	EXPECT_STREQ(fi.name, "log1.kaltr");
	EXPECT_EQ(fi.fileLength, 5u);
	EXPECT_EQ(fi.fileType, FileTypeFile);
	EXPECT_EQ(k.fileList("/internal/data", 1, fi).getNumber(), ErrorEndOfData);

	ASSERT_FALSE(k.fileOpen("/internal/data/log1.kaltr", "r", h));
	FileData r;
	// Reading from offset 1 with room for 512 bytes returns the 4 bytes that remain; at offset 5,
	// the file's length, the read gives ErrorEndOfFile.
	ASSERT_FALSE(k.fileRead(h, 1, 512, r));
	EXPECT_EQ(r.length, 4u);
	EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), 4), "bcde");
	EXPECT_EQ(k.fileRead(h, 5, 512, r).getNumber(), ErrorEndOfFile);
	ASSERT_FALSE(k.fileClose(h));
	// A closed handle is no longer valid.
	EXPECT_EQ(k.fileClose(h).getNumber(), ErrorParam);

	FilesysInfo fs;
	// /sdcard is accepted as a file system name and reports a nonzero size.
	ASSERT_FALSE(k.filesysInfo("/sdcard", fs));
	EXPECT_GT(fs.size, 0u);

	// Relative paths, paths whose .. climbs out, absolute paths outside the unit's folders and the
	// empty path are all refused, both for open and for delete.
	for(const char* bad : { "../outside", "/internal/../../outside", "/etc/passwd", "/tmp/x", "", "data/../../x" }){
		SCOPED_TRACE(bad);
		EXPECT_EQ(k.fileOpen(bad, "w", h).getNumber(), ErrorParam);
		EXPECT_EQ(k.fileDelete(bad).getNumber(), ErrorParam);
	}
	// File system calls on other names are refused too, including formatting /.
	EXPECT_EQ(k.filesysInfo("/etc", fs).getNumber(), ErrorParam);
	EXPECT_EQ(k.filesysDelete("/", FilesysDeleteTypeFormat).getNumber(), ErrorParam);
	// "../outside" would land in the private parent folder, which must still not contain it.
	EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path() / "outside"));

	// Deleting the data of /internal removes the files but keeps the folders.
	ASSERT_FALSE(k.filesysDelete("/internal", FilesysDeleteTypeData));
	EXPECT_FALSE(std::filesystem::exists(root + "/internal/data/log1.kaltr"));
	EXPECT_TRUE(std::filesystem::exists(root + "/internal/data"));
	osim.stop();
	// The sim is stopped before the temporary tree is removed.
	std::filesystem::remove_all(parent);
}

// One fault case: a name for the trace, options placed before the common ones, and a check run on
// a fresh link to that sim.
struct FaultCase {
	const char*			name;
	std::vector<std::string>	args;
	std::function<void(Link&)>	check;
};

TEST_F(Sim, FaultOptions){
	std::vector<FaultCase> cases = {
		{ "reply delay", { "--delay-ms", "300" }, [](Link& l){
			// A 300 ms delay stays within the link's timeout, so the call still succeeds.
			NodeStatus st;
			EXPECT_FALSE(l.unit.getStatus(st));
		} },
		{ "stray bytes", { "--stray", "5" }, [](Link& l){
			// Stray bytes on the line must not spoil any of the five replies.
			for(int i = 0; i < 5; i++){
				NodeInfo ni;
				EXPECT_FALSE(l.unit.getNodeInfo(ni));
				EXPECT_STREQ(ni.serialNumber, "SIM0001");
			}
		} },
		{ "truncated reply", { "--truncate", "8" }, [](Link& l){
			// Truncated status replies give ErrorData, while a node info reply between them still
			// parses, so the link keeps working.
			NodeStatus st;
			EXPECT_EQ(l.unit.getStatus(st).getNumber(), ErrorData);
			NodeInfo ni;
			EXPECT_FALSE(l.unit.getNodeInfo(ni));
			EXPECT_EQ(l.unit.getStatus(st).getNumber(), ErrorData);
		} },
		{ "long error text", { "--error-text", "1" }, [](Link& l){
			// The error text is 32 'E' characters with ErrorMisc, and the next request works
			// again.
			NodeInfo ni;
			BError err = l.unit.getNodeInfo(ni);
			EXPECT_EQ(err.getNumber(), ErrorMisc);
			EXPECT_EQ(std::string(err.getString().retStr()), std::string(32, 'E'));
			NodeStatus st;
			EXPECT_FALSE(l.unit.getStatus(st));
		} },
		{ "too many samples", { "--block-samples", "14" }, [](Link& l){
			// Every block must carry 14 samples instead of the 13 seen in the other tests.
			MeasurementConfig mc;
			ASSERT_FALSE(l.unit.getMeasurementConfig(false, mc));
			mc.numSamples2 = 26;
			mc.sampleRate = 10000;
			ASSERT_FALSE(l.unit.setMeasurementConfig(false, mc));
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw));
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			ASSERT_TRUE(l.unit.waitEnd());
			std::lock_guard<std::mutex> g(l.unit.olock);
			for(auto& b : l.unit.oraw)
				EXPECT_EQ(b.numSamples, 14);
		} },
		{ "too few channels", { "--block-words", "8" }, [](Link& l){
			// Every block must report 8 words per sample instead of 9.
			MeasurementConfig mc;
			ASSERT_FALSE(l.unit.getMeasurementConfig(false, mc));
			mc.numSamples2 = 26;
			mc.sampleRate = 10000;
			ASSERT_FALSE(l.unit.setMeasurementConfig(false, mc));
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw));
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			ASSERT_TRUE(l.unit.waitEnd());
			std::lock_guard<std::mutex> g(l.unit.olock);
			for(auto& b : l.unit.oraw)
				EXPECT_EQ(b.numChannels, 8);
		} },
		{ "disconnect during a capture", { "--disconnect-after", "3" }, [](Link& l){
			MeasurementConfig mc;
			ASSERT_FALSE(l.unit.getMeasurementConfig(false, mc));
			mc.numSamples2 = 0;
			mc.sampleRate = 5000;
			ASSERT_FALSE(l.unit.setMeasurementConfig(false, mc));
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw));
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			// The receiver must stop within 10 s, after exactly three raw blocks have come.
			for(int i = 0; i < 1000 && l.rx->running(); i++)
				usleep(10000);
			EXPECT_FALSE(l.rx->running());
			EXPECT_EQ(l.unit.rawCount(), 3u);
		} },
		{ "overrun from the third block", { "--overrun-from", "3" }, [](Link& l){
			MeasurementConfig mc;
			ASSERT_FALSE(l.unit.getMeasurementConfig(false, mc));
			// 10 × 13 samples give 10 blocks; from the third block, index 2, on, both raw and
			// processed blocks carry StatusDataOverrun.
			mc.numSamples2 = 10 * 13;
			mc.sampleRate = 10000;
			ASSERT_FALSE(l.unit.setMeasurementConfig(false, mc));
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw | DataSendProcessed));
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			ASSERT_TRUE(l.unit.waitEnd());
			std::lock_guard<std::mutex> g(l.unit.olock);
			ASSERT_EQ(l.unit.oraw.size(), 10u);
			ASSERT_EQ(l.unit.oproc.size(), 10u);
			for(size_t i = 0; i < l.unit.oraw.size(); i++){
				EXPECT_EQ(bool(l.unit.oraw[i].status & StatusDataOverrun), i >= 2) << i;
				EXPECT_EQ(bool(l.unit.oproc[i].status & StatusDataOverrun), i >= 2) << i;
			}
		} },
		{ "alarm raised", { "--alarm" }, [](Link& l){
			NodeStatus st;
			ASSERT_FALSE(l.unit.getStatus(st));
			// The alarm is set without StatusRun and is cleared by alarmsClear with the mask
			// 0xFFFF.
			EXPECT_EQ(st.status & (StatusAlarm | StatusRun), StatusAlarm);
			ASSERT_FALSE(l.unit.alarmsClear(0xFFFF));
			ASSERT_FALSE(l.unit.getStatus(st));
			EXPECT_FALSE(st.status & StatusAlarm);
		} },
		{ "trigger wait before the run", { "--trigger-wait-ms", "700" }, [](Link& l){
			MeasurementConfig mc;
			ASSERT_FALSE(l.unit.getMeasurementConfig(false, mc));
			mc.numSamples2 = 26;
			mc.sampleRate = 10000;
			ASSERT_FALSE(l.unit.setMeasurementConfig(false, mc));
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw));
			// Right after the switch the unit waits for the trigger: StatusRun and
			// StatusTriggerWait, ModeRun and no block yet. After 700 ms the two blocks of 26
			// samples follow, starting at sequence 0.
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			NodeStatus st;
			ASSERT_FALSE(l.unit.getStatus(st));
			EXPECT_EQ(st.status & (StatusRun | StatusTriggerWait), StatusRun | StatusTriggerWait);
			EXPECT_EQ(st.mode, ModeRun);
			EXPECT_EQ(l.unit.rawCount(), 0u);
			ASSERT_TRUE(l.unit.waitEnd());
			ASSERT_FALSE(l.unit.getStatus(st));
			EXPECT_FALSE(st.status & (StatusRun | StatusTriggerWait));
			std::lock_guard<std::mutex> g(l.unit.olock);
			ASSERT_EQ(l.unit.oraw.size(), 2u);
			EXPECT_EQ(l.unit.oraw[0].sequence, 0u);
		} },
		{ "stop while waiting for the trigger", { "--trigger-wait-ms", "60000" }, [](Link& l){
			// The default measurement config is used; idle during the trigger wait ends the run
			// with a single empty block.
			ASSERT_FALSE(l.unit.sendDataEnable(DataSendRaw));
			ASSERT_FALSE(l.unit.setMode(ModeRun));
			ASSERT_FALSE(l.unit.setMode(ModeIdle));
			ASSERT_TRUE(l.unit.waitEnd());
			std::lock_guard<std::mutex> g(l.unit.olock);
			ASSERT_EQ(l.unit.oraw.size(), 1u);
			EXPECT_EQ(l.unit.oraw[0].numSamples, 0);
		} },
		{ "fewer channel configurations", { "--channels", "8" }, [](Link& l){
			// With 8 channels configured, index 8 is out of range.
			Information info;
			ASSERT_FALSE(l.unit.getInformation(info));
			EXPECT_EQ(info.numChannels, 8);
			ChannelConfig cc;
			EXPECT_EQ(l.unit.getChannelConfig(8, cc).getNumber(), ErrorParam);
		} },
	};
	int n = 10;
	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		SimProcess p;
		std::vector<std::string> args = c.args;
		// The case's options come first, then the common ones.
		args.insert(args.end(), { "--no-pty", "--address", simAddress(n++), "--port", "0" });
		ASSERT_TRUE(p.start(simProgramPath(), args));
		Link link;
		ASSERT_TRUE(link.open(p.host, p.port));
		c.check(link);
	}
}

TEST_F(Sim, MalformedRequestsDoNotHurtTheUnit){
	ASSERT_TRUE(start({ "--no-pty" }));
	SimComms* raw = 0;
	ASSERT_FALSE(SimComms::connectTcp(osim.host.c_str(), osim.port, raw));
	// The descriptor is duplicated before raw is deleted, so the peer works on a descriptor of its
	// own for the same socket.
	int fd = dup(raw->fd());
	delete raw;
	VrexPeer peer(fd);
	// rand_r with a fixed seed sends the same junk on every run.
	unsigned int seed = 7;
	for(int i = 0; i < 200; i++){
		// Each round sends 0 to 63 random bytes, then a packet built with 1, 2, a random number
		// below 100 and 0 to 39 four-byte words of 0xFF.
		VrexBytes junk(rand_r(&seed) % 64);
		for(auto& b : junk)
			b = rand_r(&seed) % 256;
		peer.send(junk);
		peer.send(vrexPacket(1, 2, rand_r(&seed) % 100, VrexBytes((rand_r(&seed) % 40) * 4, 0xFF)));
	}
	peer.close();
	// After the junk, the unit must still answer a fresh connection.
	Link link;
	ASSERT_TRUE(connect(link));
	NodeInfo ni;
	EXPECT_FALSE(link.unit.getNodeInfo(ni));
}

// The unit library in-process, as a later test of the host side would use it.
TEST(SimInProcess, StartsServesAndStops){
	SimOptions o;
	o.address = "127.0.0.1";
	o.port = 0;
	o.pty = false;
	SimUnit unit(o);
	ASSERT_FALSE(unit.start());
	// tcpAddress gives host:port, and the port is the text after the last colon.
	std::string a = unit.tcpAddress().retStr();
	Link link;
	ASSERT_TRUE(link.open("127.0.0.1", std::stoul(a.substr(a.rfind(':') + 1))));
	NodeInfo ni;
	EXPECT_FALSE(link.unit.getNodeInfo(ni));
	// With no API version option the unit reports 2.
	EXPECT_EQ(ni.apiVersion, 2u);
	unit.stop();
}

// kaltrion-sim --units 3: three units from one process on three consecutive
// addresses, each with its own serial number and state; one manager connects
// them as one instrument (sources 1 to 3) and merges their blocks: every value
// of every unit lies in its place of the merged blocks, and the run ends with
// its 130th sample.
TEST(SimUnits, ThreeUnitsFromOneProcessMergeAsOneInstrument){
	SimProcess			sim;
	KaltrionUnits			units;
	MeasurementConfig		mc;
	std::vector<std::string>	tcp;
	const BUInt			numSamples = 130;
	BUInt				samples = 0;
	BUInt16				status = StatusRun;

	ASSERT_TRUE(sim.start(simProgramPath(), { "--units", "3", "--address", "127.0.15.1", "--serial", "SIMU08", "--no-pty" })) << sim.output;
	// Collects the sim's "tcp " lines, one per unit.
	tcp = sim.lines("tcp ", 3);
	ASSERT_EQ(tcp.size(), 3u) << sim.output;
	for(int i = 0; i < 3; i++){
		std::string	address = "127.0.15." + std::to_string(i + 1);

		EXPECT_EQ(tcp[i], address + ":40358");
		// The units are added by vrexn URLs without a port and enabled one by one; unit i ends up
		// as source i + 1.
		ASSERT_FALSE(units.unitAdd("", ("vrexn://" + address).c_str()));
		ASSERT_FALSE(units.unitSetEnabled(i, true));
	}
	ASSERT_FALSE(units.unitsConnect());
	ASSERT_EQ(units.unitsConnectedNum(), 3u);
	// 3 units × 16 channels give 48, both for the instrument and for its data blocks.
	EXPECT_EQ(units.numChannels(), 48u);
	EXPECT_EQ(units.dataNumChannels(), 48u);
	const char*	serials[] = { "SIMU08", "SIMU09", "SIMU10" };
	for(int i = 0; i < 3; i++){
		KaltrionUnit1*	u = units.unitGet(i);

		ASSERT_NE(u, nullptr);
		EXPECT_EQ(u->serialNumber(), serials[i]);
		EXPECT_EQ(u->osource, BUInt(i + 1));
	}

	// One-shot, 130 samples at 20000 per second, one data stream; start() is called before the
	// mode switch.
	mc.measureMode = MeasureModeOneShot;
	mc.sampleRate = 20000;
	mc.numSamples0 = numSamples;
	mc.numSamples2 = numSamples;
	ASSERT_FALSE(units.setMeasurementConfig(false, mc));
	ASSERT_FALSE(units.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(units.dataSetNumStreams(1));
	ASSERT_FALSE(units.start());
	ASSERT_FALSE(units.setMode(ModeRun));

	// Reads merged blocks until one comes without StatusRun, and each block must carry the next
	// sequence.
	for(BUInt32 q = 0; status & StatusRun; q++){
		ASSERT_FALSE(units.dataWait(0, 10000000)) << "block " << q;
		DataBlock*	b = units.dataRead(0);

		ASSERT_NE(b, nullptr);
		ASSERT_EQ(b->sequence, q);
		ASSERT_EQ(b->numChannels, 48u);
		EXPECT_EQ(b->status & StatusDataOverrun, 0);
		for(BUInt k = 0; k < b->numSamples; k++){
			// The sample index takes 13 samples per block, so block 2, sample 4 is n = 30.
			BUInt	n = q * 13 + k;

			for(BUInt source = 1; source <= 3; source++){
				// Each sample row has 48 values, 16 per unit in source order, so source 3 at
				// sample k starts at k·48 + 32. Its 8 analogue values are followed by the digital
				// word's bits 0 to 7 as 1.0 or 0.0.
				const BFloat32*	v = dataBlockValues(b) + k * 48 + 16 * (source - 1);

				for(BUInt c = 0; c < 8; c++)
					ASSERT_EQ(v[c], simSampleValue(source, n, c)) << "sample " << n << " source " << source << " channel " << c;
				for(BUInt c = 8; c < 16; c++)
					ASSERT_EQ(v[c], ((simDigitalWord(n) >> (c - 8)) & 1) ? 1.0f : 0.0f) << "sample " << n << " source " << source << " line " << c - 8;
			}
		}
		samples += b->numSamples;
		status = b->status;
		units.dataDone(0);
	}
	// All 130 samples came and none overran; the sim must then exit with status 0 and print no
	// fourth tcp line.
	EXPECT_EQ(samples, numSamples);
	EXPECT_EQ(units.dataOverruns(), 0u);
	units.stop();
	units.clear();
	EXPECT_EQ(sim.stop(), 0);
	EXPECT_EQ(sim.lines("tcp ", 4).size(), 3u) << sim.output;
}

// Units of one process share their sync lines: a sync slave switched to run
// sends nothing until its sync master runs, then both sample from the same
// instant (equal times for equal sequence numbers); a unit in no sync role
// starts at once.
TEST(SimUnits, SyncSlaveStartsWithItsMaster){
	SimProcess		sim;
	std::vector<std::string>	tcp;
	Link			master, slave;
	MeasurementConfig	mc;
	Configuration		cf;

	// --port 0 here, so the ports are read from the sim's tcp lines.
	ASSERT_TRUE(sim.start(simProgramPath(), { "--units", "2", "--address", "127.0.15.11", "--no-pty", "--port", "0" })) << sim.output;
	tcp = sim.lines("tcp ", 2);
	ASSERT_EQ(tcp.size(), 2u);
	ASSERT_TRUE(master.open("127.0.15.11", std::stoul(tcp[0].substr(tcp[0].rfind(':') + 1))));
	ASSERT_TRUE(slave.open("127.0.15.12", std::stoul(tcp[1].substr(tcp[1].rfind(':') + 1))));

	// The first unit becomes sync master with source 1 and the second sync slave with source 2;
	// each takes 130 samples at 20000.
	for(Link* l : { &master, &slave }){
		ASSERT_FALSE(l->unit.getConfig(cf));
		cf.digitalMode = (l == &master) ? DigitalModeSyncMaster : DigitalModeSyncSlave;
		cf.source = (l == &master) ? 1 : 2;
		ASSERT_FALSE(l->unit.setConfig(cf));
		ASSERT_FALSE(l->unit.getMeasurementConfig(false, mc));
		mc.sampleRate = 20000;
		mc.numSamples2 = 130;
		ASSERT_FALSE(l->unit.setMeasurementConfig(false, mc));
		ASSERT_FALSE(l->unit.sendDataEnable(DataSendRaw));
	}
	// The slave starts first and must stay silent for 200 ms, until its master runs.
	ASSERT_FALSE(slave.unit.setMode(ModeRun));
	usleep(200000);
	EXPECT_EQ(slave.unit.rawCount(), 0u);		// waits for its master
	ASSERT_FALSE(master.unit.setMode(ModeRun));
	ASSERT_TRUE(master.unit.waitEnd());
	ASSERT_TRUE(slave.unit.waitEnd());

	std::lock_guard<std::mutex>	lm(master.unit.olock);
	std::lock_guard<std::mutex>	ls(slave.unit.olock);

	ASSERT_EQ(master.unit.oraw.size(), 10u);
	ASSERT_EQ(slave.unit.oraw.size(), 10u);
	// Both runs give 10 blocks with the same sequence and the same time block by block, which
	// shows they started from the same instant.
	for(size_t i = 0; i < 10; i++){
		EXPECT_EQ(slave.unit.oraw[i].sequence, master.unit.oraw[i].sequence);
		EXPECT_EQ(slave.unit.oraw[i].time, master.unit.oraw[i].time) << "block " << i;
		EXPECT_EQ(slave.unit.oraw[i].source, 2);
	}
}

}
