/*******************************************************************************
 *	KaltrionLib.cpp	JSON texts of the Version, AlarmConfig and NodeInfo records
 *******************************************************************************
 *
 * Compiled into the relocatable object KaltrionLib.o only, never into
 * libkaltrion.a.
 */
#include "KaltrionLib.h"
#include <string.h>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

// The texts are built in one std::string and turned into a BString once:
// appending BStrings would copy the whole text at every step.
void appendStr(std::string& out, const BString& s){
	out.append(s.retStr(), s.len());
}

void appendPrefix(std::string& out, const BString& name){
	if(name.len()){
		out += '"';
		appendStr(out, name);
		out += "\":";
	}
}

// One member of a record's JSON object: its name, where it lies in the
// record, and the pair routine of its type. The name is made once: copies
// share its buffer, so the pairs cost no string of their own for it.
struct Field {
	BString		name;
	BUInt16		offset;
	BString		(*pair)(const BString& name, const BUInt8* p);
};

BString uint8Pair(const BString& name, const BUInt8* p){
	return toBStringJson(name, *p);
}

BString float32Pair(const BString& name, const BUInt8* p){
	BFloat32	v;

	memcpy(&v, p, sizeof(v));
	return toBStringJson(name, v);
}

BString alarmModePair(const BString& name, const BUInt8* p){
	return toBStringJson(name, AlarmMode(*p));
}

BString alarmOutputPair(const BString& name, const BUInt8* p){
	return toBStringJson(name, AlarmOutput(*p));
}

BString nullPair(const BString& name, const BUInt8*){
	return BString("\"") + name + "\":null";
}

// The members of a record in the order of its member table (which leaves
// the reserved fields out), each with the pair routine of its type: the
// number pairs for UInt8 and Float32, the enumeration pairs for AlarmMode and
// AlarmOutput. The records written here have no member of any other type.
std::vector<Field> fields(const BObjMember* members){
	std::vector<Field>	f;

	for(const BObjMember* m = members; m->name; m++){
		const char*	t = m->typeName;
		auto		pair = &nullPair;

		if(m->type == BTypeUInt8)
			pair = &uint8Pair;
		else if(m->type == BTypeFloat32)
			pair = &float32Pair;
		else if(t && !strcmp(t, "AlarmMode"))
			pair = &alarmModePair;
		else if(t && !strcmp(t, "AlarmOutput"))
			pair = &alarmOutputPair;
		f.push_back({ BString(m->name), m->dataOffset, pair });
	}
	return f;
}

// Made once and never destroyed, so that texts may still be made while
// static objects of the program are destroyed.
template <class R> const std::vector<Field>& recordFields(){
	static const std::vector<Field>*	f = new std::vector<Field>(fields(R::getMembers()));

	return *f;
}

// The record at v as a JSON object of its members, prefixed by "name": unless
// name is empty.
template <class R> BString objectText(const BString& name, const R& v, size_t reserve){
	const std::vector<Field>&	f = recordFields<R>();
	const BUInt8*			p = reinterpret_cast<const BUInt8*>(&v);
	std::string			out;

	out.reserve(name.len() + reserve);
	appendPrefix(out, name);
	out += '{';
	for(size_t i = 0; i < f.size(); i++){
		if(i)
			out += ',';
		appendStr(out, f[i].pair(f[i].name, p + f[i].offset));
	}
	out += '}';
	return BString(out.data(), out.size());
}

}

BString toBStringJson(BString name, Version v){
	return objectText(name, v, 64);
}

BString toBStringJson(BString name, AlarmConfig v){
	return objectText(name, v, 128);
}

BString toBStringJson(BString name, NodeInfo v){
	return toBStringJson(name, NodeInfo::getMembers(), &v, BList<BString>());
}
