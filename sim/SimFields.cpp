/*******************************************************************************
 *	SimFields.cpp	Record fields by name: seeding values and printing records
 *******************************************************************************
 */
#include "SimFields.h"
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits>

using namespace KaltrionApi;

namespace {

struct RecordType {
	const char*		name;
	const BObjMember*	(*members)();
	BUInt			size;
};

template <class T> RecordType recordType(const char* name){
	return { name, &T::getMembers, BUInt(sizeof(T)) };
}

// Records that appear as members of the records the unit serves, and those themselves.
const RecordType* recordTypeFind(const std::string& name){
	static const RecordType types[] = {
		recordType<Version>("Version"),
		recordType<NodeInfo>("NodeInfo"),
		recordType<NodeStatus>("NodeStatus"),
		recordType<BoardConfig>("BoardConfig"),
		recordType<ChannelConfig>("ChannelConfig"),
		recordType<Information>("Information"),
		recordType<AlarmConfig>("AlarmConfig"),
		recordType<Configuration>("Configuration"),
		recordType<MeasurementConfig>("MeasurementConfig"),
		recordType<AwgConfig>("AwgConfig"),
		recordType<DataProc>("DataProc"),
		recordType<InfoBlock>("InfoBlock"),
		recordType<CalibrateInfo>("CalibrateInfo"),
		recordType<FilesysInfo>("FilesysInfo"),
		recordType<FileInfo>("FileInfo"),
	};
	for(auto& t : types){
		if(name == t.name)
			return &t;
	}
	return 0;
}

struct EnumType {
	const char*	name;
	Bool		(*parse)(const BString& text, BUInt64& value);
};

template <class E> Bool enumParse(const BString& text, BUInt64& value){
	E	e;
	if(fromBString(text, e))
		return false;
	value = BUInt64(e);
	return true;
}

#define ENUM_TYPE(E) { #E, &enumParse<E> }

// The enumerations that are 1-byte members of records, and those that integer fields hold.
const EnumType* enumTypeFind(const std::string& name){
	static const EnumType types[] = {
		ENUM_TYPE(SecurityMode), ENUM_TYPE(Mode), ENUM_TYPE(ChannelType), ENUM_TYPE(SampleType),
		ENUM_TYPE(SyncMode), ENUM_TYPE(MeasureMode), ENUM_TYPE(MeasureOption), ENUM_TYPE(TriggerMode),
		ENUM_TYPE(TriggerConfig), ENUM_TYPE(DigitalMode), ENUM_TYPE(AwgMode), ENUM_TYPE(AwgOutput),
		ENUM_TYPE(FileType), ENUM_TYPE(FilesysDeleteType), ENUM_TYPE(LogData), ENUM_TYPE(LogDataMode),
		ENUM_TYPE(DataType), ENUM_TYPE(DataSend), ENUM_TYPE(CalibrateStage), ENUM_TYPE(MessageSource),
		ENUM_TYPE(NetworkMode), ENUM_TYPE(WifiMode), ENUM_TYPE(AlarmMode), ENUM_TYPE(AlarmOutput),
		ENUM_TYPE(EventMode), ENUM_TYPE(Rs485Mode), ENUM_TYPE(KaltrFileType),
	};
	for(auto& t : types){
		if(name == t.name)
			return &t;
	}
	return 0;
}

#undef ENUM_TYPE

// Enumeration members of records are one byte wide (their fixed underlying type).
BUInt elementSize(const BObjMember& m){
	if(m.type != BTypeNone)
		return bTypeSize(m.type);
	if(const RecordType* r = recordTypeFind(m.typeName))
		return r->size;
	return 1;
}

BError fail(const std::string& setting, const std::string& why){
	return BError(ErrorParam, BString("kaltrion-sim: --set ") + setting.c_str() + ": " + why.c_str());
}

Bool parseUnsigned(const std::string& s, BUInt64& v){
	char*	end = 0;
	if(s.empty() || (s[0] == '-') || (s[0] == '+') || isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	unsigned long long n = strtoull(s.c_str(), &end, 0);
	if(errno || *end)
		return false;
	v = n;
	return true;
}

Bool parseSigned(const std::string& s, BInt64& v){
	char*	end = 0;
	if(s.empty() || isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	long long n = strtoll(s.c_str(), &end, 0);
	if(errno || *end)
		return false;
	v = n;
	return true;
}

Bool parseIpv4(const std::string& s, BUInt64& v){
	unsigned int	o[4];
	char		tail;
	if(sscanf(s.c_str(), "%3u.%3u.%3u.%3u%c", &o[0], &o[1], &o[2], &o[3], &tail) != 4)
		return false;
	for(unsigned int x : o){
		if(x > 255)
			return false;
	}
	for(char c : s){
		if(!isdigit(static_cast<unsigned char>(c)) && (c != '.'))
			return false;
	}
	v = (BUInt64(o[0]) << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
	return true;
}

// "YYYY-MM-DD HH:MM:SS" or with a T, in UTC; seconds since 1970.
Bool parseDate(const std::string& s, BUInt64& seconds){
	unsigned int	y, mo, d, h, mi, se;
	char		sep, tail;
	if(sscanf(s.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &y, &mo, &d, &sep, &h, &mi, &se, &tail) != 7)
		return false;
	if(((sep != ' ') && (sep != 'T')) || (y < 1970) || (y > 2105) || !mo || (mo > 12) || !d || (d > 31) || (h > 23) || (mi > 59) || (se > 59))
		return false;
	BTime	t;
	t.set(y, mo, d, h, mi, se);
	seconds = t.getSeconds();
	return true;
}

Bool parseDouble(const std::string& s, double& v){
	char*	end = 0;
	if(s.empty() || isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	v = strtod(s.c_str(), &end);
	if(*end)
		return false;
	// Overflow to infinity is refused; underflow to a denormal or zero is kept.
	return !(errno == ERANGE && isinf(v));
}

// Text with \xHH and \\ escapes.
Bool parseText(const std::string& s, std::string& out){
	out.clear();
	for(size_t i = 0; i < s.size(); i++){
		if(s[i] != '\\'){
			out += s[i];
			continue;
		}
		if((i + 1 < s.size()) && (s[i + 1] == '\\')){
			out += '\\';
			i++;
			continue;
		}
		if((i + 3 < s.size()) && (s[i + 1] == 'x') && isxdigit(static_cast<unsigned char>(s[i + 2])) && isxdigit(static_cast<unsigned char>(s[i + 3]))){
			out += char(strtoul(s.substr(i + 2, 2).c_str(), 0, 16));
			i += 3;
			continue;
		}
		return false;
	}
	return true;
}

template <class T> void putValue(std::vector<BUInt8>& bytes, T v){
	size_t	n = bytes.size();
	bytes.resize(n + sizeof(T));
	memcpy(bytes.data() + n, &v, sizeof(T));
}

// One element's value into bytes. fieldName is the member's own name (for enumerations
// named after it); why receives the reason of a failure.
Bool parseElement(const BObjMember& m, const std::string& fieldName, const std::string& s, std::vector<BUInt8>& bytes, std::string& why){
	BUInt64		u = 0;
	BInt64		i = 0;
	double		d = 0;

	auto unsignedIn = [&](BUInt64 max) -> Bool {
		if(parseUnsigned(s, u) && (u <= max))
			return true;
		// An integer field named after an enumeration (Information.networkMode) takes its names.
		std::string	e = fieldName;
		e[0] = char(toupper(static_cast<unsigned char>(e[0])));
		if(const EnumType* t = enumTypeFind(e)){
			std::string text = s;
			if(text.compare(0, e.size(), e) == 0)
				text = text.substr(e.size());
			if(t->parse(text.c_str(), u) && (u <= max))
				return true;
		}
		why = "not a number from 0 to " + std::to_string(max);
		return false;
	};
	auto signedIn = [&](BInt64 min, BInt64 max) -> Bool {
		if(parseSigned(s, i) && (i >= min) && (i <= max))
			return true;
		why = "not a number from " + std::to_string(min) + " to " + std::to_string(max);
		return false;
	};

	switch(m.type){
	case BTypeBool:
		if((s == "true") || (s == "1")){ putValue<BUInt8>(bytes, 1); return true; }
		if((s == "false") || (s == "0")){ putValue<BUInt8>(bytes, 0); return true; }
		why = "not true, false, 1 or 0";
		return false;
	case BTypeUInt8:
		if(!unsignedIn(0xFF)) return false;
		putValue<BUInt8>(bytes, BUInt8(u));
		return true;
	case BTypeUInt16:
		if(!unsignedIn(0xFFFF)) return false;
		putValue<BUInt16>(bytes, BUInt16(u));
		return true;
	case BTypeUInt32:
		if(parseIpv4(s, u)){
			putValue<BUInt32>(bytes, BUInt32(u));
			return true;
		}
		if(!unsignedIn(0xFFFFFFFFull)) return false;
		putValue<BUInt32>(bytes, BUInt32(u));
		return true;
	case BTypeUInt64:
		if(!unsignedIn(std::numeric_limits<BUInt64>::max())) return false;
		putValue<BUInt64>(bytes, u);
		return true;
	case BTypeInt8:
		if(!signedIn(-128, 127)) return false;
		putValue<BInt8>(bytes, BInt8(i));
		return true;
	case BTypeInt16:
		if(!signedIn(-32768, 32767)) return false;
		putValue<BInt16>(bytes, BInt16(i));
		return true;
	case BTypeInt32:
		if(!signedIn(std::numeric_limits<BInt32>::min(), std::numeric_limits<BInt32>::max())) return false;
		putValue<BInt32>(bytes, BInt32(i));
		return true;
	case BTypeInt64:
		if(!signedIn(std::numeric_limits<BInt64>::min(), std::numeric_limits<BInt64>::max())) return false;
		putValue<BInt64>(bytes, i);
		return true;
	case BTypeFloat32:
		if(!parseDouble(s, d) || (std::isfinite(d) && (fabs(d) > std::numeric_limits<float>::max()))){
			why = "not a number a Float32 holds";
			return false;
		}
		putValue<BFloat32>(bytes, BFloat32(d));
		return true;
	case BTypeFloat64:
		if(!parseDouble(s, d)){
			why = "not a number";
			return false;
		}
		putValue<BFloat64>(bytes, d);
		return true;
	case BTypeTime:
		if(!(parseUnsigned(s, u) && (u <= 0xFFFFFFFFull)) && !parseDate(s, u)){
			why = "not seconds or a date YYYY-MM-DD HH:MM:SS";
			return false;
		}
		putValue<BUInt32>(bytes, BUInt32(u));
		return true;
	case BTypeTimeUs:
		if(parseUnsigned(s, u)){
			putValue<BUInt64>(bytes, u);
			return true;
		}
		if(!parseDate(s, u)){
			why = "not microseconds or a date YYYY-MM-DD HH:MM:SS";
			return false;
		}
		putValue<BUInt64>(bytes, u * 1000000);
		return true;
	case BTypeNone: {
		const EnumType*	t = enumTypeFind(m.typeName);
		if(!t){
			why = std::string("is a ") + m.typeName + " record: name one of its fields";
			return false;
		}
		std::string	text = s;
		if(text.compare(0, strlen(m.typeName), m.typeName) == 0)
			text = text.substr(strlen(m.typeName));
		if((parseUnsigned(s, u) && (u <= 0xFF)) || t->parse(text.c_str(), u)){
			putValue<BUInt8>(bytes, BUInt8(u));
			return true;
		}
		why = std::string("not a number from 0 to 255 nor a ") + m.typeName + " name";
		return false;
	}
	default:
		why = "a field of a type that cannot be set";
		return false;
	}
}

std::vector<std::string> split(const std::string& s, char sep){
	std::vector<std::string>	parts;
	size_t				i = 0;

	while(true){
		size_t j = s.find(sep, i);
		parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
		if(j == std::string::npos)
			return parts;
		i = j + 1;
	}
}

// "name" or "name[i]" / "name[*]"; index -1 without brackets, -2 for "*".
Bool parseStep(const std::string& step, std::string& name, long& index){
	size_t	b = step.find('[');

	index = -1;
	if(b == std::string::npos){
		name = step;
		return !name.empty();
	}
	name = step.substr(0, b);
	if(name.empty() || (step.back() != ']'))
		return false;
	std::string in = step.substr(b + 1, step.size() - b - 2);
	if(in == "*"){
		index = -2;
		return true;
	}
	BUInt64 v;
	if(!parseUnsigned(in, v) || (v > 0xFFFF))
		return false;
	index = long(v);
	return true;
}

const char* jsonHex = "0123456789abcdef";

void jsonElement(std::string& out, const BObjMember& m, const BUInt8* p);

void jsonRecordAt(std::string& out, const BObjMember* members, const BUInt8* rec){
	out += '{';
	for(const BObjMember* m = members; m->name; m++){
		if(m != members)
			out += ',';
		out += '"';
		out += m->name;
		out += "\":";
		const BUInt8* p = rec + m->dataOffset;
		if(m->typeComp == BTypeCompArrayFixed){
			if(m->type == BTypeChar){
				out += simJsonText(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), m->size));
				continue;
			}
			BUInt size = elementSize(*m);
			out += '[';
			for(BUInt i = 0; i < m->size; i++){
				if(i)
					out += ',';
				jsonElement(out, *m, p + i * size);
			}
			out += ']';
		}
		else
			jsonElement(out, *m, p);
	}
	out += '}';
}

template <class T> T at(const BUInt8* p){
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

void jsonElement(std::string& out, const BObjMember& m, const BUInt8* p){
	switch(m.type){
	case BTypeBool: out += at<BUInt8>(p) ? "true" : "false"; break;
	case BTypeInt8: out += std::to_string(at<BInt8>(p)); break;
	case BTypeUInt8: out += std::to_string(at<BUInt8>(p)); break;
	case BTypeInt16: out += std::to_string(at<BInt16>(p)); break;
	case BTypeUInt16: out += std::to_string(at<BUInt16>(p)); break;
	case BTypeInt32: out += std::to_string(at<BInt32>(p)); break;
	case BTypeUInt32: case BTypeTime: out += std::to_string(at<BUInt32>(p)); break;
	case BTypeInt64: out += std::to_string(at<BInt64>(p)); break;
	case BTypeUInt64: case BTypeTimeUs: out += std::to_string(at<BUInt64>(p)); break;
	case BTypeFloat32: out += simJsonDouble(at<BFloat32>(p)); break;
	case BTypeFloat64: out += simJsonDouble(at<BFloat64>(p)); break;
	case BTypeChar: out += simJsonText(reinterpret_cast<const char*>(p), *p ? 1 : 0); break;
	case BTypeNone:
		if(const RecordType* r = recordTypeFind(m.typeName))
			jsonRecordAt(out, r->members(), p);
		else
			out += std::to_string(at<BUInt8>(p));
		break;
	default:
		out += "null";
		break;
	}
}

}

BError simFieldSetParse(const std::string& setting, SimFieldSet& set){
	size_t		eq = setting.find('=');
	std::string	path;
	std::string	value;

	set = SimFieldSet();
	set.setting = setting;
	if(eq == std::string::npos)
		return fail(setting, "no '=': the form is Record.field=value");
	path = setting.substr(0, eq);
	value = setting.substr(eq + 1);

	std::vector<std::string>	steps = split(path, '.');
	std::string			name;
	long				index;

	if((steps.size() < 2) || !parseStep(steps[0], name, index))
		return fail(setting, "the form is Record.field=value");

	std::string	typeName = name;
	if((name == "MeasurementConfigSaved") || (name == "AwgConfigSaved"))
		typeName = name.substr(0, name.size() - 5);
	static const char* records[] = { "NodeInfo", "NodeStatus", "Information", "Configuration", "BoardConfig",
		"ChannelConfig", "MeasurementConfig", "AwgConfig", 0 };
	Bool known = false;
	for(int r = 0; records[r]; r++)
		known = known || (typeName == records[r]);
	if(!known)
		return fail(setting, "unknown record " + name + " (NodeInfo, NodeStatus, Information, Configuration, BoardConfig, "
			"ChannelConfig[n], MeasurementConfig, MeasurementConfigSaved, AwgConfig, AwgConfigSaved)");
	if((name == "ChannelConfig") != (index != -1))
		return fail(setting, (name == "ChannelConfig") ? "ChannelConfig needs an index: ChannelConfig[n] or ChannelConfig[*]"
			: name + " takes no index");
	if((name == "Information") && (steps[1].compare(0, 8, "nodeInfo") == 0))
		return fail(setting, "Information.nodeInfo is the unit's NodeInfo: set NodeInfo.<field>");
	set.record = name;
	set.index = int(index);

	const BObjMember*	members = recordTypeFind(typeName)->members();
	BUInt			offset = 0;
	const BObjMember*	m = 0;
	long			element = -1;
	std::string		fieldName;

	for(size_t s = 1; s < steps.size(); s++){
		if(m){
			// Only a single nested record (or one element of an array of records) goes on.
			const RecordType* r = (m->type == BTypeNone) ? recordTypeFind(m->typeName) : 0;
			if(!r || ((m->typeComp == BTypeCompArrayFixed) && (element < 0)))
				return fail(setting, fieldName + " has no fields");
			members = r->members();
		}
		if(!parseStep(steps[s], fieldName, element) || (element == -2))
			return fail(setting, "bad field name " + steps[s]);
		m = 0;
		for(const BObjMember* x = members; x->name; x++){
			if(fieldName == x->name){
				m = x;
				break;
			}
		}
		if(!m)
			return fail(setting, "no field " + fieldName + " (see the record's member table)");
		offset += m->dataOffset;
		if(element >= 0){
			if(m->typeComp != BTypeCompArrayFixed)
				return fail(setting, fieldName + " is not an array");
			if(BUInt(element) >= m->size)
				return fail(setting, "index " + std::to_string(element) + " beyond " + fieldName + "[" + std::to_string(m->size) + "]");
			offset += BUInt(element) * elementSize(*m);
		}
	}

	std::string	why;
	if((m->typeComp == BTypeCompArrayFixed) && (element < 0)){
		if((m->type == BTypeNone) && recordTypeFind(m->typeName))
			return fail(setting, fieldName + " is an array of " + m->typeName + " records: name a field of one, " + fieldName + "[i].field");
		if(m->type == BTypeChar){
			std::string text;
			if(!parseText(value, text))
				return fail(setting, "bad escape: \\xHH and \\\\ only");
			if(text.size() > m->size - 1u)
				return fail(setting, "longer than " + std::to_string(m->size - 1) + " bytes, the most " + fieldName + " holds");
			set.bytes.assign(m->size, 0);
			memcpy(set.bytes.data(), text.data(), text.size());
		}
		else {
			std::vector<std::string> parts;
			if((m->type == BTypeUInt8) && (value.find(':') != std::string::npos)){
				parts = split(value, ':');
				for(auto& p : parts){
					if((p.size() < 1) || (p.size() > 2) || (p.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
						return fail(setting, "bad hex byte " + p);
					p = "0x" + p;
				}
			}
			else
				parts = split(value, ',');
			if(parts.size() != m->size)
				return fail(setting, fieldName + " holds " + std::to_string(m->size) + " elements, " + std::to_string(parts.size()) + " given");
			for(auto& p : parts){
				if(!parseElement(*m, fieldName, p, set.bytes, why))
					return fail(setting, p + ": " + why);
			}
		}
	}
	else if(!parseElement(*m, fieldName, value, set.bytes, why))
		return fail(setting, value + ": " + why);
	set.offset = offset;
	return BError();
}

std::string simJsonText(const char* text, size_t len){
	std::string	out = "\"";

	for(size_t i = 0; i < len; i++){
		unsigned char c = static_cast<unsigned char>(text[i]);
		if((c == '"') || (c == '\\')){
			out += '\\';
			out += char(c);
		}
		else if((c < 0x20) || (c > 0x7E)){
			out += "\\u00";
			out += jsonHex[c >> 4];
			out += jsonHex[c & 15];
		}
		else
			out += char(c);
	}
	return out + "\"";
}

std::string simJsonDouble(double v){
	char	buf[40];

	if(std::isnan(v))
		return "\"nan\"";
	if(std::isinf(v))
		return v > 0 ? "\"inf\"" : "\"-inf\"";
	// 17 significant digits give the double back exactly; a float widened to double is exact too.
	snprintf(buf, sizeof(buf), "%.17g", v);
	return buf;
}

std::string simJsonRecord(const BObjMember* members, const void* rec){
	std::string	out;
	jsonRecordAt(out, members, static_cast<const BUInt8*>(rec));
	return out;
}

Bool simFieldTablesKnown(std::string& name){
	static const char* records[] = { "NodeInfo", "NodeStatus", "Information", "Configuration", "BoardConfig",
		"ChannelConfig", "MeasurementConfig", "AwgConfig", "CalibrateInfo", "InfoBlock", "FilesysInfo", "FileInfo", 0 };
	for(int r = 0; records[r]; r++){
		std::vector<const BObjMember*> pending = { recordTypeFind(records[r])->members() };
		while(!pending.empty()){
			const BObjMember* members = pending.back();
			pending.pop_back();
			for(const BObjMember* m = members; m->name; m++){
				if((m->type != BTypeNone) && !bTypeSize(m->type)){
					name = m->name;
					return false;
				}
				if(m->type != BTypeNone)
					continue;
				if(const RecordType* t = recordTypeFind(m->typeName))
					pending.push_back(t->members());
				else if(!enumTypeFind(m->typeName)){
					name = m->typeName;
					return false;
				}
			}
		}
	}
	return true;
}
