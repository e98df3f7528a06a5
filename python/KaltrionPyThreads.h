/*******************************************************************************
 *	KaltrionPyThreads.h	Objects with library threads and the exit handler
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 *
 * Objects that run library threads (KaltrionUnit, KaltrionUnits) are kept in
 * a registry; an atexit handler closes the upcall gate and stops their
 * threads before the interpreter finalises. A thread that does not end in
 * time is left running with its object, which is then never deleted; when
 * it next takes the interpreter lock it parks (KaltrionPyLock.h).
 */
#ifndef KaltrionPyThreads_h
#define KaltrionPyThreads_h

#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "KaltrionPyCall.h"
#include "KaltrionPyPin.h"
#include "KaltrionPyGate.h"
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

/// How long the exit handler waits for the threads of the module's objects
/// to end. A thread still busy then (a hook still running Python code, a
/// call of another thread waiting for a unit's reply that holds what the
/// stop needs) is left to the end of the process: Python 3.11 ends daemon
/// threads the same way, without waiting for them.
static const unsigned kaltrionExitWaitMs = 500;

struct KaltrionPyThreads {
	std::mutex				lock;
	std::condition_variable			stopped;	///< An object left stopping
	std::set<KaltrionApi::KaltrionUnit*>	units;
	std::set<KaltrionApi::KaltrionUnits*>	managers;
	/// Objects whose threads the exit handler is still stopping: they are
	/// never deleted (their stopping thread works on them until it ends).
	std::set<const void*>			stopping;
};

static KaltrionPyThreads& kaltrionPyThreads(){
	static KaltrionPyThreads*	threads = new KaltrionPyThreads;	// never destroyed: used at exit
	return *threads;
}

/// The registry's set of the object's class. Registry lock held.
static std::set<KaltrionApi::KaltrionUnit*>& kaltrionRegistered(KaltrionApi::KaltrionUnit*){
	return kaltrionPyThreads().units;
}

static std::set<KaltrionApi::KaltrionUnits*>& kaltrionRegistered(KaltrionApi::KaltrionUnits*){
	return kaltrionPyThreads().managers;
}

template <class T>
static void kaltrionThreadsAdd(T* u){
	std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
	kaltrionRegistered(u).insert(u);
}

/// Stops and joins a unit's receive thread.
static void kaltrionThreadsEnd(KaltrionApi::KaltrionUnit* u){
	u->stop();
}

/// Stops and joins a manager's processing thread and its units' receive
/// threads (which call its hooks).
static void kaltrionThreadsEnd(KaltrionApi::KaltrionUnits* u){
	u->BTask::stop();
	u->clear();
}

/// Before an object is deleted: its threads are stopped and joined while the
/// whole object (director included) still exists. False when the exit
/// handler left its threads running: the object must not be deleted. Lock
/// released.
template <class T>
static bool kaltrionThreadsStop(T* u){
	{
		std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);

		if(kaltrionPyThreads().stopping.count(u))
			return false;
		kaltrionRegistered(u).erase(u);
	}
	kaltrionThreadsEnd(u);
	return true;
}

/// Exit handler, registry lock held: a thread of its own stops u's threads
/// (or, when no thread can be made, the handler itself, after the lock: work
/// gets the task). u stays in stopping until that is done.
template <class T>
static void kaltrionThreadsExitStop(T* u, std::vector<std::function<void()>>& work){
	std::function<void()>	stop = [u]{
		kaltrionThreadsEnd(u);

		std::lock_guard<std::mutex>	l(kaltrionPyThreads().lock);
		kaltrionPyThreads().stopping.erase(u);
		kaltrionPyThreads().stopped.notify_all();
	};

	kaltrionPyThreads().stopping.insert(u);
	try {
		std::thread(stop).detach();
	}
	catch(const std::system_error&){
		work.push_back(stop);
	}
}

/// atexit: no more upcalls; the library threads of every object of the
/// module are stopped and joined, each by a thread of its own, for at most
/// kaltrionExitWaitMs, the interpreter lock released meanwhile.
static PyObject* kaltrionAtExit(PyObject*, PyObject*){
	KaltrionPyThreads&			t = kaltrionPyThreads();
	std::vector<std::function<void()>>	work;
	PyThreadState*				save;

	kaltrionUpcallsClosed = true;
	save = PyEval_SaveThread();
	{
		std::unique_lock<std::mutex>	l(t.lock);

		for(KaltrionApi::KaltrionUnits* u : t.managers)
			kaltrionThreadsExitStop(u, work);
		for(KaltrionApi::KaltrionUnit* u : t.units)
			kaltrionThreadsExitStop(u, work);
		l.unlock();
		for(std::function<void()>& stop : work)
			stop();
		l.lock();
		t.stopped.wait_for(l, std::chrono::milliseconds(kaltrionExitWaitMs), [&t]{ return t.stopping.empty(); });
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

#endif
