// KaltrionUnit against the simulated unit (the kaltrion-sim program), reached
// through its device URL: over TCP on a loopback address and over a real pty.
// The connection tests run once per transport (parameter: the URL's kind).
#include "KaltrionUnit.h"
#include "ChildRun.h"
#include <gtest/gtest.h>
#include <errno.h>
#include <sched.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace KaltrionApi;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

double secondsSince(Clock::time_point t){
	return std::chrono::duration<double>(Clock::now() - t).count();
}

template <class Pred> bool waitFor(Pred pred, double seconds = 10.0){
	auto	t = Clock::now();
	while(!pred()){
		if(secondsSince(t) > seconds)
			return false;
		usleep(5000);
	}
	return true;
}

// The value the simulated unit sends for source s, sample n, analogue word c,
// and its digital word (as its documentation states them).
float simValue(unsigned source, unsigned long n, unsigned c){
	return float((n * 8 + c) % 65536) + float(source) * 0.25f;
}
BUInt32 simDigital(unsigned long n){
	return BUInt32(n % 256);
}

// One kaltrion-sim process on its own 127.x.y.z address (so that tests of
// several programs can run side by side on port 40358).
class SimProcess {
public:
	explicit SimProcess(std::vector<std::string> args = {}){
		static std::atomic<int>	count{0};

		for(int attempt = 0; (attempt < 8) && !ok(); attempt++){
			int	n = count++;
			oaddress = "127." + std::to_string(100 + getpid() % 100) + "." + std::to_string(1 + (getpid() / 100) % 250) +
				"." + std::to_string(1 + n % 250);
			start(args);
		}
	}
	~SimProcess(){ kill(SIGTERM); }

	bool		ok() const { return !otcp.empty() || !opty.empty(); }
	std::string	url(const std::string& kind) const {
		if(kind == "tcp")
			return "vrexn://" + oaddress;
		if(kind == "pty")
			return "vrexs://" + opty;
		return "";
	}
	std::string	address() const { return oaddress; }

	// Ends the unit: with SIGKILL as if its power went, without an orderly close.
	void		kill(int sig = SIGKILL){
		if(opid > 0){
			::kill(opid, sig);
			int	status;
			auto	t = Clock::now();
			// A unit still pushing into a pty that nobody reads may not get
			// to its orderly end; it is then killed.
			while((waitpid(opid, &status, WNOHANG) == 0) && (secondsSince(t) < 2))
				usleep(10000);
			if(secondsSince(t) >= 2){
				::kill(opid, SIGKILL);
				waitpid(opid, &status, 0);
			}
			opid = -1;
		}
		if(ofd >= 0)
			::close(ofd);
		ofd = -1;
	}

private:
	void		start(const std::vector<std::string>& extra){
		std::string			program = std::string(KALTRION_BINARY_DIR) + "/sim/kaltrion-sim";
		std::vector<std::string>	args = {program, "--address", oaddress};
		std::vector<char*>		argv;
		posix_spawn_file_actions_t	actions;
		int				p[2];

		args.insert(args.end(), extra.begin(), extra.end());
		for(auto& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(0);

		if(pipe2(p, O_CLOEXEC) < 0)
			return;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, p[1], 1);
		if(posix_spawn(&opid, program.c_str(), &actions, 0, argv.data(), environ) != 0)
			opid = -1;
		posix_spawn_file_actions_destroy(&actions);
		::close(p[1]);
		ofd = p[0];
		if(opid < 0)
			return;

		bool		wantTcp = std::find(extra.begin(), extra.end(), "--no-tcp") == extra.end();
		bool		wantPty = std::find(extra.begin(), extra.end(), "--no-pty") == extra.end();
		auto		hasLine = [](const std::string& out, const char* key){
			size_t	i = out.find(key);
			return (i != std::string::npos) && (out.find('\n', i) != std::string::npos);
		};
		std::string	out;
		auto		t = Clock::now();
		while((secondsSince(t) < 20) && ((wantTcp && !hasLine(out, "tcp ")) || (wantPty && !hasLine(out, "pty ")))){
			pollfd	pfd{ofd, POLLIN, 0};
			char	buf[256];
			if(poll(&pfd, 1, 200) != 1)
				continue;
			ssize_t	r = ::read(ofd, buf, sizeof(buf));
			if(r <= 0)
				break;
			out.append(buf, r);
		}
		size_t	i;
		if((i = out.find("tcp ")) != std::string::npos)
			otcp = out.substr(i + 4, out.find('\n', i) - i - 4);
		if((i = out.find("pty ")) != std::string::npos)
			opty = out.substr(i + 4, out.find('\n', i) - i - 4);
		if(!ok())
			kill(SIGKILL);
	}

	std::string	oaddress;
	std::string	otcp;
	std::string	opty;
	pid_t		opid = -1;
	int		ofd = -1;
};

// A unit that records what its hooks see.
class TestUnit : public KaltrionUnit {
public:
	explicit TestUnit(Bool threaded = true) : KaltrionUnit(threaded, 2048){
		if(threaded)
			start();
	}
	~TestUnit(){ stop(); }

	void		disconnected() override { odisconnects++; }
	void		sendDataServe1(const DataBlock& block) override {
		size_t				size = 28 + size_t(block.numChannels) * block.numSamples * 4;
		const char*			p = reinterpret_cast<const char*>(&block);
		std::lock_guard<std::mutex>	lock(olock);
		if(oblocks.size() < 2000)
			oblocks.push_back(std::string(p, (block.type == DataTypeFloat32) ? size : sizeof(DataBlock)));
		oblockCount++;
	}

	// Test seam: hook run by the receive thread after a failed wait (null: none).
	void		holdWaitFailures(void (*hook)(KaltrionUnit&)){ otestWaitFailed = hook; }
	// Sets the reply time-out while no call of another thread is in progress;
	// gives the one before.
	BTimeout	setReplyTimeout(BTimeout timeout){
		BMutexLock	lock(olockCall);
		return setTimeout(timeout);
	}
	int		disconnects() const { return odisconnects; }
	bool		callInFlight(){ return replyAwaited(); }
	int		blockCount() const { return oblockCount; }
	std::vector<std::string> blocks(){ std::lock_guard<std::mutex> lock(olock); return oblocks; }
	size_t		channelsCached() const { return ochannels.size(); }
	const ChannelConfig& channel(int i) const { return ochannels[i]; }
	const MeasurementConfig& measurementCached() const { return oconfigMeasurement; }
	NodeInfo&	nodeInfo(){ return onodeInfo; }
	Information&	information(){ return oinfo; }

private:
	std::atomic<int>		odisconnects{0};
	std::atomic<int>		oblockCount{0};
	std::mutex			olock;
	std::vector<std::string>	oblocks;
};

float blockValue(const std::string& b, size_t index){
	float	v;
	memcpy(&v, b.data() + 28 + 4 * index, 4);
	return v;
}

// Starts a run that pushes raw blocks to this connection.
BError startCapture(KaltrionUnit& unit){
	BError	err;
	if((err = unit.sendDataEnable(DataSendRaw)))
		return err;
	return unit.setMode(ModeRun);
}

// CPU time this process used, in seconds.
double cpuSeconds(){
	rusage	u;
	getrusage(RUSAGE_SELF, &u);
	return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class UnitTest : public ::testing::TestWithParam<std::string> {
protected:
	// Starts a simulated unit with extra options and gives its URL for this transport.
	std::string simStart(std::vector<std::string> args = {}){
		osim.reset(new SimProcess(args));
		if(!osim->ok())
			return "";
		return osim->url(GetParam());
	}
	void TearDown() override {
		KaltrionUnit::blockNumChannels = 16;
		KaltrionUnit::blockNumSamples = 13;
	}
	std::unique_ptr<SimProcess>	osim;
};

}

TEST_P(UnitTest, ConnectsAndIdentifies){
	std::string	url = simStart({"--serial", "SN-4242"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty()) << "the simulated unit did not start";
	ASSERT_FALSE(unit.connect(url.c_str()));
	EXPECT_EQ(unit.device(), BString(url.c_str()));
	EXPECT_EQ(unit.serialNumber(), BString("SN-4242"));
	EXPECT_EQ(unit.numChannels(), 16u);
	ASSERT_EQ(unit.channelsCached(), 16u);
	for(int c = 0; c < 16; c++)
		EXPECT_EQ(unit.channel(c).number, c);
	EXPECT_EQ(unit.nodeInfo().apiVersion, 2u);

	BString	expect;
	NodeInfo&	n = unit.nodeInfo();
	expect.printf("Type: %d Api: %d FVer: %d.%d.%d", n.hardwareVersion.type, 2, n.softwareVersion.ver0, n.softwareVersion.ver1,
		n.softwareVersion.ver2);
	EXPECT_EQ(unit.info(), expect);

	// Connecting a connected unit closes the old connection first.
	ASSERT_FALSE(unit.connect(url.c_str()));
	NodeStatus	status;
	EXPECT_FALSE(unit.getStatus(status));
	unit.disconnect();
	usleep(200000);
	EXPECT_EQ(unit.disconnects(), 0);
}

// The calls of the unit's interface that need no set-up, each answered.
TEST_P(UnitTest, CallsAreAnswered){
	std::string	url = simStart();
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));

	NodeInfo		nodeInfo;
	NodeStatus		status;
	Information		info;
	InfoBlock		infoBlock;
	ChannelConfig		channel;
	Configuration		config;
	MeasurementConfig	measure;
	AwgConfig		awg;
	BoardConfig		board;
	BUInt32			bits = 0;
	Bool			state = false;

	EXPECT_FALSE(unit.getNodeInfo(nodeInfo));
	EXPECT_STREQ(nodeInfo.serialNumber, "SIM0001");
	EXPECT_FALSE(unit.getStatus(status));
	EXPECT_FALSE(unit.getInformation(info));
	EXPECT_EQ(info.numChannels, 16);
	EXPECT_FALSE(unit.getInfoBlock(infoBlock));
	EXPECT_FALSE(unit.getChannelConfig(3, channel));
	EXPECT_EQ(channel.number, 3);
	EXPECT_FALSE(unit.getConfig(config));
	EXPECT_FALSE(unit.setConfig(config));
	EXPECT_FALSE(unit.getMeasurementConfig(false, measure));
	EXPECT_FALSE(unit.getAwgConfig(false, awg));
	EXPECT_FALSE(unit.setAwgConfig(false, awg));
	EXPECT_FALSE(unit.setDigital(0x5));
	EXPECT_FALSE(unit.getDigital(bits));
	EXPECT_FALSE(unit.getSwitch(0, state));
	EXPECT_FALSE(unit.alarmsClear(0xFFFF));
	EXPECT_FALSE(unit.getBoardConfig(board));
	EXPECT_FALSE(unit.setMode(ModeIdle));
	EXPECT_FALSE(unit.sendDataEnable(DataSendOff));
	unit.sendTime(BTimeUs());
	unit.sendMessage(MessageSourceGeneral, "hello");
	EXPECT_FALSE(unit.getStatus(status));		// the one-way calls left the stream in step

	// The unit refuses a login it does not know: the error comes back as the unit's.
	BError	err = unit.login("nobody", "x");
	EXPECT_EQ(err.getNumber(), int(ErrorAccessDenied));
}

// The two set-calls that the connection caches.
TEST_P(UnitTest, SetCallsAreCached){
	std::string	url = simStart();
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));

	MeasurementConfig	measure;
	ASSERT_FALSE(unit.getMeasurementConfig(false, measure));
	measure.sampleRate = 2000;
	ASSERT_FALSE(unit.setMeasurementConfig(false, measure));
	EXPECT_EQ(unit.measurementCached().sampleRate, 2000);

	ChannelConfig	channel = unit.channel(5);
	strcpy(channel.name, "Pressure");
	ASSERT_FALSE(unit.setChannelConfig(5, channel));
	EXPECT_STREQ(unit.channel(5).name, "Pressure");

	// A channel past the cached ones: the call is made, nothing is cached.
	ChannelConfig	other;
	unit.setChannelConfig(200, other);
	EXPECT_EQ(unit.channelsCached(), 16u);
}

// Raw blocks arrive converted: 16 channels, the digital bits as 0.0 and 1.0.
TEST_P(UnitTest, DataBlocksAreConverted){
	std::string	url = simStart({"--fast"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	ASSERT_FALSE(startCapture(unit));
	ASSERT_TRUE(waitFor([&]{ return unit.blockCount() >= 50; }));
	EXPECT_FALSE(unit.setMode(ModeIdle));

	auto	blocks = unit.blocks();
	ASSERT_GE(blocks.size(), 50u);
	for(size_t i = 0; i < 50; i++){
		DataBlock	head;
		memcpy(static_cast<void*>(&head), blocks[i].data(), 28);
		ASSERT_EQ(head.type, DataTypeFloat32);
		ASSERT_EQ(head.numChannels, 16);
		ASSERT_EQ(head.numSamples, 13);
		EXPECT_EQ(head.sequence, i);
		EXPECT_TRUE(head.status & StatusRun);
		for(unsigned s = 0; s < head.numSamples; s++){
			unsigned long	n = head.sequence * 13UL + s;
			for(unsigned c = 0; c < 8; c++)
				ASSERT_EQ(blockValue(blocks[i], s * 16 + c), simValue(head.source, n, c)) << "block " << i;
			for(unsigned b = 0; b < 8; b++)
				ASSERT_EQ(blockValue(blocks[i], s * 16 + 8 + b), ((simDigital(n) >> b) & 1) ? 1.0f : 0.0f) << "block " << i;
		}
	}
}

// The unit goes away in the middle of a capture: the lost-unit path runs
// once, the receive thread does not spin, and calls fail at once.
TEST_P(UnitTest, UnitLostMidCapture){
	std::string	url = simStart();
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	ASSERT_FALSE(startCapture(unit));
	ASSERT_TRUE(waitFor([&]{ return unit.blockCount() >= 5; }));

	osim->kill(SIGKILL);
	ASSERT_TRUE(waitFor([&]{ return unit.disconnects() > 0; }));

	double	cpu = cpuSeconds();
	usleep(1000000);
	EXPECT_LT(cpuSeconds() - cpu, 0.5) << "a thread kept running after the unit was lost";
	EXPECT_EQ(unit.disconnects(), 1);

	NodeStatus	status;
	auto		t = Clock::now();
	BError		err = unit.getStatus(status);
	EXPECT_EQ(err.getNumber(), int(ErrorNotAvailable));
	EXPECT_STREQ(err.str(), "No connection");
	EXPECT_LT(secondsSince(t), 1.0);
}

// A reply later than the reply time-out: the call ends with "Timeout" and the
// late reply does not reach the next call.
TEST_P(UnitTest, ReplySlowerThanTheTimeout){
	std::string	url = simStart({"--delay-ms", "1500", "--channels", "0"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	unit.setTimeout(500000);

	NodeStatus	status;
	auto		t = Clock::now();
	BError		err = unit.getStatus(status);
	EXPECT_EQ(err.getNumber(), int(ErrorTimeout));
	EXPECT_STREQ(err.str(), "Timeout");
	EXPECT_LT(secondsSince(t), 5.0);

	unit.setTimeout(20000000);
	NodeInfo	nodeInfo;
	EXPECT_FALSE(unit.getNodeInfo(nodeInfo));
	EXPECT_STREQ(nodeInfo.serialNumber, "SIM0001");
	EXPECT_EQ(unit.disconnects(), 0);
}

// disconnect() is not a lost unit; the unit connects again afterwards.
TEST_P(UnitTest, DisconnectAndReconnectDuringCapture){
	std::string	url = simStart();
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	for(int i = 0; i < 4; i++){
		ASSERT_FALSE(unit.connect(url.c_str())) << "round " << i;
		ASSERT_FALSE(startCapture(unit));
		int	before = unit.blockCount();
		ASSERT_TRUE(waitFor([&]{ return unit.blockCount() > before; }));
		auto	t = Clock::now();
		unit.disconnect();
		EXPECT_LT(secondsSince(t), 5.0);
	}
	usleep(200000);
	EXPECT_EQ(unit.disconnects(), 0);

	NodeStatus	status;
	EXPECT_EQ(unit.getStatus(status).getNumber(), int(ErrorNotAvailable));
}

// Destroying a unit whose thread is receiving blocks ends the thread.
TEST_P(UnitTest, DestroyWhileReceiving){
	std::string	url = simStart({"--fast"});

	ASSERT_FALSE(url.empty());
	auto	done = std::async(std::launch::async, [&]{
		TestUnit	unit;
		if(unit.connect(url.c_str()) || startCapture(unit))
			return false;
		waitFor([&]{ return unit.blockCount() >= 20; });
		return true;
	});
	ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	EXPECT_TRUE(done.get());
}

// Calls from two threads while blocks stream in (a TSan run checks the sharing).
TEST_P(UnitTest, CallsFromTwoThreadsDuringCapture){
	std::string	url = simStart({"--fast"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	unit.setReplyTimeout(30000000);		// replies come behind a stream of blocks on a loaded machine
	ASSERT_FALSE(startCapture(unit));

	auto	caller = [&]{
		int	failures = 0;
		for(int i = 0; i < 30; i++){
			NodeStatus	status;
			if(unit.getStatus(status))
				failures++;
		}
		return failures;
	};
	auto	a = std::async(std::launch::async, caller);
	auto	b = std::async(std::launch::async, caller);
	EXPECT_EQ(a.get(), 0);
	EXPECT_EQ(b.get(), 0);
	EXPECT_TRUE(waitFor([&]{ return unit.blockCount() > 0; }));
	EXPECT_FALSE(unit.setMode(ModeIdle));
}

// One thread makes calls while another disconnects: the transport is never
// deleted under the caller (ASan and TSan runs). A call whose reply was lost
// in the disconnect ends with the reply time-out, 2 s here.
TEST_P(UnitTest, DisconnectWhileAnotherThreadCalls){
	std::string	url = simStart({"--fast"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	for(int i = 0; i < 5; i++){
		std::atomic<bool>	done{false};
		std::atomic<int>	calls{0};

		// connect() sets the 20 s reply time-out of a unit connection for
		// its own calls: the 2 s of the round before does not hold for them.
		BError	err = unit.connect(url.c_str());
		ASSERT_FALSE(err) << "round " << i << ": " << err.str();
		EXPECT_EQ(unit.setReplyTimeout(2000000), 20000000u) << "round " << i;
		ASSERT_FALSE(startCapture(unit));
		auto	caller = std::async(std::launch::async, [&]{
			while(!done){
				NodeStatus	status;
				unit.getStatus(status);
				calls++;
			}
		});
		// The disconnect comes a little later in each round, once calls run.
		EXPECT_TRUE(waitFor([&]{ return calls > 0; }, 30)) << "round " << i;
		usleep(20000 * i);
		unit.disconnect();
		done = true;
		ASSERT_EQ(caller.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	}
	EXPECT_EQ(unit.disconnects(), 0);
}

// The unit goes away while a call waits for its reply: the call ends (with
// the reply time-out at the latest) and the loss is reported once.
TEST_P(UnitTest, UnitLostWhileACallWaits){
	std::string	url = simStart({"--delay-ms", "1000", "--channels", "0"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	unit.setTimeout(120000000);

	// The call ends because the connection is lost, not by its time-out.
	auto	call = std::async(std::launch::async, [&]{
		NodeStatus	status;
		return unit.getStatus(status);
	});
	ASSERT_TRUE(waitFor([&]{ return unit.callInFlight(); }, 30)) << "the call was not sent";
	osim->kill(SIGKILL);
	ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_EQ(call.get().getNumber(), int(ErrorComms));
	ASSERT_TRUE(waitFor([&]{ return unit.disconnects() > 0; }));
	usleep(200000);
	EXPECT_EQ(unit.disconnects(), 1);
}

// A call of the identification that fails: its error, and no transport kept.
TEST_P(UnitTest, IdentificationFailureLeavesNoTransport){
	std::string	url = simStart({"--error-text", "12"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	BError	err = unit.connect(url.c_str());
	EXPECT_EQ(err.getNumber(), int(ErrorMisc));
	EXPECT_LE(err.getString().len(), 32);
	EXPECT_EQ(unit.channelsCached(), 0u);

	NodeStatus	status;
	EXPECT_EQ(unit.getStatus(status).getNumber(), int(ErrorNotAvailable));
	EXPECT_EQ(unit.disconnects(), 0);
}

// Raw blocks outside the unit's format are dropped with the samples message.
TEST_P(UnitTest, MalformedRawBlocksAreDropped){
	for(auto args : std::vector<std::vector<std::string>>{{"--block-samples", "14"}, {"--block-words", "8"}, {"--block-words", "10"}}){
		std::string	url = simStart(args);
		TestUnit	unit;

		ASSERT_FALSE(url.empty());
		ASSERT_FALSE(unit.connect(url.c_str()));
		testing::internal::CaptureStdout();
		ASSERT_FALSE(startCapture(unit));
		EXPECT_TRUE(waitFor([&]{ BString why; return unit.dataDropped(why) > 0; })) << args[0] << " " << args[1];
		unit.setMode(ModeIdle);
		unit.disconnect();
		std::string	out = testing::internal::GetCapturedStdout();

		// Only the closing block of 0 samples may pass.
		for(auto& b : unit.blocks()){
			DataBlock	head;
			memcpy(static_cast<void*>(&head), b.data(), 28);
			EXPECT_EQ(head.numSamples, 0) << args[0] << " " << args[1];
		}
		// One report for the run, at the disconnect, with the count.
		const std::string	text = "KaltrionUnit::sendDataServe: invalid number of samples in block, ignoring block (";
		size_t			at = out.find(text);
		EXPECT_NE(at, std::string::npos) << args[0] << " " << args[1] << ": " << out;
		EXPECT_EQ(out.find(text, at + 1), std::string::npos) << "reported more than once: " << out;
	}
}

// A unit with fewer than 16 channels connects, and its blocks are dropped.
TEST_P(UnitTest, UnitWithoutChannels){
	std::string	url = simStart({"--channels", "0"});
	TestUnit	unit;

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	EXPECT_EQ(unit.channelsCached(), 0u);
	testing::internal::CaptureStdout();
	ASSERT_FALSE(startCapture(unit));
	EXPECT_TRUE(waitFor([&]{ BString why; return unit.dataDropped(why) > 0; }));
	unit.setMode(ModeIdle);
	unit.disconnect();
	std::string	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(unit.blockCount(), 0);
	const std::string	text = "KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block (";
	size_t			at = out.find(text);
	EXPECT_NE(at, std::string::npos) << out;
	EXPECT_EQ(out.find(text, at + 1), std::string::npos) << "reported more than once: " << out;
}

// The geometry grows after the unit made its buffer: blocks that no longer
// fit are dropped, never written past the buffer (ASan run).
TEST_P(UnitTest, GeometryChangedAfterConstruction){
	std::string	url = simStart({"--fast"});

	ASSERT_FALSE(url.empty());
	KaltrionUnit::blockNumSamples = 4;
	TestUnit	unit;
	KaltrionUnit::blockNumSamples = 13;

	ASSERT_FALSE(unit.connect(url.c_str()));
	testing::internal::CaptureStdout();
	ASSERT_FALSE(startCapture(unit));
	EXPECT_TRUE(waitFor([&]{ BString why; return unit.dataDropped(why) > 0; }));
	unit.setMode(ModeIdle);
	unit.disconnect();
	std::string	out = testing::internal::GetCapturedStdout();
	for(auto& b : unit.blocks()){
		DataBlock	head;
		memcpy(static_cast<void*>(&head), b.data(), 28);
		EXPECT_LE(head.numSamples, 8);		// 16 × 8 floats fit the 496-byte minimum
	}
	EXPECT_NE(out.find("invalid number of samples in block"), std::string::npos);
}

// A polled (unthreaded) unit reads its replies itself.
TEST_P(UnitTest, UnthreadedUnitMakesCalls){
	std::string	url = simStart();
	TestUnit	unit(false);

	ASSERT_FALSE(url.empty());
	ASSERT_FALSE(unit.connect(url.c_str()));
	NodeStatus	status;
	EXPECT_FALSE(unit.getStatus(status));
	EXPECT_EQ(unit.numChannels(), 16u);
}

TEST_P(UnitTest, ConnectWhereNothingAnswers){
	TestUnit	unit;
	std::string	url = "vrexs:///dev/no-such-tty";

	// The address of a simulated unit that has gone: nothing listens there.
	if(GetParam() == "tcp"){
		SimProcess	sim({"--no-pty"});
		ASSERT_TRUE(sim.ok());
		url = "vrexn://" + sim.address();
		sim.kill(SIGKILL);
	}
	auto	t = Clock::now();
	BError	err = unit.connect(url.c_str());
	EXPECT_EQ(err.getNumber(), int(ErrorMisc));
	EXPECT_STREQ(err.str(), "No connection\n");
	EXPECT_LT(secondsSince(t), 25.0);
	NodeStatus	status;
	EXPECT_EQ(unit.getStatus(status).getNumber(), int(ErrorNotAvailable));
}

INSTANTIATE_TEST_SUITE_P(Transports, UnitTest, ::testing::Values("tcp", "pty"),
	[](const ::testing::TestParamInfo<std::string>& info){ return info.param; });

// The orderly close of a TCP connection by the unit mid-capture (its
// --disconnect-after fault): reported once, nothing hangs.
TEST(UnitTcp, UnitClosesTheConnectionMidCapture){
	SimProcess	sim({"--fast", "--disconnect-after", "40", "--no-pty"});
	TestUnit	unit;

	ASSERT_TRUE(sim.ok());
	ASSERT_FALSE(unit.connect(sim.url("tcp").c_str()));
	ASSERT_FALSE(startCapture(unit));
	ASSERT_TRUE(waitFor([&]{ return unit.disconnects() > 0; }));
	usleep(300000);
	EXPECT_EQ(unit.disconnects(), 1);
	EXPECT_GE(unit.blockCount(), 1);

	// The unit is still there: connecting again works.
	ASSERT_FALSE(unit.connect(sim.url("tcp").c_str()));
	NodeStatus	status;
	EXPECT_FALSE(unit.getStatus(status));
}

// A unit written from the packet tables alone, on a pty: it answers
// getNodeInfo (a serial number that fills its 12 characters), getInformation
// (numChannels channels) and getChannelConfig, and refuses the configuration
// of channel failChannel (none when it is negative).
class TablePeer {
public:
	explicit TablePeer(int numChannels = 8, int failChannel = 5) : onumChannels(numChannels), ofailChannel(failChannel){
		char	name[128];
		EXPECT_EQ(openpty(&omaster, &oslave, name, 0, 0), 0);
		opath = name;
		othread = std::thread([this]{ serve(); });
	}
	~TablePeer(){
		stopServing();
		if(omaster >= 0)
			::close(omaster);
		::close(oslave);
	}
	std::string	url() const { return "vrexs://" + opath; }
	int		channelRequests() const { return ochannelRequests; }
	int		requests() const { return orequests; }

	// The unit's side closes: the host's side of the pty is hung up.
	void		endLine(){
		stopServing();
		::close(omaster);
		omaster = -1;
	}

	// The line ends in the middle of a packet: the first 8 bytes of a pushed
	// block's head, then, once the host has read them, the unit's side closes
	// (the host's side of the pty is hung up: reads give end of file). False
	// when the host did not read the bytes within 10 s.
	// Sends the first half of a packet head and waits until the host has read
	// it: bytesRead gives the bytes the host's reader has read so far.
	bool		sendHalfPacket(const std::function<long long()>& bytesRead){
		const unsigned char	half[8] = { 0x42, 0x55, 0x00, 0x02, 0x01, 0x00, 0x02, 0x00 };
		int			queued = 0;
		auto			t = Clock::now();
		long long		before;

		stopServing();
		before = bytesRead();
		EXPECT_EQ(::write(omaster, half, sizeof(half)), ssize_t(sizeof(half)));
		while(secondsSince(t) < 10){
			if((ioctl(oslave, FIONREAD, &queued) == 0) && (queued == 0) && (bytesRead() >= before + long(sizeof(half))))
				return true;
			usleep(1000);
		}
		return false;
	}
	// The unit's side closes: the host's side hangs up.
	void		closeLine(){
		::close(omaster);
		omaster = -1;
	}

private:
	bool	readExact(void* data, size_t n){
		char*	p = static_cast<char*>(data);
		while(n){
			pollfd	pfd{omaster, POLLIN, 0};
			if(ostop)
				return false;
			if(poll(&pfd, 1, 50) != 1)
				continue;
			ssize_t	r = ::read(omaster, p, n);
			if(r <= 0)
				return false;
			p += r;
			n -= r;
		}
		return true;
	}
	void	put16(std::string& s, BUInt16 v){ s += char(v & 0xFF); s += char(v >> 8); }
	void	stopServing(){
		ostop = true;
		if(othread.joinable())
			othread.join();
	}
	void	reply(const unsigned char* head, const std::string& outputs, BInt16 number, const std::string& text, bool errorOnly){
		std::string	r;
		std::string	record(40, '\0');
		BUInt16		from = BUInt16(head[6] | (head[7] << 8));
		BUInt16		cmd = BUInt16(head[8] | (head[9] << 8));

		record[0] = char(number & 0xFF);
		record[1] = char((number >> 8) & 0xFF);
		memcpy(&record[2], text.data(), std::min<size_t>(text.size(), 31));
		put16(r, 0x5542);
		put16(r, BUInt16(16 + outputs.size() + 40));
		put16(r, from);
		put16(r, 1);
		put16(r, cmd | 0x8000);
		put16(r, errorOnly ? 1 : 0);
		r.append(4, '\0');
		r += outputs;
		r += record;
		EXPECT_EQ(::write(omaster, r.data(), r.size()), ssize_t(r.size()));
	}
	void	serve(){
		unsigned char	head[16];
		unsigned char	payload[2048];

		while(readExact(head, 16)){
			BUInt16	length = BUInt16(head[2] | (head[3] << 8));
			BUInt16	cmd = BUInt16(head[8] | (head[9] << 8));

			if((head[0] != 0x42) || (head[1] != 0x55) || (length < 16) || (length > 2048) || !readExact(payload, length - 16))
				return;
			orequests++;
			if(cmd == 1){
				std::string	nodeInfo(52, '\0');
				nodeInfo[0] = 2;					// apiVersion
				memcpy(&nodeInfo[32], "PEER12345678", 12);		// serialNumber, no NUL
				nodeInfo[44] = 1;					// securityMode
				reply(head, nodeInfo, 0, "", false);
			}
			else if(cmd == 10){
				std::string	info(152, '\0');
				info[53] = char(onumChannels);				// numChannels
				reply(head, info, 0, "", false);
			}
			else if(cmd == 12){
				BUInt32		channel = payload[0] | (payload[1] << 8) | (payload[2] << 16) | (BUInt32(payload[3]) << 24);
				std::string	config(136, '\0');
				ochannelRequests++;
				config[0] = char(channel);
				if(int(channel) == ofailChannel)
					reply(head, "", 19, "no channel " + std::to_string(channel), true);
				else
					reply(head, config, 0, "", false);
			}
			else{
				reply(head, "", 5, "No such function", true);
			}
		}
	}

	int			onumChannels;
	int			ofailChannel;
	int			omaster = -1;
	int			oslave = -1;
	std::string		opath;
	std::thread		othread;
	std::atomic<bool>	ostop{false};
	std::atomic<int>	ochannelRequests{0};
	std::atomic<int>	orequests{0};
};

// A failed getChannelConfig for channel 5 of 8: connect returns that error
// unchanged, keeps the five channels read before and holds no transport.
TEST(UnitTable, ChannelFailureDuringIdentification){
	TablePeer	peer;
	TestUnit	unit;

	BError	err = unit.connect(peer.url().c_str());
	EXPECT_EQ(err.getNumber(), 19);
	EXPECT_STREQ(err.str(), "no channel 5");
	EXPECT_EQ(peer.channelRequests(), 6);
	EXPECT_EQ(unit.channelsCached(), 5u);
	EXPECT_EQ(unit.numChannels(), 8u);
	EXPECT_EQ(unit.serialNumber(), BString("PEER12345678"));

	NodeStatus	status;
	EXPECT_EQ(unit.getStatus(status).getNumber(), int(ErrorNotAvailable));
	usleep(200000);
	EXPECT_EQ(unit.disconnects(), 0);
}

namespace {

std::string readText(const std::string& path){
	char	buf[512] = {};
	int	fd = ::open(path.c_str(), O_RDONLY);

	if(fd < 0)
		return "";
	ssize_t	n = ::read(fd, buf, sizeof(buf) - 1);
	::close(fd);
	return n > 0 ? std::string(buf, n) : "";
}

// The unit's receive thread: the thread named "KaltrionUnit"; -1 when none.
pid_t receiveThread(){
	pid_t	tid = -1;
	DIR*	d = opendir("/proc/self/task");

	if(!d)
		return -1;
	while(dirent* e = readdir(d)){
		if(readText("/proc/self/task/" + std::string(e->d_name) + "/comm") == "KaltrionUnit\n")
			tid = atoi(e->d_name);
	}
	closedir(d);
	return tid;
}

// Bytes a thread has read through read calls (its "rchar"); -1 when unknown.
long long threadBytesRead(pid_t tid){
	std::string	io = readText("/proc/self/task/" + std::to_string(tid) + "/io");
	size_t		at = io.find("rchar: ");

	return at == std::string::npos ? -1 : atoll(io.c_str() + at + 7);
}

// Lets the unit's receive thread (the thread named "KaltrionUnit") run only
// while this thread does not, for as long as the object lives: both on one
// CPU, the receive thread at the idle policy. An idle thread gets next to no
// time while other programs keep that CPU busy, so the object is kept only
// around the step that needs the order, and is made only while the receive
// thread sleeps in a wait (holding no lock of the kernel's that this thread
// could then wait for).
class ReceiveThreadBehind {
public:
	ReceiveThreadBehind(){
		if(sched_getaffinity(0, sizeof(oall), &oall) != 0)
			return;
		if((otid = receiveThread()) < 0)
			return;

		// Sleeping ('S') in a wait, not in a kernel lock ('D') nor running.
		auto	t = std::chrono::steady_clock::now();
		while((state() != 'S') && (std::chrono::steady_clock::now() - t < std::chrono::seconds(10)))
			usleep(1000);
		if(state() != 'S')
			return;

		int		cpu = sched_getcpu();
		cpu_set_t	one;
		sched_param	param{};

		CPU_ZERO(&one);
		CPU_SET(cpu < 0 ? 0 : cpu, &one);
		oarranged = (sched_setaffinity(0, sizeof(one), &one) == 0) &&
			(sched_setaffinity(otid, sizeof(one), &one) == 0) &&
			(sched_setscheduler(otid, SCHED_IDLE, &param) == 0);
	}
	~ReceiveThreadBehind(){
		sched_param	param{};

		if(otid >= 0){
			sched_setscheduler(otid, SCHED_OTHER, &param);
			sched_setaffinity(otid, sizeof(oall), &oall);
		}
		sched_setaffinity(0, sizeof(oall), &oall);
	}
	bool	arranged() const { return oarranged; }

private:
	char		state() const {
		std::string	s = readText("/proc/self/task/" + std::to_string(otid) + "/stat");
		size_t		at = s.rfind(')');

		return (at != std::string::npos) && (at + 2 < s.size()) ? s[at + 2] : '?';
	}

	cpu_set_t	oall{};
	pid_t		otid = -1;
	bool		oarranged = false;
};
}

namespace {

// Holds a unit's receive thread at its test seam (after a failed wait, before
// it takes out a transport) until the test lets it go.
struct WaitFailedHold {
	std::mutex		lock;
	std::condition_variable	changed;
	bool			reached = false;
	bool			released = false;
};
WaitFailedHold		waitFailedHold;

void holdAtWaitFailed(KaltrionUnit&){
	std::unique_lock<std::mutex>	l(waitFailedHold.lock);

	waitFailedHold.reached = true;
	waitFailedHold.changed.notify_all();
	waitFailedHold.changed.wait_for(l, std::chrono::seconds(30), []{ return waitFailedHold.released; });
}

}

// The unit's line ends, so its receive thread's wait fails, while the
// application connects again. The thread is held there until the new
// transport carries the connect's first request; let go, it must take out
// only the transport it saw fail (already gone), not the new one: the connect
// completes and the new connection works.
TEST(UnitTable, ReceiveThreadLeavesTheTransportAConnectAttachedMeanwhile){
	TablePeer	first(16, -1);
	TablePeer	second(16, -1);
	TestUnit	unit;

	ASSERT_FALSE(unit.connect(first.url().c_str()));
	unit.holdWaitFailures(holdAtWaitFailed);
	first.endLine();
	{
		std::unique_lock<std::mutex>	l(waitFailedHold.lock);
		ASSERT_TRUE(waitFailedHold.changed.wait_for(l, std::chrono::seconds(10), []{ return waitFailedHold.reached; }))
			<< "the receive thread did not see the line end";
	}

	auto	connecting = std::async(std::launch::async, [&]{ return unit.connect(second.url().c_str()); });
	bool	requested = waitFor([&]{ return second.requests() > 0; });
	unit.holdWaitFailures(nullptr);
	{
		std::lock_guard<std::mutex>	l(waitFailedHold.lock);
		waitFailedHold.released = true;
		waitFailedHold.changed.notify_all();
	}
	ASSERT_TRUE(requested) << "the connect sent nothing on the new line";
	ASSERT_EQ(connecting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	BError	err = connecting.get();
	EXPECT_FALSE(err) << err.str();
	EXPECT_EQ(unit.channelsCached(), 16u);

	NodeInfo	nodeInfo;
	err = unit.getNodeInfo(nodeInfo);
	EXPECT_FALSE(err) << err.str();
	EXPECT_EQ(unit.serialNumber(), BString("PEER12345678"));
	EXPECT_EQ(unit.disconnects(), 0);
}

// The serial line ends in the middle of a packet (the unit's side closes): the
// receive thread reports the lost unit and calls fail at once. The host's read
// gets end of file once the pty's hang-up is complete (EIO just before), so
// the receive thread runs behind this thread while it closes the line. Run in a
// child process: a read that loops on end of file would hold the receive
// thread, and the test, for ever.
TEST(UnitTable, LineEndingMidPacketIsALostUnit){
	std::string	why;
	bool		ok = runInChild([]{
		for(int round = 0; round < 3; round++){
			TablePeer	peer(16, -1);
			TestUnit	unit;
			BError		err;

			if((err = unit.connect(peer.url().c_str()))){
				fprintf(stderr, "round %d: connect: %s\n", round, err.str());
				return 2;
			}
			pid_t	reader = receiveThread();
			if(threadBytesRead(reader) < 0){
				fprintf(stderr, "the receive thread's read count cannot be read\n");
				return 8;
			}
			if(!peer.sendHalfPacket([&]{ return threadBytesRead(reader); })){
				fprintf(stderr, "round %d: the host did not read the first half of the packet\n", round);
				return 3;
			}
			{
				ReceiveThreadBehind	behind;

				if(!behind.arranged()){
					fprintf(stderr, "the receive thread cannot be scheduled behind the test's thread\n");
					return 7;
				}
				peer.closeLine();
			}
			if(!waitFor([&]{ return unit.disconnects() > 0; }, 10)){
				fprintf(stderr, "round %d: the end of the line was not reported within 10 s\n", round);
				return 4;
			}
			NodeStatus	status;
			err = unit.getStatus(status);
			if(err.getNumber() != ErrorNotAvailable){
				fprintf(stderr, "round %d: a call after the end of the line: %d %s\n", round, err.getNumber(), err.str());
				return 5;
			}
			if(unit.disconnects() != 1)
				return 6;
		}
		return 0;
	}, 30, why);
	EXPECT_TRUE(ok) << why;
}

TEST(UnitUrl, InvalidDeviceNames){
	const char*	urls[] = {"", "vrex", "vrexn:/", "VREXN://127.0.0.1", "Vrexs:///dev/tty", "vrexx://a", "http://127.0.0.1"};

	for(const char* url : urls){
		TestUnit	unit;
		BError		err = unit.connect(url);
		EXPECT_EQ(err.getNumber(), int(ErrorMisc)) << url;
		EXPECT_EQ(err.getString(), BString("Invalid device name: ") + url);
		NodeStatus	status;
		EXPECT_EQ(unit.getStatus(status).getNumber(), int(ErrorNotAvailable));
	}
}

// The serial number is a 12-character field that need not hold a NUL.
TEST(UnitText, SerialNumberIsBounded){
	TestUnit	unit(false);

	memcpy(unit.nodeInfo().serialNumber, "ABCDEFGHIJKL", 12);
	memset(unit.nodeInfo().spare, 'Z', sizeof(unit.nodeInfo().spare));
	EXPECT_EQ(unit.serialNumber(), BString("ABCDEFGHIJKL"));
}

TEST(UnitText, InfoLine){
	TestUnit	unit(false);

	unit.nodeInfo().hardwareVersion.type = 7;
	unit.nodeInfo().apiVersion = 2;
	unit.nodeInfo().softwareVersion.ver0 = 1;
	unit.nodeInfo().softwareVersion.ver1 = 4;
	unit.nodeInfo().softwareVersion.ver2 = 12;
	EXPECT_EQ(unit.info(), BString("Type: 7 Api: 2 FVer: 1.4.12"));
}

namespace {

// A transport that is only attached and taken out again.
class IdleComms : public BComms {
public:
	BError	write(const void*, BUInt, BUInt& n) override { n = 0; return BError(); }
	BError	read(void*, BUInt, BUInt& n) override { n = 0; return BError(); }
};

}

// A receive thread whose wait failed on a transport that a disconnect and a
// new connect have since replaced must not take out the new transport; and a
// new transport is not attached while the old one is still being dropped.
TEST(UnitGate, FailureOnAnOlderTransportLeavesItsSuccessor){
	KaltrionUnitComms	gate;
	IdleComms		first;
	IdleComms		second;
	const BUInt		gen = gate.generation();

	gate.attach(&first);
	const BUInt		genFirst = gate.generation();
	EXPECT_EQ(gate.detach(gen), nullptr);		// named a transport before first
	EXPECT_EQ(gate.detach(genFirst), &first);
	gate.dropped();

	gate.attach(&second);
	EXPECT_EQ(gate.detach(genFirst), nullptr);
	EXPECT_TRUE(gate.attached());
	EXPECT_EQ(gate.detach(), &second);
	EXPECT_FALSE(gate.attached());
	gate.dropped();
}

TEST(UnitGate, AttachWaitsForTheDropOfTheOldTransport){
	KaltrionUnitComms	gate;
	IdleComms		first;
	IdleComms		second;
	std::atomic<bool>	attached(false);

	gate.attach(&first);
	ASSERT_EQ(gate.detach(), &first);

	std::thread	owner([&]{ gate.attach(&second); attached = true; });
	usleep(100000);
	EXPECT_FALSE(attached.load());
	gate.dropped();
	owner.join();
	EXPECT_TRUE(attached.load());
	EXPECT_EQ(gate.detach(), &second);
	gate.dropped();
}
