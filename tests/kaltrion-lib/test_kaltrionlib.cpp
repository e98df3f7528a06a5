/*******************************************************************************
 *	test_kaltrionlib.cpp	JSON texts of the KaltrionLib object and the
 *				member-table converter
 *******************************************************************************
 */
#include "KaltrionLib.h"
#include "GermanLocale.h"
#include "TestSkip.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <math.h>
#include <string.h>
#include <string>

using namespace KaltrionApi;

namespace {

// Builds the std::string from len() rather than stopping at the first NUL, so any stray NUL in the
// output would show up in the comparison.
std::string str(const BString& s){
	return std::string(s.retStr(), s.len());
}

// Counts the separators in a JSON text. A Version object gives 3 and an AlarmConfig 4, and any
// extra comma would show a leaked field or a decimal comma.
size_t commas(const std::string& s){
	return std::count(s.begin(), s.end(), ',');
}

Version version(BUInt8 type, BUInt8 v0, BUInt8 v1, BUInt8 v2){
	Version	v;

	v.type = type;
	v.ver0 = v0;
	v.ver1 = v1;
	v.ver2 = v2;
	return v;
}

// spare is set to 0xEE so that any output of it would show. The casts let mode and output hold
// values that are not enumerators.
AlarmConfig alarm(BUInt8 mode, BUInt8 output, BUInt8 channel, float high, float low){
	AlarmConfig	a;

	a.mode = static_cast<AlarmMode>(mode);
	a.output = static_cast<AlarmOutput>(output);
	a.outputChannel = channel;
	a.spare = 0xEE;
	a.levelHigh = high;
	a.levelLow = low;
	return a;
}

const float	finf = std::numeric_limits<float>::infinity();
const float	fnan = std::numeric_limits<float>::quiet_NaN();

}

TEST(KaltrionLib, VersionForms){
	struct Case {
		const char*	name;
		Version		v;
		const char*	text;
	};
	const Case	cases[] = {
		{ "hardwareVersion", version(1, 2, 3, 4), "\"hardwareVersion\":{\"type\":1,\"ver0\":2,\"ver1\":3,\"ver2\":4}" },
		{ "", version(1, 2, 3, 4), "{\"type\":1,\"ver0\":2,\"ver1\":3,\"ver2\":4}" },
		{ "v", version(255, 255, 255, 255), "\"v\":{\"type\":255,\"ver0\":255,\"ver1\":255,\"ver2\":255}" },
		{ "", version(0, 0, 0, 0), "{\"type\":0,\"ver0\":0,\"ver1\":0,\"ver2\":0}" },
	};

	for(const Case& c : cases){
		std::string	t = str(toBStringJson(c.name, c.v));

		EXPECT_EQ(t, c.text);
		// Four members give three commas.
		EXPECT_EQ(commas(t), 3u) << t;
		// The member table gives the same object.
		EXPECT_EQ(t, str(toBStringJson(c.name, Version::getMembers(), &c.v, BList<BString>())));
	}
}

TEST(KaltrionLib, AlarmConfigForms){
	struct Case {
		const char*	name;
		AlarmConfig	a;
		const char*	text;
	};
	const Case	cases[] = {
		{ "alarm0", alarm(AlarmModeHigh, AlarmOutputRelayOn, 3, 1.5f, -0.25f),
		  "\"alarm0\":{\"mode\":\"High\",\"output\":\"RelayOn\",\"outputChannel\":3,\"levelHigh\":1.5,\"levelLow\":-0.25}" },
		{ "", alarm(AlarmModeRange, AlarmOutputDioLow, 255, 0.1f, -1e-7f),
		  "{\"mode\":\"Range\",\"output\":\"DioLow\",\"outputChannel\":255,\"levelHigh\":0.1,\"levelLow\":-1e-07}" },
		// A mode and an output that are no enumerators, levels JSON has no number for.
		{ "a", alarm(9, 200, 0, fnan, finf),
		  "\"a\":{\"mode\":\"Uknown\",\"output\":\"Uknown\",\"outputChannel\":0,\"levelHigh\":null,\"levelLow\":null}" },
		{ "", alarm(AlarmModeOff, AlarmOutputOff, 0, -finf, 1e30f),
		  "{\"mode\":\"Off\",\"output\":\"Off\",\"outputChannel\":0,\"levelHigh\":null,\"levelLow\":1e+30}" },
	};

	for(const Case& c : cases){
		std::string	t = str(toBStringJson(c.name, c.a));

		EXPECT_EQ(t, c.text);
		EXPECT_EQ(commas(t), 4u) << t;
		// spare is in the record but must not appear in the JSON.
		EXPECT_EQ(t.find("spare"), std::string::npos);
		EXPECT_EQ(t, str(toBStringJson(c.name, AlarmConfig::getMembers(), &c.a, BList<BString>())));
	}
}

TEST(KaltrionLib, NumberPairs){
	struct Case {
		float		v;
		const char*	text;
	};
	// Integer-valued floats have no point, exponents carry a sign and two digits, -0 keeps its
	// sign, and every NaN or infinity is null.
	const Case	floats[] = {
		{ 1.5f, "1.5" }, { -0.25f, "-0.25" }, { 0.1f, "0.1" }, { -1e-7f, "-1e-07" },
		{ 1e30f, "1e+30" }, { 100.0f, "100" }, { 16777216.0f, "16777216" }, { 0.0f, "0" },
		{ -0.0f, "-0" }, { 3.4028235e38f, "3.4028235e+38" }, { 1e-45f, "1e-45" },
		{ 1.17549435e-38f, "1.1754944e-38" }, { fnan, "null" }, { -fnan, "null" },
		{ finf, "null" }, { -finf, "null" },
	};

	for(const Case& c : floats)
		EXPECT_EQ(str(toBStringJson("x", c.v)), std::string("\"x\":") + c.text) << c.v;

	// A BUInt8 is written as a number, not as a character.
	EXPECT_EQ(str(toBStringJson("n", BUInt8(0))), "\"n\":0");
	EXPECT_EQ(str(toBStringJson("n", BUInt8(255))), "\"n\":255");
	// As the enumeration pairs: the name is always written.
	EXPECT_EQ(str(toBStringJson("", BUInt8(7))), "\"\":7");
	EXPECT_EQ(str(toBStringJson("", 2.5f)), "\"\":2.5");
}

// A Qt program runs under the user's locale: no number may take its decimal comma.
TEST(KaltrionLib, GermanLocaleKeepsThePoint){
	std::string	why;

	// When the German locale cannot be set, the test is skipped with the reason setGermanLocale
	// gave.
	if(!setGermanLocale(why))
		KALTRION_SKIP_MISSING(why);
	// Under a decimal comma, 1.5 and -1234.5 would each add a comma, so the comma count of 4
	// catches that too.
	std::string	t = str(toBStringJson("a", alarm(AlarmModeLow, AlarmOutputDioHigh, 1, 1.5f, -1234.5f)));

	EXPECT_EQ(t, "\"a\":{\"mode\":\"Low\",\"output\":\"DioHigh\",\"outputChannel\":1,\"levelHigh\":1.5,\"levelLow\":-1234.5}");
	EXPECT_EQ(commas(t), 4u);
	// resetLocale runs after failed EXPECTs as well, since those do not return.
	resetLocale();
}

TEST(KaltrionLib, NodeInfoForm){
	NodeInfo	n;

	n.apiVersion = 2;
	n.hardwareVersion = version(1, 1, 0, 0);
	n.fpgaVersion = version(2, 3, 4, 5);
	n.wifiVersion = version(0, 255, 0, 1);
	n.softwareVersion = version(3, 1, 2, 3);
	recordTextSet(n.variant, "407k");
	recordTextSet(n.serialNumber, "K4071234");
	n.securityMode = SecurityModeFull;
	// spare is filled with 0x55 and must not be written.
	memset(n.spare, 0x55, sizeof(n.spare));

	const std::string	object = "{\"apiVersion\":2,"
		"\"hardwareVersion\":{\"type\":1,\"ver0\":1,\"ver1\":0,\"ver2\":0},"
		"\"fpgaVersion\":{\"type\":2,\"ver0\":3,\"ver1\":4,\"ver2\":5},"
		"\"wifiVersion\":{\"type\":0,\"ver0\":255,\"ver1\":0,\"ver2\":1},"
		"\"softwareVersion\":{\"type\":3,\"ver0\":1,\"ver1\":2,\"ver2\":3},"
		"\"variant\":\"407k\",\"serialNumber\":\"K4071234\",\"securityMode\":\"Full\"}";

	EXPECT_EQ(str(toBStringJson("nodeInfo", n)), "\"nodeInfo\":" + object);
	EXPECT_EQ(str(toBStringJson("", n)), object);

	// An access level that is no enumerator.
	n.securityMode = static_cast<SecurityMode>(77);
	// Searches only for the end of the object, since the rest matches the text above.
	EXPECT_NE(str(toBStringJson("", n)).find("\"securityMode\":\"Uknown\"}"), std::string::npos);
}

// Text fields come from the unit: escaped, checked as UTF-8, bounded by the field.
TEST(KaltrionLib, TextFields){
	struct Case {
		const char*	bytes;		///< Up to 12 bytes of NodeInfo.variant
		unsigned int	len;
		const char*	json;		///< The JSON string, quotes included
	};
	const Case	cases[] = {
		{ "a\"b\\c", 5, "\"a\\\"b\\\\c\"" },
		{ "\b\f\n\r\t\x01\x1f\x7f", 8, "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"" },
		{ "\xff\xfe", 2, "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
		{ "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9, "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"" },
		{ "\x80z", 2, "\"\xef\xbf\xbdz\"" },
		{ "\xe2\x82" "A", 3, "\"\xef\xbf\xbd" "A\"" },		// cut sequence: one U+FFFD
		{ "\xc0\x80", 2, "\"\xef\xbf\xbd\xef\xbf\xbd\"" },		// overlong
		{ "\xed\xa0\x80", 3, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },	// surrogate
		{ "\xf4\x90\x80\x80", 4, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },	// past U+10FFFF
		{ "\xf5" "a", 2, "\"\xef\xbf\xbd" "a\"" },
		{ "ab\0cd", 5, "\"ab\"" },						// ends at the first NUL
		{ "", 0, "\"\"" },
	};

	for(const Case& c : cases){
		NodeInfo	n;

		// Only len bytes are copied into the default-constructed NodeInfo.
		memcpy(n.variant, c.bytes, c.len);
		std::string	t = str(toBStringJson("", n));
		// The empty serialNumber after it shows the variant ended where expected.
		std::string	want = std::string("\"variant\":") + c.json + ",\"serialNumber\":\"\"";

		EXPECT_NE(t.find(want), std::string::npos) << "case " << (&c - cases) << ": " << t;
	}
}

// A field full to its last byte: exactly its bytes, nothing of the next field,
// even when its last byte starts a sequence the next field would complete.
TEST(KaltrionLib, FullTextFieldIsNotReadPast){
	NodeInfo	n;

	// Twelve bytes with no NUL, and the last one, 0xC3, begins a two-byte sequence.
	memcpy(n.variant, "ABCDEFGHIJK\xc3", 12);
	// It begins with 0xA9, which would complete the variant's 0xC3 if the reader crossed the field
	// boundary; instead each half becomes its own U+FFFD.
	memcpy(n.serialNumber, "\xa9KLMNOPQRSTU", 12);
	n.securityMode = SecurityModeConfig;

	std::string	t = str(toBStringJson("", n));

	EXPECT_NE(t.find("\"variant\":\"ABCDEFGHIJK\xef\xbf\xbd\","), std::string::npos) << t;
	EXPECT_NE(t.find("\"serialNumber\":\"\xef\xbf\xbdKLMNOPQRSTU\",\"securityMode\":\"Config\"}"), std::string::npos) << t;

	// A full serial number with no NUL ends at its twelfth byte.
	memcpy(n.serialNumber, "K40712345678", 12);
	t = str(toBStringJson("", n));
	EXPECT_NE(t.find("\"serialNumber\":\"K40712345678\",\"securityMode\""), std::string::npos) << t;
}

// The converter on tables other than the three records: arrays, nested
// records, Bool, times, and rows it has no layout for.
TEST(KaltrionLib, MemberTableForms){
	DataProc	p;

	p.mean = 0.5f;
	p.rms = fnan;
	p.peakHigh = 2;
	p.peakLow = -2;
	// memset puts a raw 2 into the Bool, which ordinary assignment would not.
	memset(&p.alarm, 2, 1);		// any non-zero byte from outside is true
	EXPECT_EQ(str(toBStringJson("p", DataProc::getMembers(), &p, BList<BString>())),
		"\"p\":{\"mean\":0.5,\"rms\":null,\"peakHigh\":2,\"peakLow\":-2,\"alarm\":true}");

	FileInfo	f;

	recordTextSet(f.name, "/data/log1");
	f.time = BTime(1700000000);
	f.fileType = FileTypeFile;
	// The largest 64-bit value must print exactly, with no float rounding.
	f.fileLength = 18446744073709551615ull;
	EXPECT_EQ(str(toBStringJson("", FileInfo::getMembers(), &f, BList<BString>())),
		"{\"name\":\"/data/log1\",\"time\":1700000000,\"fileType\":\"File\",\"fileLength\":18446744073709551615}");

	NodeStatus	s;

	// BTimeUs is written as its integer count, here microseconds, as BTime above is written in
	// seconds.
	s.time = BTimeUs(1700000000123456ul);
	s.status = StatusRun;
	s.mode = static_cast<Mode>(6);
	// status is written as a number (4), not as text, while the unknown mode becomes "Uknown".
	EXPECT_EQ(str(toBStringJson("", NodeStatus::getMembers(), &s, BList<BString>())),
		"{\"time\":1700000000123456,\"status\":4,\"error\":0,\"errorStr\":\"\",\"mode\":\"Uknown\",\"ethernetStatus\":0,\"wifiStatus\":0}");

	Configuration	c;

	// Sets the last of the eight digitalPins.
	c.digitalPins[7] = 9;
	c.alarms[15] = alarm(AlarmModeLow, AlarmOutputRelayOff, 4, 1, 0.5f);
	std::string	t = str(toBStringJson("", Configuration::getMembers(), &c, BList<BString>()));

	EXPECT_NE(t.find("\"digitalPins\":[0,0,0,0,0,0,0,9],"), std::string::npos) << t;
	// alarms[15] is the last array element: its object closes the array, and mqttMode follows.
	EXPECT_NE(t.find("{\"mode\":\"Low\",\"output\":\"RelayOff\",\"outputChannel\":4,\"levelHigh\":1,\"levelLow\":0.5}],\"mqttMode\""),
		std::string::npos) << t;
	EXPECT_EQ(t.find("spare"), std::string::npos);

	BoardConfig	b;

	// Doubles print like floats: 0.1 and not its full binary expansion.
	b.calibDacScales[1] = 0.1;
	t = str(toBStringJson("", BoardConfig::getMembers(), &b, BList<BString>()));
	EXPECT_NE(t.find("\"calibDacScales\":[0,0.1],"), std::string::npos) << t;
}

TEST(KaltrionLib, RowsWithoutLayoutAreNull){
	struct Image {
		BInt8		i8;
		char		c;
		BInt16		i16;
		BInt64		i64;
		BUInt32		words[2];
	};
	// Each row gives a type, a composition, a byte offset, a count, a type name and a member name,
	// and a row with a null member name ends the table. String rows, list rows and BTypeNone rows
	// have no layout and print as null; a fixed array prints as a JSON array.
	const BObjMember	table[] = {
		{ BTypeInt8, BTypeCompSingle, offsetof(Image, i8), 1, "Int8", "i8" },
		{ BTypeChar, BTypeCompSingle, offsetof(Image, c), 1, "Char", "c" },
		{ BTypeInt16, BTypeCompSingle, offsetof(Image, i16), 1, "Int16", "i16" },
		{ BTypeInt64, BTypeCompSingle, offsetof(Image, i64), 1, "Int64", "i64" },
		{ BTypeString, BTypeCompSingle, 0, 1, "String", "string" },
		{ BTypeUInt32, BTypeCompList, offsetof(Image, words), 2, "UInt32", "list" },
		{ BTypeNone, BTypeCompSingle, 0, 1, "NoSuchType", "unknown" },
		{ BTypeNone, BTypeCompSingle, 0, 1, 0, "noTypeName" },
		{ BTypeUInt32, BTypeCompArrayFixed, offsetof(Image, words), 2, "UInt32", "words" },
		{ BTypeNone, BTypeCompSingle, 0, 0, 0, 0 }
	};
	// Minimum signed values, a quote character and the largest 32-bit word test sign, escaping and
	// width.
	Image		im = { -128, '"', -32768, std::numeric_limits<BInt64>::min(), { 1, 4294967295u } };

	EXPECT_EQ(str(toBStringJson("", table, &im, BList<BString>())),
		"{\"i8\":-128,\"c\":\"\\\"\",\"i16\":-32768,\"i64\":-9223372036854775808,\"string\":null,"
		"\"list\":null,\"unknown\":null,\"noTypeName\":null,\"words\":[1,4294967295]}");

	// A table holding only its terminator gives an empty object.
	const BObjMember	empty[] = { { BTypeNone, BTypeCompSingle, 0, 0, 0, 0 } };

	EXPECT_EQ(str(toBStringJson("e", empty, &im, BList<BString>())), "\"e\":{}");
}
