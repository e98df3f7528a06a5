// Known records and blocks for the data-file tests, and a runner for the
// independent Python readers of this folder.
#ifndef DataFileTestData_h
#define DataFileTestData_h

#include "KaltrionD.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dftest {

using namespace KaltrionApi;

// Zero-fills the whole field, then copies at most N bytes of s. A text of N or more characters
// fills the field with no NUL: with N = 4, "abcdef" stores "abcd".
template <size_t N> inline void setText(BChar (&field)[N], const char* s){
	size_t	n = strlen(s);

	memset(field, 0, N);
	memcpy(field, s, n < N ? n : N);
}

// Builds an InfoBlock with fixed values so a test can compare what comes back against these
// constants. The MeasureMode and TriggerConfig values are cast from plain numbers.
inline InfoBlock makeInfo(int numChannels, KaltrFileType fileType, DataType dataType = DataTypeFloat32){
	InfoBlock	info;

	info.time = 1765737556123456ULL;		// 2025-12-14T18:39:16.123456
	info.source = 1;
	info.numChannels = numChannels;
	info.version = 3;
	info.fileType = fileType;
	info.dataType = dataType;
	setText(info.name, "Bench 7");
	setText(info.location, "Lab, room 2");
	setText(info.nodeInfo.serialNumber, "K407-0042");
	info.nodeInfo.softwareVersion.ver0 = 1;
	info.nodeInfo.softwareVersion.ver1 = 12;
	info.nodeInfo.softwareVersion.ver2 = 3;
	info.measureConfig.measureMode = MeasureMode(1);
	info.measureConfig.measureOptions = 2;
	info.measureConfig.triggerConfig = TriggerConfig(1);
	info.measureConfig.triggerChannel = 4;
	info.measureConfig.triggerLevel = 1.5;
	info.measureConfig.triggerDelay = -10;
	info.measureConfig.sampleRate = 10000.0;
	info.measureConfig.numSamples0 = 100;
	info.measureConfig.numSamples1 = 200;
	info.measureConfig.numSamples2 = 300;
	setText(info.measureConfig.description, "Test run");
	return info;
}

// Channel i gets number i and texts built from i % 10000, so names repeat above 9999: channel
// 10003 gets "AI3" and "Input 3".
inline std::vector<ChannelConfig> makeChannels(int n){
	std::vector<ChannelConfig>	v(n);

	for(int i = 0; i < n; i++){
		char	s[32];

		v[i].number = i;
		v[i].enabled = 1;
		snprintf(s, sizeof(s), "AI%d", i % 10000);
		setText(v[i].id, s);
		snprintf(s, sizeof(s), "Input %d", i % 10000);
		setText(v[i].name, s);
		setText(v[i].siUnits, "V");
	}
	return v;
}

// A host-side block: the 28-byte head and numChannels × numSamples floats in
// storage of their own size (may exceed the 117 values of the wire record).
class Block {
public:
	// Allocates enough DataBlock elements to hold the 28-byte head plus 4 bytes per value, using a
	// ceiling division plus one spare element. The values count from base - 1 in steps of 0.25:
	// with base 0, value 4 is 0.0.
	Block(int numChannels, int numSamples, BUInt32 sequence = 1, float base = 0.0f)
		: ostore((28 + 4 * numChannels * numSamples + sizeof(DataBlock) - 1) / sizeof(DataBlock) + 1){
		DataBlock&	b = get();

		// The time is offset by the sequence, so blocks with different sequence numbers also
		// differ in time.
		b.time = 1765737556000000ULL + sequence;
		b.source = 0;
		b.status = 4;
		b.numChannels = numChannels;
		b.numSamples = numSamples;
		b.sequence = sequence;
		b.type = DataTypeFloat32;
		for(int i = 0; i < numChannels * numSamples; i++)
			dataBlockValues(&b)[i] = base + i * 0.25f - 1.0f;
	}
	// Both accessors point into ostore[0]. The vector is sized once in the constructor and never
	// resized, so the pointers stay valid for the Block's lifetime.
	DataBlock&	get(){ return ostore[0]; }
	float*		values(){ return dataBlockValues(&ostore[0]); }
private:
	std::vector<DataBlock>	ostore;
};

inline DataBlockProc makeProc(int numChannels, BUInt32 digital){
	DataBlockProc	p;

	p.numChannels = numChannels;
	p.numSamples = 1;
	p.sequence = 9;
	p.status = 4;
	p.type = DataTypeProc;
	for(int c = 0; c < 8; c++){
		p.analogueData[c].mean = c + 0.5f;
		p.analogueData[c].rms = c + 0.75f;
		p.analogueData[c].peakHigh = c + 1.0f;
		p.analogueData[c].peakLow = -c - 0.125f;
		p.analogueData[c].alarm = (c == 3);
	}
	p.digitalData = digital;
	return p;
}

// Reads the whole file as raw bytes. If the file cannot be opened, the result is an empty string.
inline std::string readFile(const std::string& path){
	std::ifstream		f(path, std::ios::binary);
	std::stringstream	s;

	s << f.rdbuf();
	return s.str();
}

// A directory of its own for each test program run.
inline std::string testDir(const char* name){
	// The process id keeps parallel runs in separate directories. mkdir's result is not checked,
	// so an existing directory is simply reused.
	std::string	d = std::string(KALTRION_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid());

	mkdir(d.c_str(), 0777);
	return d;
}

inline bool havePython(){
	// True only when the shell could start python3 and the struct import succeeded.
	return system("python3 -c 'import struct' >/dev/null 2>&1") == 0;
}

// Runs one of the readers of this folder on a file; returns its output and exit status.
inline int runReader(const char* script, const std::string& file, std::string& out){
	// The file path is wrapped in single quotes, and stderr goes into the same pipe, so out holds
	// the reader's error text as well.
	std::string	cmd = std::string("python3 ") + KALTRION_SOURCE_DIR + "/tests/kaltrion-lib/" + script + " '" + file + "' 2>&1";
	FILE*		p = popen(cmd.c_str(), "r");
	char		buf[4096];
	size_t		n;

	out.clear();
	if(!p)
		return -1;
	while((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	// The return value is pclose's wait status, not the plain exit code. It is -1 when popen
	// failed, and out is then empty.
	return pclose(p);
}

inline std::string fl(double v){
	char	buf[64];

	// %.9g prints enough digits to tell any two floats apart: 0.1f prints as "0.100000001".
	snprintf(buf, sizeof(buf), "%.9g", v);
	return buf;
}

}

#endif
