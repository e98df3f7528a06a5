// The GUI's controller against kaltrion-sim programs on 127.17.x.y: the capture files (names,
// types, contents read back by the independent readers in tests/kaltrion-lib), the checks made
// before a capture starts, the block size sent to the unit, a link lost in a capture, the
// processed blocks of two units written once each (and taken in batches), the cached records,
// the commands that need no window, and the hand-over signals without a window. The test
// thread plays the window: it drains stream 0 and the processed queue.
#include "Control.h"
#include "DataFileTestData.h"
#include "KaltrionLoopback.h"
#include "SimUnit.h"
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

using namespace KaltrionApi;
using dftest::runReader;

namespace {

// Every test has its own addresses: ctest runs them side by side.
std::string simAddress(int test, int unit){
	return "127.17." + std::to_string(test) + "." + std::to_string(1 + unit);
}

std::vector<std::string> lines(const std::string& text, const std::string& prefix){
	std::vector<std::string>	r;
	std::istringstream		s(text);
	std::string			l;

	while(std::getline(s, l)){
		if(l.compare(0, prefix.size(), prefix) == 0)
			r.push_back(l);
	}
	return r;
}

// "key=value" of a reader's line.
long field(const std::string& line, const std::string& key){
	size_t	p = line.find(" " + key + "=");

	return (p == std::string::npos) ? -1 : strtol(line.c_str() + p + key.size() + 2, 0, 10);
}

// The numbers after "values=" (up to " len=") of a read_kaltr.py line.
std::vector<double> values(const std::string& line){
	std::vector<double>	v;
	size_t			p = line.find("values=");
	size_t			e = line.find(" len=");
	double			d;

	if(p == std::string::npos || e == std::string::npos || e < p)
		return v;
	std::istringstream	s(line.substr(p + 7, e - p - 7));
	while(s >> d)
		v.push_back(d);
	return v;
}

// A name against a pattern in which '#' stands for one digit.
bool matches(const std::string& name, const std::string& pattern){
	if(name.size() != pattern.size())
		return false;
	for(size_t i = 0; i < name.size(); i++){
		if(pattern[i] == '#' ? !isdigit((unsigned char)name[i]) : (pattern[i] != name[i]))
			return false;
	}
	return true;
}

// The value the window would see in merged channel c of sample n from unit source.
double expected(unsigned source, unsigned long n, unsigned c){
	if(c < 8)
		return simSampleValue(source, n, c);
	return (simDigitalWord(n) >> (c - 8)) & 1;
}

class TestControl : public Control {
public:
			TestControl() : Control(0), olost(false){}
	void		disconnected() override { olost = true; Control::disconnected(); }
	std::atomic<bool>	olost;
};

class ControlSim : public ::testing::Test {
protected:
	void SetUp() override {
		char	tmpl[] = "/tmp/kaltrion-control-XXXXXX";

		ASSERT_TRUE(mkdtemp(tmpl));
		odir = tmpl;
		ocontrol.reset(new TestControl());
		ocontrol->init();
	}
	void TearDown() override {
		ocontrol.reset();
		std::string	cmd = "rm -rf '" + odir + "'";
		if(system(cmd.c_str())){}
	}

	// Starts n simulated units for test number test and connects them.
	void connect(int test, int n, std::vector<std::string> args = {}){
		for(int u = 0; u < n; u++){
			std::vector<std::string>	a = args;

			a.insert(a.end(), { "--address", simAddress(test, u), "--no-pty", "--serial", "CTL" + std::to_string(u) });
			osims.emplace_back(new SimProcess());
			ASSERT_TRUE(osims.back()->start(simProgramPath(), a));
			ASSERT_FALSE(ocontrol->unitAdd("", BString(("vrexn://" + simAddress(test, u)).c_str())));
			ASSERT_FALSE(ocontrol->unitSetEnabled(u, true));
		}
		ASSERT_FALSE(ocontrol->unitsConnect());
		ASSERT_FALSE(ocontrol->readUnitConfig());
	}

	FileSaveConfig save(const std::string& type, const std::string& name = "kaltrion_data_%{datetime}"){
		FileSaveConfig	c;

		c.save = true;
		c.dir = BString(odir.c_str());
		c.name = BString(name.c_str());
		c.type = BString(type.c_str());
		return c;
	}

	// As the window does: drain stream 0 until the block that ends the run.
	bool waitRunEnd(int seconds = 30){
		for(int i = 0; i < seconds * 200; i++){
			DataBlock*	b;

			while((b = ocontrol->dataRead(0))){
				bool	end = !(b->status & StatusRun);

				osamples += b->numSamples;
				ocontrol->dataDone(0);
				if(end)
					return true;
			}
			usleep(5000);
		}
		return false;
	}

	void runCapture(BUInt32 numSamples, double rate = 10000){
		ocontrol->omeasurementConfig.sampleRate = rate;
		ocontrol->omeasurementConfig.numSamples2 = numSamples;
		ASSERT_FALSE(ocontrol->measureStart(false));
		ASSERT_TRUE(waitRunEnd());
		ASSERT_FALSE(ocontrol->measureStop(true));
	}

	std::vector<std::string> files(){
		std::vector<std::string>	r;
		DIR*				d = opendir(odir.c_str());
		struct dirent*			e;

		while(d && (e = readdir(d))){
			if(e->d_name[0] != '.')
				r.push_back(e->d_name);
		}
		if(d)
			closedir(d);
		std::sort(r.begin(), r.end());
		return r;
	}

	std::string			odir;
	std::unique_ptr<TestControl>	ocontrol;
	std::vector<std::unique_ptr<SimProcess>> osims;
	BUInt64				osamples = 0;
};

TEST(Control, CachedRecordsStartZeroed){
	Control		c(0);
	std::vector<char> zero(sizeof(Configuration) + sizeof(Information) + sizeof(MeasurementConfig) + sizeof(AwgConfig), 0);

	EXPECT_EQ(memcmp(&c.oconfig, zero.data(), sizeof(c.oconfig)), 0);
	EXPECT_EQ(memcmp(&c.oinformation, zero.data(), sizeof(c.oinformation)), 0);
	EXPECT_EQ(memcmp(&c.omeasurementConfig, zero.data(), sizeof(c.omeasurementConfig)), 0);
	EXPECT_EQ(memcmp(&c.oawgConfig, zero.data(), sizeof(c.oawgConfig)), 0);
	EXPECT_TRUE(c.ochannelConfigs.empty());
	EXPECT_FALSE(c.ofileSaveRaw.save);
	EXPECT_FALSE(c.ofileSaveProc.save);
	EXPECT_EQ(c.ofileSaveRaw.dir.len(), 0);
	EXPECT_FALSE(c.ofileRaw.isOpen());
	EXPECT_EQ(c.ostatus, 0);
	EXPECT_EQ(c.procQueueRead(0), nullptr);

	ASSERT_FALSE(c.init());
	MeasurementConfig	m;
	m.measureMode = MeasureModeOneShot;
	m.sampleRate = 4000.0;
	m.numSamples0 = 1000;
	EXPECT_EQ(memcmp(&c.omeasurementConfig, &m, sizeof(m)), 0);
	EXPECT_EQ(memcmp(&c.oconfig, zero.data(), sizeof(c.oconfig)), 0);
}

TEST(Control, ChannelScale){
	struct Case { double scale, calibScale, pgaGain, atten1; int attenuator; double expect; };
	const Case	cases[] = {
		{ 2, 3, 4, 5, 0, 1.5 },
		{ 2, 3, 4, 5, 1, 7.5 },
		{ 1, 1, 1, 9, 0, 1.0 },
		{ 2, 3, 0, 5, 1, 1.0 },		// no gain: no scale to give
	};
	Control		c(0);

	for(const Case& k : cases){
		ChannelConfig	cc;

		cc.scale = k.scale;
		cc.calibScale = k.calibScale;
		cc.pgaGain = k.pgaGain;
		cc.calibScaleAtten1 = k.atten1;
		cc.attenuator = k.attenuator;
		c.ochannelConfigs.assign(1, cc);
		EXPECT_DOUBLE_EQ(c.channelScale(0), k.expect) << k.scale << " " << k.attenuator;
	}
	EXPECT_EQ(c.channelScale(1), 1.0);
	EXPECT_EQ(c.channelScale(1000), 1.0);
}

// The pages' processed blocks lent in batches and one at a time, from one queue.
TEST(Control, ProcessedBlocksInBatches){
	Control		c(0);
	DataBlockProc*	b[16];

	for(BUInt32 i = 0; i < 10; i++){
		DataBlockProc	p;
		DataBlock	d;

		p.sequence = i;
		p.status = StatusRun;
		memcpy(static_cast<void*>(&d), &p, sizeof(p));
		c.sendDataProcQueue(d);
	}
	auto	sequences = [&](BUInt n){
		std::vector<BUInt32>	v;
		for(BUInt k = 0; k < n; k++)
			v.push_back(b[k]->sequence);
		return v;
	};
	ASSERT_EQ(c.procQueueReadBatch(0, b, 4), 4u);
	EXPECT_EQ(sequences(4), (std::vector<BUInt32>{ 0, 1, 2, 3 }));
	DataBlockProc*	first = b[0];
	// Nothing released: the same blocks first, in place.
	ASSERT_EQ(c.procQueueReadBatch(0, b, 16), 10u);
	EXPECT_EQ(b[0], first);
	EXPECT_EQ(sequences(10), (std::vector<BUInt32>{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
	EXPECT_EQ(c.procQueueRead(0), first);
	c.procQueueDoneBatch(0, 3);
	EXPECT_EQ(c.procQueueRead(0)->sequence, 3u);
	c.procQueueDone(0);
	ASSERT_EQ(c.procQueueReadBatch(0, b, 16), 6u);
	EXPECT_EQ(sequences(6), (std::vector<BUInt32>{ 4, 5, 6, 7, 8, 9 }));
	// More than are queued: all of them, no more.
	c.procQueueDoneBatch(0, 100);
	EXPECT_EQ(c.procQueueReadBatch(0, b, 16), 0u);
	EXPECT_EQ(c.procQueueRead(0), nullptr);
	EXPECT_EQ(c.procQueueReadBatch(0, nullptr, 16), 0u);
	c.procQueueDoneBatch(0, 1);
}

// A reader that takes its data in parts gets the next part in the next pass of the event loop,
// also while the library thread's own hand-over waits out the 10 ms interval; and the two make
// one signal, not two.
TEST(Control, NextPartWithoutTheInterval){
	int			argc = 1;
	char			name[] = "test_control";
	char*			argv[] = { name, 0 };
	QCoreApplication	app(argc, argv);
	Control			c(0);
	QObject			reader;
	BUInt			got = 0;
	int			tries;

	QObject::connect(&c.handOvers(), &ControlHandOver::dataReady, &reader, [&](){ got++; });
	// A signal, then the library thread's next hand-over inside the interval: it waits.
	for(tries = 0; tries < 20; tries++){
		c.handOverMore(Control::HandOverData);
		app.processEvents();
		got = 0;
		c.dataEvent(0);
		app.processEvents();
		if(!got)
			break;
		usleep(20000);
	}
	ASSERT_LT(tries, 20) << "the interval always passed before the event loop ran";
	EXPECT_EQ(c.handOversQueued(Control::HandOverData) - c.handOversRun(Control::HandOverData), 1u);

	c.handOverMore(Control::HandOverData);
	app.processEvents();
	EXPECT_EQ(got, 1u);
	// The waiting one was that signal.
	usleep(20000);
	app.processEvents();
	app.processEvents();
	EXPECT_EQ(got, 1u);
	EXPECT_EQ(c.handOversQueued(Control::HandOverData), c.handOversRun(Control::HandOverData));
}

TEST(Control, CommandsWithoutUnitsDoNothing){
	Control		c(0);
	CalibrateInfo	info;

	ASSERT_FALSE(c.init());
	EXPECT_FALSE(c.readUnitConfig());
	c.unitReboot();
	c.unitFactoryReset();
	c.unitStartBootloader();
	c.unitCalibrate(info);
	EXPECT_FALSE(c.unitsConnected());
	EXPECT_EQ(c.unitsNum(), 0u);
	// No master: the start fails, nothing ends the process.
	EXPECT_TRUE(c.measureStart(false));
	c.measureStop(true);
	EXPECT_FALSE(c.ofileRaw.isOpen());
}

TEST_F(ControlSim, FileNamesAndTypes){
	struct Case { const char* type; const char* name; const char* pattern; };
	const Case	cases[] = {
		{ "csv_with_header", "kaltrion_data_%{datetime}", "kaltrion_data_####-##-##_##-##-##.csv" },
		{ "kaltr", "raw_%{datetime}_x", "raw_####-##-##_##-##-##_x.kaltr" },
		{ "csv", "plain", "plain.csv" },
		{ "tdms", "%{datetime}", "####-##-##_##-##-##.tdms" },
	};

	connect(1, 1);
	for(const Case& k : cases){
		SCOPED_TRACE(k.type);
		std::string	cmd = "rm -f '" + odir + "'/*";
		if(system(cmd.c_str())){}

		ASSERT_FALSE(ocontrol->setFileSaveRaw(save(k.type, k.name)));
		runCapture(13 * 4);
		std::vector<std::string>	f = files();
		ASSERT_EQ(f.size(), 1u);
		EXPECT_TRUE(matches(f[0], k.pattern)) << f[0] << " " << k.pattern;
		EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	}

	// Without the placeholder every capture writes to the same path.
	std::string	cmd = "rm -f '" + odir + "'/*";
	if(system(cmd.c_str())){}
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("csv", "same")));
	runCapture(13 * 2);
	runCapture(13 * 3);
	ASSERT_EQ(files(), std::vector<std::string>{ "same.csv" });
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", odir + "/same.csv' '0", out), 0) << out;
	EXPECT_EQ(lines(out, "rows=")[0], "rows=39 columns=16");
}

TEST_F(ControlSim, FilesReadBackByTheReaders){
	connect(2, 1);

	// Raw kaltr and processed kaltr.
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("kaltr", "raw")));
	ASSERT_FALSE(ocontrol->setFileSaveProc(save("kaltr", "proc")));
	runCapture(13 * 20);
	EXPECT_EQ(osamples, 13u * 20);
	EXPECT_EQ(ocontrol->ostatus, StatusRun);

	std::string	out;
	ASSERT_EQ(runReader("read_kaltr.py", odir + "/raw.kaltr", out), 0) << out;
	std::vector<std::string>	data = lines(out, "data ");
	ASSERT_EQ(data.size(), 20u) << out;
	EXPECT_EQ(field(lines(out, "info ")[0], "numChannels"), 16);
	EXPECT_EQ(lines(out, "channel ").size(), 16u);
	unsigned long	n = 0;
	for(const std::string& l : data){
		std::vector<double>	v = values(l);

		ASSERT_EQ(field(l, "numChannels"), 16);
		ASSERT_EQ(v.size(), size_t(16 * field(l, "numSamples")));
		for(size_t s = 0; s < v.size() / 16; s++, n++){
			for(unsigned c = 0; c < 16; c++)
				ASSERT_EQ(v[s * 16 + c], expected(1, n, c)) << l;
		}
	}
	EXPECT_EQ(n, 13u * 20);
	EXPECT_EQ(field(data.back(), "status") & StatusRun, 0);

	ASSERT_EQ(runReader("read_kaltr.py", odir + "/proc.kaltr", out), 0) << out;
	std::vector<std::string>	proc = lines(out, "proc ");
	ASSERT_EQ(proc.size(), 20u) << out;
	EXPECT_EQ(field(lines(out, "info ")[0], "dataType"), 2);
	EXPECT_EQ(field(lines(out, "info ")[0], "fileType"), 1);
	for(size_t i = 0; i < proc.size(); i++)
		EXPECT_EQ(field(proc[i], "sequence"), long(i));

	// csv_with_header raw and csv processed, then tdms raw.
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("csv_with_header", "raw")));
	ASSERT_FALSE(ocontrol->setFileSaveProc(save("csv", "proc")));
	runCapture(13 * 5);
	ASSERT_EQ(runReader("read_csv.py", odir + "/raw.csv' '18", out), 0) << out;
	EXPECT_EQ(lines(out, "rows=")[0], "rows=65 columns=16");
	std::vector<std::string>	rows = lines(out, "");
	size_t				first = 0;
	while(first < rows.size() && rows[first].compare(0, 5, "rows=") != 0)
		first++;
	for(unsigned long r = 0; r < 65; r++){
		std::istringstream	s(rows[first + 1 + r]);
		for(unsigned c = 0; c < 16; c++){
			double	v;
			s >> v;
			ASSERT_NEAR(v, expected(1, r, c), 1e-6) << r << " " << c;
		}
	}
	ASSERT_EQ(runReader("read_csv.py", odir + "/proc.csv' '0", out), 0) << out;
	EXPECT_EQ(lines(out, "rows=")[0], "rows=5 columns=48");

	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("tdms", "raw")));
	ocontrol->ofileSaveProc.save = false;
	runCapture(13 * 3);
	ASSERT_EQ(runReader("read_tdms.py", odir + "/raw.tdms", out), 0) << out;
	EXPECT_EQ(lines(out, "samples=")[0], "samples=39");
}

TEST_F(ControlSim, MissingFolderFailsBeforeAnyUnitCall){
	connect(3, 1);
	FileSaveConfig		c = save("kaltr");
	MeasurementConfig	before;
	MeasurementConfig	after;
	NodeStatus		status;

	c.dir = BString((odir + "/no/such/folder").c_str());
	ASSERT_FALSE(ocontrol->getMeasurementConfig(false, before));
	ASSERT_FALSE(ocontrol->setFileSaveRaw(c));
	BError	err = ocontrol->measureStart(false);
	EXPECT_EQ(err.getNumber(), ErrorNotAvailable);
	EXPECT_EQ(std::string(err.getString().retStr()), "Unable to access directory: " + odir + "/no/such/folder");

	// Nothing reached the unit: its settings and mode are as they were.
	ASSERT_FALSE(ocontrol->getMeasurementConfig(false, after));
	EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
	ASSERT_FALSE(ocontrol->getStatus(status));
	EXPECT_EQ(status.mode, ModeIdle);
	EXPECT_TRUE(files().empty());
}

TEST_F(ControlSim, FailedStartClosesWhatItOpened){
	connect(4, 1);
	FileSaveConfig	bad = save("kaltr", "proc");

	bad.type = BString("../x");
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("kaltr", "raw")));
	ASSERT_FALSE(ocontrol->setFileSaveProc(bad));
	BError	err = ocontrol->measureStart(false);
	EXPECT_EQ(err.getNumber(), ErrorParam);
	EXPECT_EQ(std::string(err.getString().retStr()), "Unknown data file type: ../x");
	EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	EXPECT_FALSE(ocontrol->ofileProc.isOpen());
	// The raw file holds its header, complete.
	std::string	out;
	ASSERT_EQ(runReader("read_kaltr.py", odir + "/raw.kaltr", out), 0) << out;
	EXPECT_EQ(lines(out, "data ").size(), 0u);

	// A file that cannot be made (a folder of that name): "Unable to create
	// file: ", the path and the system's reason.
	ASSERT_EQ(mkdir((odir + "/taken.csv").c_str(), 0700), 0);
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("csv", "taken")));
	ASSERT_FALSE(ocontrol->setFileSaveProc(save("kaltr", "proc")));
	err = ocontrol->measureStart(false);
	EXPECT_EQ(err.getNumber(), ErrorFile);
	EXPECT_EQ(std::string(err.getString().retStr()).rfind("Unable to create file: " + odir + "/taken.csv, ", 0), 0u) << err.getString().retStr();
	EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	EXPECT_FALSE(ocontrol->ofileProc.isOpen());
}

TEST_F(ControlSim, BlockSizeFollowsTheSampleRate){
	const std::pair<double, BUInt32>	cases[] = { { 5.0, 1 }, { 9.99, 1 }, { 10.0, 0 }, { 4000.0, 0 } };

	connect(5, 1);
	for(auto k : cases){
		MeasurementConfig	m;

		ocontrol->omeasurementConfig.sampleRate = k.first;
		ocontrol->omeasurementConfig.numSamplesBlock = 7;
		ASSERT_FALSE(ocontrol->measureStart(false));
		ASSERT_FALSE(ocontrol->getMeasurementConfig(false, m));
		EXPECT_EQ(m.numSamplesBlock, k.second) << k.first;
		EXPECT_EQ(m.sampleRate, k.first);
		EXPECT_EQ(ocontrol->omeasurementConfig.numSamplesBlock, 7u);
		ASSERT_FALSE(ocontrol->measureStop(true));
	}
}

TEST_F(ControlSim, StatusWordWithoutFiles){
	connect(6, 1, { "--overrun-from", "3" });
	runCapture(13 * 10);
	EXPECT_EQ(ocontrol->ostatus, StatusRun | StatusDataOverrun);
	EXPECT_TRUE(files().empty());
}

TEST_F(ControlSim, LinkLostInACapture){
	connect(7, 1, { "--disconnect-after", "15" });
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("kaltr", "raw")));
	ASSERT_FALSE(ocontrol->setFileSaveProc(save("csv", "proc")));
	ocontrol->omeasurementConfig.sampleRate = 10000;
	ocontrol->omeasurementConfig.numSamples2 = 0;
	ASSERT_FALSE(ocontrol->measureStart(false));
	for(int i = 0; i < 4000 && !ocontrol->olost; i++)
		usleep(5000);
	ASSERT_TRUE(ocontrol->olost);

	// The unit is gone: stop fails, and still leaves both files finished and closed.
	EXPECT_TRUE(ocontrol->measureStop(true));
	EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	EXPECT_FALSE(ocontrol->ofileProc.isOpen());
	std::string	out;
	ASSERT_EQ(runReader("read_kaltr.py", odir + "/raw.kaltr", out), 0) << out;
	EXPECT_LE(lines(out, "data ").size(), 15u);
	EXPECT_GE(lines(out, "data ").size(), 1u);
	ASSERT_EQ(runReader("read_csv.py", odir + "/proc.csv' '0", out), 0) << out;
}

TEST_F(ControlSim, SaveFlagChangedInARun){
	connect(8, 1);
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("tdms", "raw")));
	ocontrol->omeasurementConfig.sampleRate = 10000;
	ocontrol->omeasurementConfig.numSamples2 = 0;
	ASSERT_FALSE(ocontrol->measureStart(false));
	for(int i = 0; i < 2000 && osamples < 13 * 10; i++){
		DataBlock*	b;
		while((b = ocontrol->dataRead(0))){
			osamples += b->numSamples;
			ocontrol->dataDone(0);
		}
		usleep(5000);
	}
	ASSERT_GE(osamples, 13u * 10);

	// The Config page turns saving off in the run: the file still ends complete.
	FileSaveConfig	off = save("tdms", "raw");
	off.save = false;
	ASSERT_FALSE(ocontrol->setFileSaveRaw(off));
	ASSERT_FALSE(ocontrol->measureStop(true));
	EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	std::string	out;
	ASSERT_EQ(runReader("read_tdms.py", odir + "/raw.tdms", out), 0) << out;
	EXPECT_EQ(out.find("unfinished"), std::string::npos) << out;
}

// dataClear while the processing thread writes a block of stream 1: the block stays its own.
TEST_F(ControlSim, RestartsWhileBlocksAreWritten){
	connect(9, 1);
	ASSERT_FALSE(ocontrol->setFileSaveRaw(save("csv", "raw")));
	// A rate that a sanitizer build's receive thread still follows: replies
	// do not wait behind a backlog of blocks.
	ocontrol->omeasurementConfig.sampleRate = 32000;
	ocontrol->omeasurementConfig.numSamples2 = 0;
	for(int i = 0; i < 20; i++){
		ASSERT_FALSE(ocontrol->measureStart(false));
		usleep(20000 + 3000 * i);
	}
	ASSERT_FALSE(ocontrol->measureStop(true));
	EXPECT_FALSE(ocontrol->ofileRaw.isOpen());
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", odir + "/raw.csv' '0", out), 0) << out;
}

TEST_F(ControlSim, TwoUnitsProcessedBlocksOnceInOrder){
	enum Reader { Early, Late };

	connect(10, 2);
	ASSERT_EQ(ocontrol->ochannelConfigs.size(), 32u);
	EXPECT_STREQ(ocontrol->ochannelConfigs[16].id, "U1.AI0");
	// Beside each cached record, the id as its unit holds it.
	ASSERT_EQ(ocontrol->ochannelIds.size(), 32u);
	EXPECT_EQ(ocontrol->ochannelIds[16], "AI0");
	EXPECT_EQ(ocontrol->ochannelIds[31], "DI7");
	for(Reader reader : { Early, Late }){
		SCOPED_TRACE(reader == Early ? "page reads early" : "page reads late");
		std::vector<std::pair<int, long>>	page;

		ASSERT_FALSE(ocontrol->setFileSaveRaw(save("kaltr", "raw")));
		ASSERT_FALSE(ocontrol->setFileSaveProc(save("kaltr", "proc")));
		ocontrol->omeasurementConfig.sampleRate = 20000;
		ocontrol->omeasurementConfig.numSamples2 = 0;
		osamples = 0;
		ASSERT_FALSE(ocontrol->measureStart(false));
		for(int i = 0; i < 4000 && osamples < 13 * 150; i++){
			DataBlock*	b;

			while((b = ocontrol->dataRead(0))){
				osamples += b->numSamples;
				ocontrol->dataDone(0);
			}
			if(reader == Early){
				DataBlockProc*	p;
				while((p = ocontrol->procQueueRead(0))){
					page.push_back({ p->source, long(p->sequence) });
					ocontrol->procQueueDone(0);
				}
			}
			usleep(2000);
		}
		ASSERT_FALSE(ocontrol->measureStop(true));
		// Blocks that were under way when the units stopped.
		usleep(200000);
		DataBlockProc*	p;
		while((p = ocontrol->procQueueRead(0))){
			page.push_back({ p->source, long(p->sequence) });
			ocontrol->procQueueDone(0);
		}

		std::string	out;
		ASSERT_EQ(runReader("read_kaltr.py", odir + "/proc.kaltr", out), 0) << out;
		std::vector<std::string>		proc = lines(out, "proc ");
		std::vector<std::pair<int, long>>	file;
		std::map<int, long>			next;

		for(const std::string& l : proc)
			file.push_back({ int(field(l, "source")), field(l, "sequence") });
		ASSERT_GE(file.size(), 2u * 100);
		for(auto& b : file){
			// Each unit's blocks once each, in the order it sent them.
			EXPECT_EQ(b.second, next[b.first]) << "source " << b.first;
			next[b.first] = b.second + 1;
		}
		EXPECT_EQ(next.size(), 2u);
		// The page got the blocks the file got, in the same order (later
		// ones arrived after the file was closed).
		ASSERT_GE(page.size(), file.size());
		EXPECT_TRUE(std::equal(file.begin(), file.end(), page.begin()));

		ASSERT_EQ(runReader("read_kaltr.py", odir + "/raw.kaltr", out), 0) << out;
		EXPECT_EQ(field(lines(out, "info ")[0], "numChannels"), 32);
		std::vector<std::string>	data = lines(out, "data ");
		ASSERT_GE(data.size(), 100u);
		std::vector<double>		v = values(data[0]);
		ASSERT_EQ(field(data[0], "numChannels"), 32);
		EXPECT_EQ(v[0], expected(1, 0, 0));
		EXPECT_EQ(v[16], expected(2, 0, 0));
	}
}

// Two units of 9 channels: the second unit's entries lie from channel 16 of the merged blocks;
// an entry the units do not have (a list kept from before) lies in none.
TEST_F(ControlSim, EachConfigsChannelInTheMergedBlocks){
	std::vector<int>	expect;

	EXPECT_TRUE(ocontrol->configBlockChannels().empty());
	connect(13, 2, { "--channels", "9" });
	ASSERT_EQ(ocontrol->ochannelConfigs.size(), 18u);
	for(int u = 0; u < 2; u++){
		for(int c = 0; c < 9; c++)
			expect.push_back(16 * u + c);
	}
	EXPECT_EQ(ocontrol->configBlockChannels(), expect);
	ocontrol->ochannelConfigs.resize(19);
	expect.push_back(-1);
	EXPECT_EQ(ocontrol->configBlockChannels(), expect);
}

TEST_F(ControlSim, ReadsTheUnitsAndResetsTheMaster){
	connect(11, 1);
	EXPECT_EQ(ocontrol->ochannelConfigs.size(), 16u);
	EXPECT_EQ(ocontrol->oinformation.numChannels, 16);
	EXPECT_STREQ(ocontrol->oconfig.name, "Simulated");

	Configuration	c = ocontrol->oconfig;
	recordTextSet(c.name, "Changed");
	ASSERT_FALSE(ocontrol->setConfig(c));
	ASSERT_FALSE(ocontrol->readUnitConfig());
	EXPECT_STREQ(ocontrol->oconfig.name, "Changed");
	// Without a window nothing gives the connection up: the reset unit answers.
	ocontrol->unitFactoryReset();
	for(int i = 0; i < 100; i++){
		ASSERT_FALSE(ocontrol->readUnitConfig());
		if(!strcmp(ocontrol->oconfig.name, "Simulated"))
			break;
		usleep(20000);
	}
	EXPECT_STREQ(ocontrol->oconfig.name, "Simulated");
}

// Without a window the controller still hands over, by its signals, from the library's own
// threads: a simulated unit streams raw and processed blocks and text messages, then breaks
// the link. Counters stand in for the window. Each kind has at most one hand-over pending,
// every signal reaches its receiver, and nothing is lost on the way.
TEST_F(ControlSim, HandOversWithoutAWindow){
	int			argc = 1;
	char			name[] = "test_control";
	char*			argv[] = { name, 0 };
	QCoreApplication	app(argc, argv);
	const BUInt		blocks = 3000;
	ControlHandOver&	h = ocontrol->handOvers();
	QObject			window;
	BUInt			got[Control::HandOverNum] = {};
	BUInt			more[Control::HandOverNum] = {};
	BUInt			most[Control::HandOverNum] = {};
	BUInt64			samples = 0;
	std::vector<BUInt32>	proc;
	BUInt			messages = 0;
	BUInt64			firstMessage = 0;
	BUInt			messagesOutOfOrder = 0;
	std::atomic<bool>	sampling(true);

	connect(12, 1, { "--disconnect-after", std::to_string(blocks), "--message-rate", "2000", "--message-after-ms", "0" });
	QObject::connect(&h, &ControlHandOver::dataReady, &window, [&](){
		DataBlock*	b[32];
		BUInt		n = ocontrol->dataReadBatch(0, b, 32);

		got[Control::HandOverData]++;
		for(BUInt k = 0; k < n; k++)
			samples += b[k]->numSamples;
		ocontrol->dataDoneBatch(0, n);
		// In parts, as the window takes them.
		if(ocontrol->dataAvailable(0)){
			more[Control::HandOverData]++;
			ocontrol->handOverMore(Control::HandOverData);
		}
	}, Qt::QueuedConnection);
	QObject::connect(&h, &ControlHandOver::dataProcReady, &window, [&](){
		DataBlockProc*	b[32];
		BUInt		n = ocontrol->procQueueReadBatch(0, b, 32);

		got[Control::HandOverProc]++;
		for(BUInt k = 0; k < n; k++)
			proc.push_back(b[k]->sequence);
		ocontrol->procQueueDoneBatch(0, n);
		if(ocontrol->procQueueRead(0)){
			more[Control::HandOverProc]++;
			ocontrol->handOverMore(Control::HandOverProc);
		}
	}, Qt::QueuedConnection);
	QObject::connect(&h, &ControlHandOver::unitsDisconnected, &window, [&](){ got[Control::HandOverDisconnected]++; },
		Qt::QueuedConnection);
	QObject::connect(&h, &ControlHandOver::unitMessage, &window, [&](int source, QByteArray text){
		// The unit numbers its messages from its start, the first ones
		// before the host connected.
		if(!messages)
			firstMessage = text.mid(9, 10).toULongLong();
		if((source != MessageSourceDebug) || (text.toStdString() != simPushedMessage(firstMessage + messages, 80)))
			messagesOutOfOrder++;
		messages++;
	}, Qt::QueuedConnection);

	std::thread		sampler([&](){
		while(sampling){
			for(int k = 0; k < Control::HandOverNum; k++){
				// run read between two equal reads of queued: one instant's count.
				BUInt	queued = ocontrol->handOversQueued(Control::HandOver(k));
				BUInt	run = ocontrol->handOversRun(Control::HandOver(k));
				if(ocontrol->handOversQueued(Control::HandOver(k)) != queued)
					continue;
				if(queued >= run && queued - run > most[k])
					most[k] = queued - run;
			}
			usleep(50);
		}
	});

	QElapsedTimer		t;
	BUInt			data0 = ocontrol->handOversRun(Control::HandOverData);
	BUInt			proc0 = ocontrol->handOversRun(Control::HandOverProc);
	auto			settled = [&](){
		for(int k = 0; k < Control::HandOverNum; k++){
			if(ocontrol->handOversQueued(Control::HandOver(k)) != ocontrol->handOversRun(Control::HandOver(k)))
				return false;
		}
		return ocontrol->olost && (samples == 13u * blocks) && (proc.size() >= blocks - 1);
	};

	ocontrol->omeasurementConfig.sampleRate = 128000;
	ocontrol->omeasurementConfig.numSamples2 = 0;
	ASSERT_FALSE(ocontrol->measureStart(false));
	t.start();
	while(!settled() && (t.elapsed() < 30000))
		app.processEvents(QEventLoop::AllEvents, 5);
	// Signals queued but not delivered yet.
	for(int i = 0; i < 20; i++){
		app.processEvents(QEventLoop::AllEvents, 5);
		usleep(1000);
	}
	qint64	ms = t.elapsed();
	sampling = false;
	sampler.join();

	ASSERT_TRUE(settled()) << samples << " samples, " << proc.size() << " processed blocks";
	for(int k = 0; k < Control::HandOverNum; k++)
		EXPECT_LE(most[k], 1u) << "kind " << k;
	// Every signal reached its receiver (messages: one signal each).
	EXPECT_EQ(got[Control::HandOverData], ocontrol->handOversRun(Control::HandOverData) - data0);
	EXPECT_EQ(got[Control::HandOverProc], ocontrol->handOversRun(Control::HandOverProc) - proc0);
	EXPECT_EQ(got[Control::HandOverDisconnected], ocontrol->handOversRun(Control::HandOverDisconnected));
	EXPECT_GE(got[Control::HandOverDisconnected], 1u);
	// None lost: every raw block's samples, every processed block once in order (the
	// unit broke the link before the last one's), every message in order.
	EXPECT_EQ(samples, 13u * blocks);
	EXPECT_EQ(ocontrol->dataOverruns(), 0u);
	ASSERT_EQ(proc.size(), size_t(blocks - 1));
	for(size_t i = 0; i < proc.size(); i++)
		ASSERT_EQ(proc[i], BUInt32(i));
	EXPECT_GT(messages, 10u);
	EXPECT_EQ(messagesOutOfOrder, 0u);
	EXPECT_EQ(ocontrol->messagesDropped(), 0u);
	// The 10 ms interval, but for the parts asked for with handOverMore.
	EXPECT_LE(got[Control::HandOverData], BUInt(ms / 10) + more[Control::HandOverData] + 2);
	EXPECT_LE(got[Control::HandOverProc], BUInt(ms / 10) + more[Control::HandOverProc] + 2);
	// Far fewer hand-overs than blocks.
	EXPECT_LT(got[Control::HandOverData], blocks / 4);
}

}
