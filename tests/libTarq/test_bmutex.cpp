/*******************************************************************************
 *	test_bmutex.cpp	Mutexes, semaphores and condition counters
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "BMutex.h"
#include "TestSignalStorm.h"
#include <errno.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

double since(std::chrono::steady_clock::time_point t){
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}

TEST(BMutex, LockTryLockAndBusy){
	BMutex	m;

	EXPECT_EQ(m.lock(), 0);
	// tryLock from another thread returns EBUSY while the first thread holds the lock, instead of
	// blocking.
	std::thread([&]{ EXPECT_EQ(m.tryLock(), EBUSY); }).join();
	EXPECT_EQ(m.unlock(), 0);
	std::thread([&]{ EXPECT_EQ(m.tryLock(), 0); m.unlock(); }).join();
}

TEST(BMutex, RecursiveLocksTwice){
	// A recursive mutex can be locked twice by one thread and stays held until it is unlocked as
	// often; after one unlock another thread still gets EBUSY.
	BMutex	m(BMutex::Recursive);

	EXPECT_EQ(m.lock(), 0);
	EXPECT_EQ(m.lock(), 0);
	EXPECT_EQ(m.unlock(), 0);
	std::thread([&]{ EXPECT_EQ(m.tryLock(), EBUSY); }).join();
	EXPECT_EQ(m.unlock(), 0);
}

TEST(BMutex, TimedLockTimesOut){
	BMutex		m;

	m.lock();
	std::thread([&]{
		auto	t = std::chrono::steady_clock::now();

		// timedLock takes microseconds: 50000 waits at least 50 ms before returning ETIMEDOUT.
		EXPECT_EQ(m.timedLock(50000), ETIMEDOUT);
		EXPECT_GE(since(t), 0.049);
	}).join();
	m.unlock();
	std::thread([&]{ EXPECT_EQ(m.timedLock(50000), 0); m.unlock(); }).join();
}

TEST(BMutex, CopyIsFreshAndUnlocked){
	BMutex	a;

	a.lock();
	// A copy of a locked mutex is a new, unlocked mutex; the lock state is not carried over.
	BMutex	b(a);

	EXPECT_EQ(b.tryLock(), 0);
	b.unlock();
	b = a;				// assignment changes nothing
	EXPECT_EQ(b.tryLock(), 0);
	b.unlock();
	a.unlock();
}

TEST(BMutexLock, ScopedAndNotLocked){
	BMutex	m;

	{
		// A second argument of 1 locks on construction. After the unlock and relock inside the
		// block, the destructor releases the hold.
		BMutexLock	l(m, 1);

		std::thread([&]{ EXPECT_EQ(m.tryLock(), EBUSY); }).join();
		EXPECT_EQ(l.unlock(), 0);
		std::thread([&]{ EXPECT_EQ(m.tryLock(), 0); m.unlock(); }).join();
		EXPECT_EQ(l.lock(), 0);
	}
	std::thread([&]{ EXPECT_EQ(m.tryLock(), 0); m.unlock(); }).join();

	// A lock constructed without locking does not unlock someone else's hold.
	m.lock();
	{
		BMutexLock	l(m, 0);
	}
	std::thread([&]{ EXPECT_EQ(m.tryLock(), EBUSY); }).join();
	m.unlock();
}

TEST(BSemaphore, ZeroTimeoutAndOnePost){
	BSemaphore	s;

	// wait(0) only tests: false with a zero count. One set() makes a count of 1, which exactly one
	// wait takes.
	EXPECT_FALSE(s.wait(0));
	s.set();
	EXPECT_EQ(s.getValue(), 1);
	EXPECT_TRUE(s.wait(0));
	EXPECT_FALSE(s.wait(0));
}

TEST(BSemaphore, TimedWaitRunsToDeadline){
	BSemaphore	s;
	auto		t = std::chrono::steady_clock::now();

	// With no post, wait(100000) runs the full 100 ms before returning false.
	EXPECT_FALSE(s.wait(100000));
	EXPECT_GE(since(t), 0.099);
}

TEST(BSemaphore, CopyTakesCount){
	BSemaphore	a;

	a.set();
	a.set();
	// Copy construction and assignment both take the source's current count of 2.
	BSemaphore	b(a);

	EXPECT_EQ(b.getValue(), 2);
	BSemaphore	c;

	c = a;
	EXPECT_EQ(c.getValue(), 2);
}

TEST(BSemaphore, ManyPostersAndTakers){
	BSemaphore		s;
	std::atomic<int>	taken{0};
	std::vector<std::thread> t;

	// Four takers each wait 1000 times without limit, and four posters each post 1000 times. Posts
	// equal takes, so every wait succeeds and the count ends at 0.
	for(int i = 0; i < 4; i++)
		t.emplace_back([&]{ for(int n = 0; n < 1000; n++){ if(s.wait(BTimeoutForever)) taken++; } });
	for(int i = 0; i < 4; i++)
		t.emplace_back([&]{ for(int n = 0; n < 1000; n++) s.set(); });
	for(auto& th : t)
		th.join();
	EXPECT_EQ(taken.load(), 4000);
	EXPECT_EQ(s.getValue(), 0);
}

// A signal must neither end a wait without limit nor shorten a timed one.
TEST(BSemaphore, SignalsDoNotEndWaits){
	BSemaphore		s;
	std::atomic<bool>	posted{false};
	std::atomic<int>	result{-1};
	std::atomic<bool>	started{false};
	std::thread		waiter([&]{
		started = true;
		bool	r = s.wait(BTimeoutForever);

		// The result is 1 only if the wait returned true after posted was set, so a wait ended by
		// a signal gives 0.
		result = (r && posted) ? 1 : 0;
	});

	// Ensures the waiter thread is running before the signals start; its wait may begin a little
	// later.
	while(!started)
		std::this_thread::yield();
	{
		// The storm signals the waiter thread until the object is destroyed at the end of the
		// block.
		SignalStorm	storm(waiter.native_handle(), 500);

		// Waits up to about 10 s until more than 10 signals have been sent, so the wait has surely
		// been interrupted before the post.
		for(int i = 0; (i < 10000) && (storm.sent() <= 10u); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		EXPECT_GT(storm.sent(), 10u);
		EXPECT_EQ(result.load(), -1);
		posted = true;
		// posted is set before the post, so a true result can come only from this set().
		s.set();
		// Gives the waiter up to 5 s to finish while signals are still being sent.
		for(int i = 0; i < 5000 && result == -1; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	waiter.join();
	EXPECT_EQ(result.load(), 1);

	double		secs = 0;
	std::thread	timed([&]{
		auto	t = std::chrono::steady_clock::now();

		// A 200 ms wait under 250 ms of signals must still return false and last at least 199 ms.
		EXPECT_FALSE(s.wait(200000));
		secs = since(t);
	});
	{
		SignalStorm	storm(timed.native_handle(), 500);

		std::this_thread::sleep_for(std::chrono::milliseconds(250));
	}
	timed.join();
	EXPECT_GE(secs, 0.199);
}

TEST(BSemaphoreBool, WaitForValue){
	BSemaphoreBool	b;

	EXPECT_FALSE(b.value());
	// wait(false, 0) succeeds at once because the value is already false; wait(true, 10000) gives
	// up after 10 ms.
	EXPECT_TRUE(b.wait(false, 0));
	EXPECT_FALSE(b.wait(true, 10000));
	b.set(true);
	EXPECT_TRUE(b == true);
	EXPECT_EQ(int(b), 1);
	EXPECT_TRUE(b.wait(true, 0));
	EXPECT_TRUE(b.wait(true, 0));			// a true value satisfies at once, again
	b.clear();
	EXPECT_FALSE(b.value());
	b = true;
	EXPECT_TRUE(b.value());

	BSemaphoreBool	c(b);
	EXPECT_TRUE(c.value());

	BSemaphoreBool	d;
	std::thread	t([&]{ std::this_thread::sleep_for(std::chrono::milliseconds(20)); d.set(true); });
	// The other thread sets the value after 20 ms, well inside the 10 s allowed.
	EXPECT_TRUE(d.wait(true, 10000000));
	t.join();
}

TEST(BSemaphoreCount, AddWaitTake){
	BSemaphoreCount	c;

	EXPECT_FALSE(c.wait(1, 0));
	c.add(3);
	// wait(n) only checks that the count is at least n, while take(n) also subtracts n: 3 − 2
	// leaves 1.
	EXPECT_TRUE(c.wait(3, 0));
	EXPECT_TRUE(c.take(2, 0));
	EXPECT_EQ(c.value(), 1u);
	// take(2) with 1 available fails after 10 ms and takes nothing.
	EXPECT_FALSE(c.take(2, 10000));
	EXPECT_EQ(c.value(), 1u);
	c.setValue(7);
	EXPECT_EQ(c.value(), 7u);

	std::thread	t([&]{ for(int i = 0; i < 10; i++) c.add(1); });
	// take(17) needs the 7 present and all 10 adds, and subtracts them together, leaving 0.
	EXPECT_TRUE(c.take(17, 10000000));
	t.join();
	EXPECT_EQ(c.value(), 0u);
}

TEST(BCondInt, Cases){
	BCondInt	c;

	c.setValue(5);
	// With true as the second argument a met condition takes one: 5 ≥ 3, leaving 4.
	EXPECT_TRUE(c.waitMoreThanOrEqual(3, true, BTimeoutForever));
	EXPECT_EQ(c.value(), 4);

	auto	t = std::chrono::steady_clock::now();

	// 4 < 10, so the wait times out after 100 ms and takes nothing.
	EXPECT_FALSE(c.waitMoreThanOrEqual(10, true, 100000));
	EXPECT_GE(since(t), 0.099);
	EXPECT_EQ(c.value(), 4);

	EXPECT_FALSE(c.waitMoreThanOrEqual(5, false, 0));	// tests once
	EXPECT_TRUE(c.waitMoreThanOrEqual(4, false, 0));
	// waitLessThanOrEqual with true adds one instead: 4 ≤ 4, so the value becomes 5.
	EXPECT_TRUE(c.waitLessThanOrEqual(4, true, 0));
	EXPECT_EQ(c.value(), 5);
	// The comparison is strict: 5 < 5 fails and 5 < 6 succeeds.
	EXPECT_FALSE(c.waitLessThan(5, 0));
	EXPECT_TRUE(c.waitLessThan(6, 0));

	// increment and decrement return the new value: 5 + 3 = 8, then 8 − 2 = 6.
	EXPECT_EQ(c.increment(3), 8);
	EXPECT_EQ(c.decrement(2), 6);
	EXPECT_EQ(c += 4, 10);
	EXPECT_EQ(c -= 1, 9);
	EXPECT_EQ(++c, 10);
	EXPECT_EQ(--c, 9);
}

TEST(BCondInt, ProducerConsumer){
	BCondInt	c;
	const int	n = 20000;
	int		consumed = 0;
	std::thread	producer([&]{ for(int i = 0; i < n; i++) c.increment(); });

	while(consumed < n){
		// Each successful wait takes one, so 20000 takes match the producer's 20000 increments and
		// leave 0.
		ASSERT_TRUE(c.waitMoreThanOrEqual(1, true, 10000000));
		consumed++;
	}
	producer.join();
	EXPECT_EQ(c.value(), 0);
}

TEST(BCondInt, WaitersWokenBySignalsKeepWaiting){
	BCondInt		c;
	std::atomic<int>	result{-1};
	// With false the wait leaves the value alone; it ends only when the value reaches 1.
	std::thread		waiter([&]{ result = c.waitMoreThanOrEqual(1, false, BTimeoutForever) ? 1 : 0; });
	{
		SignalStorm	storm(waiter.native_handle(), 500);

		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EXPECT_EQ(result.load(), -1);
		c.setValue(1);
		for(int i = 0; i < 5000 && result == -1; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	waiter.join();
	EXPECT_EQ(result.load(), 1);
}

TEST(BCondWrap, WrapAroundComparison){
	// Comparison wraps modulo 2^32: 2 is four steps after 4294967294, so diff gives 4 and 2 counts
	// as the larger.
	BCondWrap	w(2);

	EXPECT_EQ(w.diff(4294967294u), 4);
	// A wait with amount 0 succeeds at once, and waitLessThan(4294967294) times out because 2 lies
	// after it.
	EXPECT_EQ(w.waitMoreThanOrEqual(4294967294u, 0, 1000), 0);
	EXPECT_EQ(w.waitLessThan(4294967294u, 1000), ETIMEDOUT);
	EXPECT_EQ(w.waitLessThan(3, 1000), 0);
	// 2 ≤ 2 holds, so the wait adds its amount of 1, giving 3.
	EXPECT_EQ(w.waitLessThanOrEqual(2, 1, 1000), 0);
	EXPECT_EQ(w.value(), 3u);
	w.setValue(0xFFFFFFFFu);
	// 0xFFFFFFFF + 2 wraps to 1.
	EXPECT_EQ(w.increment(2), 1u);
}

TEST(BCondValue, AmountsAndTimeout){
	BCondValue	v(10);

	// 10 ≥ 8, so 5 is taken, leaving 5. Then 5 < 8 times out with nothing taken; 5 ≤ 5 adds 3,
	// giving 8; and 8 < 8 fails.
	EXPECT_EQ(v.waitMoreThanOrEqual(8, 5, 1000), 0);
	EXPECT_EQ(v.value(), 5);
	EXPECT_EQ(v.waitMoreThanOrEqual(8, 5, 1000), ETIMEDOUT);
	EXPECT_EQ(v.value(), 5);
	EXPECT_EQ(v.waitLessThanOrEqual(5, 3, 1000), 0);
	EXPECT_EQ(v.value(), 8);
	EXPECT_EQ(v.waitLessThan(8, 1000), ETIMEDOUT);
}

TEST(BCondBool, SetClearWait){
	BCondBool	b;

	// While false, timedWait times out after 1 ms. set() returns 1, both waits return 0 once set,
	// and clear() returns 0.
	EXPECT_EQ(b.timedWait(1000), ETIMEDOUT);
	EXPECT_EQ(b.set(), 1);
	EXPECT_EQ(b.wait(), 0);
	EXPECT_EQ(b.timedWait(1000), 0);
	EXPECT_EQ(b.clear(), 0);
	EXPECT_EQ(int(b), 0);
}

TEST(BCondResource, LockerWaitsForUsers){
	BCondResource	r;

	// start enters as a user, and lock cannot finish while a user is inside, so it times out
	// without locking.
	EXPECT_EQ(r.start(1000), 0);
	EXPECT_EQ(r.inUse(), 1);
	EXPECT_EQ(r.lock(1000), ETIMEDOUT);		// a user is inside
	EXPECT_EQ(r.locked(), 0);
	std::thread	t([&]{ std::this_thread::sleep_for(std::chrono::milliseconds(20)); r.end(); });
	// lock succeeds once the other thread's end() lets the last user out.
	EXPECT_EQ(r.lock(10000000), 0);
	t.join();
	EXPECT_EQ(r.locked(), 1);
	// While the gate is locked, start times out.
	EXPECT_EQ(r.start(1000), ETIMEDOUT);		// gate locked
	r.unlock();
	EXPECT_EQ(r.start(1000), 0);
	r.end();
	r.end();					// never below 0
	EXPECT_EQ(r.inUse(), 0);
}

// The owner waits until every thread has left; it is woken by the last one
// out (not by a timer), also when the leave races with the start of its wait.
TEST(BUseCount, WaitIdleEndsWithTheLastToLeave){
	BUseCount		u;
	std::atomic<int>	left{0};
	std::atomic<bool>	go{false};
	std::vector<std::thread> users;

	u.waitIdle();					// none inside: at once
	for(int i = 0; i < 3; i++){
		// Each user is counted before its thread starts, so the count is 3 before any leave.
		u.enter();
		users.emplace_back([&]{
			while(!go)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			left++;
			u.leave();
		});
	}
	std::atomic<bool>	idle{false};
	// The owner checks that all three leaves had happened by the time waitIdle returned.
	std::thread		owner([&]{ u.waitIdle(); idle = true; EXPECT_EQ(left.load(), 3); });

	// With the users held back by go, 50 ms pass and waitIdle has still not returned.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(idle.load());
	EXPECT_EQ(u.value(), 3);
	go = true;
	owner.join();
	for(auto& t : users)
		t.join();
	EXPECT_EQ(u.value(), 0);

	// A leave at the moment the wait begins is never missed: each round ends.
	auto	start = std::chrono::steady_clock::now();

	// Each round, up to 5000 rounds or 20 s, enters, starts a thread that leaves at once, and
	// waits for idle; a missed wake-up would hang the round.
	for(int round = 0; (round < 5000) && (since(start) < 20); round++){
		u.enter();
		std::thread	user([&]{ u.leave(); });
		u.waitIdle();
		user.join();
	}
	EXPECT_EQ(u.value(), 0);
}

// waitSpin takes a count that comes while it looks, or later while it sleeps;
// its time-out includes the time it looked.
TEST(BSemaphore, WaitSpinTakesEarlyAndLatePosts){
	BSemaphore	s;

	// With a zero time-out and nothing posted, waitSpin returns false.
	EXPECT_FALSE(s.waitSpin(0, 50));
	auto		t0 = std::chrono::steady_clock::now();
	EXPECT_FALSE(s.waitSpin(20000, 1000000));	// the time-out ends the look
	EXPECT_GE(since(t0), 0.019);
	EXPECT_LT(since(t0), 5.0);

	s.set();
	EXPECT_TRUE(s.waitSpin(0, 50));			// there already
	EXPECT_EQ(s.getValue(), 0);

	// A post after 5 µs lands while waitSpin looks and one after 20 ms while it sleeps. Both are
	// taken, leaving the count at 0.
	for(int delayUs : { 5, 20000 }){		// while looking, while asleep
		std::thread	poster([&]{ std::this_thread::sleep_for(std::chrono::microseconds(delayUs)); s.set(); });

		EXPECT_TRUE(s.waitSpin(BTimeoutForever, 50)) << delayUs;
		poster.join();
		EXPECT_EQ(s.getValue(), 0);
	}
}
