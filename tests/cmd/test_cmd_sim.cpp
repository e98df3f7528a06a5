/*******************************************************************************
 *	test_cmd_sim.cpp	kaltrion-cmd against simulated units on loopback and a pty
 *******************************************************************************
 *
 * The program runs as a child process against kaltrion-sim processes on
 * 127.0.12.x (TCP) or their pseudo-terminals; the capture files are read back
 * with the readers of CmdFileReaders.h and every value is compared with what
 * the simulated unit sends for that sample.
 */
#include "CmdTestRun.h"
#include "CmdFileReaders.h"
#include "KaltrionLoopback.h"
#include "KaltrionUnit.h"
#include "TestSkip.h"
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

using namespace KaltrionApi;

namespace {

class CmdSim : public ::testing::Test {
public:
	void SetUp() override {
		odir = makeTempDir();
		ASSERT_FALSE(odir.empty());
	}
	void TearDown() override {
		removeTree(odir);
	}

	// A simulated unit on 127.0.12.<host> (and its pty), ready to serve.
	void startSim(SimProcess& sim, int host, std::vector<std::string> extra = {}){
		std::vector<std::string>	args = { "--address", "127.0.12." + std::to_string(host),
						"--serial", "SIMCMD" + std::to_string(host) };

		args.insert(args.end(), extra.begin(), extra.end());
		ASSERT_TRUE(sim.start(simProgramPath(), args)) << sim.output;
	}
	static std::string url(int host){
		return "vrexn://127.0.12." + std::to_string(host);
	}
	std::string file(const std::string& name){
		return odir + "/" + name;
	}

	std::string	odir;
};

// ------------------------------------------------------------- unit identity

TEST_F(CmdSim, InfoPrintsTheIdentity){
	SimProcess	sim;

	startSim(sim, 1, { "--api-version", "2", "--channels", "16" });

	CmdResult	r = runCmd({ "-i", "-d", url(1) });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out,
		"ApiVersion:       2\n"
		"HardwareType:     33\n"
		"HardwareVersion:  1.0.0\n"
		"FpgaVersion:      1.0.0\n"
		"SoftwareVersion:  2.0.0\n"
		"Serial Number:    SIMCMD1\n"
		"NumChannels:      16\n");
}

TEST_F(CmdSim, InfoOverThePtyWithVerboseLines){
	SimProcess	sim;

	startSim(sim, 2);
	ASSERT_FALSE(sim.ptyPath.empty());

	CmdResult	r = runCmd({ "-v", "-i", "-d", "vrexs://" + sim.ptyPath });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.compare(0, 22, "Fetch info from board\n"), 0) << r.out;
	EXPECT_NE(r.out.find("Serial Number:    SIMCMD2\n"), std::string::npos) << r.out;
}

TEST_F(CmdSim, LaterInfoOptionWinsOverCapture){
	SimProcess	sim;

	startSim(sim, 3);

	CmdResult	r = runCmd({ "-c", "100", "-o", file("never.csv"), "-i", "-d", url(3) });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("Serial Number:    SIMCMD3\n"), std::string::npos) << r.out;
	EXPECT_EQ(access(file("never.csv").c_str(), F_OK), -1) << "the capture must not run";
}

TEST_F(CmdSim, UnknownOptionStopsParsingAndInfoRuns){
	SimProcess	sim;

	startSim(sim, 4);

	CmdResult	r = runCmd({ "-d", url(4), "-i", "-x", "-c", "5" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "kaltrion-cmd: unrecognized option '-x'\n");
	EXPECT_NE(r.out.find("NumChannels:      16\n"), std::string::npos) << r.out;
}

TEST_F(CmdSim, NoUnitListening){
	CmdResult	r = runCmd({ "-i", "-d", url(250) });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.compare(0, 15, "Error: Connect:"), 0) << r.err;
}

// ------------------------------------------------------------- captures

struct FormatCase {
	const char*	format;
	const char*	transport;	// "tcp" or "pty"
	unsigned	samples;
	int		host;		// the unit's address: each test its own (ctest runs them in parallel)
};

void PrintTo(const FormatCase& c, std::ostream* o){ *o << c.format << "/" << c.transport << "/" << c.samples; }

class CmdCapture : public CmdSim, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CmdCapture, EveryValueAsTheUnitSentIt){
	const FormatCase&	c = GetParam();
	SimProcess		sim;
	std::string		name = file(std::string("capture.") + c.format);
	std::string		device;

	startSim(sim, c.host);
	device = (std::string(c.transport) == "pty") ? "vrexs://" + sim.ptyPath : url(c.host);

	CmdResult	r = runCmd({ "-d", device, "-c", std::to_string(c.samples), "-s", "20000",
				"-f", c.format, "-o", name }, 120);

	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");

	std::string	data = readWholeFile(name);
	std::string	format = c.format;
	CmdRows		rows;
	std::string	why;
	unsigned	numChannels = 16;

	if(format == "csv")
		ASSERT_TRUE(readCsvRows(data, 0, rows, why)) << why;
	else if(format == "csv_with_header")
		ASSERT_TRUE(readCsvRows(data, 21, rows, why)) << why;
	else if(format == "kaltr"){
		ASSERT_TRUE(readKaltrRows(data, rows, why, numChannels)) << why;
		EXPECT_EQ(numChannels, 16u);
	}
	else
		ASSERT_TRUE(readTdmsRows(data, 16, rows, why)) << why;

	EXPECT_EQ(rows.size(), c.samples);
	EXPECT_TRUE(checkSimRows(rows, 1, 0, why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Formats, CmdCapture, ::testing::Values(
	FormatCase{ "csv", "tcp", 1000, 30 },
	FormatCase{ "csv_with_header", "tcp", 1000, 31 },
	FormatCase{ "kaltr", "tcp", 1000, 32 },
	FormatCase{ "tdms", "tcp", 1000, 33 },
	FormatCase{ "csv", "pty", 500, 34 },
	FormatCase{ "kaltr", "pty", 500, 35 },
	FormatCase{ "csv", "tcp", 1, 36 },			// less than one block
	FormatCase{ "csv", "tcp", 13, 37 },			// exactly one block
	FormatCase{ "tdms", "tcp", 27, 38 }			// two blocks and one sample
), [](const ::testing::TestParamInfo<FormatCase>& i){
	return std::string(i.param.format) + "_" + i.param.transport + "_" + std::to_string(i.param.samples);
});

TEST_F(CmdSim, CaptureWithoutFileWritesNothing){
	SimProcess	sim;

	startSim(sim, 11);

	CmdResult	r = runCmd({ "-d", url(11), "-c", "1000", "-s", "20000" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
}

// One progress line per 130000 samples (10000 blocks of 13), showing the
// first two values of the block that reached the count.
TEST_F(CmdSim, ProgressLineEvery130000Samples){
	SimProcess	sim;

	startSim(sim, 16);

	CmdResult	r = runCmd({ "-d", url(16), "-c", "260000", "-s", "200000" }, 120);

	EXPECT_EQ(r.status, 0) << r.err;

	std::vector<std::string>	lines;
	size_t				pos = 0;

	while(pos < r.out.size()){
		size_t	e = r.out.find('\n', pos);

		if(e == std::string::npos)
			break;
		lines.push_back(r.out.substr(pos, e - pos));
		pos = e + 1;
	}
	ASSERT_EQ(lines.size(), 2u) << r.out;
	// Blocks that reach 130000 and 260000 start at samples 129987 and 259987.
	const char*	values[] = { " 56856.250000 56857.250000", " 48280.250000 48281.250000" };

	for(int i = 0; i < 2; i++){
		EXPECT_EQ(lines[i].compare(0, 34, "Control::dataEvent: len: 13 rate: "), 0) << lines[i];
		EXPECT_EQ(lines[i].substr(lines[i].size() - strlen(values[i])), values[i]) << lines[i];
	}
}

TEST_F(CmdSim, CaptureFileThatCannotBeCreated){
	SimProcess	sim;
	std::string	name = odir + "/missing/dir/capture.csv";

	startSim(sim, 12);

	CmdResult	r = runCmd({ "-d", url(12), "-c", "100", "-o", name });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: Control::measureStart: Cannot open file: " + name + ": Cannot open file: " + name
		+ ": No such file or directory\n");
}

TEST_F(CmdSim, CaptureUnknownFormat){
	SimProcess	sim;

	startSim(sim, 13);

	CmdResult	r = runCmd({ "-d", url(13), "-c", "100", "-f", "xls", "-o", file("c.xls") });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: Control::measureStart: Cannot open file: " + file("c.xls") + ": Uknown format: xls\n");
	EXPECT_EQ(access(file("c.xls").c_str(), F_OK), -1);
}

// A full disk: every write fails, and the capture says so.
TEST_F(CmdSim, CaptureWriteFailureIsAnError){
	SimProcess	sim;

	if(access("/dev/full", W_OK) != 0)
		KALTRION_SKIP_MISSING("no /dev/full");
	startSim(sim, 14);

	CmdResult	r = runCmd({ "-d", url(14), "-c", "20000", "-s", "20000", "-o", "/dev/full" }, 120);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.compare(0, 30, "Error: Control::measureWait: C"), 0) << r.err;
}

// A capture small enough to stay in the file's buffer: the full disk shows
// only when the file is finished.
TEST_F(CmdSim, CaptureFinishFailureIsAnError){
	SimProcess	sim;

	if(access("/dev/full", W_OK) != 0)
		KALTRION_SKIP_MISSING("no /dev/full");
	startSim(sim, 15);

	CmdResult	r = runCmd({ "-d", url(15), "-c", "10", "-s", "20000", "-o", "/dev/full" }, 120);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.compare(0, 49, "Error: Control::measureWait: Cannot finish file: "), 0) << r.err;
}

// ------------------------------------------------------------- faults of the unit

// The unit closes the connection after 20 blocks of a long capture.
TEST_F(CmdSim, UnitDropsTheConnectionMidCapture){
	SimProcess	sim;
	std::string	name = file("dropped.csv");

	startSim(sim, 20, { "--disconnect-after", "20" });

	CmdResult	r = runCmd({ "-d", url(20), "-c", "10000000", "-s", "8000", "-o", name }, 120);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: Control::measureWait: Unit disconnected during the capture\n");
	EXPECT_LT(r.seconds, 60);

	CmdRows		rows;
	std::string	why;

	ASSERT_TRUE(readCsvRows(readWholeFile(name), 0, rows, why)) << why;
	EXPECT_EQ(rows.size(), 20u * 13u) << "every block received before the loss is in the file";
	EXPECT_TRUE(checkSimRows(rows, 1, 0, why)) << why;
}

// The unit stays connected but stops sending (the process is stopped).
TEST_F(CmdSim, UnitStopsSendingMidCapture){
	SimProcess	sim;
	std::string	name = file("stalled.kaltr");
	CmdResult	r;

	startSim(sim, 21);

	std::thread	t([&](){
		r = runCmd({ "-d", url(21), "-c", "10000000", "-s", "2000", "-f", "kaltr", "-o", name }, 120);
	});

	// Wait until data has reached the file, then freeze the unit.
	for(int i = 0; i < 200 && readWholeFile(name).size() < 20000; i++)
		usleep(50000);
	kill(sim.pid, SIGSTOP);
	t.join();
	kill(sim.pid, SIGCONT);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.compare(0, 59, "Error: Control::measureWait: No data from the unit for 5 s\n"), 0) << r.err;
	EXPECT_LT(r.seconds, 60);

	CmdRows		rows;
	std::string	why;
	unsigned	numChannels;

	ASSERT_TRUE(readKaltrRows(readWholeFile(name), rows, why, numChannels)) << why;
	EXPECT_GT(rows.size(), 0u);
	EXPECT_TRUE(checkSimRows(rows, 1, 0, why)) << why;
}

// A unit left running by an earlier client: the new capture still gets its samples.
TEST_F(CmdSim, UnitAlreadyRunningWhenTheCaptureStarts){
	SimProcess	sim;
	std::string	name = file("restart.csv");

	startSim(sim, 22);
	{
		KaltrionUnit		unit(false, 2048);
		MeasurementConfig	m;

		ASSERT_EQ(unit.connect(url(22).c_str()).getNumber(), 0);
		m.measureMode = MeasureModeContinuous;
		m.sampleRate = 5000;
		ASSERT_EQ(unit.setMeasurementConfig(false, m).getNumber(), 0);
		ASSERT_EQ(unit.setMode(ModeRun).getNumber(), 0);
		unit.disconnect();
	}
	usleep(300000);

	CmdResult	r = runCmd({ "-d", url(22), "-c", "500", "-s", "20000", "-o", name }, 120);

	EXPECT_EQ(r.status, 0) << r.err;

	CmdRows		rows;
	std::string	why;

	ASSERT_TRUE(readCsvRows(readWholeFile(name), 0, rows, why)) << why;
	EXPECT_EQ(rows.size(), 500u);
	EXPECT_TRUE(checkSimRows(rows, 1, 0, why)) << why;
}

}
