/*******************************************************************************
 *	test_cmd_options.cpp	kaltrion-cmd's option table, usage text and exit codes
 *******************************************************************************
 *
 * The program is run as a child process, as a script would run it; none of
 * these cases reaches a unit or the network.
 */
#include "CmdTestRun.h"
#include <gtest/gtest.h>

namespace {

const std::string	usage = cmdUsageText;
const std::string	needMode = "Error: You need to specify -find, -i or -c\n";
const std::string	lessThanOne = "Error: Less than 1 sample given\n";

struct OptionCase {
	std::vector<std::string>	args;
	int				status;
	std::string			err;		///< Exact standard error
};

class CmdOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CmdOptions, ExactOutputAndStatus){
	const OptionCase&	c = GetParam();
	CmdResult		r = runCmd(c.args, 60);

	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.out, "");
}

std::string caseName(const ::testing::TestParamInfo<OptionCase>& info){
	std::string	n = "case" + std::to_string(info.index);

	for(const std::string& a : info.param.args)
		for(char ch : a)
			n += isalnum((unsigned char)ch) ? ch : '_';
	return n;
}

INSTANTIATE_TEST_SUITE_P(Table, CmdOptions, ::testing::Values(
	// No mode at all
	OptionCase{ {}, 1, usage + needMode },
	OptionCase{ { "-v" }, 1, usage + needMode },
	OptionCase{ { "-s", "1000", "-f", "tdms", "-o", "x.tdms", "-d", "vrexn://127.0.0.1" }, 1, usage + needMode },
	OptionCase{ { "notAnOption" }, 1, usage + needMode },

	// Help, with one dash or two and abbreviated
	OptionCase{ { "-h" }, 1, usage },
	OptionCase{ { "-help" }, 1, usage },
	OptionCase{ { "--help" }, 1, usage },
	OptionCase{ { "-hel" }, 1, usage },
	OptionCase{ { "-c", "10", "-h" }, 1, usage },

	// Sample counts
	OptionCase{ { "-c", "0" }, 1, usage + lessThanOne },
	OptionCase{ { "-c", "abc" }, 1, usage + lessThanOne },
	OptionCase{ { "-c", "-5" }, 1, usage + lessThanOne },
	OptionCase{ { "--c=0" }, 1, usage + lessThanOne },
	OptionCase{ { "-c", "4294967296" }, 1, usage + "Error: More than 4294967295 samples given\n" },

	// Trigger settings: three fields needed, no usage text
	OptionCase{ { "-t", "1,2" }, 1, "Error: Invalid trigger settings\n" },
	OptionCase{ { "-t", "rising" }, 1, "Error: Invalid trigger settings\n" },
	OptionCase{ { "-c", "100", "-t", "" }, 1, "Error: Invalid trigger settings\n" },

	// The parser's own messages end the parsing; the mode chosen so far is empty
	OptionCase{ { "-x" }, 1, "kaltrion-cmd: unrecognized option '-x'\n" + usage + needMode },
	OptionCase{ { "-x", "-c", "5" }, 1, "kaltrion-cmd: unrecognized option '-x'\n" + usage + needMode },
	OptionCase{ { "-c" }, 1, "kaltrion-cmd: option '-c' requires an argument\n" + usage + needMode },
	OptionCase{ { "-d" }, 1, "kaltrion-cmd: option '-d' requires an argument\n" + usage + needMode },
	OptionCase{ { "-flash" }, 1, "kaltrion-cmd: option '-flash' requires an argument\n" + usage + needMode },
	OptionCase{ { "-fl", "x" }, 1, "kaltrion-cmd: option '-fl' is ambiguous; possibilities: '-flash' '-flashboot'\n" + usage + needMode },
	OptionCase{ { "-v=1" }, 1, "kaltrion-cmd: option '-v' doesn't allow an argument\n" + usage + needMode },

	// A bad device URL reaches the unit flow and fails at the connection
	OptionCase{ { "-i", "-d", "bogus://x" }, 1, "Error: Connect: Invalid device name: bogus://x\n" },
	OptionCase{ { "-c", "10", "-d", "bogus://x" }, 1, "Error: Connect: Invalid device name: bogus://x\n" },
	OptionCase{ { "-d", "vrexn://x", "-c", "10", "-d", "vrexz://y" }, 1, "Error: Connect: Invalid device name: vrexz://y\n" },
	// -i after -c: the info flow (with the same failure here; see the sim tests)
	OptionCase{ { "-c", "100", "-i", "-d", "bogus://x" }, 1, "Error: Connect: Invalid device name: bogus://x\n" }
), caseName);

TEST(CmdOptions, FlashFileMissingFailsBeforeUsb){
	CmdResult	r = runCmd({ "-flash", "/nonexistent/firmware.bin" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.compare(0, 14, "Error: flash: "), 0) << r.err;
	EXPECT_NE(r.err.find("/nonexistent/firmware.bin"), std::string::npos) << r.err;
	EXPECT_EQ(r.out, "");
}

}
