/*******************************************************************************
 *	test_enums.cpp	Text and JSON forms of the API enumerations
 *******************************************************************************
 */
#include "KaltrionD.h"
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <string>

using namespace KaltrionApi;

namespace {

// The three functions of one enumeration, reached through its numeric value.
struct EnumOps {
	std::string					name;
	// Checked against actualWidth, so a change to an enumeration's underlying type shows up here.
	unsigned int					width;		///< Declared storage width
	unsigned int					actualWidth;	///< sizeof the enumeration
	std::function<BString(BUInt32)>			to;
	std::function<BError(const BString&, BUInt32&)>	from;
	std::function<BString(const BString&, BUInt32)>	json;
};

// Wraps each enumeration's toBString, fromBString and toBStringJson behind BUInt32 so one loop can
// drive all 31 types.
template <class E>
EnumOps enumOps(const char* name, unsigned int width){
	EnumOps	ops;

	ops.name = name;
	ops.width = width;
	ops.actualWidth = sizeof(E);
	ops.to = [](BUInt32 v){ return toBString(static_cast<E>(v)); };
	// e starts from the caller's v, so when fromBString fails and leaves e alone, v comes back
	// unchanged; UnknownTextsFailAndLeaveTheValue relies on this.
	ops.from = [](const BString& s, BUInt32& v){
		E	e = static_cast<E>(v);
		BError	err = fromBString(s, e);
		v = e;
		return err;
	};
	ops.json = [](const BString& n, BUInt32 v){ return toBStringJson(n, static_cast<E>(v)); };
	return ops;
}

// The count of entries is checked to be 31 in AllEnumerationsHaveTheirStorageWidth. Status is 2
// bytes wide, BlockTypes 4, and all others 1.
const EnumOps allOps[] = {
	enumOps<ErrorNum>("ErrorNum", 1),
	enumOps<NodeType>("NodeType", 1),
	enumOps<SecurityMode>("SecurityMode", 1),
	enumOps<Status>("Status", 2),
	enumOps<Mode>("Mode", 1),
	enumOps<BlockTypes>("BlockTypes", 4),
	enumOps<ChannelType>("ChannelType", 1),
	enumOps<SampleType>("SampleType", 1),
	enumOps<SyncMode>("SyncMode", 1),
	enumOps<MeasureMode>("MeasureMode", 1),
	enumOps<MeasureOption>("MeasureOption", 1),
	enumOps<TriggerMode>("TriggerMode", 1),
	enumOps<TriggerConfig>("TriggerConfig", 1),
	enumOps<DigitalMode>("DigitalMode", 1),
	enumOps<AwgMode>("AwgMode", 1),
	enumOps<AwgOutput>("AwgOutput", 1),
	enumOps<FileType>("FileType", 1),
	enumOps<FilesysDeleteType>("FilesysDeleteType", 1),
	enumOps<LogData>("LogData", 1),
	enumOps<LogDataMode>("LogDataMode", 1),
	enumOps<DataType>("DataType", 1),
	enumOps<DataSend>("DataSend", 1),
	enumOps<CalibrateStage>("CalibrateStage", 1),
	enumOps<MessageSource>("MessageSource", 1),
	enumOps<NetworkMode>("NetworkMode", 1),
	enumOps<WifiMode>("WifiMode", 1),
	enumOps<AlarmMode>("AlarmMode", 1),
	enumOps<AlarmOutput>("AlarmOutput", 1),
	enumOps<EventMode>("EventMode", 1),
	enumOps<Rs485Mode>("Rs485Mode", 1),
	enumOps<KaltrFileType>("KaltrFileType", 1),
};

struct EnumRow {
	const char*	enumName;
	BUInt32		value;
	const char*	text;
};

// Every enumerator with its value and text form, as the interface lists them.
const EnumRow enumRows[] = {
	{ "ErrorNum", 64, "System" },
	{ "ErrorNum", 65, "DataOverrun" },
	{ "ErrorNum", 66, "ToFast" },
	{ "NodeType", 0, "None" },
	{ "NodeType", 1, "Kaltrion1" },
	{ "SecurityMode", 0, "Basic" },
	{ "SecurityMode", 1, "Config" },
	{ "SecurityMode", 2, "Full" },
	{ "Status", 0, "None" },
	{ "Status", 1, "Error" },
	{ "Status", 2, "Warning" },
	{ "Status", 4, "Run" },
	{ "Status", 8, "TriggerWait" },
	{ "Status", 16, "End0" },
	{ "Status", 32, "End1" },
	{ "Status", 64, "DataOverrun" },
	{ "Status", 128, "FpgaOverrun" },
	{ "Status", 256, "Alarm" },
	{ "Mode", 0, "Idle" },
	{ "Mode", 1, "Run" },
	{ "Mode", 2, "RunProgram" },
	{ "Mode", 3, "Internal" },
	{ "Mode", 4, "Sleep" },
	{ "Mode", 5, "Demo1" },
	{ "BlockTypes", 0x544e4531, "nfo" },
	{ "BlockTypes", 0x544e4532, "ata" },
	{ "ChannelType", 0, "None" },
	{ "ChannelType", 1, "AnalogueIn" },
	{ "ChannelType", 2, "AnalogueOut" },
	{ "ChannelType", 3, "DigitalIn" },
	{ "ChannelType", 4, "DigitalOut" },
	{ "SampleType", 0, "None" },
	{ "SampleType", 1, "Bool" },
	{ "SampleType", 2, "Int8" },
	{ "SampleType", 3, "Int16" },
	{ "SampleType", 4, "Int32" },
	{ "SampleType", 5, "Float32" },
	{ "SampleType", 6, "Float64" },
	{ "SyncMode", 0, "Off" },
	{ "SyncMode", 1, "Master" },
	{ "SyncMode", 2, "Slave" },
	{ "MeasureMode", 0, "Off" },
	{ "MeasureMode", 1, "OneShot" },
	{ "MeasureMode", 2, "Repeat" },
	{ "MeasureMode", 3, "Continuous" },
	{ "MeasureOption", 0, "None" },
	{ "MeasureOption", 1, "Process" },
	{ "TriggerMode", 0, "Off" },
	{ "TriggerMode", 1, "Positive" },
	{ "TriggerMode", 2, "Negative" },
	{ "TriggerConfig", 0, "None" },
	{ "DigitalMode", 0, "Input" },
	{ "DigitalMode", 1, "Output" },
	{ "DigitalMode", 2, "InOut" },
	{ "DigitalMode", 3, "SyncMaster" },
	{ "DigitalMode", 4, "SyncSlave" },
	{ "AwgMode", 0, "None" },
	{ "AwgMode", 1, "Dc" },
	{ "AwgMode", 2, "Sine" },
	{ "AwgMode", 3, "Square" },
	{ "AwgMode", 4, "Triangle" },
	{ "AwgMode", 5, "Noise" },
	{ "AwgMode", 6, "TrackRms" },
	{ "AwgMode", 7, "TrackMean" },
	{ "AwgMode", 8, "Arbitrary" },
	{ "AwgOutput", 0, "None" },
	{ "AwgOutput", 1, "AO0" },
	{ "AwgOutput", 2, "AO1" },
	{ "AwgOutput", 3, "AO01" },
	{ "FileType", 0, "None" },
	{ "FileType", 1, "File" },
	{ "FileType", 2, "Dir" },
	{ "FilesysDeleteType", 0, "None" },
	{ "FilesysDeleteType", 1, "Data" },
	{ "FilesysDeleteType", 2, "Format" },
	{ "LogData", 0, "Off" },
	{ "LogData", 1, "Raw" },
	{ "LogData", 2, "Processed" },
	{ "LogDataMode", 0, "Normal" },
	{ "LogDataMode", 1, "DeleteOld" },
	{ "DataType", 0, "Float32" },
	{ "DataType", 1, "407k" },
	{ "DataType", 2, "Proc" },
	{ "DataSend", 0, "Off" },
	{ "DataSend", 1, "Status" },
	{ "DataSend", 2, "Raw" },
	{ "DataSend", 4, "Processed" },
	{ "CalibrateStage", 0, "None" },
	{ "CalibrateStage", 1, "Clear" },
	{ "CalibrateStage", 2, "Settle" },
	{ "CalibrateStage", 3, "AdcOffsets" },
	{ "CalibrateStage", 4, "DacOffsets" },
	{ "CalibrateStage", 5, "DacScaling0" },
	{ "CalibrateStage", 6, "DacScaling1" },
	{ "CalibrateStage", 7, "AdcScaling" },
	{ "CalibrateStage", 8, "AttenScaling" },
	{ "CalibrateStage", 9, "geFiveVolts" },
	{ "MessageSource", 0, "General" },
	{ "MessageSource", 1, "Debug" },
	{ "MessageSource", 2, "Test" },
	{ "MessageSource", 3, "Wifi" },
	{ "MessageSource", 4, "WifiTest" },
	{ "NetworkMode", 0, "Off" },
	{ "NetworkMode", 1, "Dhcp" },
	{ "NetworkMode", 2, "Manual" },
	{ "WifiMode", 0, "Off" },
	{ "WifiMode", 1, "Client" },
	{ "WifiMode", 2, "Ap" },
	{ "AlarmMode", 0, "Off" },
	{ "AlarmMode", 1, "High" },
	{ "AlarmMode", 2, "Low" },
	{ "AlarmMode", 3, "Range" },
	{ "AlarmOutput", 0, "Off" },
	{ "AlarmOutput", 1, "DioHigh" },
	{ "AlarmOutput", 2, "DioLow" },
	{ "AlarmOutput", 3, "RelayOn" },
	{ "AlarmOutput", 4, "RelayOff" },
	{ "EventMode", 0, "Off" },
	{ "EventMode", 1, "Alarm" },
	{ "EventMode", 2, "Second" },
	{ "Rs485Mode", 0, "Off" },
	{ "Rs485Mode", 1, "Vrex" },
	{ "KaltrFileType", 0, "Block512" },
	{ "KaltrFileType", 1, "Stream" },
};

// A linear search by name. An unknown name records a failure and returns the first entry, so the
// calling loop can go on.
const EnumOps& opsOf(const std::string& name){
	for(const EnumOps& o : allOps){
		if(o.name == name)
			return o;
	}
	ADD_FAILURE() << "no enumeration " << name;
	return allOps[0];
}

}

TEST(KaltrionEnums, AllEnumerationsHaveTheirStorageWidth){
	EXPECT_EQ(31u, sizeof(allOps) / sizeof(allOps[0]));
	for(const EnumOps& o : allOps)
		EXPECT_EQ(o.width, o.actualWidth) << o.name;
}

TEST(KaltrionEnums, EveryEnumeratorRoundTrips){
	for(const EnumRow& r : enumRows){
		const EnumOps&	o = opsOf(r.enumName);
		SCOPED_TRACE(std::string(r.enumName) + " " + r.text);

		// Each row is checked three ways: value to text, text back to value, and the JSON pair.
		EXPECT_STREQ(r.text, o.to(r.value).retStr());

		// 0xA5 is the value of no row, so the final check fails unless from() wrote the value.
		BUInt32	v = 0xA5;
		BError	err = o.from(r.text, v);
		EXPECT_EQ(0, err.getNumber());
		// Success carries number 0 and an empty text.
		EXPECT_STREQ("", err.str());
		EXPECT_EQ(r.value, v);

		EXPECT_STREQ((std::string("\"field\":\"") + r.text + "\"").c_str(), o.json("field", r.value).retStr());
	}
}

TEST(KaltrionEnums, ValuesThatAreNoEnumeratorGiveUknown){
	// The widest value of each storage width is used by no enumeration.
	for(const EnumOps& o : allOps){
		// For example, a 1-byte enumeration is tested with 0xFF, and Status with 0xFFFF.
		BUInt32	v = (o.width == 1) ? 0xFF : (o.width == 2) ? 0xFFFF : 0xFFFFFFFF;
		EXPECT_STREQ("Uknown", o.to(v).retStr()) << o.name;
		EXPECT_STREQ("\"x\":\"Uknown\"", o.json("x", v).retStr()) << o.name;
	}

	EXPECT_STREQ("Uknown", toBString(static_cast<Mode>(6)).retStr());
	// Status and DataSend hold flag values, but a combination such as Error|Run (5) or Status|Raw
	// (3) has no text; only the single flags and None do.
	EXPECT_STREQ("Uknown", toBString(static_cast<Status>(StatusError | StatusRun)).retStr());
	EXPECT_STREQ("None", toBString(StatusNone).retStr());
	EXPECT_STREQ("Uknown", toBString(static_cast<DataSend>(DataSendStatus | DataSendRaw)).retStr());
	// Zero is not an enumerator of BlockTypes or ErrorNum, whose values start at 0x544E4531 and
	// 64; 10 is one past the last CalibrateStage.
	EXPECT_STREQ("Uknown", toBString(static_cast<BlockTypes>(0)).retStr());
	EXPECT_STREQ("Uknown", toBString(static_cast<ErrorNum>(0)).retStr());
	EXPECT_STREQ("Uknown", toBString(static_cast<CalibrateStage>(10)).retStr());
}

TEST(KaltrionEnums, UnknownTextsFailAndLeaveTheValue){
	// Per enumeration: a foreign text, the enumerator's full name, another case, and
	// the empty text all fail with number 1 and leave the value as it was.
	std::map<std::string, std::set<std::string>>	texts;

	// Collects each enumeration's valid texts, so a bad candidate that happens to be valid is
	// skipped.
	for(const EnumRow& r : enumRows)
		texts[r.enumName].insert(r.text);

	for(const EnumOps& o : allOps){
		std::string	first = *texts[o.name].begin();
		std::string	lower = first;
		for(char& c : lower)
			c = tolower(c);
		std::string	bad[] = { "NoSuchValue", o.name, "", first + " ", " " + first, lower };

		for(const std::string& b : bad){
			if(texts[o.name].count(b))
				continue;
			BUInt32	v = 0x5A;
			BError	err = o.from(b.c_str(), v);
			EXPECT_EQ(1, err.getNumber()) << o.name << " '" << b << "'";
			EXPECT_STREQ("Uknown string value", err.str()) << o.name << " '" << b << "'";
			EXPECT_EQ(0x5Au, v) << o.name << " '" << b << "'";
		}
	}
}

TEST(KaltrionEnums, IrregularForms){
	// The BlockTypes texts are "nfo" and "ata", not the enumerator names. A failed parse leaves bt
	// at the BlockTypeInfo set by the first call.
	BlockTypes	bt = BlockTypeData;
	EXPECT_EQ(0, fromBString("nfo", bt).getNumber());
	EXPECT_EQ(BlockTypeInfo, bt);
	EXPECT_EQ(0x544E4531u, static_cast<BUInt32>(BlockTypeInfo));
	EXPECT_EQ(0x544E4532u, static_cast<BUInt32>(BlockTypeData));
	EXPECT_EQ(1, fromBString("Info", bt).getNumber());
	EXPECT_EQ(1, fromBString("BlockTypeInfo", bt).getNumber());
	EXPECT_EQ(BlockTypeInfo, bt);
	EXPECT_STREQ("ata", toBString(BlockTypeData).retStr());

	CalibrateStage	cs = CalibrateStageNone;
	// CalibrationStageFiveVolts is written and read only as "geFiveVolts".
	EXPECT_STREQ("geFiveVolts", toBString(CalibrationStageFiveVolts).retStr());
	EXPECT_EQ(1, fromBString("FiveVolts", cs).getNumber());
	EXPECT_EQ(0, fromBString("geFiveVolts", cs).getNumber());
	EXPECT_EQ(CalibrationStageFiveVolts, cs);

	Mode	m = ModeSleep;
	// Matching is case-sensitive: "run" fails and m stays ModeSleep.
	BError	err = fromBString("run", m);
	EXPECT_EQ(1, err.getNumber());
	EXPECT_STREQ("Uknown string value", err.str());
	EXPECT_EQ(ModeSleep, m);

	DataType	dt = DataTypeFloat32;
	EXPECT_EQ(0, fromBString("407k", dt).getNumber());
	EXPECT_EQ(DataType407k, dt);
}

TEST(KaltrionEnums, JsonPairs){
	EXPECT_STREQ("\"mode\":\"High\"", toBStringJson("mode", AlarmModeHigh).retStr());
	// The name is written even when empty, so the result is always a "name":value pair and never a
	// bare value.
	EXPECT_STREQ("\"\":\"High\"", toBStringJson("", AlarmModeHigh).retStr());
	EXPECT_STREQ("\"output\":\"RelayOff\"", toBStringJson("output", AlarmOutputRelayOff).retStr());
	// Nothing is escaped.
	EXPECT_STREQ("\"a\"b\":\"Off\"", toBStringJson("a\"b", AlarmModeOff).retStr());
	// A non-enumerator value gives the "Uknown" text, not a number.
	EXPECT_STREQ("\"s\":\"Uknown\"", toBStringJson("s", static_cast<AlarmOutput>(200)).retStr());
}
