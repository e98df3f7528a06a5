// CommsNet against plain POSIX sockets on the loopback network.
#include "CommsNet.h"
#include "PacketStream.h"
#include "TestInterrupt.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace KaltrionApi;
using Clock = std::chrono::steady_clock;

namespace {

const BTimeout	shortTimeout = 300000;		// µs

double secondsSince(Clock::time_point t){
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// A port of 127.0.0.1 that was free a moment ago: bound, then released.
BUInt16 unusedPort(){
	sockaddr_in	a{};
	socklen_t	len = sizeof(a);
	int		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
	::close(fd);
	return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 with an ephemeral port; accepts one peer.
class Listener {
public:
	explicit Listener(int backlog = 4){
		sockaddr_in	a{};
		socklen_t	len = sizeof(a);

		ofd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(bind(ofd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
		EXPECT_EQ(listen(ofd, backlog), 0);
		getsockname(ofd, reinterpret_cast<sockaddr*>(&a), &len);
		oport = ntohs(a.sin_port);
	}
	~Listener(){
		if(opeer >= 0)
			::close(opeer);
		::close(ofd);
	}
	BUInt16	port() const { return oport; }
	int	accept(){
		pollfd	p{ofd, POLLIN, 0};
		if(poll(&p, 1, 5000) != 1)
			return -1;
		opeer = ::accept4(ofd, 0, 0, SOCK_CLOEXEC);
		return opeer;
	}
	int	peer() const { return opeer; }
	void	closePeer(){ ::close(opeer); opeer = -1; }
	void	sendAll(const void* data, size_t n){
		const char*	p = static_cast<const char*>(data);
		while(n){
			ssize_t	r = ::send(opeer, p, n, MSG_NOSIGNAL);
			ASSERT_GT(r, 0);
			p += r;
			n -= r;
		}
	}
	std::string recvExact(size_t n){
		std::string	s;
		char		buf[4096];
		while(s.size() < n){
			pollfd	p{opeer, POLLIN, 0};
			if(poll(&p, 1, 5000) != 1)
				break;
			ssize_t	r = ::recv(opeer, buf, std::min(sizeof(buf), n - s.size()), 0);
			if(r <= 0)
				break;
			s.append(buf, r);
		}
		return s;
	}
private:
	int	ofd = -1;
	int	opeer = -1;
	BUInt16	oport = 0;
};

// Waits (up to 10 s) until every byte sent on fd has reached the other end.
bool sentAllArrived(int fd){
	for(int i = 0; i < 10000; i++){
		int	queued = 0;
		if((ioctl(fd, SIOCOUTQ, &queued) == 0) && (queued == 0))
			return true;
		usleep(1000);
	}
	return false;
}

// Waits (up to 10 s) until the transport has made more receive calls than before.
bool receivedSince(CommsNet& comms, BUInt64 before){
	for(int i = 0; i < 100000; i++){
		if(comms.receiveCalls() > before)
			return true;
		usleep(100);
	}
	return false;
}

// A transport connected to a fresh listener.
class CommsNetTest : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_FALSE(comms.init());
		comms.setTimeout(shortTimeout);
		ASSERT_FALSE(comms.connect("127.0.0.1", listener.port()));
		ASSERT_GE(listener.accept(), 0);
	}
	Listener	listener;
	CommsNet	comms;
};

}

TEST_F(CommsNetTest, WritesAndReadsWholeCounts){
	const char	out[] = "0123456789abcdef";
	BUInt32		n = 0;
	char		in[16];

	EXPECT_TRUE(comms.isConnected());
	ASSERT_FALSE(comms.write(out, 16, n));
	EXPECT_EQ(n, 16u);
	EXPECT_EQ(listener.recvExact(16), std::string(out, 16));

	listener.sendAll("ABCDEFGHIJKLMNOP", 16);
	ASSERT_FALSE(comms.read(in, 16, n));
	EXPECT_EQ(n, 16u);
	EXPECT_EQ(std::string(in, 16), "ABCDEFGHIJKLMNOP");
}

TEST_F(CommsNetTest, WriteChunksSendsAllChunksInOrder){
	char		a[] = "head", b[] = "-", c[] = "payload";
	BDataChunk	chunks[3] = {BDataChunk(a, 4), BDataChunk(b, 1), BDataChunk(c, 7)};
	BUInt32		n = 0;

	ASSERT_FALSE(comms.writeChunks(chunks, 3, n));
	EXPECT_EQ(n, 12u);
	EXPECT_EQ(listener.recvExact(12), "head-payload");
}

// Far more than the socket buffers hold: the kernel takes it in pieces while
// the unit reads, and every byte must arrive, in order.
TEST_F(CommsNetTest, LargeWritesArriveWhole){
	std::vector<char>	data(16 << 20);
	BUInt32			n = 0;

	for(size_t i = 0; i < data.size(); i++)
		data[i] = char(i * 7 + (i >> 12));

	auto	reader = std::async(std::launch::async, [&]{ return listener.recvExact(data.size()); });
	BDataChunk	chunks[2] = {BDataChunk(data.data(), 100), BDataChunk(data.data() + 100, data.size() - 100)};

	ASSERT_FALSE(comms.writeChunks(chunks, 2, n));
	EXPECT_EQ(n, data.size());
	EXPECT_TRUE(reader.get() == std::string(data.data(), data.size()));
}

TEST_F(CommsNetTest, WaitReturnsAtOnceWhenEnoughIsReadable){
	listener.sendAll("0123456789", 10);
	ASSERT_FALSE(comms.wait(BEventWaitRead, shortTimeout, 1));	// at least one byte
	for(int i = 0; (i < 100) && (comms.readAvailable() < 10); i++)
		usleep(10000);
	auto	t = Clock::now();
	EXPECT_FALSE(comms.wait(BEventWaitRead, BTimeoutForever, 10));
	EXPECT_LT(secondsSince(t), 1.0);
}

// Ten of sixteen bytes and then silence: the read must end with the time-out,
// not spin or block for ever on the bytes that are there.
TEST_F(CommsNetTest, ReadOfMoreThanArrivesTimesOut){
	char	in[16];
	BUInt32	n = 99;

	EXPECT_EQ(comms.read(in, 16, n).getNumber(), -110);
	EXPECT_EQ(n, 99u);			// nothing was received

	listener.sendAll("0123456789", 10);
	auto	t = Clock::now();
	BError	err = comms.read(in, 16, n);
	EXPECT_EQ(err.getNumber(), -110);
	EXPECT_STREQ(err.str(), "Timeout");
	EXPECT_EQ(n, 10u);			// what came is reported
	EXPECT_EQ(std::string(in, 10), "0123456789");
	EXPECT_LT(secondsSince(t), 5.0);
}

// The bytes of one read arrive in pieces, with pauses between them.
TEST_F(CommsNetTest, ReadCollectsPieces){
	char	in[16];
	BUInt32	n = 0;

	auto	reader = std::async(std::launch::async, [&]{ return comms.read(in, 16, n); });
	listener.sendAll("01234", 5);
	usleep(50000);
	listener.sendAll("56789", 5);
	usleep(50000);
	listener.sendAll("ABCDEF", 6);
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_FALSE(reader.get());
	EXPECT_EQ(n, 16u);
	EXPECT_EQ(std::string(in, 16), "0123456789ABCDEF");
}

// A wait for more bytes than are queued sleeps until the rest comes.
TEST_F(CommsNetTest, WaitForACountSleepsUntilItIsThere){
	listener.sendAll("01234", 5);
	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitRead, 5000000, 8); });
	usleep(100000);
	EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
	listener.sendAll("567", 3);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_FALSE(waiter.get());
	EXPECT_EQ(comms.readAvailable(), 8u);
}

// An orderly close by the unit is a failed wait, not an endless loop.
TEST_F(CommsNetTest, PeerCloseEndsWaitWithError){
	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitAny, BTimeoutForever, 1); });

	usleep(100000);
	listener.closePeer();
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	BError	err = waiter.get();
	EXPECT_EQ(err.getNumber(), -32);
	EXPECT_STREQ(err.str(), "Connection Closed by Peer");
}

// Bytes sent just before the close are delivered first.
TEST_F(CommsNetTest, PeerCloseAfterDataDeliversTheDataFirst){
	char	in[4];
	BUInt32	n = 0;

	listener.sendAll("data", 4);
	listener.closePeer();
	ASSERT_FALSE(comms.wait(BEventWaitAny, BTimeoutForever, 1));
	ASSERT_FALSE(comms.read(in, 4, n));
	EXPECT_EQ(std::string(in, 4), "data");
	EXPECT_EQ(comms.wait(BEventWaitAny, BTimeoutForever, 1).getNumber(), -32);
	EXPECT_EQ(comms.read(in, 4, n).getNumber(), -32);
}

TEST_F(CommsNetTest, WriteToClosedPeerFailsWithoutSignal){
	std::vector<char>	data(1 << 20, 'x');
	BUInt32			n = 0;
	BError			err;

	listener.closePeer();
	usleep(50000);
	// The first send may still be taken by the kernel; later ones fail. A
	// SIGPIPE would end this test program.
	for(int i = 0; (i < 20) && !err; i++)
		err = comms.write(data.data(), data.size(), n);
	EXPECT_TRUE(err);
}

TEST_F(CommsNetTest, DisconnectWakesAWaiterBeforeClosing){
	std::atomic<bool>	entered{false};
	auto	waiter = std::async(std::launch::async, [&]{
		entered = true;
		return comms.wait(BEventWaitAny, BTimeoutForever, 1);
	});

	while(!entered)
		usleep(1000);
	usleep(100000);
	auto	t = Clock::now();
	EXPECT_FALSE(comms.disconnect());
	EXPECT_LT(secondsSince(t), 5.0);
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	BError	err = waiter.get();
	EXPECT_TRUE(err);
	EXPECT_TRUE((err.getString() == "Poll error") || (err.getString() == "Not connected")) << err.str();
	EXPECT_FALSE(comms.isConnected());
	// The unit sees the connection end.
	EXPECT_EQ(listener.recvExact(1), "");
}

// A writer blocked on a full send buffer is woken by disconnect as well.
TEST_F(CommsNetTest, DisconnectWakesABlockedWriter){
	std::vector<char>	data(64 << 20, 'x');
	auto	writer = std::async(std::launch::async, [&]{
		BUInt32	n = 0;
		return comms.write(data.data(), data.size(), n);
	});

	usleep(300000);
	EXPECT_FALSE(comms.disconnect());
	ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_TRUE(writer.get());
}

TEST_F(CommsNetTest, OperationsAfterDisconnectAreRefused){
	char	buf[4] = {};
	BUInt32	n = 0;

	ASSERT_FALSE(comms.disconnect());
	EXPECT_STREQ(comms.write(buf, 4, n).str(), "Not connected");
	BDataChunk	chunk(buf, 4);
	EXPECT_STREQ(comms.writeChunks(&chunk, 1, n).str(), "Not connected");
	EXPECT_STREQ(comms.read(buf, 4, n).str(), "Not connected");
	EXPECT_STREQ(comms.wait(BEventWaitAny, 1000, 1).str(), "Not connected");
	EXPECT_EQ(comms.readAvailable(), 0u);
	EXPECT_FALSE(comms.disconnect());		// twice is harmless
}

TEST(CommsNet, DisconnectWithoutConnectionIsOk){
	CommsNet	comms;
	EXPECT_FALSE(comms.disconnect());
	ASSERT_FALSE(comms.init());
	EXPECT_FALSE(comms.disconnect());
}

TEST(CommsNet, ConnectWhereNothingListensFails){
	BUInt16		port = unusedPort();
	CommsNet	comms;

	ASSERT_FALSE(comms.init());
	comms.setTimeout(2000000);
	auto	t = Clock::now();
	BError	err = comms.connect("127.0.0.1", port);
	EXPECT_EQ(err.getNumber(), -ECONNREFUSED) << err.str();
	EXPECT_LT(secondsSince(t), 5.0);
	EXPECT_FALSE(comms.isConnected());
}

TEST(CommsNet, ConnectToUnresolvableHostFails){
	CommsNet	comms;

	ASSERT_FALSE(comms.init());
	comms.setTimeout(2000000);
	EXPECT_TRUE(comms.connect("no-such-host.invalid", 40358));
	EXPECT_FALSE(comms.isConnected());
}

// A listener whose accept queue is full drops new connection requests: the
// attempt must end with the transport's time-out, not the system's minutes.
TEST(CommsNet, ConnectEndsWithinTheTimeout){
	Listener		listener(0);
	std::vector<int>	fillers;
	sockaddr_in		a{};

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(listener.port());
	for(int i = 0; i < 8; i++){
		int	fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
		fillers.push_back(fd);
	}
	usleep(200000);

	CommsNet	comms;
	ASSERT_FALSE(comms.init());
	comms.setTimeout(shortTimeout);
	auto	t = Clock::now();
	BError	err = comms.connect("127.0.0.1", listener.port());
	double	took = secondsSince(t);
	for(int fd : fillers)
		::close(fd);
	if(!err)
		GTEST_SKIP() << "the kernel accepted the connection; accept queue was not full";
	EXPECT_EQ(err.getNumber(), -110) << err.str();
	EXPECT_LT(took, 5.0);
	EXPECT_FALSE(comms.isConnected());
}

// Connect, disconnect and reconnect a new object many times with a thread
// waiting in each: no descriptor is closed under the waiter (TSan/ASan runs).
TEST(CommsNet, RepeatedDisconnectUnderAWaiter){
	Listener	listener(16);

	for(int i = 0; i < 20; i++){
		CommsNet	comms;
		ASSERT_FALSE(comms.init());
		ASSERT_FALSE(comms.connect("127.0.0.1", listener.port()));
		ASSERT_GE(listener.accept(), 0);
		auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitAny, BTimeoutForever, 1); });
		if(i & 1)
			usleep(1000);
		EXPECT_FALSE(comms.disconnect());
		ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		waiter.get();
		listener.closePeer();
	}
}

// Read-ahead. The unit's stream is cut into pieces: each piece is sent alone
// and taken by a receive before the next is sent (forced short reads), so
// heads and payloads are split at every place; a whole burst, larger than the
// read-ahead buffer, ends that buffer inside a packet.
struct Cutting {
	const char*	name;
	unsigned	piece;			// bytes per send, 0: all at once
	unsigned	count;			// packets
	unsigned	payload;		// payload bytes per packet
};

class CommsNetReadAhead : public CommsNetTest, public ::testing::WithParamInterface<Cutting> {};

TEST_P(CommsNetReadAhead, DeliversEveryPacketWhole){
	const Cutting&	c = GetParam();
	VrexBytes	stream = packetStream(0, c.count, c.payload);
	int		one = 1;

	setsockopt(listener.peer(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	comms.setTimeout(10000000);
	auto	reader = std::async(std::launch::async, [&]{ return readPacketStream(comms, 0, c.count, c.payload); });

	if(c.piece == 0){
		listener.sendAll(stream.data(), stream.size());
	}
	else {
		for(size_t at = 0; at < stream.size(); at += c.piece){
			BUInt64	before = comms.receiveCalls();

			listener.sendAll(stream.data() + at, std::min<size_t>(c.piece, stream.size() - at));
			ASSERT_TRUE(receivedSince(comms, before));
		}
	}
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
	EXPECT_TRUE(reader.get());
	EXPECT_EQ(comms.readAvailable(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cuttings, CommsNetReadAhead, ::testing::Values(
	Cutting{"ByteByByte", 1, 2, 40},
	Cutting{"InsideTheHead", 7, 3, 496},
	Cutting{"AtTheHeadSize", 16, 3, 496},
	Cutting{"OneMoreThanTheHead", 17, 3, 496},
	Cutting{"OneLessThanAPacket", 511, 6, 496},
	Cutting{"OneMoreThanAPacket", 513, 6, 496},
	Cutting{"LargePieces", 4096, 40, 496},
	Cutting{"BurstLargerThanTheBuffer", 0, 300, 496},
	Cutting{"LargestPacketsInOneBurst", 0, 100, 2032}),
	[](const ::testing::TestParamInfo<Cutting>& i){ return std::string(i.param.name); });

// A hundred unit packets that are all there when the reader comes: one
// receive takes them, and reading them makes no further system call.
TEST_F(CommsNetTest, OneReceiveServesManyPackets){
	VrexBytes	stream = packetStream(0, 100, 496);

	listener.sendAll(stream.data(), stream.size());
	ASSERT_TRUE(sentAllArrived(listener.peer()));
	EXPECT_EQ(comms.receiveCalls(), 0u);
	EXPECT_TRUE(readPacketStream(comms, 0, 100, 496));
	EXPECT_EQ(comms.receiveCalls(), 1u);
}

// The receive thread's loop: after the buffer has run dry on a receive that
// emptied the system's queue, readAvailable answers 0 without another call,
// and the next wait sleeps in its receive until more comes: one receive for
// the wake-up.
TEST_F(CommsNetTest, ReadAvailableAfterADrainingReceiveMakesNoCall){
	VrexBytes	stream = packetStream(0, 1, 496);
	BUInt64		calls;

	listener.sendAll(stream.data(), stream.size());
	ASSERT_TRUE(sentAllArrived(listener.peer()));
	ASSERT_FALSE(comms.wait(BEventWaitAny, BTimeoutForever, 1));
	calls = comms.receiveCalls();
	EXPECT_TRUE(readPacketStream(comms, 0, 1, 496));
	EXPECT_EQ(comms.readAvailable(), 0u);
	EXPECT_EQ(comms.receiveCalls(), calls);

	auto	waiter = std::async(std::launch::async, [&]{ return comms.wait(BEventWaitAny, BTimeoutForever, 1); });
	usleep(50000);		// the waiter is asleep before the bytes come
	stream = packetStream(1, 1, 496);
	listener.sendAll(stream.data(), stream.size());
	ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	EXPECT_FALSE(waiter.get());
	EXPECT_EQ(comms.receiveCalls(), calls + 1);
	EXPECT_TRUE(readPacketStream(comms, 1, 1, 496));
}

// The unit sends a burst and closes at once: every packet is delivered, then
// the close is reported, and stays reported.
TEST_F(CommsNetTest, CloseRightAfterABurstDeliversEveryPacketFirst){
	VrexBytes	stream = packetStream(0, 20, 496);
	char		c;
	BUInt32		n = 0;

	listener.sendAll(stream.data(), stream.size());
	listener.closePeer();
	EXPECT_TRUE(readPacketStream(comms, 0, 20, 496));
	EXPECT_EQ(comms.wait(BEventWaitAny, BTimeoutForever, 1).getNumber(), -32);
	EXPECT_EQ(comms.readAvailable(), 0u);
	EXPECT_EQ(comms.read(&c, 1, n).getNumber(), -32);
	EXPECT_EQ(comms.wait(BEventWaitRead, shortTimeout, 1).getNumber(), -32);
}

// A reader holding part of a packet, with no time-out of its own, is woken by
// disconnect and reports the part it delivered.
TEST_F(CommsNetTest, DisconnectWakesAReaderHoldingPartOfAPacket){
	char	in[16];
	BUInt32	n = 0;

	comms.setTimeout(BTimeoutForever);
	listener.sendAll("0123456789", 10);
	ASSERT_TRUE(sentAllArrived(listener.peer()));
	auto	reader = std::async(std::launch::async, [&]{ return comms.read(in, 16, n); });
	ASSERT_TRUE(receivedSince(comms, 0));
	usleep(50000);
	EXPECT_FALSE(comms.disconnect());
	ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
	BError	err = reader.get();
	EXPECT_TRUE((err.getString() == "Poll error") || (err.getString() == "Not connected")) << err.str();
	EXPECT_EQ(n, 10u);
	EXPECT_EQ(std::string(in, 10), "0123456789");
}

// A second reader waits for the first one's turn instead of sharing the buffer.
TEST_F(CommsNetTest, TwoReadersTakeTurns){
	VrexBytes	stream = packetStream(0, 200, 496);
	std::string	a(100 * 512, 0), b(100 * 512, 0);
	BUInt32		na = 0, nb = 0;

	comms.setTimeout(10000000);
	auto	ra = std::async(std::launch::async, [&]{ return comms.read(&a[0], a.size(), na); });
	auto	rb = std::async(std::launch::async, [&]{ return comms.read(&b[0], b.size(), nb); });
	listener.sendAll(stream.data(), stream.size());
	ASSERT_EQ(ra.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	ASSERT_EQ(rb.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	EXPECT_FALSE(ra.get());
	EXPECT_FALSE(rb.get());
	EXPECT_EQ(na + nb, stream.size());
	// Each read took its bytes in one turn: one holds the first half, the other the second.
	std::string	s(reinterpret_cast<const char*>(stream.data()), stream.size());
	EXPECT_TRUE(((a + b) == s) || ((b + a) == s));
}

// The waits of an interrupted thread end, with or without a time-out, as the
// transport's time-out ends them; the connection stays usable.
TEST_F(CommsNetTest, WaitsOfAnInterruptedThreadEnd){
	for(BTimeout timeout : { BTimeoutForever, BTimeout(60000000) }){
		TestInterrupt	in(100);
		auto		t0 = Clock::now();
		BError		err = comms.wait(BEventWaitRead, timeout, 1);

		EXPECT_EQ(err.getNumber(), -110);
		EXPECT_STREQ(err.str(), "Interrupted");
		EXPECT_GE(secondsSince(t0), 0.09);
		EXPECT_LT(secondsSince(t0), 10.0);
	}
	listener.sendAll("x", 1);
	EXPECT_FALSE(comms.wait(BEventWaitRead, 5000000, 1));
	EXPECT_EQ(comms.readAvailable(), 1u);
}
