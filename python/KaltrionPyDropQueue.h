/*******************************************************************************
 *	KaltrionPyDropQueue.h	Objects dropped while their upcall ran
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h.
 *
 * - A director whose last reference was left to an upcall (the program
 *   dropped it while the upcall ran) gets no more upcalls.
 * - Such an object is released when the main thread next runs Python code (a
 *   pending call: never on one of the object's own threads, which its
 *   deletion stops and joins). Until then it and its library object live on,
 *   refusing upcalls; a main thread blocked in a library call, or never
 *   returning to Python, delays the release (at the latest the exit handler
 *   stops the object's threads).
 */
#ifndef KaltrionPyDropQueue_h
#define KaltrionPyDropQueue_h

#include <set>
#include <vector>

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

#endif
