/*******************************************************************************
 *	BMutex.h	Mutexes, semaphores and condition counters
 *******************************************************************************
 *
 * Thin classes over the POSIX thread primitives. Every object may be used
 * from any number of threads. Time-outs are BTimeout microseconds
 * (BTimeoutForever: no limit) except in the older condition classes at the
 * end, whose int time-outs use 0 for "no limit".
 *
 * Every timed wait measures its deadline once, on the monotonic clock, so
 * setting the time of day never lengthens or shortens a wait. A signal
 * arriving during a wait does not end it: the wait goes on to its deadline.
 *
 * Waits and cancellation: the semaphore and condition waits are safe places
 * for a BTask thread to be cancelled (BTask.h, BTaskCancelScope): a wait that
 * is cancelled releases the object's internal mutex on the way out.
 */
#ifndef BMutex_h
#define BMutex_h

#include "BTypes.h"
#include <pthread.h>
#include <atomic>

/// A mutex. lock/unlock/tryLock/timedLock return the POSIX result (0: success).
class BMutex {
public:
	enum Type { Normal = 0, Recursive = 1 };

			BMutex(Type type = Normal);
			BMutex(const BMutex& mutex);		///< A fresh, unlocked mutex of the same type
	BMutex&		operator=(const BMutex& mutex);		///< Changes nothing
			~BMutex();

	int		lock();
	int		unlock();
	int		tryLock();				///< EBUSY when held
	int		timedLock(int timeoutUs);		///< ETIMEDOUT when the time passed

	pthread_mutex_t* handle(){ return &omutex; }

private:
	Type		otype;
	pthread_mutex_t	omutex;
};

/// Scoped lock. With lockNow non-zero the mutex is locked at once; the
/// destructor unlocks it only if this object holds it.
class BMutexLock {
public:
			BMutexLock(BMutex& mutex, int lockNow = 1);
			~BMutexLock();
	int		lock();
	int		unlock();

			BMutexLock(const BMutexLock&) = delete;
	BMutexLock&	operator=(const BMutexLock&) = delete;
private:
	BMutex&		olock;
	int		olocked;
};

/// Counting semaphore, count 0 at start.
class BSemaphore {
public:
			BSemaphore();
			BSemaphore(const BSemaphore& sema);	///< Same count as the other's now
	BSemaphore&	operator=(const BSemaphore& sema);
			~BSemaphore();

	void		set();					///< Post: count + 1; wakes one waiter
	/// Take one count, waiting up to timeout µs (BTimeoutForever: no limit,
	/// 0: just try). True when a count was taken, false when the time passed.
	Bool		wait(BTimeout timeout = BTimeoutForever);
	/// As wait, but first looks for a count without sleeping for up to spinUs
	/// µs (spinUs counts towards timeout): for a post that is due within
	/// microseconds, which then costs neither side a sleep and a wake-up.
	Bool		waitSpin(BTimeout timeout, BUInt spinUs);
	int		getValue();

private:
	pthread_mutex_t	omutex;
	pthread_cond_t	ocond;
	std::atomic<int> ocount;		///< Changed under omutex; read by waitSpin without it
};

/// A boolean value with a semaphore posted on every change.
class BSemaphoreBool {
public:
			BSemaphoreBool();
			BSemaphoreBool(const BSemaphoreBool& s);	///< Copies the value, count 0
	BSemaphoreBool&	operator=(const BSemaphoreBool& s);

	void		set(Bool value = true);			///< Store, then post
	void		clear();				///< Store false, then post
	BSemaphoreBool&	operator=(Bool value){ set(value); return *this; }

	/// Wait until the value equals the wanted one: true at once when it
	/// already does (no post is consumed); false when no change came within
	/// the time-out (applied to each wait on the semaphore afresh).
	Bool		wait(Bool value, BTimeout timeout = BTimeoutForever);

	Bool		value() const { return ovalue.load(); }
			operator int() const { return ovalue.load(); }
	int		operator==(Bool v) const { return ovalue.load() == v; }

private:
	BSemaphore	osema;
	std::atomic<bool> ovalue;
};

/// A counter with a semaphore posted on every change.
class BSemaphoreCount {
public:
			BSemaphoreCount();
			BSemaphoreCount(const BSemaphoreCount& s);
	BSemaphoreCount& operator=(const BSemaphoreCount& s);

	void		add(int v);
	void		setValue(unsigned int v);
	unsigned int	value() const { return ovalue.load(); }
	Bool		wait(unsigned int count, BTimeout timeout = BTimeoutForever);	///< Until value >= count
	Bool		take(unsigned int count, BTimeout timeout = BTimeoutForever);	///< wait, then subtract count

private:
	BMutex		olock;
	BSemaphore	osema;
	std::atomic<unsigned int> ovalue;
};

/// Internal: mutex and monotonic-clock condition variable shared by the
/// condition classes below.
class BCondBase {
public:
			BCondBase();
			BCondBase(const BCondBase&) = delete;
	BCondBase&	operator=(const BCondBase&) = delete;
			~BCondBase();
protected:
	pthread_mutex_t	omutex;
	pthread_cond_t	ocond;
};

/// The value of a condition counter: every change is made under the mutex and
/// broadcast, so that every waiter re-tests. Base of BCondInt, BCondValue and
/// BCondWrap, which add their own waits.
template <class T> class BCondCounter : public BCondBase {
public:
			BCondCounter(T value) : ovalue(value){}

	void		setValue(T value){
				pthread_mutex_lock(&omutex);
				ovalue = value;
				pthread_cond_broadcast(&ocond);
				pthread_mutex_unlock(&omutex);
			}
	T		increment(T v = 1){		///< Returns the new value
				T	r;
				pthread_mutex_lock(&omutex);
				r = (ovalue += v);
				pthread_cond_broadcast(&ocond);
				pthread_mutex_unlock(&omutex);
				return r;
			}
	T		decrement(T v = 1){ return increment(T(0) - v); }	///< Returns the new value
	T		value() const { return ovalue.load(); }			///< A snapshot, no lock
	T		operator+=(T v){ return increment(v); }
	T		operator-=(T v){ return decrement(v); }
	T		operator++(){ return increment(1); }
	T		operator++(int){ return increment(1); }
	T		operator--(){ return decrement(1); }
	T		operator--(int){ return decrement(1); }

protected:
	std::atomic<T>	ovalue;
};

/// An integer that threads can wait on until it crosses a threshold.
/// All changes broadcast so that every waiter re-tests.
class BCondInt : public BCondCounter<int> {
public:
			BCondInt(int value = 0) : BCondCounter<int>(value){}

	/// Wait until value >= v, then subtract 1 when decrement is set. False on
	/// time-out (value unchanged). A time-out of 0 tests once.
	Bool		waitMoreThanOrEqual(int v, bool decrement = false, BTimeout timeout = BTimeoutForever);
	/// Wait until value <= v, then add 1 when increment is set.
	Bool		waitLessThanOrEqual(int v, bool increment = false, BTimeout timeout = BTimeoutForever);
	/// Wait until value < v.
	Bool		waitLessThan(int v, BTimeout timeout = BTimeoutForever);
};

// Older condition classes: int time-outs in µs, 0 = no limit; results are 0
// or the POSIX error number (110, ETIMEDOUT, for a time-out).

class BCondValue : public BCondCounter<int> {
public:
			BCondValue(int value = 0) : BCondCounter<int>(value){}
	int		waitMoreThanOrEqual(int v, int decrement = 0, int timeoutUs = 0);
	int		waitLessThanOrEqual(int v, int increment = 0, int timeoutUs = 0);
	int		waitLessThan(int v, int timeoutUs = 0);
};

class BCondBool : public BCondBase {
public:
			BCondBool();
	int		set();				///< Sets 1 and broadcasts; returns 1
	int		clear();			///< Sets 0 without broadcasting; returns 0
	int		value() const { return ovalue.load(); }
	int		wait();				///< Until the value is 1
	int		timedWait(int timeoutUs);	///< 0, or 110 on time-out
			operator int() const { return ovalue.load(); }
private:
	std::atomic<int> ovalue;
};

/// As BCondValue on an unsigned 32-bit value compared by wrap-around difference.
class BCondWrap : public BCondCounter<BUInt32> {
public:
			BCondWrap(BUInt32 value = 0) : BCondCounter<BUInt32>(value){}
	int		diff(BUInt32 v) const;		///< value - v as a signed 32-bit number
	int		waitMoreThanOrEqual(BUInt32 v, BUInt32 decrement = 0, int timeoutUs = 0);
	int		waitLessThanOrEqual(BUInt32 v, BUInt32 increment = 0, int timeoutUs = 0);
	int		waitLessThan(BUInt32 v, int timeoutUs = 0);
};

/// Counts the threads inside the operations of a shared object, so that its
/// owner can wait until none is before it takes the object away: enter() and
/// leave() are one atomic operation each (leave() wakes only when it is the
/// last out and someone waits); waitIdle() sleeps until the count is 0,
/// woken by that last leave(). Any thread. waitIdle() may return while the
/// last leave() still touches this counter: the counter itself must outlive
/// every enter() and leave(), only what it guards may go.
class BUseCount {
public:
			BUseCount() : ocount(0), owaiters(0), owake(0){}
	void		enter(){ ocount.fetch_add(1); }
	void		leave(){
				if((ocount.fetch_sub(1) == 1) && owaiters.load())
					owake.increment();
			}
	int		value() const { return ocount.load(); }
	/// Blocks until no thread is inside; at once when none is.
	void		waitIdle();

			BUseCount(const BUseCount&) = delete;
	BUseCount&	operator=(const BUseCount&) = delete;
private:
	std::atomic<int>	ocount;
	std::atomic<int>	owaiters;
	BCondWrap		owake;			///< Moved on by a last leave() seen by a waiter
};

/// A gate between one locker and many users.
class BCondResource : public BCondBase {
public:
			BCondResource();
	int		lock(unsigned int timeoutUs = 0);	///< Mark locked, wait until no user is inside
	int		unlock();
	int		start(unsigned int timeoutUs = 0);	///< Wait while locked, then count one user in
	int		end();					///< Count one user out
	int		locked() const { return olock.load(); }
	int		inUse() const { return ouse.load(); }
private:
	std::atomic<int> olock;
	std::atomic<int> ouse;
};

#endif
