/*******************************************************************************
 *	KaltrionLib.cpp	JSON texts of the Version, AlarmConfig and NodeInfo records
 *******************************************************************************
 *
 * Compiled into the relocatable object KaltrionLib.o only, never into
 * libkaltrion.a.
 */
#include "KaltrionLib.h"
#include <string>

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

}

BString toBStringJson(BString name, Version v){
	std::string	out;

	appendPrefix(out, name);
	out += '{';
	appendStr(out, toBStringJson("type", v.type));
	out += ',';
	appendStr(out, toBStringJson("ver0", v.ver0));
	out += ',';
	appendStr(out, toBStringJson("ver1", v.ver1));
	out += ',';
	appendStr(out, toBStringJson("ver2", v.ver2));
	out += '}';
	return BString(out.data(), out.size());
}

BString toBStringJson(BString name, AlarmConfig v){
	std::string	out;

	appendPrefix(out, name);
	out += '{';
	appendStr(out, toBStringJson("mode", v.mode));
	out += ',';
	appendStr(out, toBStringJson("output", v.output));
	out += ',';
	appendStr(out, toBStringJson("outputChannel", v.outputChannel));
	out += ',';
	appendStr(out, toBStringJson("levelHigh", v.levelHigh));
	out += ',';
	appendStr(out, toBStringJson("levelLow", v.levelLow));
	out += '}';
	return BString(out.data(), out.size());
}

BString toBStringJson(BString name, NodeInfo v){
	return toBStringJson(name, NodeInfo::getMembers(), &v, BList<BString>());
}
