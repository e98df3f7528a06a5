/*******************************************************************************
 *	BTask.h	Thread object and delays
 *******************************************************************************
 *
 * A class derives from BTask, overrides run() and calls start() to run it in
 * a new POSIX thread.
 *
 * Stopping: the contract between stop() and run()
 * ------------------------------------------------
 * stop() never leaves a thread running on an object that is about to be
 * freed and never ends a thread while it holds a lock. It
 *   1. sets the stop request (stopRequested() becomes true),
 *   2. cancels the thread, which takes effect only inside a BTaskCancelScope
 *      (a stretch of run() that its author declared free of locks and of
 *      half-changed shared state), at a blocking system call or wait there,
 *   3. joins the thread: stop() returns only when run() has left.
 * A BTask thread runs with cancellation disabled everywhere else, so a
 * cancellation can never hit while the thread is inside a library call that
 * holds a lock.
 *
 * run() must therefore:
 *   - test stopRequested() at the head of its loop and return when it is set;
 *   - block without limit only inside a BTaskCancelScope, and hold no lock
 *     there (or wait in slices of finite time-out, testing stopRequested()
 *     between them). The waits of BMutex.h (semaphores, condition counters),
 *     delayUs/delayMs, poll, read and the socket calls are cancellation
 *     points. A cancellation unwinds the stack: destructors of local objects
 *     in the scope (scoped locks, flags restored by RAII) run on the way out.
 *     Code in a scope must not swallow the unwinding (a catch(...) must
 *     rethrow).
 *
 * A derived class whose run() uses its own members must call stop() first in
 * its own destructor: by the time ~BTask runs, the derived part is gone.
 * ~BTask calls stop() as a last resort only.
 *
 * Threads: start(), stop(), waitForCompletion() and setPriority() are called
 * by the owner's threads (any thread other than the task's own for stop and
 * waitForCompletion; from the task's own thread stop() only sets the request
 * and waitForCompletion() returns at once). They are safe to call
 * concurrently. stop() blocks until the thread has left run().
 */
#ifndef BTask_h
#define BTask_h

#include "BTypes.h"
#include "BError.h"
#include "BMutex.h"
#include <pthread.h>
#include <time.h>
#include <atomic>

class BTask {
public:
			BTask(const char* name = "", unsigned int stackSize = 0, unsigned int priority = 1);

	/// The thread body. The default sleeps one second at a time until stopped.
	virtual void	run();
	virtual		~BTask();		///< stop() when the thread is still there

	/// Create the thread. Fails with the creation's error number and the
	/// system's text; a task that is already running is left alone (success).
	BError		start();

	/// Request stop, cancel at a safe point and join (see above).
	void		stop();

	/// Wait until the thread has ended (joins it). Returns at once when no
	/// thread was started or it was already joined.
	void		waitForCompletion();

	/// Set the thread's scheduling priority with the stored policy; the POSIX result.
	int		setPriority(unsigned int priority);

	Bool		isRunning() const { return orunning.load(); }	///< Started and not ended or stopped
	Bool		stopRequested() const { return ostop.load(); }	///< stop() was called since start()
	const char*	name() const { return oname; }

			BTask(const BTask&) = delete;
	BTask&		operator=(const BTask&) = delete;

protected:
	void		init(const char* name, unsigned int stackSize, unsigned int priority);

private:
	static void*	taskFunc(void* arg);
	static void	taskEnd(void* arg);
	void		reap();

	const char*	oname;			///< Kept as a pointer: the text must outlive the task
	BUInt		ostackSize;		///< 0: the system default
	BUInt		opolicy;
	BUInt		opriority;
	pthread_t	othread;
	std::atomic<bool> orunning;
	std::atomic<bool> ostop;
	Bool		ojoinable;		///< A thread was created and not yet joined; under ojoinLock
	std::atomic<bool> oended;	///< The thread has left run(); set under ojoinLock
	BMutex		ojoinLock;
	pthread_cond_t	ojoinCond;		///< Signalled when the thread leaves run()
};

/// Within its lifetime, the calling thread may be cancelled by BTask::stop()
/// at a cancellation point. Only for code that holds no lock (see above).
/// A cancellation already requested takes effect at the first cancellation
/// point inside the scope. Scopes nest; the previous state is restored.
class BTaskCancelScope {
public:
			BTaskCancelScope();
			~BTaskCancelScope();
			BTaskCancelScope(const BTaskCancelScope&) = delete;
	BTaskCancelScope& operator=(const BTaskCancelScope&) = delete;
private:
	int		ostate;
	int		otype;
};

/// Microseconds on the monotonic clock, which setting the time of day does
/// not move: for measuring time-outs. Any thread; never blocks.
BUInt64	bMonotonicUs();

/// The monotonic-clock time timeUs from now, as an absolute deadline for
/// clock_nanosleep or a wait on a monotonic condition variable.
timespec bMonotonicDeadline(BUInt64 timeUs);

/// Sleep the given microseconds; a signal does not shorten the sleep.
/// A cancellation point (see BTaskCancelScope).
void	delayUs(BUInt32 timeUs);

/// Sleep the given milliseconds. Any 32-bit count is slept in full: long
/// delays are not cut short by a wrap-around of the microsecond count.
void	delayMs(BUInt32 timeMs);

/*******************************************************************************
 *	Interrupting long waits
 *******************************************************************************
 *
 * A thread can have the library's long waits on it ended early, the way a
 * user's Ctrl+C should end them: while an interruption check is set on the
 * thread (bInterruptSet), these waits wake at least every bInterruptPollUs
 * and call it, and once it has returned true they end as if their time-out
 * had passed (ErrorTimeout "Interrupted" where they return a BError):
 *   - a call's wait for its reply (VrexMc1Comms, threaded and polled);
 *   - the TCP and serial transports' waits for data and for a connection;
 *   - KaltrionUnits::dataWait;
 *   - BTask::waitForCompletion and the default BTask::run.
 * Every later such wait on the thread then ends at once, until the next
 * bInterruptSet. The check runs on the waiting thread inside the wait, where
 * library locks may be held: it must not call the library. Without a check
 * (the default) the waits are as they always were. What an interrupted
 * operation leaves behind is what its time-out leaves: a late reply is
 * skipped, a transport stays usable.
 */

/// An interruption check and its argument; check null: none.
struct BInterrupt {
	Bool		(*check)(void* arg);
	void*		arg;
};

/// How often an interruptible wait calls the check, at most this far apart (µs).
const BTimeout	bInterruptPollUs = 20000;

/// Sets the calling thread's interruption check and clears its interrupted
/// state; returns the check it replaces (to be set back).
BInterrupt	bInterruptSet(BInterrupt interrupt);

/// True when a wait on the calling thread has been interrupted since the last
/// bInterruptSet.
Bool		bInterrupted();

/// True when the calling thread has an interruption check.
Bool		bInterruptible();

/// One wait of timeoutUs (BTimeoutForever: no limit) cut into slices for the
/// thread's interruption check:
///	BWaitSlices	w(timeoutUs);
///	BTimeout	t;
///	while(w.next(t)) if(waitFor(t)) break;
/// Without a check the first slice is the whole time-out, and a slice asked
/// for again (after a wake-up that did not end the wait) is what is left.
class BWaitSlices {
public:
	explicit	BWaitSlices(BTimeout timeoutUs);

	/// The next time to wait in t (the first may be 0 for a time-out of 0);
	/// false when the time-out has passed or the thread was interrupted.
	Bool		next(BTimeout& t);
	/// The wait ended because the thread was interrupted.
	Bool		interrupted() const { return ointerrupted; }
private:
	BTimeout	otimeout;
	BUInt64		ostart;
	BUInt64		olastCheck;
	Bool		ofirst;
	Bool		ointerrupted;
};

#endif
