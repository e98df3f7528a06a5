/*******************************************************************************
 *	kaltrionlib_printer.cpp	Prints JSON texts of the KaltrionLib object
 *******************************************************************************
 *
 * Built outside the tree by run_kaltrionlib_json.sh, linked with the installed
 * KaltrionLib.o, CommsSerial.o, BMdns.o and the two libraries. It switches to
 * de_DE.UTF-8 first (as a Qt program does with setlocale) and prints
 *
 *	locale	<1.5 printed by printf>
 *	<form>	<name>	<image in hex>	<JSON text>
 *
 * one line per record, form being Version, AlarmConfig, NodeInfo (the three
 * overloads) or table:<Record> (the member-table converter). The texts are
 * read and compared field by field by check_kaltrionlib_json.py.
 * Exit 77 when the locale cannot be made.
 */
#include "KaltrionLib.h"
#include "GermanLocale.h"
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <limits>
#include <string>

using namespace KaltrionApi;

namespace {

template <class R> void print(const char* form, const char* name, const R& r, const BString& text){
	const BUInt8*	p = reinterpret_cast<const BUInt8*>(&r);

	printf("%s\t%s\t", form, name);
	for(size_t i = 0; i < sizeof(R); i++)
		printf("%02x", p[i]);
	printf("\t%s\n", text.retStr());
}

template <class R> void printRecord(const char* form, const char* name, const R& r){
	print(form, name, r, toBStringJson(name, r));
}

template <class R> void printTable(const char* record, const char* name, const R& r){
	std::string	form = std::string("table:") + record;

	print(form.c_str(), name, r, toBStringJson(name, R::getMembers(), &r, BList<BString>()));
}

// Fills a record image with pseudo-random bytes. Every third text byte is
// drawn as NUL so that some text fields end early and others fill their field.
BUInt32	seed = 12345;

BUInt8 randomByte(){
	seed = seed * 1103515245u + 12345u;
	return BUInt8(seed >> 16);
}

template <class R> R randomRecord(){
	R		r;
	BUInt8*		p = reinterpret_cast<BUInt8*>(&r);

	for(size_t i = 0; i < sizeof(R); i++){
		BUInt8	b = randomByte();
		p[i] = ((b % 3) == 0 && (i % 2)) ? 0 : randomByte();
	}
	return r;
}

template <class R> void printRandom(const char* record){
	for(int i = 0; i < 4; i++){
		R	r = randomRecord<R>();
		printTable(record, (i % 2) ? "" : "rec", r);
	}
}

Version version(BUInt8 type, BUInt8 v0, BUInt8 v1, BUInt8 v2){
	Version	v;

	v.type = type;
	v.ver0 = v0;
	v.ver1 = v1;
	v.ver2 = v2;
	return v;
}

}

int main(){
	std::string	why;

	if(!setGermanLocale(why)){
		fprintf(stderr, "kaltrionlib_printer: %s\n", why.c_str());
		return 77;
	}
	printf("locale\t%.1f\n", 1.5);

	printRecord("Version", "hardwareVersion", version(1, 2, 3, 4));
	printRecord("Version", "v", version(255, 255, 255, 255));
	printRecord("Version", "", version(255, 255, 255, 255));

	const float	levels[] = { 1.5f, -0.25f, 0.1f, -1e-7f, 1e30f,
		std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
		-std::numeric_limits<float>::infinity() };
	const int	numLevels = sizeof(levels) / sizeof(levels[0]);

	for(int i = 0; i < numLevels; i++){
		AlarmConfig	a;
		char		name[16];

		a.mode = static_cast<AlarmMode>(i % 5);		// 4 is no AlarmMode
		a.output = static_cast<AlarmOutput>(i % 6);	// 5 is no AlarmOutput
		a.outputChannel = BUInt8(i * 37);
		a.spare = 0xA5;
		a.levelHigh = levels[i];
		a.levelLow = levels[(i + 1) % numLevels];
		snprintf(name, sizeof(name), "alarm%d", i);
		printRecord("AlarmConfig", (i % 2) ? "" : name, a);
	}
	AlarmConfig	a;

	a.mode = static_cast<AlarmMode>(9);
	a.output = AlarmOutputRelayOn;
	a.levelHigh = 1.5f;
	printRecord("AlarmConfig", "alarm", a);

	NodeInfo	n;

	n.apiVersion = 2;
	n.hardwareVersion = version(1, 0, 1, 255);
	n.softwareVersion = version(3, 1, 2, 3);
	memcpy(n.variant, "q\"b\\s\x01\x1f\n\xff\xfe", 10);
	memcpy(n.serialNumber, "K40712345678", 12);		// no NUL
	n.securityMode = SecurityModeFull;
	memset(n.spare, 0x7A, sizeof(n.spare));
	printRecord("NodeInfo", "nodeInfo", n);
	printRecord("NodeInfo", "", n);

	memcpy(n.variant, "\t\r\b\f\xc3\xa9\xe2\x82\xac\xc3\xa9\xc3", 12);	// ends inside a sequence
	memcpy(n.serialNumber, "\xa9\xfe\xff\"\\\x7f" "ABCDEF", 12);
	n.securityMode = static_cast<SecurityMode>(200);
	printRecord("NodeInfo", "nodeInfo", n);

	for(int i = 0; i < 6; i++){
		NodeInfo	r = randomRecord<NodeInfo>();
		printRecord("NodeInfo", (i % 2) ? "" : "node", r);
	}

	printRandom<Version>("Version");
	printRandom<NodeInfo>("NodeInfo");
	printRandom<NodeStatus>("NodeStatus");
	printRandom<BoardConfig>("BoardConfig");
	printRandom<ChannelConfig>("ChannelConfig");
	printRandom<Information>("Information");
	printRandom<AlarmConfig>("AlarmConfig");
	printRandom<Configuration>("Configuration");
	printRandom<ConfigItem>("ConfigItem");
	printRandom<MeasurementConfig>("MeasurementConfig");
	printRandom<DataBlock>("DataBlock");
	printRandom<DataProc>("DataProc");
	printRandom<DataBlockProc>("DataBlockProc");
	printRandom<InfoBlock>("InfoBlock");
	printRandom<AwgConfig>("AwgConfig");
	printRandom<FilesysInfo>("FilesysInfo");
	printRandom<FileInfo>("FileInfo");
	printRandom<FileData>("FileData");
	printRandom<CalibrateInfo>("CalibrateInfo");
	return 0;
}
