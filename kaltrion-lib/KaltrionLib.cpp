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

// The member names, made once: copies share their buffer, so the pairs cost
// no string of their own for the name.
struct Names {
	BString		type = "type";
	BString		ver0 = "ver0";
	BString		ver1 = "ver1";
	BString		ver2 = "ver2";
	BString		mode = "mode";
	BString		output = "output";
	BString		outputChannel = "outputChannel";
	BString		levelHigh = "levelHigh";
	BString		levelLow = "levelLow";
};

// Never destroyed, so that texts may still be made while static objects of
// the program are destroyed.
const Names& names(){
	static const Names*	n = new Names;

	return *n;
}

}

BString toBStringJson(BString name, Version v){
	const Names&	n = names();
	std::string	out;

	out.reserve(name.len() + 64);
	appendPrefix(out, name);
	out += '{';
	appendStr(out, toBStringJson(n.type, v.type));
	out += ',';
	appendStr(out, toBStringJson(n.ver0, v.ver0));
	out += ',';
	appendStr(out, toBStringJson(n.ver1, v.ver1));
	out += ',';
	appendStr(out, toBStringJson(n.ver2, v.ver2));
	out += '}';
	return BString(out.data(), out.size());
}

BString toBStringJson(BString name, AlarmConfig v){
	const Names&	n = names();
	std::string	out;

	out.reserve(name.len() + 128);
	appendPrefix(out, name);
	out += '{';
	appendStr(out, toBStringJson(n.mode, v.mode));
	out += ',';
	appendStr(out, toBStringJson(n.output, v.output));
	out += ',';
	appendStr(out, toBStringJson(n.outputChannel, v.outputChannel));
	out += ',';
	appendStr(out, toBStringJson(n.levelHigh, v.levelHigh));
	out += ',';
	appendStr(out, toBStringJson(n.levelLow, v.levelLow));
	out += '}';
	return BString(out.data(), out.size());
}

BString toBStringJson(BString name, NodeInfo v){
	return toBStringJson(name, NodeInfo::getMembers(), &v, BList<BString>());
}
