/*******************************************************************************
 *	KaltrionJson.cpp	JSON number pairs and the member-table converter
 *******************************************************************************
 *
 * This file is an archive member of its own and holds nothing else: a program
 * that defines all three routines never pulls it in, and one that defines only
 * some of them gets the rest from here without a clash (the definitions are
 * weak).
 */
#include "KaltrionJson.h"
#include "KaltrionD.h"
#include "KaltrionJsonPair.h"
#include <charconv>
#include <cmath>
#include <string>
#include <string.h>

using namespace KaltrionApi;

namespace {

// Records are nested only a few levels deep; the bound keeps a table that
// names itself from recursing without end.
const int	nestingMax = 8;

struct RecordType {
	const char*		name;
	const BObjMember*	(*members)();
	unsigned int		size;
};

#define RECORD(R)	{ #R, &R::getMembers, sizeof(R) }

const RecordType recordTypes[] = {
	RECORD(Version), RECORD(NodeInfo), RECORD(NodeStatus), RECORD(BoardConfig),
	RECORD(ChannelConfig), RECORD(Information), RECORD(AlarmConfig), RECORD(Configuration),
	RECORD(ConfigItem), RECORD(MeasurementConfig), RECORD(DataBlock), RECORD(DataProc),
	RECORD(DataBlockProc), RECORD(InfoBlock), RECORD(AwgConfig), RECORD(FilesysInfo),
	RECORD(FileInfo), RECORD(FileData), RECORD(CalibrateInfo)
};

#undef RECORD

struct EnumType {
	const char*	name;
	unsigned int	size;
	BString		(*text)(BUInt32 value);
};

#define ENUM(E)	{ #E, sizeof(E), [](BUInt32 v){ return toBString(static_cast<E>(v)); } }

const EnumType enumTypes[] = {
	ENUM(ErrorNum), ENUM(NodeType), ENUM(SecurityMode), ENUM(Status), ENUM(Mode),
	ENUM(BlockTypes), ENUM(ChannelType), ENUM(SampleType), ENUM(SyncMode), ENUM(MeasureMode),
	ENUM(MeasureOption), ENUM(TriggerMode), ENUM(TriggerConfig), ENUM(DigitalMode),
	ENUM(AwgMode), ENUM(AwgOutput), ENUM(FileType), ENUM(FilesysDeleteType), ENUM(LogData),
	ENUM(LogDataMode), ENUM(DataType), ENUM(DataSend), ENUM(CalibrateStage),
	ENUM(MessageSource), ENUM(NetworkMode), ENUM(WifiMode), ENUM(AlarmMode),
	ENUM(AlarmOutput), ENUM(EventMode), ENUM(Rs485Mode), ENUM(KaltrFileType)
};

#undef ENUM

const RecordType* recordType(const char* name){
	if(!name)
		return 0;
	for(const RecordType& r : recordTypes){
		if(!strcmp(r.name, name))
			return &r;
	}
	return 0;
}

const EnumType* enumType(const char* name){
	if(!name)
		return 0;
	for(const EnumType& e : enumTypes){
		if(!strcmp(e.name, name))
			return &e;
	}
	return 0;
}

// Image bytes are read with memcpy: fields of an image need not be aligned
// for their type once records are nested or read from a buffer.
template <class T> T load(const BUInt8* p){
	T	v;

	memcpy(&v, p, sizeof(v));
	return v;
}

void appendName(std::string& out, const BString& name){
	out += '"';
	out.append(name.retStr(), name.len());
	out += "\":";
}

// Room for any integer or float text below, which never reaches 32 characters.
const size_t	numberMax = 32;

template <class T> size_t formatInteger(char* buf, T v){
	return std::to_chars(buf, buf + numberMax, v).ptr - buf;
}

// std::to_chars without a precision gives the shortest text that reads back
// as the same value of T, and never looks at the locale (printf would write
// a decimal comma under a German locale and break the JSON). JSON has no
// number for NaN and the infinities: they are null.
template <class T> size_t formatFloat(char* buf, T v){
	if(!std::isfinite(v)){
		memcpy(buf, "null", 4);
		return 4;
	}
	return std::to_chars(buf, buf + numberMax, v).ptr - buf;
}

template <class T> void appendInteger(std::string& out, T v){
	char	buf[numberMax];

	out.append(buf, formatInteger(buf, v));
}

template <class T> void appendFloat(std::string& out, T v){
	char	buf[numberMax];

	out.append(buf, formatFloat(buf, v));
}

const char	hexDigits[] = "0123456789abcdef";

// The text of a fixed Char field: up to its first NUL or its size bytes,
// never beyond. The bytes come from a unit or a file: they are escaped for
// JSON and checked as UTF-8, each maximal ill-formed part becoming U+FFFD.
void appendText(std::string& out, const BUInt8* s, unsigned int size){
	unsigned int	n = 0;

	while((n < size) && s[n])
		n++;

	out += '"';
	for(unsigned int i = 0; i < n; ){
		BUInt8	b = s[i];

		if(b < 0x80){
			switch(b){
			case '"':	out += "\\\""; break;
			case '\\':	out += "\\\\"; break;
			case '\b':	out += "\\b"; break;
			case '\f':	out += "\\f"; break;
			case '\n':	out += "\\n"; break;
			case '\r':	out += "\\r"; break;
			case '\t':	out += "\\t"; break;
			default:
				if(b < 0x20){
					out += "\\u00";
					out += hexDigits[b >> 4];
					out += hexDigits[b & 0xF];
				}
				else {
					out += char(b);
				}
			}
			i++;
			continue;
		}

		// Lead byte: number of continuation bytes and the range of the first
		// one, which excludes overlong forms, surrogates and values past U+10FFFF.
		unsigned int	need = 0;
		BUInt8		lo = 0x80;
		BUInt8		hi = 0xBF;

		if(b >= 0xC2 && b <= 0xDF)
			need = 1;
		else if(b == 0xE0){
			need = 2; lo = 0xA0;
		}
		else if(b >= 0xE1 && b <= 0xEF){
			need = 2;
			if(b == 0xED)
				hi = 0x9F;
		}
		else if(b == 0xF0){
			need = 3; lo = 0x90;
		}
		else if(b >= 0xF1 && b <= 0xF3)
			need = 3;
		else if(b == 0xF4){
			need = 3; hi = 0x8F;
		}

		unsigned int	j = i + 1;
		unsigned int	k = 0;

		for(; need && (k < need) && (j < n); k++, j++){
			BUInt8	c = s[j];

			if((k == 0) ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
				break;
		}
		if(need && (k == need))
			out.append(reinterpret_cast<const char*>(s + i), j - i);
		else
			out += "\xEF\xBF\xBD";
		i = j;
	}
	out += '"';
}

void appendRecord(std::string& out, const BObjMember* members, const BUInt8* data, int depth);

void appendScalar(std::string& out, BType type, const BUInt8* p){
	switch(type){
	case BTypeBool:		out += *p ? "true" : "false"; break;
	case BTypeInt8:		appendInteger(out, load<BInt8>(p)); break;
	case BTypeUInt8:	appendInteger(out, load<BUInt8>(p)); break;
	case BTypeInt16:	appendInteger(out, load<BInt16>(p)); break;
	case BTypeUInt16:	appendInteger(out, load<BUInt16>(p)); break;
	case BTypeInt32:	appendInteger(out, load<BInt32>(p)); break;
	case BTypeUInt32:	appendInteger(out, load<BUInt32>(p)); break;
	case BTypeInt64:	appendInteger(out, load<BInt64>(p)); break;
	case BTypeUInt64:	appendInteger(out, load<BUInt64>(p)); break;
	case BTypeFloat32:	appendFloat(out, load<BFloat32>(p)); break;
	case BTypeFloat64:	appendFloat(out, load<BFloat64>(p)); break;
	case BTypeChar:		appendText(out, p, 1); break;
	case BTypeTime:		appendInteger(out, load<BUInt32>(p)); break;
	case BTypeTimeUs:	appendInteger(out, load<BUInt64>(p)); break;
	default:		out += "null"; break;
	}
}

void appendEnum(std::string& out, const EnumType& e, const BUInt8* p){
	BUInt32	v = 0;

	if(e.size == 1)
		v = load<BUInt8>(p);
	else if(e.size == 2)
		v = load<BUInt16>(p);
	else
		v = load<BUInt32>(p);

	// The texts are the enumeration tables' own: letters and digits only.
	BString	t = e.text(v);

	out += '"';
	out.append(t.retStr(), t.len());
	out += '"';
}

// What the elements of a row are, looked up once per row.
struct RowType {
	BType			scalar = BTypeNone;
	const RecordType*	record = 0;
	const EnumType*		enumeration = 0;
	unsigned int		size = 0;	///< Bytes of one element; 0: no layout known
};

RowType rowType(const BObjMember& m){
	RowType		t;

	if(m.type != BTypeNone){
		t.scalar = m.type;
		t.size = bTypeSize(m.type);
	}
	else if((t.record = recordType(m.typeName))){
		t.size = t.record->size;
	}
	else if((t.enumeration = enumType(m.typeName))){
		t.size = t.enumeration->size;
	}
	return t;
}

void appendElement(std::string& out, const RowType& t, const BUInt8* p, int depth){
	if(t.record){
		if(depth < nestingMax)
			appendRecord(out, t.record->members(), p, depth + 1);
		else
			out += "null";
	}
	else if(t.enumeration){
		appendEnum(out, *t.enumeration, p);
	}
	else {
		appendScalar(out, t.scalar, p);
	}
}

void appendRow(std::string& out, const BObjMember& m, const BUInt8* data, int depth){
	const BUInt8*	p = data + m.dataOffset;
	RowType		t = rowType(m);

	if(!t.size){
		out += "null";
	}
	else if(m.typeComp == BTypeCompSingle){
		appendElement(out, t, p, depth);
	}
	else if(m.typeComp == BTypeCompArrayFixed){
		if(m.type == BTypeChar){
			appendText(out, p, m.size);
			return;
		}
		out += '[';
		for(unsigned int i = 0; i < m.size; i++){
			if(i)
				out += ',';
			appendElement(out, t, p + i * t.size, depth);
		}
		out += ']';
	}
	else {
		// Lists and dictionaries have no layout in a record image.
		out += "null";
	}
}

void appendRecord(std::string& out, const BObjMember* members, const BUInt8* data, int depth){
	out += '{';
	for(const BObjMember* m = members; m && m->name; m++){
		if(m != members)
			out += ',';
		out += '"';
		out += m->name;
		out += "\":";
		appendRow(out, *m, data, depth);
	}
	out += '}';
}

BString makeBString(const std::string& s){
	return BString(s.data(), s.size());
}

}

__attribute__((weak)) BString toBStringJson(BString name, BUInt8 value){
	char	buf[numberMax];

	return jsonPair(name, buf, formatInteger(buf, value), false);
}

__attribute__((weak)) BString toBStringJson(BString name, BFloat32 value){
	char	buf[numberMax];

	return jsonPair(name, buf, formatFloat(buf, value), false);
}

__attribute__((weak)) BString toBStringJson(BString name, const BObjMember* members, const void* data, BList<BString> names){
	std::string	out;

	(void)names;
	out.reserve(512);
	if(name.len())
		appendName(out, name);
	appendRecord(out, members, static_cast<const BUInt8*>(data), 0);
	return makeBString(out);
}
