/*******************************************************************************
 *	test_bpoll.cpp	Poll set
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "BPoll.h"
#include "TestSignalStorm.h"
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Pair {
	// Each Pair is a connected pair of local stream sockets: a byte written to fd[1] makes fd[0]
	// readable, and the destructor closes both ends.
	Pair(){ EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
	~Pair(){ close(fd[0]); close(fd[1]); }
	int	fd[2];
};

// Returns the seconds elapsed since t on the monotonic clock, as a fraction.
double since(std::chrono::steady_clock::time_point t){
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}

TEST(BPoll, TimeoutBelowOneMillisecondReturnsAtOnce){
	Pair	p;
	BPoll	poll;
	int	fd = 0;

	poll.append(p.fd[0], POLLIN);
	auto	t = std::chrono::steady_clock::now();
	// The time-out is given in microseconds, so 999 is under one millisecond; the call must come
	// back at once with the error number -110 and the text "Timeout".
	BError	err = poll.doPoll(fd, 999);

	EXPECT_EQ(err.getNumber(), -110);
	EXPECT_STREQ(err.str(), "Timeout");
	// On a time-out the error number is also written into fd.
	EXPECT_EQ(fd, -110);
	EXPECT_LT(since(t), 5.0);
}

TEST(BPoll, RoundRobinOverReadyDescriptors){
	Pair	a, b;
	BPoll	poll;
	int	fd, events;

	poll.append(a.fd[0], POLLIN);
	poll.append(b.fd[0], POLLIN);
	ASSERT_EQ(write(a.fd[1], "x", 1), 1);
	ASSERT_EQ(write(b.fd[1], "y", 1), 1);

	// Neither byte is ever read, so both descriptors stay ready on every call; the set must report
	// them in turn (a, then b, then a again) rather than always the first one.
	EXPECT_FALSE(poll.doPollEvents(fd, events, 0));
	EXPECT_EQ(fd, a.fd[0]);
	EXPECT_TRUE(events & POLLIN);
	EXPECT_FALSE(poll.doPoll(fd, 0));
	EXPECT_EQ(fd, b.fd[0]);
	EXPECT_FALSE(poll.doPoll(fd, 0));
	EXPECT_EQ(fd, a.fd[0]);
}

TEST(BPoll, DelFd){
	BPoll	poll;

	poll.append(10, POLLIN);
	poll.append(11, POLLOUT);
	poll.append(12, POLLIN);
	// Deleting a descriptor that is not in the set leaves the count at 3.
	poll.delFd(99);
	ASSERT_EQ(poll.getPollFdsNum(), 3);
	// Deleting from the middle shifts the later entries down, keeping their order and their
	// events.
	poll.delFd(11);
	ASSERT_EQ(poll.getPollFdsNum(), 2);
	EXPECT_EQ(poll.getPollFds()[0].fd, 10);
	EXPECT_EQ(poll.getPollFds()[1].fd, 12);
	EXPECT_EQ(poll.getPollFds()[1].events, POLLIN);
	// clear() empties the set and releases its array, so getPollFds() returns null; delFd on the
	// empty set must then do nothing.
	poll.clear();
	EXPECT_EQ(poll.getPollFdsNum(), 0);
	EXPECT_EQ(poll.getPollFds(), nullptr);
	poll.delFd(10);
}

TEST(BPoll, GrowsPastItsFirstEntries){
	Pair	pairs[9];
	BPoll	poll;
	int	fd, events;

	for(Pair& p : pairs)
		poll.append(p.fd[0], POLLIN);
	ASSERT_EQ(poll.getPollFdsNum(), 9);
	for(int i = 0; i < 9; i++)
		EXPECT_EQ(poll.getPollFds()[i].fd, pairs[i].fd[0]);

	// Only the ninth descriptor is ready, which checks that entries appended past the first ones
	// are polled too.
	ASSERT_EQ(write(pairs[8].fd[1], "x", 1), 1);
	EXPECT_FALSE(poll.doPollEvents(fd, events, 0));
	EXPECT_EQ(fd, pairs[8].fd[0]);

	poll.delFd(pairs[0].fd[0]);
	EXPECT_EQ(poll.getPollFdsNum(), 8);
	EXPECT_EQ(poll.getPollFds()[7].fd, pairs[8].fd[0]);
	poll.clear();
	EXPECT_EQ(poll.getPollFds(), nullptr);
	// Appending after clear() must build a new array.
	poll.append(pairs[1].fd[0], POLLIN);
	EXPECT_EQ(poll.getPollFds()[0].fd, pairs[1].fd[0]);
}

TEST(BPoll, HangUpIsReported){
	Pair	p;
	BPoll	poll;
	int	fd, events;

	poll.append(p.fd[0], POLLIN);
	// Closing the peer makes fd[0] report hang-up or end of file; fd[1] then gets a fresh socket
	// so the Pair destructor closes a descriptor of its own instead of one already closed.
	close(p.fd[1]);
	p.fd[1] = socket(AF_UNIX, SOCK_STREAM, 0);
	// 1000000 µs is one second, only a bound; the hang-up is already pending.
	EXPECT_FALSE(poll.doPollEvents(fd, events, 1000000));
	EXPECT_EQ(fd, p.fd[0]);
	EXPECT_TRUE(events & (POLLHUP | POLLIN));
}

TEST(BPoll, NoLimitWaitsForData){
	Pair		p;
	BPoll		poll;
	int		fd;
	std::thread	w([&]{ std::this_thread::sleep_for(std::chrono::milliseconds(50)); EXPECT_EQ(write(p.fd[1], "x", 1), 1); });

	poll.append(p.fd[0], POLLIN);
	// A time-out of -1 waits without limit, here until the writer thread sends its byte about 50
	// ms later.
	EXPECT_FALSE(poll.doPoll(fd, -1));
	EXPECT_EQ(fd, p.fd[0]);
	w.join();
}

// Signals neither fail the poll nor shorten its time-out.
TEST(BPoll, SignalsAreRetried){
	Pair		p;
	BError		err;
	double		secs = 0;
	std::atomic<bool> started{false};
	std::thread	t([&]{
		BPoll	poll;
		int	fd;

		poll.append(p.fd[0], POLLIN);
		auto	s = std::chrono::steady_clock::now();

		started = true;
		// 300000 µs is 0.3 s, and no data is ever written, so only the time-out can end this wait.
		err = poll.doPoll(fd, 300000);
		secs = since(s);
	});

	// The storm must not begin before the poll thread is about to wait, so the main thread spins
	// on started.
	while(!started)
		std::this_thread::yield();
	{
		SignalStorm	storm(t.native_handle(), 500);

		// 350 ms outlasts the 0.3 s time-out, so signals keep arriving for the whole wait.
		std::this_thread::sleep_for(std::chrono::milliseconds(350));
	}
	t.join();
	EXPECT_EQ(err.getNumber(), -110);
	// The wait must not be cut short by the signals: 0.29 s leaves a small margin under the 0.3 s
	// asked.
	EXPECT_GE(secs, 0.29);
}
