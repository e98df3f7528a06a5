/*******************************************************************************
 *	KaltrionPyGate.h	The upcall gate: every director method's way into Python
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h:
 * it uses SWIG's runtime (Swig::Director, the type table).
 *
 * - Upcalls (director methods) take the interpreter lock for their duration;
 *   SWIG's generated director code does that, and every upcall passes
 *   kaltrionUpcall below.
 * - Failures of an upcall (a Python exception, a result of the wrong type)
 *   never leave as a C++ exception: the library gets a neutral result and
 *   goes on. The Python exception goes to the innermost wrapper active on the
 *   same thread (KaltrionPyCall.h); on a thread without one (a library
 *   thread) it is printed with its traceback.
 * - A director whose Python object is being deallocated (reference count 0),
 *   whose last reference was left to an upcall (KaltrionPyDropQueue.h), or
 *   whose module is shutting down gets no more upcalls: kaltrionUpcall refuses
 *   them with a neutral result.
 */
#ifndef KaltrionPyGate_h
#define KaltrionPyGate_h

#include "BTypes.h"
#include "BError.h"
#include "BList.h"
#include "KaltrionD.h"
#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "KaltrionPyLock.h"
#include "KaltrionPyCall.h"
#include "KaltrionPyPin.h"
#include "KaltrionPyLent.h"
#include "KaltrionPyDropQueue.h"
#include <atomic>
#include <map>
#include <string>

/*******************************************************************************
 *	Director names and upcall failures
 *******************************************************************************
 */
// The Python name of the director class a director method belongs to: the
// most derived overload matches.
inline const char* kaltrionDirectorName(const VrexMc1Comms*){ return "VrexMc1Comms"; }
inline const char* kaltrionDirectorName(const KaltrionApi::Kaltrion*){ return "Kaltrion"; }
inline const char* kaltrionDirectorName(const KaltrionApi::KaltrionUnit*){ return "KaltrionUnit"; }
inline const char* kaltrionDirectorName(const KaltrionApi::KaltrionUnits*){ return "KaltrionUnits"; }
inline const char* kaltrionDirectorName(const BList<KaltrionApi::KaltrionUnitDevice>*){ return "BList_KaltrionUnitDevice"; }

/// The text of a failed upcall of cls.method.
static std::string kaltrionUpcallText(const char* cls, const char* method){
	return std::string("SWIG director method error. Error detected when calling '") + cls + "." + method + "'";
}

/// A Python exception is pending after an upcall of cls.method: hand it to the
/// innermost wrapper of this thread, or print it (a library thread, or a
/// second failure under the same wrapper). Interpreter lock held.
static void kaltrionUpcallFailed(const char* cls, const char* method){
	KaltrionPyThreadState&	t = kaltrionPyThread;

	if(!PyErr_Occurred())
		return;
	if((t.depth > 0) && !t.type){
		PyErr_Fetch(&t.type, &t.value, &t.traceback);
		return;
	}
	kaltrionPyPrint((kaltrionUpcallText(cls, method) + (t.depth ? " (a further failure in the same call)" :
		" (in a library thread; the library goes on)")).c_str());
}

/// The result of an upcall is not of the type the library needs: a director
/// type mismatch of the conversion's error type (res), handled as any upcall
/// failure. Interpreter lock held.
static void kaltrionUpcallMismatch(const char* cls, const char* method, int res, const char* type){
	if(!PyErr_Occurred()){
		std::string	text = std::string("SWIG director type mismatch in output value of type '") + type + "'";
		PyErr_SetString(SWIG_Python_ErrorType(SWIG_ArgError(res)), text.c_str());
	}
	kaltrionUpcallFailed(cls, method);
}

/// What the library gets from a BError upcall that failed or was refused.
static BError kaltrionUpcallNeutral(const char* cls, const char* method){
	return BError(ErrorMisc, kaltrionUpcallText(cls, method).c_str());
}

/*******************************************************************************
 *	Upcall gate
 *******************************************************************************
 */

/// Set by the module's atexit handler: no upcall reaches Python after it.
static std::atomic<bool> kaltrionUpcallsClosed(false);

/// Emulated protected operations: bit per name, set while that upcall runs.
enum KaltrionInner : unsigned {
	KaltrionInnerProcessRequests = 1, KaltrionInnerProcessRequest = 2,
	KaltrionInnerNodeGet = 4, KaltrionInnerNodeCreate = 8,
	KaltrionInnerNever = 16		///< Of operations no upcall reaches
};

/// Inner flags of each director, read and written under the interpreter lock.
static std::map<const void*, unsigned>& kaltrionInnerFlags(){
	static std::map<const void*, unsigned>	flags;
	return flags;
}

static bool kaltrionInner(const void* director, unsigned flag){
	std::map<const void*, unsigned>::const_iterator	i = kaltrionInnerFlags().find(director);

	return (i != kaltrionInnerFlags().end()) && (i->second & flag);
}

static void kaltrionInnerSet(const void* director, unsigned flag, bool on){
	unsigned&	f = kaltrionInnerFlags()[director];

	f = on ? (f | flag) : (f & ~flag);
	if(!f)
		kaltrionInnerFlags().erase(director);
}

static unsigned kaltrionInnerOf(PyObject* name){
	static const struct { const char* name; unsigned flag; } table[] = {
		{ "processRequests", KaltrionInnerProcessRequests }, { "processRequest", KaltrionInnerProcessRequest },
		{ "nodeGet", KaltrionInnerNodeGet }, { "nodeCreate", KaltrionInnerNodeCreate }
	};

	for(const auto& e : table){
		if(!PyUnicode_CompareWithASCIIString(name, e.name))
			return e.flag;
	}
	return 0;
}

inline PyObject* kaltrionArg(PyObject* p){ return p; }
template <class T> inline PyObject* kaltrionArg(T){ return 0; }	// the NULL that ends the list

/// Every upcall of a director method goes through here (the generated code's
/// call of PyObject_CallMethodObjArgs(self, name, args..., NULL) is redirected
/// to it). Interpreter lock held. A NULL result without a Python exception
/// means "refused": the director gives the library its neutral result.
template <class... Args>
static PyObject* kaltrionUpcall(const Swig::Director* director, PyObject* self, PyObject* name, Args... args){
	// self, the arguments, and the list's NULL in the last place
	PyObject*	argv[] = { self, kaltrionArg(args)... };
	const size_t	nargs = sizeof...(Args);
	unsigned	inner;
	unsigned	lent = 0;
	PyObject*	result;

	// Dropped (deallocation in progress, or waiting for the main thread to
	// release it), or the module is shutting down.
	if(kaltrionUpcallsClosed.load() || !self || (Py_REFCNT(self) <= 0))
		return 0;
	if(kaltrionUpcallDropped(self)){
		kaltrionDropSchedule();		// when it could not be scheduled before
		return 0;
	}

	// A library thread (no wrapper of this module active on it).
	if(!kaltrionThreadPin.pinned && !kaltrionPyThread.depth){
		PyGILState_Ensure();
		kaltrionThreadPin.pinned = true;
	}

	inner = kaltrionInnerOf(name);
	for(size_t a = 1; a < nargs; a++)
		kaltrionLend(argv[a], lent);

	// The object stays alive for the whole upcall, also when the override
	// drops its last other reference; that reference is then released later
	// in the main thread, not inside the library call that made this upcall.
	Py_INCREF(self);
	if(inner)
		kaltrionInnerSet(director, inner, true);
	try {
		result = PyObject_VectorcallMethod(name, argv, nargs, 0);
	}
	catch(abi::__forced_unwind&){
		// The interpreter ended this thread while the method ran (it took
		// the lock back after the interpreter began to finalise).
		kaltrionPark();
	}
	if(inner)
		kaltrionInnerSet(director, inner, false);

	kaltrionLentNum -= lent;
	if(nargs > 1){
		PyObject*	type = 0;
		PyObject*	value = 0;
		PyObject*	traceback = 0;

		PyErr_Fetch(&type, &value, &traceback);
		for(size_t a = 1; a < nargs; a++)
			kaltrionUnlend(argv[a]);
		PyErr_Restore(type, value, traceback);
	}
	kaltrionUpcallRelease(self);
	return result;
}

#endif
