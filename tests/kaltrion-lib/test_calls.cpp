// Every client stub of Kaltrion against Kaltrion's own dispatcher over a TCP loopback connection,
// the stubs' checks against a hand-written peer, and calls from several threads on one endpoint.
#include "KaltrionB.h"
#include "KaltrionLoopback.h"
#include "SimComms.h"
#include "VrexPeer.h"
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace KaltrionApi;

namespace {

// Compares the raw bytes, padding included, so two records are equal only if their whole images
// match.
template <class T> bool sameImage(const T& a, const T& b){
	return memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(T)) == 0;
}

VrexBytes cat2(const VrexBytes& a, const VrexBytes& b){
	VrexBytes r = a;
	r.insert(r.end(), b.begin(), b.end());
	return r;
}

// Byte i becomes seed + 7·i modulo 256, so seed 3 gives 3, 10, 17, …. Different seeds give
// different images for the same type.
template <class T> void fill(T& v, uint8_t seed){
	uint8_t* p = reinterpret_cast<uint8_t*>(static_cast<void*>(&v));
	for(size_t i = 0; i < sizeof(T); i++)
		p[i] = uint8_t(seed + i * 7);
}

// A record fill that keeps 1-byte enumerations and Bools valid is not needed: records travel as
// images and the test compares images only.

// Serves every call: records the inputs, answers outputs derived from them.
class RecordingServer : public Kaltrion {
public:
	// Passes the same false that the Polled instance gives its client. 2048 is the size
	// OverLongStringsAreRefusedAndNothingIsSent measures its string limit against.
	RecordingServer() : Kaltrion(false, 2048){}

	// olock guards olast, ostrings, ovalues and orecord, because handlers run on the server's
	// receive thread while the test thread reads these fields.
	std::mutex	olock;
	std::string	olast;			// name of the last handler run
	std::vector<std::string> ostrings;
	std::vector<uint64_t> ovalues;
	std::vector<uint8_t> orecord;		// image of the last record input
	// ocalls counts every note(), so a test can show that a refused call never reached a handler.
	std::atomic<int> ocalls{0};
	// The delays are read on each call, which lets a test slow a handler down while the endpoints
	// are running.
	std::atomic<int> ochannelDelayUs{0};
	std::atomic<int> odigitalDelayMs{0};

	// Replaces the last call's inputs rather than appending to them, so a test sees only the most
	// recent call. Bools and enumerations are widened to uint64_t, so true shows as 1.
	void note(const char* name, std::initializer_list<BString> strings, std::initializer_list<uint64_t> values){
		std::lock_guard<std::mutex> l(olock);
		olast = name;
		ostrings.clear();
		for(auto& s : strings)
			ostrings.push_back(s.retStr());
		ovalues.assign(values);
		ocalls++;
	}
	// Each one-way handler calls noteRecord before note. Once served() sees the name, the record
	// image is therefore already stored.
	template <class T> void noteRecord(const T& r){
		std::lock_guard<std::mutex> l(olock);
		const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<const void*>(&r));
		orecord.assign(p, p + sizeof(T));
	}
	std::string last(){ std::lock_guard<std::mutex> l(olock); return olast; }

	// The fixed answers here (apiVersion 2, serial "SN42") are what EveryStubReachesItsHandler
	// expects back through the reply.
	BError getNodeInfoServe(NodeInfo& n) override { note("getNodeInfo", {}, {}); n.apiVersion = 2; recordTextSet(n.serialNumber, "SN42"); return BError(); }
	BError loginServe(const BString& u, const BString& p) override { note("login", { u, p }, {}); return BError(); }
	BError logoutServe() override { note("logout", {}, {}); return BError(); }
	BError changePasswordServe(const BString& u, const BString& o, const BString& n) override { note("changePassword", { u, o, n }, {}); return BError(); }
	void factoryResetServe(const Bool& b, const Bool& r) override { note("factoryReset", {}, { b, r }); }
	void sendTimeServe(const BTimeUs& t) override { note("sendTime", {}, { t.getMicroSeconds() }); }
	BError setModeServe(const Mode& m) override { note("setMode", {}, { m }); return BError(); }
	BError getStatusServe(NodeStatus& s) override { note("getStatus", {}, {}); s.status = StatusRun; s.mode = ModeRun; return BError(); }
	void sendStatusServe(const NodeStatus& s) override { noteRecord(s); note("sendStatus", {}, {}); }
	BError getInformationServe(Information& i) override { note("getInformation", {}, {}); i.numChannels = 16; return BError(); }
	BError getInfoBlockServe(InfoBlock& b) override { note("getInfoBlock", {}, {}); b.source = 3; return BError(); }
	// The optional sleep widens the window in which another thread's call can be in flight on the
	// same connection.
	BError getChannelConfigServe(const BUInt32& n, ChannelConfig& c) override {
		if(ochannelDelayUs)
			usleep(ochannelDelayUs);
		// The scale is derived from the channel number: getChannelConfig(5) answers 7.5.
		note("getChannelConfig", {}, { n }); c.number = n; c.scale = n * 1.5; return BError();
	}
	BError setChannelConfigServe(const BUInt32& n, const ChannelConfig& c) override { noteRecord(c); note("setChannelConfig", {}, { n }); return BError(); }
	BError setChannelConfigFullServe(const BUInt64& k, const BUInt32& n, const ChannelConfig& c) override { noteRecord(c); note("setChannelConfigFull", {}, { k, n }); return BError(); }
	BError getConfigServe(Configuration& c) override { note("getConfig", {}, {}); c.source = 4; return BError(); }
	BError setConfigServe(const Configuration& c) override { noteRecord(c); note("setConfig", {}, {}); return BError(); }
	BError getMeasurementConfigServe(const Bool& s, MeasurementConfig& m) override { note("getMeasurementConfig", {}, { s }); m.sampleRate = s ? 2000 : 1000; return BError(); }
	BError setMeasurementConfigServe(const Bool& s, const MeasurementConfig& m) override { noteRecord(m); note("setMeasurementConfig", {}, { s }); return BError(); }
	BError sendDataEnableServe(const BUInt8& s) override { note("sendDataEnable", {}, { s }); return BError(); }
	// Writes index 116, the last of the record's 117 values, so the test checks that the whole
	// record image comes back.
	BError measureServe(const DataType& t, DataBlock& b) override { note("measure", {}, { t }); b.sequence = 99; b.data[116] = 3.25f; return BError(); }
	void sendInfoServe(const InfoBlock& b) override { noteRecord(b); note("sendInfo", {}, {}); }
	void sendDataServe(const DataBlock& b) override { noteRecord(b); note("sendData", {}, {}); }
	void sendChannelConfigServe(const ChannelConfig& c) override { noteRecord(c); note("sendChannelConfig", {}, {}); }
	BError getAwgConfigServe(const Bool& s, AwgConfig& a) override { note("getAwgConfig", {}, { s }); a.frequency = 50; return BError(); }
	BError setAwgConfigServe(const Bool& s, const AwgConfig& a) override { noteRecord(a); note("setAwgConfig", {}, { s }); return BError(); }
	BError setAwgWaveformServe(const BUInt32& c, const BUInt32& p, const FileData& d) override { noteRecord(d); note("setAwgWaveform", {}, { c, p }); return BError(); }
	// The float is scaled by 100 to fit the integer list: 2.5 is recorded as 250.
	BError setAnalogueOutServe(const BUInt32& c, const BFloat32& v) override { note("setAnalogueOut", {}, { c, uint64_t(v * 100) }); return BError(); }
	BError setDigitalServe(const BUInt32& b) override {
		note("setDigital", {}, { b });
		// 0xDEAD is the one input that fails, with ErrorParam and its text;
		// HandlerErrorArrivesWithNumberAndText relies on it.
		if(b == 0xDEAD)
			return BError(ErrorParam, "bad bits");
		return BError();
	}
	BError getDigitalServe(BUInt32& b) override {
		if(odigitalDelayMs)
			usleep(odigitalDelayMs * 1000);
		note("getDigital", {}, {}); b = 0xAA; return BError();
	}
	BError setRelayServe(const BUInt32& r, const Bool& s) override { note("setRelay", {}, { r, s }); return BError(); }
	// The answer is true only for switch 1, so the test can tell switch 0 from switch 1.
	BError getSwitchServe(const BUInt32& n, Bool& s) override { note("getSwitch", {}, { n }); s = (n == 1); return BError(); }
	BError alarmsClearServe(const BUInt32& b) override { note("alarmsClear", {}, { b }); return BError(); }
	BError filesysInfoServe(const BString& p, FilesysInfo& f) override { note("filesysInfo", { p }, {}); f.size = 1 << 20; return BError(); }
	BError filesysDeleteServe(const BString& p, const FilesysDeleteType& t) override { note("filesysDelete", { p }, { t }); return BError(); }
	BError fileListServe(const BString& p, const BUInt32& n, FileInfo& f) override { note("fileList", { p }, { n }); recordTextSet(f.name, "log1.kaltr"); return BError(); }
	BError fileOpenServe(const BString& n, const BString& m, BUInt32& h) override { note("fileOpen", { n, m }, {}); h = 9; return BError(); }
	BError fileReadServe(const BUInt32& h, const BUInt32& p, const BUInt32& n, FileData& d) override {
		note("fileRead", {}, { h, p, n });
		d.length = n;
		// Fills at most 512 bytes with the low byte of p + i. With p = 512 and i = 99, the sum 611
		// gives 99.
		for(BUInt i = 0; i < n && i < 512; i++)
			d.data[i] = BUInt8(p + i);
		return BError();
	}
	BError fileWriteServe(const BUInt32& h, const BUInt32& p, const FileData& d) override { noteRecord(d); note("fileWrite", {}, { h, p }); return BError(); }
	BError fileCloseServe(const BUInt32& h) override { note("fileClose", {}, { h }); return BError(); }
	BError fileDeleteServe(const BString& n) override { note("fileDelete", { n }, {}); return BError(); }
	BError getBoardConfigServe(BoardConfig& c) override { note("getBoardConfig", {}, {}); c.magic = 0x12345678; return BError(); }
	BError setBoardConfigServe(const BoardConfig& c) override { noteRecord(c); note("setBoardConfig", {}, {}); return BError(); }
	BError runBoardTestServe(const BString& t) override { note("runBoardTest", { t }, {}); return BError(); }
	BError calibrateServe(const CalibrateInfo& c) override { noteRecord(c); note("calibrate", {}, {}); return BError(); }
	void sendMessageServe(const BUInt32& s, const BString& m) override { note("sendMessage", { m }, { s }); }
};

// A client endpoint with the receive loop of its owner, or polled.
class Calls : public ::testing::TestWithParam<bool> {
protected:
	// The server always gets its own receive thread. The client gets one only for the Threaded
	// parameter; in the Polled case its replies are read inside its own calls. The addresses are
	// mirrored (2,1) and (1,2).
	void SetUp() override {
		int c, s;
		ASSERT_TRUE(loopbackTcpPair(c, s));
		oserverComms.reset(new SimComms(s, true));
		oserver.setComms(oserverComms.get());
		oserver.setAddress(2, 1);
		oserverRx.reset(new EndpointReceiver(oserver, *oserverComms));

		oclient.reset(new Kaltrion(GetParam(), 2048));
		oclientComms.reset(new SimComms(c, true));
		oclient->setComms(oclientComms.get());
		oclient->setAddress(1, 2);
		if(GetParam())
			oclientRx.reset(new EndpointReceiver(*oclient, *oclientComms));
	}
	// The receivers hold references to the endpoints and the comms objects, so they are destroyed
	// first. Then both endpoints drop their comms before the comms objects are freed.
	void TearDown() override {
		oclientRx.reset();
		oserverRx.reset();
		if(oclient)
			oclient->setComms(0);
		oserver.setComms(0);
		oclient.reset();
		oclientComms.reset();
		oserverComms.reset();
	}

	// One-way calls: wait until the server has served it.
	bool served(const char* name){
		// Polls up to 500 times, 10 ms apart, so about five seconds. One-way calls send no reply
		// to wait on.
		for(int i = 0; i < 500; i++){
			if(oserver.last() == name)
				return true;
			usleep(10000);
		}
		return false;
	}
	// Returns copies taken under the lock, so the caller never reads a vector the handler thread
	// is replacing.
	std::vector<std::string> strings(){ std::lock_guard<std::mutex> l(oserver.olock); return oserver.ostrings; }
	std::vector<uint64_t> values(){ std::lock_guard<std::mutex> l(oserver.olock); return oserver.ovalues; }
	// A size check first, so a record of another type with a matching prefix cannot pass.
	template <class T> bool recordIs(const T& r){
		std::lock_guard<std::mutex> l(oserver.olock);
		return oserver.orecord.size() == sizeof(T) && memcmp(oserver.orecord.data(), static_cast<const void*>(&r), sizeof(T)) == 0;
	}

	// oserver is declared first, so it is destroyed after the receivers and comms even if TearDown
	// stops early.
	RecordingServer				oserver;
	std::unique_ptr<SimComms>		oserverComms;
	std::unique_ptr<EndpointReceiver>	oserverRx;
	std::unique_ptr<Kaltrion>		oclient;
	std::unique_ptr<SimComms>		oclientComms;
	std::unique_ptr<EndpointReceiver>	oclientRx;
};

TEST_P(Calls, EveryStubReachesItsHandler){
	Kaltrion& k = *oclient;
	typedef std::vector<std::string> S;
	typedef std::vector<uint64_t> V;

	NodeInfo ni;
	ASSERT_FALSE(k.getNodeInfo(ni));
	EXPECT_EQ(ni.apiVersion, 2u);
	EXPECT_STREQ(ni.serialNumber, "SN42");

	// An empty password still arrives at the handler, as an empty string.
	EXPECT_FALSE(k.login("ab", ""));
	EXPECT_EQ(strings(), (S{ "ab", "" }));
	EXPECT_FALSE(k.logout());
	EXPECT_EQ(oserver.last(), "logout");
	EXPECT_FALSE(k.changePassword("user", "old1", "new12"));
	EXPECT_EQ(strings(), (S{ "user", "old1", "new12" }));

	// factoryReset and sendTime are one-way, so the test waits with served() before reading the
	// server's inputs.
	k.factoryReset(true, false);
	ASSERT_TRUE(served("factoryReset"));
	EXPECT_EQ(values(), (V{ 1, 0 }));
	k.sendTime(BTimeUs(1234567890123ul));
	ASSERT_TRUE(served("sendTime"));
	EXPECT_EQ(values(), (V{ 1234567890123ul }));

	EXPECT_FALSE(k.setMode(ModeDemo1));
	EXPECT_EQ(values(), (V{ ModeDemo1 }));
	NodeStatus st;
	EXPECT_FALSE(k.getStatus(st));
	EXPECT_EQ(st.status, BUInt32(StatusRun));
	EXPECT_EQ(st.mode, ModeRun);
	// The record is overwritten after getStatus, so recordIs checks the pushed image and not the
	// earlier reply.
	fill(st, 3);
	k.sendStatus(st);
	ASSERT_TRUE(served("sendStatus"));
	EXPECT_TRUE(recordIs(st));

	Information info;
	EXPECT_FALSE(k.getInformation(info));
	EXPECT_EQ(info.numChannels, 16);
	InfoBlock ib;
	EXPECT_FALSE(k.getInfoBlock(ib));
	EXPECT_EQ(ib.source, 3);

	ChannelConfig cc;
	EXPECT_FALSE(k.getChannelConfig(5, cc));
	EXPECT_EQ(cc.number, 5);
	EXPECT_EQ(cc.scale, 7.5);
	fill(cc, 11);
	EXPECT_FALSE(k.setChannelConfig(6, cc));
	EXPECT_EQ(values(), (V{ 6 }));
	EXPECT_TRUE(recordIs(cc));
	fill(cc, 12);
	EXPECT_FALSE(k.setChannelConfigFull(0x0102030405060708ul, 7, cc));
	EXPECT_EQ(values(), (V{ 0x0102030405060708ul, 7 }));
	EXPECT_TRUE(recordIs(cc));

	Configuration cf;
	EXPECT_FALSE(k.getConfig(cf));
	EXPECT_EQ(cf.source, 4);
	fill(cf, 13);
	EXPECT_FALSE(k.setConfig(cf));
	EXPECT_TRUE(recordIs(cf));

	MeasurementConfig mc;
	EXPECT_FALSE(k.getMeasurementConfig(true, mc));
	EXPECT_EQ(mc.sampleRate, 2000);
	EXPECT_FALSE(k.getMeasurementConfig(false, mc));
	EXPECT_EQ(mc.sampleRate, 1000);
	fill(mc, 14);
	EXPECT_FALSE(k.setMeasurementConfig(true, mc));
	EXPECT_EQ(values(), (V{ 1 }));
	EXPECT_TRUE(recordIs(mc));

	// The two flags combine to 3, as the recorded value shows.
	EXPECT_FALSE(k.sendDataEnable(DataSendRaw | DataSendStatus));
	EXPECT_EQ(values(), (V{ 3 }));
	DataBlock db;
	EXPECT_FALSE(k.measure(DataType407k, db));
	EXPECT_EQ(values(), (V{ DataType407k }));
	EXPECT_EQ(db.sequence, 99u);
	EXPECT_EQ(db.data[116], 3.25f);

	fill(ib, 15);
	k.sendInfo(ib);
	ASSERT_TRUE(served("sendInfo"));
	EXPECT_TRUE(recordIs(ib));
	fill(db, 16);
	k.sendData(db);
	ASSERT_TRUE(served("sendData"));
	EXPECT_TRUE(recordIs(db));
	fill(cc, 17);
	k.sendChannelConfig(cc);
	ASSERT_TRUE(served("sendChannelConfig"));
	EXPECT_TRUE(recordIs(cc));

	AwgConfig awg;
	EXPECT_FALSE(k.getAwgConfig(false, awg));
	EXPECT_EQ(awg.frequency, 50);
	fill(awg, 18);
	EXPECT_FALSE(k.setAwgConfig(true, awg));
	EXPECT_TRUE(recordIs(awg));
	FileData fd;
	fill(fd, 19);
	EXPECT_FALSE(k.setAwgWaveform(1, 512, fd));
	EXPECT_EQ(values(), (V{ 1, 512 }));
	EXPECT_TRUE(recordIs(fd));
	EXPECT_FALSE(k.setAnalogueOut(1, 2.5f));
	EXPECT_EQ(values(), (V{ 1, 250 }));
	EXPECT_FALSE(k.setDigital(0x55));
	EXPECT_EQ(values(), (V{ 0x55 }));
	BUInt32 bits = 0;
	EXPECT_FALSE(k.getDigital(bits));
	EXPECT_EQ(bits, 0xAAu);
	EXPECT_FALSE(k.setRelay(1, true));
	EXPECT_EQ(values(), (V{ 1, 1 }));
	Bool on = false;
	EXPECT_FALSE(k.getSwitch(1, on));
	EXPECT_TRUE(on);
	EXPECT_FALSE(k.getSwitch(0, on));
	EXPECT_FALSE(on);
	EXPECT_FALSE(k.alarmsClear(3));
	EXPECT_EQ(values(), (V{ 3 }));

	FilesysInfo fsi;
	EXPECT_FALSE(k.filesysInfo("/sdcard", fsi));
	EXPECT_EQ(strings(), (S{ "/sdcard" }));
	EXPECT_EQ(fsi.size, 1u << 20);
	EXPECT_FALSE(k.filesysDelete("/internal", FilesysDeleteTypeFormat));
	EXPECT_EQ(strings(), (S{ "/internal" }));
	EXPECT_EQ(values(), (V{ FilesysDeleteTypeFormat }));
	FileInfo fi;
	EXPECT_FALSE(k.fileList("/internal/data", 2, fi));
	EXPECT_EQ(values(), (V{ 2 }));
	EXPECT_STREQ(fi.name, "log1.kaltr");
	BUInt32 handle = 0;
	EXPECT_FALSE(k.fileOpen("abcde", "w", handle));
	EXPECT_EQ(strings(), (S{ "abcde", "w" }));
	EXPECT_EQ(handle, 9u);
	FileData rd;
	// This checks the server's fill rule from the client side: offset 512 and byte 99 give
	// BUInt8(611).
	EXPECT_FALSE(k.fileRead(9, 512, 100, rd));
	EXPECT_EQ(values(), (V{ 9, 512, 100 }));
	EXPECT_EQ(rd.length, 100u);
	EXPECT_EQ(rd.data[99], BUInt8(512 + 99));
	fill(fd, 20);
	EXPECT_FALSE(k.fileWrite(9, 0, fd));
	EXPECT_TRUE(recordIs(fd));
	EXPECT_FALSE(k.fileClose(9));
	EXPECT_EQ(values(), (V{ 9 }));
	EXPECT_FALSE(k.fileDelete("old.kaltr"));
	EXPECT_EQ(strings(), (S{ "old.kaltr" }));

	BoardConfig bc;
	EXPECT_FALSE(k.getBoardConfig(bc));
	EXPECT_EQ(bc.magic, 0x12345678u);
	fill(bc, 21);
	EXPECT_FALSE(k.setBoardConfig(bc));
	EXPECT_TRUE(recordIs(bc));
	EXPECT_FALSE(k.runBoardTest("leds"));
	EXPECT_EQ(strings(), (S{ "leds" }));
	CalibrateInfo ci;
	fill(ci, 22);
	EXPECT_FALSE(k.calibrate(ci));
	EXPECT_TRUE(recordIs(ci));
	k.sendMessage(MessageSourceWifi, "AT+RST");
	ASSERT_TRUE(served("sendMessage"));
	EXPECT_EQ(strings(), (S{ "AT+RST" }));
	EXPECT_EQ(values(), (V{ MessageSourceWifi }));
}

TEST_P(Calls, HandlerErrorArrivesWithNumberAndText){
	// Both the error number and the handler's text survive the trip back to the client.
	BError err = oclient->setDigital(0xDEAD);
	EXPECT_EQ(err.getNumber(), ErrorParam);
	EXPECT_EQ(err.getString(), "bad bits");
	// A valid value right after the failure still succeeds, so the error reply leaves the
	// connection usable.
	EXPECT_FALSE(oclient->setDigital(1));
}

TEST_P(Calls, TruncatedReplyIsErrorDataAndLeavesOutputs){
	// Makes the server comms cut short its reply to getChannelConfig. The client must report
	// ErrorData and leave cc unchanged, still 77.
	oserverComms->setTruncateReply(KaltrionCallGetChannelConfig);
	ChannelConfig cc;
	cc.number = 77;
	BError err = oclient->getChannelConfig(3, cc);
	EXPECT_EQ(err.getNumber(), ErrorData);
	EXPECT_EQ(cc.number, 77);

	// The connection stays in step: the next calls get their own replies.
	BUInt32 bits = 0;
	EXPECT_FALSE(oclient->getDigital(bits));
	EXPECT_EQ(bits, 0xAAu);
	// Setting 0 turns the truncation off again, and the same call then fills cc.
	oserverComms->setTruncateReply(0);
	EXPECT_FALSE(oclient->getChannelConfig(3, cc));
	EXPECT_EQ(cc.number, 3);
}

// With the 2048 size, a 2032-character string is refused with ErrorParam and a 2031-character one
// goes. The one-way sendMessage with 70000 characters reports nothing, so the only check is that
// ocalls grows by exactly one.
TEST_P(Calls, OverLongStringsAreRefusedAndNothingIsSent){
	int before = oserver.ocalls;
	std::string big(3000, 'x');
	BError err = oclient->login(big.c_str(), "pw");
	EXPECT_EQ(err.getNumber(), ErrorParam);
	std::string huge(70000, 'y');
	EXPECT_EQ(oclient->fileDelete(huge.c_str()).getNumber(), ErrorParam);
	EXPECT_EQ(oclient->runBoardTest(std::string(2048 - 16, 'z').c_str()).getNumber(), ErrorParam);
	oclient->sendMessage(0, huge.c_str());
	// A string that just fits still goes.
	EXPECT_FALSE(oclient->runBoardTest(std::string(2048 - 16 - 1, 'z').c_str()));
	EXPECT_EQ(oserver.ocalls, before + 1);
}

TEST_P(Calls, OneByteValuesAreNotReadPastTheirByte){
	// Heap objects of exactly one byte: a read of the whole slot would leave them.
	std::unique_ptr<Bool> b(new Bool(true));
	std::unique_ptr<Mode> m(new Mode(ModeRun));
	std::unique_ptr<BUInt8> s(new BUInt8(DataSendProcessed));
	std::unique_ptr<DataType> t(new DataType(DataType407k));
	std::unique_ptr<FilesysDeleteType> d(new FilesysDeleteType(FilesysDeleteTypeData));
	DataBlock db;
	MeasurementConfig mc;
	AwgConfig awg;
	// Each one-byte value is passed by reference to a stub that puts it in a 4-byte request slot.
	EXPECT_FALSE(oclient->setMode(*m));
	EXPECT_FALSE(oclient->sendDataEnable(*s));
	EXPECT_FALSE(oclient->measure(*t, db));
	EXPECT_FALSE(oclient->getMeasurementConfig(*b, mc));
	EXPECT_FALSE(oclient->setMeasurementConfig(*b, mc));
	EXPECT_FALSE(oclient->getAwgConfig(*b, awg));
	EXPECT_FALSE(oclient->setAwgConfig(*b, awg));
	EXPECT_FALSE(oclient->setRelay(0, *b));
	EXPECT_FALSE(oclient->filesysDelete("/sdcard", *d));
	oclient->factoryReset(*b, *b);
	EXPECT_TRUE(served("factoryReset"));
	// The output is also a one-byte heap object, so writing the reply slot into it must touch only
	// that byte.
	std::unique_ptr<Bool> out(new Bool(false));
	EXPECT_FALSE(oclient->getSwitch(1, *out));
	EXPECT_TRUE(*out);
}

// Both stdout and stderr are captured across both calls. "s3cret" is part of every password used
// here, so finding it anywhere fails the test.
TEST_P(Calls, PasswordsAreNeverPrinted){
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	oclient->login("admin", "s3cret-pw");
	oclient->changePassword("admin", "s3cret-pw", "n3w-s3cret");
	std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(out.find("s3cret"), std::string::npos);
}

// Two threads share one client endpoint. Each checks values that only its own handler gives: the
// channel number, 0xAA, and true for switch 1. A reply given to the wrong caller, or any error,
// counts as wrong. The 200 µs delay keeps channel calls in flight while the other thread is
// calling.
TEST_P(Calls, TwoThreadsOnOneEndpointNeverCrossReplies){
	oserver.ochannelDelayUs = 200;
	std::atomic<int> wrong{0};
	std::thread a([&]{
		for(int i = 0; i < 200; i++){
			ChannelConfig cc;
			if(oclient->getChannelConfig(i % 16, cc) || (cc.number != i % 16))
				wrong++;
		}
	});
	std::thread b([&]{
		for(int i = 0; i < 200; i++){
			BUInt32 bits = 0;
			Bool on = false;
			if(oclient->getDigital(bits) || (bits != 0xAA))
				wrong++;
			if(oclient->getSwitch(1, on) || !on)
				wrong++;
		}
	});
	a.join();
	b.join();
	EXPECT_EQ(wrong, 0);
}

// Names the instances Threaded and Polled after the constructor flag, which also decides whether
// the client gets a receive thread in SetUp.
INSTANTIATE_TEST_SUITE_P(ThreadedAndPolled, Calls, ::testing::Values(true, false),
	[](const ::testing::TestParamInfo<bool>& i){ return i.param ? "Threaded" : "Polled"; });

// With no comms set, a call fails at once with ErrorNotAvailable and "No connection".
// getApiVersion needs no connection.
TEST(CallsNoTransport, CallsFailWithNoConnection){
	Kaltrion k;
	NodeStatus st;
	BError err = k.getStatus(st);
	EXPECT_EQ(err.getNumber(), ErrorNotAvailable);
	EXPECT_EQ(err.getString(), "No connection");
	k.factoryReset(false, false);		// returns, reports nothing
	EXPECT_EQ(k.getApiVersion(), 2u);
}

// The stubs against a hand-written peer: request bytes and reply checks.
class CallsPeer : public ::testing::Test {
protected:
	// The client always has a receive thread here. The peer's side is driven by hand through
	// answer(). The timeout bounds how long a call waits if the peer never replies.
	void SetUp() override {
		int c, s;
		ASSERT_TRUE(loopbackTcpPair(c, s));
		opeer.reset(new VrexPeer(s));
		ocomms.reset(new SimComms(c, true));
		oclient.reset(new Kaltrion(true, 2048));
		oclient->setComms(ocomms.get());
		oclient->setAddress(1, 2);
		oclient->setTimeout(5000000);
		orx.reset(new EndpointReceiver(*oclient, *ocomms));
	}
	void TearDown() override {
		orx.reset();
		oclient->setComms(0);
		oclient.reset();
		ocomms.reset();
		opeer.reset();
	}
	// Answer the next request with these bytes (in a thread, the call blocks meanwhile).
	std::thread answer(std::function<VrexBytes(const VrexPeerPacket&)> f){
		return std::thread([this, f]{
			VrexPeerPacket p;
			if(opeer->readPacket(p)){
				orequest = p;
				opeer->send(f(p));
			}
		});
	}

	std::unique_ptr<VrexPeer>		opeer;
	std::unique_ptr<SimComms>		ocomms;
	std::unique_ptr<Kaltrion>		oclient;
	std::unique_ptr<EndpointReceiver>	orx;
	VrexPeerPacket				orequest;
};

TEST_F(CallsPeer, LoginRequestBytes){
	std::thread t = answer([](const VrexPeerPacket&){ return vrexReply(2, 1, 2, {}); });
	EXPECT_FALSE(oclient->login("ab", ""));
	t.join();
	// 24 = 16 head bytes plus 8 payload bytes. "ab" with its NUL takes 3 bytes, padded to 4, and
	// "" takes 1, padded to 4.
	EXPECT_EQ(orequest.length, 24);
	EXPECT_EQ(orequest.cmd, 2);
	EXPECT_EQ(orequest.addressTo, 1);
	EXPECT_EQ(orequest.addressFrom, 2);
	EXPECT_EQ(orequest.payload, (VrexBytes{ 'a', 'b', 0, 0, 0, 0, 0, 0 }));
}

TEST_F(CallsPeer, RequestLengthsFollowTheSlots){
	struct Case { const char* name; std::function<void()> call; uint16_t cmd; VrexBytes payload; };
	// Each string or value takes a 4-byte-aligned slot. "abcd" plus NUL is 5 bytes, rounded to 8;
	// "r" takes 4; three empty strings take 12. One-byte values such as Bool and enumerations
	// still fill 4 bytes, so setRelay(2, true) is 8 bytes.
	std::vector<Case> cases = {
		{ "changePassword empty", [&]{ oclient->changePassword("", "", ""); }, 4, VrexBytes(12, 0) },
		{ "setRelay", [&]{ oclient->setRelay(2, true); }, 46, VrexBytes{ 2, 0, 0, 0, 1, 0, 0, 0 } },
		{ "setMode", [&]{ oclient->setMode(ModeDemo1); }, 7, VrexBytes{ 5, 0, 0, 0 } },
		{ "fileOpen 4 chars", [&]{ BUInt32 h; oclient->fileOpen("abcd", "r", h); }, 53, VrexBytes{ 'a', 'b', 'c', 'd', 0, 0, 0, 0, 'r', 0, 0, 0 } },
		{ "filesysDelete", [&]{ oclient->filesysDelete("/sd", FilesysDeleteTypeFormat); }, 51, VrexBytes{ '/', 's', 'd', 0, 2, 0, 0, 0 } },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		// An error reply ends each call quickly. The calls' results are ignored, because only the
		// request bytes are checked.
		std::thread t = answer([](const VrexPeerPacket& p){ return vrexErrorReply(2, 1, p.cmd, 3, "x"); });
		c.call();
		t.join();
		EXPECT_EQ(orequest.cmd, c.cmd);
		EXPECT_EQ(orequest.length, 16 + c.payload.size());
		EXPECT_EQ(orequest.payload, c.payload);
	}
}

TEST_F(CallsPeer, GetSwitchReadsTheSlotThenTheRecord){
	// The reply holds a single 4-byte slot whose first byte is 1, and it must become true in the
	// one-byte Bool.
	std::thread t = answer([](const VrexPeerPacket&){ return vrexReply(2, 1, 47, VrexBytes{ 1, 0, 0, 0 }, 0, ""); });
	Bool on = false;
	EXPECT_FALSE(oclient->getSwitch(0, on));
	t.join();
	EXPECT_TRUE(on);
}

TEST_F(CallsPeer, ReplyLengthMismatchIsErrorData){
	struct Case { const char* name; VrexBytes reply; };
	// A Configuration reply must carry exactly 452 bytes. 8 bytes more, 52 bytes fewer, or an
	// error record (command bit 0x8000) followed by 8 extra bytes all give ErrorData and leave cf
	// untouched.
	VrexBytes longer = vrexReply(2, 1, 15, VrexBytes(452 + 8, 0x11));
	VrexBytes shorter = vrexReply(2, 1, 15, VrexBytes(400, 0x11));
	VrexBytes errorLong = vrexPacket(2, 1, 15 | 0x8000, cat2(vrexErrorRecord(4, "e"), VrexBytes(8, 0)), 1);
	for(auto& r : { longer, shorter, errorLong }){
		std::thread t = answer([r](const VrexPeerPacket&){ return r; });
		Configuration cf;
		cf.source = 9;
		BError err = oclient->getConfig(cf);
		t.join();
		EXPECT_EQ(err.getNumber(), ErrorData);
		EXPECT_EQ(cf.source, 9);
	}
	// In step afterwards.
	std::thread t = answer([](const VrexPeerPacket&){ return vrexReply(2, 1, 45, VrexBytes{ 7, 0, 0, 0 }); });
	BUInt32 bits = 0;
	EXPECT_FALSE(oclient->getDigital(bits));
	t.join();
	EXPECT_EQ(bits, 7u);
}

TEST_F(CallsPeer, ErrorReplies){
	struct Case { const char* name; VrexBytes reply; int number; std::string text; };
	// Overwrites 32 bytes, starting 2 bytes into the payload, with 'E', leaving no NUL. The client
	// must return exactly those 32 characters as the text.
	VrexBytes fullText = vrexErrorReply(2, 1, 15, 6, "");
	memset(&fullText[16 + 2], 'E', 32);		// a text field without NUL
	std::vector<Case> cases = {
		{ "error only", vrexErrorReply(2, 1, 15, 4, "late"), 4, "late" },
		{ "error head, number 0", vrexErrorReply(2, 1, 15, 0, ""), ErrorMisc, "Kaltrion::getConfig: error reply without error number" },
		{ "error head, number 0 with text", vrexErrorReply(2, 1, 15, 0, "odd"), ErrorMisc, "odd" },
		{ "text field full", fullText, 6, std::string(32, 'E') },
		{ "negative number", vrexErrorReply(2, 1, 15, -110, "Connection timed out"), -110, "Connection timed out" },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		std::thread t = answer([&c](const VrexPeerPacket&){ return c.reply; });
		Configuration cf;
		cf.source = 9;
		BError err = oclient->getConfig(cf);
		t.join();
		EXPECT_EQ(err.getNumber(), c.number);
		EXPECT_EQ(std::string(err.getString().retStr()), c.text);
		EXPECT_EQ(cf.source, 9);
	}
	// An error in the record of a complete reply comes with the outputs.
	std::thread t = answer([](const VrexPeerPacket&){
		// A full-length reply with error 2 still fills the outputs: byte 41 of the 452-byte record
		// lands in source, as the check for 5 shows.
		VrexBytes cf(452, 0);
		cf[41] = 5;
		return vrexReply(2, 1, 15, cf, 2, "warn");
	});
	Configuration cf;
	BError err = oclient->getConfig(cf);
	t.join();
	EXPECT_EQ(err.getNumber(), 2);
	EXPECT_EQ(cf.source, 5);
}

// factoryReset returns without waiting for any reply. The request is read from the peer only
// afterwards: command 5 with the two Bools in 4-byte slots.
TEST_F(CallsPeer, FactoryResetWaitsForNothing){
	oclient->factoryReset(true, true);
	VrexPeerPacket p;
	ASSERT_TRUE(opeer->readPacket(p));
	EXPECT_EQ(p.cmd, 5);
	EXPECT_EQ(p.length, 24);
	EXPECT_EQ(p.payload, (VrexBytes{ 1, 0, 0, 0, 1, 0, 0, 0 }));
}

// The pushes of one server thread and the replies of the server's receive thread share one
// connection; the client sees every block once and in order while its own calls go on.
TEST(CallsPushes, TenThousandPushesWithConcurrentCalls){
	// Collector stores the sequence of every pushed block in the order its receive thread delivers
	// them. olock guards the list against the test thread.
	class Collector : public Kaltrion {
	public:
		Collector() : Kaltrion(true, 2048){}
		void sendDataServe(const DataBlock& b) override {
			std::lock_guard<std::mutex> l(olock);
			osequences.push_back(b.sequence);
		}
		size_t count(){ std::lock_guard<std::mutex> l(olock); return osequences.size(); }
		std::mutex		olock;
		std::vector<BUInt32>	osequences;
	};
	class Pusher : public RecordingServer {
	public:
		// push exposes sendData on the server, so a test thread can push while the server's
		// receive thread answers calls on the same connection.
		void push(const DataBlock& b){ sendData(b); }
	};

	int c, s;
	ASSERT_TRUE(loopbackTcpPair(c, s));
	Pusher server;
	SimComms serverComms(s, true);
	server.setComms(&serverComms);
	server.setAddress(2, 1);
	EndpointReceiver serverRx(server, serverComms);

	Collector client;
	SimComms clientComms(c, true);
	client.setComms(&clientComms);
	client.setAddress(1, 2);
	EndpointReceiver clientRx(client, clientComms);

	const BUInt32 blocks = 10000;
	std::atomic<bool> pushing{true};
	std::thread pusher([&]{
		DataBlock b;
		// 9 channels × 13 samples give 117 values.
		b.numChannels = 9;
		b.numSamples = 13;
		b.type = DataType407k;
		for(BUInt32 i = 0; i < blocks; i++){
			b.sequence = i;
			server.push(b);
		}
		pushing = false;
	});
	int calls = 0, failures = 0;
	// The main thread keeps calling while pushes continue, and at least 100 times in all. Every
	// failed or wrong status counts as a failure.
	while(pushing || (calls < 100)){
		NodeStatus st;
		if(client.getStatus(st) || (st.mode != ModeRun))
			failures++;
		calls++;
	}
	pusher.join();
	// Waits up to 1000 × 10 ms for the last blocks, which may still be in transit after the pusher
	// ends.
	for(int i = 0; (i < 1000) && (client.count() < blocks); i++)
		usleep(10000);

	EXPECT_EQ(failures, 0);
	EXPECT_GE(calls, 100);
	std::lock_guard<std::mutex> l(client.olock);
	ASSERT_EQ(client.osequences.size(), blocks);
	for(BUInt32 i = 0; i < blocks; i++){
		// Stops at the first block out of order, so one fault does not produce thousands of
		// failures.
		if(client.osequences[i] != i){
			ADD_FAILURE() << "block " << i << " has sequence " << client.osequences[i];
			break;
		}
	}
	// The receivers are stopped before the comms are detached, and the stack objects are destroyed
	// only after that.
	clientRx.stop();
	serverRx.stop();
	client.setComms(0);
	server.setComms(0);
}

}

namespace {

// A polled endpoint serves pushes inside its own call; a handler that calls the same endpoint
// there gets an error at once instead of waiting for the lock its own thread holds.
TEST(CallsPolled, CallFromAHandlerInsideACallFails){
	class Pushing : public RecordingServer {
	public:
		// The push goes out before the reply to getDigital, so the polled client receives it while
		// its getDigital call is still running.
		BError getDigitalServe(BUInt32& b) override {
			sendMessage(0, "before the reply");
			b = 0xAA;
			return BError();
		}
	};
	class Client : public Kaltrion {
	public:
		Client() : Kaltrion(false, 2048){}
		// The nested getStatus runs inside the client's own getDigital call. Its result is kept so
		// the test can check that it failed with ErrorMisc instead of waiting.
		void sendMessageServe(const BUInt32&, const BString&) override {
			NodeStatus st;
			onested = getStatus(st);
		}
		BError onested;
	};

	int c, s;
	ASSERT_TRUE(loopbackTcpPair(c, s));
	Pushing server;
	SimComms serverComms(s, true);
	server.setComms(&serverComms);
	server.setAddress(2, 1);
	EndpointReceiver serverRx(server, serverComms);
	Client client;
	SimComms clientComms(c, true);
	client.setComms(&clientComms);
	// This client has no EndpointReceiver, so all its input is read inside its own calls.
	client.setAddress(1, 2);

	BUInt32 bits = 0;
	EXPECT_FALSE(client.getDigital(bits));
	EXPECT_EQ(bits, 0xAAu);
	EXPECT_EQ(client.onested.getNumber(), ErrorMisc);
	// Outside a call the same endpoint works normally.
	NodeStatus st;
	// Once the outer call has ended, the same getStatus succeeds.
	EXPECT_FALSE(client.getStatus(st));

	serverRx.stop();
	server.setComms(0);
	client.setComms(0);
}

}
