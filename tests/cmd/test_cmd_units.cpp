/*******************************************************************************
 *	test_cmd_units.cpp	The tool's controller across two simulated units
 *******************************************************************************
 *
 * The command line names one unit; the controller itself drives the whole
 * instrument. These tests run Control in-process against two kaltrion-sim
 * processes on 127.0.13.x: a plain capture of both units' channels and a
 * capture that the host triggers, read back from the csv file.
 */
#include "Control.h"
#include "CmdTestRun.h"
#include "CmdFileReaders.h"
#include "KaltrionLoopback.h"
#include <gtest/gtest.h>
#include <signal.h>

using namespace KaltrionApi;

namespace {

// The controller, counting the merged blocks its processing thread hands to
// the file, so that a test can wait until some have been written.
class CountingControl : public Control {
public:
	// Its hook uses its own member: the processing thread stops first.
			~CountingControl() override { BTask::stop(); }
	void		dataEvent(BUInt stream) override {
		oblocksWritten += dataAvailable(0);
		Control::dataEvent(stream);
	}
	// Waits (up to a generous deadline) until at least n blocks were written.
	bool		waitBlocksWritten(BUInt64 n){
		for(int i = 0; (i < 6000) && (oblocksWritten < n); i++)
			usleep(10000);
		return oblocksWritten >= n;
	}
	std::atomic<BUInt64>	oblocksWritten{0};
};

class CmdUnits : public ::testing::Test {
public:
	void SetUp() override {
		// Each test its own pair of addresses: ctest runs them in parallel.
		std::string	name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		const char*	names[] = { "CaptureAcrossTwoUnits", "HostTriggeredCapture", "OneUnitLostMidCapture",
					"DestroyedWhileCapturing" };

		ohostBase = 21;
		for(int i = 0; i < 4; i++)
			if(name == names[i])
				ohostBase = 1 + 2 * i;
		odir = makeTempDir();
		ASSERT_FALSE(odir.empty());
		for(int u = 0; u < 2; u++){
			std::string	host = std::to_string(ohostBase + u);

			ASSERT_TRUE(osims[u].start(simProgramPath(), { "--address", "127.0.13." + host, "--no-pty",
				"--serial", "SIMU" + host })) << osims[u].output;
		}
	}
	void TearDown() override {
		removeTree(odir);
	}

	// Both units added, enabled and connected, the records read.
	void connect(Control& control){
		ASSERT_EQ(control.init().getNumber(), 0);
		// Serial numbers given: enabling a unit disables the others of the same number.
		for(int u = 0; u < 2; u++)
			ASSERT_EQ(control.unitAdd(BString("SIMU") + BString::convert(ohostBase + u),
				BString("vrexn://127.0.13.") + BString::convert(ohostBase + u)).getNumber(), 0);
		for(BUInt u = 0; u < control.unitsNum(); u++)
			control.unitSetEnabled(u, true);
		ASSERT_EQ(control.unitsConnect().getNumber(), 0);
		ASSERT_EQ(control.update().getNumber(), 0);
		ASSERT_EQ(control.ochannelConfigs.size(), 32u);
	}

	// The capture as kaltrion-cmd runs it.
	BError capture(Control& control){
		BError	err;

		if((err = control.start()))
			return err;
		if((err = control.measureStart()))
			return err;
		err = control.measureWait();
		control.BTask::stop();
		return err;
	}

	int		ohostBase = 1;
	SimProcess	osims[2];
	std::string	odir;
};

TEST_F(CmdUnits, CaptureAcrossTwoUnits){
	Control		control;
	CmdRows		rows;
	std::string	why;

	ASSERT_NO_FATAL_FAILURE(connect(control));
	control.ofileName = (odir + "/two.csv").c_str();
	control.ofileFormat = "csv";
	control.omeasurementConfig.sampleRate = 20000;
	control.omeasurementConfig.numSamples0 = 700;
	control.omeasurementConfig.numSamples2 = 700;

	ASSERT_EQ(capture(control).getNumber(), 0);
	EXPECT_EQ(control.ostatus & 0xFFCB, 0) << std::hex << control.ostatus;

	ASSERT_TRUE(readCsvRows(readWholeFile(odir + "/two.csv"), 0, rows, why)) << why;
	EXPECT_EQ(rows.size(), 700u);
	EXPECT_TRUE(checkSimRows(rows, 2, 0, why)) << why;
}

// Two units with a trigger: they stream, the host finds the rising crossing
// of channel 0 through 1000.0 (sample 125: 125 * 8 + 0.25) and keeps 300
// samples from there.
TEST_F(CmdUnits, HostTriggeredCapture){
	Control		control;
	CmdRows		rows;
	std::string	why;

	ASSERT_NO_FATAL_FAILURE(connect(control));
	control.ofileName = (odir + "/trigger.csv").c_str();
	control.ofileFormat = "csv";
	control.omeasurementConfig.sampleRate = 20000;
	control.omeasurementConfig.numSamples0 = 300;
	control.omeasurementConfig.numSamples2 = 300;
	control.omeasurementConfig.triggerMode = TriggerModePositive;
	control.omeasurementConfig.triggerChannel = 0;
	control.omeasurementConfig.triggerLevel = 1000.0;

	ASSERT_EQ(capture(control).getNumber(), 0);
	EXPECT_EQ(control.ostatus & 0xFFCB, 0) << std::hex << control.ostatus;

	ASSERT_TRUE(readCsvRows(readWholeFile(odir + "/trigger.csv"), 0, rows, why)) << why;
	ASSERT_EQ(rows.size(), 300u);
	EXPECT_EQ(rows[0][0], 1000.25);
	EXPECT_TRUE(checkSimRows(rows, 2, 125, why)) << why;
}

// One of the two units closes its connection in the middle: the capture
// ends with an error, and the blocks merged before are in the file.
TEST_F(CmdUnits, OneUnitLostMidCapture){
	CountingControl	control;
	CmdRows		rows;
	std::string	why;
	BError		err;

	ASSERT_NO_FATAL_FAILURE(connect(control));
	control.ofileName = (odir + "/lost.csv").c_str();
	control.ofileFormat = "csv";
	control.omeasurementConfig.sampleRate = 4000;
	control.omeasurementConfig.numSamples0 = 10000000;
	control.omeasurementConfig.numSamples2 = 10000000;

	ASSERT_EQ(control.start().getNumber(), 0);
	ASSERT_EQ(control.measureStart().getNumber(), 0);
	ASSERT_TRUE(control.waitBlocksWritten(10)) << "no merged blocks reached the file";
	osims[1].stop();
	err = control.measureWait();
	control.BTask::stop();

	EXPECT_STREQ(err.str(), "Unit disconnected during the capture");
	ASSERT_TRUE(readCsvRows(readWholeFile(odir + "/lost.csv"), 0, rows, why)) << why;
	EXPECT_GT(rows.size(), 0u);
}

// The controller goes away while its processing thread is writing the file:
// the thread is stopped first, and what it wrote is in the file.
TEST_F(CmdUnits, DestroyedWhileCapturing){
	CmdRows		rows;
	std::string	why;

	{
		CountingControl	control;

		ASSERT_NO_FATAL_FAILURE(connect(control));
		control.ofileName = (odir + "/cut.csv").c_str();
		control.ofileFormat = "csv";
		control.omeasurementConfig.sampleRate = 20000;
		control.omeasurementConfig.numSamples0 = 10000000;
		control.omeasurementConfig.numSamples2 = 10000000;
		ASSERT_EQ(control.start().getNumber(), 0);
		ASSERT_EQ(control.measureStart().getNumber(), 0);
		ASSERT_TRUE(control.waitBlocksWritten(10)) << "no merged blocks reached the file";
	}
	ASSERT_TRUE(readCsvRows(readWholeFile(odir + "/cut.csv"), 0, rows, why)) << why;
	EXPECT_GT(rows.size(), 0u);
	EXPECT_TRUE(checkSimRows(rows, 2, 0, why)) << why;
}

}
