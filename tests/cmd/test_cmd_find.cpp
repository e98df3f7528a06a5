/*******************************************************************************
 *	test_cmd_find.cpp	kaltrion-cmd's discovery inside a private network namespace
 *******************************************************************************
 *
 * Discovery sends a multicast DNS query, so every test here runs in a network
 * namespace of its own (entered by the test thread; the programs it starts
 * inherit it) and skips when one cannot be made. A simulated unit with its
 * multicast DNS responder serves on the namespace's 127.0.0.1.
 */
#include "CmdTestRun.h"
#include "KaltrionLoopback.h"
#include "NetNamespace.h"
#include "TestSkip.h"
#include <gtest/gtest.h>

namespace {

class CmdFind : public ::testing::Test {
public:
	void SetUp() override {
		std::string	why;

		if(!netNamespaceEnter(why))
			KALTRION_SKIP_NO_NAMESPACE(why);
	}
	void startSim(SimProcess& sim){
		ASSERT_TRUE(sim.start(simProgramPath(), { "--mdns", "--address", "127.0.0.1", "--no-pty",
			"--serial", "SIMFIND1" })) << sim.output;
	}
};

TEST_F(CmdFind, NothingAttachedPrintsNothing){
	CmdResult	r = runCmd({ "-find" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

TEST_F(CmdFind, InfoWithoutUnits){
	CmdResult	r = runCmd({ "-i" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: No units defined: \n");
	EXPECT_EQ(r.out, "");
}

TEST_F(CmdFind, VerboseCaptureWithoutUnits){
	CmdResult	r = runCmd({ "-v", "-c", "10" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "Searching for Kaltrion units\n");
	EXPECT_EQ(r.err, "Error: No units defined: \n");
}

TEST_F(CmdFind, FindsTheNetworkUnit){
	SimProcess	sim;

	startSim(sim);

	CmdResult	r = runCmd({ "--find" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "Device: vrexn://127.0.0.1\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(CmdFind, InfoTakesTheFirstUnitFound){
	SimProcess	sim;

	startSim(sim);

	CmdResult	r = runCmd({ "-i", "-x", "-c", "5" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "kaltrion-cmd: unrecognized option '-x'\n");
	EXPECT_NE(r.out.find("Serial Number:    SIMFIND1\n"), std::string::npos) << r.out;
}

}
