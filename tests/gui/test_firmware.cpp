// The firmware upload of the Config page without its widgets (FirmwareUpload): image
// files written by an independent script (tests/gui/make_images.py), sent through the
// master's file calls to kaltrion-sim programs on 127.29.x.y whose --files sandbox
// then holds the unit files, compared byte for byte with the script's; the calls
// from the call log. The CPU firmware route through the USB boot loader on the fake
// USB bus, with the simulated DfuSe device and running units bridged to simulated
// units, as kaltrion-cmd's flash flow is tested.
#include "Control.h"
#include "FakeDfuDevice.h"
#include "FirmwareUpload.h"
#include "KaltrionLoopback.h"
#include "UsbUnitBridge.h"
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

std::string tempDir(){
	char	tmpl[] = "/tmp/kaltrion-firmware-XXXXXX";

	return mkdtemp(tmpl) ? tmpl : "";
}

void removeDir(const std::string& d){
	std::string	cmd = "rm -rf '" + d + "'";

	if(system(cmd.c_str())){}
}

std::string readAll(const std::string& path){
	std::ifstream		f(path, std::ios::binary);
	std::stringstream	s;

	if(!f)
		return "<missing " + path + ">";
	s << f.rdbuf();
	return s.str();
}

// The unit files in the sandbox (the names that begin with "Firmware"), sorted.
std::vector<std::string> names(const std::string& dir){
	std::vector<std::string>	r;
	DIR*				d = opendir(dir.c_str());
	struct dirent*			e;

	while(d && (e = readdir(d))){
		if(!strncmp(e->d_name, "Firmware", 8))
			r.push_back(e->d_name);
	}
	if(d)
		closedir(d);
	std::sort(r.begin(), r.end());
	return r;
}

// The images of the script, made once for the program.
std::string imageDir(){
	static std::string	dir;

	if(dir.empty()){
		dir = tempDir();
		std::string	cmd = "/usr/bin/python3 " KALTRION_SOURCE_DIR "/tests/gui/make_images.py '" + dir + "'";

		if(system(cmd.c_str()))
			dir = "<make_images.py failed>";
	}
	return dir;
}

std::string image(const std::string& name){
	return imageDir() + "/" + name + ".kimg";
}

// One served call of a --log-calls line: its name, result and arguments' text.
struct Call {
	std::string	name;
	std::string	result;
	std::string	args;
};

std::vector<Call> calls(const std::string& output, const std::string& only = ""){
	std::vector<Call>	r;
	std::istringstream	s(output);
	std::string		line;

	while(std::getline(s, line)){
		std::istringstream	l(line);
		std::string		word;
		std::string		time;
		Call			c;

		if(!(l >> word) || word != "call" || !(l >> time >> c.name >> c.result))
			continue;
		std::getline(l, c.args);
		if(only.empty() || c.name == only)
			r.push_back(c);
	}
	return r;
}

// The number after "key": in a call's arguments.
long arg(const Call& c, const std::string& key){
	size_t	p = c.args.find("\"" + key + "\":");

	return (p == std::string::npos) ? -1 : strtol(c.args.c_str() + p + key.size() + 3, 0, 10);
}

class FirmwareSim : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_EQ(imageDir().find('<'), std::string::npos) << imageDir();
		odir = tempDir();
		ASSERT_FALSE(odir.empty());
		ocontrol.reset(new Control(0));
	}
	void TearDown() override {
		ocontrol.reset();
		osim.reset();
		removeDir(odir);
	}

	// A simulated unit with the sandbox, connected as the master.
	void connect(int test, std::vector<std::string> args = {}){
		std::string	address = "127.29.100." + std::to_string(test);

		args.insert(args.end(), { "--address", address, "--no-pty", "--files", odir, "--log-calls" });
		osim.reset(new SimProcess());
		ASSERT_TRUE(osim->start(simProgramPath(), args));
		ASSERT_FALSE(ocontrol->unitAdd("", BString(("vrexn://" + address).c_str())));
		ASSERT_FALSE(ocontrol->unitSetEnabled(0, true));
		ASSERT_FALSE(ocontrol->unitsConnect());
		ASSERT_TRUE(ocontrol->masterUnit());
	}

	// The calls the unit served, once it has ended.
	std::vector<Call> served(const std::string& only = ""){
		ocontrol->unitsDisconnect();
		osim->stop();
		return calls(osim->output, only);
	}

	std::string			odir;
	std::unique_ptr<Control>	ocontrol;
	std::unique_ptr<SimProcess>	osim;
};

}

TEST(FirmwareImage, SelectAndStandAloneChecks){
	struct Case {
		const char*	file;
		BUInt		platform;
		const char*	select;		// selectCheck's error, or the version
		const char*	check;		// checkFile's error, or the version
	} cases[] = {
		{ "update", FirmwarePlatformCpu, "3.4.5", "3.4.5" },
		{ "update", FirmwarePlatformFpga, "3.4.5", "Not a firmware file for this platform" },
		{ "other_hardware", FirmwarePlatformCpu, "Invalid file", "Not a firmware file for this platform" },
		{ "short", FirmwarePlatformCpu, "Invalid file", "File format error" },
		{ "header_only", FirmwarePlatformCpu, "3.4.5", "File format error" },
		{ "missing", FirmwarePlatformCpu, "Invalid file", "Unable to open file" },
	};

	for(const Case& c : cases){
		BString	version;
		BError	err = FirmwareUpload::selectCheck(image(c.file).c_str(), version);

		EXPECT_EQ(std::string(err ? err.getString().retStr() : version.retStr()), c.select) << c.file;
		if(err){
			EXPECT_EQ(err.getNumber(), ErrorMisc);
		}
		version = BString();
		err = FirmwareUpload::checkFile(image(c.file).c_str(), c.platform, version);
		EXPECT_EQ(std::string(err ? err.getString().retStr() : version.retStr()), c.check) << c.file;
	}

	// A file whose header is no image header.
	std::string	d = tempDir();
	FILE*		f = fopen((d + "/zero.kimg").c_str(), "wb");
	char		zeros[128] = {};
	BString		version;

	ASSERT_TRUE(f);
	fwrite(zeros, 1, sizeof(zeros), f);
	fclose(f);
	EXPECT_EQ(std::string(FirmwareUpload::checkFile((d + "/zero.kimg").c_str(), 0x22, version).getString().retStr()),
		"Not a firmware file");
	removeDir(d);
}

TEST(FirmwareImage, VersionCheck){
	FirmwareImageHeader	h = {};
	Version			v;

	h.versionMajor = 2; h.versionMinor = 1; h.versionPatch = 7;
	v.ver0 = 2; v.ver1 = 1; v.ver2 = 7;
	EXPECT_FALSE(FirmwareUpload::updateCheck(h, v, false));
	EXPECT_TRUE(FirmwareUpload::updateCheck(h, v, true));
	for(int k = 0; k < 3; k++){
		Version	w = v;

		(k == 0 ? w.ver0 : k == 1 ? w.ver1 : w.ver2)++;
		EXPECT_TRUE(FirmwareUpload::updateCheck(h, w, false)) << k;
	}
	EXPECT_EQ(FirmwareUpload::platformFile(0x22), BString("FirmwareCpu"));
	EXPECT_EQ(FirmwareUpload::platformFile(0x23), BString("FirmwareFpga"));
	EXPECT_EQ(FirmwareUpload::platformFile(0x24), BString("FirmwareWifi"));
	EXPECT_EQ(FirmwareUpload::platformFile(0x25), BString(""));
}

// Each upload as the unit sees it: the files it holds afterwards, byte for byte,
// and the files opened, in order.
TEST_F(FirmwareSim, Uploads){
	struct Case {
		const char*			file;
		BUInt				platform;
		bool				force;
		const char*			error;
		int				number;
		std::vector<std::string>	opened;
	} cases[] = {
		// Every section as the unit has it: nothing sent, success.
		{ "equal", 0, false, "", 0, {} },
		{ "equal", 0, true, "", 0, { "FirmwareCpu", "FirmwareWifi", "FirmwareFpga" } },
		{ "update", 0, false, "", 0, { "FirmwareCpu", "FirmwareFpga" } },
		{ "update", 0x24, false, "", 0, { "FirmwareWifi" } },
		{ "no_wifi", 0x24, false, "FirmwareWifi: firmware not found in file", ErrorNotAvailable, {} },
		{ "no_wifi", 0, true, "", 0, { "FirmwareCpu", "FirmwareFpga" } },
		// Nothing is sent of an image that is wrong anywhere.
		{ "corrupt_second", 0, true, "Currupt firmware file", ErrorMisc, {} },
		{ "corrupt_second", 0x22, false, "Currupt firmware file", ErrorMisc, {} },
		{ "cut_short", 0x22, false, "Currupt firmware file: a section runs past the end of the file", ErrorMisc, {} },
		{ "cut_short", 0, false, "Currupt firmware file: a section runs past the end of the file", ErrorMisc, {} },
		{ "other_hardware", 0, true, "Invalid file", ErrorMisc, {} },
		{ "short", 0x22, true, "Invalid file", ErrorMisc, {} },
		{ "empty_section", 0x22, false, "", 0, { "FirmwareCpu" } },
		{ "header_only", 0, true, "", 0, {} },
		{ "many_sections", 0x22, true, "Currupt firmware file: too many sections", ErrorMisc, {} },
		// Only the first section of a platform counts, for the choice and the bytes.
		{ "two_cpu", 0x22, false, "", 0, { "FirmwareCpu" } },
		{ "two_cpu", 0, false, "", 0, { "FirmwareCpu" } },
		{ "cpu_second_newer", 0, false, "", 0, {} },
	};
	int	test = 1;

	for(const Case& c : cases){
		SCOPED_TRACE(std::string(c.file) + " platform " + std::to_string(c.platform));
		TearDown();
		SetUp();
		connect(test++);

		FirmwareUpload		upload(ocontrol.get());
		std::vector<int>	progress;

		upload.onProgress = [&](int p){ progress.push_back(p); };
		BError	err = upload.firmwareFlash(image(c.file).c_str(), c.platform, c.force);

		EXPECT_EQ(std::string(err.getString().retStr()), c.error);
		EXPECT_EQ(err.getNumber(), c.number);
		if(!err){
			EXPECT_EQ(upload.sent(), upload.total());
		}

		std::vector<std::string>	opened;

		for(const Call& o : served("fileOpen")){
			size_t	p = o.args.find("\"name\":\"");

			opened.push_back(o.args.substr(p + 8, o.args.find('"', p + 8) - p - 8));
		}
		EXPECT_EQ(opened, c.opened);
		std::vector<std::string>	expect = c.opened;

		std::sort(expect.begin(), expect.end());
		EXPECT_EQ(names(odir), expect);
		for(const std::string& f : c.opened)
			EXPECT_TRUE(readAll(odir + "/" + f) == readAll(imageDir() + "/" + c.file + "." + f)) << f;
		for(int p : progress){
			EXPECT_GE(p, 0);
			EXPECT_LE(p, 100);
		}
		// The bar ends full once data was sent (an empty section sends none).
		if(!c.opened.empty() && strcmp(c.file, "empty_section")){
			EXPECT_EQ(progress.back(), 100);
		}
	}
}

// A section of 1300 bytes goes as the two headers and chunks of 512, 512 and
// 276 bytes, each at position 0; the progress ends at 100.
TEST_F(FirmwareSim, ChunksAndProgress){
	connect(20);

	FirmwareUpload		upload(ocontrol.get());
	std::vector<int>	progress;
	std::vector<std::string> texts;

	upload.onProgress = [&](int p){ progress.push_back(p); };
	upload.onStatus = [&](const BString& t){ texts.push_back(t.retStr()); };
	ASSERT_FALSE(upload.firmwareFlash(image("update").c_str(), FirmwarePlatformCpu, false));
	EXPECT_EQ(upload.total(), 1300u);
	EXPECT_EQ(upload.sent(), 1300u);
	EXPECT_EQ(progress, std::vector<int>({ 0, 1, 39, 78, 100 }));
	EXPECT_EQ(texts, std::vector<std::string>({ "Validadting firmware", "Uploading: FirmwareCpu" }));

	std::vector<Call>	all = served();
	std::vector<std::string> sequence;

	for(const Call& c : all){
		if(c.name == "fileWrite"){
			EXPECT_EQ(arg(c, "pos"), 0);
			sequence.push_back("write " + std::to_string(arg(c, "length")));
		}
		else if(c.name.compare(0, 4, "file") == 0){
			sequence.push_back(c.name);
		}
	}
	EXPECT_EQ(sequence, std::vector<std::string>({ "fileOpen", "write 64", "write 64", "write 512", "write 512",
		"write 276", "fileClose" }));
	EXPECT_TRUE(readAll(odir + "/FirmwareCpu") == readAll(imageDir() + "/update.FirmwareCpu"));
}

// A section sent without firmwareFlash has no byte count to show progress
// against: the bar goes to 100, no division by zero.
TEST_F(FirmwareSim, SectionWithoutCountsShowsDone){
	connect(21);

	FirmwareUpload		upload(ocontrol.get());
	std::vector<int>	progress;

	upload.onProgress = [&](int p){ progress.push_back(p); };
	ASSERT_FALSE(upload.uploadFirmware(image("update").c_str(), FirmwarePlatformFpga));
	EXPECT_EQ(progress, std::vector<int>({ 100 }));
	EXPECT_TRUE(readAll(odir + "/FirmwareFpga") == readAll(imageDir() + "/update.FirmwareFpga"));
}

// A failure once the unit file is open: closed and deleted, nothing left to install.
TEST_F(FirmwareSim, FailureAfterOpenLeavesNoFile){
	connect(22, { "--error-text", "55" });

	FirmwareUpload	upload(ocontrol.get());
	BError		err = upload.firmwareFlash(image("update").c_str(), 0, false);

	EXPECT_EQ(err.getNumber(), ErrorMisc);
	std::vector<std::string>	sequence;

	for(const Call& c : served()){
		if(c.name.compare(0, 4, "file") == 0)
			sequence.push_back(c.name + " " + c.result);
	}
	EXPECT_EQ(sequence, std::vector<std::string>({ "fileOpen 0", "fileWrite 1", "fileClose 0", "fileDelete 0" }));
	EXPECT_EQ(names(odir), std::vector<std::string>());
}

// Writes refused before a login: the unit's own number, nothing left.
TEST_F(FirmwareSim, WritesNeedALogin){
	connect(23, { "--files-need-login" });

	FirmwareUpload	upload(ocontrol.get());
	BError		err = upload.firmwareFlash(image("update").c_str(), 0, false);

	EXPECT_EQ(err.getNumber(), ErrorAccessDenied);
	EXPECT_EQ(served("fileOpen").size(), 1u);
	EXPECT_EQ(names(odir), std::vector<std::string>());
}

// "Upload firmware" passes over nothing but a platform missing from the image:
// a link lost between two platforms ends it with the link's error, even though
// that error has the same number (ErrorNotAvailable).
TEST_F(FirmwareSim, LostLinkBetweenPlatformsIsAnError){
	connect(24);

	FirmwareUpload	upload(ocontrol.get());
	int		validations = 0;

	upload.onStatus = [&](const BString& t){
		if(t == "Validadting firmware" && ++validations == 2)
			ocontrol->masterUnit()->disconnect();
	};
	BError	err = upload.firmwareFlash(image("update").c_str(), 0, false);

	EXPECT_EQ(err.getNumber(), ErrorNotAvailable);
	EXPECT_NE(std::string(err.getString().retStr()).find("No connection"), std::string::npos) << err.getString().retStr();
	EXPECT_EQ(names(odir), std::vector<std::string>({ "FirmwareCpu" }));
}

TEST_F(FirmwareSim, NotConnected){
	FirmwareUpload	upload(ocontrol.get());
	BError		err;

	EXPECT_TRUE(upload.firmwareFlash(image("update").c_str(), 0, false));
	err = upload.uploadFirmware(image("update").c_str(), FirmwarePlatformCpu);
	EXPECT_EQ(std::string(err.getString().retStr()), "Not connected");
	err = upload.uploadFirmware(image("update").c_str(), 0x30);
	EXPECT_EQ(std::string(err.getString().retStr()), "Uknown platform");
}

/*******************************************************************************
 *	The USB boot loader route
 *******************************************************************************
 */
namespace {

const std::string	noUnits = "Error: no DFU or Kaltrion units present on the USB bus\n";

class FirmwareDfu : public ::testing::Test {
protected:
	void SetUp() override {
		odir = tempDir();
		ASSERT_FALSE(odir.empty());
		odfu = std::make_shared<FakeDfuDevice>();
		odfu->setPollTimeout(2, 1);
	}
	void TearDown() override {
		removeDir(odir);
	}

	// A CPU firmware file: a flash image with its information block at 512.
	std::string firmware(size_t size, BUInt8 hardwareType = 0x21){
		std::vector<BUInt8>	b(size);
		BUInt32			x = 4242;
		std::string		path = odir + "/cpu.bin";

		for(auto& c : b){
			x = x * 1103515245 + 12345;
			c = BUInt8(x >> 16);
		}
		b[512] = 0x00; b[513] = 0x3E; b[514] = 0x7C; b[515] = 0x9A;
		b[524] = hardwareType;
		b[525] = 2; b[526] = 1; b[527] = 0;
		oimage = b;
		FILE*	f = fopen(path.c_str(), "wb");
		fwrite(b.data(), 1, b.size(), f);
		fclose(f);
		return path;
	}

	bool flashHoldsImage(){
		std::vector<BUInt8>	flash = odfu->flash();

		return flash.size() >= oimage.size() && std::equal(oimage.begin(), oimage.end(), flash.begin());
	}

	std::string			odir;
	FakeUsb				ousb;
	std::shared_ptr<FakeDfuDevice>	odfu;
	std::vector<BUInt8>		oimage;
};

}

TEST_F(FirmwareDfu, LoaderOnTheBusIsFlashedAndClosed){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware(40 * 1024);

	ousb.plug(odfu);
	BError	err = FirmwareUpload::cpuFlashDfu(path.c_str(), "vrexu://K0001");

	EXPECT_FALSE(err) << err.getString().retStr();
	EXPECT_TRUE(flashHoldsImage());
	EXPECT_TRUE(odfu->started());
	EXPECT_TRUE(ousb.clean());
}

// Two units on the bus, the master the second: only it restarts into its loader.
TEST_F(FirmwareDfu, OnlyTheMasterIsRestarted){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware(40 * 1024);
	UsbUnitBridge	other(ousb, nullptr, "127.29.110.1", "K0001");
	UsbUnitBridge	master(ousb, odfu, "127.29.110.2", "K0002");

	ASSERT_TRUE(other.ready()) << other.owhy;
	ASSERT_TRUE(master.ready()) << master.owhy;
	BError	err = FirmwareUpload::cpuFlashDfu(path.c_str(), "vrexu://K0002");

	EXPECT_FALSE(err) << err.getString().retStr();
	EXPECT_TRUE(master.oresetSeen);
	EXPECT_FALSE(other.oresetSeen);
	EXPECT_TRUE(flashHoldsImage());
}

TEST_F(FirmwareDfu, MasterNotOnTheBusRestartsNothing){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware(4096);
	UsbUnitBridge	other(ousb, odfu, "127.29.110.3", "K0001");

	ASSERT_TRUE(other.ready()) << other.owhy;
	BError	err = FirmwareUpload::cpuFlashDfu(path.c_str(), "vrexu://K0009");

	EXPECT_EQ(std::string(err.getString().retStr()), noUnits);
	EXPECT_FALSE(other.oresetSeen);
}

// An upload the loader refuses half-way: the loader is closed all the same.
TEST_F(FirmwareDfu, LoaderClosedAfterAFailedUpload){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware(40 * 1024);
	FakeDfuFault	fault = {};

	fault.kind = FakeDfuFault::Stall;
	fault.requestType = 0x21;
	fault.request = 1;
	fault.value = 2;
	fault.nth = 3;
	odfu->addFault(fault);
	ousb.plug(odfu);
	BError	err = FirmwareUpload::cpuFlashDfu(path.c_str(), "vrexu://K0001");

	EXPECT_TRUE(err);
	EXPECT_EQ(std::string(err.getString().retStr()).compare(0, 13, "Upload error:"), 0) << err.getString().retStr();
	EXPECT_GE(odfu->detaches(), 1);
	EXPECT_EQ(ousb.handles(), 0);
	EXPECT_EQ(ousb.claims(), 0);
	EXPECT_TRUE(ousb.clean());
}

TEST_F(FirmwareDfu, WrongFileTouchesNoDevice){
	FakeUsbInstall	install(&ousb);
	std::string	path = firmware(4096, 0x22);

	ousb.plug(odfu);
	ousb.clearCalls();
	BError	err = FirmwareUpload::cpuFlashDfu(path.c_str(), "vrexu://K0001");

	EXPECT_EQ(std::string(err.getString().retStr()), "Not a Kaltrion-407k firmware file");
	EXPECT_TRUE(ousb.calls().empty());
	EXPECT_TRUE(odfu->log().empty());
}
