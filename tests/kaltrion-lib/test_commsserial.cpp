// CommsSerial against a real pseudo-terminal pair: the transport opens the
// slave side by its path, the test plays the unit on the master side.
#include "CommsSerial.h"
#include "TestInterrupt.h"
#include "ChildRun.h"
#include "PacketStream.h"
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <string>
#include <vector>

using namespace KaltrionApi;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t){
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// A pty pair. The test keeps a slave descriptor of its own open so that the
// master does not see a hang-up when the transport closes its descriptor.
class PtyPair {
public:
	PtyPair(){
		char	name[128];
		EXPECT_EQ(openpty(&omaster, &oslave, name, 0, 0), 0);
		opath = name;
		fcntl(omaster, F_SETFD, FD_CLOEXEC);
		fcntl(oslave, F_SETFD, FD_CLOEXEC);
	}
	~PtyPair(){
		closeMaster();
		if(oslave >= 0)
			::close(oslave);
	}
	const std::string& path() const { return opath; }
	int	master() const { return omaster; }
	int	slave() const { return oslave; }
	void	closeMaster(){ if(omaster >= 0) ::close(omaster); omaster = -1; }
	void	send(const std::string& s){
		ASSERT_EQ(::write(omaster, s.data(), s.size()), ssize_t(s.size()));
	}
	std::string recvExact(size_t n, int timeoutMs = 5000){
		std::string	s;
		char		buf[4096];
		while(s.size() < n){
			pollfd	p{omaster, POLLIN, 0};
			if(poll(&p, 1, timeoutMs) != 1)
				break;
			ssize_t	r = ::read(omaster, buf, std::min(sizeof(buf), n - s.size()));
			if(r <= 0)
				break;
			s.append(buf, r);
		}
		return s;
	}
private:
	int		omaster = -1;
	int		oslave = -1;
	std::string	opath;
};

// Waits (up to 10 s) until the transport has made more line reads than before.
bool receivedSince(CommsSerial& comms, BUInt64 before){
	for(int i = 0; i < 100000; i++){
		if(comms.receiveCalls() > before)
			return true;
		usleep(100);
	}
	return false;
}

// Waits (up to 10 s) until n bytes wait on the line (seen from the test's own
// slave descriptor, which shares the line's input queue).
bool lineHolds(int slave, int n){
	for(int i = 0; i < 10000; i++){
		int	queued = 0;
		if((ioctl(slave, FIONREAD, &queued) == 0) && (queued >= n))
			return true;
		usleep(1000);
	}
	return false;
}

class CommsSerialTest : public ::testing::Test {
protected:
	void SetUp() override {
		comms.setTimeout(300000);
		ASSERT_FALSE(comms.connect(pty.path().c_str()));
	}
	PtyPair		pty;
	CommsSerial	comms;
};

}

TEST_F(CommsSerialTest, LineIsConfiguredRaw115200){
	struct termios	t;

	ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
	EXPECT_EQ(t.c_iflag, tcflag_t(IGNPAR));
	EXPECT_EQ(t.c_oflag, 0u);
	EXPECT_EQ(t.c_lflag, 0u);
	EXPECT_EQ(t.c_cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB), tcflag_t(CS8 | CREAD | CLOCAL));
	EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
	EXPECT_EQ(t.c_cc[VMIN], 1);
	EXPECT_EQ(t.c_cc[VTIME], 4);
}

TEST_F(CommsSerialTest, WritesAndReadsWholeCounts){
	char	in[16];
	BUInt32	n = 0;

	ASSERT_FALSE(comms.write("0123456789abcdef", 16, n));
	EXPECT_EQ(n, 16u);
	EXPECT_EQ(pty.recvExact(16), "0123456789abcdef");

	// The bytes come in two pieces; read returns when all sixteen are there.
	auto	reader = std::async(std::launch::async, [&]{ return comms.read(in, 16, n); });
	pty.send("ABCDE");
	usleep(100000);
	pty.send("FGHIJKLMNOP");
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_FALSE(reader.get());
	EXPECT_EQ(n, 16u);
	EXPECT_EQ(std::string(in, 16), "ABCDEFGHIJKLMNOP");
}

// wait returns once the count asked for is readable, as every transport's
// does, not at the first byte; a count of 0 counts as 1.
TEST_F(CommsSerialTest, WaitReturnsOnceTheCountIsReadable){
	struct Case { const char* what; std::string bytes; BUInt32 num; int result; };
	const Case	cases[] = {
		{ "one byte, count 1", "x", 1, 0 },
		{ "one byte, count 0", "x", 0, 0 },
		{ "one byte, count 16", "x", 16, -110 },
		{ "fifteen bytes, count 16", "0123456789abcde", 16, -110 },
		{ "sixteen bytes, count 16", "0123456789abcdef", 16, 0 },
		{ "twenty bytes, count 16", "0123456789abcdefghij", 16, 0 },
	};

	for(const Case& c : cases){
		SCOPED_TRACE(c.what);
		char	in[32];
		BUInt32	n = 0;

		pty.send(c.bytes);
		ASSERT_TRUE(lineHolds(pty.slave(), int(c.bytes.size())));
		EXPECT_EQ(comms.wait(BEventWaitRead, 200000, c.num).getNumber(), c.result);
		ASSERT_FALSE(comms.read(in, c.bytes.size(), n));
		EXPECT_EQ(std::string(in, n), c.bytes);
	}
}

// A wait for more bytes than have come sleeps until the rest comes.
TEST_F(CommsSerialTest, WaitForACountSleepsUntilItIsThere){
	BUInt64	before = comms.receiveCalls();

	pty.send("01234");
	ASSERT_TRUE(lineHolds(pty.slave(), 5));
	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitRead, 5000000, 8); });

	// The waiter has taken the 5 bytes off the line and goes on waiting.
	ASSERT_TRUE(receivedSince(comms, before));
	usleep(50000);
	EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);

	pty.send("567");
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_FALSE(waiter.get());
	EXPECT_EQ(comms.readAvailable(), 8u);
}

TEST_F(CommsSerialTest, WaitTimesOut){
	BError	err = comms.wait(BEventWaitRead, 200000, 1);
	EXPECT_EQ(err.getNumber(), -110);
	EXPECT_STREQ(err.str(), "Timeout");
}

// More than the pty buffers hold: the line takes it in pieces as the unit
// reads, and every byte arrives.
TEST_F(CommsSerialTest, LargeWritesAreCompleted){
	std::string	data(256 * 1024, 0);
	BUInt32		n = 0;

	for(size_t i = 0; i < data.size(); i++)
		data[i] = char(i * 13 + (i >> 10));
	comms.setTimeout(5000000);
	auto	reader = std::async(std::launch::async, [&]{ return pty.recvExact(data.size()); });
	ASSERT_FALSE(comms.write(data.data(), data.size(), n));
	EXPECT_EQ(n, data.size());
	EXPECT_TRUE(reader.get() == data);
}

// Nobody reads the line: a write does not hang for ever.
TEST_F(CommsSerialTest, WriteToAFullLineEndsWithTheTimeout){
	std::string	data(1 << 20, 'x');
	BUInt32		n = 0;

	auto	t = Clock::now();
	BError	err = comms.write(data.data(), data.size(), n);
	EXPECT_TRUE(err);
	EXPECT_STREQ(err.str(), "Write error: timeout");
	EXPECT_GT(n, 0u);
	EXPECT_LT(n, data.size());
	EXPECT_LT(secondsSince(t), 5.0);
}

// The unit's end goes away (adapter unplugged): the wait fails and the read
// ends with an error instead of reading end of file for ever.
TEST_F(CommsSerialTest, HangUpEndsWaitAndRead){
	char	in[16];
	BUInt32	n = 0;

	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitAny, BTimeoutForever, 1); });
	usleep(100000);
	pty.closeMaster();
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_STREQ(waiter.get().str(), "Poll error");

	auto	reader = std::async(std::launch::async, [&]{ return comms.read(in, 16, n); });
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	BError	err = reader.get();
	EXPECT_TRUE(err);
	EXPECT_EQ(err.getString().subString(0, 12), BString("Read error: ")) << err.str();
}

// A line that really reaches its end: a file, whose end every read reports as
// 0 bytes and which always polls as readable. A read ends with "Read error: end
// of file", keeping the bytes that came; after it, wait reports the end at once
// instead of success (a receive thread would otherwise spin). In a child
// process: a read that loops on end of file fails the test at the deadline.
TEST(CommsSerial, EndOfFileEndsReadAndWait){
	char	path[] = "/tmp/kaltrion_serial_eofXXXXXX";
	int	fd = mkstemp(path);

	ASSERT_GE(fd, 0);
	::close(fd);

	std::string	why;
	bool		ok = runInChild([&]{
		CommsSerial	comms;
		char		in[16];
		BUInt32		n = 0;
		BError		err;

		if((err = comms.connect(path))){
			fprintf(stderr, "connect: %s\n", err.str());
			return 2;
		}
		// Bytes from before connect are dropped: these come after it.
		int	w = ::open(path, O_WRONLY | O_APPEND);
		if((w < 0) || (::write(w, "abcde", 5) != 5))
			return 3;
		::close(w);

		err = comms.read(in, sizeof(in), n);
		if((err.getNumber() != ErrorMisc) || (err.getString() != "Read error: end of file") || (n != 5) ||
			memcmp(in, "abcde", 5)){
			fprintf(stderr, "read: %d \"%s\", %u bytes\n", err.getNumber(), err.str(), unsigned(n));
			return 4;
		}
		err = comms.wait(BEventWaitAny, 2000000, 1);
		if(err.getString() != "Poll error"){
			fprintf(stderr, "wait after the end of file: %d \"%s\"\n", err.getNumber(), err.str());
			return 5;
		}

		// Connecting again starts afresh: bytes that come after it are read.
		if((err = comms.connect(path))){
			fprintf(stderr, "connect again: %s\n", err.str());
			return 6;
		}
		w = ::open(path, O_WRONLY | O_APPEND);
		if((w < 0) || (::write(w, "fg", 2) != 2))
			return 7;
		::close(w);
		if((err = comms.wait(BEventWaitAny, 2000000, 1)) || (err = comms.read(in, 2, n)) || (n != 2) || memcmp(in, "fg", 2)){
			fprintf(stderr, "after connecting again: %d \"%s\", %u bytes\n", err.getNumber(), err.str(), unsigned(n));
			return 8;
		}
		return 0;
	}, 20, why);
	unlink(path);
	EXPECT_TRUE(ok) << why;
}

TEST_F(CommsSerialTest, DisconnectWakesAWaiterAndAReader){
	char	in[16];
	BUInt32	n = 0;

	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitAny, BTimeoutForever, 1); });
	auto	reader = std::async(std::launch::async, [&]{ return comms.read(in, 16, n); });
	usleep(200000);
	auto	t = Clock::now();
	EXPECT_FALSE(comms.disconnect());
	EXPECT_LT(secondsSince(t), 5.0);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_STREQ(waiter.get().str(), "Not connected");
	EXPECT_STREQ(reader.get().str(), "Read error: not connected");
	EXPECT_FALSE(comms.isConnected());
}

TEST_F(CommsSerialTest, OperationsAfterDisconnectAreRefused){
	char	buf[4] = {};
	BUInt32	n = 7;

	ASSERT_FALSE(comms.disconnect());
	EXPECT_STREQ(comms.read(buf, 4, n).str(), "Read error: not connected");
	EXPECT_EQ(n, 0u);
	EXPECT_STREQ(comms.write(buf, 4, n).str(), "Write error: not connected");
	EXPECT_STREQ(comms.wait(BEventWaitAny, 1000, 1).str(), "Not connected");
	EXPECT_EQ(comms.readAvailable(), 0u);
	EXPECT_FALSE(comms.disconnect());
}

TEST(CommsSerial, BytesFromBeforeConnectAreDiscarded){
	PtyPair		pty;
	CommsSerial	comms;
	char		in[3];
	BUInt32		n = 0;

	// Raw already, so that the bytes count as readable before connect; the
	// kernel hands them to the line's side a moment after the write.
	struct termios	t;
	ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
	cfmakeraw(&t);
	ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &t), 0);
	pty.send("old bytes");
	int	queued = 0;
	for(int i = 0; (i < 5000) && (ioctl(pty.slave(), FIONREAD, &queued) == 0) && (queued < 9); i++)
		usleep(1000);
	ASSERT_EQ(queued, 9);
	ASSERT_FALSE(comms.connect(pty.path().c_str()));
	EXPECT_EQ(comms.readAvailable(), 0u);
	pty.send("new");
	ASSERT_FALSE(comms.read(in, 3, n));
	EXPECT_EQ(std::string(in, 3), "new");
}

TEST(CommsSerial, ConnectToMissingDeviceFails){
	CommsSerial	comms;

	BError	err = comms.connect("/dev/no-such-tty-device");
	EXPECT_EQ(err.getNumber(), int(ErrorMisc));
	EXPECT_STREQ(err.str(), "Unable to open serial port");
	EXPECT_FALSE(comms.isConnected());
	EXPECT_FALSE(comms.disconnect());
}

TEST(CommsSerial, ReconnectClosesTheOldLine){
	PtyPair		pty1, pty2;
	CommsSerial	comms;
	char		in[2];
	BUInt32		n = 0;

	ASSERT_FALSE(comms.connect(pty1.path().c_str()));
	ASSERT_FALSE(comms.connect(pty2.path().c_str()));
	pty2.send("ok");
	ASSERT_FALSE(comms.read(in, 2, n));
	EXPECT_EQ(std::string(in, 2), "ok");
}

// A session leader without a terminal opens the line: it must not become the
// process's controlling terminal (the unit's line would then deliver hang-up
// and job-control signals to the program).
TEST(CommsSerial, LineDoesNotBecomeTheControllingTerminal){
	PtyPair	pty;
	pid_t	pid = fork();

	ASSERT_GE(pid, 0);
	if(pid == 0){
		if(setsid() < 0)
			_exit(2);
		CommsSerial	comms;
		if(comms.connect(pty.path().c_str()))
			_exit(3);
		int	fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
		_exit((fd < 0) ? 0 : 1);
	}
	int	status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Read-ahead over the line: pieces written one at a time, each taken by a
// read before the next is written (forced short reads), so heads and
// payloads are split at every place.
struct SerialCutting {
	const char*	name;
	unsigned	piece;
	unsigned	count;
	unsigned	payload;
};

class CommsSerialReadAhead : public CommsSerialTest, public ::testing::WithParamInterface<SerialCutting> {};

TEST_P(CommsSerialReadAhead, DeliversEveryPacketWhole){
	const SerialCutting&	c = GetParam();
	VrexBytes		stream = packetStream(0, c.count, c.payload);
	std::string		bytes(stream.begin(), stream.end());

	auto	reader = std::async(std::launch::async, [&]{ return readPacketStream(comms, 0, c.count, c.payload); });
	for(size_t at = 0; at < bytes.size(); at += c.piece){
		BUInt64	before = comms.receiveCalls();

		pty.send(bytes.substr(at, c.piece));
		ASSERT_TRUE(receivedSince(comms, before));
	}
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(reader.get());
	EXPECT_EQ(comms.readAvailable(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cuttings, CommsSerialReadAhead, ::testing::Values(
	SerialCutting{"ByteByByte", 1, 2, 24},
	SerialCutting{"InsideTheHead", 5, 3, 100},
	SerialCutting{"AtTheHeadSize", 16, 3, 100},
	SerialCutting{"OneMoreThanAPacket", 117, 6, 100},
	SerialCutting{"SeveralPacketsAPiece", 1000, 12, 100}),
	[](const ::testing::TestParamInfo<SerialCutting>& i){ return std::string(i.param.name); });

// Forty packets that wait on the line when the reader comes: one read takes
// them all, and reading them makes no further system call.
TEST_F(CommsSerialTest, OneReadServesManyPackets){
	VrexBytes	stream = packetStream(0, 40, 48);

	pty.send(std::string(stream.begin(), stream.end()));
	ASSERT_TRUE(lineHolds(pty.slave(), stream.size()));
	EXPECT_TRUE(readPacketStream(comms, 0, 40, 48));
	EXPECT_EQ(comms.receiveCalls(), 1u);
}

// A silent line: the wait (with or without a time-out) and the read of an
// interrupted thread end; the line stays usable.
TEST_F(CommsSerialTest, WaitAndReadOfAnInterruptedThreadEnd){
	struct Case {
		const char*		name;
		std::function<BError()>	call;
		int			number;
		const char*		text;
	};
	char		buf[8];
	BUInt32		n = 0;
	const Case	cases[] = {
		{ "wait without a time-out", [&]{ return comms.wait(BEventWaitRead, BTimeoutForever, 1); }, -110, "Interrupted" },
		{ "wait of 60 s", [&]{ return comms.wait(BEventWaitRead, 60000000, 1); }, -110, "Interrupted" },
		{ "read", [&]{ return comms.read(buf, sizeof(buf), n); }, ErrorMisc, "Read error: Interrupted" },
	};
	for(const Case& c : cases){
		SCOPED_TRACE(c.name);
		TestInterrupt	in(100);
		auto		t0 = Clock::now();
		BError		err = c.call();

		EXPECT_EQ(err.getNumber(), c.number);
		EXPECT_STREQ(err.str(), c.text);
		EXPECT_GE(secondsSince(t0), 0.09);
		EXPECT_LT(secondsSince(t0), 10.0);
	}
	pty.send("abc");
	ASSERT_FALSE(comms.read(buf, 3, n));
	EXPECT_EQ(std::string(buf, 3), "abc");
}
