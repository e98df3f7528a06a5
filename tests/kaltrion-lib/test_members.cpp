/*******************************************************************************
 *	test_members.cpp	Member tables of the API records
 *******************************************************************************
 */
#include "KaltrionD.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

// Checks the member tables of the API records against an independent description printed by a
// Python script, and walks them the way a generic writer would. describedRows runs the script and
// turns its R and F lines into row strings with rowText. The first test compares these strings
// with the compiled tables listed in tables. Further tests check the all-zero end row, that each
// table's pointer stays the same, chosen rows in full, and dump, which follows nested records
// through membersOf to rebuild a NodeInfo as text.
struct TableOf {
	const char*		record;
	// Called more than once per record: the end-row test expects both calls to return the same
	// pointer.
	const BObjMember*	(*members)();
	unsigned int		rows;		///< Rows before the end row
};

// The record name is stringized so that membersOf can find a nested record from a row's typeName
// text.
#define TABLE(R, n)	{ #R, &R::getMembers, n }

const TableOf tables[] = {
	TABLE(Version, 4), TABLE(NodeInfo, 8), TABLE(NodeStatus, 7), TABLE(BoardConfig, 16),
	TABLE(ChannelConfig, 16), TABLE(Information, 17), TABLE(AlarmConfig, 5),
	TABLE(Configuration, 31), TABLE(ConfigItem, 3), TABLE(MeasurementConfig, 15),
	TABLE(DataBlock, 8), TABLE(DataProc, 5), TABLE(DataBlockProc, 9), TABLE(InfoBlock, 10),
	TABLE(AwgConfig, 8), TABLE(FilesysInfo, 3), TABLE(FileInfo, 4), TABLE(FileData, 2),
	TABLE(CalibrateInfo, 5)
};

#undef TABLE

// Linear search by record name; names not in tables, such as the enumerations SecurityMode or
// DataType, return null, so dump never recurses into them.
const BObjMember* membersOf(const std::string& record){
	for(const TableOf& t : tables){
		if(record == t.record)
			return t.members();
	}
	return 0;
}

// The element type a type name stands for; BTypeNone for enumerations and records.
BType typeOfName(const std::string& n){
	static const std::map<std::string, BType>	names = {
		{ "UInt8", BTypeUInt8 }, { "UInt16", BTypeUInt16 }, { "UInt32", BTypeUInt32 },
		{ "Int32", BTypeInt32 }, { "UInt64", BTypeUInt64 }, { "Float32", BTypeFloat32 },
		{ "Float64", BTypeFloat64 }, { "Char", BTypeChar }, { "Bool", BTypeBool },
		{ "Time", BTypeTime }, { "TimeUs", BTypeTimeUs }
	};
	auto	i = names.find(n);
	// Unknown names give BTypeNone, the type the tables use for enumerations and nested records.
	return (i == names.end()) ? BTypeNone : i->second;
}

bool isSpare(const std::string& n){
	// True for "spare" followed by digits only or by nothing: "spare" and "spare4" match, "spares"
	// and "spare4x" do not.
	return n.compare(0, 5, "spare") == 0 && n.find_first_not_of("0123456789", 5) == std::string::npos;
}

std::string rowText(const BObjMember& m){
	std::ostringstream	s;
	// One text line per row, so both sides compare as vectors of strings and a mismatch shows the
	// whole row; the two enum fields print as numbers.
	s << m.name << " " << m.dataOffset << " " << m.typeName << " " << m.size << " " << m.type << " " << m.typeComp;
	return s.str();
}

// Field rows of every record as the independent description gives them, spares left out.
std::map<std::string, std::vector<std::string>> describedRows(std::string& errors){
	// Standard error is merged into the pipe, so script messages reach the else branch below and
	// end up in errors.
	std::string	cmd = std::string("python3 '") + KALTRION_SOURCE_DIR + "/tests/kaltrion-lib/records_layout.py' 2>&1";
	std::map<std::string, std::vector<std::string>>	rows;
	char		buf[512];
	FILE*		f = popen(cmd.c_str(), "r");

	if(!f){
		errors = "cannot run python3";
		return rows;
	}
	while(fgets(buf, sizeof(buf), f)){
		std::istringstream	ls(buf);
		std::string		kind, record, field, typeName;
		unsigned int		offset = 0, bytes = 0, count = 0;

		ls >> kind;
		if(kind == "R"){
			ls >> record;
			// An empty entry is still created, so a record whose fields are all spares counts
			// toward the record total.
			rows[record];
		}
		else if(kind == "F"){
			ls >> record >> field >> offset >> bytes >> typeName >> count;
			if(isSpare(field))
				continue;
			// Field order is type, composition, offset, size, typeName, name; a count above 1
			// becomes a fixed array. The c_str pointers are read only by rowText in this same
			// iteration.
			BObjMember	m = { typeOfName(typeName), count > 1 ? BTypeCompArrayFixed : BTypeCompSingle,
				BUInt16(offset), BUInt16(count), typeName.c_str(), field.c_str() };
			rows[record].push_back(rowText(m));
		}
		else {
			// Any line that is neither R nor F is taken as error text, which fails the test's
			// first assertion.
			errors += buf;
		}
	}
	if(pclose(f) != 0)
		errors += "records_layout.py failed";
	return rows;
}

// A generic text dump of a record through the tables: what a JSON writer does.
void dump(std::ostringstream& out, const BObjMember* members, const BUInt8* data){
	out << "{";
	// Stops at the end row, whose name is null.
	for(const BObjMember* m = members; m->name; m++){
		const BUInt8*	p = data + m->dataOffset;

		out << (m == members ? "" : " ") << m->name << "=";
		if(m->type == BTypeChar && m->typeComp == BTypeCompArrayFixed){
			// The field's size is passed, so a full field without a NUL, like the 12 bytes of
			// variant, prints in full.
			out << recordText(reinterpret_cast<const BChar*>(p), m->size).retStr();
		}
		else if(m->type == BTypeUInt8){
			out << unsigned(*p);
		}
		else if(m->type == BTypeUInt32){
			BUInt32	v;
			memcpy(&v, p, sizeof(v));
			out << v;
		}
		else if(m->type == BTypeNone && membersOf(m->typeName)){
			dump(out, membersOf(m->typeName), p);
		}
		else if(!strcmp(m->typeName, "SecurityMode")){
			out << toBString(static_cast<SecurityMode>(*p)).retStr();
		}
		else {
			out << "?";
		}
	}
	out << "}";
}

}

TEST(KaltrionMembers, TablesMatchTheIndependentDescription){
	std::string	errors;
	auto		rows = describedRows(errors);

	ASSERT_EQ("", errors);
	// Every described record must have a table and the reverse, so both counts must agree.
	ASSERT_EQ(sizeof(tables) / sizeof(tables[0]), rows.size());
	for(const TableOf& t : tables){
		std::vector<std::string>	got;
		for(const BObjMember* m = t.members(); m->name; m++)
			got.push_back(rowText(*m));

		ASSERT_TRUE(rows.count(t.record)) << t.record;
		EXPECT_EQ(rows[t.record], got) << t.record;
		// The row count in tables is checked too, so it must be updated whenever a table changes.
		EXPECT_EQ(t.rows, got.size()) << t.record;
	}
}

TEST(KaltrionMembers, EveryTableEndsWithAnAllZeroRowAndIsStable){
	for(const TableOf& t : tables){
		const BObjMember*	m = t.members();
		unsigned int		n = 0;

		// Two calls must return one array, not a table built anew each time.
		EXPECT_EQ(m, t.members()) << t.record;
		while(m[n].name)
			n++;
		EXPECT_EQ(t.rows, n) << t.record;
		EXPECT_EQ(BTypeNone, m[n].type) << t.record;
		EXPECT_EQ(BTypeCompSingle, m[n].typeComp) << t.record;
		EXPECT_EQ(0, m[n].dataOffset) << t.record;
		EXPECT_EQ(0, m[n].size) << t.record;
		EXPECT_EQ(nullptr, m[n].typeName) << t.record;
		EXPECT_EQ(nullptr, m[n].name) << t.record;
		// No table row may be a spare field; spares are dropped from the description as well.
		for(unsigned int i = 0; i < n; i++)
			EXPECT_FALSE(isSpare(m[i].name)) << t.record << " " << m[i].name;
	}
}

TEST(KaltrionMembers, NodeInfoTableInFull){
	struct Row { BType type; BTypeComp comp; BUInt16 offset; BUInt16 size; const char* typeName; const char* name; };
	const Row	want[] = {
		{ BTypeUInt32, BTypeCompSingle, 0, 1, "UInt32", "apiVersion" },
		{ BTypeNone, BTypeCompSingle, 4, 1, "Version", "hardwareVersion" },
		{ BTypeNone, BTypeCompSingle, 8, 1, "Version", "fpgaVersion" },
		{ BTypeNone, BTypeCompSingle, 12, 1, "Version", "wifiVersion" },
		{ BTypeNone, BTypeCompSingle, 16, 1, "Version", "softwareVersion" },
		{ BTypeChar, BTypeCompArrayFixed, 20, 12, "Char", "variant" },
		{ BTypeChar, BTypeCompArrayFixed, 32, 12, "Char", "serialNumber" },
		{ BTypeNone, BTypeCompSingle, 44, 1, "SecurityMode", "securityMode" },
	};
	const BObjMember*	m = NodeInfo::getMembers();

	for(const Row& w : want){
		SCOPED_TRACE(w.name);
		EXPECT_EQ(w.type, m->type);
		EXPECT_EQ(w.comp, m->typeComp);
		EXPECT_EQ(w.offset, m->dataOffset);
		EXPECT_EQ(w.size, m->size);
		EXPECT_STREQ(w.typeName, m->typeName);
		EXPECT_STREQ(w.name, m->name);
		m++;
	}
	EXPECT_EQ(nullptr, m->name);
}

TEST(KaltrionMembers, RowsOfNote){
	const BObjMember*	c = Configuration::getMembers();
	std::vector<std::string>	names;
	for(const BObjMember* m = c; m->name; m++)
		names.push_back(m->name);
	ASSERT_EQ(31u, names.size());
	// spare4 is a text field between wifiAp0 and alarms, and still has no row.
	auto	ap = std::find(names.begin(), names.end(), "wifiAp0");
	ASSERT_NE(names.end(), ap);
	EXPECT_EQ("alarms", *(ap + 1));
	// names was filled in table order, so the iterator's distance plus one indexes the alarms row
	// in c.
	const BObjMember&	alarms = c[ap - names.begin() + 1];
	EXPECT_EQ(BTypeNone, alarms.type);
	EXPECT_EQ(BTypeCompArrayFixed, alarms.typeComp);
	EXPECT_EQ(16, alarms.size);
	EXPECT_EQ(152, alarms.dataOffset);
	EXPECT_STREQ("AlarmConfig", alarms.typeName);

	const BObjMember*	d = DataBlock::getMembers();
	EXPECT_STREQ("type", d[6].name);
	EXPECT_EQ(BTypeNone, d[6].type);
	EXPECT_STREQ("DataType", d[6].typeName);
	EXPECT_STREQ("data", d[7].name);
	// The data row is a fixed array of 117 Float32 values following the DataType row.
	EXPECT_EQ(117, d[7].size);
	EXPECT_EQ(BTypeFloat32, d[7].type);

	unsigned int	n = 0;
	for(const BObjMember* m = Version::getMembers(); m->name; m++)
		n++;
	EXPECT_EQ(4u, n);

	const BObjMember*	s = NodeStatus::getMembers();
	EXPECT_EQ(BTypeTimeUs, s[0].type);
	EXPECT_STREQ("TimeUs", s[0].typeName);
	const BObjMember*	f = FileInfo::getMembers();
	EXPECT_EQ(BTypeTime, f[1].type);
	EXPECT_STREQ("Time", f[1].typeName);
	const BObjMember*	p = DataProc::getMembers();
	EXPECT_EQ(BTypeBool, p[4].type);
	EXPECT_EQ(16, p[4].dataOffset);
	const BObjMember*	mc = MeasurementConfig::getMembers();
	EXPECT_EQ(BTypeInt32, mc[7].type);
	EXPECT_STREQ("triggerDelay", mc[7].name);
}

TEST(KaltrionMembers, WalkRebuildsARecord){
	NodeInfo	n;
	n.apiVersion = 2;
	n.hardwareVersion.type = 0x21;
	n.hardwareVersion.ver0 = 1;
	n.softwareVersion.ver1 = 4;
	memcpy(n.variant, "407k-basic-x", 12);		// full, no NUL
	recordTextSet(n.serialNumber, "K0042");
	n.securityMode = SecurityModeFull;
	n.spare[0] = 0xEE;				// never reached through the table

	std::ostringstream	out;
	dump(out, NodeInfo::getMembers(), reinterpret_cast<const BUInt8*>(&n));
	// hardwareVersion.type 0x21 prints as 33 because UInt8 rows are printed as decimal numbers;
	// the Version rows not set here print zeros.
	EXPECT_EQ("{apiVersion=2 hardwareVersion={type=33 ver0=1 ver1=0 ver2=0} "
		"fpgaVersion={type=0 ver0=0 ver1=0 ver2=0} wifiVersion={type=0 ver0=0 ver1=0 ver2=0} "
		"softwareVersion={type=0 ver0=0 ver1=4 ver2=0} variant=407k-basic-x serialNumber=K0042 "
		"securityMode=Full}", out.str());
}
