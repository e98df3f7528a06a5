/*******************************************************************************
 *	BTask.cpp	Thread object and delays
 *******************************************************************************
 */
#include "BTask.h"
#include <string.h>
#include <errno.h>
#include <time.h>
#include <sched.h>

BTask::BTask(const char* name, unsigned int stackSize, unsigned int priority)
	: oname(""), ostackSize(0), opolicy(0), opriority(0), othread(), orunning(false), ostop(false), ojoinable(false), oended(false){
	pthread_condattr_t	attr;

	// Monotonic: waitForCompletion waits on it in slices.
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	pthread_cond_init(&ojoinCond, &attr);
	pthread_condattr_destroy(&attr);
	init(name, stackSize, priority);
}

void BTask::init(const char* name, unsigned int stackSize, unsigned int priority){
	int		policy = 0;
	sched_param	param;

	oname = name ? name : "";
	ostackSize = stackSize;
	opolicy = 0;
	opriority = 0;
	memset(&param, 0, sizeof(param));
	if(pthread_getschedparam(pthread_self(), &policy, &param) == 0){
		opolicy = policy;
		opriority = param.sched_priority;
	}
	if((opolicy == SCHED_FIFO) || (opolicy == SCHED_RR))
		opriority = priority;
}

BTask::~BTask(){
	stop();
	pthread_cond_destroy(&ojoinCond);
}

void BTask::run(){
	while(!stopRequested()){
		BTaskCancelScope	cancel;
		BWaitSlices		slices(1000000);
		BTimeout		t;

		while(slices.next(t))
			delayUs(t);
		if(slices.interrupted())
			return;
	}
}

BError BTask::start(){
	pthread_attr_t	attr;
	sched_param	param;
	int		r;

	if(orunning)
		return BError();

	// A previous thread that ended by itself is reaped before a new one starts.
	reap();

	BMutexLock	lock(ojoinLock);

	if(ojoinable)
		return BError();

	ostop = false;
	oended = false;
	orunning = true;

	pthread_attr_init(&attr);
	if(ostackSize)
		pthread_attr_setstacksize(&attr, ostackSize);
	memset(&param, 0, sizeof(param));
	param.sched_priority = opriority;
	pthread_attr_setschedpolicy(&attr, opolicy);
	pthread_attr_setschedparam(&attr, &param);

	r = pthread_create(&othread, &attr, taskFunc, this);
	pthread_attr_destroy(&attr);

	if(r){
		orunning = false;
		return BError(r, strerror(r));
	}
	ojoinable = true;
	return BError();
}

void BTask::taskEnd(void* arg){
	BTask*	task = static_cast<BTask*>(arg);

	task->ojoinLock.lock();
	task->orunning = false;
	task->oended = true;
	pthread_cond_broadcast(&task->ojoinCond);
	task->ojoinLock.unlock();
}

void* BTask::taskFunc(void* arg){
	BTask*	task = static_cast<BTask*>(arg);
	int	old;

	// Cancellation is off except inside BTaskCancelScope, where the thread
	// holds no lock; it is deferred so it only strikes at cancellation points.
	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
	pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);

	// Named here rather than by the creator, so run() always sees its name.
	if(task->oname[0]){
		char	name[16];

		strncpy(name, task->oname, sizeof(name) - 1);
		name[sizeof(name) - 1] = 0;
		pthread_setname_np(pthread_self(), name);
	}

	pthread_cleanup_push(taskEnd, task);
	task->run();
	pthread_cleanup_pop(1);
	return 0;
}

// Waits for the thread to leave run() on the condition, not in pthread_join,
// so that ojoinLock is free meanwhile (the task's own thread may still call
// stop) and the one pthread_join happens under the lock, on a thread known
// to be ending: no other thread can then cancel a joined thread.
void BTask::reap(){
	BMutexLock	lock(ojoinLock);

	if(!ojoinable || pthread_equal(pthread_self(), othread))
		return;
	while(ojoinable && !oended)
		pthread_cond_wait(&ojoinCond, ojoinLock.handle());
	if(ojoinable){
		pthread_join(othread, 0);
		ojoinable = false;
	}
}

void BTask::stop(){
	{
		BMutexLock	lock(ojoinLock);

		if(!ojoinable)
			return;
		ostop = true;
		if(pthread_equal(pthread_self(), othread))
			return;
		if(!oended)
			pthread_cancel(othread);
	}
	reap();
}

void BTask::waitForCompletion(){
	BWaitSlices	slices(BTimeoutForever);
	BTimeout	t;

	// An interruption check of the caller is called with no lock held.
	while(!oended.load() && slices.next(t)){
		BMutexLock	lock(ojoinLock);

		if(!ojoinable || oended || pthread_equal(pthread_self(), othread))
			break;
		if(t == BTimeoutForever){
			pthread_cond_wait(&ojoinCond, ojoinLock.handle());
		}
		else {
			timespec	deadline = bMonotonicDeadline(t);

			pthread_cond_timedwait(&ojoinCond, ojoinLock.handle(), &deadline);
		}
	}
	if(!slices.interrupted())
		reap();
}

int BTask::setPriority(unsigned int priority){
	BMutexLock	lock(ojoinLock);
	sched_param	param;

	if(!ojoinable)
		return ESRCH;
	memset(&param, 0, sizeof(param));
	param.sched_priority = priority;
	opriority = priority;
	return pthread_setschedparam(othread, opolicy, &param);
}

// BTaskCancelScope
BTaskCancelScope::BTaskCancelScope() : ostate(0), otype(0){
	pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &otype);
	pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ostate);
}

BTaskCancelScope::~BTaskCancelScope(){
	int	old;

	pthread_setcancelstate(ostate, &old);
	pthread_setcanceltype(otype, &old);
}

// Monotonic clock and delays
BUInt64 bMonotonicUs(){
	timespec	t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return BUInt64(t.tv_sec) * 1000000ULL + BUInt64(t.tv_nsec) / 1000ULL;
}

timespec bMonotonicDeadline(BUInt64 timeUs){
	timespec	t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	BUInt64	ns = BUInt64(t.tv_nsec) + (timeUs % 1000000ULL) * 1000ULL;
	t.tv_sec += (time_t)(timeUs / 1000000ULL + ns / 1000000000ULL);
	t.tv_nsec = (long)(ns % 1000000000ULL);
	return t;
}

void delayUs(BUInt32 timeUs){
	timespec	deadline = bMonotonicDeadline(timeUs);

	while(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, 0) == EINTR)
		;
}

void delayMs(BUInt32 timeMs){
	// Long delays are slept in pieces instead of wrapping the µs count.
	while(timeMs > 4000000){
		delayUs(4000000000U);
		timeMs -= 4000000;
	}
	delayUs(timeMs * 1000U);
}

/*******************************************************************************
 *	Interrupting long waits
 *******************************************************************************
 */
namespace {

thread_local BInterrupt	tInterrupt = { 0, 0 };
thread_local Bool	tInterrupted = false;

}

BInterrupt bInterruptSet(BInterrupt interrupt){
	BInterrupt	old = tInterrupt;

	tInterrupt = interrupt;
	tInterrupted = false;
	return old;
}

Bool bInterrupted(){
	return tInterrupted;
}

Bool bInterruptible(){
	return tInterrupt.check != 0;
}

BWaitSlices::BWaitSlices(BTimeout timeoutUs)
	: otimeout(timeoutUs), ostart(bMonotonicUs()), olastCheck(0), ofirst(true), ointerrupted(false){
	olastCheck = ostart;
}

Bool BWaitSlices::next(BTimeout& t){
	const BInterrupt&	check = tInterrupt;
	BUInt64			now = bMonotonicUs();
	BUInt64			left = ~BUInt64(0);

	if(ointerrupted)
		return false;
	if(otimeout != BTimeoutForever){
		BUInt64	end = ostart + otimeout;

		if(!ofirst && (now >= end))
			return false;
		left = (now < end) ? (end - now) : 0;
	}
	ofirst = false;

	if(!check.check){
		t = (otimeout == BTimeoutForever) ? BTimeoutForever : BTimeout(left);
		return true;
	}
	if(!tInterrupted && (now - olastCheck >= bInterruptPollUs)){
		olastCheck = now;
		if(check.check(check.arg))
			tInterrupted = true;
	}
	if(tInterrupted){
		ointerrupted = true;
		return false;
	}
	t = BTimeout((left < bInterruptPollUs) ? left : bInterruptPollUs);
	return true;
}
