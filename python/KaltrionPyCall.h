/*******************************************************************************
 *	KaltrionPyCall.h	A wrapper's library call: lock release, interruption
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 *
 * - Every wrapper converts its arguments holding the interpreter lock,
 *   releases it around the library call (KaltrionPyCall) and takes it back to
 *   build its result.
 * - A wrapper on the main thread is interruptible: a SIGINT ends the waits of
 *   its library call within about 20 ms (BTask.h), and the wrapper then runs
 *   Python's signal handler (KeyboardInterrupt by default). A call of another
 *   thread waits on (a dataWait there ends when its stream goes).
 * - The Python exception of a failed upcall goes to the innermost wrapper of
 *   this module that is active on the same thread, which raises it when the
 *   library call has returned (KaltrionPyCall::raised).
 */
#ifndef KaltrionPyCall_h
#define KaltrionPyCall_h

#include "BTypes.h"
#include "BTask.h"
#include "KaltrionPyLock.h"
#include <signal.h>
#include <string>

/*******************************************************************************
 *	Library exceptions raised by the binding's own code
 *******************************************************************************
 */

/// Thrown by the binding's own code inside a released call; the wrapper raises
/// it as a Python exception once it holds the interpreter lock again.
class KaltrionPyError {
public:
	enum Kind { Index, Value };
			KaltrionPyError(Kind kind, const char* text) : okind(kind), otext(text){}

	/// Sets the Python exception. Interpreter lock held.
	void		raise() const {
				PyErr_SetString((okind == Index) ? PyExc_IndexError : PyExc_ValueError, otext.c_str());
			}
private:
	Kind		okind;
	std::string	otext;
};

/*******************************************************************************
 *	Per-thread state: active wrappers and a pending upcall exception
 *******************************************************************************
 */
struct KaltrionPyThreadState {
	int		depth = 0;		///< Wrappers of this module active on this thread
	PyObject*	type = 0;		///< First failed upcall under the innermost one
	PyObject*	value = 0;
	PyObject*	traceback = 0;
};

static thread_local KaltrionPyThreadState kaltrionPyThread;

/// Prints the pending Python exception with a header line and its traceback
/// on sys.stderr, then clears it. Interpreter lock held.
static void kaltrionPyPrint(const char* header){
	PyObject*	type = 0;
	PyObject*	value = 0;
	PyObject*	traceback = 0;

	PyErr_Fetch(&type, &value, &traceback);
	if(!type)
		return;
	PyErr_NormalizeException(&type, &value, &traceback);
	if(traceback && value)
		PyException_SetTraceback(value, traceback);
	PySys_WriteStderr("%s\n", header);
	// PyErr_Display prints without acting on SystemExit, so no exception from
	// a callback can end the process.
	PyErr_Display(type, value, traceback);
	Py_XDECREF(type);
	Py_XDECREF(value);
	Py_XDECREF(traceback);
	PyErr_Clear();
}

/// The ident of the interpreter's main thread, the one that runs Python's
/// signal handlers (module initialisation sets it).
static unsigned long kaltrionMainThread = 0;

/// One wrapper's library call: the lock is released from construction until
/// relock(). Exceptions of upcalls made meanwhile on this thread are kept for
/// this wrapper; those of an outer wrapper are put aside and restored.
///
/// On the main thread the call is interruptible (BTask.h): every 20 ms of a
/// long wait the check takes the lock for a moment and asks whether a SIGINT
/// has come. One that has ends the wait as its time-out would; relock() puts
/// the signal back, and interrupted() then runs Python's handler (by default
/// it raises KeyboardInterrupt). The check only looks: no Python code runs
/// inside the library call, which may hold library locks.
class KaltrionPyCall {
public:
			KaltrionPyCall(bool release) : osave(0), ohook(false), ointerrupted(false){
				KaltrionPyThreadState&	t = kaltrionPyThread;

				otype = t.type;
				ovalue = t.value;
				otraceback = t.traceback;
				t.type = t.value = t.traceback = 0;
				t.depth++;
				if(release){
					if(PyThread_get_thread_ident() == kaltrionMainThread){
						oold = bInterruptSet(BInterrupt{ check, this });
						ohook = true;
					}
					osave = PyEval_SaveThread();
				}
			}
			~KaltrionPyCall(){
				KaltrionPyThreadState&	t = kaltrionPyThread;

				relock();
				// Not taken by raised(): the wrapper failed for a reason of its
				// own, which is the exception the caller sees.
				Py_XDECREF(t.type);
				Py_XDECREF(t.value);
				Py_XDECREF(t.traceback);
				t.type = otype;
				t.value = ovalue;
				t.traceback = otraceback;
				t.depth--;
			}
	void		relock(){
				if(ohook){
					bInterruptSet(oold);
					ohook = false;
				}
				if(osave){
					kaltrionLockRestore(osave);
					osave = 0;
					// The check took the signal: it is Python's to handle.
					if(ointerrupted)
						PyErr_SetInterruptEx(SIGINT);
				}
			}
	/// With the lock held: sets the Python exception of a failed upcall made
	/// under this wrapper and returns true; false when there was none.
	bool		raised(){
				KaltrionPyThreadState&	t = kaltrionPyThread;

				if(!t.type)
					return false;
				PyErr_Restore(t.type, t.value, t.traceback);
				t.type = t.value = t.traceback = 0;
				return true;
			}
	/// With the lock held, after relock(): when a SIGINT interrupted the call,
	/// runs the signal handlers; true when one raised (the wrapper fails with
	/// it). A handler that raises nothing leaves the call's own result.
	bool		interrupted(){
				return ointerrupted && (PyErr_CheckSignals() < 0);
			}

			KaltrionPyCall(const KaltrionPyCall&) = delete;
	KaltrionPyCall&	operator=(const KaltrionPyCall&) = delete;
private:
	/// The interruption check, in a wait of the library call (lock released).
	static Bool	check(void* arg){
				KaltrionPyCall*	c = static_cast<KaltrionPyCall*>(arg);

				if(!c->ointerrupted && c->osave){
					PyEval_RestoreThread(c->osave);
					c->ointerrupted = PyOS_InterruptOccurred();
					c->osave = PyEval_SaveThread();
				}
				return c->ointerrupted;
			}

	PyThreadState*	osave;
	bool		ohook;
	bool		ointerrupted;
	BInterrupt	oold;
	PyObject*	otype;
	PyObject*	ovalue;
	PyObject*	otraceback;
};

#endif
