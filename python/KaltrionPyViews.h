/*******************************************************************************
 *	KaltrionPyViews.h	Views into library memory that can go before them
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h:
 * it uses SWIG's runtime (SwigPyObject, the type table, proxy classes).
 *
 * Views into library memory that can go first (a block lent by dataRead, an
 * item of a device list) are registered, and their pointer is cleared when
 * that memory goes (dataDone, the manager's deletion, the item's removal): a
 * later use raises ValueError with the reason.
 */
#ifndef KaltrionPyViews_h
#define KaltrionPyViews_h

#include "BTypes.h"
#include "BList.h"
#include "KaltrionD.h"
#include "KaltrionUnits.h"
#include <unordered_map>
#include <vector>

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

#endif
