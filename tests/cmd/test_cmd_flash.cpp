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
#include "FakeKaltrionUsb.h"
#include "SimUnit.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <thread>

namespace {

const std::string	noUnits = "Error: flash: Error: no DFU or Kaltrion units present on the USB bus\n\n";

class CmdFlash : public ::testing::Test {
public:
	void SetUp() override {
		odir = makeTempDir();
		ASSERT_FALSE(odir.empty());
		odfu = std::make_shared<FakeDfuDevice>();
		odfu->setPollTimeout(2, 1);
	}
	void TearDown() override {
		removeTree(odir);
	}

	// A firmware image with its information block at 512.
	std::string firmware(const std::string& name, size_t size, BUInt8 hardwareType = 0x21){
		std::vector<BUInt8>	b(size);
		BUInt32			x = 777;
		std::string		path = odir + "/" + name;

		for(auto& c : b){
			x = x * 1103515245 + 12345;
			c = BUInt8(x >> 16);
		}
		b[512] = 0x00; b[513] = 0x3E; b[514] = 0x7C; b[515] = 0x9A;
		b[524] = hardwareType;
		b[525] = 1; b[526] = 12; b[527] = 3;
		oimage = b;
		FILE*	f = fopen(path.c_str(), "wb");
		fwrite(b.data(), 1, b.size(), f);
		fclose(f);
		return path;
	}

	Bool flashHoldsImage(){
		std::vector<BUInt8>	flash = odfu->flash();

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

// A fake USB unit whose packet channel is bridged to a simulated unit over
// TCP. When the host's factory reset (call 5) has passed, the unit leaves the
// bus and, if given, the boot loader appears.
class UsbUnitBridge {
public:
	UsbUnitBridge(FakeUsb& usb, std::shared_ptr<FakeUsbDevice> bootLoader, const std::string& address)
			: ousb(usb), oboot(bootLoader){
		SimOptions	options;

		options.address = address;
		options.pty = false;
		options.serialNumber = "K0001";
		osim.reset(new SimUnit(options));
		BError	err = osim->start();

		ostarted = !err;
		owhy = ostarted ? "" : std::string("sim: ") + err.str();
		ounit = std::make_shared<FakeKaltrionUsb>("K0001");
		ousb.plug(ounit);

		struct sockaddr_in	a = {};

		a.sin_family = AF_INET;
		a.sin_port = htons(40358);
		a.sin_addr.s_addr = inet_addr(address.c_str());
		osock = socket(AF_INET, SOCK_STREAM, 0);
		oconnected = ostarted && (connect(osock, (struct sockaddr*)&a, sizeof(a)) == 0);
		if(ostarted && !oconnected)
			owhy = std::string("connect: ") + strerror(errno);
		oup = std::thread([this]{ up(); });
		odown = std::thread([this]{ down(); });
	}
	~UsbUnitBridge(){
		ostop = true;
		shutdown(osock, SHUT_RDWR);
		ounit->fromHost.close();
		oup.join();
		odown.join();
		close(osock);
		osim->stop();
	}
	bool ready() const { return oconnected; }
	std::string		owhy;
	std::atomic<bool>	oresetSeen{ false };

private:
	void up(){
		std::vector<unsigned char>	pending;
		unsigned char			buf[4096];

		while(!ostop){
			int	n = 0;

			if(ounit->fromHost.pop(buf, sizeof(buf), &n, 100) == UsbErrorNoDevice)
				break;
			if(n <= 0)
				continue;
			pending.insert(pending.end(), buf, buf + n);
			while(pending.size() >= 16){
				BUInt16	length = BUInt16(pending[2] | (pending[3] << 8));
				BUInt16	cmd = BUInt16(pending[8] | (pending[9] << 8));

				if(length < 16 || pending.size() < length)
					break;
				if(send(osock, pending.data(), length, MSG_NOSIGNAL) != length)
					return;
				pending.erase(pending.begin(), pending.begin() + length);
				if(cmd == 5 && !oresetSeen){
					oresetSeen = true;
					ousb.unplug(ounit);
					if(oboot)
						ousb.plug(oboot);
				}
			}
		}
	}
	void down(){
		unsigned char	buf[4096];
		ssize_t		n;

		while(!ostop && (n = recv(osock, buf, sizeof(buf), 0)) > 0)
			ounit->toHost.push(buf, size_t(n));
	}

	FakeUsb&				ousb;
	std::shared_ptr<FakeUsbDevice>		oboot;
	std::unique_ptr<SimUnit>		osim;
	std::shared_ptr<FakeKaltrionUsb>	ounit;
	int					osock = -1;
	bool					ostarted = false;
	bool					oconnected = false;
	std::atomic<bool>			ostop{ false };
	std::thread				oup;
	std::thread				odown;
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

	CmdResult	r = runCmdInProcess({ "-v", "-flashb" });

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.compare(0, 48, "Updating existing: 2.0.0 Kaltrion system with: \n"), 0) << r.out;
	EXPECT_TRUE(bridge.oresetSeen);
	EXPECT_EQ(downloadsWithData(), 0);
}

TEST_F(CmdFlash, RunningUnitThatNeverShowsTheBootLoader){
	FakeUsbInstall	install(&ousb);
	UsbUnitBridge	bridge(ousb, nullptr, "127.0.14.3");

	ASSERT_TRUE(bridge.ready()) << bridge.owhy;

	CmdResult	r = runCmdInProcess({ "-flashboot" });

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Error: flash: Error: no DFU units present on the USB bus\n\n");
	EXPECT_TRUE(bridge.oresetSeen);
	EXPECT_LT(r.seconds, 30);
}

}
