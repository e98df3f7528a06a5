/*******************************************************************************
 *	KaltrionPyRuntime.h	The binding's own runtime for the _kaltrion module
 *******************************************************************************
 *
 * Included by the generated wrapper only (kaltrion.i), after SWIG's runtime:
 * it uses SwigPyObject, Swig::Director and the type table. The header section
 * of kaltrion.i renames three calls of the generated code to functions here
 * (PyObject_CallMethodObjArgs in director methods to kaltrionUpcall, the
 * overload dispatchers' SWIG_Python_RaiseOrModifyTypeError to
 * kaltrionOverloadFailed, PyModule_Create to kaltrionModuleCreate);
 * check_wrapper.py fails the build when the generated wrapper no longer has
 * the calls these renames expect.
 *
 * Interpreter lock
 * - Every wrapper converts its arguments holding the lock, releases it around
 *   the library call (KaltrionPyCall) and takes it back to build its result.
 * - Upcalls (director methods) take it for their duration; SWIG's generated
 *   director code does that, and every upcall passes kaltrionUpcall below.
 * - A wrapper on the main thread is interruptible: a SIGINT ends the waits of
 *   its library call within about 20 ms (BTask.h), and the wrapper then runs
 *   Python's signal handler (KeyboardInterrupt by default). A call of another
 *   thread waits on (a dataWait there ends when its stream goes).
 *
 * Failures of an upcall (a Python exception, a result of the wrong type)
 * never leave as a C++ exception: the library gets a neutral result and goes
 * on. The Python exception goes to the innermost wrapper of this module that
 * is active on the same thread, which raises it when the library call has
 * returned; on a thread without one (a library thread) it is printed with its
 * traceback.
 *
 * Lifetime
 * - A director whose Python object is being deallocated (reference count 0),
 *   whose last reference was left to an upcall (the program dropped it while
 *   the upcall ran), or whose module is shutting down gets no more upcalls:
 *   kaltrionUpcall refuses them with a neutral result.
 * - An object dropped while its own upcall ran is released when the main
 *   thread next runs Python code (a pending call: never on one of the
 *   object's own threads, which its deletion stops and joins). Until then it
 *   and its library object live on, refusing upcalls; a main thread blocked
 *   in a library call, or never returning to Python, delays the release (at
 *   the latest the exit handler stops the object's threads).
 * - Objects that run library threads (KaltrionUnit, KaltrionUnits) are kept
 *   in a registry; an atexit handler stops their threads before the
 *   interpreter finalises, so no upcall can reach a finalising interpreter.
 * - Views into library memory that can go first (a block lent by dataRead, an
 *   item of a device list) are registered, and their pointer is cleared when
 *   that memory goes (dataDone, the manager's deletion, the item's removal):
 *   a later use raises ValueError with the reason. A block lent to an upcall
 *   ends with the upcall.
 * - The table of blocks lent to upcalls on a thread (kaltrionLent) is 4
 *   deep: a block lent by a fifth nested upcall on one thread counts as an
 *   ordinary 117-float record, so a conversion into it is bounded by that.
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
 *   reference there leaves the object to the main thread (above).
 */
#ifndef KaltrionPyRuntime_h
#define KaltrionPyRuntime_h

#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "BList.h"
#include "KaltrionD.h"
#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "BTask.h"
#include <algorithm>
#include <atomic>
#include <functional>
#include <signal.h>
#include <unordered_map>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <string>
#include <string.h>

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
					PyEval_RestoreThread(osave);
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
				PyGILState_STATE	s = PyGILState_Ensure();

				PyGILState_Release(PyGILState_LOCKED);	// the pin
				PyGILState_Release(s);			// deletes the thread's state
			}
};
static thread_local KaltrionThreadPin kaltrionThreadPin;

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

/// The DataBlocks lent to Python by upcalls running on this thread, with the
/// floats each holds: such a block may carry more than the record's 117.
struct KaltrionLentBlock {
	const void*	block;
	BUInt		floats;
};
static thread_local KaltrionLentBlock kaltrionLent[4];
static thread_local unsigned kaltrionLentNum = 0;

/// Floats the block at p holds: 117, or more when it was lent to an upcall on
/// this thread that is still running.
static BUInt kaltrionBlockFloats(const KaltrionApi::DataBlock* p){
	for(unsigned n = 0; n < kaltrionLentNum && n < 4; n++){
		if(kaltrionLent[n].block == p)
			return (kaltrionLent[n].floats > KaltrionApi::DataBlockNumWords) ? kaltrionLent[n].floats : KaltrionApi::DataBlockNumWords;
	}
	return KaltrionApi::DataBlockNumWords;
}

/// Objects whose last reference was held by an upcall when it ended: the
/// program had dropped them. They get no more upcalls, and the main thread
/// releases that reference outside any call of the library on them (their
/// deletion stops and joins the very threads that make the upcalls).
/// Without the refusal a drop could never end while data flows: the next
/// upcall would take a reference before the main thread released this one,
/// and become the last holder in its turn. Interpreter lock held throughout.
struct KaltrionPyDropped {
	std::set<PyObject*>	objects;	///< Refused upcalls
	std::vector<PyObject*>	queue;		///< References the main thread releases
	bool			scheduled = false;	///< A pending call drains queue
};

static KaltrionPyDropped& kaltrionDropped(){
	static KaltrionPyDropped*	dropped = new KaltrionPyDropped;	// never destroyed: used at exit
	return *dropped;
}

/// Pending call, main thread: releases the queued references. An object that
/// is referenced again meanwhile (a weak reference made it live) survives and
/// gets its upcalls back.
static int kaltrionDecref(void*){
	KaltrionPyDropped&	d = kaltrionDropped();
	std::vector<PyObject*>	queue;

	d.scheduled = false;
	queue.swap(d.queue);
	for(PyObject* obj : queue){
		// Before the release: a later object may reuse the address.
		d.objects.erase(obj);
		Py_DECREF(obj);
	}
	return 0;
}

static void kaltrionDropSchedule(){
	KaltrionPyDropped&	d = kaltrionDropped();

	// When the interpreter's queue of pending calls is full, a later upcall
	// tries again; at worst the objects stay until the exit handler stops
	// their threads. Never released here: that would delete the object on
	// one of its own threads.
	if(!d.scheduled && !d.queue.empty() && !Py_AddPendingCall(kaltrionDecref, 0))
		d.scheduled = true;
}

/// An upcall ends holding a reference to self: released here, or queued for
/// the main thread when it is the last one.
static void kaltrionUpcallRelease(PyObject* self){
	KaltrionPyDropped&	d = kaltrionDropped();

	if(Py_REFCNT(self) > 1){
		Py_DECREF(self);
	}
	else {
		d.objects.insert(self);
		d.queue.push_back(self);
	}
	kaltrionDropSchedule();
}

static bool kaltrionUpcallDropped(PyObject* self){
	const KaltrionPyDropped&	d = kaltrionDropped();

	return !d.objects.empty() && d.objects.count(self);
}

static void kaltrionLend(PyObject* arg, unsigned& lent){
	SwigPyObject*	s = (arg && !PyLong_Check(arg)) ? SWIG_Python_GetSwigThis(arg) : 0;

	if(s && s->ptr && !s->own && (s->ty == SWIGTYPE_p_KaltrionApi__DataBlock) && (kaltrionLentNum < 4)){
		const KaltrionApi::DataBlock*	b = static_cast<const KaltrionApi::DataBlock*>(s->ptr);

		kaltrionLent[kaltrionLentNum].block = b;
		kaltrionLent[kaltrionLentNum].floats = BUInt(b->numChannels) * b->numSamples;
		kaltrionLentNum++;
		lent++;
	}
}

/// Borrowed objects passed to an upcall point into the library's memory only
/// for its duration: afterwards their pointer is cleared, so a Python object
/// kept beyond the upcall raises "invalid null reference" instead of reading
/// freed memory.
static void kaltrionUnlend(PyObject* arg){
	SwigPyObject*	s = (arg && !PyLong_Check(arg)) ? SWIG_Python_GetSwigThis(arg) : 0;

	if(s && !s->own)
		s->ptr = 0;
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
	result = PyObject_VectorcallMethod(name, argv, nargs, 0);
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

/*******************************************************************************
 *	Views into library memory that can go before them
 *******************************************************************************
 */

/// Python objects that point into memory which a library object can free
/// while they live: the blocks lent by dataRead (key: the manager and the
/// stream, kaltrionStreamKey) and the items of a device list (key: the list).
/// When that memory goes their pointer is cleared, so that a later use raises
/// ValueError (kaltrionNullSelf says why) instead of reading freed memory. The
/// registry holds one reference to each view's pointer object until then, or
/// until it is the only holder left. Interpreter lock held throughout.
typedef std::unordered_map<const void*, std::vector<SwigPyObject*>>	KaltrionViews;

static KaltrionViews& kaltrionViews(){
	static KaltrionViews*	views = new KaltrionViews;	// never destroyed: used at exit
	return *views;
}

/// The key of a manager's stream (0 or 1).
static inline const void* kaltrionStreamKey(const KaltrionApi::KaltrionUnits* units, BUInt stream){
	return reinterpret_cast<const char*>(units) + (stream & 1);
}

/// Registers the pointer object of a view under key. Views that only the
/// registry still holds are let go first. (Letting a pointer object of a
/// borrowed view go runs no Python code: no destructor is called.)
static void kaltrionViewAdd(const void* key, SwigPyObject* view){
	if(!view)
		return;

	std::vector<SwigPyObject*>&	v = kaltrionViews()[key];

	for(size_t i = 0; i < v.size();){
		SwigPyObject*	o = v[i];

		if(Py_REFCNT(reinterpret_cast<PyObject*>(o)) == 1){
			v[i] = v.back();
			v.pop_back();
			Py_DECREF(reinterpret_cast<PyObject*>(o));
		}
		else {
			i++;
		}
	}
	Py_INCREF(reinterpret_cast<PyObject*>(view));
	v.push_back(view);
}

/// A new view of ptr (borrowed, with its proxy class) registered under key.
static PyObject* kaltrionView(const void* key, void* ptr, swig_type_info* ty){
	SwigPyClientData*	data = ty ? static_cast<SwigPyClientData*>(ty->clientdata) : 0;
	PyObject*		obj;
	PyObject*		proxy;

	if(!ptr)
		return SWIG_Py_Void();
	if(!(obj = SwigPyObject_New(ptr, ty, 0)))
		return 0;
	kaltrionViewAdd(key, reinterpret_cast<SwigPyObject*>(obj));
	if(!data)
		return obj;
	proxy = SWIG_Python_NewShadowInstance(data, obj);
	Py_DECREF(obj);
	return proxy;
}

/// Ends the views of key whose pointer keep() refuses; forget: the key's
/// object goes (the key's room is kept otherwise, for its next views).
template <class Keep>
static void kaltrionViewsEnd(const void* key, Keep keep, bool forget = false){
	KaltrionViews::iterator		it = kaltrionViews().find(key);

	if(it == kaltrionViews().end())
		return;
	std::vector<SwigPyObject*>&	v = it->second;

	for(size_t i = 0; i < v.size();){
		SwigPyObject*	o = v[i];

		if(o->ptr && keep(o->ptr)){
			i++;
			continue;
		}
		o->ptr = 0;
		v[i] = v.back();
		v.pop_back();
		Py_DECREF(reinterpret_cast<PyObject*>(o));
	}
	if(forget)
		kaltrionViews().erase(it);
}

static void kaltrionViewsEnd(const void* key, bool forget = false){
	kaltrionViewsEnd(key, [](void*){ return false; }, forget);
}

/// After a list lost items: its views of items no longer in it end.
static void kaltrionListViewsCheck(const BList<KaltrionApi::KaltrionUnitDevice>* list){
	if(!kaltrionViews().count(list))
		return;

	std::vector<const void*>	items;
	BIter				i;

	for(list->start(i); !list->isEnd(i); list->next(i))
		items.push_back(&list->get(i));
	kaltrionViewsEnd(list, [&items](void* p){
		for(const void* q : items){
			if(q == p)
				return true;
		}
		return false;
	});
}

/// ValueError for a method called on an object without its library memory:
/// None, a deleted object, or a view whose memory went (a block or a list
/// item: then why).
static void kaltrionNullSelf(PyObject* obj, const char* entry, int argnum, const char* type){
	SwigPyObject*	s = (obj && (obj != Py_None)) ? SWIG_Python_GetSwigThis(obj) : 0;
	const char*	why = 0;

	if(s && !s->own){
		if(s->ty == SWIGTYPE_p_KaltrionApi__DataBlock)
			why = "the block is no longer lent (a block from dataRead is valid until dataDone of its stream "
				"or the end of its manager, one passed to a method until the method returns)";
		else if(s->ty == SWIGTYPE_p_KaltrionApi__KaltrionUnitDevice)
			why = "the item is no longer in its list";
	}
	if(why)
		PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s': %s", entry, argnum, type, why);
	else
		PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s'", entry, argnum, type);
}

/*******************************************************************************
 *	Objects with library threads
 *******************************************************************************
 */
struct KaltrionPyThreads {
	std::mutex				lock;
	std::set<KaltrionApi::KaltrionUnit*>	units;
	std::set<KaltrionApi::KaltrionUnits*>	managers;
};

static KaltrionPyThreads& kaltrionPyThreads(){
	static KaltrionPyThreads*	threads = new KaltrionPyThreads;	// never destroyed: used at exit
	return *threads;
}

static void kaltrionThreadsAdd(KaltrionApi::KaltrionUnit* u){
	std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
	kaltrionPyThreads().units.insert(u);
}

static void kaltrionThreadsAdd(KaltrionApi::KaltrionUnits* u){
	std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
	kaltrionPyThreads().managers.insert(u);
}

/// Before a unit is deleted: its receive thread is stopped and joined while
/// the whole object (director included) still exists. Lock released.
static void kaltrionThreadsStop(KaltrionApi::KaltrionUnit* u){
	{
		std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
		kaltrionPyThreads().units.erase(u);
	}
	u->stop();
}

/// Before a manager is deleted: its processing thread and its units' receive
/// threads (which call its hooks) are stopped first. Lock released.
static void kaltrionThreadsStop(KaltrionApi::KaltrionUnits* u){
	{
		std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
		kaltrionPyThreads().managers.erase(u);
	}
	u->BTask::stop();
	u->clear();
}

/// atexit: no more upcalls; every library thread of the module's objects is
/// stopped and joined, the interpreter lock released meanwhile.
static PyObject* kaltrionAtExit(PyObject*, PyObject*){
	kaltrionUpcallsClosed = true;

	PyThreadState*	save = PyEval_SaveThread();
	{
		std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);

		for(KaltrionApi::KaltrionUnits* u : kaltrionPyThreads().managers){
			u->BTask::stop();
			u->clear();
		}
		for(KaltrionApi::KaltrionUnit* u : kaltrionPyThreads().units)
			u->stop();
	}
	kaltrionThreadsStopped = true;
	PyEval_RestoreThread(save);
	Py_RETURN_NONE;
}

static PyMethodDef kaltrionAtExitDef = { "_kaltrion_atexit", kaltrionAtExit, METH_NOARGS, 0 };

/// Module initialisation: registers kaltrionAtExit with the atexit module and
/// notes the main thread. Returns 0, or -1 with the Python exception set.
static int kaltrionModuleInit(PyObject* module){
	PyObject*	atexit = PyImport_ImportModule("atexit");
	PyObject*	func = PyCFunction_NewEx(&kaltrionAtExitDef, module, 0);
	PyObject*	r = 0;
	PyObject*	threading = 0;
	PyObject*	main = 0;
	PyObject*	ident = 0;

	if(atexit && func)
		r = PyObject_CallMethod(atexit, "register", "O", func);
	if(r && (threading = PyImport_ImportModule("threading")) && (main = PyObject_CallMethod(threading, "main_thread", 0)) &&
		(ident = PyObject_GetAttrString(main, "ident")))
		kaltrionMainThread = PyLong_AsUnsignedLong(ident);
	Py_XDECREF(ident);
	Py_XDECREF(main);
	Py_XDECREF(threading);
	Py_XDECREF(r);
	Py_XDECREF(func);
	Py_XDECREF(atexit);
	return (ident && !PyErr_Occurred()) ? 0 : -1;
}

/*******************************************************************************
 *	Conversions
 *******************************************************************************
 */

/// Text from Python into s: a str (UTF-8) or bytes, up to the first zero byte,
/// or the text of a BString handle. Else TypeError "Expected a string.".
/// Returns 0, or -1 with the Python exception set. Interpreter lock held.
static int kaltrionTextIn(PyObject* obj, BString& s){
	const char*	p = 0;
	Py_ssize_t	n = 0;
	void*		h = 0;

	if(PyUnicode_Check(obj)){
		if(!(p = PyUnicode_AsUTF8AndSize(obj, &n)))
			return -1;
	}
	else if(PyBytes_Check(obj)){
		if(PyBytes_AsStringAndSize(obj, const_cast<char**>(&p), &n) < 0)
			return -1;
	}
	else if((obj != Py_None) && SWIG_IsOK(SWIG_ConvertPtr(obj, &h, SWIGTYPE_p_BString, 0)) && h){
		s = static_cast<BString*>(h)->copy();
		return 0;
	}
	else {
		PyErr_SetString(PyExc_TypeError, "Expected a string.");
		return -1;
	}
	s = BString(p, BUInt(strnlen(p, size_t(n))));
	return 0;
}

static bool kaltrionIsText(PyObject* obj){
	void*	h = 0;

	return PyUnicode_Check(obj) || PyBytes_Check(obj) ||
		((obj != Py_None) && SWIG_IsOK(SWIG_ConvertPtr(obj, &h, SWIGTYPE_p_BString, 0)) && h);
}

/// A library text as str: strict UTF-8 (UnicodeDecodeError otherwise).
static PyObject* kaltrionTextOut(const BString& s){
	return PyUnicode_DecodeUTF8(s.retStr(), s.len(), 0);
}

/// A fixed text field of size bytes: up to its first zero byte or its end,
/// undecodable bytes kept as surrogate escapes.
static PyObject* kaltrionFixedTextOut(const char* field, size_t size){
	return PyUnicode_DecodeUTF8(field, Py_ssize_t(strnlen(field, size)), "surrogateescape");
}

/// Into a fixed text field of size bytes: a str whose UTF-8 form (up to an
/// embedded zero) has at most size - 1 bytes, or such bytes; the rest of the
/// field zero. Else TypeError naming the entry and the field as char [size].
static int kaltrionFixedTextIn(PyObject* obj, char* field, size_t size, const char* entry, int argnum){
	const char*	p = 0;
	Py_ssize_t	n = 0;

	if(PyUnicode_Check(obj)){
		if(!(p = PyUnicode_AsUTF8AndSize(obj, &n)))
			return -1;
	}
	else if(PyBytes_Check(obj)){
		if(PyBytes_AsStringAndSize(obj, const_cast<char**>(&p), &n) < 0)
			return -1;
	}
	if(p)
		n = Py_ssize_t(strnlen(p, size_t(n)));
	if(!p || (size_t(n) >= size)){
		PyErr_Format(PyExc_TypeError, "in method '%s', argument %d of type 'char [%d]'", entry, argnum, int(size));
		return -1;
	}
	memcpy(field, p, size_t(n));
	memset(field + n, 0, size - size_t(n));
	return 0;
}

/// A byte array as a list of ints.
static PyObject* kaltrionBytesOut(const BUInt8* a, size_t n){
	PyObject*	l = PyList_New(Py_ssize_t(n));

	for(size_t i = 0; l && i < n; i++)
		PyList_SET_ITEM(l, Py_ssize_t(i), PyLong_FromLong(a[i]));
	return l;
}

/// Into a byte array of n: bytes, or a list of ints stored as their low byte;
/// the first n items are taken, the rest of the array is zero. Else TypeError
/// "Expected a bytes object or a list.".
static int kaltrionBytesIn(PyObject* obj, BUInt8* a, size_t n){
	memset(a, 0, n);
	if(PyBytes_Check(obj)){
		size_t	m = size_t(PyBytes_GET_SIZE(obj));

		memcpy(a, PyBytes_AS_STRING(obj), (m < n) ? m : n);
		return 0;
	}
	if(!PyList_Check(obj)){
		PyErr_SetString(PyExc_TypeError, "Expected a bytes object or a list.");
		return -1;
	}
	PyObject*	mask = PyLong_FromLong(0xFF);

	if(!mask)
		return -1;
	for(Py_ssize_t i = 0; (i < PyList_GET_SIZE(obj)) && (size_t(i) < n); i++){
		PyObject*	item = PyList_GET_ITEM(obj, i);
		PyObject*	low;

		if(!PyLong_Check(item)){
			Py_DECREF(mask);
			PyErr_Format(PyExc_TypeError, "in list item %d: expected an int", int(i));
			return -1;
		}
		// The value modulo 256, also for negative ints and ints beyond a long.
		if(!(low = PyNumber_And(item, mask))){
			Py_DECREF(mask);
			return -1;
		}
		a[i] = BUInt8(PyLong_AsLong(low));
		Py_DECREF(low);
	}
	Py_DECREF(mask);
	return 0;
}

/// Bytes that a pointer object passed from Python is known to point to: a
/// plain number or a record without pointers inside; 0 for anything else
/// (untyped pointers, objects holding pointers). Interpreter lock held.
static size_t kaltrionPointeeSize(PyObject* obj){
	static const struct { const char* name; size_t size; } table[] = {
		{ "_p_bool", sizeof(bool) }, { "_p_char", 1 }, { "_p_signed_char", 1 }, { "_p_unsigned_char", 1 },
		{ "_p_short", 2 }, { "_p_unsigned_short", 2 }, { "_p_int", 4 }, { "_p_unsigned_int", 4 },
		{ "_p_float", 4 }, { "_p_long", sizeof(long) }, { "_p_unsigned_long", sizeof(long) },
		{ "_p_long_long", 8 }, { "_p_unsigned_long_long", 8 }, { "_p_double", 8 },
		{ "_p_BTime", sizeof(BTime) }, { "_p_BTimeUs", sizeof(BTimeUs) }, { "_p_BTimeStamp", sizeof(BTimeStamp) },
		{ "_p_VrexMc1PacketHead", sizeof(VrexMc1PacketHead) }, { "_p_VrexMc1Packet", sizeof(VrexMc1Packet) },
		{ "_p_VrexMc1Error", sizeof(VrexMc1Error) },
		{ "_p_KaltrionApi__Version", sizeof(KaltrionApi::Version) }, { "_p_KaltrionApi__NodeInfo", sizeof(KaltrionApi::NodeInfo) },
		{ "_p_KaltrionApi__NodeStatus", sizeof(KaltrionApi::NodeStatus) },
		{ "_p_KaltrionApi__BoardConfig", sizeof(KaltrionApi::BoardConfig) },
		{ "_p_KaltrionApi__ChannelConfig", sizeof(KaltrionApi::ChannelConfig) },
		{ "_p_KaltrionApi__Information", sizeof(KaltrionApi::Information) },
		{ "_p_KaltrionApi__AlarmConfig", sizeof(KaltrionApi::AlarmConfig) },
		{ "_p_KaltrionApi__Configuration", sizeof(KaltrionApi::Configuration) },
		{ "_p_KaltrionApi__ConfigItem", sizeof(KaltrionApi::ConfigItem) },
		{ "_p_KaltrionApi__MeasurementConfig", sizeof(KaltrionApi::MeasurementConfig) },
		{ "_p_KaltrionApi__DataBlock", sizeof(KaltrionApi::DataBlock) },
		{ "_p_KaltrionApi__DataProc", sizeof(KaltrionApi::DataProc) },
		{ "_p_KaltrionApi__DataBlockProc", sizeof(KaltrionApi::DataBlockProc) },
		{ "_p_KaltrionApi__InfoBlock", sizeof(KaltrionApi::InfoBlock) },
		{ "_p_KaltrionApi__AwgConfig", sizeof(KaltrionApi::AwgConfig) },
		{ "_p_KaltrionApi__FilesysInfo", sizeof(KaltrionApi::FilesysInfo) },
		{ "_p_KaltrionApi__FileInfo", sizeof(KaltrionApi::FileInfo) },
		{ "_p_KaltrionApi__FileData", sizeof(KaltrionApi::FileData) },
		{ "_p_KaltrionApi__CalibrateInfo", sizeof(KaltrionApi::CalibrateInfo) }
	};
	SwigPyObject*	s = (obj && (obj != Py_None)) ? SWIG_Python_GetSwigThis(obj) : 0;

	if(!s || !s->ptr || !s->ty || !s->ty->name)
		return 0;
	for(const auto& e : table){
		if(!strcmp(s->ty->name, e.name))
			return e.size;
	}
	return 0;
}

/// Refuses (ValueError, returns -1) a pointer object that is not known to
/// point to at least size bytes. Interpreter lock held.
static int kaltrionPointeeCheck(PyObject* obj, size_t size, const char* entry, int argnum){
	if(kaltrionPointeeSize(obj) >= size)
		return 0;
	PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: not a handle of a number or record of at least %d bytes",
		entry, argnum, int(size));
	return -1;
}

/// An iterator given to a list must be on that list (or at its end): a node of
/// another list, or one made in Python, would be read or relinked as one of
/// its nodes. Walks the list; lock released.
template <class T>
static void kaltrionIterCheck(const BList<T>* list, BNode* node){
	BIter	i;

	if(!node || list->isEnd(BIter(node)))
		return;
	for(list->start(i); !list->isEnd(i); list->next(i)){
		if(i.node() == node)
			return;
	}
	throw KaltrionPyError(KaltrionPyError::Value, "BList: the iterator is not on this list");
}

/// A borrowed object (obj) keeps the Python object it points into (owner)
/// alive. Objects without attributes (handles) are returned as they are.
static PyObject* kaltrionBorrowed(PyObject* obj, PyObject* owner){
	if(obj && owner && (obj != Py_None) && (owner != Py_None) && PyObject_SetAttrString(obj, "_kaltrionOwner", owner))
		PyErr_Clear();
	return obj;
}

/// Into an array of n numbers: a list or tuple of at most n; the rest 0.
/// Returns 0, or -1 with the Python exception set; out is then undefined.
template <class T, class Conv>
static int kaltrionArrayIn(PyObject* obj, T* out, size_t n, Conv conv, const char* entry, int argnum, const char* type){
	Py_ssize_t	m;

	if(!PyList_Check(obj) && !PyTuple_Check(obj)){
		PyErr_Format(PyExc_TypeError, "in method '%s', argument %d of type '%s [%d]'", entry, argnum, type, int(n));
		return -1;
	}
	if((m = PySequence_Fast_GET_SIZE(obj)) > Py_ssize_t(n)){
		PyErr_Format(PyExc_ValueError, "in method '%s', argument %d of type '%s [%d]': more than %d items",
			entry, argnum, type, int(n), int(n));
		return -1;
	}
	for(size_t i = 0; i < n; i++)
		out[i] = T();
	for(Py_ssize_t i = 0; i < m; i++){
		int	res = conv(PySequence_Fast_GET_ITEM(obj, i), &out[i]);

		if(!SWIG_IsOK(res)){
			PyErr_Format(SWIG_Python_ErrorType(SWIG_ArgError(res)), "in method '%s', argument %d of type '%s [%d]': item %d",
				entry, argnum, type, int(n), int(i));
			return -1;
		}
	}
	return 0;
}

template <class T, class Conv>
static PyObject* kaltrionArrayOut(const T* a, size_t n, Conv conv){
	PyObject*	l = PyList_New(Py_ssize_t(n));

	for(size_t i = 0; l && i < n; i++)
		PyList_SET_ITEM(l, Py_ssize_t(i), conv(a[i]));
	return l;
}

/// Into an array of n records: a list or tuple of at most n record objects
/// (copied); the rest zero-filled records.
template <class T>
static int kaltrionRecordsIn(PyObject* obj, T* out, size_t n, swig_type_info* ty, const char* entry, int argnum, const char* type){
	return kaltrionArrayIn<T>(obj, out, n, [ty](PyObject* o, T* v){
		void*	p = 0;
		int	res = SWIG_ConvertPtr(o, &p, ty, 0);

		if(SWIG_IsOK(res) && !p)
			res = SWIG_ValueError;
		if(SWIG_IsOK(res))
			*v = *static_cast<T*>(p);
		return res;
	}, entry, argnum, type);
}

/// An array of records as a list of borrowed records that write through and
/// keep owner alive.
template <class T>
static PyObject* kaltrionRecordsOut(T* a, size_t n, swig_type_info* ty, PyObject* owner){
	PyObject*	l = PyList_New(Py_ssize_t(n));

	for(size_t i = 0; l && i < n; i++)
		PyList_SET_ITEM(l, Py_ssize_t(i), kaltrionBorrowed(SWIG_NewPointerObj(static_cast<void*>(&a[i]), ty, 0), owner));
	return l;
}

/// Texts the library keeps a pointer to (a task's name, the texts of a member
/// table row made in Python): the module keeps one copy of every such text
/// for the life of the process.
static const char* kaltrionKeptText(const char* text){
	static std::mutex		lock;
	static std::set<std::string>*	texts = new std::set<std::string>;	// used until exit
	std::lock_guard<std::mutex>	l(lock);

	return texts->insert(std::string(text)).first->c_str();
}

static const char* kaltrionKeptText(const BString& text){
	return kaltrionKeptText(text.retStr());
}

/// A member table row that getMembers lent (not made in Python) lies in the
/// library's read-only tables: AttributeError, returns true.
static bool kaltrionRowReadOnly(PyObject* obj){
	SwigPyObject*	s = (obj && (obj != Py_None)) ? SWIG_Python_GetSwigThis(obj) : 0;

	if(!s || !s->ptr || s->own)
		return false;
	PyErr_SetString(PyExc_AttributeError, "BObjMember: the rows of a record's member table are read-only");
	return true;
}

/// An overloaded entry none of whose forms takes the arguments: the
/// generator's text (the entry and its forms) as NotImplementedError.
static void kaltrionOverloadFailed(const char* message){
	PyErr_SetString(PyExc_NotImplementedError, message);
}

/// The entries of the method table in the module's order. The generator
/// emits them in the order of the headers, which differs in three places:
/// BTimeStamp comes before BTime, KaltrionUnitDevice after Kaltrion, and the
/// protected entries that a class only inherits follow its disown_C (those of
/// the processing thread its sendDataQueue).
static bool kaltrionEntryOf(const char* entry, const char* cls){
	size_t	n = strlen(cls);

	if(!strncmp(entry, cls, n) && (entry[n] == '_'))
		return true;
	return (!strncmp(entry, "new_", 4) || !strncmp(entry, "delete_", 7) || !strncmp(entry, "disown_", 7)) &&
		!strcmp(strchr(entry, '_') + 1, cls);
}

static void kaltrionMethodsOrder(PyMethodDef* table){
	std::vector<PyMethodDef>	v;
	size_t				n = 0;

	while(table[n].ml_name)
		n++;
	v.assign(table, table + n);

	auto	find = [&v](std::function<bool(const char*)> match, bool last){
		long	found = -1;

		for(size_t i = 0; i < v.size(); i++){
			if(match(v[i].ml_name)){
				found = long(i);
				if(!last)
					break;
			}
		}
		return found;
	};
	// Moves the entries that match, in their order, to before (or after) the
	// entry at is; nothing when either is missing.
	auto	move = [&v, &find](std::function<bool(const char*)> match, std::function<bool(const char*)> at, bool after){
		std::vector<PyMethodDef>	moved;
		std::vector<PyMethodDef>	rest;

		for(const PyMethodDef& e : v)
			(match(e.ml_name) ? moved : rest).push_back(e);
		if(moved.empty())
			return;
		v = rest;
		long	i = find(at, after);

		if(i < 0){
			v.insert(v.end(), moved.begin(), moved.end());
			return;
		}
		v.insert(v.begin() + i + (after ? 1 : 0), moved.begin(), moved.end());
	};
	auto	cls = [](const char* c){ return [c](const char* e){ return kaltrionEntryOf(e, c); }; };
	auto	named = [](const char* name){ return [name](const char* e){ return !strcmp(e, name); }; };

	move(cls("BTimeStamp"), cls("BTime"), false);
	move(cls("KaltrionUnitDevice"), cls("Kaltrion"), true);
	move(named("Kaltrion_processRequests"), named("disown_Kaltrion"), true);
	move(named("KaltrionUnit_processRequests"), named("disown_KaltrionUnit"), true);
	move([](const char* e){
		return !strcmp(e, "KaltrionUnits_sendDataProcess") || !strcmp(e, "KaltrionUnits_sendDataProcessTrigger") ||
			!strcmp(e, "KaltrionUnits_outputBlock");
	}, named("KaltrionUnits_sendDataQueue"), true);
	std::copy(v.begin(), v.end(), table);
}

/// Module creation (the generator's PyModule_Create): the method table first
/// takes the module's order.
static PyObject* kaltrionModuleCreate(PyModuleDef* definition){
	kaltrionMethodsOrder(definition->m_methods);
	return PyModule_Create2(definition, PYTHON_API_VERSION);
}

/// The unit handles of unit(n) are opaque: the type table forgets that their
/// class derives from KaltrionUnit, so that a handle, which outlives its unit
/// when the unit is deleted, is taken nowhere a unit is.
static void kaltrionTypeForgetBases(swig_module_info* module, swig_type_info* derived){
	for(size_t i = 0; i < module->size; i++){
		swig_type_info*	ty = module->types[i];

		for(swig_cast_info* c = ty ? ty->cast : 0; c;){
			swig_cast_info*	next = c->next;

			if((c->type == derived) && (ty != derived)){
				if(c->prev)
					c->prev->next = c->next;
				else
					ty->cast = c->next;
				if(c->next)
					c->next->prev = c->prev;
			}
			c = next;
		}
	}
}

/// BTask::init is protected: reached through a pointer to the member.
struct KaltrionTaskAccess : public BTask {
	using BTask::init;
};

static void kaltrionTaskInit(BTask* task, const char* name, unsigned int stackSize, unsigned int priority){
	void	(BTask::*init)(const char*, unsigned int, unsigned int) = &KaltrionTaskAccess::init;

	(task->*init)(name, stackSize, priority);
}

/// Moves the entries of the module dictionary whose names start with prefix
/// to its end, keeping their order: module initialisation sets the constants
/// in the module's published order.
static void kaltrionMoveLast(PyObject* d, const char* prefix){
	PyObject*	keys = PyDict_Keys(d);
	size_t		len = strlen(prefix);

	for(Py_ssize_t i = 0; keys && i < PyList_GET_SIZE(keys); i++){
		PyObject*	k = PyList_GET_ITEM(keys, i);
		const char*	s = PyUnicode_Check(k) ? PyUnicode_AsUTF8(k) : 0;
		PyObject*	v;

		if(!s || strncmp(s, prefix, len) || !(v = PyDict_GetItem(d, k)))
			continue;
		Py_INCREF(v);
		PyDict_DelItem(d, k);
		PyDict_SetItem(d, k, v);
		Py_DECREF(v);
	}
	Py_XDECREF(keys);
	PyErr_Clear();
}

#endif
