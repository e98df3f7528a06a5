/*******************************************************************************
 *	kaltrion.i	The Python module _kaltrion and its proxy module kaltrion
 *******************************************************************************
 *
 * SWIG reads the libraries' own headers; this file only says what is left
 * out, how text, arrays and results convert, which virtual operations reach a
 * Python subclass, and what the binding adds (KaltrionPyRuntime.h holds the
 * code these lines call).
 *
 * Run as: swig -c++ -python -threads kaltrion.i
 */
%module(directors="1", threads="1") kaltrion

%begin %{
// Directors look their Python method up on every upcall: SWIG's cache of
// bound methods would hold the Python object, which then never dies.
#define SWIG_PYTHON_DIRECTOR_NO_VTABLE
%}

%{
#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "BTime.h"
#include "BList.h"
#include "BTask.h"
#include "BComms.h"
#include "VrexMc1.h"
#include "KaltrionD.h"
#include "KaltrionB.h"
#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "CommsSerial.h"
#include "KaltrionPyRuntime.h"

// Lock release is done by every wrapper itself (the %exception below). The
// only remaining user of SWIG's own release is disown, which changes
// reference counts and so must keep the lock.
#undef SWIG_PYTHON_THREAD_BEGIN_ALLOW
#define SWIG_PYTHON_THREAD_BEGIN_ALLOW
#undef SWIG_PYTHON_THREAD_END_ALLOW
#define SWIG_PYTHON_THREAD_END_ALLOW

// Every upcall of the generated director methods passes the binding's gate.
#define PyObject_CallMethodObjArgs(self, name, ...) kaltrionUpcall(this, self, name, __VA_ARGS__)
// An overloaded entry with no matching form raises NotImplementedError.
#define SWIG_Python_RaiseOrModifyTypeError(message) kaltrionOverloadFailed(message)
// The method table in the module's order before the module is made from it.
#undef PyModule_Create
#define PyModule_Create(definition) kaltrionModuleCreate(definition)
// Director methods take the lock where a finalising interpreter may end the
// thread (KaltrionPyLock.h).
#undef SWIG_PYTHON_THREAD_BEGIN_BLOCK
#define SWIG_PYTHON_THREAD_BEGIN_BLOCK KaltrionPyBlock _swig_thread_block
%}

%include <stdint.i>

/*******************************************************************************
 *	Interpreter lock and exceptions of every wrapper
 *******************************************************************************
 */
%nothreadallow;

%define KALTRION_CALL(ACTION)
  {
    KaltrionPyCall _kaltrionCall(true);
    try {
      ACTION
    } catch (const KaltrionPyError& e) {
      _kaltrionCall.relock();
      e.raise();
      SWIG_fail;
    }
    _kaltrionCall.relock();
    if (_kaltrionCall.raised() || _kaltrionCall.interrupted())
      SWIG_fail;
  }
%enddef

%exception KALTRION_CALL($action)

/*******************************************************************************
 *	Surface: what is left out
 *******************************************************************************
 */
// Opaque to Python: handles only.
class BString;
%ignore BTimeStampMs;
%ignore BComms;
%ignore BEvent;
%ignore KaltrionApi::KaltrionUnitComms;
%ignore KaltrionApi::KaltrionUnit1;
%ignore KaltrionApi::KaltrionUnitsDataBlock;
%ignore KaltrionApi::KaltrionUnitsBlockList;
%ignore KaltrionApi::unitSort;
// The drop counters behind dataDropped/dataDropReport, and the raw view of a
// block's sample values: library internals.
%ignore KaltrionApi::KaltrionUnit::dropCount;
%ignore KaltrionApi::dataBlockValues;
%warnfilter(315) KaltrionApi::KaltrionUnitsBlockList;
%rename(_del) *::del;
// One form for both: a pointer converts from the same objects (None removes the transport).
%ignore VrexMc1Comms::setComms(BComms&);
// A CommsSerial serves where the packet layer asks for a transport.
%types(KaltrionApi::CommsSerial = BComms) %{
  return static_cast<BComms*>(static_cast<KaltrionApi::CommsSerial*>($from));
%}

// Constants that are not part of the module, and header guards other than
// the ones it sets.
%ignore BTIME_H;
%ignore KaltrionApi::KaltrionCall;
%ignore KaltrionApi::KaltrionReplySizeMax;
%ignore KaltrionApi::DataBlockNumWords;
%ignore KaltrionApi::FileDataMaxLength;
%ignore KaltrionApi::KaltrionUnits::maxUnits;
%ignore KaltrionApi::KaltrionUnits::dataProcMax;
// Batch stream access and the wide channel lookup are for C++ readers; the
// module keeps its one-block calls.
%ignore KaltrionApi::KaltrionUnits::dataReadBatch;
%ignore KaltrionApi::KaltrionUnits::dataDoneBatch;
%ignore KaltrionApi::KaltrionUnits::dataInputLimit;
%ignore KaltrionApi::KaltrionUnits::dataOutputLimit;
%ignore KaltrionApi::KaltrionUnits::dataSetOutputLimit;
%ignore KaltrionApi::KaltrionUnits::getChannelConfigAt;
%ignore KaltrionApi::KaltrionUnits::setChannelConfigAt;
%ignore KaltrionApi::KaltrionUnits::sendDataQueue(const DataBlock&, BUInt);
%ignore KaltrionApi::KaltrionUnit1::omergeSource;

// Helpers of the libraries that Python has no use for.
%ignore KaltrionApi::toBString;
%ignore KaltrionApi::fromBString;
%ignore bTypeSize;
%ignore KaltrionApi::toBStringJson;
%ignore KaltrionApi::recordText;
%ignore KaltrionApi::recordTextSet;
%ignore KaltrionApi::fixBools;
%ignore bMonotonicUs;
%ignore bMonotonicDeadline;
%ignore delayUs;
%ignore delayMs;
%ignore BTaskCancelScope;
%ignore BInterrupt;
%ignore bInterruptPollUs;
%ignore bInterruptSet;
%ignore bInterrupted;
%ignore bInterruptible;
%ignore BWaitSlices;

// Copy constructors, assignments and conversions are not wrapped.
%ignore BError::BError(const BError&);
%ignore BError::BError(BError&&);
%ignore BError::operator int;
%ignore *::operator=;
%ignore BTimeStamp::operator BString;
%ignore BTimeStamp::operator=;
%ignore BTimeUs::operator BTime;
%ignore BIter::operator BNode*;
%ignore BList::BList(const BList&);
%ignore BList::operator[];
%ignore BList::sort;
%ignore BList::has;
%ignore BList::nodeCreate();
%ignore BList::Node;
%ignore BList::SortFunc;
%ignore BArray;

// The manager's operations that the module does not offer (Python programs
// reach the unit's own versions through a KaltrionUnit).
%ignore KaltrionApi::KaltrionUnits::unitMaster;
%ignore KaltrionApi::KaltrionUnits::dataStreamEnable;
%ignore KaltrionApi::KaltrionUnits::dataProcEvent;
%ignore KaltrionApi::KaltrionUnits::dataProcRead;
%ignore KaltrionApi::KaltrionUnits::dataProcDone;
%ignore KaltrionApi::KaltrionUnits::sendDataProcQueue;
%ignore KaltrionApi::KaltrionUnits::disconnected;
%ignore KaltrionApi::KaltrionUnits::getNodeInfo;
%ignore KaltrionApi::KaltrionUnits::login;
%ignore KaltrionApi::KaltrionUnits::logout;
%ignore KaltrionApi::KaltrionUnits::changePassword;
%ignore KaltrionApi::KaltrionUnits::getInfoBlock;
%ignore KaltrionApi::KaltrionUnits::alarmsClear;
// Converting with a capacity the caller states would let Python overrun its
// block: the two-argument form bounds the output itself (below).
%ignore KaltrionApi::KaltrionUnit::processdataBlock(const DataBlock&, DataBlock*, BUInt);
// Member tables are constant (read-only memory): the rows getMembers lends
// refuse writes; a row made in Python takes them, its texts kept by the module.
%typemap(check) BObjMember *self %{
  if (!$1) {
    kaltrionNullSelf(swig_obj[0], "$symname", $argnum, "$1_type");
    SWIG_fail;
  }
  if (!strcmp(&"$symname"[sizeof("$symname") - 5], "_set") && kaltrionRowReadOnly(swig_obj[0]))
    SWIG_fail;
%}
%typemap(memberin) const char* typeName, const char* name %{ $1 = $input ? kaltrionKeptText($input) : 0; %}
// The error record's alignment gap is no field of the record.
%ignore VrexMc1Error::pad;

/*******************************************************************************
 *	Directors: exactly the operations a Python subclass receives
 *******************************************************************************
 */
%feature("director") VrexMc1Comms;
%feature("director") KaltrionApi::Kaltrion;
%feature("director") KaltrionApi::KaltrionUnit;
%feature("director") KaltrionApi::KaltrionUnits;
%feature("director") BList<KaltrionApi::KaltrionUnitDevice>;

%feature("nodirector") run;
%feature("nodirector") processRx;
%feature("nodirector") KaltrionApi::Kaltrion::loginServe;
%feature("nodirector") KaltrionApi::Kaltrion::changePasswordServe;
%feature("nodirector") KaltrionApi::Kaltrion::factoryResetServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendTimeServe;
%feature("nodirector") KaltrionApi::Kaltrion::setModeServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendStatusServe;
%feature("nodirector") KaltrionApi::Kaltrion::getChannelConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::setChannelConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::setChannelConfigFullServe;
%feature("nodirector") KaltrionApi::Kaltrion::setConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::getMeasurementConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::setMeasurementConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendDataEnableServe;
%feature("nodirector") KaltrionApi::Kaltrion::measureServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendInfoServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendDataServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendChannelConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::getAwgConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::setAwgConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::setAwgWaveformServe;
%feature("nodirector") KaltrionApi::Kaltrion::setAnalogueOutServe;
%feature("nodirector") KaltrionApi::Kaltrion::setDigitalServe;
%feature("nodirector") KaltrionApi::Kaltrion::setRelayServe;
%feature("nodirector") KaltrionApi::Kaltrion::getSwitchServe;
%feature("nodirector") KaltrionApi::Kaltrion::alarmsClearServe;
%feature("nodirector") KaltrionApi::Kaltrion::filesysInfoServe;
%feature("nodirector") KaltrionApi::Kaltrion::filesysDeleteServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileListServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileOpenServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileReadServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileWriteServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileCloseServe;
%feature("nodirector") KaltrionApi::Kaltrion::fileDeleteServe;
%feature("nodirector") KaltrionApi::Kaltrion::setBoardConfigServe;
%feature("nodirector") KaltrionApi::Kaltrion::runBoardTestServe;
%feature("nodirector") KaltrionApi::Kaltrion::calibrateServe;
%feature("nodirector") KaltrionApi::Kaltrion::sendMessageServe;
%feature("nodirector", "0") KaltrionApi::KaltrionUnit::sendDataServe;
%feature("nodirector") KaltrionApi::KaltrionUnit::receiveDone;
%feature("nodirector") KaltrionApi::KaltrionUnits::disconnected;
%feature("nodirector") KaltrionApi::KaltrionUnits::dataProcEvent;
%feature("nodirector") KaltrionApi::KaltrionUnits::getNodeInfo;
%feature("nodirector") KaltrionApi::KaltrionUnits::login;
%feature("nodirector") KaltrionApi::KaltrionUnits::logout;
%feature("nodirector") KaltrionApi::KaltrionUnits::changePassword;
%feature("nodirector") KaltrionApi::KaltrionUnits::getInfoBlock;
%feature("nodirector") KaltrionApi::KaltrionUnits::alarmsClear;
%feature("nodirector") BList::nodeCreate();

// A failed upcall: its Python exception goes to the caller's wrapper or is
// printed; the code after it gives the library the neutral result.
%feature("director:except") %{
  if ($error != NULL)
    kaltrionUpcallFailed(kaltrionDirectorName(this), "$symname");
%}

// Results of upcalls. A NULL result means the upcall failed or was refused.
%typemap(directorout) BError {
  void* p = 0;
  int res = $input ? SWIG_ConvertPtr($input, &p, $descriptor(BError*), 0) : SWIG_OK;
  if (!$input) {
    $result = kaltrionUpcallNeutral(kaltrionDirectorName(this), "$symname");
  } else if (!SWIG_IsOK(res) || !p) {
    kaltrionUpcallMismatch(kaltrionDirectorName(this), "$symname", SWIG_IsOK(res) ? SWIG_TypeError : res, "BError");
    $result = kaltrionUpcallNeutral(kaltrionDirectorName(this), "$symname");
  } else {
    $result = *static_cast<BError*>(p);
  }
}
%typemap(directorout) BUInt numChannels {
  unsigned int v = 0;
  int res = $input ? SWIG_AsVal_unsigned_SS_int($input, &v) : SWIG_OK;
  if ($input && !SWIG_IsOK(res)) {
    kaltrionUpcallMismatch(kaltrionDirectorName(this), "$symname", res, "BUInt");
    v = 0;
  }
  $result = v;
}
// A node from Python is used only when it is the one the list can take: the
// iterator's own node for nodeGet, a fresh node owned by Python for
// nodeCreate. Anything else is a type mismatch, and the list's own result
// is used instead.
%typemap(directorout) BList<KaltrionApi::KaltrionUnitDevice>::Node* nodeGet {
  void* p = 0;
  int res = $input ? SWIG_ConvertPtr($input, &p, $descriptor(BList<KaltrionApi::KaltrionUnitDevice>::Node*), 0) : SWIG_OK;
  if ($input && (!SWIG_IsOK(res) || (p != static_cast<void*>(i.node()))))
    kaltrionUpcallMismatch(kaltrionDirectorName(this), "$symname", SWIG_IsOK(res) ? SWIG_TypeError : res,
      "BList< KaltrionApi::KaltrionUnitDevice >::Node *");
  $result = static_cast<BList<KaltrionApi::KaltrionUnitDevice>::Node*>(i.node());
}
%typemap(directorout) const BList<KaltrionApi::KaltrionUnitDevice>::Node* nodeGet {
  void* p = 0;
  int res = $input ? SWIG_ConvertPtr($input, &p, $descriptor(BList<KaltrionApi::KaltrionUnitDevice>::Node*), 0) : SWIG_OK;
  if ($input && (!SWIG_IsOK(res) || (p != static_cast<void*>(i.node()))))
    kaltrionUpcallMismatch(kaltrionDirectorName(this), "$symname", SWIG_IsOK(res) ? SWIG_TypeError : res,
      "BList< KaltrionApi::KaltrionUnitDevice >::Node const *");
  // c_result is declared without the const
  $result = static_cast<BList<KaltrionApi::KaltrionUnitDevice>::Node*>(i.node());
}
%typemap(directorout) BList<KaltrionApi::KaltrionUnitDevice>::Node* nodeCreate {
  SwigPyObject* s = $input ? SWIG_Python_GetSwigThis($input) : 0;
  void* p = 0;
  if (s && s->own && s->ptr && SWIG_IsOK(SWIG_ConvertPtr($input, &p, $descriptor(BList<KaltrionApi::KaltrionUnitDevice>::Node*), SWIG_POINTER_DISOWN)) && p) {
    $result = static_cast<BList<KaltrionApi::KaltrionUnitDevice>::Node*>(p);
  } else {
    if ($input)
      kaltrionUpcallMismatch(kaltrionDirectorName(this), "$symname", SWIG_TypeError,
        "BList< KaltrionApi::KaltrionUnitDevice >::Node *");
    $result = new BList<KaltrionApi::KaltrionUnitDevice>::Node(item);
  }
}
%newobject BList::nodeCreate;

// Emulated protected operations: callable only from within their own upcall.
%define KALTRION_PROTECTED(NAME, FLAG, CHECK)
{
  {
    Swig::Director* _kaltrionDirector = SWIG_DIRECTOR_CAST(arg1);
    if (!_kaltrionDirector || !kaltrionInner(_kaltrionDirector, FLAG)) {
      PyErr_SetString(PyExc_RuntimeError, "accessing protected member " #NAME);
      SWIG_fail;
    }
  }
  KALTRION_CALL(CHECK; $action)
}
%enddef
%exception VrexMc1Comms::processRequests KALTRION_PROTECTED(processRequests, KaltrionInnerProcessRequests, (void)0)
%exception KaltrionApi::Kaltrion::processRequests KALTRION_PROTECTED(processRequests, KaltrionInnerProcessRequests, (void)0)
%exception KaltrionApi::KaltrionUnit::processRequests KALTRION_PROTECTED(processRequests, KaltrionInnerProcessRequests, (void)0)
%exception KaltrionApi::KaltrionUnits::sendDataProcess KALTRION_PROTECTED(sendDataProcess, KaltrionInnerNever, (void)0)
%exception KaltrionApi::KaltrionUnits::sendDataProcessTrigger KALTRION_PROTECTED(sendDataProcessTrigger, KaltrionInnerNever, (void)0)
%exception KaltrionApi::KaltrionUnits::outputBlock KALTRION_PROTECTED(outputBlock, KaltrionInnerNever, (void)0)
%exception VrexMc1Comms::processRequest KALTRION_PROTECTED(processRequest, KaltrionInnerProcessRequest, (void)0)
%exception BList::nodeGet KALTRION_PROTECTED(nodeGet, KaltrionInnerNodeGet, kaltrionIterCheck(arg1, arg2.node()))
%exception BList::nodeCreate KALTRION_PROTECTED(nodeCreate, KaltrionInnerNodeCreate, (void)0)

/*******************************************************************************
 *	Conversions
 *******************************************************************************
 */
%naturalvar;

// The object of a method is never null: None, or an object whose library
// memory is gone, is refused.
%typemap(check) SWIGTYPE *self %{
  if (!$1) {
    kaltrionNullSelf(swig_obj[0], "$symname", $argnum, "$1_type");
    SWIG_fail;
  }
%}

// After delete_C the Python object no longer points to the freed object: a
// later use raises "invalid null reference" instead of reading freed memory.
%typemap(argout) SWIGTYPE *self %{
  if (!strncmp("$symname", "delete_", 7)) {
    SwigPyObject* deleted = SWIG_Python_GetSwigThis($input);
    if (deleted)
      deleted->ptr = 0;
  }
%}

// BString in: str, bytes or a BString handle.
%typemap(in) BString {
  if (kaltrionTextIn($input, $1))
    SWIG_fail;
}
%typemap(in) const BString& (BString temp) {
  if (kaltrionTextIn($input, temp))
    SWIG_fail;
  $1 = &temp;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) BString, const BString& {
  $1 = kaltrionIsText($input) ? 1 : 0;
}
%typemap(out) BString %{ $result = kaltrionTextOut($1); if (!$result) SWIG_fail; %}
%typemap(out) const BString& %{ $result = kaltrionTextOut(*$1); if (!$result) SWIG_fail; %}
%typemap(varout) BString %{ $result = kaltrionTextOut($1); %}
%typemap(memberin) BString %{ $1 = *$input; %}

// BString by non-const reference: a handle, or a text for a temporary; the
// text it holds after the call is appended to the result.
%typemap(in) BString& (BString temp, void* argp = 0, int res = 0) {
  if ($input == Py_None) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', argument $argnum of type 'BString &'");
  }
  res = SWIG_ConvertPtr($input, &argp, $descriptor(BString*), 0);
  if (SWIG_IsOK(res) && argp) {
    $1 = static_cast<BString*>(argp);
  } else {
    if (kaltrionTextIn($input, temp))
      SWIG_fail;
    $1 = &temp;
  }
}
%typemap(argout) BString& {
  PyObject* text = kaltrionTextOut(*$1);
  if (!text)
    SWIG_fail;
  $result = SWIG_Python_AppendOutput($result, text);
}
%typemap(argout) const BString& "";
%typemap(directorin) const BString&, BString& %{
  $input = SWIG_NewPointerObj(const_cast<BString*>(&$1), $descriptor(BString*), 0);
%}

// Results of the calls: not Python arguments; appended after the BError.
%define KALTRION_OUTPUT_RECORD(TYPE)
%typemap(in, numinputs=0) TYPE& (TYPE temp) %{ $1 = &temp; %}
%typemap(argout) TYPE& %{
  $result = SWIG_Python_AppendOutput($result, SWIG_NewPointerObj(new TYPE(*$1), $descriptor(TYPE*), SWIG_POINTER_OWN));
%}
%typemap(directorin, numinputs=0) TYPE& ""
// SWIG would fall back on the above for const references: those stay inputs.
%typemap(in) const TYPE& = const SWIGTYPE&;
%typemap(freearg) const TYPE& = const SWIGTYPE&;
%typemap(typecheck) const TYPE& = const SWIGTYPE&;
%typemap(argout) const TYPE& "";
%typemap(directorin) const TYPE& = SWIGTYPE&;
%enddef
KALTRION_OUTPUT_RECORD(KaltrionApi::NodeInfo)
KALTRION_OUTPUT_RECORD(KaltrionApi::NodeStatus)
KALTRION_OUTPUT_RECORD(KaltrionApi::BoardConfig)
KALTRION_OUTPUT_RECORD(KaltrionApi::ChannelConfig)
KALTRION_OUTPUT_RECORD(KaltrionApi::Information)
KALTRION_OUTPUT_RECORD(KaltrionApi::Configuration)
KALTRION_OUTPUT_RECORD(KaltrionApi::MeasurementConfig)
KALTRION_OUTPUT_RECORD(KaltrionApi::DataBlock)
KALTRION_OUTPUT_RECORD(KaltrionApi::InfoBlock)
KALTRION_OUTPUT_RECORD(KaltrionApi::AwgConfig)
KALTRION_OUTPUT_RECORD(KaltrionApi::FilesysInfo)
KALTRION_OUTPUT_RECORD(KaltrionApi::FileInfo)
KALTRION_OUTPUT_RECORD(KaltrionApi::FileData)

%define KALTRION_OUTPUT_VALUE(TYPE, BASE, NAME, FROM)
%typemap(in, numinputs=0) TYPE& NAME (TYPE temp = TYPE()) %{ $1 = &temp; %}
%typemap(argout) TYPE& NAME %{ $result = SWIG_Python_AppendOutput($result, FROM(*$1)); %}
%typemap(directorin, numinputs=0) TYPE& NAME ""
// The const references of the same name stay inputs.
%typemap(in) const TYPE& NAME = const BASE&;
%typemap(typecheck) const TYPE& NAME = const BASE&;
%typemap(argout) const TYPE& NAME "";
%typemap(directorin) const TYPE& NAME = const BASE&;
%enddef
KALTRION_OUTPUT_VALUE(BUInt32, unsigned int, bits, SWIG_From_unsigned_SS_int)
KALTRION_OUTPUT_VALUE(BUInt32, unsigned int, handle, SWIG_From_unsigned_SS_int)
KALTRION_OUTPUT_VALUE(Bool, bool, state, SWIG_From_bool)
%typemap(in, numinputs=0) BList<KaltrionApi::KaltrionUnitDevice>& devices (BList<KaltrionApi::KaltrionUnitDevice> temp) %{ $1 = &temp; %}
%typemap(argout) BList<KaltrionApi::KaltrionUnitDevice>& devices %{
  $result = SWIG_Python_AppendOutput($result,
    SWIG_NewPointerObj(new BList<KaltrionApi::KaltrionUnitDevice>(*$1), $descriptor(BList<KaltrionApi::KaltrionUnitDevice>*), SWIG_POINTER_OWN));
%}

// The source of KaltrionUnits::sendMessage: a handle, or an int for a temporary.
%typemap(in) BUInt32& source (BUInt32 temp, void* argp = 0, unsigned int v = 0) {
  if ($input == Py_None) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', argument $argnum of type 'BUInt32 &'");
  }
  if (SWIG_IsOK(SWIG_ConvertPtr($input, &argp, $descriptor(BUInt32*), 0)) && argp) {
    $1 = static_cast<BUInt32*>(argp);
  } else {
    int res = SWIG_AsVal_unsigned_SS_int($input, &v);
    if (!SWIG_IsOK(res)) {
      SWIG_exception_fail(SWIG_ArgError(res), "in method '$symname', argument $argnum of type 'BUInt32 &'");
    }
    temp = v;
    $1 = &temp;
  }
}
%typemap(in) const BUInt32& source = const unsigned int&;
%typemap(typecheck) const BUInt32& source = const unsigned int&;

// Borrowed objects keep the object they point into alive.
%define KALTRION_BORROWED(TYPE)
%typemap(out) TYPE&, const TYPE& %{
  $result = SWIG_NewPointerObj(const_cast<TYPE*>($1), $descriptor(TYPE*), $owner);
  if (!(($owner) & SWIG_POINTER_OWN))
    $result = kaltrionBorrowed($result, swig_obj[0]);
%}
%enddef
KALTRION_BORROWED(KaltrionApi::Version)
KALTRION_BORROWED(KaltrionApi::NodeInfo)
KALTRION_BORROWED(KaltrionApi::MeasurementConfig)
KALTRION_BORROWED(KaltrionApi::DataBlock)
KALTRION_BORROWED(BTime)
KALTRION_BORROWED(BTimeUs)
KALTRION_BORROWED(VrexMc1PacketHead)
// set, clear and setError return the error itself.
KALTRION_BORROWED(BError)
%typemap(out) VrexMc1Packet* packetRx %{
  $result = kaltrionBorrowed(SWIG_NewPointerObj($1, $descriptor(VrexMc1Packet*), 0), swig_obj[0]);
%}

// An item of a device list keeps its list alive, and ends when it leaves the
// list (the list methods that remove items check their views).
%typemap(out) KaltrionApi::KaltrionUnitDevice&, const KaltrionApi::KaltrionUnitDevice& %{
  $result = kaltrionBorrowed(kaltrionView(arg1, const_cast<KaltrionApi::KaltrionUnitDevice*>($1), $descriptor(KaltrionApi::KaltrionUnitDevice*)), swig_obj[0]);
%}

// A block lent by dataRead is valid until dataDone of its stream (or its
// manager's deletion): then its Python object ends.
%typemap(out) KaltrionApi::DataBlock* dataRead %{
  $result = kaltrionView(kaltrionStreamKey(arg1, arg2), $1, $descriptor(KaltrionApi::DataBlock*));
%}
%exception KaltrionApi::KaltrionUnits::dataDone {
  if (arg2 < 2)
    kaltrionViewsEnd(kaltrionStreamKey(arg1, arg2));
  KALTRION_CALL($action)
}

// The packet layer keeps a pointer to its transport: the Python object keeps
// the transport's Python object.
%typemap(argout) BComms* comms %{
  if (PyObject_SetAttrString(swig_obj[0], "_kaltrionComms", swig_obj[1]))
    SWIG_fail;
%}

// Fixed text fields.
%typemap(in) char [ANY] (char temp[$1_dim0]), BChar [ANY] (char temp[$1_dim0]) {
  if (kaltrionFixedTextIn($input, temp, $1_dim0, "$symname", $argnum))
    SWIG_fail;
  $1 = temp;
}
%typemap(memberin) char [ANY], BChar [ANY] %{ memcpy($1, $input, $1_dim0); %}
%typemap(out) char [ANY], BChar [ANY] %{ $result = kaltrionFixedTextOut($1, $1_dim0); %}

// A null handle (None) for an array field.
%define KALTRION_ARRAY_NULL
  if ($input == Py_None) {
    PyErr_Format(PyExc_ValueError, "invalid null reference in variable '$1_name' of type '$1_basetype [%d]'", int($1_dim0));
    SWIG_fail;
  }
%enddef

// The packet's data bytes read and written as text.
%typemap(in) BUInt8 data[8] (char temp[8]) {
  if (kaltrionFixedTextIn($input, temp, 8, "$symname", $argnum))
    SWIG_fail;
  $1 = reinterpret_cast<BUInt8*>(temp);
}
%typemap(memberin) BUInt8 data[8] %{ memcpy($1, $input, 8); %}
%typemap(out) BUInt8 data[8] %{ $result = kaltrionFixedTextOut(reinterpret_cast<const char*>($1), 8); %}

// Byte arrays.
%typemap(in) BUInt8 [ANY] (BUInt8 temp[$1_dim0]) {
  KALTRION_ARRAY_NULL
  if (kaltrionBytesIn($input, temp, $1_dim0))
    SWIG_fail;
  $1 = temp;
}
%typemap(memberin) BUInt8 [ANY] %{ memcpy($1, $input, $1_dim0); %}
%typemap(out) BUInt8 [ANY] %{ $result = kaltrionBytesOut($1, $1_dim0); %}

// Number and record arrays: a list of at most N items in, a list out.
%define KALTRION_NUMBER_ARRAY(TYPE, ASVAL, FROM)
%typemap(in) TYPE [ANY] (TYPE temp[$1_dim0]) {
  KALTRION_ARRAY_NULL
  if (kaltrionArrayIn<TYPE>($input, temp, $1_dim0, [](PyObject* o, TYPE* v){ return ASVAL(o, v); }, "$symname", $argnum, #TYPE))
    SWIG_fail;
  $1 = temp;
}
%typemap(memberin) TYPE [ANY] %{ for (size_t _i = 0; _i < $1_dim0; _i++) $1[_i] = $input[_i]; %}
%typemap(out) TYPE [ANY] %{ $result = kaltrionArrayOut<TYPE>($1, $1_dim0, [](TYPE v){ return FROM(v); }); %}
%enddef
KALTRION_NUMBER_ARRAY(BFloat32, SWIG_AsVal_float, SWIG_From_float)
KALTRION_NUMBER_ARRAY(BFloat64, SWIG_AsVal_double, SWIG_From_double)
KALTRION_NUMBER_ARRAY(BUInt32, SWIG_AsVal_unsigned_SS_int, SWIG_From_unsigned_SS_int)

%define KALTRION_RECORD_ARRAY(TYPE)
%typemap(in) TYPE [ANY] (TYPE temp[$1_dim0]) {
  KALTRION_ARRAY_NULL
  if (kaltrionRecordsIn<TYPE>($input, temp, $1_dim0, $descriptor(TYPE*), "$symname", $argnum, #TYPE))
    SWIG_fail;
  $1 = temp;
}
%typemap(memberin) TYPE [ANY] %{ for (size_t _i = 0; _i < $1_dim0; _i++) $1[_i] = $input[_i]; %}
%typemap(out) TYPE [ANY] %{ $result = kaltrionRecordsOut<TYPE>($1, $1_dim0, $descriptor(TYPE*), swig_obj[0]); %}
%enddef
KALTRION_RECORD_ARRAY(KaltrionApi::DataProc)
KALTRION_RECORD_ARRAY(KaltrionApi::AlarmConfig)

/*******************************************************************************
 *	The block geometry: int now, any integer type that converts to and from int
 *******************************************************************************
 */
namespace std { template <class T> class atomic; }
%typemap(varout) std::atomic<int> %{ $result = SWIG_From_int(int($1.load())); %}
%typemap(varin) std::atomic<int> {
  int v = 0;
  int res = SWIG_AsVal_int($input, &v);
  if (!SWIG_IsOK(res)) {
    %variable_fail(res, "int", "$name");
  }
  $1 = v;
}

/*******************************************************************************
 *	Operations the binding bounds or replaces
 *******************************************************************************
 */
// unit(n) past the end ends the process in the library: here IndexError.
%exception KaltrionApi::KaltrionUnits::unit KALTRION_CALL(
  result = arg1->unitGet(arg2);
  if (!result)
    throw KaltrionPyError(KaltrionPyError::Index, "Unit number not present");
)

// Python's blocks are 496-byte records: a conversion that does not fit one is
// refused instead of writing past it.
%exception KaltrionApi::KaltrionUnit::processdataBlock KALTRION_CALL(
  {
    // 117 floats, or what a block lent to a running upcall of this thread holds
    BUInt floats = kaltrionBlockFloats(arg2);
    BError err = KaltrionApi::KaltrionUnit::processdataBlock(*arg1, arg2,
      BUInt(offsetof(KaltrionApi::DataBlock, data) + floats * sizeof(BFloat32)));
    if (err)
      throw KaltrionPyError(KaltrionPyError::Value, err.getString().retStr());
  }
)

// Raw memory from Python: only handles of known size, and no more than that.
%define KALTRION_SWAP(NAME, BYTES)
%exception NAME {
  if (kaltrionPointeeCheck(swig_obj[0], BYTES, "NAME", 1) || kaltrionPointeeCheck(swig_obj[1], BYTES, "NAME", 2))
    SWIG_fail;
  KALTRION_CALL($action)
}
%enddef
KALTRION_SWAP(byteSwap8, 1)
KALTRION_SWAP(byteSwap16, 2)
KALTRION_SWAP(byteSwap32, 4)
KALTRION_SWAP(byteSwap64, 8)
%exception KaltrionApi::CommsSerial::read {
  if (kaltrionPointeeCheck(swig_obj[1], arg3, "CommsSerial_read", 2))
    SWIG_fail;
  KALTRION_CALL($action)
}
%exception KaltrionApi::CommsSerial::write {
  if (kaltrionPointeeCheck(swig_obj[1], arg3, "CommsSerial_write", 2))
    SWIG_fail;
  KALTRION_CALL($action)
}
// The count of a transfer is its result.
KALTRION_OUTPUT_VALUE(BUInt32, unsigned int, nTrans, SWIG_From_unsigned_SS_int)

// The merge reads numChannels x numSamples floats from the block.
%exception KaltrionApi::KaltrionUnits::sendDataQueue KALTRION_CALL(
  if (BUInt(arg2->numChannels) * arg2->numSamples > kaltrionBlockFloats(arg2))
    throw KaltrionPyError(KaltrionPyError::Value, "DataBlock: numChannels x numSamples exceeds the values the block holds");
  $action
)

// Iterators must be on the list they are given to.
%exception BList::get KALTRION_CALL(kaltrionIterCheck(arg1, arg2.node()); $action)
%exception BList::swap KALTRION_CALL(kaltrionIterCheck(arg1, arg2.node()); kaltrionIterCheck(arg1, arg3.node()); $action)
%exception BList::insert KALTRION_CALL(kaltrionIterCheck(arg1, arg2->node()); $action)
%exception BList::insertAfter KALTRION_CALL(kaltrionIterCheck(arg1, arg2->node()); $action)
%exception BList::del {
  KALTRION_CALL(kaltrionIterCheck(arg1, arg2->node()); $action)
  kaltrionListViewsCheck(arg1);
}
// Items that leave a list end their views.
%exception BList::clear { KALTRION_CALL($action) kaltrionListViewsCheck(arg1); }
%exception BList::deleteFirst { KALTRION_CALL($action) kaltrionListViewsCheck(arg1); }
%exception BList::deleteLast { KALTRION_CALL($action) kaltrionListViewsCheck(arg1); }
%exception BList::pop { KALTRION_CALL($action) kaltrionListViewsCheck(arg1); }
%exception BList::queueGet { KALTRION_CALL($action) kaltrionListViewsCheck(arg1); }
%exception BList::~BList { kaltrionViewsEnd(arg1, true); KALTRION_CALL($action) }
%exception BList::next KALTRION_CALL(kaltrionIterCheck(arg1, arg2->node()); $action)
%exception BList::prev KALTRION_CALL(kaltrionIterCheck(arg1, arg2->node()); $action)

// Threads are stopped before the object goes, with the whole object intact.
%exception KaltrionApi::KaltrionUnit::KaltrionUnit KALTRION_CALL($action kaltrionThreadsAdd(result);)
%exception KaltrionApi::KaltrionUnits::KaltrionUnits KALTRION_CALL($action kaltrionThreadsAdd(result);)
// An object whose threads the exit handler left running is not deleted.
%exception KaltrionApi::KaltrionUnit::~KaltrionUnit KALTRION_CALL(if (kaltrionThreadsStop(arg1)) { $action })
%exception KaltrionApi::KaltrionUnits::~KaltrionUnits {
  kaltrionViewsEnd(kaltrionStreamKey(arg1, 0), true);
  kaltrionViewsEnd(kaltrionStreamKey(arg1, 1), true);
  KALTRION_CALL(if (kaltrionThreadsStop(arg1)) { $action })
}

// A task keeps a pointer to its name: the module keeps the text.
%typemap(in) const char* name (BString temp) {
  if (kaltrionTextIn($input, temp))
    SWIG_fail;
  $1 = const_cast<char*>(kaltrionKeptText(temp));
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) const char* name {
  $1 = kaltrionIsText($input) ? 1 : 0;
}
%ignore BTask::init;
%rename(init) BTask::initName;
%extend BTask {
  void initName(const char* name, unsigned int stackSize = 0, unsigned int priority = 1) {
    kaltrionTaskInit($self, name, stackSize, priority);
  }
}

/*******************************************************************************
 *	Methods added to wrapped classes
 *******************************************************************************
 */
%extend BError {
  bool __bool__() { return $self->getErrorNo() != 0; }
  int __nonzero__() { return ($self->getErrorNo() != 0) ? 1 : 0; }
  const char* __str__() { return $self->str(); }
}

// The packet layer's protected processRequests, offered by each packet class:
// reached only from the override of its own upcall, which gets the packet
// layer's own implementation.
%extend KaltrionApi::Kaltrion {
  BError processRequests() { return $self->VrexMc1Comms::processRequests(); }
}
%extend KaltrionApi::KaltrionUnit {
  BError processRequests() { return $self->VrexMc1Comms::processRequests(); }
}
// The manager's processing loop, its trigger search and its hand-over of a
// block to the streams are its processing thread's own, working on state no
// other thread may touch (outputBlock with the input lock held), and no upcall
// reaches them: from Python they are protected operations never inside their
// upcall.
%warnfilter(302) KaltrionApi::KaltrionUnits::sendDataProcess;
%warnfilter(302) KaltrionApi::KaltrionUnits::sendDataProcessTrigger;
%extend KaltrionApi::KaltrionUnits {
  void sendDataProcess() {}
  void sendDataProcessTrigger() {}
  void outputBlock(KaltrionApi::KaltrionUnitsDataBlock* block) { (void)block; }
}

%extend BList<KaltrionApi::KaltrionUnitDevice> {
  size_t __len__() { return $self->number(); }
  KaltrionApi::KaltrionUnitDevice& __getitem__(size_t i) {
    if (i >= $self->number())
      throw KaltrionPyError(KaltrionPyError::Index, "Array index error");
    return (*$self)[int(i)];
  }
  void __setitem__(size_t i, KaltrionApi::KaltrionUnitDevice device) {
    if (i >= $self->number())
      throw KaltrionPyError(KaltrionPyError::Index, "Array index error");
    (*$self)[int(i)] = device;
  }
}

/*******************************************************************************
 *	The headers, in the module's order
 *******************************************************************************
 */
%include "BTypes.h"
%include "BComms.h"
// Constants in the module's order: the event enumerations come before the
// variable object and the type enumerations that BTypes.h declares first.
%init %{
  kaltrionMoveLast(d, "BEventType");
  kaltrionMoveLast(d, "BEventWait");
  kaltrionMoveLast(d, "cvar");
  kaltrionMoveLast(d, "BType");
%}
%include "BError.h"
%include "BTime.h"
%include "BList.h"
%include "BTask.h"
%include "VrexMc1.h"
%include "KaltrionD.h"
%include "KaltrionB.h"
%include "KaltrionUnit.h"
%include "KaltrionUnits.h"
%include "CommsSerial.h"
%template(BList_KaltrionUnitDevice) BList<KaltrionApi::KaltrionUnitDevice>;

%init %{
  kaltrionTypeForgetBases(&swig_module, SWIGTYPE_p_KaltrionApi__KaltrionUnit1);
  if (kaltrionModuleInit(m) < 0)
    return NULL;
%}
