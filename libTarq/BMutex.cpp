/*******************************************************************************
 *	BMutex.cpp	Mutexes, semaphores and condition counters
 *******************************************************************************
 */
#include "BMutex.h"
#include "BTask.h"
#include <errno.h>
#include <time.h>
#include <sched.h>

namespace {

bool deadlinePassed(const timespec& deadline){
	timespec	now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec > deadline.tv_sec) || ((now.tv_sec == deadline.tv_sec) && (now.tv_nsec >= deadline.tv_nsec));
}

void initCond(pthread_cond_t* cond){
	pthread_condattr_t	attr;

	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	pthread_cond_init(cond, &attr);
	pthread_condattr_destroy(&attr);
}

void unlockMutex(void* mutex){
	pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

// The common wait of every condition class: with the mutex held, wait until
// test() holds. timeoutUs 0 tests once; BTimeoutForever waits without limit.
// Returns 0 when the condition holds (mutex still held), else ETIMEDOUT or
// the error of the wait. The mutex is released if the thread is cancelled.
template <class Test> int condWait(pthread_mutex_t* mutex, pthread_cond_t* cond, Test test, unsigned long long timeoutUs, bool forever){
	timespec	deadline;
	int		r = 0;

	if(test())
		return 0;
	if(!forever){
		if(timeoutUs == 0)
			return ETIMEDOUT;
		deadline = bMonotonicDeadline(timeoutUs);
	}

	while(!test()){
		if(forever)
			r = pthread_cond_wait(cond, mutex);
		else
			r = pthread_cond_timedwait(cond, mutex, &deadline);

		if(r == ETIMEDOUT)
			return test() ? 0 : ETIMEDOUT;
		if(r && (r != EINTR))
			return r;
	}
	return 0;
}

}

// BMutex
BMutex::BMutex(Type type) : otype(type){
	pthread_mutexattr_t	attr;

	pthread_mutexattr_init(&attr);
	if(type == Recursive)
		pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&omutex, &attr);
	pthread_mutexattr_destroy(&attr);
}

BMutex::BMutex(const BMutex& mutex) : BMutex(mutex.otype){
}

BMutex& BMutex::operator=(const BMutex&){
	return *this;
}

BMutex::~BMutex(){
	pthread_mutex_destroy(&omutex);
}

int BMutex::lock(){
	return pthread_mutex_lock(&omutex);
}

int BMutex::unlock(){
	return pthread_mutex_unlock(&omutex);
}

int BMutex::tryLock(){
	return pthread_mutex_trylock(&omutex);
}

int BMutex::timedLock(int timeoutUs){
	// Polled against a monotonic deadline: the system's timed lock measures
	// its deadline on the settable real-time clock.
	timespec	deadline = bMonotonicDeadline(timeoutUs < 0 ? 0 : timeoutUs);
	int		r;

	for(;;){
		r = pthread_mutex_trylock(&omutex);
		if(r != EBUSY)
			return r;
		if(deadlinePassed(deadline))
			return ETIMEDOUT;
		sched_yield();
		timespec	t = { 0, 100000 };
		nanosleep(&t, 0);
	}
}

// BMutexLock
BMutexLock::BMutexLock(BMutex& mutex, int lockNow) : olock(mutex), olocked(0){
	if(lockNow)
		lock();
}

BMutexLock::~BMutexLock(){
	if(olocked)
		olock.unlock();
}

int BMutexLock::lock(){
	int	r = olock.lock();

	if(!r)
		olocked++;
	return r;
}

int BMutexLock::unlock(){
	if(!olocked)
		return EPERM;
	olocked--;
	return olock.unlock();
}

// BSemaphore
BSemaphore::BSemaphore() : ocount(0){
	pthread_mutex_init(&omutex, 0);
	initCond(&ocond);
}

BSemaphore::BSemaphore(const BSemaphore& sema) : BSemaphore(){
	ocount = const_cast<BSemaphore&>(sema).getValue();
}

BSemaphore& BSemaphore::operator=(const BSemaphore& sema){
	if(this != &sema){
		int	v = const_cast<BSemaphore&>(sema).getValue();

		pthread_mutex_lock(&omutex);
		ocount = v;
		pthread_mutex_unlock(&omutex);
	}
	return *this;
}

BSemaphore::~BSemaphore(){
	pthread_cond_destroy(&ocond);
	pthread_mutex_destroy(&omutex);
}

void BSemaphore::set(){
	pthread_mutex_lock(&omutex);
	ocount++;
	pthread_cond_signal(&ocond);
	pthread_mutex_unlock(&omutex);
}

Bool BSemaphore::wait(BTimeout timeout){
	int	r;

	pthread_mutex_lock(&omutex);
	pthread_cleanup_push(unlockMutex, &omutex);
	r = condWait(&omutex, &ocond, [this]{ return ocount > 0; }, timeout, timeout == BTimeoutForever);
	if(!r)
		ocount--;
	pthread_cleanup_pop(1);
	return r == 0;
}

Bool BSemaphore::waitSpin(BTimeout timeout, BUInt spinUs){
	BUInt64	start = bMonotonicUs();
	BUInt64	spent = 0;

	while((ocount.load(std::memory_order_acquire) <= 0) && (spent < spinUs) && ((timeout == BTimeoutForever) || (spent < timeout))){
		for(int i = 0; i < 64; i++){
#if defined(__x86_64__) || defined(__i386__)
			__builtin_ia32_pause();
#endif
		}
		spent = bMonotonicUs() - start;
	}
	if(wait(0))
		return true;
	if(timeout == BTimeoutForever)
		return wait(timeout);
	return (spent < timeout) ? wait(BTimeout(timeout - spent)) : false;
}

int BSemaphore::getValue(){
	int	v;

	pthread_mutex_lock(&omutex);
	v = ocount;
	pthread_mutex_unlock(&omutex);
	return v;
}

// BSemaphoreBool
BSemaphoreBool::BSemaphoreBool() : ovalue(false){
}

BSemaphoreBool::BSemaphoreBool(const BSemaphoreBool& s) : ovalue(s.ovalue.load()){
}

BSemaphoreBool& BSemaphoreBool::operator=(const BSemaphoreBool& s){
	set(s.ovalue.load());
	return *this;
}

void BSemaphoreBool::set(Bool value){
	ovalue = value;
	osema.set();
}

void BSemaphoreBool::clear(){
	set(false);
}

Bool BSemaphoreBool::wait(Bool value, BTimeout timeout){
	while(ovalue.load() != value){
		if(!osema.wait(timeout))
			return false;
	}
	return true;
}

// BSemaphoreCount
BSemaphoreCount::BSemaphoreCount() : ovalue(0){
}

BSemaphoreCount::BSemaphoreCount(const BSemaphoreCount& s) : ovalue(s.ovalue.load()){
}

BSemaphoreCount& BSemaphoreCount::operator=(const BSemaphoreCount& s){
	setValue(s.ovalue.load());
	return *this;
}

void BSemaphoreCount::add(int v){
	olock.lock();
	ovalue += v;
	olock.unlock();
	osema.set();
}

void BSemaphoreCount::setValue(unsigned int v){
	olock.lock();
	ovalue = v;
	olock.unlock();
	osema.set();
}

Bool BSemaphoreCount::wait(unsigned int count, BTimeout timeout){
	while(ovalue.load() < count){
		if(!osema.wait(timeout))
			return false;
	}
	return true;
}

Bool BSemaphoreCount::take(unsigned int count, BTimeout timeout){
	if(!wait(count, timeout))
		return false;
	olock.lock();
	ovalue -= count;
	olock.unlock();
	return true;
}

// BCondBase
BCondBase::BCondBase(){
	pthread_mutex_init(&omutex, 0);
	initCond(&ocond);
}

BCondBase::~BCondBase(){
	pthread_cond_destroy(&ocond);
	pthread_mutex_destroy(&omutex);
}

// Runs test/change under the mutex with cancellation-safe unlocking.
#define BCOND_WAIT(TEST, CHANGE, TIMEOUT, FOREVER, RESULT)					\
	pthread_mutex_lock(&omutex);								\
	pthread_cleanup_push(unlockMutex, &omutex);						\
	RESULT = condWait(&omutex, &ocond, [&]{ return (TEST); }, (TIMEOUT), (FOREVER));	\
	if(!RESULT){ CHANGE; }									\
	pthread_cleanup_pop(1);

// BCondInt
Bool BCondInt::waitMoreThanOrEqual(int v, bool decrement, BTimeout timeout){
	int	r;

	BCOND_WAIT(ovalue.load() >= v, if(decrement){ ovalue--; pthread_cond_broadcast(&ocond); }, timeout, timeout == BTimeoutForever, r);
	return r == 0;
}

Bool BCondInt::waitLessThanOrEqual(int v, bool increment, BTimeout timeout){
	int	r;

	BCOND_WAIT(ovalue.load() <= v, if(increment){ ovalue++; pthread_cond_broadcast(&ocond); }, timeout, timeout == BTimeoutForever, r);
	return r == 0;
}

Bool BCondInt::waitLessThan(int v, BTimeout timeout){
	int	r;

	BCOND_WAIT(ovalue.load() < v, , timeout, timeout == BTimeoutForever, r);
	return r == 0;
}

// BCondValue
int BCondValue::waitMoreThanOrEqual(int v, int decrement, int timeoutUs){
	int	r;

	BCOND_WAIT(ovalue.load() >= v, if(decrement){ ovalue -= decrement; pthread_cond_broadcast(&ocond); }, (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

int BCondValue::waitLessThanOrEqual(int v, int increment, int timeoutUs){
	int	r;

	BCOND_WAIT(ovalue.load() <= v, if(increment){ ovalue += increment; pthread_cond_broadcast(&ocond); }, (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

int BCondValue::waitLessThan(int v, int timeoutUs){
	int	r;

	BCOND_WAIT(ovalue.load() < v, , (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

// BCondBool
BCondBool::BCondBool() : ovalue(0){
}

int BCondBool::set(){
	pthread_mutex_lock(&omutex);
	ovalue = 1;
	pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
	return 1;
}

int BCondBool::clear(){
	pthread_mutex_lock(&omutex);
	ovalue = 0;
	pthread_mutex_unlock(&omutex);
	return 0;
}

int BCondBool::wait(){
	int	r;

	BCOND_WAIT(ovalue.load() == 1, , 0, true, r);
	return r;
}

int BCondBool::timedWait(int timeoutUs){
	int	r;

	BCOND_WAIT(ovalue.load() == 1, , (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

// BCondWrap
int BCondWrap::diff(BUInt32 v) const {
	return (BInt32)(ovalue.load() - v);
}

int BCondWrap::waitMoreThanOrEqual(BUInt32 v, BUInt32 decrement, int timeoutUs){
	int	r;

	BCOND_WAIT(diff(v) >= 0, if(decrement){ ovalue -= decrement; pthread_cond_broadcast(&ocond); }, (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

int BCondWrap::waitLessThanOrEqual(BUInt32 v, BUInt32 increment, int timeoutUs){
	int	r;

	BCOND_WAIT(diff(v) <= 0, if(increment){ ovalue += increment; pthread_cond_broadcast(&ocond); }, (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

int BCondWrap::waitLessThan(BUInt32 v, int timeoutUs){
	int	r;

	BCOND_WAIT(diff(v) < 0, , (unsigned int)timeoutUs, timeoutUs <= 0, r);
	return r;
}

// BCondResource
BCondResource::BCondResource() : olock(0), ouse(0){
}

int BCondResource::lock(unsigned int timeoutUs){
	int	r;

	pthread_mutex_lock(&omutex);
	olock = 1;
	pthread_cleanup_push(unlockMutex, &omutex);
	r = condWait(&omutex, &ocond, [this]{ return ouse.load() == 0; }, timeoutUs, timeoutUs == 0);
	if(r){
		olock = 0;
		pthread_cond_broadcast(&ocond);
	}
	pthread_cleanup_pop(1);
	return r;
}

int BCondResource::unlock(){
	pthread_mutex_lock(&omutex);
	olock = 0;
	pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
	return 0;
}

int BCondResource::start(unsigned int timeoutUs){
	int	r;

	BCOND_WAIT(olock.load() == 0, ouse++, timeoutUs, timeoutUs == 0, r);
	return r;
}

int BCondResource::end(){
	pthread_mutex_lock(&omutex);
	if(ouse > 0)
		ouse--;
	pthread_cond_broadcast(&ocond);
	pthread_mutex_unlock(&omutex);
	return 0;
}

// BUseCount
// The waiter announces itself before it reads the count, and a leaver reads
// the announcement after its decrement: one of the two sees the other, so a
// last leave() is never missed. The wake is read before the count, so one
// that comes in between ends the wait at once.
void BUseCount::waitIdle(){
	owaiters.fetch_add(1);
	for(;;){
		BUInt32	seen = owake.value();

		if(ocount.load() <= 0)
			break;
		owake.waitMoreThanOrEqual(seen + 1);
	}
	owaiters.fetch_sub(1);
}
