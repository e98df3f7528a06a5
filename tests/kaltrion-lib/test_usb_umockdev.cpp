// The real libusb implementation of the USB layer against a unit emulated by
// umockdev (sysfs, udev data and the usbdevfs node of one device with the
// unit's descriptors). umockdev does not answer control transfers here, so the
// string descriptors cannot be read: the emulated unit covers enumeration,
// device descriptors, opening and closing, and what discovery and the USB
// transport do with a unit whose strings fail.
//
// The test runs itself again under umockdev-run; inside, KALTRION_UMOCKDEV is set.
#include <gtest/gtest.h>
#include "UsbIo.h"
#include "CommsUsb.h"
#include "KaltrionUnit.h"
#include "TestSkip.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool inside(){
	return getenv("KALTRION_UMOCKDEV") && getenv("UMOCKDEV_DIR");
}

// Runs this program under umockdev-run with the one test named; its exit status.
int runInside(const char* test, std::string& why){
	const char*	tool = "/usr/bin/umockdev-run";
	char		self[4096];
	ssize_t		n = readlink("/proc/self/exe", self, sizeof(self) - 1);

	if(access(tool, X_OK) != 0){
		why = "umockdev-run is not installed";
		return -1;
	}
	if(n <= 0){
		why = "cannot find this program";
		return -1;
	}
	self[n] = 0;

	std::string		device = std::string(KALTRION_SOURCE_DIR) + "/tests/kaltrion-lib/kaltrion_unit.umockdev";
	std::string		filter = std::string("--gtest_filter=") + test;
	std::vector<const char*> argv = { tool, "-d", device.c_str(), "--", self, filter.c_str(), nullptr };
	pid_t			pid;

	// umockdev's preload library comes before the sanitizer runtime in a sanitizer build.
	const char*	asanBefore = getenv("ASAN_OPTIONS");
	std::string	asan = asanBefore ? asanBefore : "";
	setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
	setenv("KALTRION_UMOCKDEV", "1", 1);
	int	ret = posix_spawn(&pid, tool, nullptr, nullptr, const_cast<char**>(argv.data()), environ);
	unsetenv("KALTRION_UMOCKDEV");
	if(asanBefore)
		setenv("ASAN_OPTIONS", asan.c_str(), 1);
	else
		unsetenv("ASAN_OPTIONS");
	if(ret != 0){
		why = "umockdev-run cannot be started";
		return -1;
	}
	int	status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#define RUN_UNDER_UMOCKDEV(test) do { \
	if(!inside()){ \
		std::string why; \
		int status = runInside(test, why); \
		if(status < 0) KALTRION_SKIP_MISSING(why); \
		EXPECT_EQ(0, status) << "the test failed under umockdev-run (its output is above)"; \
		return; \
	} } while(0)

}

TEST(UsbUmockdev, RealLibusbListsTheEmulatedUnitWithItsDescriptors){
	RUN_UNDER_UMOCKDEV("UsbUmockdev.RealLibusbListsTheEmulatedUnitWithItsDescriptors");
	UsbIo*			io = usbIoLibusb();
	UsbContextHold		context(io);
	UsbDeviceListHold	list(io);
	int			units = 0;

	ASSERT_EQ(0, context.init());
	ASSERT_GE(list.get(context.context()), 1);
	for(ssize_t i = 0; i < list.size(); i++){
		UsbDeviceDescriptor	desc;

		ASSERT_EQ(0, io->getDeviceDescriptor(list[i], &desc));
		if(desc.idVendor != 0x0483 || desc.idProduct != 0xA2E0)
			continue;
		units++;
		EXPECT_EQ(18, desc.bLength);
		EXPECT_EQ(1, desc.bDescriptorType);
		EXPECT_EQ(0x0200, desc.bcdUSB);
		EXPECT_EQ(0x0100, desc.bcdDevice);
		EXPECT_EQ(1, desc.iManufacturer);
		EXPECT_EQ(2, desc.iProduct);
		EXPECT_EQ(3, desc.iSerialNumber);
		EXPECT_EQ(1, desc.bNumConfigurations);

		UsbHandleHold	handle(io);
		ASSERT_EQ(0, handle.open(list[i]));
		handle.release();
	}
	EXPECT_EQ(1, units);
}

TEST(UsbUmockdev, DiscoveryAndTransportSkipAUnitWhoseStringsFail){
	RUN_UNDER_UMOCKDEV("UsbUmockdev.DiscoveryAndTransportSkipAUnitWhoseStringsFail");
	BList<KaltrionApi::KaltrionUnitDevice>	devices;

	usbIoSet(0);
	EXPECT_EQ(0, KaltrionApi::KaltrionUnit::findDevicesUsb(devices).getNumber());
	EXPECT_EQ(0u, devices.number());

	KaltrionApi::CommsUsb	comms;
	BError			err = comms.connect("UMD0001");
	EXPECT_STREQ("Kaltrion unit not found", err.getString().retStr());
	EXPECT_FALSE(comms.isConnected());
}
