/*******************************************************************************
 *	KaltrionPyThreads.h	Objects with library threads and the exit handler
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 *
 * Objects that run library threads (KaltrionUnit, KaltrionUnits) are kept in
 * a registry; an atexit handler stops their threads before the interpreter
 * finalises, so no upcall can reach a finalising interpreter.
 */
#ifndef KaltrionPyThreads_h
#define KaltrionPyThreads_h

#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "KaltrionPyCall.h"
#include "KaltrionPyPin.h"
#include "KaltrionPyGate.h"
#include <mutex>
#include <set>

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

#endif
