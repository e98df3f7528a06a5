/*******************************************************************************
 *	test_btask.cpp	Thread object and delays
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "BTask.h"
#include "TestSignalStorm.h"
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#include <errno.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

double since(std::chrono::steady_clock::time_point t){
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A task whose body is given as a function.
class FnTask : public BTask {
public:
	FnTask(std::function<void(FnTask&)> body, const char* name = "", unsigned int stack = 0) : BTask(name, stack), obody(body){}
	~FnTask(){ stop(); }
	void run() override { obody(*this); }
private:
	std::function<void(FnTask&)> obody;
};

template <class F> bool eventually(F f, int ms = 10000){
	for(int i = 0; i < ms; i++){
		if(f())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return f();
}

}

TEST(BTask, RunReturningAtOnce){
	std::atomic<int>	runs{0};
	FnTask			t([&](FnTask&){ runs++; });

	EXPECT_FALSE(t.isRunning());
	EXPECT_FALSE(t.start());
	t.waitForCompletion();
	EXPECT_EQ(runs.load(), 1);
	EXPECT_FALSE(t.isRunning());
	t.stop();				// does nothing
	t.stop();
	t.waitForCompletion();			// already joined

	// It can be started again.
	EXPECT_FALSE(t.start());
	t.waitForCompletion();
	EXPECT_EQ(runs.load(), 2);
}

TEST(BTask, ThreadNames){
	std::string	name;
	std::string	mainName;
	char		buf[32];
	auto		getName = [&](FnTask&){ char b[32] = ""; pthread_getname_np(pthread_self(), b, sizeof(b)); name = b; };

	pthread_getname_np(pthread_self(), buf, sizeof(buf));
	mainName = buf;

	FnTask	named(getName, "worker");

	EXPECT_FALSE(named.start());
	named.waitForCompletion();
	EXPECT_EQ(name, "worker");
	EXPECT_STREQ(named.name(), "worker");

	FnTask	longName(getName, "a-name-longer-than-fifteen");

	EXPECT_FALSE(longName.start());
	longName.waitForCompletion();
	EXPECT_EQ(name, "a-name-longer-t");

	FnTask	unnamed(getName);

	EXPECT_FALSE(unnamed.start());
	unnamed.waitForCompletion();
	EXPECT_EQ(name, mainName);		// not renamed
}

TEST(BTask, StackSizes){
	std::atomic<int>	runs{0};
	FnTask			def([&](FnTask&){ runs++; }, "", 0);
	FnTask			big([&](FnTask&){ char b[512 * 1024]; memset(b, 1, sizeof(b)); runs += b[100]; }, "", 4 * 1024 * 1024);

	EXPECT_FALSE(def.start());
	EXPECT_FALSE(big.start());
	def.waitForCompletion();
	big.waitForCompletion();
	EXPECT_EQ(runs.load(), 2);
}

// The default body sleeps until stopped.
TEST(BTask, DefaultRunStops){
	BTask	t("idle");

	EXPECT_FALSE(t.start());
	EXPECT_TRUE(t.isRunning());
	t.stop();
	EXPECT_FALSE(t.isRunning());
	EXPECT_TRUE(t.stopRequested());
}

// A thread blocked without limit inside a cancel scope is stopped and joined;
// the object can be freed right after stop returns.
TEST(BTask, StopEndsBlockingWaitsAndJoins){
	BSemaphore		sema;
	BCondInt		cond;
	int			sv[2];

	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

	const std::vector<std::function<void()>> waits = {
		[&]{ sema.wait(BTimeoutForever); },
		[&]{ cond.waitMoreThanOrEqual(1, true, BTimeoutForever); },
		[&]{ struct pollfd p = { sv[0], POLLIN, 0 }; poll(&p, 1, -1); },
		[&]{ delayMs(1000000); },
	};

	for(size_t i = 0; i < waits.size(); i++){
		SCOPED_TRACE(i);
		std::atomic<bool>	inWait{false};
		std::atomic<bool>	after{false};
		std::atomic<bool>	unwound{false};
		struct Flag { std::atomic<bool>& f; ~Flag(){ f = true; } };
		FnTask*			t = new FnTask([&](FnTask& self){
			while(!self.stopRequested()){
				BTaskCancelScope	cancel;
				Flag			flag{unwound};

				inWait = true;
				waits[i]();
				after = true;
			}
		});

		ASSERT_FALSE(t->start());
		ASSERT_TRUE(eventually([&]{ return inWait.load(); }));
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		t->stop();
		EXPECT_FALSE(t->isRunning());
		EXPECT_FALSE(after.load());
		EXPECT_TRUE(unwound.load());		// destructors in the scope ran
		delete t;
	}

	// The condition counter's internal mutex was released by the cancelled wait.
	cond.setValue(3);
	EXPECT_TRUE(cond.waitMoreThanOrEqual(3, false, 0));
	sema.set();
	EXPECT_TRUE(sema.wait(0));
	close(sv[0]);
	close(sv[1]);
}

// stop never ends a thread while it holds a lock: the lock is free afterwards
// and the critical section always completed.
TEST(BTask, StopNeverInsideALock){
	for(int round = 0; round < 20; round++){
		BMutex			m;
		std::atomic<int>	entered{0};
		std::atomic<int>	left{0};
		FnTask			t([&](FnTask& self){
			while(!self.stopRequested()){
				{
					BMutexLock	lock(m);

					entered++;
					delayUs(round % 3 ? 200 : 2000);		// not a cancellation here
					left++;
				}
				BTaskCancelScope	cancel;

				delayUs(100);
			}
		});

		ASSERT_FALSE(t.start());
		ASSERT_TRUE(eventually([&]{ return entered.load() > round % 4; }));
		t.stop();
		EXPECT_EQ(entered.load(), left.load());
		EXPECT_EQ(m.tryLock(), 0);
		m.unlock();
	}
}

// A body that only polls stopRequested (no cancel scope) ends as well.
TEST(BTask, CooperativeStop){
	std::atomic<int>	loops{0};
	FnTask			t([&](FnTask& self){
		while(!self.stopRequested()){
			loops++;
			delayUs(500);
		}
	});

	ASSERT_FALSE(t.start());
	ASSERT_TRUE(eventually([&]{ return loops.load() > 2; }));
	t.stop();
	EXPECT_FALSE(t.isRunning());
}

TEST(BTask, StopFromOwnThread){
	std::atomic<bool>	returned{false};
	FnTask			t([&](FnTask& self){
		self.stop();				// only requests
		self.waitForCompletion();		// returns at once in its own thread
		returned = self.stopRequested();
	});

	ASSERT_FALSE(t.start());
	t.waitForCompletion();
	EXPECT_TRUE(returned.load());
	EXPECT_FALSE(t.isRunning());
}

TEST(BTask, ConcurrentStopAndWait){
	for(int round = 0; round < 20; round++){
		FnTask		t([](FnTask& self){
			while(!self.stopRequested()){
				BTaskCancelScope	cancel;

				delayMs(1000);
			}
		});

		ASSERT_FALSE(t.start());
		std::thread	a([&]{ t.stop(); });
		std::thread	b([&]{ t.stop(); });
		std::thread	c([&]{ t.waitForCompletion(); });

		a.join();
		b.join();
		c.join();
		EXPECT_FALSE(t.isRunning());
	}
}

namespace {
std::atomic<int>	derivedDestroyed{0};

class Derived : public BTask {
public:
	Derived() : BTask("derived"){}
	~Derived(){ stop(); derivedDestroyed++; }
	void run() override {
		while(!stopRequested()){
			BTaskCancelScope	cancel;

			counter++;
			delayMs(5);
		}
	}
	int	counter = 0;
};
}

TEST(BTask, VirtualDestructorStopsThread){
	int	before = derivedDestroyed.load();
	BTask*	t = new Derived;

	ASSERT_FALSE(t->start());
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	delete t;
	EXPECT_EQ(derivedDestroyed.load(), before + 1);
}

TEST(BTask, SetPriority){
	FnTask	t([](FnTask& self){ while(!self.stopRequested()){ BTaskCancelScope c; delayMs(100); } });

	EXPECT_EQ(t.setPriority(0), ESRCH);		// no thread
	ASSERT_FALSE(t.start());
	EXPECT_EQ(t.setPriority(0), 0);			// default policy, priority 0
	t.stop();
}

TEST(Delay, DelayMsOneAndAHalfSeconds){
	auto	t = std::chrono::steady_clock::now();

	delayMs(1500);
	EXPECT_GE(since(t), 1.499);
}

TEST(Delay, SignalsDoNotShortenDelays){
	double		secs = 0;
	std::atomic<bool> started{false};
	std::thread	sleeper([&]{
		auto	t = std::chrono::steady_clock::now();

		started = true;
		delayUs(300000);
		secs = since(t);
	});

	while(!started)
		std::this_thread::yield();
	{
		SignalStorm	storm(sleeper.native_handle(), 500);

		std::this_thread::sleep_for(std::chrono::milliseconds(350));
	}
	sleeper.join();
	EXPECT_GE(secs, 0.299);
}

TEST(Delay, MonotonicDeadlines){
	const BUInt64	cases[] = { 0, 1, 999999, 1000000, 1500000, 4000000000ULL };

	for(BUInt64 us : cases){
		BUInt64		before = bMonotonicUs();
		timespec	d = bMonotonicDeadline(us);
		BUInt64		after = bMonotonicUs();
		BUInt64		dUs = BUInt64(d.tv_sec) * 1000000ULL + BUInt64(d.tv_nsec) / 1000ULL;

		EXPECT_GE(d.tv_nsec, 0) << us;
		EXPECT_LT(d.tv_nsec, 1000000000L) << us;
		EXPECT_GE(dUs, before + us) << us;
		EXPECT_LE(dUs, after + us) << us;
		EXPECT_LE(before, after);
	}
}

/*******************************************************************************
 *	Interrupting long waits
 *******************************************************************************
 */
#include "TestInterrupt.h"

// Without a check a sliced wait is one wait for the whole time; asked again
// after a wake-up it gives what is left.
TEST(Interrupt, WithoutACheckAWaitIsWhole){
	BTimeout	t = 1;
	BWaitSlices	forever(BTimeoutForever);
	BWaitSlices	once(0);
	BWaitSlices	w(300000);

	EXPECT_FALSE(bInterruptible());
	EXPECT_TRUE(forever.next(t));
	EXPECT_EQ(t, BTimeoutForever);
	EXPECT_TRUE(forever.next(t));
	EXPECT_EQ(t, BTimeoutForever);
	EXPECT_TRUE(once.next(t));			// a time-out of 0 tests once
	EXPECT_EQ(t, 0u);
	EXPECT_FALSE(once.next(t));
	EXPECT_TRUE(w.next(t));
	EXPECT_GT(t, 100000u);
	EXPECT_LE(t, 300000u);
	delayMs(150);
	EXPECT_TRUE(w.next(t));
	EXPECT_LE(t, 150000u);
	delayMs(200);
	EXPECT_FALSE(w.next(t));
	EXPECT_FALSE(w.interrupted());
}

// With a check: slices of at most bInterruptPollUs, the check called between
// them; once it fires this wait and every later one on the thread end at
// once, until the check is set again.
TEST(Interrupt, AFiredCheckEndsEveryWaitOfTheThread){
	BTimeout	t = 0;
	{
		TestInterrupt	in;
		BWaitSlices	w(BTimeoutForever);

		EXPECT_TRUE(bInterruptible());
		EXPECT_TRUE(w.next(t));
		EXPECT_EQ(t, bInterruptPollUs);
		delayUs(bInterruptPollUs);
		EXPECT_TRUE(w.next(t));
		EXPECT_EQ(in.calls(), 1);
		in.fire();
		EXPECT_TRUE(w.next(t));			// not yet asked again
		delayUs(bInterruptPollUs);
		EXPECT_FALSE(w.next(t));
		EXPECT_TRUE(w.interrupted());
		EXPECT_TRUE(bInterrupted());

		BWaitSlices	later(5000000);
		int		calls = in.calls();

		EXPECT_FALSE(later.next(t));
		EXPECT_TRUE(later.interrupted());
		EXPECT_EQ(in.calls(), calls);
	}
	EXPECT_FALSE(bInterruptible());
	EXPECT_FALSE(bInterrupted());
	BWaitSlices	w(1000);

	EXPECT_TRUE(w.next(t));
	EXPECT_FALSE(w.interrupted());
}

// A thread that never ends: waitForCompletion returns when its caller is
// interrupted and leaves the thread running; the default run returns too.
TEST(Interrupt, WaitForCompletionAndTheDefaultRun){
	BTask	idle("idle");

	ASSERT_FALSE(idle.start());
	{
		TestInterrupt	in(200);
		auto		t0 = std::chrono::steady_clock::now();

		idle.waitForCompletion();
		EXPECT_GE(since(t0), 0.19);
		EXPECT_LT(since(t0), 10.0);
		EXPECT_TRUE(idle.isRunning());
	}
	{
		BTask		other("other");
		TestInterrupt	in(100);
		auto		t0 = std::chrono::steady_clock::now();

		other.run();
		EXPECT_LT(since(t0), 10.0);
	}
	idle.stop();
	EXPECT_FALSE(idle.isRunning());
	idle.waitForCompletion();
}
