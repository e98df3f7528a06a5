/*******************************************************************************
 *	KaltrionMembers.cpp	Member tables of the API records
 *******************************************************************************
 */
#include "KaltrionD.h"
#include <stddef.h>
#include <type_traits>

namespace KaltrionApi {

namespace {

// Element type and type name of a member, from its C++ type. A field of a type
// without a specialisation here does not compile, so no field can slip into a
// table with a wrong type.
template <class T> struct MemberType;

// Each use of the macro writes one full specialisation of MemberType: the BType a table records
// for that C++ type, and the type's name as text. For example, KALTRION_MEMBER_TYPE(BUInt16,
// BTypeUInt16, "UInt16") makes MemberType<BUInt16>::type equal BTypeUInt16 and
// MemberType<BUInt16>::name equal "UInt16".
#define KALTRION_MEMBER_TYPE(T, bt, tn) \
	template <> struct MemberType<T> { static constexpr BType type = bt; static constexpr const char* name = tn; };

// Scalar types map to a BType of their own. The enumerations and records further down all map to
// BTypeNone, so for them the name string is the only part of a table entry that says which type
// the field holds.
KALTRION_MEMBER_TYPE(BUInt8, BTypeUInt8, "UInt8")
KALTRION_MEMBER_TYPE(BUInt16, BTypeUInt16, "UInt16")
KALTRION_MEMBER_TYPE(BUInt32, BTypeUInt32, "UInt32")
KALTRION_MEMBER_TYPE(BInt32, BTypeInt32, "Int32")
KALTRION_MEMBER_TYPE(BUInt64, BTypeUInt64, "UInt64")
KALTRION_MEMBER_TYPE(BFloat32, BTypeFloat32, "Float32")
KALTRION_MEMBER_TYPE(BFloat64, BTypeFloat64, "Float64")
KALTRION_MEMBER_TYPE(BChar, BTypeChar, "Char")
KALTRION_MEMBER_TYPE(Bool, BTypeBool, "Bool")
KALTRION_MEMBER_TYPE(BTime, BTypeTime, "Time")
KALTRION_MEMBER_TYPE(BTimeUs, BTypeTimeUs, "TimeUs")

KALTRION_MEMBER_TYPE(SecurityMode, BTypeNone, "SecurityMode")
KALTRION_MEMBER_TYPE(Mode, BTypeNone, "Mode")
KALTRION_MEMBER_TYPE(ChannelType, BTypeNone, "ChannelType")
KALTRION_MEMBER_TYPE(SampleType, BTypeNone, "SampleType")
KALTRION_MEMBER_TYPE(AlarmMode, BTypeNone, "AlarmMode")
KALTRION_MEMBER_TYPE(AlarmOutput, BTypeNone, "AlarmOutput")
KALTRION_MEMBER_TYPE(DigitalMode, BTypeNone, "DigitalMode")
KALTRION_MEMBER_TYPE(NetworkMode, BTypeNone, "NetworkMode")
KALTRION_MEMBER_TYPE(Rs485Mode, BTypeNone, "Rs485Mode")
KALTRION_MEMBER_TYPE(WifiMode, BTypeNone, "WifiMode")
KALTRION_MEMBER_TYPE(EventMode, BTypeNone, "EventMode")
KALTRION_MEMBER_TYPE(MeasureMode, BTypeNone, "MeasureMode")
KALTRION_MEMBER_TYPE(TriggerMode, BTypeNone, "TriggerMode")
KALTRION_MEMBER_TYPE(TriggerConfig, BTypeNone, "TriggerConfig")
KALTRION_MEMBER_TYPE(DataType, BTypeNone, "DataType")
KALTRION_MEMBER_TYPE(KaltrFileType, BTypeNone, "KaltrFileType")
KALTRION_MEMBER_TYPE(AwgMode, BTypeNone, "AwgMode")
KALTRION_MEMBER_TYPE(AwgOutput, BTypeNone, "AwgOutput")
KALTRION_MEMBER_TYPE(FileType, BTypeNone, "FileType")
KALTRION_MEMBER_TYPE(Version, BTypeNone, "Version")
KALTRION_MEMBER_TYPE(NodeInfo, BTypeNone, "NodeInfo")
KALTRION_MEMBER_TYPE(AlarmConfig, BTypeNone, "AlarmConfig")
KALTRION_MEMBER_TYPE(DataProc, BTypeNone, "DataProc")
KALTRION_MEMBER_TYPE(MeasurementConfig, BTypeNone, "MeasurementConfig")

#undef KALTRION_MEMBER_TYPE

template <class F> struct MemberShape {
	// Primary case: a field that is not an array is one element of its own type, with composition
	// BTypeCompSingle and count 1.
	typedef F		Element;
	static constexpr BTypeComp	comp = BTypeCompSingle;
	static constexpr BUInt16	count = 1;
};

// Fixed arrays: a field declared F x[N] gives element F, composition BTypeCompArrayFixed and count
// N, so a BChar[32] field gives BChar, BTypeCompArrayFixed, 32. Only the outer extent is stripped.
// A two-dimensional array therefore leaves an array type as the element, which has no MemberType,
// and the build fails.
template <class F, size_t N> struct MemberShape<F[N]> {
	typedef F		Element;
	static constexpr BTypeComp	comp = BTypeCompArrayFixed;
	static constexpr BUInt16	count = N;
};

// Expands to one brace initialiser for a BObjMember of record R and field f: element BType,
// composition, byte offset of f in R, element count, type name, and the field name made by the #
// operator. Every value is derived from decltype(R::f), so changing a field's type in the record
// updates its entry with no edit here. The six values are positional and must follow BObjMember's
// member order.
#define MEMBER(R, f) { \
	MemberType<MemberShape<decltype(R::f)>::Element>::type, \
	MemberShape<decltype(R::f)>::comp, \
	offsetof(R, f), \
	MemberShape<decltype(R::f)>::count, \
	MemberType<MemberShape<decltype(R::f)>::Element>::name, \
	#f }

// Terminating entry: BTypeNone, zero offset and count, and null type and field names. getMembers
// returns only a pointer and never a length, so this entry marks the end of a table and must stay
// last in each one.
#define MEMBER_END { BTypeNone, BTypeCompSingle, 0, 0, 0, 0 }

// Entries appear in the order written, one per listed field. A field left out of a table has no
// entry and is invisible to code that walks it. The tables sit in an unnamed namespace, so other
// files can reach them only through the getMembers functions below.
const BObjMember versionMembers[] = {
	MEMBER(Version, type),
	MEMBER(Version, ver0),
	MEMBER(Version, ver1),
	MEMBER(Version, ver2),
	MEMBER_END
};

// The five version fields are Version records, so their entries carry BTypeNone and the type name
// "Version". securityMode also carries BTypeNone and differs only by its name "SecurityMode".
const BObjMember nodeInfoMembers[] = {
	MEMBER(NodeInfo, apiVersion),
	MEMBER(NodeInfo, hardwareVersion),
	MEMBER(NodeInfo, fpgaVersion),
	MEMBER(NodeInfo, wifiVersion),
	MEMBER(NodeInfo, softwareVersion),
	MEMBER(NodeInfo, variant),
	MEMBER(NodeInfo, serialNumber),
	MEMBER(NodeInfo, securityMode),
	MEMBER_END
};

// Any NodeStatus field declared as a fixed array gets BTypeCompArrayFixed, with its declared
// length as count.
const BObjMember nodeStatusMembers[] = {
	MEMBER(NodeStatus, time),
	MEMBER(NodeStatus, status),
	MEMBER(NodeStatus, error),
	MEMBER(NodeStatus, errorStr),
	MEMBER(NodeStatus, mode),
	MEMBER(NodeStatus, ethernetStatus),
	MEMBER(NodeStatus, wifiStatus),
	MEMBER_END
};

// Each BoardConfig calibration field is listed on its own. Its count follows whatever extent the
// field is declared with, so resizing an array in the record needs no edit here.
const BObjMember boardConfigMembers[] = {
	MEMBER(BoardConfig, magic),
	MEMBER(BoardConfig, hardwareVersion),
	MEMBER(BoardConfig, serialNumber),
	MEMBER(BoardConfig, buildTime),
	MEMBER(BoardConfig, macAddress),
	MEMBER(BoardConfig, testMode),
	MEMBER(BoardConfig, calibTime),
	MEMBER(BoardConfig, calibTemp),
	MEMBER(BoardConfig, calibDacOffsets),
	MEMBER(BoardConfig, calibDacScales),
	MEMBER(BoardConfig, calibAdcOffsets),
	MEMBER(BoardConfig, calibAdcScales),
	MEMBER(BoardConfig, calibAttenScales),
	MEMBER(BoardConfig, calibFiveVolts),
	MEMBER(BoardConfig, fpgaVersion),
	MEMBER(BoardConfig, wifiVersion),
	MEMBER_END
};

const BObjMember channelConfigMembers[] = {
	MEMBER(ChannelConfig, number),
	MEMBER(ChannelConfig, enabled),
	MEMBER(ChannelConfig, attenuator),
	MEMBER(ChannelConfig, type),
	MEMBER(ChannelConfig, sampleType),
	MEMBER(ChannelConfig, dataChannel),
	MEMBER(ChannelConfig, id),
	MEMBER(ChannelConfig, name),
	MEMBER(ChannelConfig, siUnits),
	MEMBER(ChannelConfig, calibOffset),
	MEMBER(ChannelConfig, calibScale),
	MEMBER(ChannelConfig, calibScaleAtten1),
	MEMBER(ChannelConfig, pgaGain),
	MEMBER(ChannelConfig, scale),
	MEMBER(ChannelConfig, offset),
	MEMBER(ChannelConfig, process),
	MEMBER_END
};

// Information embeds a NodeInfo record. Its entry carries the type name "NodeInfo", and the nested
// record's fields are described by nodeInfoMembers rather than repeated here.
const BObjMember informationMembers[] = {
	MEMBER(Information, nodeInfo),
	MEMBER(Information, numConfigItems),
	MEMBER(Information, numChannels),
	MEMBER(Information, time),
	MEMBER(Information, networkMode),
	MEMBER(Information, networkMacAddress),
	MEMBER(Information, networkAddress),
	MEMBER(Information, networkMask),
	MEMBER(Information, networkGateway),
	MEMBER(Information, networkNameServer0),
	MEMBER(Information, networkTimeServer),
	MEMBER(Information, wifiMode),
	MEMBER(Information, wifiMacAddress),
	MEMBER(Information, wifiAddress),
	MEMBER(Information, wifiMask),
	MEMBER(Information, wifiGateway),
	MEMBER(Information, calibTime),
	MEMBER_END
};

// Only five AlarmConfig fields are listed. Any other field of the record, such as its reserved
// field, has no entry.
const BObjMember alarmConfigMembers[] = {
	MEMBER(AlarmConfig, mode),
	MEMBER(AlarmConfig, output),
	MEMBER(AlarmConfig, outputChannel),
	MEMBER(AlarmConfig, levelHigh),
	MEMBER(AlarmConfig, levelLow),
	MEMBER_END
};

// Configuration fields of record or enumeration type all carry BTypeNone and are told apart only
// by their type names.
const BObjMember configurationMembers[] = {
	MEMBER(Configuration, version),
	MEMBER(Configuration, name),
	MEMBER(Configuration, location),
	MEMBER(Configuration, mode),
	MEMBER(Configuration, securityMode),
	MEMBER(Configuration, logData),
	MEMBER(Configuration, logDataMode),
	MEMBER(Configuration, logDataDevice),
	MEMBER(Configuration, source),
	MEMBER(Configuration, sampleFrequencyMode),
	MEMBER(Configuration, digitalMode),
	MEMBER(Configuration, digitalPins),
	MEMBER(Configuration, networkMode),
	MEMBER(Configuration, networkAddress),
	MEMBER(Configuration, networkMask),
	MEMBER(Configuration, networkGateway),
	MEMBER(Configuration, networkNameServer0),
	MEMBER(Configuration, networkTimeServer),
	MEMBER(Configuration, rs485Mode),
	MEMBER(Configuration, rs485Bits),
	MEMBER(Configuration, rs485StopBits),
	MEMBER(Configuration, rs485BaudRate),
	MEMBER(Configuration, wifiMode),
	MEMBER(Configuration, wifiAp0),
	MEMBER(Configuration, alarms),
	MEMBER(Configuration, mqttMode),
	MEMBER(Configuration, mqttServer),
	MEMBER(Configuration, mqttPort),
	MEMBER(Configuration, emailMode),
	MEMBER(Configuration, emailAddress),
	MEMBER(Configuration, program),
	MEMBER_END
};

const BObjMember configItemMembers[] = {
	MEMBER(ConfigItem, name),
	MEMBER(ConfigItem, type),
	MEMBER(ConfigItem, value),
	MEMBER_END
};

const BObjMember measurementConfigMembers[] = {
	MEMBER(MeasurementConfig, measureMode),
	MEMBER(MeasurementConfig, measureOptions),
	MEMBER(MeasurementConfig, peakFilter),
	MEMBER(MeasurementConfig, triggerMode),
	MEMBER(MeasurementConfig, triggerConfig),
	MEMBER(MeasurementConfig, triggerChannel),
	MEMBER(MeasurementConfig, triggerLevel),
	MEMBER(MeasurementConfig, triggerDelay),
	MEMBER(MeasurementConfig, sampleRate),
	MEMBER(MeasurementConfig, numSamples0),
	MEMBER(MeasurementConfig, numSamples1),
	MEMBER(MeasurementConfig, numSamples2),
	MEMBER(MeasurementConfig, measurePeriod),
	MEMBER(MeasurementConfig, numSamplesBlock),
	MEMBER(MeasurementConfig, description),
	MEMBER_END
};

// The table stores no run-time length for any field. numSamples and numChannels are ordinary
// entries, and the count for data comes only from its declared type.
const BObjMember dataBlockMembers[] = {
	MEMBER(DataBlock, time),
	MEMBER(DataBlock, source),
	MEMBER(DataBlock, status),
	MEMBER(DataBlock, numChannels),
	MEMBER(DataBlock, numSamples),
	MEMBER(DataBlock, sequence),
	MEMBER(DataBlock, type),
	MEMBER(DataBlock, data),
	MEMBER_END
};

// DataProc has its own MemberType specialisation, so a record that embeds a DataProc, or an array
// of them, can list that field in its table.
const BObjMember dataProcMembers[] = {
	MEMBER(DataProc, mean),
	MEMBER(DataProc, rms),
	MEMBER(DataProc, peakHigh),
	MEMBER(DataProc, peakLow),
	MEMBER(DataProc, alarm),
	MEMBER_END
};

// DataBlockProc shares its first seven field names with DataBlock. Each table takes offsets from
// its own record, so those fields need not sit at the same offsets in both.
const BObjMember dataBlockProcMembers[] = {
	MEMBER(DataBlockProc, time),
	MEMBER(DataBlockProc, source),
	MEMBER(DataBlockProc, status),
	MEMBER(DataBlockProc, numChannels),
	MEMBER(DataBlockProc, numSamples),
	MEMBER(DataBlockProc, sequence),
	MEMBER(DataBlockProc, type),
	MEMBER(DataBlockProc, analogueData),
	MEMBER(DataBlockProc, digitalData),
	MEMBER_END
};

// InfoBlock nests whole records. Their entries carry BTypeNone together with the nested record's
// type name.
const BObjMember infoBlockMembers[] = {
	MEMBER(InfoBlock, time),
	MEMBER(InfoBlock, source),
	MEMBER(InfoBlock, numChannels),
	MEMBER(InfoBlock, version),
	MEMBER(InfoBlock, fileType),
	MEMBER(InfoBlock, dataType),
	MEMBER(InfoBlock, name),
	MEMBER(InfoBlock, location),
	MEMBER(InfoBlock, nodeInfo),
	MEMBER(InfoBlock, measureConfig),
	MEMBER_END
};

const BObjMember awgConfigMembers[] = {
	MEMBER(AwgConfig, mode),
	MEMBER(AwgConfig, output),
	MEMBER(AwgConfig, trackChannel),
	MEMBER(AwgConfig, frequency),
	MEMBER(AwgConfig, amplitude),
	MEMBER(AwgConfig, offset),
	MEMBER(AwgConfig, duty),
	MEMBER(AwgConfig, numSamples),
	MEMBER_END
};

const BObjMember filesysInfoMembers[] = {
	MEMBER(FilesysInfo, name),
	MEMBER(FilesysInfo, size),
	MEMBER(FilesysInfo, free),
	MEMBER_END
};

const BObjMember fileInfoMembers[] = {
	MEMBER(FileInfo, name),
	MEMBER(FileInfo, time),
	MEMBER(FileInfo, fileType),
	MEMBER(FileInfo, fileLength),
	MEMBER_END
};

// The entry for data describes the field's full declared size. The length field, which tells how
// much of it is in use, is a separate entry.
const BObjMember fileDataMembers[] = {
	MEMBER(FileData, length),
	MEMBER(FileData, data),
	MEMBER_END
};

const BObjMember calibrateInfoMembers[] = {
	MEMBER(CalibrateInfo, stage),
	MEMBER(CalibrateInfo, calibrateFrequency),
	MEMBER(CalibrateInfo, calibrateAmplitude),
	MEMBER(CalibrateInfo, calibrateTime),
	MEMBER(CalibrateInfo, value),
	MEMBER_END
};

}

// Each getMembers returns the first entry of a constant table that lasts for the whole program.
// Callers must neither free nor change it, and must walk it until the MEMBER_END entry.
const BObjMember* Version::getMembers(){
	return versionMembers;
}

const BObjMember* NodeInfo::getMembers(){
	return nodeInfoMembers;
}

const BObjMember* NodeStatus::getMembers(){
	return nodeStatusMembers;
}

const BObjMember* BoardConfig::getMembers(){
	return boardConfigMembers;
}

const BObjMember* ChannelConfig::getMembers(){
	return channelConfigMembers;
}

const BObjMember* Information::getMembers(){
	return informationMembers;
}

const BObjMember* AlarmConfig::getMembers(){
	return alarmConfigMembers;
}

const BObjMember* Configuration::getMembers(){
	return configurationMembers;
}

const BObjMember* ConfigItem::getMembers(){
	return configItemMembers;
}

const BObjMember* MeasurementConfig::getMembers(){
	return measurementConfigMembers;
}

const BObjMember* DataBlock::getMembers(){
	return dataBlockMembers;
}

const BObjMember* DataProc::getMembers(){
	return dataProcMembers;
}

const BObjMember* DataBlockProc::getMembers(){
	return dataBlockProcMembers;
}

const BObjMember* InfoBlock::getMembers(){
	return infoBlockMembers;
}

const BObjMember* AwgConfig::getMembers(){
	return awgConfigMembers;
}

const BObjMember* FilesysInfo::getMembers(){
	return filesysInfoMembers;
}

const BObjMember* FileInfo::getMembers(){
	return fileInfoMembers;
}

const BObjMember* FileData::getMembers(){
	return fileDataMembers;
}

// Every table in this file ends with MEMBER_END, so one walk that stops at the terminator works
// for all of them.
const BObjMember* CalibrateInfo::getMembers(){
	return calibrateInfoMembers;
}

}
