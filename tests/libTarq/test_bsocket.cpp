/*******************************************************************************
 *	test_bsocket.cpp	Sockets and socket addresses (loopback only)
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "BSocket.h"
#include "TestSignalStorm.h"
#include "TestSkip.h"
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Copying a BSocket is refused at compile time, so one descriptor never has two owners that would
// both close it.
static_assert(!std::is_copy_constructible<BSocket>::value, "a socket owns its descriptor");
static_assert(!std::is_copy_assignable<BSocket>::value, "a socket owns its descriptor");

namespace {

const unsigned int	Loopback = 0x7F000001;

double since(std::chrono::steady_clock::time_point t){
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A connected TCP pair on 127.0.0.1: client and the accepted descriptor.
struct TcpPair {
	// Binds the listener to port 0 so the system picks a free port, reads that port back, connects
	// the client to it and accepts, leaving three open sockets.
	TcpPair(){
		BSocketAddressINET	any;
		BSocketAddress		bound;
		int			fd = -1;

		EXPECT_FALSE(listener.init(BSocket::STREAM));
		EXPECT_FALSE(listener.setReuseAddress(1));
		any.set(Loopback, 0);
		EXPECT_FALSE(listener.bind(any));
		EXPECT_FALSE(listener.listen());
		EXPECT_FALSE(listener.getAddress(bound));
		// sin_port is stored in network byte order; ntohs turns it into the plain number that
		// set() takes.
		port = ntohs(reinterpret_cast<sockaddr_in*>(bound.raw())->sin_port);

		BSocketAddressINET	to;

		to.set(Loopback, port);
		EXPECT_FALSE(client.init(BSocket::STREAM));
		// connect can finish before accept is called because the listening socket completes the
		// handshake itself; accept then takes the queued connection.
		EXPECT_FALSE(client.connect(to));
		EXPECT_FALSE(listener.accept(fd, peerAddress));
		// server takes over the accepted descriptor and closes it along with the pair.
		server.setFd(fd);
	}
	BSocket			listener;
	BSocket			client;
	BSocket			server;
	BSocketAddress		peerAddress;
	unsigned int		port = 0;
};

}

TEST(BSocketAddress, Texts){
	BSocketAddressINET	a;

	// A default address has no text, and its address and port are zero.
	EXPECT_EQ(a.getString(), BString(""));
	EXPECT_EQ(a.address(), 0u);
	EXPECT_EQ(a.port(), 0u);
	EXPECT_FALSE(a.set("", 5353));
	EXPECT_EQ(a.getString(), BString("0.0.0.0:5353"));
	EXPECT_FALSE(a.set(0xC0A80001, 40358));
	EXPECT_EQ(a.getString(), BString("192.168.0.1:40358"));
	EXPECT_EQ(a.address(), 0xC0A80001u);
	EXPECT_EQ(a.port(), 40358u);
	a.setPort(80);
	EXPECT_EQ(a.getString(), BString("192.168.0.1:80"));

	BSocketAddressINET	b;

	b.setPort(7);
	EXPECT_EQ(b.getString(), BString("0.0.0.0:7"));

	EXPECT_FALSE(b.set("localhost", 40358));
	EXPECT_EQ(b.getString(), BString("127.0.0.1:40358"));
	EXPECT_FALSE(b.set("127.0.0.2", 1));
	EXPECT_EQ(b.address(), 0x7F000002u);
	// The port can also come from a service name and a protocol: "http" over "tcp" gives 80.
	EXPECT_FALSE(b.set("", "http", "tcp"));
	EXPECT_EQ(b.port(), 80u);

	// A service name that cannot be found gives error number 1 and leaves the port at the 80 set
	// before.
	BError	err = b.set("", "no-such-service-x", "tcp");

	EXPECT_EQ(err.getNumber(), 1);
	EXPECT_STREQ(err.str(), "Getservbyname error");
	EXPECT_EQ(b.port(), 80u);
}

TEST(BSocketAddress, CopyAndCompare){
	BSocketAddressINET	a, b;
	BSocketAddress		c;

	a.set(Loopback, 10);
	b.set(Loopback, 10);
	EXPECT_TRUE(a == b);
	b.setPort(11);
	EXPECT_TRUE(a != b);
	c = a;
	EXPECT_TRUE(c == a);
	// Copied into a plain BSocketAddress, the INET address keeps its length of 16 bytes, the size
	// of sockaddr_in.
	EXPECT_EQ(c.len(), 16);
	EXPECT_EQ(c.getString(), BString("127.0.0.1:10"));
	BSocketAddress&	same = c;
	// Assigning an address to itself must keep its contents.
	c = same;
	EXPECT_EQ(c.getString(), BString("127.0.0.1:10"));

	BSocketAddress		d(c);
	EXPECT_TRUE(d == a);
	EXPECT_TRUE(BSocketAddress() == BSocketAddress());
	EXPECT_EQ(BSocketAddress().getString(), BString(""));
}

// Lookups that might leave the machine run in a child process inside a
// network namespace of its own: no name server can be reached there.
TEST(BSocketAddress, LookupFailureInPrivateNetwork){
	pid_t	pid = fork();

	ASSERT_GE(pid, 0);
	if(pid == 0){
		// A new user namespace lets an unprivileged child create the network namespace; if that
		// fails, exit code 77 tells the parent to skip.
		if(unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
			_exit(77);

		BSocketAddressINET	a;
		int			bad = 0;

		a.set(Loopback, 99);
		BError	err = a.set("no-such-host.invalid", 80);

		if(err.getNumber() >= 0)
			bad |= 1;
		if(a.getString() != "127.0.0.1:99")
			bad |= 2;
		// Each failed check sets a bit of its own in the exit status, so a nonzero status shows
		// which checks failed.
		if(BSocketAddressINET::getHostName().len() == 0)
			bad |= 4;
		if(BSocketAddressINET::getIpAddresses().number() != BSocketAddressINET::getIpAddressList().number())
			bad |= 8;
		// _exit ends the child without running exit handlers or end-of-run work inherited from the
		// parent process.
		_exit(bad);
	}
	int	status = 0;

	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	if(WEXITSTATUS(status) == 77)
		KALTRION_SKIP_NO_NAMESPACE("the child could not make one");
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Four threads each resolve "localhost" 200 times at once; every failed or wrong lookup is
// counted.
TEST(BSocketAddress, ConcurrentLookups){
	std::atomic<int>		bad{0};
	std::vector<std::thread>	t;

	for(int i = 0; i < 4; i++){
		t.emplace_back([&]{
			for(int n = 0; n < 200; n++){
				BSocketAddressINET	a;

				if(a.set("localhost", 1000 + n) || a.address() != Loopback || a.port() != unsigned(1000 + n))
					bad++;
			}
		});
	}
	for(auto& th : t)
		th.join();
	EXPECT_EQ(bad.load(), 0);
}

TEST(BSocket, TcpRoundTripAndAddresses){
	TcpPair		p;
	unsigned long	n = 0;
	char		buf[64];

	EXPECT_EQ(p.peerAddress.getString().subString(0, 10), BString("127.0.0.1:"));
	EXPECT_FALSE(p.client.send("hello", 5, n));
	EXPECT_EQ(n, 5u);
	// Timeouts are in microseconds: 5000000 is five seconds, only a bound for a slow machine.
	EXPECT_FALSE(p.server.recvWithTimeout(buf, sizeof(buf), n, 5000000));
	EXPECT_EQ(std::string(buf, n), "hello");

	BDataChunk	chunks[3] = { BDataChunk((void*)"ab", 2), BDataChunk((void*)"cde", 3), BDataChunk((void*)"f", 1) };

	// sendChunks sends the three buffers as one stream, 2 + 3 + 1 = 6 bytes.
	EXPECT_FALSE(p.server.sendChunks(chunks, 3, n));
	EXPECT_EQ(n, 6u);
	std::string	got;

	// TCP may deliver the six bytes over several reads, so reading goes on until all of them have
	// come.
	while(got.size() < 6 && !p.client.recvWithTimeout(buf, sizeof(buf), n, 5000000))
		got.append(buf, n);
	EXPECT_EQ(got, "abcdef");

	EXPECT_FALSE(p.client.send("xyz", 3, n));
	// The bytes reach the server some time after send returns, so the loop waits up to about one
	// second for recvAvailable to count all three.
	for(int i = 0; i < 1000 && p.server.recvAvailable() < 3; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(p.server.recvAvailable(), 3u);

	unsigned int	mtu = 0;

	EXPECT_FALSE(p.client.getMTU(mtu));
	EXPECT_GT(mtu, 0u);
	EXPECT_FALSE(p.client.setPriority(BSocket::PriorityHigh));
	EXPECT_FALSE(p.client.setPriority(BSocket::PriorityNormal));
}

TEST(BSocket, PeerClosed){
	TcpPair		p;
	unsigned long	n = 99;
	char		buf[8];

	// With the server end closed, the client's recv returns error -32 with its text and sets n to
	// 0.
	p.server.close();
	BError	err = p.client.recv(buf, sizeof(buf), n);

	EXPECT_EQ(err.getNumber(), -32);
	EXPECT_STREQ(err.str(), "Connection Closed by Peer");
	EXPECT_EQ(n, 0u);
}

// A send to a closed peer is an error, never a SIGPIPE that ends the process.
TEST(BSocket, SendToClosedPeerRaisesNoSignal){
	struct sigaction	old, dfl;

	memset(&dfl, 0, sizeof(dfl));
	dfl.sa_handler = SIG_DFL;
	// SIGPIPE is set to its default action, which ends the process, so a send that raised it would
	// kill the test; the previous action is put back at the end.
	sigaction(SIGPIPE, &dfl, &old);
	{
		TcpPair		p;
		unsigned long	n;
		char		data[4096] = {};
		BError		err;
		BDataChunk	chunk(data, sizeof(data));

		p.server.close();
		// The first sends can succeed, because the peer's reset comes back only after data reaches
		// the closed socket; up to 100 sends are tried until one fails.
		for(int i = 0; i < 100 && !err; i++)
			err = p.client.send(data, sizeof(data), n);
		// The failure is -32 or -104, depending on how far the reset has got.
		EXPECT_TRUE(err.getNumber() == -32 || err.getNumber() == -104) << err.getNumber();
		err = p.client.sendChunks(&chunk, 1, n);
		EXPECT_LT(err.getNumber(), 0);
	}
	sigaction(SIGPIPE, &old, 0);
}

TEST(BSocket, RecvTimeout){
	BSocket			s(BSocket::DGRAM);
	BSocketAddressINET	a;
	BSocketAddress		from;
	unsigned long		n;
	char			buf[8];

	ASSERT_GE(s.getFd(), 0);
	a.set(Loopback, 0);
	ASSERT_FALSE(s.bind(a));
	auto	t = std::chrono::steady_clock::now();
	// A wait of 1000 µs with nothing sent must end in a time-out; the text here differs from
	// BPoll's "Timeout".
	BError	err = s.recvFromWithTimeout(from, buf, sizeof(buf), n, 1000);

	EXPECT_EQ(err.getNumber(), -110);
	EXPECT_STREQ(err.str(), "Connection timed out");
	EXPECT_LT(since(t), 5.0);
	// A zero time-out does not wait and still reports the time-out.
	err = s.recvWithTimeout(buf, sizeof(buf), n, 0);
	EXPECT_EQ(err.getNumber(), -110);
}

TEST(BSocket, DatagramSendToAndRecvFrom){
	BSocket			a(BSocket::DGRAM), b(BSocket::DGRAM);
	BSocketAddressINET	addr;
	BSocketAddress		bAddr, from;
	unsigned long		n;
	char			buf[16];

	addr.set(Loopback, 0);
	// Both sockets bind to port 0 so each gets a free port of its own; getAddress then gives the
	// port b received.
	ASSERT_FALSE(a.bind(addr));
	ASSERT_FALSE(b.bind(addr));
	ASSERT_FALSE(b.getAddress(bAddr));
	ASSERT_FALSE(a.sendTo(bAddr, "ping", 4, n));
	ASSERT_FALSE(b.recvFromWithTimeout(from, buf, sizeof(buf), n, 5000000));
	EXPECT_EQ(std::string(buf, n), "ping");

	BSocketAddress	aAddr;

	a.getAddress(aAddr);
	// recvFrom fills from with the sender's address, which must equal the address a is bound to.
	EXPECT_TRUE(from == aAddr);
	EXPECT_FALSE(b.setBroadCast(1));
}

// Signals are retried, not reported as a broken link, and do not shorten a
// timed wait.
TEST(BSocket, SignalsAreRetried){
	TcpPair			p;
	BError			err;
	unsigned long		n = 0;
	char			buf[8];
	double			secs = 0;
	std::atomic<bool>	started{false};
	std::thread		r([&]{
		auto	t = std::chrono::steady_clock::now();

		started = true;
		// 200000 µs is 0.2 s. After the time-out the thread falls back to a plain recv, which must
		// survive further signals until the client sends at about 400 ms.
		err = p.server.recvWithTimeout(buf, sizeof(buf), n, 200000);
		secs = since(t);
		if(err.getNumber() == -110)
			err = p.server.recv(buf, sizeof(buf), n);
	});

	while(!started)
		std::this_thread::yield();
	{
		SignalStorm	storm(r.native_handle(), 500);

		std::this_thread::sleep_for(std::chrono::milliseconds(400));
		unsigned long	m;

		// This send comes after the time-out, so the blocking recv gets it while signals are still
		// arriving.
		EXPECT_FALSE(p.client.send("abc", 3, m));
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	r.join();
	// The timed wait must not end early: 0.199 s is just under the 0.2 s asked.
	EXPECT_GE(secs, 0.199);
	EXPECT_FALSE(err) << err.str();
	EXPECT_EQ(std::string(buf, n), "abc");
}

TEST(BSocket, CloseTwiceAndFailures){
	BSocket	s(BSocket::STREAM);

	EXPECT_GE(s.getFd(), 0);
	// Closing a socket that is already closed returns no error and leaves the descriptor at -1.
	EXPECT_FALSE(s.close());
	EXPECT_EQ(s.getFd(), -1);
	EXPECT_FALSE(s.close());
	EXPECT_EQ(s.getFd(), -1);

	// With the family 12345 the constructor leaves the descriptor at -1, and init returns a
	// negative error.
	BSocket	bad(12345, SOCK_STREAM, 0);

	EXPECT_EQ(bad.getFd(), -1);
	EXPECT_LT(bad.init(12345, SOCK_STREAM, 0).getNumber(), 0);
	EXPECT_EQ(bad.getFd(), -1);

	// A refused connection on loopback: the negative errno and the system's text.
	BSocket			c(BSocket::STREAM);
	BSocketAddressINET	to;
	BSocket			probe(BSocket::STREAM);
	BSocketAddressINET	any;
	BSocketAddress		bound;

	any.set(Loopback, 0);
	// The probe takes a free loopback port from the system and then gives it up, so a connection
	// there should be refused.
	probe.bind(any);
	probe.getAddress(bound);
	probe.close();				// a port that nobody listens on
	BError	err = c.connect(bound);

	EXPECT_EQ(err.getNumber(), -ECONNREFUSED);
	EXPECT_STREQ(err.str(), strerror(ECONNREFUSED));
	// recvAvailable on the closed socket s gives 0.
	EXPECT_EQ(s.recvAvailable(), 0u);
}
