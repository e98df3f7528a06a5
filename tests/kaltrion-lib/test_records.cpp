/*******************************************************************************
 *	test_records.cpp	Memory images of the API records
 *******************************************************************************
 */
#include "KaltrionD.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <utility>

using namespace KaltrionApi;

namespace {

// One row per record field: both names as text plus the offset and size the compiler gave it,
// compared against the script's line for the key "record.field".
struct FieldLayout {
	const char*	record;
	const char*	field;
	size_t		offset;
	size_t		bytes;
};

// Stringizes the record and field names so the keys match the script's names; sizeof(R::f) names a
// non-static member without an object, which C++ allows in an unevaluated operand.
#define FIELD(R, f)	{ #R, #f, offsetof(R, f), sizeof(R::f) }

// Every field of every record, reserved fields included.
const FieldLayout fieldLayouts[] = {
	FIELD(Version, type),
	FIELD(Version, ver0),
	FIELD(Version, ver1),
	FIELD(Version, ver2),
	FIELD(NodeInfo, apiVersion),
	FIELD(NodeInfo, hardwareVersion),
	FIELD(NodeInfo, fpgaVersion),
	FIELD(NodeInfo, wifiVersion),
	FIELD(NodeInfo, softwareVersion),
	FIELD(NodeInfo, variant),
	FIELD(NodeInfo, serialNumber),
	FIELD(NodeInfo, securityMode),
	FIELD(NodeInfo, spare),
	FIELD(NodeStatus, time),
	FIELD(NodeStatus, status),
	FIELD(NodeStatus, error),
	FIELD(NodeStatus, errorStr),
	FIELD(NodeStatus, mode),
	FIELD(NodeStatus, ethernetStatus),
	FIELD(NodeStatus, wifiStatus),
	FIELD(NodeStatus, spare),
	FIELD(BoardConfig, magic),
	FIELD(BoardConfig, hardwareVersion),
	FIELD(BoardConfig, serialNumber),
	FIELD(BoardConfig, buildTime),
	FIELD(BoardConfig, macAddress),
	FIELD(BoardConfig, testMode),
	FIELD(BoardConfig, spare0),
	FIELD(BoardConfig, calibTime),
	FIELD(BoardConfig, calibTemp),
	FIELD(BoardConfig, calibDacOffsets),
	FIELD(BoardConfig, calibDacScales),
	FIELD(BoardConfig, calibAdcOffsets),
	FIELD(BoardConfig, calibAdcScales),
	FIELD(BoardConfig, calibAttenScales),
	FIELD(BoardConfig, calibFiveVolts),
	FIELD(BoardConfig, fpgaVersion),
	FIELD(BoardConfig, wifiVersion),
	FIELD(BoardConfig, spare),
	FIELD(ChannelConfig, number),
	FIELD(ChannelConfig, enabled),
	FIELD(ChannelConfig, attenuator),
	FIELD(ChannelConfig, type),
	FIELD(ChannelConfig, sampleType),
	FIELD(ChannelConfig, spare0),
	FIELD(ChannelConfig, dataChannel),
	FIELD(ChannelConfig, id),
	FIELD(ChannelConfig, name),
	FIELD(ChannelConfig, siUnits),
	FIELD(ChannelConfig, calibOffset),
	FIELD(ChannelConfig, calibScale),
	FIELD(ChannelConfig, calibScaleAtten1),
	FIELD(ChannelConfig, pgaGain),
	FIELD(ChannelConfig, scale),
	FIELD(ChannelConfig, offset),
	FIELD(ChannelConfig, process),
	FIELD(Information, nodeInfo),
	FIELD(Information, numConfigItems),
	FIELD(Information, numChannels),
	FIELD(Information, spare0),
	FIELD(Information, time),
	FIELD(Information, networkMode),
	FIELD(Information, networkMacAddress),
	FIELD(Information, spare1),
	FIELD(Information, networkAddress),
	FIELD(Information, networkMask),
	FIELD(Information, networkGateway),
	FIELD(Information, networkNameServer0),
	FIELD(Information, networkTimeServer),
	FIELD(Information, wifiMode),
	FIELD(Information, wifiMacAddress),
	FIELD(Information, spare2),
	FIELD(Information, wifiAddress),
	FIELD(Information, wifiMask),
	FIELD(Information, wifiGateway),
	FIELD(Information, calibTime),
	FIELD(Information, spare3),
	FIELD(AlarmConfig, mode),
	FIELD(AlarmConfig, output),
	FIELD(AlarmConfig, outputChannel),
	FIELD(AlarmConfig, spare),
	FIELD(AlarmConfig, levelHigh),
	FIELD(AlarmConfig, levelLow),
	FIELD(Configuration, version),
	FIELD(Configuration, name),
	FIELD(Configuration, location),
	FIELD(Configuration, mode),
	FIELD(Configuration, securityMode),
	FIELD(Configuration, logData),
	FIELD(Configuration, logDataMode),
	FIELD(Configuration, logDataDevice),
	FIELD(Configuration, source),
	FIELD(Configuration, sampleFrequencyMode),
	FIELD(Configuration, digitalMode),
	FIELD(Configuration, digitalPins),
	FIELD(Configuration, networkMode),
	FIELD(Configuration, spare1),
	FIELD(Configuration, networkAddress),
	FIELD(Configuration, networkMask),
	FIELD(Configuration, networkGateway),
	FIELD(Configuration, networkNameServer0),
	FIELD(Configuration, networkTimeServer),
	FIELD(Configuration, rs485Mode),
	FIELD(Configuration, rs485Bits),
	FIELD(Configuration, rs485StopBits),
	FIELD(Configuration, spare2),
	FIELD(Configuration, rs485BaudRate),
	FIELD(Configuration, wifiMode),
	FIELD(Configuration, spare3),
	FIELD(Configuration, wifiAp0),
	FIELD(Configuration, spare4),
	FIELD(Configuration, alarms),
	FIELD(Configuration, mqttMode),
	FIELD(Configuration, spare5),
	FIELD(Configuration, mqttServer),
	FIELD(Configuration, mqttPort),
	FIELD(Configuration, emailMode),
	FIELD(Configuration, spare6),
	FIELD(Configuration, emailAddress),
	FIELD(Configuration, program),
	FIELD(ConfigItem, name),
	FIELD(ConfigItem, type),
	FIELD(ConfigItem, spare),
	FIELD(ConfigItem, value),
	FIELD(MeasurementConfig, measureMode),
	FIELD(MeasurementConfig, measureOptions),
	FIELD(MeasurementConfig, peakFilter),
	FIELD(MeasurementConfig, spare1),
	FIELD(MeasurementConfig, triggerMode),
	FIELD(MeasurementConfig, triggerConfig),
	FIELD(MeasurementConfig, triggerChannel),
	FIELD(MeasurementConfig, spare2),
	FIELD(MeasurementConfig, triggerLevel),
	FIELD(MeasurementConfig, triggerDelay),
	FIELD(MeasurementConfig, sampleRate),
	FIELD(MeasurementConfig, numSamples0),
	FIELD(MeasurementConfig, numSamples1),
	FIELD(MeasurementConfig, numSamples2),
	FIELD(MeasurementConfig, measurePeriod),
	FIELD(MeasurementConfig, numSamplesBlock),
	FIELD(MeasurementConfig, description),
	FIELD(DataBlock, time),
	FIELD(DataBlock, source),
	FIELD(DataBlock, status),
	FIELD(DataBlock, numChannels),
	FIELD(DataBlock, numSamples),
	FIELD(DataBlock, sequence),
	FIELD(DataBlock, type),
	FIELD(DataBlock, spare),
	FIELD(DataBlock, data),
	FIELD(DataProc, mean),
	FIELD(DataProc, rms),
	FIELD(DataProc, peakHigh),
	FIELD(DataProc, peakLow),
	FIELD(DataProc, alarm),
	FIELD(DataProc, spare),
	FIELD(DataBlockProc, time),
	FIELD(DataBlockProc, source),
	FIELD(DataBlockProc, status),
	FIELD(DataBlockProc, numChannels),
	FIELD(DataBlockProc, numSamples),
	FIELD(DataBlockProc, sequence),
	FIELD(DataBlockProc, type),
	FIELD(DataBlockProc, spare),
	FIELD(DataBlockProc, analogueData),
	FIELD(DataBlockProc, digitalData),
	FIELD(InfoBlock, time),
	FIELD(InfoBlock, source),
	FIELD(InfoBlock, numChannels),
	FIELD(InfoBlock, version),
	FIELD(InfoBlock, fileType),
	FIELD(InfoBlock, dataType),
	FIELD(InfoBlock, name),
	FIELD(InfoBlock, location),
	FIELD(InfoBlock, nodeInfo),
	FIELD(InfoBlock, measureConfig),
	FIELD(AwgConfig, mode),
	FIELD(AwgConfig, output),
	FIELD(AwgConfig, trackChannel),
	FIELD(AwgConfig, spare),
	FIELD(AwgConfig, frequency),
	FIELD(AwgConfig, amplitude),
	FIELD(AwgConfig, offset),
	FIELD(AwgConfig, duty),
	FIELD(AwgConfig, numSamples),
	FIELD(FilesysInfo, name),
	FIELD(FilesysInfo, size),
	FIELD(FilesysInfo, free),
	FIELD(FileInfo, name),
	FIELD(FileInfo, time),
	FIELD(FileInfo, fileType),
	FIELD(FileInfo, spare),
	FIELD(FileInfo, fileLength),
	FIELD(FileData, length),
	FIELD(FileData, data),
	FIELD(CalibrateInfo, stage),
	FIELD(CalibrateInfo, calibrateFrequency),
	FIELD(CalibrateInfo, calibrateAmplitude),
	FIELD(CalibrateInfo, calibrateTime),
	FIELD(CalibrateInfo, value),
};

#undef FIELD

// Size and alignment of one whole record as this compiler lays it out, compared with the script's
// "R" lines.
struct RecordLayout {
	const char*	record;
	size_t		size;
	size_t		align;
};

// Stringizes the type name so it matches the record name the script prints.
#define RECORD(R)	{ #R, sizeof(R), alignof(R) }

// Its entry count must equal the number of distinct records the script prints, so a record added
// to the script but not here fails the count assertion.
const RecordLayout recordLayouts[] = {
	RECORD(Version), RECORD(NodeInfo), RECORD(NodeStatus), RECORD(BoardConfig),
	RECORD(ChannelConfig), RECORD(Information), RECORD(AlarmConfig), RECORD(Configuration),
	RECORD(ConfigItem), RECORD(MeasurementConfig), RECORD(DataBlock), RECORD(DataProc),
	RECORD(DataBlockProc), RECORD(InfoBlock), RECORD(AwgConfig), RECORD(FilesysInfo),
	RECORD(FileInfo), RECORD(FileData), RECORD(CalibrateInfo)
};

#undef RECORD

// Runs the independent description of the images and returns its output lines.
std::string runLayoutScript(int& status){
	// The script path is quoted for the shell, and stderr is joined to stdout so a Python error
	// ends up in the failure message of the status assertion.
	std::string	cmd = std::string("python3 '") + KALTRION_SOURCE_DIR + "/tests/kaltrion-lib/records_layout.py' 2>&1";
	std::string	out;
	char		buf[512];
	// If the shell cannot be started, popen returns null; status becomes -1 and the caller's check
	// for 0 fails with an empty output.
	FILE*		f = popen(cmd.c_str(), "r");

	if(!f){
		status = -1;
		return out;
	}
	// Lines longer than the 512-byte buffer arrive in several pieces, but each piece is appended,
	// so out still holds the whole output.
	while(fgets(buf, sizeof(buf), f))
		out += buf;
	// pclose returns the shell's wait status: 0 only when the script ran and exited with 0, so a
	// missing python3 or a failing script is caught here.
	status = pclose(f);
	return out;
}

// A record constructed over memory that held other bytes.
template <class R>
void expectZeroFilled(const char* name){
	// alignas gives placement new storage aligned for R, since a plain unsigned char array is only
	// byte-aligned.
	alignas(R) unsigned char	mem[sizeof(R)];

	// 0xA5 in every byte, padding included, means any byte the constructor does not write stays
	// nonzero and is reported.
	memset(mem, 0xA5, sizeof(mem));
	R*	r = new (mem) R;
	for(size_t i = 0; i < sizeof(R); i++){
		// Only the first nonzero byte is reported per record, to keep one failure per record.
		if(mem[i] != 0){
			ADD_FAILURE() << name << " byte " << i << " is " << int(mem[i]) << " after construction";
			break;
		}
	}
	// Placement new needs an explicit destructor call; the storage itself is the stack array and
	// is not freed.
	r->~R();
}

}

// Parses lines of the form "R record size align" and "F record field offset bytes"; lines of any
// other kind are skipped.
TEST(KaltrionRecords, ImagesMatchTheIndependentDescription){
	int			status = 0;
	std::string		out = runLayoutScript(status);
	std::istringstream	in(out);
	std::string		line;
	std::map<std::string, std::pair<size_t, size_t>>	records;
	std::map<std::string, std::pair<size_t, size_t>>	fields;

	// Checked before parsing, so a failed script run shows its whole output instead of a series of
	// missing-record failures.
	ASSERT_EQ(0, status) << out;
	while(std::getline(in, line)){
		std::istringstream	ls(line);
		std::string		kind, record, field, typeName;
		size_t			a = 0, b = 0;

		ls >> kind >> record;
		if(kind == "R"){
			ls >> a >> b;
			records[record] = { a, b };
		}
		else if(kind == "F"){
			ls >> field >> a >> b;
			fields[record + "." + field] = { a, b };
		}
	}

	// Together with the lookup of every table entry, equal counts mean the script lists no record
	// the table lacks, as long as the table has no duplicates.
	ASSERT_EQ(sizeof(recordLayouts) / sizeof(recordLayouts[0]), records.size());
	for(const RecordLayout& r : recordLayouts){
		// ASSERT first, because records[] on a missing key would insert a zero pair and give
		// misleading size failures.
		ASSERT_TRUE(records.count(r.record)) << r.record;
		EXPECT_EQ(records[r.record].first, r.size) << r.record;
		EXPECT_EQ(records[r.record].second, r.align) << r.record;
	}

	ASSERT_EQ(sizeof(fieldLayouts) / sizeof(fieldLayouts[0]), fields.size());
	for(const FieldLayout& f : fieldLayouts){
		std::string	key = std::string(f.record) + "." + f.field;
		ASSERT_TRUE(fields.count(key)) << key;
		EXPECT_EQ(fields[key].first, f.offset) << key;
		EXPECT_EQ(fields[key].second, f.bytes) << key;
	}
}

// Fixed offsets for fields placed after padding. For DataBlock: time 8 + source 2 + status 2 +
// numChannels 2 + numSamples 2 + sequence 4 + type 1 + spare 7 = 28.
TEST(KaltrionRecords, OffsetsBehindAlignmentGaps){
	EXPECT_EQ(24u, offsetof(MeasurementConfig, sampleRate));
	EXPECT_EQ(8u, offsetof(CalibrateInfo, calibrateFrequency));
	EXPECT_EQ(104u, offsetof(InfoBlock, measureConfig));
	EXPECT_EQ(56u, offsetof(ChannelConfig, calibOffset));
	EXPECT_EQ(28u, offsetof(DataBlock, data));
	EXPECT_EQ(28u, offsetof(DataBlockProc, analogueData));
}

// Each record is built over 0xA5-filled memory, so this fails if any constructor leaves a byte,
// padding included, unwritten.
TEST(KaltrionRecords, ConstructionZeroFillsTheWholeImage){
	expectZeroFilled<Version>("Version");
	expectZeroFilled<NodeInfo>("NodeInfo");
	expectZeroFilled<NodeStatus>("NodeStatus");
	expectZeroFilled<BoardConfig>("BoardConfig");
	expectZeroFilled<ChannelConfig>("ChannelConfig");
	expectZeroFilled<Information>("Information");
	expectZeroFilled<AlarmConfig>("AlarmConfig");
	expectZeroFilled<Configuration>("Configuration");
	expectZeroFilled<ConfigItem>("ConfigItem");
	expectZeroFilled<MeasurementConfig>("MeasurementConfig");
	expectZeroFilled<DataBlock>("DataBlock");
	expectZeroFilled<DataProc>("DataProc");
	expectZeroFilled<DataBlockProc>("DataBlockProc");
	expectZeroFilled<InfoBlock>("InfoBlock");
	expectZeroFilled<AwgConfig>("AwgConfig");
	expectZeroFilled<FilesysInfo>("FilesysInfo");
	expectZeroFilled<FileInfo>("FileInfo");
	expectZeroFilled<FileData>("FileData");
	expectZeroFilled<CalibrateInfo>("CalibrateInfo");

	// Ordinary construction, then the time-typed members are read back through their accessors,
	// which must all give zero.
	NodeStatus	s;
	BoardConfig	b;
	Information	i;
	FileInfo	f;
	EXPECT_EQ(0u, s.time.getMicroSeconds());
	EXPECT_EQ(0u, b.buildTime.getSeconds());
	EXPECT_EQ(0u, b.calibTime.getSeconds());
	EXPECT_EQ(0u, i.time.getMicroSeconds());
	EXPECT_EQ(0u, i.calibTime.getSeconds());
	EXPECT_EQ(0u, f.time.getSeconds());
}

// Builds a DataBlock image byte by byte and copies it into the record, so every field is read from
// its fixed offset as a little-endian value.
TEST(KaltrionRecords, ImagesAreLittleEndianAtTheirOffsets){
	// Bytes as a peer writes them, read back through the record.
	unsigned char	img[sizeof(DataBlock)] = {};
	const unsigned char	head[28] = {
		0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,	// time
		0x03, 0x00,					// source
		0x04, 0x00,					// status: StatusRun
		0x10, 0x00,					// numChannels
		0x0D, 0x00,					// numSamples
		0x78, 0x56, 0x34, 0x12,				// sequence
		0x01,						// type: DataType407k
		0, 0, 0, 0, 0, 0, 0				// spare
	};
	// Only the 28-byte head and one float are written; every other byte stays zero from the
	// initializer.
	memcpy(img, head, sizeof(head));
	const float	one = 1.0f;
	// 28 + 116 * 4 = 492 is the byte offset of data[116], which is the last float when
	// DataBlockNumWords is 117 (13 * 9, checked below).
	memcpy(img + 28 + 116 * 4, &one, 4);

	DataBlock	b;
	// The cast to void* copies raw bytes into a record that has a constructor, which overwrites
	// the zero fill with the image.
	memcpy(static_cast<void*>(&b), img, sizeof(b));
	// Byte 0x08 comes first, so a little-endian read gives 0x0102030405060708.
	EXPECT_EQ(0x0102030405060708ull, b.time);
	EXPECT_EQ(3, b.source);
	EXPECT_EQ(StatusRun, b.status);
	EXPECT_EQ(16, b.numChannels);
	EXPECT_EQ(13, b.numSamples);
	EXPECT_EQ(0x12345678u, b.sequence);
	EXPECT_EQ(DataType407k, b.type);
	EXPECT_EQ(1.0f, b.data[116]);

	// The same head read as a processed block.
	DataBlockProc	p;
	// DataBlockProc has the same 28-byte head, so time, sequence and type come out the same as for
	// DataBlock.
	memcpy(static_cast<void*>(&p), img, sizeof(p));
	EXPECT_EQ(b.time, p.time);
	EXPECT_EQ(b.sequence, p.sequence);
	EXPECT_EQ(b.type, p.type);
}

// Nine channels of 13 samples: 9 * 13 = 117 floats, the whole data array.
TEST(KaltrionRecords, RawBlockOfThirteenSamplesFillsAllWords){
	DataBlock	b;
	b.numChannels = 9;
	b.numSamples = 13;
	for(unsigned int s = 0; s < b.numSamples; s++){
		for(unsigned int c = 0; c < b.numChannels; c++)
			b.data[s * b.numChannels + c] = float(s * 100 + c);
	}
	EXPECT_EQ(DataBlockNumWords, 13u * 9u);
	// The last word is s = 12, c = 8: 12 * 100 + 8 = 1208.
	EXPECT_EQ(1208.0f, b.data[116]);
	EXPECT_EQ(sizeof(b.data) / sizeof(b.data[0]), size_t(b.numChannels) * b.numSamples);
	// A 16-channel head of 13 samples describes more floats than the wire record holds.
	EXPECT_GT(16u * 13u, DataBlockNumWords);
}

// Copy construction and copy assignment must both reproduce the image byte for byte; memcmp over
// the whole size also compares spare bytes and padding.
TEST(KaltrionRecords, CopiesKeepTheImage){
	Configuration	a;
	a.version = 7;
	recordTextSet(a.name, "unit-a");
	a.alarms[15].levelLow = -2.5f;
	// A spare byte is set so that a copy that skipped spare fields would fail the memcmp and the
	// direct check.
	a.spare4[0] = 'z';

	Configuration	b = a;
	Configuration	c;
	c = a;
	EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
	EXPECT_EQ(0, memcmp(&a, &c, sizeof(a)));
	EXPECT_EQ('z', c.spare4[0]);
	EXPECT_STREQ("unit-a", recordText(c.name).retStr());
}

// recordText reads at most the field's size, so a field full to its last byte gives all 12
// characters without running into serialNumber.
TEST(KaltrionRecords, TextFieldsNeverReadPastTheirEnd){
	NodeInfo	n;

	// Full to the last byte, no NUL, and the next field is not empty either.
	memcpy(n.variant, "ABCDEFGHIJKL", 12);
	memcpy(n.serialNumber, "SN0123456789", 12);
	BString	v = recordText(n.variant);
	EXPECT_EQ(12, v.len());
	EXPECT_STREQ("ABCDEFGHIJKL", v.retStr());
	// serialNumber directly follows variant, so a read running past variant would have shown here
	// as a longer variant text.
	EXPECT_STREQ("SN0123456789", recordText(n.serialNumber).retStr());

	// A NUL ends the text, whatever follows it in the field.
	memcpy(n.variant, "ab\0defghijkl", 12);
	// The embedded NUL ends the text at 2, although the rest of the field is not zero.
	EXPECT_EQ(2, recordText(n.variant).len());
	EXPECT_STREQ("ab", recordText(n.variant).retStr());

	// A field at the very end of its memory: a read past it would be caught
	// by the address sanitizer build.
	BChar*	heap = new BChar[16];
	memset(heap, 'q', 16);
	// The reference-to-array form takes its length, 16, from the type; the next line gives the
	// same length explicitly as a pointer and count.
	EXPECT_EQ(16, recordText(*reinterpret_cast<BChar (*)[16]>(heap)).len());
	EXPECT_EQ(16, recordText(heap, 16).len());
	delete [] heap;

	// Empty.
	memset(n.variant, 0, sizeof(n.variant));
	EXPECT_EQ(0, recordText(n.variant).len());
	EXPECT_STREQ("", recordText(n.variant).retStr());
}

// recordTextSet writes the text and NUL-fills the rest of the field; the 'x' fill shows those
// trailing bytes are cleared too.
TEST(KaltrionRecords, TextFieldsAreSetWithinTheirSize){
	ChannelConfig	c;

	memset(c.siUnits, 'x', sizeof(c.siUnits));
	recordTextSet(c.siUnits, "mV");
	EXPECT_EQ(0, memcmp(c.siUnits, "mV\0\0\0\0\0\0", 8));

	// Longer than the field: cut to the size less one, NUL in the last byte.
	recordTextSet(c.siUnits, "0123456789");
	// Ten characters into an 8-byte field: seven are kept and byte 7 is the NUL.
	EXPECT_EQ(0, memcmp(c.siUnits, "0123456\0", 8));
	EXPECT_STREQ("0123456", recordText(c.siUnits).retStr());
	// calibOffset lies just past siUnits and its padding (offset 56, checked above); it keeps the
	// 0.0 from construction, so the cut stayed inside the field.
	EXPECT_EQ(0.0, c.calibOffset);		// the field behind the gap is untouched

	recordTextSet(c.siUnits, "");
	EXPECT_EQ(0, memcmp(c.siUnits, "\0\0\0\0\0\0\0\0", 8));
}

// Default construction gives empty strings; copies and moves must carry both strings, and the
// copied-from d1 keeps its values.
TEST(KaltrionRecords, UnitDevice){
	KaltrionUnitDevice	d0;
	EXPECT_STREQ("", d0.serialNumber.retStr());
	EXPECT_STREQ("", d0.device.retStr());

	KaltrionUnitDevice	d1("K0001", "tcp://127.0.0.1");
	KaltrionUnitDevice	d2(d1);
	KaltrionUnitDevice	d3;
	d3 = d1;
	KaltrionUnitDevice	d4(std::move(d2));
	KaltrionUnitDevice	d5;
	d5 = std::move(d3);
	EXPECT_STREQ("K0001", d1.serialNumber.retStr());
	EXPECT_STREQ("K0001", d4.serialNumber.retStr());
	EXPECT_STREQ("tcp://127.0.0.1", d4.device.retStr());
	EXPECT_STREQ("K0001", d5.serialNumber.retStr());
	EXPECT_STREQ("tcp://127.0.0.1", d5.device.retStr());

	// With only a serial number, device stays empty.
	KaltrionUnitDevice	d6("K0002");
	EXPECT_STREQ("K0002", d6.serialNumber.retStr());
	EXPECT_STREQ("", d6.device.retStr());
}

// A bool byte other than 0 or 1 cannot be read as a bool; fixBools must turn every nonzero alarm
// byte into 1.
TEST(KaltrionRecords, BoolBytesFromOutsideAreMadeValid){
	// A processed block from a unit whose alarm bytes hold 0, 1, 2 and 0xFF.
	DataBlockProc	p;
	unsigned char	img[sizeof(DataBlockProc)] = {};
	const unsigned char	alarms[8] = { 0, 1, 2, 0xFF, 0, 0x80, 1, 0 };

	// Each alarm byte sits at offsetof(analogueData) + i * sizeof(DataProc) + offsetof(alarm); for
	// example, i = 3 places 0xFF in the fourth DataProc.
	for(unsigned int i = 0; i < 8; i++)
		img[offsetof(DataBlockProc, analogueData) + i * sizeof(DataProc) + offsetof(DataProc, alarm)] = alarms[i];
	// The image is copied in as raw bytes, so before fixBools the alarm members hold the
	// out-of-range values, as they would arrive from a unit.
	memcpy(static_cast<void*>(&p), img, sizeof(p));

	fixBools(p);
	for(unsigned int i = 0; i < 8; i++){
		unsigned char	b;
		// memcpy reads the raw byte without loading it as a bool, so the check sees whether
		// fixBools stored exactly 1.
		memcpy(&b, &p.analogueData[i].alarm, 1);
		EXPECT_EQ(alarms[i] ? 1 : 0, b) << i;
		EXPECT_EQ(alarms[i] != 0, p.analogueData[i].alarm) << i;
	}
}
