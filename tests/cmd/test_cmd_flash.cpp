/*******************************************************************************
 *	test_cmd_flash.cpp	kaltrion-cmd -flash and -flashboot on the fake USB bus
 *******************************************************************************
 *
 * The program's flows run in-process with the fake USB layer installed. The
 * boot loader is the simulated DfuSe device; a running unit is a fake USB
 * unit whose packets are bridged to a simulated unit on 127.0.14.x, and which
 * is replaced on the bus by the boot loader once the host has sent it the
 * factory reset into the boot loader (call 5).
 */
#include "CmdTestRun.h"
#include "FakeDfuDevice.h"
#include "UsbUnitBridge.h"
#include <gtest/gtest.h>

namespace {

// The exact text expected when nothing is on the bus, ending in two newlines.
const std::string	noUnits = "Error: flash: Error: no DFU or Kaltrion units present on the USB bus\n\n";

class CmdFlash : public ::testing::Test {
public:
	void SetUp() override {
		odir = makeTempDir();
		ASSERT_FALSE(odir.empty());
		// A fresh boot loader per test, not on the bus until a test plugs it or a bridge swaps it
		// in.
		odfu = std::make_shared<FakeDfuDevice>();
		odfu->setPollTimeout(2, 1);
	}
	void TearDown() override {
		removeTree(odir);
	}

	// A firmware image with its information block at 512.
	std::string firmware(const std::string& name, size_t size, BUInt8 hardwareType = 0x21){
		// A fixed seed and a linear congruential step give the same bytes on every run; bits 16 to
		// 23 of each state become one byte.
		std::vector<BUInt8>	b(size);
		BUInt32			x = 777;
		std::string		path = odir + "/" + name;

		for(auto& c : b){
			x = x * 1103515245 + 12345;
			c = BUInt8(x >> 16);
		}
		b[512] = 0x00; b[513] = 0x3E; b[514] = 0x7C; b[515] = 0x9A;
		b[524] = hardwareType;
		// These three bytes are the version printed by the program: 1, 12, 3 appear as "1.12.3".
		b[525] = 1; b[526] = 12; b[527] = 3;
		// Kept so flashHoldsImage can compare the flash with exactly this image.
		oimage = b;
		FILE*	f = fopen(path.c_str(), "wb");
		fwrite(b.data(), 1, b.size(), f);
		fclose(f);
		return path;
	}

	Bool flashHoldsImage(){
		std::vector<BUInt8>	flash = odfu->flash();

		// The flash may be larger than the image; only its leading bytes are compared.
		return flash.size() >= oimage.size() && std::equal(oimage.begin(), oimage.end(), flash.begin());
	}

	int downloadsWithData(){
		int	n = 0;

		for(const FakeDfuRequest& r : odfu->log())
			if(r.requestType == 0x21 && r.request == 1 && r.length > 0)
				n++;
		return n;
	}

	std::string			odir;
	FakeUsb				ousb;
	std::shared_ptr<FakeDfuDevice>	odfu;
	std::vector<BUInt8>		oimage;
};

TEST_F(CmdFlash, FirmwareIntoTheBootLoader){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware("fw.bin", 70 * 1024);

	ousb.plug(odfu);

	CmdResult	r = runCmdInProcess({ "-flash", path });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "");
	EXPECT_TRUE(flashHoldsImage());
	EXPECT_TRUE(ousb.clean());
}

TEST_F(CmdFlash, FlashbootWithTheBootLoaderThereOnlyOpensAndCloses){
	FakeUsbInstall	install(&ousb);

	ousb.plug(odfu);

	CmdResult	r = runCmdInProcess({ "-flashboot" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(downloadsWithData(), 0);
	EXPECT_TRUE(ousb.clean());
}

TEST_F(CmdFlash, WrongHardwareTypeFailsBeforeUsb){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware("other.bin", 4096, 0x22);

	ousb.plug(odfu);
	// Calls made while plugging are cleared so that only calls by the program are counted.
	ousb.clearCalls();

	CmdResult	r = runCmdInProcess({ "-flash", path });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: flash: Not a Kaltrion-407k firmware file\n");
	EXPECT_TRUE(ousb.calls().empty());
	EXPECT_TRUE(odfu->log().empty());
}

TEST_F(CmdFlash, NothingOnTheBus){
	FakeUsbInstall	install(&ousb);

	CmdResult	r = runCmdInProcess({ "-flashboot" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, noUnits);
	EXPECT_TRUE(ousb.clean());
}

TEST_F(CmdFlash, RunningUnitIsRestartedIntoTheBootLoaderAndFlashed){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware("fw.bin", 40 * 1024);
	// Each bridge test uses its own 127.0.14.x address; after the reset the bridge puts odfu on
	// the bus in the unit's place.
	UsbUnitBridge	bridge(ousb, odfu, "127.0.14.1");

	ASSERT_TRUE(bridge.ready()) << bridge.owhy;

	CmdResult	r = runCmdInProcess({ "-flash", path });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "Updating existing: 2.0.0 Kaltrion system with: 1.12.3\n");
	EXPECT_TRUE(bridge.oresetSeen);
	EXPECT_TRUE(flashHoldsImage());
}

TEST_F(CmdFlash, FlashbootRestartsARunningUnit){
	FakeUsbInstall	install(&ousb);
	UsbUnitBridge	bridge(ousb, odfu, "127.0.14.2");

	ASSERT_TRUE(bridge.ready()) << bridge.owhy;

	// "-flashb" is a unique prefix of "-flashboot"; with no image the version after "with: " is
	// empty, and only the first 48 characters are compared, so later verbose lines are allowed.
	CmdResult	r = runCmdInProcess({ "-v", "-flashb" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.compare(0, 48, "Updating existing: 2.0.0 Kaltrion system with: \n"), 0) << r.out;
	EXPECT_TRUE(bridge.oresetSeen);
	EXPECT_EQ(downloadsWithData(), 0);
}

TEST_F(CmdFlash, RunningUnitThatNeverShowsTheBootLoader){
	FakeUsbInstall	install(&ousb);
	// With nullptr no boot loader replaces the unit after the reset, so the program must give up,
	// within 30 s.
	UsbUnitBridge	bridge(ousb, nullptr, "127.0.14.3");

	ASSERT_TRUE(bridge.ready()) << bridge.owhy;

	CmdResult	r = runCmdInProcess({ "-flashboot" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: flash: Error: no DFU units present on the USB bus\n\n");
	EXPECT_TRUE(bridge.oresetSeen);
	EXPECT_LT(r.seconds, 30);
}

}
