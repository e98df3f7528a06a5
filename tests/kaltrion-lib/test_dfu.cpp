// Firmware loader against a simulated DfuSe boot loader on the fake USB bus.
#include <gtest/gtest.h>
#include "Dfu.h"
#include "FakeUsb.h"
#include "FakeDfuDevice.h"
#include <functional>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

namespace {

const BUInt32	flashBase = 0x08000000;

// One control request as the boot-loader protocol has it.
struct Req {
	BUInt8			type;
	BUInt8			request;
	BUInt16			value;
	BUInt16			length;
	std::vector<BUInt8>	data;
};

std::string show(const Req& r){
	char	b[64];
	snprintf(b, sizeof(b), "%02x %02x v%u len%u", r.type, r.request, r.value, r.length);
	std::string	s = b;
	for(size_t i = 0; i < r.data.size() && i < 5; i++){
		snprintf(b, sizeof(b), " %02x", r.data[i]);
		s += b;
	}
	return s;
}

Req getStatusReq(){ return Req{0xA1, 3, 0, 6, {}}; }
Req clrStatusReq(){ return Req{0x21, 4, 0, 0, {}}; }

Req commandReq(BUInt8 cmd, BUInt32 address){
	return Req{0x21, 1, 0, 5, {cmd, BUInt8(address), BUInt8(address >> 8), BUInt8(address >> 16), BUInt8(address >> 24)}};
}

// A DfuSe command: the download, then busy and done.
void addCommand(std::vector<Req>& v, BUInt8 cmd, BUInt32 address){
	v.push_back(commandReq(cmd, address));
	v.push_back(getStatusReq());
	v.push_back(getStatusReq());
}

BUInt32 sectorStart(int s){
	static const BUInt32	starts[] = { 0x08000000, 0x08008000, 0x08010000, 0x08018000, 0x08020000, 0x08040000, 0x08080000, 0x080C0000 };
	return starts[s];
}

// The whole conversation of open() on an idle device, upload() and the leave request.
std::vector<Req> expectedUpload(const std::vector<BUInt8>& file, int lastSector){
	std::vector<Req>	v;

	v.push_back(getStatusReq());
	for(int s = 0; s <= lastSector; s++)
		addCommand(v, 0x41, sectorStart(s));
	for(size_t off = 0; off < file.size(); off += 2048){
		size_t	n = std::min<size_t>(2048, file.size() - off);

		addCommand(v, 0x21, flashBase + off);
		v.push_back(Req{0x21, 1, 2, BUInt16(n), std::vector<BUInt8>(file.begin() + off, file.begin() + off + n)});
		v.push_back(getStatusReq());
		v.push_back(getStatusReq());
	}
	addCommand(v, 0x21, flashBase);
	v.push_back(Req{0x21, 1, 2, 0, {}});
	v.push_back(getStatusReq());
	return v;
}

void expectLog(const std::vector<FakeDfuRequest>& log, const std::vector<Req>& want){
	ASSERT_EQ(log.size(), want.size());
	for(size_t i = 0; i < want.size(); i++){
		Req	got{log[i].requestType, log[i].request, log[i].value, log[i].length, log[i].data};

		ASSERT_EQ(log[i].index, 0) << "request " << i;
		ASSERT_EQ(show(got), show(want[i])) << "request " << i;
		ASSERT_TRUE(got.data == want[i].data) << "request " << i << " data differ";
		ASSERT_GE(log[i].result, 0) << "request " << i;
	}
}

int countRequests(const std::vector<FakeDfuRequest>& log, BUInt8 type, BUInt8 request, int value = -1){
	int	n = 0;
	for(auto& r : log){
		if(r.requestType == type && r.request == request && (value < 0 || r.value == value))
			n++;
	}
	return n;
}

class DfuTest : public ::testing::Test {
public:
	void SetUp() override {
		char	t[] = "/tmp/test_dfu_XXXXXX";
		ASSERT_NE(mkdtemp(t), nullptr);
		odir = t;
		odev = std::make_shared<FakeDfuDevice>();
		odev->setPollTimeout(2, 1);
		ousb.plug(odev);
	}
	void TearDown() override {
		std::string	cmd = "rm -rf '" + odir + "'";
		ASSERT_EQ(system(cmd.c_str()), 0);
	}

	// A firmware image of size bytes with its information block at 512.
	std::vector<BUInt8> image(size_t size, BUInt8 hardwareType = 0x21, BUInt32 magic = 0x9A7C3E00){
		std::vector<BUInt8>	b(size);
		BUInt32			x = 12345 + size;

		for(auto& c : b){
			x = x * 1103515245 + 12345;
			c = BUInt8(x >> 16);
		}
		if(size >= 528){
			b[512] = BUInt8(magic); b[513] = BUInt8(magic >> 8); b[514] = BUInt8(magic >> 16); b[515] = BUInt8(magic >> 24);
			b[524] = hardwareType;
			b[525] = 1; b[526] = 12; b[527] = 3;
		}
		return b;
	}

	std::string write(const std::string& name, const std::vector<BUInt8>& b){
		std::string	path = odir + "/" + name;
		std::ofstream	f(path, std::ios::binary);
		f.write(reinterpret_cast<const char*>(b.data()), b.size());
		return path;
	}

	std::string	odir;
	FakeUsb		ousb;
	std::shared_ptr<FakeDfuDevice>	odev;
};

// ---------------------------------------------------------------- end to end

struct FlashCase {
	size_t	size;
	int	lastSector;
};

void PrintTo(const FlashCase& c, std::ostream* o){ *o << c.size << " bytes"; }

class DfuFlashTest : public DfuTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(DfuFlashTest, ImageFlashedEndToEnd){
	FlashCase		c = GetParam();
	std::vector<BUInt8>	file = image(c.size);
	std::string		path = write("fw.bin", file);
	BString			version;
	{
		Dfu	dfu(&ousb);

		ASSERT_EQ(dfu.checkFile(path.c_str(), 0x21, version).getNumber(), 0);
		EXPECT_STREQ(version.retStr(), "1.12.3");
		ASSERT_EQ(dfu.find().getNumber(), 0);
		BError	err = dfu.open();
		ASSERT_EQ(err.getNumber(), 0) << err.str();
		EXPECT_TRUE(dfu.isOpened());
		err = dfu.upload(path.c_str(), 0x21);
		ASSERT_EQ(err.getNumber(), 0) << err.str();
		EXPECT_EQ(dfu.close().getNumber(), 0);
		EXPECT_FALSE(dfu.isOpened());
	}

	std::vector<BUInt8>	flash = odev->flash();
	ASSERT_TRUE(std::equal(file.begin(), file.end(), flash.begin())) << "flash differs from the file";

	std::vector<int>	want;
	for(int s = 0; s <= c.lastSector; s++)
		want.push_back(s);
	EXPECT_EQ(odev->erasedSectors(), want);

	// Erased but unwritten bytes stay erased up to the end of the last sector
	size_t	end = sectorStart(c.lastSector) - flashBase + FakeDfuDevice::sectorSize(c.lastSector);
	for(size_t i = file.size(); i < end; i++)
		ASSERT_EQ(flash[i], 0xFF) << "at " << i;

	expectLog(odev->log(), expectedUpload(file, c.lastSector));
	EXPECT_TRUE(odev->started());
	EXPECT_EQ(odev->startAddress(), flashBase);
	EXPECT_TRUE(ousb.clean());
	EXPECT_EQ(ousb.claims(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DfuFlashTest, ::testing::Values(
	FlashCase{528, 0},			// smallest valid file, one short block
	FlashCase{3 * 2048 + 100, 0},		// last block shorter than 2048
	FlashCase{100 * 1024, 3},		// g = 3
	FlashCase{128 * 1024, 4},		// g = 4: sector 4 is erased though nothing lands there
	FlashCase{200 * 1024, 4},		// g = 6
	FlashCase{256 * 1024 - 1, 4},		// g = 7
	FlashCase{300 * 1024, 5},		// g = 9
	FlashCase{600 * 1024, 6}		// g = 18
));

TEST_F(DfuTest, OpenAndCloseWithoutUploadDetaches){
	Dfu	dfu(&ousb);

	ASSERT_EQ(dfu.open().getNumber(), 0);
	EXPECT_EQ(dfu.close().getNumber(), 0);

	std::vector<FakeDfuRequest>	log = odev->log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[1].requestType, 0x21);
	EXPECT_EQ(log[1].request, 0);
	EXPECT_EQ(log[1].value, 1000);
	EXPECT_EQ(log[1].length, 0);
	EXPECT_EQ(odev->detaches(), 1);
	EXPECT_TRUE(ousb.clean());

	// A second close has nothing left to do
	EXPECT_EQ(dfu.close().getNumber(), 0);
	EXPECT_EQ(odev->detaches(), 1);
	EXPECT_EQ(odev->altSetting(0), 0);
}

TEST_F(DfuTest, OpenClearsAnErrorLeftByEarlierSession){
	odev->setState(FakeDfuDevice::dfuERROR, FakeDfuDevice::errPROG);

	Dfu	dfu(&ousb);
	ASSERT_EQ(dfu.open().getNumber(), 0);

	std::vector<FakeDfuRequest>	log = odev->log();
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(show(Req{log[0].requestType, log[0].request, log[0].value, log[0].length, {}}), show(getStatusReq()));
	EXPECT_EQ(show(Req{log[1].requestType, log[1].request, log[1].value, log[1].length, {}}), show(clrStatusReq()));
	EXPECT_EQ(show(Req{log[2].requestType, log[2].request, log[2].value, log[2].length, {}}), show(getStatusReq()));
	EXPECT_EQ(odev->state(), FakeDfuDevice::dfuIDLE);
	dfu.close();
	EXPECT_TRUE(ousb.clean());
}

TEST_F(DfuTest, OpenGivesUpAfterTwelveStatusRequests){
	odev->setState(FakeDfuDevice::dfuERROR, FakeDfuDevice::errUNKNOWN);
	odev->addFault(FakeDfuFault{FakeDfuFault::StuckError, 0x21, 4, -1, 1, 0});

	Dfu	dfu(&ousb);
	BError	err = dfu.open();

	EXPECT_EQ(err.getNumber(), ErrorMisc);
	EXPECT_STREQ(err.str(), "Unable to clear error state");
	EXPECT_FALSE(dfu.isOpened());
	EXPECT_EQ(countRequests(odev->log(), 0xA1, 3), 12);
	EXPECT_EQ(countRequests(odev->log(), 0x21, 4), 11);
	EXPECT_TRUE(ousb.clean());		// released at once, no close needed
}

// ---------------------------------------------------------------- files

struct BadFile {
	const char*	name;
	std::function<std::vector<BUInt8>(DfuTest&)>	make;
	const char*	text;
};

void PrintTo(const BadFile& c, std::ostream* o){ *o << c.name; }

class DfuBadFileTest : public DfuTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(DfuBadFileTest, RefusedBeforeTheFlashIsTouched){
	BadFile			c = GetParam();
	std::string		path = write("bad.bin", c.make(*this));
	std::vector<BUInt8>	before = odev->flash();
	BString			version = "unchanged";
	{
		Dfu	dfu(&ousb);
		BError	err = dfu.checkFile(path.c_str(), 0x21, version);

		EXPECT_EQ(err.getNumber(), ErrorMisc);
		EXPECT_STREQ(err.str(), c.text);
		EXPECT_STREQ(version.retStr(), "unchanged");

		ASSERT_EQ(dfu.open().getNumber(), 0);
		err = dfu.upload(path.c_str(), 0x21);
		EXPECT_EQ(err.getNumber(), ErrorMisc);
		EXPECT_STREQ(err.str(), c.text);
		EXPECT_EQ(dfu.close().getNumber(), 0);
	}
	EXPECT_EQ(countRequests(odev->log(), 0x21, 1), 0) << "nothing may be downloaded";
	EXPECT_TRUE(odev->flash() == before);
	EXPECT_TRUE(ousb.clean());
}

INSTANTIATE_TEST_SUITE_P(Files, DfuBadFileTest, ::testing::Values(
	BadFile{"Empty", [](DfuTest&){ return std::vector<BUInt8>(); }, "File read error"},
	BadFile{"ShortOfHeader", [](DfuTest&){ return std::vector<BUInt8>(100, 0); }, "File read error"},
	BadFile{"OneByteShort", [](DfuTest& t){ auto b = t.image(528); b.pop_back(); return b; }, "File read error"},
	BadFile{"WrongMagic", [](DfuTest& t){ return t.image(4096, 0x21, 0x9A7C3E01); }, "Not a firmware file"},
	BadFile{"MagicBigEndian", [](DfuTest& t){ return t.image(4096, 0x21, 0x003E7C9A); }, "Not a firmware file"},
	BadFile{"WrongHardware", [](DfuTest& t){ return t.image(4096, 0x22); }, "Not a Kaltrion-407k firmware file"}
), [](const ::testing::TestParamInfo<BadFile>& i){ return std::string(i.param.name); });

TEST_F(DfuTest, MissingFileGivesTheFileError){
	Dfu	dfu(&ousb);
	BString	version;
	BError	err = dfu.checkFile((odir + "/none.bin").c_str(), 0x21, version);

	EXPECT_EQ(err.getNumber(), -ENOENT);
	EXPECT_NE(std::string(err.str()).find("none.bin"), std::string::npos);
	EXPECT_TRUE(ousb.clean());
}

// A length whose bits above 23 would be lost in the sector count is refused
// before anything is erased.
TEST_F(DfuTest, FileTooLongForTheEraseCountIsRefused){
	for(off_t len : { off_t(0x1000000), off_t(0x1000000 + 0x8000), off_t(0x3000000 + 100) }){
		std::string	path = write("huge.bin", image(4096));
		ASSERT_EQ(truncate(path.c_str(), len), 0);

		Dfu	dfu(&ousb);
		ASSERT_EQ(dfu.open().getNumber(), 0);
		BError	err = dfu.upload(path.c_str(), 0x21);
		EXPECT_EQ(err.getNumber(), ErrorMisc) << len;
		EXPECT_STREQ(err.str(), "Firmware file too large");
		dfu.close();
	}
	EXPECT_EQ(countRequests(odev->log(), 0x21, 1), 0);
	EXPECT_TRUE(odev->erasedSectors().empty());
	EXPECT_TRUE(ousb.clean());
}

// ---------------------------------------------------------------- devices

TEST_F(DfuTest, TwoBootLoadersAreRefused){
	auto	second = std::make_shared<FakeDfuDevice>();
	ousb.plug(second);

	Dfu	dfu(&ousb);
	EXPECT_EQ(dfu.find().getNumber(), 0);		// the probe only asks whether one is there
	BError	err = dfu.open();
	EXPECT_EQ(err.getNumber(), ErrorMisc);
	EXPECT_STREQ(err.str(), "More than one Kaltrion DFU unit found");
	EXPECT_FALSE(dfu.isOpened());
	EXPECT_TRUE(odev->log().empty());
	EXPECT_TRUE(second->log().empty());
	EXPECT_TRUE(ousb.clean());

	// Even when only one of them could be opened
	odev->setOpenError(UsbErrorAccess);
	EXPECT_STREQ(dfu.open().str(), "More than one Kaltrion DFU unit found");

	// Once the second is gone the first is used
	ousb.unplug(second);
	odev->setOpenError(0);
	EXPECT_EQ(dfu.open().getNumber(), 0);
	dfu.close();
	EXPECT_EQ(odev->detaches(), 1);
	EXPECT_TRUE(ousb.clean());
}

TEST_F(DfuTest, OtherDevicesOnTheBusAreIgnored){
	auto	unit = std::make_shared<FakeUsbDevice>(0x0483, 0xA2E0);
	auto	other = std::make_shared<FakeUsbDevice>(0x1234, 0xDF11);
	FakeUsb	usb;

	usb.plug(unit);
	usb.plug(other);
	Dfu	dfu(&usb);
	EXPECT_STREQ(dfu.find().str(), "No DFU devices found");
	EXPECT_STREQ(dfu.open().str(), "Kaltrion DFU unit not found");
	EXPECT_TRUE(usb.clean());

	usb.plug(odev);
	EXPECT_EQ(dfu.find().getNumber(), 0);
	EXPECT_EQ(dfu.open().getNumber(), 0);
	EXPECT_EQ(dfu.close().getNumber(), 0);
	EXPECT_TRUE(usb.clean());
}

TEST_F(DfuTest, FindFailures){
	Dfu	dfu(&ousb);

	ousb.setInitError(UsbErrorNoMem);
	EXPECT_STREQ(dfu.find().str(), "Libusb init error");
	ousb.setInitError(0);
	ousb.setListError(UsbErrorIo);
	EXPECT_STREQ(dfu.find().str(), "Libusb error");
	ousb.setListError(0);
	odev->setDescriptorError(UsbErrorIo);
	EXPECT_STREQ(dfu.find().str(), "No DFU devices found");
	odev->setDescriptorError(0);
	EXPECT_EQ(dfu.find().getNumber(), 0);
	EXPECT_TRUE(ousb.clean());
	EXPECT_TRUE(odev->log().empty()) << "a probe sends nothing";
}

TEST_F(DfuTest, DeviceFoundThroughTheProcessWideLayer){
	FakeUsbInstall	install(&ousb);
	Dfu		dfu;

	EXPECT_EQ(dfu.find().getNumber(), 0);
	EXPECT_EQ(dfu.open().getNumber(), 0);
	dfu.close();
	EXPECT_TRUE(ousb.clean());
}

// One device failure: set up, where it hits, the error it gives.
struct DeviceFault {
	const char*	name;
	std::function<void(FakeUsb&, FakeDfuDevice&)>	setup;
	Bool		inOpen;		// fails in open(), else in upload()
	const char*	text;
};

void PrintTo(const DeviceFault& c, std::ostream* o){ *o << c.name; }

class DfuDeviceFaultTest : public DfuTest, public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(DfuDeviceFaultTest, ClearErrorAndDeviceReleased){
	DeviceFault		c = GetParam();
	std::string		path = write("fw.bin", image(40 * 1024));
	BError			err;

	c.setup(ousb, *odev);
	{
		Dfu	dfu(&ousb);

		err = dfu.open();
		if(!c.inOpen){
			ASSERT_EQ(err.getNumber(), 0) << err.str();
			err = dfu.upload(path.c_str(), 0x21);
			EXPECT_TRUE(dfu.isOpened()) << "a failed upload leaves the device to the caller";
		}
		EXPECT_EQ(err.getNumber(), ErrorMisc);
		EXPECT_STREQ(err.str(), c.text);
		if(c.inOpen){
			EXPECT_FALSE(dfu.isOpened());
			EXPECT_TRUE(ousb.clean()) << "a failed open keeps nothing";
		}
		// The callers destroy the loader without closing it after a failed upload
	}
	EXPECT_TRUE(ousb.clean());
	EXPECT_EQ(ousb.claims(), 0);
	EXPECT_FALSE(odev->started());
}

FakeDfuFault fault(FakeDfuFault::Kind kind, int type, int request, int value, int nth, BUInt8 status = 0){
	return FakeDfuFault{kind, type, request, value, nth, status};
}

INSTANTIATE_TEST_SUITE_P(Faults, DfuDeviceFaultTest, ::testing::Values(
	DeviceFault{"InitFails", [](FakeUsb& u, FakeDfuDevice&){ u.setInitError(UsbErrorNoMem); }, true, "Libusb init error"},
	DeviceFault{"ListFails", [](FakeUsb& u, FakeDfuDevice&){ u.setListError(UsbErrorIo); }, true, "Libusb error"},
	DeviceFault{"NotAttached", [](FakeUsb&, FakeDfuDevice& d){ d.vanish(); }, true, "Kaltrion DFU unit not found"},
	DeviceFault{"CannotOpen", [](FakeUsb&, FakeDfuDevice& d){ d.setOpenError(UsbErrorAccess); }, true, "Kaltrion DFU unit not found"},
	DeviceFault{"DescriptorUnreadable", [](FakeUsb&, FakeDfuDevice& d){ d.setDescriptorError(UsbErrorIo); }, true, "Kaltrion DFU unit not found"},
	DeviceFault{"CannotClaim", [](FakeUsb&, FakeDfuDevice& d){ d.setClaimError(UsbErrorBusy); }, true, "Kaltrion DFU unit cannot claim"},
	DeviceFault{"AltSettingFails", [](FakeUsb&, FakeDfuDevice& d){ d.setAltSettingError(UsbErrorIo); }, true, "Cannot set alt interface zero\n"},
	DeviceFault{"StatusStalledInOpen", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Stall, 0xA1, 3, -1, 1)); }, true, "Dfu::getStatus: Error: -9"},
	DeviceFault{"StatusShortInOpen", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Short, 0xA1, 3, -1, 1)); }, true, "Dfu::getStatus: Error: 5"},
	DeviceFault{"ClearStatusStalled", [](FakeUsb&, FakeDfuDevice& d){
		d.setState(FakeDfuDevice::dfuERROR, FakeDfuDevice::errUNKNOWN);
		d.addFault(fault(FakeDfuFault::Stall, 0x21, 4, -1, 1)); }, true, "Dfu::clearStatus: Error: -9"},
	DeviceFault{"VanishesInOpen", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Vanish, 0xA1, 3, -1, 1)); }, true, "Dfu::getStatus: Error: -4"},
	DeviceFault{"EraseStalled", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Stall, 0x21, 1, 0, 2)); }, false, " Dfu::upload_cmd error: -9"},
	DeviceFault{"EraseFails", [](FakeUsb&, FakeDfuDevice& d){
		d.addFault(fault(FakeDfuFault::OpError, 0x21, 1, 0, 1, FakeDfuDevice::errERASE)); }, false, "Cmds error not done"},
	DeviceFault{"StatusShortInErase", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Short, 0xA1, 3, -1, 2)); }, false, "Dfu::getStatus: Error: 5"},
	DeviceFault{"EraseNotBusy", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Ignore, 0x21, 1, 0, 1)); }, false, "Cmd error not busy"},
	DeviceFault{"SetAddressStalled", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Stall, 0x21, 1, 0, 3)); }, false, " Dfu::upload_cmd error: -9"},
	DeviceFault{"WriteStalled", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Stall, 0x21, 1, 2, 3)); }, false, "Upload error: -9"},
	DeviceFault{"WriteFails", [](FakeUsb&, FakeDfuDevice& d){
		d.addFault(fault(FakeDfuFault::OpError, 0x21, 1, 2, 5, FakeDfuDevice::errPROG)); }, false, "Upload error: 10"},
	DeviceFault{"WriteTimesOut", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Timeout, 0x21, 1, 2, 1)); }, false, "Upload error: -7"},
	DeviceFault{"StatusStalledInWrite", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Stall, 0xA1, 3, -1, 10)); }, false, "Dfu::getStatus: Error: -9"},
	DeviceFault{"VanishesInErase", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Vanish, 0x21, 1, 0, 1)); }, false, " Dfu::upload_cmd error: -4"},
	DeviceFault{"VanishesInWrite", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Vanish, 0x21, 1, 2, 4)); }, false, "Upload error: -4"},
	DeviceFault{"VanishesAfterWrite", [](FakeUsb&, FakeDfuDevice& d){ d.addFault(fault(FakeDfuFault::Vanish, 0xA1, 3, -1, 12)); }, false, "Dfu::getStatus: Error: -4"},
	DeviceFault{"LeaveTimesOut", [](FakeUsb&, FakeDfuDevice& d){
		// The leave request is the 21st download with value 2 of a 40 KiB file
		d.addFault(fault(FakeDfuFault::Timeout, 0x21, 1, 2, 21)); }, false, "Upload error: -7"}
), [](const ::testing::TestParamInfo<DeviceFault>& i){ return std::string(i.param.name); });

// The handle and context of a failed run are gone, so the same program can
// try again at once: with a new loader, and with the same one.
TEST_F(DfuTest, RetryAfterFailedUploadWorks){
	std::vector<BUInt8>	file = image(70 * 1024);
	std::string		path = write("fw.bin", file);

	odev->addFault(fault(FakeDfuFault::Stall, 0x21, 1, 2, 7));
	{
		Dfu	dfu(&ousb);
		ASSERT_EQ(dfu.open().getNumber(), 0);
		EXPECT_STREQ(dfu.upload(path.c_str(), 0x21).str(), "Upload error: -9");
	}
	EXPECT_EQ(odev->state(), FakeDfuDevice::dfuERROR);
	EXPECT_EQ(odev->detaches(), 0) << "the destructor leaves the device in DFU mode";
	{
		Dfu	dfu(&ousb);
		BError	err = dfu.open();
		ASSERT_EQ(err.getNumber(), 0) << err.str();

		// Fail again, then reopen the same object
		odev->addFault(fault(FakeDfuFault::OpError, 0x21, 1, 0, 3, FakeDfuDevice::errERASE));
		EXPECT_STREQ(dfu.upload(path.c_str(), 0x21).str(), "Cmds error not done");
		err = dfu.open();
		ASSERT_EQ(err.getNumber(), 0) << err.str();
		err = dfu.upload(path.c_str(), 0x21);
		ASSERT_EQ(err.getNumber(), 0) << err.str();
		dfu.close();
	}
	std::vector<BUInt8>	flash = odev->flash();
	EXPECT_TRUE(std::equal(file.begin(), file.end(), flash.begin()));
	EXPECT_TRUE(odev->started());
	EXPECT_TRUE(ousb.clean());
}

// The simulated flash takes only erased bytes, so a loader that skipped the
// erase step would be caught. Raw requests straight to the simulated device.
TEST_F(DfuTest, SimulatedFlashTakesOnlyErasedBytes){
	UsbDevice**		list = 0;
	UsbDeviceHandle*	h = 0;
	UsbContext*		ctx = 0;
	unsigned char		st[6];
	unsigned char		setAddr[5] = {0x21, 0x00, 0x80, 0x00, 0x08};	// 0x08008000, sector 1
	unsigned char		erase[5] = {0x41, 0x00, 0x80, 0x00, 0x08};
	unsigned char		data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

	ASSERT_EQ(ousb.init(&ctx), 0);
	ASSERT_EQ(ousb.getDeviceList(ctx, &list), 1);
	ASSERT_EQ(ousb.open(list[0], &h), 0);
	ousb.freeDeviceList(list, 1);
	ASSERT_EQ(ousb.claimInterface(h, 0), 0);

	auto	step = [&](unsigned char* d, BUInt16 n, BUInt16 value){
		ASSERT_EQ(ousb.controlTransfer(h, 0x21, 1, value, 0, d, n, 1000), n);
		ASSERT_EQ(ousb.controlTransfer(h, 0xA1, 3, 0, 0, st, 6, 1000), 6);
		EXPECT_EQ(st[4], FakeDfuDevice::dfuDNBUSY);
		usleep(5000);
		ASSERT_EQ(ousb.controlTransfer(h, 0xA1, 3, 0, 0, st, 6, 1000), 6);
	};

	step(setAddr, 5, 0);
	EXPECT_EQ(st[4], FakeDfuDevice::dfuDNLOAD_IDLE);
	step(data, 16, 2);					// over the old image
	EXPECT_EQ(st[4], FakeDfuDevice::dfuERROR);
	EXPECT_EQ(st[0], FakeDfuDevice::errPROG);
	EXPECT_EQ(ousb.controlTransfer(h, 0x21, 1, 2, 0, data, 16, 1000), UsbErrorPipe) << "no download in dfuERROR";
	ASSERT_EQ(ousb.controlTransfer(h, 0x21, 4, 0, 0, 0, 0, 1000), 0);

	step(erase, 5, 0);
	EXPECT_EQ(st[4], FakeDfuDevice::dfuDNLOAD_IDLE);
	step(data, 16, 2);
	EXPECT_EQ(st[4], FakeDfuDevice::dfuDNLOAD_IDLE);
	step(data, 16, 2);					// the same bytes again: no longer erased
	EXPECT_EQ(st[0], FakeDfuDevice::errPROG);
	ASSERT_EQ(ousb.controlTransfer(h, 0x21, 4, 0, 0, 0, 0, 1000), 0);

	std::vector<BUInt8>	flash = odev->flash();
	EXPECT_TRUE(std::equal(data, data + 16, flash.begin() + 0x8000));
	EXPECT_EQ(flash[0x8000 + 16], 0xFF);
	EXPECT_EQ(flash[0x8000 - 1], BUInt8((0x8000 - 1) * 13 + 7));	// sector 0 untouched

	// Outside the flash
	unsigned char	far[5] = {0x21, 0x00, 0x00, 0x10, 0x08};		// 0x08100000, just past 1 MiB
	step(far, 5, 0);
	step(data, 16, 2);
	EXPECT_EQ(st[0], FakeDfuDevice::errADDRESS);

	ousb.releaseInterface(h, 0);
	ousb.close(h);
	ousb.exit(ctx);
	EXPECT_TRUE(ousb.clean());
}

// ---------------------------------------------------------------- operations

struct CmdCase {
	DfuCmd			cmd;
	std::vector<BUInt8>	bytes;
};

TEST_F(DfuTest, CommandBytes){
	const BUInt32	a = 0x08040000;
	const CmdCase	cases[] = {
		{DfuCmdSetAddress, {0x21, 0x00, 0x00, 0x04, 0x08}},
		{DfuCmdErase, {0x41, 0x00, 0x00, 0x04, 0x08}},
		{DfuCmdMassErase, {0x41}},
		{DfuCmdReadUnprotect, {0x92}}
	};
	Dfu	dfu(&ousb);

	ASSERT_EQ(dfu.open().getNumber(), 0);
	for(const CmdCase& c : cases){
		odev->clearLog();
		BError	err = dfu.upload_cmd(c.cmd, a);
		EXPECT_EQ(err.getNumber(), 0) << c.cmd << " " << err.str();

		std::vector<FakeDfuRequest>	log = odev->log();
		ASSERT_EQ(log.size(), 3u);
		EXPECT_EQ(log[0].requestType, 0x21);
		EXPECT_EQ(log[0].request, 1);
		EXPECT_EQ(log[0].value, 0);
		EXPECT_EQ(log[0].length, c.bytes.size());
		EXPECT_TRUE(log[0].data == c.bytes) << c.cmd;
	}
	EXPECT_EQ(odev->erasedSectors(), (std::vector<int>{5, -1}));

	odev->clearLog();
	BError	err = dfu.upload_cmd(DfuCmd(4), a);
	EXPECT_EQ(err.getNumber(), ErrorMisc);
	EXPECT_STREQ(err.str(), "Dfu::upload_cmd: Unknown command");
	EXPECT_TRUE(odev->log().empty());
	dfu.close();
	EXPECT_TRUE(ousb.clean());
}

TEST_F(DfuTest, CommandNotCarriedOut){
	Dfu	dfu(&ousb);

	ASSERT_EQ(dfu.open().getNumber(), 0);
	odev->addFault(fault(FakeDfuFault::Timeout, 0x21, 1, 0, 1));
	odev->addFault(fault(FakeDfuFault::Ignore, 0x21, 1, 0, 2));
	EXPECT_STREQ(dfu.upload_cmd(DfuCmdSetAddress, flashBase).str(), " Dfu::upload_cmd error: -7");
	EXPECT_STREQ(dfu.upload_cmd(DfuCmdSetAddress, flashBase).str(), "Cmd error not busy");
	BError	err = dfu.upload_cmd(DfuCmdSetAddress, flashBase);
	EXPECT_EQ(err.getNumber(), 0) << err.str();
	dfu.close();
	EXPECT_TRUE(ousb.clean());
}

// A device answering GETSTATUS with fixed bytes, or staying busy for hours.
class StatusDevice : public FakeUsbDevice {
public:
	StatusDevice(std::vector<BUInt8> reply) : FakeUsbDevice(0x0483, 0xDF11), oreply(reply){}
	int controlTransfer(BUInt8 type, BUInt8 request, BUInt16, BUInt16, unsigned char* data, BUInt16 length, unsigned int) override {
		if(type == 0xA1 && request == 3){
			int	n = std::min<int>(length, oreply.size());
			std::copy(oreply.begin(), oreply.begin() + n, data);
			return n;
		}
		if(type == 0x21 && request == 1)
			return length;
		return (type == 0x21) ? 0 : int(UsbErrorPipe);
	}
	std::vector<BUInt8>	oreply;
};

TEST(DfuStatus, FieldsOfTheReply){
	FakeUsb	usb;
	auto	dev = std::make_shared<StatusDevice>(std::vector<BUInt8>{0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
	usb.plug(dev);

	Dfu		dfu(&usb);
	DfuStatus	st;
	ASSERT_EQ(dfu.open().getNumber(), 0);

	dev->oreply = {0x03, 0x45, 0x23, 0x01, 0x05, 0x07};
	ASSERT_EQ(dfu.getStatus(st).getNumber(), 0);
	EXPECT_EQ(st.bStatus, 3);
	EXPECT_EQ(st.bwPollTimeout, 0x012345u);
	EXPECT_EQ(st.bState, 5);
	EXPECT_EQ(st.iString, 7);

	dev->oreply = {0x03, 0x45, 0x23, 0x01};
	BError	err = dfu.getStatus(st);
	EXPECT_STREQ(err.str(), "Dfu::getStatus: Error: 4");
	EXPECT_EQ(st.bStatus, 14);		// preset values stay
	EXPECT_EQ(st.bwPollTimeout, 0u);
	EXPECT_EQ(st.bState, 10);
	dfu.close();
	EXPECT_TRUE(usb.clean());
}

// A device asking for a 4.6-hour pause between status requests does not hang
// the loader: the wait is capped and the command then fails.
TEST(DfuStatus, HugePollTimeoutIsCapped){
	FakeUsb	usb;
	auto	dev = std::make_shared<StatusDevice>(std::vector<BUInt8>{0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
	usb.plug(dev);

	Dfu	dfu(&usb);
	ASSERT_EQ(dfu.open().getNumber(), 0);
	dev->oreply = {0x00, 0xFF, 0xFF, 0xFF, 0x04, 0x00};
	BError	err = dfu.upload_cmd(DfuCmdErase, flashBase);
	EXPECT_STREQ(err.str(), "Cmds error not done");
	dfu.close();
}

TEST(DfuStatus, OperationsWithoutOpenFailCleanly){
	FakeUsb		usb;
	Dfu		dfu(&usb);
	DfuStatus	st;

	EXPECT_STREQ(dfu.getStatus(st).str(), "Dfu::getStatus: Error: -4");
	EXPECT_STREQ(dfu.clearStatus().str(), "Dfu::clearStatus: Error: -4");
	EXPECT_STREQ(dfu.upload_cmd(DfuCmdSetAddress, flashBase).str(), " Dfu::upload_cmd error: -4");
	EXPECT_EQ(dfu.close().getNumber(), 0);
	EXPECT_EQ(dfu.setVerbose(true).getNumber(), 0);
	EXPECT_TRUE(usb.clean());
}

TEST_F(DfuTest, DetachResetPrintsBothResults){
	Dfu	dfu(&ousb);

	ASSERT_EQ(dfu.open().getNumber(), 0);
	ousb.clearCalls();
	testing::internal::CaptureStdout();
	EXPECT_EQ(dfu.detachReset().getNumber(), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Result1: 0\nResult2: 0\n");

	std::vector<std::string>	calls = ousb.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0], "controlTransfer 21 00 0064 0000 0");
	EXPECT_EQ(calls[1], "resetDevice");
	dfu.close();
	EXPECT_TRUE(ousb.clean());
}

} // namespace
