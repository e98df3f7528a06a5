/*******************************************************************************
 *	KaltrionPyLock.h	Taking the interpreter lock on a thread the interpreter may end
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 *
 * Once the interpreter finalises, Python 3.11 ends every other thread that
 * tries to take its lock (a daemon thread coming back from a wrapper's
 * library call, a library thread starting an upcall or taking the lock back
 * inside one) with pthread_exit, which unwinds the thread's stack. Here that
 * unwinding would run the cleanups of the wrappers and directors, which take
 * the lock again, and pass frames that may not throw (destructors, the
 * library's own): std::terminate ends the process with SIGABRT instead of
 * its own status. Every place where this module takes the lock on a thread
 * that may not hold it catches the unwinding and parks the thread until the
 * process ends (as later versions of Python do themselves). The process is
 * ending: nothing it would have done is lost.
 */
#ifndef KaltrionPyLock_h
#define KaltrionPyLock_h

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

/// A thread the interpreter ends: waits until the process ends. Never
/// cancelled: a BTask::stop() of its object then waits with it.
[[noreturn]] static void kaltrionPark(){
	int	old;

	pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
	for(;;)
		pause();
}

/// PyEval_RestoreThread on a thread the interpreter may end.
static void kaltrionLockRestore(PyThreadState* save){
	try {
		PyEval_RestoreThread(save);
	}
	catch(abi::__forced_unwind&){
		kaltrionPark();
	}
}

/// PyGILState_Ensure on a thread the interpreter may end.
static PyGILState_STATE kaltrionLockEnsure(){
	try {
		return PyGILState_Ensure();
	}
	catch(abi::__forced_unwind&){
		kaltrionPark();
	}
}

/// The lock for a director method (SWIG_PYTHON_THREAD_BEGIN_BLOCK): SWIG's
/// own block, with the lock taken by kaltrionLockEnsure.
class KaltrionPyBlock {
public:
			KaltrionPyBlock() : ostate(kaltrionLockEnsure()), oheld(true){}
			~KaltrionPyBlock(){ end(); }
	void		end(){
				if(oheld){
					PyGILState_Release(ostate);
					oheld = false;
				}
			}

			KaltrionPyBlock(const KaltrionPyBlock&) = delete;
	KaltrionPyBlock& operator=(const KaltrionPyBlock&) = delete;
private:
	PyGILState_STATE	ostate;
	bool			oheld;
};

#endif
