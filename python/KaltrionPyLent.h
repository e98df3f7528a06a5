/*******************************************************************************
 *	KaltrionPyLent.h	The table of blocks lent to running upcalls
 *******************************************************************************
 *
 * Included by the generated wrapper only, through KaltrionPyRuntime.h:
 * it uses SWIG's runtime (SwigPyObject, the type table).
 *
 * A DataBlock passed to an upcall (a unit's sendDataServe1) is lent for the
 * upcall's duration and may hold more floats than the record's 117. The
 * table (kaltrionLent) is 4 deep per thread: a block lent by a fifth nested
 * upcall on one thread counts as an ordinary 117-float record, so a
 * conversion into it is bounded by that. Borrowed objects passed to an upcall
 * end with it: their pointer is cleared (kaltrionUnlend).
 */
#ifndef KaltrionPyLent_h
#define KaltrionPyLent_h

#include "BTypes.h"
#include "KaltrionD.h"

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

#endif
