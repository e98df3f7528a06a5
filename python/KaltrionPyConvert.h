/*******************************************************************************
 *	KaltrionPyConvert.h	Type conversions between Python and the libraries
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h:
 * it uses SWIG's runtime (SwigPyObject, the type table, its number
 * conversions).
 */
#ifndef KaltrionPyConvert_h
#define KaltrionPyConvert_h

#include "BTypes.h"
#include "BString.h"
#include "BList.h"
#include "BTime.h"
#include "VrexMc1.h"
#include "KaltrionD.h"
#include "KaltrionPyCall.h"
#include <mutex>
#include <set>
#include <string>
#include <string.h>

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

#endif
