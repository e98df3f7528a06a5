/*******************************************************************************
 *	KaltrionPyModule.h	The module's method table, type table and constants in its order
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h:
 * it uses SWIG's runtime (the type table and its cast lists).
 */
#ifndef KaltrionPyModule_h
#define KaltrionPyModule_h

#include "BTask.h"
#include <algorithm>
#include <functional>
#include <vector>
#include <string.h>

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
