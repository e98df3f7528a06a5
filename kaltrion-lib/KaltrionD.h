/*******************************************************************************
 *	KaltrionD.h	Records and enumerations of the unit's interface
 *******************************************************************************
 *
 * Every record here travels in calls and is stored in files as its memory
 * image: little-endian, each field at its natural alignment, alignment gaps
 * and reserved fields (spare, spare0 ...) kept. No packing pragmas are used;
 * the sizes and field offsets are checked at compile time (KaltrionD.cpp).
 *
 * Records are plain values:
 * - Construction fills the whole image with zero bytes (reserved fields and
 *   alignment gaps included), so no stale memory reaches a unit or a file.
 * - They are trivially copyable: assignment, copy construction and memcpy of
 *   the image all work. A record received from a call or read from a file
 *   may be used in place. To clear a record assign a new one (rec = R());
 *   memset on a record draws a class-memaccess warning.
 * - getMembers() returns the record's constant member table: one BObjMember
 *   row per field in declaration order, reserved fields left out, ending with
 *   an all-zero row. The tables may be read from any thread.
 *
 * Fixed text fields (BChar arrays) need not hold a NUL: read them with
 * recordText(), which never reads past the field, and write them with
 * recordTextSet().
 *
 * Enumerations have fixed underlying types, the width of the record fields
 * of their type, so any byte received from outside is a valid value. Each
 * has three free functions in this namespace:
 *   toBString(value)		the enumerator's text, "Uknown" for other values
 *   fromBString(text, value)	sets value from its text; error 1 with
 *				"Uknown string value" (value unchanged) otherwise
 *   toBStringJson(name, value)	"name":"Text", nothing escaped
 * All of them are pure functions: any thread, no lock, no blocking.
 */
#ifndef KaltrionD_H
#define KaltrionD_H	1

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BTime.h"
#include <stddef.h>
#include <string.h>

namespace KaltrionApi {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

/// Error numbers of the API, above the support library's ErrorAppBase.
enum ErrorNum : BUInt8 {
	ErrorNumSystem = 64,
	ErrorNumDataOverrun = 65,
	ErrorNumToFast = 66
};

enum NodeType : BUInt8 {
	NodeTypeNone = 0,
	NodeTypeKaltrion1 = 1
};

/// Access level (NodeInfo.securityMode, Configuration.securityMode).
enum SecurityMode : BUInt8 {
	SecurityModeBasic = 0,
	SecurityModeConfig = 1,
	SecurityModeFull = 2
};

/// Status bits (NodeStatus.status, DataBlock.status hold a bit set of them).
enum Status : BUInt16 {
	StatusNone = 0,
	StatusError = 1,
	StatusWarning = 2,
	StatusRun = 4,
	StatusTriggerWait = 8,
	StatusEnd0 = 16,
	StatusEnd1 = 32,
	StatusDataOverrun = 64,
	StatusFpgaOverrun = 128,
	StatusAlarm = 256
};

/// The unit's mode (setMode, NodeStatus.mode, Configuration.mode).
enum Mode : BUInt8 {
	ModeIdle = 0,
	ModeRun = 1,
	ModeRunProgram = 2,
	ModeInternal = 3,
	ModeSleep = 4,
	ModeDemo1 = 5
};

/// Block-type tags: the letters TNE1 and TNE2 read as big-endian words.
enum BlockTypes : BUInt32 {
	BlockTypeInfo = 0x544E4531,
	BlockTypeData = 0x544E4532
};

enum ChannelType : BUInt8 {
	ChannelTypeNone = 0,
	ChannelTypeAnalogueIn = 1,
	ChannelTypeAnalogueOut = 2,
	ChannelTypeDigitalIn = 3,
	ChannelTypeDigitalOut = 4
};

enum SampleType : BUInt8 {
	SampleTypeNone = 0,
	SampleTypeBool = 1,
	SampleTypeInt8 = 2,
	SampleTypeInt16 = 3,
	SampleTypeInt32 = 4,
	SampleTypeFloat32 = 5,
	SampleTypeFloat64 = 6
};

enum SyncMode : BUInt8 {
	SyncModeOff = 0,
	SyncModeMaster = 1,
	SyncModeSlave = 2
};

enum MeasureMode : BUInt8 {
	MeasureModeOff = 0,
	MeasureModeOneShot = 1,
	MeasureModeRepeat = 2,
	MeasureModeContinuous = 3
};

/// Bits of MeasurementConfig.measureOptions.
enum MeasureOption : BUInt8 {
	MeasureOptionNone = 0,
	MeasureOptionProcess = 1
};

enum TriggerMode : BUInt8 {
	TriggerModeOff = 0,
	TriggerModePositive = 1,
	TriggerModeNegative = 2
};

enum TriggerConfig : BUInt8 {
	TriggerConfigNone = 0
};

enum DigitalMode : BUInt8 {
	DigitalModeInput = 0,
	DigitalModeOutput = 1,
	DigitalModeInOut = 2,
	DigitalModeSyncMaster = 3,
	DigitalModeSyncSlave = 4
};

enum AwgMode : BUInt8 {
	AwgModeNone = 0,
	AwgModeDc = 1,
	AwgModeSine = 2,
	AwgModeSquare = 3,
	AwgModeTriangle = 4,
	AwgModeNoise = 5,
	AwgModeTrackRms = 6,
	AwgModeTrackMean = 7,
	AwgModeArbitrary = 8
};

enum AwgOutput : BUInt8 {
	AwgOutputNone = 0,
	AwgOutputAO0 = 1,
	AwgOutputAO1 = 2,
	AwgOutputAO01 = 3
};

enum FileType : BUInt8 {
	FileTypeNone = 0,
	FileTypeFile = 1,
	FileTypeDir = 2
};

enum FilesysDeleteType : BUInt8 {
	FilesysDeleteTypeNone = 0,
	FilesysDeleteTypeData = 1,
	FilesysDeleteTypeFormat = 2
};

/// Values of Configuration.logData.
enum LogData : BUInt8 {
	LogDataOff = 0,
	LogDataRaw = 1,
	LogDataProcessed = 2
};

/// Values of Configuration.logDataMode.
enum LogDataMode : BUInt8 {
	LogDataModeNormal = 0,
	LogDataModeDeleteOld = 1
};

/// What the words of a data block hold (DataBlock.type, InfoBlock.dataType).
enum DataType : BUInt8 {
	DataTypeFloat32 = 0,
	DataType407k = 1,
	DataTypeProc = 2
};

/// Bits of what the unit pushes (sendDataEnable).
enum DataSend : BUInt8 {
	DataSendOff = 0,
	DataSendStatus = 1,
	DataSendRaw = 2,
	DataSendProcessed = 4
};

/// Values of CalibrateInfo.stage.
enum CalibrateStage : BUInt8 {
	CalibrateStageNone = 0,
	CalibrateStageClear = 1,
	CalibrateStageSettle = 2,
	CalibrateStageAdcOffsets = 3,
	CalibrateStageDacOffsets = 4,
	CalibrateStageDacScaling0 = 5,
	CalibrateStageDacScaling1 = 6,
	CalibrateStageAdcScaling = 7,
	CalibrateStageAttenScaling = 8,
	CalibrationStageFiveVolts = 9
};

/// Source of a text message (sendMessage).
enum MessageSource : BUInt8 {
	MessageSourceGeneral = 0,
	MessageSourceDebug = 1,
	MessageSourceTest = 2,
	MessageSourceWifi = 3,
	MessageSourceWifiTest = 4
};

enum NetworkMode : BUInt8 {
	NetworkModeOff = 0,
	NetworkModeDhcp = 1,
	NetworkModeManual = 2
};

enum WifiMode : BUInt8 {
	WifiModeOff = 0,
	WifiModeClient = 1,
	WifiModeAp = 2
};

enum AlarmMode : BUInt8 {
	AlarmModeOff = 0,
	AlarmModeHigh = 1,
	AlarmModeLow = 2,
	AlarmModeRange = 3
};

enum AlarmOutput : BUInt8 {
	AlarmOutputOff = 0,
	AlarmOutputDioHigh = 1,
	AlarmOutputDioLow = 2,
	AlarmOutputRelayOn = 3,
	AlarmOutputRelayOff = 4
};

/// When MQTT or e-mail reports are sent.
enum EventMode : BUInt8 {
	EventModeOff = 0,
	EventModeAlarm = 1,
	EventModeSecond = 2
};

enum Rs485Mode : BUInt8 {
	Rs485ModeOff = 0,
	Rs485ModeVrex = 1
};

/// Whether the head records of a kaltr file are padded to 512 bytes or streamed.
enum KaltrFileType : BUInt8 {
	KaltrFileTypeBlock512 = 0,
	KaltrFileTypeStream = 1
};

// Text and JSON forms of each enumeration (see the file comment).

BString		toBString(ErrorNum value);
BError		fromBString(const BString& str, ErrorNum& value);
BString		toBStringJson(const BString& name, ErrorNum value);

BString		toBString(NodeType value);
BError		fromBString(const BString& str, NodeType& value);
BString		toBStringJson(const BString& name, NodeType value);

BString		toBString(SecurityMode value);
BError		fromBString(const BString& str, SecurityMode& value);
BString		toBStringJson(const BString& name, SecurityMode value);

BString		toBString(Status value);
BError		fromBString(const BString& str, Status& value);
BString		toBStringJson(const BString& name, Status value);

BString		toBString(Mode value);
BError		fromBString(const BString& str, Mode& value);
BString		toBStringJson(const BString& name, Mode value);

BString		toBString(BlockTypes value);
BError		fromBString(const BString& str, BlockTypes& value);
BString		toBStringJson(const BString& name, BlockTypes value);

BString		toBString(ChannelType value);
BError		fromBString(const BString& str, ChannelType& value);
BString		toBStringJson(const BString& name, ChannelType value);

BString		toBString(SampleType value);
BError		fromBString(const BString& str, SampleType& value);
BString		toBStringJson(const BString& name, SampleType value);

BString		toBString(SyncMode value);
BError		fromBString(const BString& str, SyncMode& value);
BString		toBStringJson(const BString& name, SyncMode value);

BString		toBString(MeasureMode value);
BError		fromBString(const BString& str, MeasureMode& value);
BString		toBStringJson(const BString& name, MeasureMode value);

BString		toBString(MeasureOption value);
BError		fromBString(const BString& str, MeasureOption& value);
BString		toBStringJson(const BString& name, MeasureOption value);

BString		toBString(TriggerMode value);
BError		fromBString(const BString& str, TriggerMode& value);
BString		toBStringJson(const BString& name, TriggerMode value);

BString		toBString(TriggerConfig value);
BError		fromBString(const BString& str, TriggerConfig& value);
BString		toBStringJson(const BString& name, TriggerConfig value);

BString		toBString(DigitalMode value);
BError		fromBString(const BString& str, DigitalMode& value);
BString		toBStringJson(const BString& name, DigitalMode value);

BString		toBString(AwgMode value);
BError		fromBString(const BString& str, AwgMode& value);
BString		toBStringJson(const BString& name, AwgMode value);

BString		toBString(AwgOutput value);
BError		fromBString(const BString& str, AwgOutput& value);
BString		toBStringJson(const BString& name, AwgOutput value);

BString		toBString(FileType value);
BError		fromBString(const BString& str, FileType& value);
BString		toBStringJson(const BString& name, FileType value);

BString		toBString(FilesysDeleteType value);
BError		fromBString(const BString& str, FilesysDeleteType& value);
BString		toBStringJson(const BString& name, FilesysDeleteType value);

BString		toBString(LogData value);
BError		fromBString(const BString& str, LogData& value);
BString		toBStringJson(const BString& name, LogData value);

BString		toBString(LogDataMode value);
BError		fromBString(const BString& str, LogDataMode& value);
BString		toBStringJson(const BString& name, LogDataMode value);

BString		toBString(DataType value);
BError		fromBString(const BString& str, DataType& value);
BString		toBStringJson(const BString& name, DataType value);

BString		toBString(DataSend value);
BError		fromBString(const BString& str, DataSend& value);
BString		toBStringJson(const BString& name, DataSend value);

BString		toBString(CalibrateStage value);
BError		fromBString(const BString& str, CalibrateStage& value);
BString		toBStringJson(const BString& name, CalibrateStage value);

BString		toBString(MessageSource value);
BError		fromBString(const BString& str, MessageSource& value);
BString		toBStringJson(const BString& name, MessageSource value);

BString		toBString(NetworkMode value);
BError		fromBString(const BString& str, NetworkMode& value);
BString		toBStringJson(const BString& name, NetworkMode value);

BString		toBString(WifiMode value);
BError		fromBString(const BString& str, WifiMode& value);
BString		toBStringJson(const BString& name, WifiMode value);

BString		toBString(AlarmMode value);
BError		fromBString(const BString& str, AlarmMode& value);
BString		toBStringJson(const BString& name, AlarmMode value);

BString		toBString(AlarmOutput value);
BError		fromBString(const BString& str, AlarmOutput& value);
BString		toBStringJson(const BString& name, AlarmOutput value);

BString		toBString(EventMode value);
BError		fromBString(const BString& str, EventMode& value);
BString		toBStringJson(const BString& name, EventMode value);

BString		toBString(Rs485Mode value);
BError		fromBString(const BString& str, Rs485Mode& value);
BString		toBStringJson(const BString& name, Rs485Mode value);

BString		toBString(KaltrFileType value);
BError		fromBString(const BString& str, KaltrFileType& value);
BString		toBStringJson(const BString& name, KaltrFileType value);

// ---------------------------------------------------------------------------
// Fixed text fields
// ---------------------------------------------------------------------------

/// The text of a fixed text field of size bytes: up to its first NUL or its
/// last byte, never beyond. A field full to its last byte gives a text of
/// size characters.
inline BString recordText(const BChar* field, unsigned int size){
	unsigned int	n = 0;

	while((n < size) && field[n])
		n++;
	return BString(field, n);
}

template <unsigned int N>
inline BString recordText(const BChar (&field)[N]){
	return recordText(field, N);
}

/// Stores text in a fixed text field: at most N - 1 characters, the rest of
/// the field NUL, so the field always holds a NUL-terminated text.
template <unsigned int N>
inline void recordTextSet(BChar (&field)[N], const BString& text){
	const char*	s = text.retStr();
	unsigned int	n = 0;

	for(; (n < N - 1) && s[n]; n++)
		field[n] = s[n];
	for(; n < N; n++)
		field[n] = 0;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

/// A firmware, gateware or hardware version, printed as ver0.ver1.ver2.
struct Version {
			Version(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt8		type;			///< Kind code
	BUInt8		ver0;
	BUInt8		ver1;
	BUInt8		ver2;
};

/// The unit's identity (getNodeInfo).
struct NodeInfo {
			NodeInfo(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt32		apiVersion;		///< API version of the unit's firmware
	Version		hardwareVersion;
	Version		fpgaVersion;
	Version		wifiVersion;
	Version		softwareVersion;
	BChar		variant[12];
	BChar		serialNumber[12];
	SecurityMode	securityMode;		///< Access level in force
	BUInt8		spare[7];
};

/// The unit's status (getStatus, sendStatus).
struct NodeStatus {
			NodeStatus(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BTimeUs		time;			///< Unit clock
	BUInt32		status;			///< Bit set of Status values
	BUInt32		error;			///< Current error number
	BChar		errorStr[32];		///< Text of that error
	Mode		mode;
	BUInt8		ethernetStatus;
	BUInt8		wifiStatus;
	BUInt8		spare[9];
};

/// Board identity and factory calibration (getBoardConfig, setBoardConfig).
struct BoardConfig {
			BoardConfig(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt32		magic;
	Version		hardwareVersion;
	BChar		serialNumber[12];
	BTime		buildTime;
	BUInt8		macAddress[6];
	BUInt8		testMode;
	BUInt8		spare0;
	BTime		calibTime;
	BFloat32	calibTemp;
	BFloat64	calibDacOffsets[2];
	BFloat64	calibDacScales[2];
	BFloat64	calibAdcOffsets[8];
	BFloat64	calibAdcScales[8];
	BFloat64	calibAttenScales[8];
	BFloat64	calibFiveVolts;
	Version		fpgaVersion;
	Version		wifiVersion;
	BUInt32		spare[8];
};

/// One channel's configuration.
struct ChannelConfig {
			ChannelConfig(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt8		number;
	BUInt8		enabled;
	BUInt8		attenuator;
	ChannelType	type;
	SampleType	sampleType;
	BUInt8		spare0[3];
	BUInt32		dataChannel;
	BChar		id[16];
	BChar		name[16];
	BChar		siUnits[8];
	BFloat64	calibOffset;
	BFloat64	calibScale;
	BFloat64	calibScaleAtten1;
	BFloat64	pgaGain;
	BFloat64	scale;
	BFloat64	offset;
	BChar		process[32];
};

/// Unit information (getInformation). IPv4 addresses hold the first octet
/// of the dotted form in their most significant byte.
struct Information {
			Information(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	NodeInfo	nodeInfo;
	BUInt8		numConfigItems;
	BUInt8		numChannels;
	BUInt8		spare0[2];
	BTimeUs		time;
	BUInt32		networkMode;		///< A NetworkMode value
	BUInt8		networkMacAddress[6];
	BUInt8		spare1[2];
	BUInt32		networkAddress;
	BUInt32		networkMask;
	BUInt32		networkGateway;
	BUInt32		networkNameServer0;
	BUInt32		networkTimeServer;
	BUInt32		wifiMode;		///< A WifiMode value
	BUInt8		wifiMacAddress[6];
	BUInt8		spare2[2];
	BUInt32		wifiAddress;
	BUInt32		wifiMask;
	BUInt32		wifiGateway;
	BTime		calibTime;
	BUInt8		spare3[28];
};

/// One alarm.
struct AlarmConfig {
			AlarmConfig(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	AlarmMode	mode;
	AlarmOutput	output;
	BUInt8		outputChannel;		///< Digital line or relay driven
	BUInt8		spare;
	BFloat32	levelHigh;
	BFloat32	levelLow;
};

/// The unit's configuration (getConfig, setConfig).
struct Configuration {
			Configuration(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt32		version;
	BChar		name[16];
	BChar		location[16];
	Mode		mode;
	SecurityMode	securityMode;
	BUInt8		logData;		///< A LogData value
	BUInt8		logDataMode;		///< A LogDataMode value
	BUInt8		logDataDevice;
	BUInt8		source;			///< Source number in a multi-unit set
	BUInt8		sampleFrequencyMode;
	DigitalMode	digitalMode;
	BUInt8		digitalPins[8];
	NetworkMode	networkMode;
	BUInt8		spare1[3];
	BUInt32		networkAddress;
	BUInt32		networkMask;
	BUInt32		networkGateway;
	BUInt32		networkNameServer0;
	BUInt32		networkTimeServer;
	Rs485Mode	rs485Mode;
	BUInt8		rs485Bits;
	BUInt8		rs485StopBits;
	BUInt8		spare2;
	BUInt32		rs485BaudRate;
	WifiMode	wifiMode;
	BUInt8		spare3[3];
	BChar		wifiAp0[32];
	BChar		spare4[32];
	AlarmConfig	alarms[16];
	EventMode	mqttMode;
	BUInt8		spare5[3];
	BChar		mqttServer[32];
	BUInt32		mqttPort;
	EventMode	emailMode;
	BUInt8		spare6[3];
	BChar		emailAddress[32];
	BChar		program[32];
};

/// A named configuration item.
struct ConfigItem {
			ConfigItem(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BChar		name[16];
	BUInt8		type;
	BUInt8		spare[3];
	BChar		value[16];
};

/// Capture settings.
struct MeasurementConfig {
			MeasurementConfig(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	MeasureMode	measureMode;
	BUInt8		measureOptions;		///< Bit set of MeasureOption values
	BUInt8		peakFilter;
	BUInt8		spare1;
	TriggerMode	triggerMode;
	TriggerConfig	triggerConfig;
	BUInt8		triggerChannel;
	BUInt8		spare2;
	BFloat64	triggerLevel;
	BInt32		triggerDelay;
	BFloat64	sampleRate;
	BUInt32		numSamples0;		///< Samples of one captured segment
	BUInt32		numSamples1;
	BUInt32		numSamples2;		///< Total samples of a capture
	BUInt32		measurePeriod;
	BUInt32		numSamplesBlock;	///< Samples per data block
	BChar		description[64];
};

/// Number of data words of a DataBlock as it travels.
const unsigned int DataBlockNumWords = 117;

/// A block of samples. The value of channel c in sample s is value
/// s * numChannels + c of dataBlockValues(). A block of type DataTypeProc
/// holds a DataBlockProc image. Blocks built by the host after conversion
/// carry numChannels * numSamples floats in storage of their own size.
struct DataBlock {
			DataBlock(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt64		time;			///< Microseconds since 1970 UTC
	BUInt16		source;			///< Source unit number
	BUInt16		status;			///< Bit set of Status values
	BUInt16		numChannels;
	BUInt16		numSamples;
	BUInt32		sequence;
	DataType	type;
	BUInt8		spare[7];
	BFloat32	data[DataBlockNumWords];
};

/// The sample values of a block: numChannels × numSamples floats, sample-major,
/// directly behind the 28-byte head. A block the host builds after conversion
/// or merging holds more values than the data[] array declares, so sample
/// values are reached only through these (valid for whatever storage the
/// block really has), never by indexing data[].
inline BFloat32* dataBlockValues(DataBlock* block){
	return reinterpret_cast<BFloat32*>(reinterpret_cast<BUInt8*>(block) + offsetof(DataBlock, data));
}

inline const BFloat32* dataBlockValues(const DataBlock* block){
	return reinterpret_cast<const BFloat32*>(reinterpret_cast<const BUInt8*>(block) + offsetof(DataBlock, data));
}

/// Processed values of one analogue channel over one block.
/// alarm is a Bool: images from outside must hold 0 or 1 in its byte.
struct DataProc {
			DataProc(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BFloat32	mean;
	BFloat32	rms;
	BFloat32	peakHigh;
	BFloat32	peakLow;
	Bool		alarm;
	BUInt8		spare[3];
};

/// A processed block: the DataBlock head, then the processed values.
struct DataBlockProc {
			DataBlockProc(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt64		time;
	BUInt16		source;
	BUInt16		status;
	BUInt16		numChannels;
	BUInt16		numSamples;
	BUInt32		sequence;
	DataType	type;
	BUInt8		spare[7];
	DataProc	analogueData[8];	///< One per analogue input
	BUInt32		digitalData;		///< Digital lines, one bit each
};

/// Description of a capture; first record of kaltr data files and unit log files.
struct InfoBlock {
			InfoBlock(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt64		time;			///< Microseconds since 1970 UTC
	BUInt16		source;
	BUInt16		numChannels;
	BUInt16		version;		///< Format version
	KaltrFileType	fileType;
	DataType	dataType;
	BChar		name[16];
	BChar		location[16];
	NodeInfo	nodeInfo;
	MeasurementConfig	measureConfig;
};

/// The waveform generator's settings.
struct AwgConfig {
			AwgConfig(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	AwgMode		mode;
	AwgOutput	output;
	BUInt8		trackChannel;
	BUInt8		spare;
	BFloat32	frequency;
	BFloat32	amplitude;
	BFloat32	offset;
	BFloat32	duty;
	BUInt32		numSamples;
};

/// A file system of the unit.
struct FilesysInfo {
			FilesysInfo(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BChar		name[128];
	BUInt64		size;
	BUInt64		free;
};

/// One directory entry.
struct FileInfo {
			FileInfo(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BChar		name[128];
	BTime		time;
	FileType	fileType;
	BUInt8		spare[3];
	BUInt64		fileLength;
};

/// Number of data bytes a FileData can carry.
const unsigned int FileDataMaxLength = 512;

/// A piece of a file. length counts the bytes used in data; a length from
/// outside must be checked against FileDataMaxLength before use.
struct FileData {
			FileData(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt32		length;
	BUInt8		data[FileDataMaxLength];
};

/// One calibration step.
struct CalibrateInfo {
			CalibrateInfo(){ memset(static_cast<void*>(this), 0, sizeof(*this)); }
	static const BObjMember*	getMembers();

	BUInt32		stage;			///< A CalibrateStage value
	BFloat64	calibrateFrequency;
	BFloat64	calibrateAmplitude;
	BFloat64	calibrateTime;
	BFloat64	value;
};

/// Bool fields of an image from outside (a unit, a file) may hold any byte,
/// and reading such a Bool is undefined. fixBools() turns every Bool byte of
/// the record into 0 or 1 (non-zero becomes 1) without reading it as a Bool;
/// call it on a processed block before its alarm fields are read.
void		fixBools(DataProc& proc);
void		fixBools(DataBlockProc& block);

static_assert(sizeof(Version) == 4, "Version image size");
static_assert(sizeof(NodeInfo) == 52, "NodeInfo image size");
static_assert(sizeof(NodeStatus) == 64, "NodeStatus image size");
static_assert(sizeof(BoardConfig) == 312, "BoardConfig image size");
static_assert(sizeof(ChannelConfig) == 136, "ChannelConfig image size");
static_assert(sizeof(Information) == 152, "Information image size");
static_assert(sizeof(AlarmConfig) == 12, "AlarmConfig image size");
static_assert(sizeof(Configuration) == 452, "Configuration image size");
static_assert(sizeof(ConfigItem) == 36, "ConfigItem image size");
static_assert(sizeof(MeasurementConfig) == 120, "MeasurementConfig image size");
static_assert(sizeof(DataBlock) == 496, "DataBlock image size");
static_assert(sizeof(DataProc) == 20, "DataProc image size");
static_assert(sizeof(DataBlockProc) == 192, "DataBlockProc image size");
static_assert(sizeof(InfoBlock) == 224, "InfoBlock image size");
static_assert(sizeof(AwgConfig) == 24, "AwgConfig image size");
static_assert(sizeof(FilesysInfo) == 144, "FilesysInfo image size");
static_assert(sizeof(FileInfo) == 144, "FileInfo image size");
static_assert(sizeof(FileData) == 516, "FileData image size");
static_assert(sizeof(CalibrateInfo) == 40, "CalibrateInfo image size");

// ---------------------------------------------------------------------------
// KaltrionUnitDevice
// ---------------------------------------------------------------------------

/// A found or configured unit: its serial number and its device URL.
/// Element type of the device lists that discovery returns.
class KaltrionUnitDevice {
public:
			KaltrionUnitDevice(BString serialNumber = "", BString device = "")
				: serialNumber(serialNumber), device(device){}

	BString		serialNumber;
	BString		device;			///< Device URL
};

}

#endif
