/*******************************************************************************
 *	KaltrionD.cpp	Text and JSON forms of the API enumerations, layout checks
 *******************************************************************************
 */
#include "KaltrionD.h"
#include "KaltrionJsonPair.h"
#include <stddef.h>
#include <type_traits>
#include <string>

namespace KaltrionApi {

// The records are wire and file images: every offset is fixed, and the images
// must stay plain bytes that may be copied with memcpy.
static_assert(std::is_standard_layout<Version>::value && std::is_trivially_copyable<Version>::value, "Version is a plain image");
static_assert(std::is_standard_layout<NodeInfo>::value && std::is_trivially_copyable<NodeInfo>::value, "NodeInfo is a plain image");
static_assert(std::is_standard_layout<NodeStatus>::value && std::is_trivially_copyable<NodeStatus>::value, "NodeStatus is a plain image");
static_assert(std::is_standard_layout<BoardConfig>::value && std::is_trivially_copyable<BoardConfig>::value, "BoardConfig is a plain image");
static_assert(std::is_standard_layout<ChannelConfig>::value && std::is_trivially_copyable<ChannelConfig>::value, "ChannelConfig is a plain image");
static_assert(std::is_standard_layout<Information>::value && std::is_trivially_copyable<Information>::value, "Information is a plain image");
static_assert(std::is_standard_layout<AlarmConfig>::value && std::is_trivially_copyable<AlarmConfig>::value, "AlarmConfig is a plain image");
static_assert(std::is_standard_layout<Configuration>::value && std::is_trivially_copyable<Configuration>::value, "Configuration is a plain image");
static_assert(std::is_standard_layout<ConfigItem>::value && std::is_trivially_copyable<ConfigItem>::value, "ConfigItem is a plain image");
static_assert(std::is_standard_layout<MeasurementConfig>::value && std::is_trivially_copyable<MeasurementConfig>::value, "MeasurementConfig is a plain image");
static_assert(std::is_standard_layout<DataBlock>::value && std::is_trivially_copyable<DataBlock>::value, "DataBlock is a plain image");
static_assert(std::is_standard_layout<DataProc>::value && std::is_trivially_copyable<DataProc>::value, "DataProc is a plain image");
static_assert(std::is_standard_layout<DataBlockProc>::value && std::is_trivially_copyable<DataBlockProc>::value, "DataBlockProc is a plain image");
static_assert(std::is_standard_layout<InfoBlock>::value && std::is_trivially_copyable<InfoBlock>::value, "InfoBlock is a plain image");
static_assert(std::is_standard_layout<AwgConfig>::value && std::is_trivially_copyable<AwgConfig>::value, "AwgConfig is a plain image");
static_assert(std::is_standard_layout<FilesysInfo>::value && std::is_trivially_copyable<FilesysInfo>::value, "FilesysInfo is a plain image");
static_assert(std::is_standard_layout<FileInfo>::value && std::is_trivially_copyable<FileInfo>::value, "FileInfo is a plain image");
static_assert(std::is_standard_layout<FileData>::value && std::is_trivially_copyable<FileData>::value, "FileData is a plain image");
static_assert(std::is_standard_layout<CalibrateInfo>::value && std::is_trivially_copyable<CalibrateInfo>::value, "CalibrateInfo is a plain image");

static_assert(offsetof(Version, type) == 0, "Version.type offset");
static_assert(offsetof(Version, ver0) == 1, "Version.ver0 offset");
static_assert(offsetof(Version, ver1) == 2, "Version.ver1 offset");
static_assert(offsetof(Version, ver2) == 3, "Version.ver2 offset");
static_assert(offsetof(NodeInfo, apiVersion) == 0, "NodeInfo.apiVersion offset");
static_assert(offsetof(NodeInfo, hardwareVersion) == 4, "NodeInfo.hardwareVersion offset");
static_assert(offsetof(NodeInfo, fpgaVersion) == 8, "NodeInfo.fpgaVersion offset");
static_assert(offsetof(NodeInfo, wifiVersion) == 12, "NodeInfo.wifiVersion offset");
static_assert(offsetof(NodeInfo, softwareVersion) == 16, "NodeInfo.softwareVersion offset");
static_assert(offsetof(NodeInfo, variant) == 20, "NodeInfo.variant offset");
static_assert(offsetof(NodeInfo, serialNumber) == 32, "NodeInfo.serialNumber offset");
static_assert(offsetof(NodeInfo, securityMode) == 44, "NodeInfo.securityMode offset");
static_assert(offsetof(NodeInfo, spare) == 45, "NodeInfo.spare offset");
static_assert(offsetof(NodeStatus, time) == 0, "NodeStatus.time offset");
static_assert(offsetof(NodeStatus, status) == 8, "NodeStatus.status offset");
static_assert(offsetof(NodeStatus, error) == 12, "NodeStatus.error offset");
static_assert(offsetof(NodeStatus, errorStr) == 16, "NodeStatus.errorStr offset");
static_assert(offsetof(NodeStatus, mode) == 48, "NodeStatus.mode offset");
static_assert(offsetof(NodeStatus, ethernetStatus) == 49, "NodeStatus.ethernetStatus offset");
static_assert(offsetof(NodeStatus, wifiStatus) == 50, "NodeStatus.wifiStatus offset");
static_assert(offsetof(NodeStatus, spare) == 51, "NodeStatus.spare offset");
static_assert(offsetof(BoardConfig, magic) == 0, "BoardConfig.magic offset");
static_assert(offsetof(BoardConfig, hardwareVersion) == 4, "BoardConfig.hardwareVersion offset");
static_assert(offsetof(BoardConfig, serialNumber) == 8, "BoardConfig.serialNumber offset");
static_assert(offsetof(BoardConfig, buildTime) == 20, "BoardConfig.buildTime offset");
static_assert(offsetof(BoardConfig, macAddress) == 24, "BoardConfig.macAddress offset");
static_assert(offsetof(BoardConfig, testMode) == 30, "BoardConfig.testMode offset");
static_assert(offsetof(BoardConfig, spare0) == 31, "BoardConfig.spare0 offset");
static_assert(offsetof(BoardConfig, calibTime) == 32, "BoardConfig.calibTime offset");
static_assert(offsetof(BoardConfig, calibTemp) == 36, "BoardConfig.calibTemp offset");
static_assert(offsetof(BoardConfig, calibDacOffsets) == 40, "BoardConfig.calibDacOffsets offset");
static_assert(offsetof(BoardConfig, calibDacScales) == 56, "BoardConfig.calibDacScales offset");
static_assert(offsetof(BoardConfig, calibAdcOffsets) == 72, "BoardConfig.calibAdcOffsets offset");
static_assert(offsetof(BoardConfig, calibAdcScales) == 136, "BoardConfig.calibAdcScales offset");
static_assert(offsetof(BoardConfig, calibAttenScales) == 200, "BoardConfig.calibAttenScales offset");
static_assert(offsetof(BoardConfig, calibFiveVolts) == 264, "BoardConfig.calibFiveVolts offset");
static_assert(offsetof(BoardConfig, fpgaVersion) == 272, "BoardConfig.fpgaVersion offset");
static_assert(offsetof(BoardConfig, wifiVersion) == 276, "BoardConfig.wifiVersion offset");
static_assert(offsetof(BoardConfig, spare) == 280, "BoardConfig.spare offset");
static_assert(offsetof(ChannelConfig, number) == 0, "ChannelConfig.number offset");
static_assert(offsetof(ChannelConfig, enabled) == 1, "ChannelConfig.enabled offset");
static_assert(offsetof(ChannelConfig, attenuator) == 2, "ChannelConfig.attenuator offset");
static_assert(offsetof(ChannelConfig, type) == 3, "ChannelConfig.type offset");
static_assert(offsetof(ChannelConfig, sampleType) == 4, "ChannelConfig.sampleType offset");
static_assert(offsetof(ChannelConfig, spare0) == 5, "ChannelConfig.spare0 offset");
static_assert(offsetof(ChannelConfig, dataChannel) == 8, "ChannelConfig.dataChannel offset");
static_assert(offsetof(ChannelConfig, id) == 12, "ChannelConfig.id offset");
static_assert(offsetof(ChannelConfig, name) == 28, "ChannelConfig.name offset");
static_assert(offsetof(ChannelConfig, siUnits) == 44, "ChannelConfig.siUnits offset");
static_assert(offsetof(ChannelConfig, calibOffset) == 56, "ChannelConfig.calibOffset offset");
static_assert(offsetof(ChannelConfig, calibScale) == 64, "ChannelConfig.calibScale offset");
static_assert(offsetof(ChannelConfig, calibScaleAtten1) == 72, "ChannelConfig.calibScaleAtten1 offset");
static_assert(offsetof(ChannelConfig, pgaGain) == 80, "ChannelConfig.pgaGain offset");
static_assert(offsetof(ChannelConfig, scale) == 88, "ChannelConfig.scale offset");
static_assert(offsetof(ChannelConfig, offset) == 96, "ChannelConfig.offset offset");
static_assert(offsetof(ChannelConfig, process) == 104, "ChannelConfig.process offset");
static_assert(offsetof(Information, nodeInfo) == 0, "Information.nodeInfo offset");
static_assert(offsetof(Information, numConfigItems) == 52, "Information.numConfigItems offset");
static_assert(offsetof(Information, numChannels) == 53, "Information.numChannels offset");
static_assert(offsetof(Information, spare0) == 54, "Information.spare0 offset");
static_assert(offsetof(Information, time) == 56, "Information.time offset");
static_assert(offsetof(Information, networkMode) == 64, "Information.networkMode offset");
static_assert(offsetof(Information, networkMacAddress) == 68, "Information.networkMacAddress offset");
static_assert(offsetof(Information, spare1) == 74, "Information.spare1 offset");
static_assert(offsetof(Information, networkAddress) == 76, "Information.networkAddress offset");
static_assert(offsetof(Information, networkMask) == 80, "Information.networkMask offset");
static_assert(offsetof(Information, networkGateway) == 84, "Information.networkGateway offset");
static_assert(offsetof(Information, networkNameServer0) == 88, "Information.networkNameServer0 offset");
static_assert(offsetof(Information, networkTimeServer) == 92, "Information.networkTimeServer offset");
static_assert(offsetof(Information, wifiMode) == 96, "Information.wifiMode offset");
static_assert(offsetof(Information, wifiMacAddress) == 100, "Information.wifiMacAddress offset");
static_assert(offsetof(Information, spare2) == 106, "Information.spare2 offset");
static_assert(offsetof(Information, wifiAddress) == 108, "Information.wifiAddress offset");
static_assert(offsetof(Information, wifiMask) == 112, "Information.wifiMask offset");
static_assert(offsetof(Information, wifiGateway) == 116, "Information.wifiGateway offset");
static_assert(offsetof(Information, calibTime) == 120, "Information.calibTime offset");
static_assert(offsetof(Information, spare3) == 124, "Information.spare3 offset");
static_assert(offsetof(AlarmConfig, mode) == 0, "AlarmConfig.mode offset");
static_assert(offsetof(AlarmConfig, output) == 1, "AlarmConfig.output offset");
static_assert(offsetof(AlarmConfig, outputChannel) == 2, "AlarmConfig.outputChannel offset");
static_assert(offsetof(AlarmConfig, spare) == 3, "AlarmConfig.spare offset");
static_assert(offsetof(AlarmConfig, levelHigh) == 4, "AlarmConfig.levelHigh offset");
static_assert(offsetof(AlarmConfig, levelLow) == 8, "AlarmConfig.levelLow offset");
static_assert(offsetof(Configuration, version) == 0, "Configuration.version offset");
static_assert(offsetof(Configuration, name) == 4, "Configuration.name offset");
static_assert(offsetof(Configuration, location) == 20, "Configuration.location offset");
static_assert(offsetof(Configuration, mode) == 36, "Configuration.mode offset");
static_assert(offsetof(Configuration, securityMode) == 37, "Configuration.securityMode offset");
static_assert(offsetof(Configuration, logData) == 38, "Configuration.logData offset");
static_assert(offsetof(Configuration, logDataMode) == 39, "Configuration.logDataMode offset");
static_assert(offsetof(Configuration, logDataDevice) == 40, "Configuration.logDataDevice offset");
static_assert(offsetof(Configuration, source) == 41, "Configuration.source offset");
static_assert(offsetof(Configuration, sampleFrequencyMode) == 42, "Configuration.sampleFrequencyMode offset");
static_assert(offsetof(Configuration, digitalMode) == 43, "Configuration.digitalMode offset");
static_assert(offsetof(Configuration, digitalPins) == 44, "Configuration.digitalPins offset");
static_assert(offsetof(Configuration, networkMode) == 52, "Configuration.networkMode offset");
static_assert(offsetof(Configuration, spare1) == 53, "Configuration.spare1 offset");
static_assert(offsetof(Configuration, networkAddress) == 56, "Configuration.networkAddress offset");
static_assert(offsetof(Configuration, networkMask) == 60, "Configuration.networkMask offset");
static_assert(offsetof(Configuration, networkGateway) == 64, "Configuration.networkGateway offset");
static_assert(offsetof(Configuration, networkNameServer0) == 68, "Configuration.networkNameServer0 offset");
static_assert(offsetof(Configuration, networkTimeServer) == 72, "Configuration.networkTimeServer offset");
static_assert(offsetof(Configuration, rs485Mode) == 76, "Configuration.rs485Mode offset");
static_assert(offsetof(Configuration, rs485Bits) == 77, "Configuration.rs485Bits offset");
static_assert(offsetof(Configuration, rs485StopBits) == 78, "Configuration.rs485StopBits offset");
static_assert(offsetof(Configuration, spare2) == 79, "Configuration.spare2 offset");
static_assert(offsetof(Configuration, rs485BaudRate) == 80, "Configuration.rs485BaudRate offset");
static_assert(offsetof(Configuration, wifiMode) == 84, "Configuration.wifiMode offset");
static_assert(offsetof(Configuration, spare3) == 85, "Configuration.spare3 offset");
static_assert(offsetof(Configuration, wifiAp0) == 88, "Configuration.wifiAp0 offset");
static_assert(offsetof(Configuration, spare4) == 120, "Configuration.spare4 offset");
static_assert(offsetof(Configuration, alarms) == 152, "Configuration.alarms offset");
static_assert(offsetof(Configuration, mqttMode) == 344, "Configuration.mqttMode offset");
static_assert(offsetof(Configuration, spare5) == 345, "Configuration.spare5 offset");
static_assert(offsetof(Configuration, mqttServer) == 348, "Configuration.mqttServer offset");
static_assert(offsetof(Configuration, mqttPort) == 380, "Configuration.mqttPort offset");
static_assert(offsetof(Configuration, emailMode) == 384, "Configuration.emailMode offset");
static_assert(offsetof(Configuration, spare6) == 385, "Configuration.spare6 offset");
static_assert(offsetof(Configuration, emailAddress) == 388, "Configuration.emailAddress offset");
static_assert(offsetof(Configuration, program) == 420, "Configuration.program offset");
static_assert(offsetof(ConfigItem, name) == 0, "ConfigItem.name offset");
static_assert(offsetof(ConfigItem, type) == 16, "ConfigItem.type offset");
static_assert(offsetof(ConfigItem, spare) == 17, "ConfigItem.spare offset");
static_assert(offsetof(ConfigItem, value) == 20, "ConfigItem.value offset");
static_assert(offsetof(MeasurementConfig, measureMode) == 0, "MeasurementConfig.measureMode offset");
static_assert(offsetof(MeasurementConfig, measureOptions) == 1, "MeasurementConfig.measureOptions offset");
static_assert(offsetof(MeasurementConfig, peakFilter) == 2, "MeasurementConfig.peakFilter offset");
static_assert(offsetof(MeasurementConfig, spare1) == 3, "MeasurementConfig.spare1 offset");
static_assert(offsetof(MeasurementConfig, triggerMode) == 4, "MeasurementConfig.triggerMode offset");
static_assert(offsetof(MeasurementConfig, triggerConfig) == 5, "MeasurementConfig.triggerConfig offset");
static_assert(offsetof(MeasurementConfig, triggerChannel) == 6, "MeasurementConfig.triggerChannel offset");
static_assert(offsetof(MeasurementConfig, spare2) == 7, "MeasurementConfig.spare2 offset");
static_assert(offsetof(MeasurementConfig, triggerLevel) == 8, "MeasurementConfig.triggerLevel offset");
static_assert(offsetof(MeasurementConfig, triggerDelay) == 16, "MeasurementConfig.triggerDelay offset");
static_assert(offsetof(MeasurementConfig, sampleRate) == 24, "MeasurementConfig.sampleRate offset");
static_assert(offsetof(MeasurementConfig, numSamples0) == 32, "MeasurementConfig.numSamples0 offset");
static_assert(offsetof(MeasurementConfig, numSamples1) == 36, "MeasurementConfig.numSamples1 offset");
static_assert(offsetof(MeasurementConfig, numSamples2) == 40, "MeasurementConfig.numSamples2 offset");
static_assert(offsetof(MeasurementConfig, measurePeriod) == 44, "MeasurementConfig.measurePeriod offset");
static_assert(offsetof(MeasurementConfig, numSamplesBlock) == 48, "MeasurementConfig.numSamplesBlock offset");
static_assert(offsetof(MeasurementConfig, description) == 52, "MeasurementConfig.description offset");
static_assert(offsetof(DataBlock, time) == 0, "DataBlock.time offset");
static_assert(offsetof(DataBlock, source) == 8, "DataBlock.source offset");
static_assert(offsetof(DataBlock, status) == 10, "DataBlock.status offset");
static_assert(offsetof(DataBlock, numChannels) == 12, "DataBlock.numChannels offset");
static_assert(offsetof(DataBlock, numSamples) == 14, "DataBlock.numSamples offset");
static_assert(offsetof(DataBlock, sequence) == 16, "DataBlock.sequence offset");
static_assert(offsetof(DataBlock, type) == 20, "DataBlock.type offset");
static_assert(offsetof(DataBlock, spare) == 21, "DataBlock.spare offset");
static_assert(offsetof(DataBlock, data) == 28, "DataBlock.data offset");
static_assert(offsetof(DataProc, mean) == 0, "DataProc.mean offset");
static_assert(offsetof(DataProc, rms) == 4, "DataProc.rms offset");
static_assert(offsetof(DataProc, peakHigh) == 8, "DataProc.peakHigh offset");
static_assert(offsetof(DataProc, peakLow) == 12, "DataProc.peakLow offset");
static_assert(offsetof(DataProc, alarm) == 16, "DataProc.alarm offset");
static_assert(offsetof(DataProc, spare) == 17, "DataProc.spare offset");
static_assert(offsetof(DataBlockProc, time) == 0, "DataBlockProc.time offset");
static_assert(offsetof(DataBlockProc, source) == 8, "DataBlockProc.source offset");
static_assert(offsetof(DataBlockProc, status) == 10, "DataBlockProc.status offset");
static_assert(offsetof(DataBlockProc, numChannels) == 12, "DataBlockProc.numChannels offset");
static_assert(offsetof(DataBlockProc, numSamples) == 14, "DataBlockProc.numSamples offset");
static_assert(offsetof(DataBlockProc, sequence) == 16, "DataBlockProc.sequence offset");
static_assert(offsetof(DataBlockProc, type) == 20, "DataBlockProc.type offset");
static_assert(offsetof(DataBlockProc, spare) == 21, "DataBlockProc.spare offset");
static_assert(offsetof(DataBlockProc, analogueData) == 28, "DataBlockProc.analogueData offset");
static_assert(offsetof(DataBlockProc, digitalData) == 188, "DataBlockProc.digitalData offset");
static_assert(offsetof(InfoBlock, time) == 0, "InfoBlock.time offset");
static_assert(offsetof(InfoBlock, source) == 8, "InfoBlock.source offset");
static_assert(offsetof(InfoBlock, numChannels) == 10, "InfoBlock.numChannels offset");
static_assert(offsetof(InfoBlock, version) == 12, "InfoBlock.version offset");
static_assert(offsetof(InfoBlock, fileType) == 14, "InfoBlock.fileType offset");
static_assert(offsetof(InfoBlock, dataType) == 15, "InfoBlock.dataType offset");
static_assert(offsetof(InfoBlock, name) == 16, "InfoBlock.name offset");
static_assert(offsetof(InfoBlock, location) == 32, "InfoBlock.location offset");
static_assert(offsetof(InfoBlock, nodeInfo) == 48, "InfoBlock.nodeInfo offset");
static_assert(offsetof(InfoBlock, measureConfig) == 104, "InfoBlock.measureConfig offset");
static_assert(offsetof(AwgConfig, mode) == 0, "AwgConfig.mode offset");
static_assert(offsetof(AwgConfig, output) == 1, "AwgConfig.output offset");
static_assert(offsetof(AwgConfig, trackChannel) == 2, "AwgConfig.trackChannel offset");
static_assert(offsetof(AwgConfig, spare) == 3, "AwgConfig.spare offset");
static_assert(offsetof(AwgConfig, frequency) == 4, "AwgConfig.frequency offset");
static_assert(offsetof(AwgConfig, amplitude) == 8, "AwgConfig.amplitude offset");
static_assert(offsetof(AwgConfig, offset) == 12, "AwgConfig.offset offset");
static_assert(offsetof(AwgConfig, duty) == 16, "AwgConfig.duty offset");
static_assert(offsetof(AwgConfig, numSamples) == 20, "AwgConfig.numSamples offset");
static_assert(offsetof(FilesysInfo, name) == 0, "FilesysInfo.name offset");
static_assert(offsetof(FilesysInfo, size) == 128, "FilesysInfo.size offset");
static_assert(offsetof(FilesysInfo, free) == 136, "FilesysInfo.free offset");
static_assert(offsetof(FileInfo, name) == 0, "FileInfo.name offset");
static_assert(offsetof(FileInfo, time) == 128, "FileInfo.time offset");
static_assert(offsetof(FileInfo, fileType) == 132, "FileInfo.fileType offset");
static_assert(offsetof(FileInfo, spare) == 133, "FileInfo.spare offset");
static_assert(offsetof(FileInfo, fileLength) == 136, "FileInfo.fileLength offset");
static_assert(offsetof(FileData, length) == 0, "FileData.length offset");
static_assert(offsetof(FileData, data) == 4, "FileData.data offset");
static_assert(offsetof(CalibrateInfo, stage) == 0, "CalibrateInfo.stage offset");
static_assert(offsetof(CalibrateInfo, calibrateFrequency) == 8, "CalibrateInfo.calibrateFrequency offset");
static_assert(offsetof(CalibrateInfo, calibrateAmplitude) == 16, "CalibrateInfo.calibrateAmplitude offset");
static_assert(offsetof(CalibrateInfo, calibrateTime) == 24, "CalibrateInfo.calibrateTime offset");
static_assert(offsetof(CalibrateInfo, value) == 32, "CalibrateInfo.value offset");

namespace {

struct EnumText {
	BUInt32		value;
	const char*	text;
};

const char* enumText(const EnumText* table, unsigned int num, BUInt32 value){
	for(unsigned int i = 0; i < num; i++){
		if(table[i].value == value)
			return table[i].text;
	}
	return "Uknown";
}

// The first match in table order wins; the comparison is exact and case-sensitive.
BError enumValue(const EnumText* table, unsigned int num, const BString& str, BUInt32& value){
	for(unsigned int i = 0; i < num; i++){
		if(str == table[i].text){
			value = table[i].value;
			return BError();
		}
	}
	return BError(ErrorMisc, "Uknown string value");
}



const EnumText errorNumTexts[] = {
	{ ErrorNumSystem, "System" },
	{ ErrorNumDataOverrun, "DataOverrun" },
	{ ErrorNumToFast, "ToFast" },
};

const EnumText nodeTypeTexts[] = {
	{ NodeTypeNone, "None" },
	{ NodeTypeKaltrion1, "Kaltrion1" },
};

const EnumText securityModeTexts[] = {
	{ SecurityModeBasic, "Basic" },
	{ SecurityModeConfig, "Config" },
	{ SecurityModeFull, "Full" },
};

const EnumText statusTexts[] = {
	{ StatusNone, "None" },
	{ StatusError, "Error" },
	{ StatusWarning, "Warning" },
	{ StatusRun, "Run" },
	{ StatusTriggerWait, "TriggerWait" },
	{ StatusEnd0, "End0" },
	{ StatusEnd1, "End1" },
	{ StatusDataOverrun, "DataOverrun" },
	{ StatusFpgaOverrun, "FpgaOverrun" },
	{ StatusAlarm, "Alarm" },
};

const EnumText modeTexts[] = {
	{ ModeIdle, "Idle" },
	{ ModeRun, "Run" },
	{ ModeRunProgram, "RunProgram" },
	{ ModeInternal, "Internal" },
	{ ModeSleep, "Sleep" },
	{ ModeDemo1, "Demo1" },
};

const EnumText blockTypesTexts[] = {
	{ BlockTypeInfo, "nfo" },
	{ BlockTypeData, "ata" },
};

const EnumText channelTypeTexts[] = {
	{ ChannelTypeNone, "None" },
	{ ChannelTypeAnalogueIn, "AnalogueIn" },
	{ ChannelTypeAnalogueOut, "AnalogueOut" },
	{ ChannelTypeDigitalIn, "DigitalIn" },
	{ ChannelTypeDigitalOut, "DigitalOut" },
};

const EnumText sampleTypeTexts[] = {
	{ SampleTypeNone, "None" },
	{ SampleTypeBool, "Bool" },
	{ SampleTypeInt8, "Int8" },
	{ SampleTypeInt16, "Int16" },
	{ SampleTypeInt32, "Int32" },
	{ SampleTypeFloat32, "Float32" },
	{ SampleTypeFloat64, "Float64" },
};

const EnumText syncModeTexts[] = {
	{ SyncModeOff, "Off" },
	{ SyncModeMaster, "Master" },
	{ SyncModeSlave, "Slave" },
};

const EnumText measureModeTexts[] = {
	{ MeasureModeOff, "Off" },
	{ MeasureModeOneShot, "OneShot" },
	{ MeasureModeRepeat, "Repeat" },
	{ MeasureModeContinuous, "Continuous" },
};

const EnumText measureOptionTexts[] = {
	{ MeasureOptionNone, "None" },
	{ MeasureOptionProcess, "Process" },
};

const EnumText triggerModeTexts[] = {
	{ TriggerModeOff, "Off" },
	{ TriggerModePositive, "Positive" },
	{ TriggerModeNegative, "Negative" },
};

const EnumText triggerConfigTexts[] = {
	{ TriggerConfigNone, "None" },
};

const EnumText digitalModeTexts[] = {
	{ DigitalModeInput, "Input" },
	{ DigitalModeOutput, "Output" },
	{ DigitalModeInOut, "InOut" },
	{ DigitalModeSyncMaster, "SyncMaster" },
	{ DigitalModeSyncSlave, "SyncSlave" },
};

const EnumText awgModeTexts[] = {
	{ AwgModeNone, "None" },
	{ AwgModeDc, "Dc" },
	{ AwgModeSine, "Sine" },
	{ AwgModeSquare, "Square" },
	{ AwgModeTriangle, "Triangle" },
	{ AwgModeNoise, "Noise" },
	{ AwgModeTrackRms, "TrackRms" },
	{ AwgModeTrackMean, "TrackMean" },
	{ AwgModeArbitrary, "Arbitrary" },
};

const EnumText awgOutputTexts[] = {
	{ AwgOutputNone, "None" },
	{ AwgOutputAO0, "AO0" },
	{ AwgOutputAO1, "AO1" },
	{ AwgOutputAO01, "AO01" },
};

const EnumText fileTypeTexts[] = {
	{ FileTypeNone, "None" },
	{ FileTypeFile, "File" },
	{ FileTypeDir, "Dir" },
};

const EnumText filesysDeleteTypeTexts[] = {
	{ FilesysDeleteTypeNone, "None" },
	{ FilesysDeleteTypeData, "Data" },
	{ FilesysDeleteTypeFormat, "Format" },
};

const EnumText logDataTexts[] = {
	{ LogDataOff, "Off" },
	{ LogDataRaw, "Raw" },
	{ LogDataProcessed, "Processed" },
};

const EnumText logDataModeTexts[] = {
	{ LogDataModeNormal, "Normal" },
	{ LogDataModeDeleteOld, "DeleteOld" },
};

const EnumText dataTypeTexts[] = {
	{ DataTypeFloat32, "Float32" },
	{ DataType407k, "407k" },
	{ DataTypeProc, "Proc" },
};

const EnumText dataSendTexts[] = {
	{ DataSendOff, "Off" },
	{ DataSendStatus, "Status" },
	{ DataSendRaw, "Raw" },
	{ DataSendProcessed, "Processed" },
};

const EnumText calibrateStageTexts[] = {
	{ CalibrateStageNone, "None" },
	{ CalibrateStageClear, "Clear" },
	{ CalibrateStageSettle, "Settle" },
	{ CalibrateStageAdcOffsets, "AdcOffsets" },
	{ CalibrateStageDacOffsets, "DacOffsets" },
	{ CalibrateStageDacScaling0, "DacScaling0" },
	{ CalibrateStageDacScaling1, "DacScaling1" },
	{ CalibrateStageAdcScaling, "AdcScaling" },
	{ CalibrateStageAttenScaling, "AttenScaling" },
	{ CalibrationStageFiveVolts, "geFiveVolts" },
};

const EnumText messageSourceTexts[] = {
	{ MessageSourceGeneral, "General" },
	{ MessageSourceDebug, "Debug" },
	{ MessageSourceTest, "Test" },
	{ MessageSourceWifi, "Wifi" },
	{ MessageSourceWifiTest, "WifiTest" },
};

const EnumText networkModeTexts[] = {
	{ NetworkModeOff, "Off" },
	{ NetworkModeDhcp, "Dhcp" },
	{ NetworkModeManual, "Manual" },
};

const EnumText wifiModeTexts[] = {
	{ WifiModeOff, "Off" },
	{ WifiModeClient, "Client" },
	{ WifiModeAp, "Ap" },
};

const EnumText alarmModeTexts[] = {
	{ AlarmModeOff, "Off" },
	{ AlarmModeHigh, "High" },
	{ AlarmModeLow, "Low" },
	{ AlarmModeRange, "Range" },
};

const EnumText alarmOutputTexts[] = {
	{ AlarmOutputOff, "Off" },
	{ AlarmOutputDioHigh, "DioHigh" },
	{ AlarmOutputDioLow, "DioLow" },
	{ AlarmOutputRelayOn, "RelayOn" },
	{ AlarmOutputRelayOff, "RelayOff" },
};

const EnumText eventModeTexts[] = {
	{ EventModeOff, "Off" },
	{ EventModeAlarm, "Alarm" },
	{ EventModeSecond, "Second" },
};

const EnumText rs485ModeTexts[] = {
	{ Rs485ModeOff, "Off" },
	{ Rs485ModeVrex, "Vrex" },
};

const EnumText kaltrFileTypeTexts[] = {
	{ KaltrFileTypeBlock512, "Block512" },
	{ KaltrFileTypeStream, "Stream" },
};

}

// The JSON forms of records call this for every member: one buffer, one string.
BString jsonPair(const BString& name, const char* value, size_t valueLen, Bool quoted){
	size_t		nameLen = name.len();
	size_t		q = quoted ? 1 : 0;
	size_t		len = nameLen + valueLen + 3 + 2 * q;
	char		small[128];
	std::string	large;
	char*		p = small;

	if(len > sizeof(small)){
		large.resize(len);
		p = &large[0];
	}
	p[0] = '"';
	memcpy(p + 1, name.retStr(), nameLen);
	memcpy(p + 1 + nameLen, "\":\"", 2 + q);
	memcpy(p + 3 + q + nameLen, value, valueLen);
	if(quoted)
		p[len - 1] = '"';
	return BString(p, len);
}

#define KALTRION_ENUM_FUNCTIONS(E, table) \
	BString toBString(E value){ \
		return enumText(table, sizeof(table) / sizeof(table[0]), value); \
	} \
	BError fromBString(const BString& str, E& value){ \
		BUInt32	v = 0; \
		BError	err = enumValue(table, sizeof(table) / sizeof(table[0]), str, v); \
		if(!err) \
			value = static_cast<E>(v); \
		return err; \
	} \
	BString toBStringJson(const BString& name, E value){ \
		const char* t = enumText(table, sizeof(table) / sizeof(table[0]), value); \
		return jsonPair(name, t, strlen(t), true); \
	}

KALTRION_ENUM_FUNCTIONS(ErrorNum, errorNumTexts)
KALTRION_ENUM_FUNCTIONS(NodeType, nodeTypeTexts)
KALTRION_ENUM_FUNCTIONS(SecurityMode, securityModeTexts)
KALTRION_ENUM_FUNCTIONS(Status, statusTexts)
KALTRION_ENUM_FUNCTIONS(Mode, modeTexts)
KALTRION_ENUM_FUNCTIONS(BlockTypes, blockTypesTexts)
KALTRION_ENUM_FUNCTIONS(ChannelType, channelTypeTexts)
KALTRION_ENUM_FUNCTIONS(SampleType, sampleTypeTexts)
KALTRION_ENUM_FUNCTIONS(SyncMode, syncModeTexts)
KALTRION_ENUM_FUNCTIONS(MeasureMode, measureModeTexts)
KALTRION_ENUM_FUNCTIONS(MeasureOption, measureOptionTexts)
KALTRION_ENUM_FUNCTIONS(TriggerMode, triggerModeTexts)
KALTRION_ENUM_FUNCTIONS(TriggerConfig, triggerConfigTexts)
KALTRION_ENUM_FUNCTIONS(DigitalMode, digitalModeTexts)
KALTRION_ENUM_FUNCTIONS(AwgMode, awgModeTexts)
KALTRION_ENUM_FUNCTIONS(AwgOutput, awgOutputTexts)
KALTRION_ENUM_FUNCTIONS(FileType, fileTypeTexts)
KALTRION_ENUM_FUNCTIONS(FilesysDeleteType, filesysDeleteTypeTexts)
KALTRION_ENUM_FUNCTIONS(LogData, logDataTexts)
KALTRION_ENUM_FUNCTIONS(LogDataMode, logDataModeTexts)
KALTRION_ENUM_FUNCTIONS(DataType, dataTypeTexts)
KALTRION_ENUM_FUNCTIONS(DataSend, dataSendTexts)
KALTRION_ENUM_FUNCTIONS(CalibrateStage, calibrateStageTexts)
KALTRION_ENUM_FUNCTIONS(MessageSource, messageSourceTexts)
KALTRION_ENUM_FUNCTIONS(NetworkMode, networkModeTexts)
KALTRION_ENUM_FUNCTIONS(WifiMode, wifiModeTexts)
KALTRION_ENUM_FUNCTIONS(AlarmMode, alarmModeTexts)
KALTRION_ENUM_FUNCTIONS(AlarmOutput, alarmOutputTexts)
KALTRION_ENUM_FUNCTIONS(EventMode, eventModeTexts)
KALTRION_ENUM_FUNCTIONS(Rs485Mode, rs485ModeTexts)
KALTRION_ENUM_FUNCTIONS(KaltrFileType, kaltrFileTypeTexts)

#undef KALTRION_ENUM_FUNCTIONS

void fixBools(DataProc& proc){
	BUInt8	b;

	memcpy(&b, &proc.alarm, 1);
	b = b ? 1 : 0;
	memcpy(&proc.alarm, &b, 1);
}

void fixBools(DataBlockProc& block){
	for(DataProc& p : block.analogueData)
		fixBools(p);
}

}
