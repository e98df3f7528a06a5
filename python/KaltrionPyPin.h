/*******************************************************************************
 *	KaltrionPyPin.h	A library thread's interpreter thread state, kept
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 */
#ifndef KaltrionPyPin_h
#define KaltrionPyPin_h

#include "BTypes.h"
#include "KaltrionPyLock.h"
#include <atomic>

/// Set when the atexit handler has stopped the library threads.
static std::atomic<bool> kaltrionThreadsStopped(false);

/// A library thread keeps its interpreter thread state from its first upcall
/// to its end. Without this every upcall would create and delete one (the
/// interpreter maps and unmaps a frame stack for it each time: most of the
/// cost of an upcall).
struct KaltrionThreadPin {
	bool		pinned = false;

			~KaltrionThreadPin(){
				// After atexit no thread of the module's objects runs; a
				// state left then goes with the interpreter.
				if(!pinned || kaltrionThreadsStopped.load() || !Py_IsInitialized())
					return;
				PyGILState_STATE	s = kaltrionLockEnsure();

				PyGILState_Release(PyGILState_LOCKED);	// the pin
				PyGILState_Release(s);			// deletes the thread's state
			}
};
static thread_local KaltrionThreadPin kaltrionThreadPin;

#endif
