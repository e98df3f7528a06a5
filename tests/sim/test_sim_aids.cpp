// The simulated unit's aids for the GUI page tests: record fields seeded by name, the call log
// (passwords masked), the Wi-Fi access point's password, capture segments, and the file-call
// faults. The kaltrion-sim program runs as a subprocess on a loopback address and is reached
// over TCP; its call log is read back from its standard output.
#include "KaltrionB.h"
#include "KaltrionLoopback.h"
#include "SimComms.h"
#include "SimFields.h"
#include "SimUnit.h"
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

using namespace KaltrionApi;

namespace {

// A host endpoint that keeps the raw blocks the unit pushes.
class Host : public Kaltrion {
public:
	Host() : Kaltrion(true, 2048){}
	// Members are destroyed only after this body, so the receiver, which reads from the
	// connection, is dropped first. setComms(0) then detaches the connection from the base class
	// before ocomms deletes it.
	~Host(){
		orx.reset();
		setComms(0);
	}

	// Returns false only when the TCP connect fails; on success the new connection is owned by
	// ocomms, while the base class and the receiver use it by pointer and reference. The receiver
	// is made last, once the connection, address and timeout are in place.
	bool open(const std::string& host, unsigned int port){
		SimComms* c = 0;
		// A nonzero result from connectTcp is taken as failure; c is only used when it returns
		// zero.
		if(SimComms::connectTcp(host.c_str(), port, c))
			return false;
		ocomms.reset(c);
		setComms(c);
		setAddress(1, 2);
		setTimeout(10000000);
		orx.reset(new EndpointReceiver(*this, *c));
		return true;
	}
	// The lock guards oraw against waitEnd and raw, which the test calls while blocks keep
	// arriving. Blocks of DataTypeProc are dropped, so oraw holds only the other kinds.
	void sendDataServe(const DataBlock& b) override {
		std::lock_guard<std::mutex> l(olock);
		if(b.type != DataTypeProc)
			oraw.push_back(b);
	}
	// Waits for runs raw blocks without StatusRun: the ends of that many runs.
	bool waitEnd(size_t runs = 1){
		// Polls up to 2000 times, 10 ms apart. Each pass counts, over the whole list, the blocks
		// whose status lacks StatusRun, so ends of earlier runs count toward runs. For two runs
		// with statuses R, R|E0, E0|E1, R, R|E0, E0|E1, only the two E0|E1 blocks count, which
		// gives 2.
		for(int i = 0; i < 2000; i++){
			{
				std::lock_guard<std::mutex> l(olock);
				size_t ends = 0;
				for(auto& b : oraw)
					ends += !(b.status & StatusRun);
				if(ends >= runs)
					return true;
			}
			// The sleep comes after the lock is released, so incoming blocks are not held up while
			// waiting.
			usleep(10000);
		}
		return false;
	}
	// Returns a copy taken under the lock, so the caller can walk it while more blocks are pushed.
	std::vector<DataBlock> raw(){
		std::lock_guard<std::mutex> l(olock);
		return oraw;
	}

private:
	// Owns the TCP connection; the base class and orx only refer to it.
	std::unique_ptr<SimComms>	ocomms;
	std::unique_ptr<EndpointReceiver> orx;
	std::mutex			olock;
	std::vector<DataBlock>		oraw;
};

// Starts the simulator program as a subprocess and connects Host endpoints to wherever it ended up
// listening.
struct Sim {
	// args is taken by value, so the fixed options are appended without touching the caller's
	// vector. The address and port the program actually uses are read back from proc.host and
	// proc.port by connect.
	bool start(std::vector<std::string> args, const std::vector<std::string>& env = {}){
		args.insert(args.end(), { "--no-pty", "--address", "127.0.3.1", "--port", "0" });
		return proc.start(simProgramPath(), args, env);
	}
	bool connect(Host& h){ return h.open(proc.host, proc.port); }
	// The call log lines after the program ended, "call <time> " taken off; the times are
	// checked against the monotonic clock of this process.
	std::vector<std::string> calls(BUInt64 fromUs){
		std::vector<std::string>	lines;
		std::string			line;
		struct timespec			t;
		// The process is stopped first so its whole output is captured. toUs is read afterwards,
		// so every logged time must lie between fromUs and toUs. The ±1 µs margin covers the six
		// decimals of the logged seconds.
		proc.stop();
		clock_gettime(CLOCK_MONOTONIC, &t);
		BUInt64				toUs = BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
		std::istringstream		in(proc.output);
		while(std::getline(in, line)){
			// Lines that are not call-log lines are skipped.
			if(line.compare(0, 5, "call ") != 0)
				continue;
			// sp is the space after the time field. For "call 12345.678901 getStatus 0 {}", at is
			// 12345.678901, about 12345678901 µs, and the kept line is "call getStatus 0 {}".
			size_t	sp = line.find(' ', 5);
			double	at = std::stod(line.substr(5, sp - 5));
			EXPECT_GE(at * 1e6, double(fromUs) - 1);
			EXPECT_LE(at * 1e6, double(toUs) + 1);
			lines.push_back("call " + line.substr(sp + 1));
		}
		return lines;
	}

	SimProcess	proc;
};

// The first octet lands in the most significant byte, so ipv4(192, 168, 0, 1) is 0xC0A80001. It is
// compared as a host integer with record fields.
BUInt32 ipv4(unsigned a, unsigned b, unsigned c, unsigned d){
	return (a << 24) | (b << 16) | (c << 8) | d;
}

// Each setting must parse into exactly the stored image of its field, with the field's size.
// Several spellings give one value: a MAC address as colon-separated hex or comma-separated
// decimal, an enum as short name, full name or number, and a time as a date with a space or a T,
// or as seconds. For example, 86401 s is one day and one second after the epoch, which matches
// 1970-01-02 00:00:01.
TEST(SimFields, ValuesByTheFieldsType){
	struct Case { const char* setting; BUInt size; std::vector<BUInt8> bytes; } cases[] = {
		{ "Information.networkMacAddress=00:1A:2B:3C:4D:5E", 6, { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E } },
		{ "Information.networkMacAddress=0,26,43,60,77,94", 6, { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E } },
		{ "Information.networkMacAddress[5]=0xFF", 1, { 0xFF } },
		{ "Information.networkAddress=192.168.0.1", 4, { 0x01, 0x00, 0xA8, 0xC0 } },
		{ "Information.networkMask=0xFFFFFF00", 4, { 0x00, 0xFF, 0xFF, 0xFF } },
		{ "Information.networkMode=Manual", 4, { 2, 0, 0, 0 } },
		{ "Information.networkMode=NetworkModeDhcp", 4, { 1, 0, 0, 0 } },
		{ "Information.networkMode=3", 4, { 3, 0, 0, 0 } },
		{ "Configuration.wifiMode=Ap", 1, { 2 } },
		{ "Configuration.mode=ModeInternal", 1, { 3 } },
		{ "Configuration.securityMode=200", 1, { 200 } },
		{ "Configuration.mqttPort=1883", 4, { 0x5B, 0x07, 0, 0 } },
		{ "MeasurementConfig.triggerDelay=-2", 4, { 0xFE, 0xFF, 0xFF, 0xFF } },
		{ "Configuration.alarms[15].levelLow=-2.5", 4, { 0, 0, 0x20, 0xC0 } },
		{ "Information.calibTime=1970-01-02 00:00:01", 4, { 0x81, 0x51, 0x01, 0x00 } },
		{ "Information.calibTime=1970-01-02T00:00:01", 4, { 0x81, 0x51, 0x01, 0x00 } },
		{ "Information.calibTime=86401", 4, { 0x81, 0x51, 0x01, 0x00 } },
		{ "ChannelConfig[2].id=AB", 16, { 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
		{ "ChannelConfig[2].siUnits=\\xB5m\\\\", 8, { 0xB5, 'm', '\\', 0, 0, 0, 0, 0 } },
		{ "Configuration.name=", 16, std::vector<BUInt8>(16, 0) },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.setting);
		SimFieldSet set;
		// A false BError means success, here and in every call below.
		ASSERT_FALSE(simFieldSetParse(c.setting, set));
		EXPECT_EQ(set.bytes.size(), c.size);
		EXPECT_EQ(set.bytes, c.bytes);
	}

	// Offsets come from the member tables: applied values land in their fields.
	Information info;
	ChannelConfig cc;
	Configuration cf;
	MeasurementConfig mc;
	// Both settings are applied in turn to the same record.
	for(const char* setting : { "Information.wifiMask=255.255.255.0", "Information.calibTime=2024-03-01 12:00:00" }){
		SimFieldSet set;
		ASSERT_FALSE(simFieldSetParse(setting, set)) << setting;
		simFieldSetApply(set, info);
	}
	EXPECT_EQ(info.wifiMask, ipv4(255, 255, 255, 0));
	// The expected seconds come from BTime itself, so the date conversion is checked against the
	// library rather than against a fixed number.
	BTime when;
	when.set(2024, 3, 1, 12, 0, 0);
	EXPECT_EQ(info.calibTime.getSeconds(), when.getSeconds());
	// Applying a set writes only its named field; networkMask keeps the zero of a fresh record.
	EXPECT_EQ(info.networkMask, 0u);

	// The same set is reused. Each parse must replace the earlier result, since index goes from
	// IndexAll to 7 below.
	SimFieldSet set;
	// [*] parses to IndexAll, and applying it to a single record still writes the field.
	ASSERT_FALSE(simFieldSetParse("ChannelConfig[*].scale=1.23456789", set));
	EXPECT_EQ(set.index, SimFieldSet::IndexAll);
	simFieldSetApply(set, cc);
	EXPECT_EQ(cc.scale, 1.23456789);
	// A text value keeps its spaces as one string.
	ASSERT_FALSE(simFieldSetParse("ChannelConfig[7].process=mean rms peak", set));
	EXPECT_EQ(set.index, 7);
	simFieldSetApply(set, cc);
	EXPECT_STREQ(cc.process, "mean rms peak");
	// An element of a nested record array is written alone; alarms[1] stays zero.
	ASSERT_FALSE(simFieldSetParse("Configuration.alarms[2].levelHigh=0.0001", set));
	simFieldSetApply(set, cf);
	EXPECT_EQ(cf.alarms[2].levelHigh, 0.0001f);
	EXPECT_EQ(cf.alarms[1].levelHigh, 0.0f);
	// 3000000000 is above the signed 32-bit range but fits an unsigned 32-bit field.
	ASSERT_FALSE(simFieldSetParse("MeasurementConfig.numSamples2=3000000000", set));
	simFieldSetApply(set, mc);
	EXPECT_EQ(mc.numSamples2, 3000000000u);
	// "nan" is accepted as a float value.
	ASSERT_FALSE(simFieldSetParse("MeasurementConfig.sampleRate=nan", set));
	simFieldSetApply(set, mc);
	EXPECT_TRUE(isnan(mc.sampleRate));
}

// Every refusal has the number ErrorParam, and its text contains the listed fragment, matched with
// find so the rest of the wording can vary. A 16-byte text field holds at most 15 bytes, so the
// 16-letter id is refused. 2147483648 is one above the signed 32-bit maximum, and 1e39 exceeds the
// largest float. A nested record such as nodeInfo has to be set under its own record name.
TEST(SimFields, BadSpecsAreRefusedWithTheirReason){
	struct Case { const char* setting; const char* why; } cases[] = {
		{ "Information.networkAddress", "no '='" },
		{ "Information=1", "the form is" },
		{ "Nothing.x=1", "unknown record Nothing" },
		{ "Information.nosuch=1", "no field nosuch" },
		{ "Information.nodeInfo.serialNumber=X", "set NodeInfo.<field>" },
		{ "ChannelConfig.id=X", "needs an index" },
		{ "Configuration[1].name=X", "takes no index" },
		{ "ChannelConfig[x].id=X", "the form is" },
		{ "ChannelConfig[0].id=ABCDEFGHIJKLMNOP", "longer than 15 bytes" },
		{ "ChannelConfig[0].id=A\\qB", "bad escape" },
		{ "Information.networkMacAddress=00:1A:2B:3C:4D", "holds 6 elements, 5 given" },
		{ "Information.networkMacAddress=00:1A:2B:3C:4D:5G", "bad hex byte 5G" },
		{ "Information.networkMacAddress[6]=1", "index 6 beyond" },
		{ "Information.numChannels=256", "not a number from 0 to 255" },
		{ "Information.networkAddress=192.168.0.300", "not a number" },
		{ "Information.networkAddress=-1", "not a number" },
		{ "Configuration.mqttPort=12abc", "not a number" },
		{ "Configuration.wifiMode=Nowhere", "nor a WifiMode name" },
		{ "Configuration.wifiMode=256", "nor a WifiMode name" },
		{ "Configuration.alarms=1", "an array of AlarmConfig records" },
		{ "Configuration.alarms[0]=1", "is a AlarmConfig record" },
		{ "Configuration.alarms.mode=1", "alarms has no fields" },
		{ "Configuration.name.x=1", "name has no fields" },
		{ "MeasurementConfig.triggerDelay=2147483648", "not a number from" },
		{ "AwgConfig.frequency=1e39", "Float32" },
		{ "MeasurementConfig.sampleRate=fast", "not a number" },
		{ "Information.calibTime=2024-13-01 00:00:00", "not seconds or a date" },
		{ "BoardConfig.testMode=true", "not a number" },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.setting);
		SimFieldSet set;
		BError err = simFieldSetParse(c.setting, set);
		EXPECT_EQ(err.getNumber(), ErrorParam);
		// On a mismatch, the full error text is printed.
		EXPECT_NE(std::string(err.getString().retStr()).find(c.why), std::string::npos) << err.getString().retStr();
	}
}

TEST(SimFields, EveryTypeInTheTablesIsKnown){
	std::string name;
	// name is printed when the check fails.
	EXPECT_TRUE(simFieldTablesKnown(name)) << name;
}

TEST(SimFields, RecordsPrintAsJson){
	ChannelConfig cc;
	cc.number = 3;
	cc.type = ChannelTypeAnalogueIn;
	recordTextSet(cc.id, "a\"b\\c\xE9");
	cc.scale = 0.1;
	cc.offset = -INFINITY;
	cc.pgaGain = NAN;
	std::string j = simJson(cc);
	EXPECT_EQ(j.substr(0, 47), "{\"number\":3,\"enabled\":0,\"attenuator\":0,\"type\":1");
	EXPECT_NE(j.find("\"id\":\"a\\\"b\\\\c\\u00e9\""), std::string::npos) << j;
	EXPECT_NE(j.find("\"scale\":0.10000000000000001,"), std::string::npos) << j;
	EXPECT_NE(j.find("\"offset\":\"-inf\""), std::string::npos) << j;
	EXPECT_NE(j.find("\"pgaGain\":\"nan\""), std::string::npos) << j;
	EXPECT_EQ(j.back(), '}');

	// Nested records, arrays and a float printed as its exact value.
	Configuration cf;
	// The float 0.1f prints as its exact widened value, 0.10000000149011612. A nested record
	// prints as an object and an array as a JSON list.
	cf.alarms[1].levelHigh = 0.1f;
	cf.digitalPins[7] = 9;
	j = simJson(cf);
	EXPECT_NE(j.find("\"digitalPins\":[0,0,0,0,0,0,0,9]"), std::string::npos) << j;
	EXPECT_NE(j.find("{\"mode\":0,\"output\":0,\"outputChannel\":0,\"levelHigh\":0.10000000149011612,\"levelLow\":0}"), std::string::npos) << j;
	Information info;
	// Byte arrays print as decimal numbers, so 0xAB appears as 171.
	info.networkMacAddress[0] = 0xAB;
	j = simJson(info);
	EXPECT_NE(j.find("\"nodeInfo\":{\"apiVersion\":0,\"hardwareVersion\":{\"type\":0,"), std::string::npos) << j;
	EXPECT_NE(j.find("\"networkMacAddress\":[171,0,0,0,0,0]"), std::string::npos) << j;
}

TEST(SimCallLog, LineAndMask){
	// The time is given in microseconds and printed as seconds with six decimals: 12345678901
	// becomes 12345.678901, and 5 becomes 0.000005. A "-" result marks a call with no reply.
	EXPECT_EQ(simCallLogLine(12345678901ull, "getStatus", "0", "{}"), "call 12345.678901 getStatus 0 {}\n");
	EXPECT_EQ(simCallLogLine(5, "sendTime", "-", "{\"time\":5}"), "call 0.000005 sendTime - {\"time\":5}\n");
	// An empty secret stays empty, while any other length becomes the same eight stars, so the
	// length does not show in the log.
	EXPECT_EQ(simMaskSecret(""), "");
	EXPECT_EQ(simMaskSecret("x"), "********");
	EXPECT_EQ(simMaskSecret("a much longer secret than eight"), "********");
}

// Seeded values reach the host through every get-call, and a factory reset brings them back.
TEST(SimAids, SeededRecordsAreServed){
	Sim sim;
	// With --channels 9, channels 0 to 8 exist, so index 8 seeds the last one, with the longest id
	// that fits.
	ASSERT_TRUE(sim.start({ "--channels", "9",
		"--set", "Information.networkMacAddress=00:1A:2B:3C:4D:5E",
		"--set", "Information.networkAddress=192.168.0.1",
		"--set", "Information.networkMode=Manual",
		"--set", "Information.calibTime=2024-03-01 12:00:00",
		"--set", "ChannelConfig[*].scale=1.23456789",
		"--set", "ChannelConfig[8].id=ABCDEFGHIJKLMNO",
		"--set", "ChannelConfig[2].offset=-0.5",
		"--set", "Configuration.wifiMode=Ap",
		"--set", "Configuration.mqttServer=mqtt.example",
		"--set", "MeasurementConfig.measureMode=Repeat",
		"--set", "MeasurementConfigSaved.sampleRate=250",
		"--set", "AwgConfig.mode=Arbitrary",
		"--set", "NodeInfo.serialNumber=SEED0001",
		"--set", "NodeStatus.wifiStatus=3",
		"--set", "NodeStatus.status=2",
		"--set", "BoardConfig.macAddress[0]=0x42" }));
	Host h;
	ASSERT_TRUE(sim.connect(h));

	Information info;
	ASSERT_FALSE(h.getInformation(info));
	const BUInt8 mac[6] = { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E };
	EXPECT_EQ(memcmp(info.networkMacAddress, mac, 6), 0);
	EXPECT_EQ(info.networkAddress, ipv4(192, 168, 0, 1));
	EXPECT_EQ(info.networkMask, ipv4(255, 0, 0, 0));		// unseeded: the default
	EXPECT_EQ(info.networkMode, BUInt32(NetworkModeManual));
	EXPECT_EQ(info.numChannels, 9);
	EXPECT_STREQ(info.nodeInfo.serialNumber, "SEED0001");
	BTime when;
	when.set(2024, 3, 1, 12, 0, 0);
	EXPECT_EQ(info.calibTime.getSeconds(), when.getSeconds());
	// The [*] seed reached every channel; only channel 2 got the separate offset.
	for(BUInt32 c = 0; c < 9; c++){
		ChannelConfig cc;
		ASSERT_FALSE(h.getChannelConfig(c, cc));
		EXPECT_EQ(cc.scale, 1.23456789) << c;
		EXPECT_EQ(cc.offset, c == 2 ? -0.5 : 0.0) << c;
	}
	ChannelConfig c8;
	ASSERT_FALSE(h.getChannelConfig(8, c8));
	EXPECT_EQ(recordText(c8.id), "ABCDEFGHIJKLMNO");

	Configuration cf;
	ASSERT_FALSE(h.getConfig(cf));
	EXPECT_EQ(cf.wifiMode, WifiModeAp);
	EXPECT_STREQ(cf.mqttServer, "mqtt.example");
	// name was not seeded, so it keeps the unit's default.
	EXPECT_STREQ(cf.name, "Simulated");
	MeasurementConfig mc, saved;
	// A MeasurementConfig seed reaches both the live and the saved copy, while
	// MeasurementConfigSaved changes only the saved one: sampleRate is 1000 live and 250 saved.
	// The AwgConfig seed likewise shows in both.
	ASSERT_FALSE(h.getMeasurementConfig(false, mc));
	ASSERT_FALSE(h.getMeasurementConfig(true, saved));
	EXPECT_EQ(mc.measureMode, MeasureModeRepeat);
	EXPECT_EQ(saved.measureMode, MeasureModeRepeat);
	EXPECT_EQ(mc.sampleRate, 1000);
	EXPECT_EQ(saved.sampleRate, 250);
	AwgConfig awg, awgSaved;
	ASSERT_FALSE(h.getAwgConfig(false, awg));
	ASSERT_FALSE(h.getAwgConfig(true, awgSaved));
	EXPECT_EQ(awg.mode, AwgModeArbitrary);
	EXPECT_EQ(awgSaved.mode, AwgModeArbitrary);
	NodeStatus st;
	ASSERT_FALSE(h.getStatus(st));
	EXPECT_EQ(st.wifiStatus, 3);
	EXPECT_EQ(st.ethernetStatus, 1);
	// The seeded number 2 must read back as StatusWarning; the unseeded ethernetStatus keeps its
	// default.
	EXPECT_EQ(st.status, BUInt32(StatusWarning));
	EXPECT_GT(st.time.getSeconds(), 1600000000u);		// live
	BoardConfig bc;
	ASSERT_FALSE(h.getBoardConfig(bc));
	EXPECT_EQ(bc.macAddress[0], 0x42);

	// Changed by the host, then back to the seeded state by a factory reset.
	cf.wifiMode = WifiModeClient;
	ASSERT_FALSE(h.setConfig(cf));
	// The reset's result is not checked. It takes effect after the call returns, so the config is
	// polled up to 500 times, 10 ms apart, until the seeded wifiMode is back.
	h.factoryReset(false, true);
	Configuration after;
	for(int i = 0; i < 500; i++){
		ASSERT_FALSE(h.getConfig(after));
		if(after.wifiMode == WifiModeAp)
			break;
		usleep(10000);
	}
	EXPECT_EQ(after.wifiMode, WifiModeAp);
}

TEST(SimAids, BadSeedsEndTheProgramAtStart){
	// Each list must make start fail: an unknown field, index 16 beyond the default channel count,
	// index 4 with only 4 channels, a 16-byte id, --set with no value, a read length that is not a
	// number, and a negative count. stop returns a wait status, where the exit code sits in bits 8
	// to 15.
	for(std::vector<std::string> args : std::vector<std::vector<std::string>>{
			{ "--set", "Information.macAddress=00:1A:2B:3C:4D:5E" },
			{ "--set", "ChannelConfig[16].id=X" },
			{ "--channels", "4", "--set", "ChannelConfig[4].id=X" },
			{ "--set", "ChannelConfig[0].id=0123456789abcdef" },
			{ "--set" }, { "--file-read-length", "x" }, { "--file-read-error-after", "-1" } }){
		// The trace names the case by its first and last argument.
		SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args.back() : ""));
		SimProcess p;
		args.insert(args.end(), { "--no-pty", "--address", "127.0.3.2", "--port", "0" });
		EXPECT_FALSE(p.start(simProgramPath(), args));
		EXPECT_EQ(p.stop(), 1 << 8);		// exit status 1
	}
	// The seeded index is checked against --channels wherever it stands.
	SimProcess ok;
	// Index 20 is the last of 21 channels, and --channels comes after the --set.
	EXPECT_TRUE(ok.start(simProgramPath(), { "--set", "ChannelConfig[20].id=X", "--channels", "21", "--no-pty", "--address", "127.0.3.2", "--port", "0" }));
}

// One line per served call, with its result; passwords never appear.
TEST(SimAids, CallLogShowsCallsAndMasksPasswords){
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	// Taken before the program starts, so every logged time must fall after it.
	BUInt64 startUs = BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
	Sim sim;
	// The unit's password comes through the environment, not the command line, so it is never in
	// args.
	ASSERT_TRUE(sim.start({ "--log-calls", "--user", "admin", "--error-text", "12" }, { "KALTRION_SIM_PASSWORD=pa55-word" }));
	Host h;
	ASSERT_TRUE(sim.connect(h));
	ASSERT_FALSE(h.login("admin", "pa55-word"));
	EXPECT_EQ(h.login("admin", "wrong-pa55").getNumber(), ErrorAccessDenied);
	ASSERT_FALSE(h.changePassword("wifiAp0", "", "wifi-pa55"));
	ChannelConfig cc;
	recordTextSet(cc.id, "U1.AI0");
	cc.scale = 1.23456789;
	ASSERT_FALSE(h.setChannelConfig(4, cc));
	EXPECT_EQ(h.getChannelConfig(4, cc).getNumber(), ErrorMisc);		// refused by --error-text
	h.sendTime(BTimeUs(BUInt64(1700000000) * 1000000));
	// The message carries a password, but the log keeps only its source and its length of 20
	// characters, so the text never appears.
	h.sendMessage(MessageSourceWifi, "AT+CWSAP=\"ap\",\"pa55\"");
	// One-way calls have no reply: a last call makes sure the unit has served them.
	NodeStatus st;
	ASSERT_FALSE(h.getStatus(st));

	std::vector<std::string> calls = sim.calls(startUs);
	// The empty entry stands for the setChannelConfig line, whose long JSON is checked by parts
	// below.
	std::vector<std::string> want = {
		"call login 0 {\"userid\":\"admin\",\"password\":\"********\"}",
		"call login 18 {\"userid\":\"admin\",\"password\":\"********\"}",
		"call changePassword 0 {\"userid\":\"wifiAp0\",\"oldPassword\":\"\",\"newPassword\":\"********\"}",
		"", "call getChannelConfig 1 null",
		"call sendTime - {\"time\":1700000000000000}",
		"call sendMessage - {\"source\":3,\"length\":20}",
		"call getStatus 0 {}",
	};
	ASSERT_EQ(calls.size(), want.size());
	for(size_t i = 0; i < want.size(); i++){
		if(!want[i].empty()){
			EXPECT_EQ(calls[i], want[i]);
		}
	}
	// rfind at position 0 is a prefix test. The record's number prints as 0, because the sent
	// record is logged as given; the channel travels as channelNumber.
	EXPECT_EQ(calls[3].rfind("call setChannelConfig 0 {\"channelNumber\":4,\"channelConfig\":{\"number\":0,\"enabled\":0,", 0), 0u) << calls[3];
	EXPECT_NE(calls[3].find("\"id\":\"U1.AI0\""), std::string::npos);
	// The double 1.23456789 is logged with 17 digits.
	EXPECT_NE(calls[3].find("\"scale\":1.2345678899999999"), std::string::npos);
	// The whole output, not just the call lines, must be free of "pa55". That covers the login
	// password, the access point password and the message.
	EXPECT_EQ(sim.proc.output.find("pa55"), std::string::npos);
}

// The Wi-Fi access point's password is set without a login, kept, and refused by --error-text.
TEST(SimAids, WifiPasswordChange){
	// The unit runs in this process instead of as a subprocess. tcpAddress returns text ending in
	// ":port", and the port is parsed from after the last colon.
	SimOptions o;
	o.address = "127.0.0.1";
	o.port = 0;
	o.pty = false;
	o.user = "admin";
	o.password = "pa55-word";
	SimUnit unit(o);
	ASSERT_FALSE(unit.start());
	std::string a = unit.tcpAddress().retStr();
	Host h;
	ASSERT_TRUE(h.open("127.0.0.1", std::stoul(a.substr(a.rfind(':') + 1))));
	// Setting the first password needs neither a login nor an old password.
	EXPECT_FALSE(h.changePassword("wifiAp0", "", "first-ap"));
	EXPECT_EQ(unit.wifiPassword(), "first-ap");
	EXPECT_EQ(h.changePassword("wifiAp0", "wrong", "x").getNumber(), ErrorAccessDenied);
	EXPECT_FALSE(h.changePassword("wifiAp0", "first-ap", "second-ap"));
	// An empty new password is accepted and stored as empty.
	EXPECT_FALSE(h.changePassword("wifiAp0", "", ""));		// an open access point
	EXPECT_EQ(unit.wifiPassword(), "");
	// The login password is not touched by it.
	EXPECT_FALSE(h.login("admin", "pa55-word"));
	// The in-process unit is stopped before the subprocess part starts.
	unit.stop();

	Sim sim;
	// --error-text given the changePassword call number makes that call fail with ErrorMisc, even
	// without a login.
	ASSERT_TRUE(sim.start({ "--error-text", std::to_string(KaltrionCallChangePassword) }));
	Host r;
	ASSERT_TRUE(sim.connect(r));
	EXPECT_EQ(r.changePassword("wifiAp0", "", "pw").getNumber(), ErrorMisc);
}

// Each entry of samples and status describes one expected raw block, in order.
struct SegmentCase {
	const char*		name;
	MeasureMode		mode;
	BUInt32			numSamples0;
	BUInt32			numSamples2;
	std::vector<BUInt16>	samples;
	std::vector<BUInt16>	status;
};

const BUInt16 R = StatusRun, E0 = StatusEnd0, E1 = StatusEnd1;

// As the table shows, a block carries at most 13 samples. numSamples0 ends a segment, which
// shortens its block and sets E0. numSamples2 ends the run, setting E1 and clearing R. For
// example, repeat with 20 and 60 gives 13 and 7 per segment, three times. Continuous mode, and
// repeat with numSamples0 of 0, have no segments; their last block has status 0.
TEST(SimAids, CaptureSegments){
	std::vector<SegmentCase> cases = {
		{ "one-shot", MeasureModeOneShot, 20, 0, { 13, 7 }, { R, E0 | E1 } },
		{ "one-shot, a whole block", MeasureModeOneShot, 26, 100, { 13, 13 }, { R, E0 | E1 } },
		{ "one-shot, shorter than a block", MeasureModeOneShot, 5, 0, { 5 }, { E0 | E1 } },
		{ "one-shot, ended by numSamples2 first", MeasureModeOneShot, 40, 15, { 13, 2 }, { R, E1 } },
		{ "repeat", MeasureModeRepeat, 20, 60, { 13, 7, 13, 7, 13, 7 }, { R, R | E0, R, R | E0, R, E0 | E1 } },
		{ "repeat, numSamples2 inside a segment", MeasureModeRepeat, 20, 30, { 13, 7, 10 }, { R, R | E0, E1 } },
		{ "repeat, segment of one block", MeasureModeRepeat, 13, 39, { 13, 13, 13 }, { R | E0, R | E0, E0 | E1 } },
		{ "continuous ignores numSamples0", MeasureModeContinuous, 20, 30, { 13, 13, 4 }, { R, R, 0 } },
		{ "repeat without numSamples0", MeasureModeRepeat, 0, 30, { 13, 13, 4 }, { R, R, 0 } },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		Sim sim;
		ASSERT_TRUE(sim.start({ "--fast" }));
		Host h;
		ASSERT_TRUE(sim.connect(h));
		MeasurementConfig mc;
		// The current config is read first, so only the three fields under test change.
		ASSERT_FALSE(h.getMeasurementConfig(false, mc));
		mc.measureMode = c.mode;
		mc.numSamples0 = c.numSamples0;
		mc.numSamples2 = c.numSamples2;
		ASSERT_FALSE(h.setMeasurementConfig(false, mc));
		ASSERT_FALSE(h.sendDataEnable(DataSendRaw));
		ASSERT_FALSE(h.setMode(ModeRun));
		ASSERT_TRUE(h.waitEnd());
		std::vector<DataBlock> raw = h.raw();
		ASSERT_EQ(raw.size(), c.samples.size());
		BUInt64 n = 0;
		for(size_t i = 0; i < raw.size(); i++){
			SCOPED_TRACE(i);
			// Sequence numbers count blocks from 0 through the run, across segment ends.
			EXPECT_EQ(raw[i].sequence, i);
			EXPECT_EQ(raw[i].numSamples, c.samples[i]);
			EXPECT_EQ(raw[i].status, c.status[i]);
			// Each block's time is n × 1e6 / sampleRate after the first block's time; for example,
			// 13 samples at a rate of 1000 give 13000.
			EXPECT_EQ(raw[i].time - raw[0].time, BUInt64(double(n) * 1e6 / mc.sampleRate));
			// Samples go on across segment ends.
			EXPECT_EQ(raw[i].data[0], simSampleValue(1, n, 0));
			n += raw[i].numSamples;
		}
		NodeStatus st;
		ASSERT_FALSE(h.getStatus(st));
		// After the run ends, the unit is back in ModeIdle.
		EXPECT_EQ(st.mode, ModeIdle);
	}
}

// Units of one instrument run the same segments and agree on every block's sequence number.
TEST(SimAids, SegmentsOfSeveralUnitsShareSequenceNumbers){
	SimProcess a, b;
	ASSERT_TRUE(a.start(simProgramPath(), { "--no-pty", "--address", "127.0.3.3", "--port", "0", "--source", "1" }));
	ASSERT_TRUE(b.start(simProgramPath(), { "--no-pty", "--address", "127.0.3.4", "--port", "0", "--source", "2" }));
	Host ha, hb;
	ASSERT_TRUE(ha.open(a.host, a.port));
	ASSERT_TRUE(hb.open(b.host, b.port));
	for(Host* h : { &hb, &ha }){
		MeasurementConfig mc;
		ASSERT_FALSE(h->getMeasurementConfig(false, mc));
		mc.measureMode = MeasureModeRepeat;
		mc.sampleRate = 10000;
		// 30 samples per segment give blocks of 13, 13 and 4, and 90 in all gives three segments,
		// so each run has 9 blocks.
		mc.numSamples0 = 30;
		mc.numSamples2 = 90;
		ASSERT_FALSE(h->setMeasurementConfig(false, mc));
		ASSERT_FALSE(h->sendDataEnable(DataSendRaw));
	}
	// Twice: every run starts again at sequence 0.
	for(int run = 0; run < 2; run++){
		SCOPED_TRACE(run);
		ASSERT_FALSE(hb.setMode(ModeRun));
		ASSERT_FALSE(ha.setMode(ModeRun));
		// waitEnd counts ends over all blocks kept so far, so the second run waits for two.
		ASSERT_TRUE(ha.waitEnd(run + 1));
		ASSERT_TRUE(hb.waitEnd(run + 1));
	}
	std::vector<DataBlock> ra = ha.raw(), rb = hb.raw();
	ASSERT_EQ(ra.size(), 18u);		// 13, 13, 4 per segment, three segments, two runs
	ASSERT_EQ(rb.size(), ra.size());
	for(size_t i = 0; i < ra.size(); i++){
		SCOPED_TRACE(i);
		// i % 9 checks that the sequence restarts at 0 in each run; every third block is the
		// short, E0-marked end of a segment.
		EXPECT_EQ(ra[i].sequence, i % 9);
		EXPECT_EQ(rb[i].sequence, ra[i].sequence);
		EXPECT_EQ(rb[i].numSamples, ra[i].numSamples);
		EXPECT_EQ(rb[i].status, ra[i].status);
		EXPECT_EQ(ra[i].numSamples, (i % 3 == 2) ? 4 : 13);
		EXPECT_EQ(bool(ra[i].status & StatusEnd0), i % 3 == 2);
	}
}

struct FileFixture {
	FileFixture(){
		char tmpl[] = "/tmp/kaltrion-sim-aids-XXXXXX";
		// mkdtemp rewrites the Xs in tmpl in place. On failure root stays empty, which the test
		// asserts against and the destructor skips.
		root = mkdtemp(tmpl) ? tmpl : "";
	}
	~FileFixture(){
		if(!root.empty())
			std::filesystem::remove_all(root);
	}
	void put(const std::string& name, const std::string& content){
		std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
		// The stream is a temporary, closed at the end of this statement, so the file is complete
		// before the program reads it.
		std::ofstream(root + "/" + name) << content;
	}
	std::string root;
};

struct FileCase {
	const char*			name;
	std::vector<std::string>	args;
	std::vector<std::string>	env;
	// Runs against a host already connected to a program serving the fixture's root.
	std::function<void(Host&, FileFixture&)> check;
};

TEST(SimAids, FileFaults){
	// Byte i of the 1300-byte log is 'a' + i % 26, so the first byte read is 'a'.
	std::string log(1300, 'x');
	for(size_t i = 0; i < log.size(); i++)
		log[i] = char('a' + i % 26);
	std::vector<FileCase> cases = {
		{ "no SD card", { "--no-sdcard" }, {}, [](Host& h, FileFixture& f){
			FilesysInfo fs;
			EXPECT_EQ(h.filesysInfo("/sdcard", fs).getNumber(), ErrorNotAvailable);
			EXPECT_FALSE(h.filesysInfo("/internal", fs));
			FileInfo fi;
			EXPECT_EQ(h.fileList("/sdcard/data", 0, fi).getNumber(), ErrorNotAvailable);
			BUInt32 handle;
			EXPECT_EQ(h.fileOpen("/sdcard/data/x", "w", handle).getNumber(), ErrorNotAvailable);
			// The refused calls create no sdcard directory under the root.
			EXPECT_FALSE(std::filesystem::exists(f.root + "/sdcard"));
		} },
		{ "read length above 512", { "--file-read-length", "513" }, {}, [](Host& h, FileFixture&){
			BUInt32 handle;
			ASSERT_FALSE(h.fileOpen("/internal/data/log1.kaltr", "r", handle));
			FileData d;
			ASSERT_FALSE(h.fileRead(handle, 0, 512, d));
			// --file-read-length makes a read report 513 bytes although 512 were asked. Reading at
			// offset 1300, the file's length, gives ErrorEndOfFile.
			EXPECT_EQ(d.length, 513u);
			EXPECT_EQ(d.data[0], 'a');
			EXPECT_EQ(h.fileRead(handle, 1300, 512, d).getNumber(), ErrorEndOfFile);
		} },
		{ "empty successful read", { "--file-read-length", "0" }, {}, [](Host& h, FileFixture&){
			BUInt32 handle;
			ASSERT_FALSE(h.fileOpen("/internal/data/log1.kaltr", "r", handle));
			FileData d;
			ASSERT_FALSE(h.fileRead(handle, 0, 512, d));
			EXPECT_EQ(d.length, 0u);
		} },
		{ "read error after two reads", { "--file-read-error-after", "2" }, {}, [](Host& h, FileFixture&){
			// The second open again has two good reads, so the count starts anew with each open;
			// after it, every read fails with ErrorFile.
			for(int file = 0; file < 2; file++){
				BUInt32 handle;
				ASSERT_FALSE(h.fileOpen("/internal/data/log1.kaltr", "r", handle));
				FileData d;
				EXPECT_FALSE(h.fileRead(handle, 0, 512, d));
				EXPECT_FALSE(h.fileRead(handle, 512, 512, d));
				EXPECT_EQ(h.fileRead(handle, 1024, 512, d).getNumber(), ErrorFile);
				EXPECT_EQ(h.fileRead(handle, 1024, 512, d).getNumber(), ErrorFile);
				ASSERT_FALSE(h.fileClose(handle));
			}
		} },
		{ "endless listing", { "--file-list-endless" }, {}, [](Host& h, FileFixture&){
			FileInfo fi;
			ASSERT_FALSE(h.fileList("/internal/data", 0, fi));
			EXPECT_STREQ(fi.name, "log1.kaltr");
			EXPECT_EQ(fi.fileLength, 1300u);
			// Only position 0 is the real file; every other position, up to 0xFFFFFFFF, yields a
			// made-up file named after it.
			for(BUInt32 pos : { 1u, 2u, 100000u, 0xFFFFFFFFu }){
				ASSERT_FALSE(h.fileList("/internal/data", pos, fi)) << pos;
				EXPECT_EQ(recordText(fi.name), BString("endless") + pos + ".kaltr");
				EXPECT_EQ(fi.fileType, FileTypeFile);
			}
		} },
		{ "writes need a login", { "--files-need-login", "--user", "admin" }, { "KALTRION_SIM_PASSWORD=pa55" }, [](Host& h, FileFixture& f){
			BUInt32 handle, reading;
			for(const char* mode : { "w", "a", "r+", "w+" })
				EXPECT_EQ(h.fileOpen("FirmwareCpu", mode, handle).getNumber(), ErrorAccessDenied) << mode;
			ASSERT_FALSE(h.fileOpen("/internal/data/log1.kaltr", "r", reading));
			FileData d;
			// Only the length is set here; the write is refused before any data matters.
			d.length = 3;
			EXPECT_EQ(h.fileWrite(reading, 0, d).getNumber(), ErrorAccessDenied);
			EXPECT_FALSE(std::filesystem::exists(f.root + "/FirmwareCpu"));
			ASSERT_FALSE(h.login("admin", "pa55"));
			ASSERT_FALSE(h.fileOpen("FirmwareCpu", "w", handle));
			memcpy(d.data, "abc", 3);
			EXPECT_FALSE(h.fileWrite(handle, 0, d));
			EXPECT_FALSE(h.fileClose(handle));
			EXPECT_EQ(std::filesystem::file_size(f.root + "/FirmwareCpu"), 3u);
			ASSERT_FALSE(h.logout());
			EXPECT_EQ(h.fileOpen("FirmwareCpu", "w", handle).getNumber(), ErrorAccessDenied);
		} },
	};
	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		// Each case gets a fresh directory and program. The log placed at internal/data is what
		// the unit serves as /internal/data/log1.kaltr.
		FileFixture f;
		ASSERT_FALSE(f.root.empty());
		f.put("internal/data/log1.kaltr", log);
		Sim sim;
		std::vector<std::string> args = c.args;
		args.insert(args.end(), { "--files", f.root });
		ASSERT_TRUE(sim.start(args, c.env));
		Host h;
		ASSERT_TRUE(sim.connect(h));
		c.check(h, f);
	}
}

}
