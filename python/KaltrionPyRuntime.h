/*******************************************************************************
 *	KaltrionPyRuntime.h	The binding's own runtime for the _kaltrion module
 *******************************************************************************
 *
 * Included by the generated wrapper only (kaltrion.i), after SWIG's runtime:
 * its parts use SwigPyObject, Swig::Director and the type table. The header
 * section of kaltrion.i renames three calls of the generated code to
 * functions of these parts (PyObject_CallMethodObjArgs in director methods to
 * kaltrionUpcall, the overload dispatchers'
 * SWIG_Python_RaiseOrModifyTypeError to kaltrionOverloadFailed,
 * PyModule_Create to kaltrionModuleCreate); check_wrapper.py fails the build
 * when the generated wrapper no longer has the calls these renames expect.
 *
 * The parts, one concern each:
 *   KaltrionPyLock.h		taking the interpreter lock on a thread that the
 *				finalising interpreter may end
 *   KaltrionPyCall.h		a wrapper's library call: the interpreter lock
 *				released around it, Ctrl+C, exceptions of upcalls
 *				made meanwhile
 *   KaltrionPyPin.h		a library thread's interpreter thread state,
 *				kept from its first upcall to its end
 *   KaltrionPyLent.h		the blocks lent to the upcalls running on a thread
 *   KaltrionPyDropQueue.h	objects dropped while their upcall ran, released
 *				by the main thread
 *   KaltrionPyGate.h		the upcall gate every director method passes
 *   KaltrionPyViews.h		views into library memory that can go first
 *   KaltrionPyThreads.h		objects with library threads, the exit handler
 *   KaltrionPyConvert.h	the type conversions
 *   KaltrionPyModule.h		the method table, type table and constants in
 *				the module's order
 *
 * Calls a hook (an upcall on a library thread) may make on its own object
 * - a manager's dataEvent (processing thread): the stream calls
 *   (dataAvailable, dataRead, dataDone; dataWait only with a time-out: no
 *   block comes while the processing thread waits) and the facade calls;
 * - a manager's sendMessageServe, a unit's sendDataServe1 and disconnected
 *   (that unit's receive thread): calls that do not wait for a reply of that
 *   unit. A call to it gets no reply before the 20 s time-out, since its
 *   reply is read by the very thread that waits;
 * - the protected operation of its own upcall (processRequests,
 *   processRequest, nodeGet, nodeCreate); every other protected operation
 *   raises RuntimeError;
 * - not stop(), waitForCompletion() or deletion of the object: from its own
 *   thread stop() only asks the thread to end, and dropping the last
 *   reference there leaves the object to the main thread
 *   (KaltrionPyDropQueue.h).
 */
#ifndef KaltrionPyRuntime_h
#define KaltrionPyRuntime_h

#include "KaltrionPyLock.h"
#include "KaltrionPyCall.h"
#include "KaltrionPyPin.h"
#include "KaltrionPyLent.h"
#include "KaltrionPyDropQueue.h"
#include "KaltrionPyGate.h"
#include "KaltrionPyViews.h"
#include "KaltrionPyThreads.h"
#include "KaltrionPyConvert.h"
#include "KaltrionPyModule.h"

#endif
