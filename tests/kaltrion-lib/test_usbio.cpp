// The thin USB layer: the libusb implementation on this machine, the
// process-wide choice, the release helpers, and the fake bus the other tests
// stand on.
#include <gtest/gtest.h>
#include "UsbIo.h"
#include "FakeUsb.h"
#include "TestSkip.h"
#include <thread>
#include <string.h>

namespace {

// Runs against the real libusb backend. When init fails, the test is skipped instead of failed, so
// it passes on machines where USB cannot be opened.
TEST(UsbIoLibusb, ListsThisMachinesDevices){
	UsbIoLibusb	io;
	UsbContext*	ctx = 0;
	int		ret = io.init(&ctx);

	if(ret < 0)
		KALTRION_SKIP_MISSING(std::string("libusb cannot start here: ") + usbErrorName(ret));

	UsbDevice**	list = 0;
	// getDeviceList returns the device count or a negative error. A negative count skips the
	// checks and the free, but exit still runs.
	ssize_t		n = io.getDeviceList(ctx, &list);
	if(n >= 0){
		for(ssize_t i = 0; i < n; i++){
			UsbDeviceDescriptor	d;
			EXPECT_EQ(io.getDeviceDescriptor(list[i], &d), 0);
			// Type 1 is the USB device-descriptor type, so every listed device must report it.
			EXPECT_EQ(d.bDescriptorType, 1);
		}
		// The list holds one extra slot after the last device, set to nullptr, as libusb's list
		// does.
		EXPECT_EQ(list[n], nullptr);
		// The 1 mirrors libusb's unref flag, which drops the list's device references along with
		// the array.
		io.freeDeviceList(list, 1);
	}
	io.exit(ctx);

	// The default context counts references
	ASSERT_EQ(io.init(0), 0);
	// With a null context the holder lists on the default context. release() frees the list before
	// exit(0), so the list never outlives the context it came from.
	UsbDeviceListHold	hold(&io);
	hold.get(0);
	hold.release();
	io.exit(0);
}

// Installs nest like a stack: each FakeUsbInstall makes its fake current, and when it goes out of
// scope the one before it is current again, down to libusb.
TEST(UsbIo, ProcessWideChoice){
	FakeUsb	usb;

	EXPECT_EQ(usbIo(), usbIoLibusb());
	{
		FakeUsbInstall	install(&usb);
		EXPECT_EQ(usbIo(), &usb);
		{
			FakeUsb		inner;
			FakeUsbInstall	install2(&inner);
			EXPECT_EQ(usbIo(), &inner);
		}
		EXPECT_EQ(usbIo(), &usb);
	}
	EXPECT_EQ(usbIo(), usbIoLibusb());
	// With no fake installed, usbIoSet(0) hands back the libusb backend.
	EXPECT_EQ(usbIoSet(0), usbIoLibusb());
}

TEST(UsbIo, ErrorNames){
	EXPECT_STREQ(usbErrorName(UsbErrorPipe), "UsbErrorPipe");
	// The name is found from the plain number as well: -9 is the value of UsbErrorPipe. A number
	// with no name, such as -50, gives "UsbError?".
	EXPECT_STREQ(usbErrorName(-9), "UsbErrorPipe");
	EXPECT_STREQ(usbErrorName(UsbErrorNoDevice), "UsbErrorNoDevice");
	EXPECT_STREQ(usbErrorName(-50), "UsbError?");
}

TEST(UsbIo, HoldersReleaseOnScopeExit){
	FakeUsb	usb;
	usb.plug(std::make_shared<FakeUsbDevice>(0x0483, 0xA2E0));
	{
		UsbContextHold		c(&usb);
		UsbDeviceListHold	l(&usb);
		UsbHandleHold		h(&usb);

		ASSERT_EQ(c.init(), 0);
		ASSERT_EQ(l.get(c.context()), 1);
		ASSERT_EQ(h.open(l[0]), 0);
		EXPECT_EQ(usb.handles(), 1);
		EXPECT_EQ(usb.lists(), 1);
		EXPECT_EQ(usb.contexts(), 1);
		// Declared in this order they go in reverse: handle, list, context
	}
	// If clean() fails, the first misuse message, when there is one, is printed to show what was
	// left or misused.
	EXPECT_TRUE(usb.clean()) << (usb.misuse().empty() ? "" : usb.misuse()[0]);

	UsbContextHold	c(&usb);
	UsbHandleHold	h(&usb);
	UsbDeviceHandle*	kept;
	UsbContext*	ctx;
	{
		UsbDeviceListHold	l(&usb);
		ASSERT_EQ(c.init(), 0);
		ASSERT_EQ(l.get(c.context()), 1);
		ASSERT_EQ(h.open(l[0]), 0);
	}
	// take() passes ownership to the caller, so the release() calls that follow leave these
	// objects alone. The handle count of 1 checked below proves it, and the caller must then close
	// and exit them itself.
	kept = h.take();
	ctx = c.take();
	h.release();
	c.release();
	EXPECT_EQ(usb.handles(), 1);
	// The handle is closed before the context exits; the other order is recorded as misuse.
	usb.close(kept);
	usb.exit(ctx);
	EXPECT_TRUE(usb.clean());

	// setInitError makes init fail with that code. A holder whose init failed reports isInit()
	// false, and its release() leaves the fake clean.
	usb.setInitError(UsbErrorNoMem);
	EXPECT_EQ(c.init(), UsbErrorNoMem);
	EXPECT_FALSE(c.isInit());
	c.release();
	EXPECT_TRUE(usb.clean());
}

TEST(FakeUsb, ReportsWhatIsLeftAndMisused){
	FakeUsb			usb;
	UsbContext*		ctx = 0;
	UsbDevice**		list = 0;
	UsbDeviceHandle*	h = 0;

	usb.plug(std::make_shared<FakeUsbDevice>(0x0483, 0xA2E0));
	ASSERT_EQ(usb.init(&ctx), 0);
	ASSERT_EQ(usb.getDeviceList(ctx, &list), 1);
	ASSERT_EQ(usb.open(list[0], &h), 0);
	// Freeing the list right after open is allowed: the handle stays valid without the list.
	usb.freeDeviceList(list, 1);
	EXPECT_EQ(usb.claimInterface(h, 0), 0);
	EXPECT_EQ(usb.claims(), 1);
	// The claim on interface 0 is still held, so the fake is not clean.
	EXPECT_FALSE(usb.clean());

	// Exit is still carried out despite the recorded misuse, which is why the context count is 0
	// further down.
	usb.exit(ctx);					// handle still open
	ASSERT_EQ(usb.misuse().size(), 1u);
	EXPECT_EQ(usb.misuse()[0], "exit with a handle still open");

	usb.close(h);
	usb.close(h);					// twice
	usb.freeDeviceList(list, 1);			// freed already
	// A call on a closed handle fails with InvalidParam and adds a misuse entry, the fourth one
	// here.
	EXPECT_EQ(usb.controlTransfer(h, 0x40, 1, 1, 0, 0, 0, 100), UsbErrorInvalidParam);
	std::vector<std::string>	m = usb.misuse();
	ASSERT_EQ(m.size(), 4u);
	EXPECT_EQ(m[1], "close of an unknown or closed handle");
	EXPECT_EQ(m[2], "freeDeviceList of an unknown or freed list");
	EXPECT_EQ(m[3], "controlTransfer on an unknown or closed handle");
	EXPECT_EQ(usb.handles(), 0);
	EXPECT_EQ(usb.contexts(), 0);

	// Default context references
	FakeUsb	usb2;
	// Each init(0) adds a reference to the default context, and each exit(0) removes one.
	ASSERT_EQ(usb2.init(0), 0);
	ASSERT_EQ(usb2.init(0), 0);
	EXPECT_EQ(usb2.defaultContextRefs(), 2);
	// usb2 has no device plugged in, so the list is valid but empty, and it must still be freed.
	ASSERT_EQ(usb2.getDeviceList(0, &list), 0);
	usb2.freeDeviceList(list, 1);
	usb2.exit(0);
	usb2.exit(0);
	EXPECT_EQ(usb2.defaultContextRefs(), 0);
	// Once the references reach zero, the default context is gone. Listing on it fails, and this
	// is usb2's only misuse entry.
	EXPECT_EQ(usb2.getDeviceList(0, &list), UsbErrorInvalidParam);
	EXPECT_EQ(usb2.misuse().size(), 1u);
}

TEST(FakeUsb, InterfaceClaimedByOneHandleAtATime){
	FakeUsb			usb;
	UsbContext*		ctx = 0;
	UsbDevice**		list = 0;
	UsbDeviceHandle*	h1 = 0;
	UsbDeviceHandle*	h2 = 0;

	// The third argument gives the device two interfaces: 0 and 1 can be claimed, and 2 is not
	// found.
	usb.plug(std::make_shared<FakeUsbDevice>(0x0483, 0xDF11, 2));
	ASSERT_EQ(usb.init(&ctx), 0);
	ASSERT_EQ(usb.getDeviceList(ctx, &list), 1);
	ASSERT_EQ(usb.open(list[0], &h1), 0);
	ASSERT_EQ(usb.open(list[0], &h2), 0);
	usb.freeDeviceList(list, 1);

	EXPECT_EQ(usb.claimInterface(h1, 0), 0);
	// A claim is per device, not per handle: h2 is refused interface 0 while h1 holds it.
	EXPECT_EQ(usb.claimInterface(h2, 0), UsbErrorBusy);
	EXPECT_EQ(usb.claimInterface(h2, 1), 0);
	EXPECT_EQ(usb.claimInterface(h2, 2), UsbErrorNotFound);
	EXPECT_EQ(usb.setInterfaceAltSetting(h1, 1, 0), UsbErrorNotFound);	// not claimed by h1
	EXPECT_EQ(usb.setInterfaceAltSetting(h1, 0, 1), UsbErrorNotFound);	// no such setting
	EXPECT_EQ(usb.setInterfaceAltSetting(h1, 0, 0), 0);
	usb.close(h1);						// closing gives the claims up
	EXPECT_EQ(usb.claimInterface(h2, 0), 0);
	// Releasing a claim that is no longer held fails with NotFound, as the next line shows.
	EXPECT_EQ(usb.releaseInterface(h2, 0), 0);
	EXPECT_EQ(usb.releaseInterface(h2, 0), UsbErrorNotFound);
	usb.close(h2);
	usb.exit(ctx);
	EXPECT_TRUE(usb.clean());
}

TEST(FakeUsb, StringDescriptors){
	FakeUsb			usb;
	auto			dev = std::make_shared<FakeUsbDevice>(0x0483, 0xA2E0);
	UsbDevice**		list = 0;
	UsbDeviceHandle*	h = 0;
	unsigned char		b[8];

	dev->descriptor().iManufacturer = 1;
	dev->setString(1, "Tarq");
	dev->setString(2, "Kaltrion-407k");
	dev->setString(3, "K\xc3\xa4");
	usb.plug(dev);
	ASSERT_EQ(usb.init(0), 0);
	ASSERT_EQ(usb.getDeviceList(0, &list), 1);
	UsbDeviceDescriptor	d;
	ASSERT_EQ(usb.getDeviceDescriptor(list[0], &d), 0);
	EXPECT_EQ(d.idVendor, 0x0483);
	EXPECT_EQ(d.idProduct, 0xA2E0);
	EXPECT_EQ(d.iManufacturer, 1);
	ASSERT_EQ(usb.open(list[0], &h), 0);
	usb.freeDeviceList(list, 1);

	// The return value is the text length without the NUL.
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 1, b, sizeof(b)), 4);
	EXPECT_STREQ(reinterpret_cast<char*>(b), "Tarq");
	// The 8-byte buffer takes 7 characters plus the NUL, so "Kaltrion-407k" is cut to "Kaltrio".
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 2, b, sizeof(b)), 7);	// cut to fit with its NUL
	EXPECT_STREQ(reinterpret_cast<char*>(b), "Kaltrio");
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 3, b, sizeof(b)), 3);
	EXPECT_STREQ(reinterpret_cast<char*>(b), "K??");
	// Index 0 is rejected with InvalidParam. An index with no string set, here 9, stalls with
	// UsbErrorPipe.
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 0, b, sizeof(b)), UsbErrorInvalidParam);
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 9, b, sizeof(b)), UsbErrorPipe);
	// After setStringError every string read fails with that code, even for index 1, which does
	// have a string.
	dev->setStringError(UsbErrorIo);
	EXPECT_EQ(usb.getStringDescriptorAscii(h, 1, b, sizeof(b)), UsbErrorIo);
	usb.close(h);
	usb.exit(0);
	EXPECT_TRUE(usb.clean());
}

// A unit-like device: bulk OUT 0x01 echoes into bulk IN 0x81.
class EchoDevice : public FakeUsbDevice {
public:
	EchoDevice() : FakeUsbDevice(0x0483, 0xA2E0){}
	// Writes to OUT 0x01 are queued whole and reported fully sent. Reads from IN 0x81 pop at most
	// length bytes and wait up to timeoutMs. Any other endpoint stalls.
	int bulkTransfer(BUInt8 endpoint, unsigned char* data, int length, int* transferred, unsigned int timeoutMs) override {
		if(endpoint == 0x01){
			oqueue.push(data, length);
			*transferred = length;
			return 0;
		}
		if(endpoint == 0x81)
			return oqueue.pop(data, length, transferred, timeoutMs);
		*transferred = 0;
		return UsbErrorPipe;
	}
	// Closing the queue wakes a read that is blocked in pop when the device is unplugged.
	void unplugged() override { oqueue.close(); }
	// Holds the bytes written to 0x01 until they are read back from 0x81.
	FakeUsbByteQueue	oqueue;
};

class FakeUsbBulk : public ::testing::Test {
protected:
	// Each test starts with an open handle on a new echo device, and the device list already
	// freed.
	void SetUp() override {
		odev = std::make_shared<EchoDevice>();
		ousb.plug(odev);
		ASSERT_EQ(ousb.init(&octx), 0);
		UsbDevice**	list = 0;
		ASSERT_EQ(ousb.getDeviceList(octx, &list), 1);
		ASSERT_EQ(ousb.open(list[0], &oh), 0);
		ousb.freeDeviceList(list, 1);
	}
	// The handle is closed here even in tests that unplugged the device, so the counts must still
	// come back to 0.
	void TearDown() override {
		ousb.close(oh);
		ousb.exit(octx);
		EXPECT_EQ(ousb.handles(), 0);
		EXPECT_EQ(ousb.contexts(), 0);
	}
	FakeUsb			ousb;
	std::shared_ptr<EchoDevice>	odev;
	UsbContext*		octx = 0;
	UsbDeviceHandle*	oh = 0;
};

TEST_F(FakeUsbBulk, TransfersBothWaysWithTimeOuts){
	unsigned char	out[40];
	unsigned char	in[512];
	int		n = -1;

	for(int i = 0; i < 40; i++)
		out[i] = i;
	ASSERT_EQ(ousb.claimInterface(oh, 0), 0);
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x01, out, 40, &n, 1000), 0);
	EXPECT_EQ(n, 40);
	// A 16-byte read takes only the first 16 of the 40 queued bytes. The next read gets the
	// remaining 24, and since out[i] = i, the first of those is 16.
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x81, in, 16, &n, 1000), 0);
	EXPECT_EQ(n, 16);
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x81, in, 512, &n, 1000), 0);
	EXPECT_EQ(n, 24);
	EXPECT_EQ(in[0], 16);

	// Nothing to read: a time-out with no bytes
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x81, in, 512, &n, 20), UsbErrorTimeout);
	EXPECT_EQ(n, 0);
	// 0x82 is not an echo endpoint, so the device stalls. That is a device answer, not misuse.
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x82, in, 512, &n, 20), UsbErrorPipe);
	EXPECT_TRUE(ousb.misuse().empty());
	ousb.releaseInterface(oh, 0);
}

TEST_F(FakeUsbBulk, TransferWithoutClaimIsMisuse){
	unsigned char	b[4] = {1, 2, 3, 4};
	int		n;

	// The transfer still succeeds; the missing claim is only recorded as misuse.
	EXPECT_EQ(ousb.bulkTransfer(oh, 0x01, b, 4, &n, 100), 0);
	ASSERT_EQ(ousb.misuse().size(), 1u);
	EXPECT_EQ(ousb.misuse()[0], "bulkTransfer with no interface claimed");
}

// A read blocked without a time-out ends when the device leaves the bus;
// afterwards every operation on the handle fails, and closing still works.
TEST_F(FakeUsbBulk, VanishingDeviceWakesABlockedRead){
	unsigned char	in[512];
	int		n = -1;
	int		ret = 0;

	ASSERT_EQ(ousb.claimInterface(oh, 0), 0);
	// A time-out of 0 means the read waits with no limit, so only the unplug can end it.
	std::thread	reader([&]{ ret = ousb.bulkTransfer(oh, 0x81, in, 512, &n, 0); });
	// The pause lets the reader block before the device goes, so the test covers waking a waiting
	// read.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ousb.unplug(odev);
	reader.join();
	EXPECT_EQ(ret, UsbErrorNoDevice);
	EXPECT_EQ(n, 0);

	EXPECT_EQ(ousb.bulkTransfer(oh, 0x01, in, 4, &n, 100), UsbErrorNoDevice);
	EXPECT_EQ(ousb.controlTransfer(oh, 0x40, 1, 0, 0, 0, 0, 100), UsbErrorNoDevice);
	EXPECT_EQ(ousb.claimInterface(oh, 1), UsbErrorNoDevice);
	EXPECT_EQ(ousb.releaseInterface(oh, 0), UsbErrorNoDevice);

	UsbDevice**	list = 0;
	// The unplugged device is no longer listed, and the empty list is still freed.
	EXPECT_EQ(ousb.getDeviceList(octx, &list), 0);
	ousb.freeDeviceList(list, 1);
	EXPECT_TRUE(ousb.misuse().empty());
}

TEST_F(FakeUsbBulk, CallLogAndControlDefault){
	// clearCalls drops the calls made in SetUp, so the log starts with this test's calls.
	ousb.clearCalls();
	EXPECT_EQ(ousb.setAutoDetachKernelDriver(oh, 1), 0);
	EXPECT_EQ(ousb.claimInterface(oh, 0), 0);
	EXPECT_EQ(ousb.controlTransfer(oh, 0x40, 1, 1, 0, 0, 0, 100), UsbErrorPipe);	// the base device stalls
	EXPECT_EQ(ousb.resetDevice(oh), 0);
	std::vector<std::string>	c = ousb.calls();
	ASSERT_EQ(c.size(), 4u);
	EXPECT_EQ(c[0], "setAutoDetachKernelDriver 1");
	EXPECT_EQ(c[1], "claimInterface 0");
	// The fields are request type and request as two hex digits each, value and index as four, and
	// then the length. For example, 0x40, 1, 1, 0, 0 gives "40 01 0001 0000 0".
	EXPECT_EQ(c[2], "controlTransfer 40 01 0001 0000 0");
	EXPECT_EQ(c[3], "resetDevice");
}

TEST(FakeUsb, OpenAndListFailures){
	FakeUsb			usb;
	auto			dev = std::make_shared<FakeUsbDevice>(0x0483, 0xA2E0);
	UsbDevice**		list = 0;
	UsbDeviceHandle*	h = 0;
	UsbDeviceDescriptor	d;

	usb.plug(dev);
	ASSERT_EQ(usb.init(0), 0);
	// setListError makes listing fail until it is set back to 0.
	usb.setListError(UsbErrorNoMem);
	EXPECT_EQ(usb.getDeviceList(0, &list), UsbErrorNoMem);
	usb.setListError(0);
	ASSERT_EQ(usb.getDeviceList(0, &list), 1);
	dev->setDescriptorError(UsbErrorIo);
	EXPECT_EQ(usb.getDeviceDescriptor(list[0], &d), UsbErrorIo);
	dev->setOpenError(UsbErrorAccess);
	EXPECT_EQ(usb.open(list[0], &h), UsbErrorAccess);
	dev->setOpenError(0);
	// The claim error affects claimInterface, not open, so the open below still succeeds.
	dev->setClaimError(UsbErrorBusy);
	ASSERT_EQ(usb.open(list[0], &h), 0);
	EXPECT_EQ(usb.claimInterface(h, 0), UsbErrorBusy);
	UsbDevice*	stale = list[0];
	usb.freeDeviceList(list, 1);
	UsbDeviceHandle*	h2 = 0;
	// A device pointer is valid only while its list is live. Opening one after the list is freed
	// fails with InvalidParam.
	EXPECT_EQ(usb.open(stale, &h2), UsbErrorInvalidParam);	// the list is gone
	usb.close(h);
	usb.exit(0);
	// The injected errors are not misuse; only the stale open is recorded.
	ASSERT_EQ(usb.misuse().size(), 1u);
	EXPECT_EQ(usb.misuse()[0], "open of a device not in a live list");
}

} // namespace
