// USB transport against a unit on the fake bus: finding the unit, the channel
// requests, reads out of the receive buffer, writes, time-outs, disconnecting
// while the reader waits, a unit that vanishes, and nothing left held after
// any of it.
#include <gtest/gtest.h>
#include "CommsUsb.h"
#include "FakeUsb.h"
#include "FakeKaltrionUsb.h"
#include "KaltrionUnit.h"
#include "SimUnit.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

using KaltrionApi::CommsUsb;

namespace {

typedef std::chrono::steady_clock	Clock;

// Gives the seconds elapsed since t as a fraction, so tests can put upper and lower bounds on how
// long a call took.
double secondsSince(Clock::time_point t){
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// Builds the message shown when bus.clean() fails: the counts of contexts, device lists, handles
// and claims the fake bus still holds, then one line per misuse it recorded, so a failure says
// what was left open.
std::string held(FakeUsb& bus){
	std::string	s = "contexts " + std::to_string(bus.contexts()) + " lists " + std::to_string(bus.lists()) +
		" handles " + std::to_string(bus.handles()) + " claims " + std::to_string(bus.claims());
	for(const std::string& m : bus.misuse())
		s += "\nmisuse: " + m;
	return s;
}

// Counts the calls recorded by the fake bus whose text starts with prefix. compare(0,
// prefix.size(), prefix) is a prefix match, so "bulkTransfer 81" counts every bulk transfer on
// that endpoint whatever its length.
int countCalls(FakeUsb& bus, const std::string& prefix){
	std::vector<std::string>	c = bus.calls();
	return int(std::count_if(c.begin(), c.end(), [&](const std::string& l){ return l.compare(0, prefix.size(), prefix) == 0; }));
}

// Each test gets a fresh bus with one unit, serial K0001, plugged in by SetUp; expectClean checks
// that nothing on the bus is still held.
class CommsUsbTest : public ::testing::Test {
protected:
	FakeUsb					bus;
	// Kept as a shared pointer, the form bus.plug takes, so the test can still reach the unit's
	// queues and records after plugging it.
	std::shared_ptr<FakeKaltrionUsb>	unit = std::make_shared<FakeKaltrionUsb>("K0001");

	void SetUp() override {
		bus.plug(unit);
	}
	void expectClean(){
		EXPECT_TRUE(bus.clean()) << held(bus);
	}
};

}

// Four devices are on the bus: one with other vendor and product ids, a unit with another serial,
// a K0001 that refuses to open, and the working K0001. Connect must pass over all but the last.
TEST(CommsUsb, ConnectTakesTheUnitWithThatSerialAndOpensTheChannel){
	FakeUsb	bus;
	auto	unit = std::make_shared<FakeKaltrionUsb>("K0001");
	auto	other = std::make_shared<FakeKaltrionUsb>("K0002");
	auto	foreign = std::make_shared<FakeUsbDevice>(0x0483, 0xDF11);
	auto	broken = std::make_shared<FakeKaltrionUsb>("K0001");

	// The broken twin is plugged before the working unit, so a failed open on a matching serial
	// must not end the search.
	broken->setOpenError(UsbErrorAccess);
	bus.plug(foreign);
	bus.plug(other);
	bus.plug(broken);
	bus.plug(unit);
	{
		CommsUsb	comms(&bus);

		BError	err = comms.connect("K0001");
		ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
		EXPECT_TRUE(comms.isConnected());
		// Only the chosen unit got a channel request, and it carried the value 1. The disconnect
		// below adds a 0.
		EXPECT_EQ(std::vector<int>({ 1 }), unit->channelRequests());
		EXPECT_TRUE(other->channelRequests().empty());
		EXPECT_EQ(1, bus.handles());
		EXPECT_EQ(1, bus.claims());
		// The fake bus records control transfers in this text form, and exactly one such request
		// is expected.
		EXPECT_EQ(1, countCalls(bus, "controlTransfer 40 01 0001 0000 0"));
		EXPECT_EQ(1, countCalls(bus, "setAutoDetachKernelDriver"));

		EXPECT_EQ(0, comms.disconnect().getNumber());
		EXPECT_FALSE(comms.isConnected());
		EXPECT_EQ(std::vector<int>({ 1, 0 }), unit->channelRequests());
		EXPECT_TRUE(bus.clean()) << held(bus);
	}
	// Checked a second time after the transport is destroyed, so the destructor must not leave
	// anything held either.
	EXPECT_TRUE(bus.clean()) << held(bus);
}

// Each case builds its own bus and unit, so a setup error from one case cannot leak into the next;
// the fixture's bus is not used here.
TEST_F(CommsUsbTest, ConnectFailuresLeaveNothingOpen){
	struct Case { const char* what; std::function<void(FakeUsb&, FakeKaltrionUsb&)> setup; const char* serial; const char* text; };
	const Case	cases[] = {
		{ "no unit with that serial, another attached", [](FakeUsb&, FakeKaltrionUsb&){}, "K0009", "Kaltrion unit not found" },
		{ "serial differs in case", [](FakeUsb&, FakeKaltrionUsb&){}, "k0001", "Kaltrion unit not found" },
		{ "serial is a prefix", [](FakeUsb&, FakeKaltrionUsb&){}, "K000", "Kaltrion unit not found" },
		{ "empty serial", [](FakeUsb&, FakeKaltrionUsb&){}, "", "Kaltrion unit not found" },
		{ "no serial string index", [](FakeUsb&, FakeKaltrionUsb& u){ u.descriptor().iSerialNumber = 0; }, "K0001", "Kaltrion unit not found" },
		{ "serial string unreadable", [](FakeUsb&, FakeKaltrionUsb& u){ u.setStringError(UsbErrorPipe); }, "K0001", "Kaltrion unit not found" },
		{ "descriptor unreadable", [](FakeUsb&, FakeKaltrionUsb& u){ u.setDescriptorError(UsbErrorIo); }, "K0001", "Kaltrion unit not found" },
		{ "cannot open", [](FakeUsb&, FakeKaltrionUsb& u){ u.setOpenError(UsbErrorAccess); }, "K0001", "Kaltrion unit not found" },
		{ "claim refused", [](FakeUsb&, FakeKaltrionUsb& u){ u.setClaimError(UsbErrorBusy); }, "K0001", "Kaltrion unit cannot claim" },
		{ "libusb init fails", [](FakeUsb& b, FakeKaltrionUsb&){ b.setInitError(UsbErrorNoMem); }, "K0001", "Libusb init error" },
		{ "device list fails", [](FakeUsb& b, FakeKaltrionUsb&){ b.setListError(UsbErrorNoMem); }, "K0001", "Libusb error" },
	};

	for(const Case& c : cases){
		FakeUsb		b;
		auto		u = std::make_shared<FakeKaltrionUsb>("K0001");
		CommsUsb	comms(&b);

		SCOPED_TRACE(c.what);
		b.plug(u);
		c.setup(b, *u);
		BError	err = comms.connect(c.serial);
		// Every failure, whatever its text, carries ErrorMisc as its number.
		EXPECT_EQ(int(ErrorMisc), err.getNumber());
		EXPECT_STREQ(c.text, err.getString().retStr());
		EXPECT_FALSE(comms.isConnected());
		EXPECT_TRUE(u->channelRequests().empty());
		EXPECT_TRUE(b.clean()) << held(b);

		char	ch;
		BUInt	n = 99;
		// A failed connect leaves the transport refusing reads, as if connect had never been
		// called.
		EXPECT_STREQ("CommsUsb::read: not connected", comms.read(&ch, 1, n).getString().retStr());
	}
}

// Without a connection, read and write both set the count to 0 (it was 5), and readAvailable
// reports 0. Disconnect still succeeds.
TEST_F(CommsUsbTest, OperationsRefusedWhenNotConnected){
	CommsUsb	comms(&bus);
	char		buf[8];
	BUInt		n = 5;

	EXPECT_STREQ("CommsUsb::read: not connected", comms.read(buf, 8, n).getString().retStr());
	EXPECT_EQ(0u, n);
	n = 5;
	EXPECT_STREQ("CommsUsb::write: not connected", comms.write(buf, 8, n).getString().retStr());
	EXPECT_EQ(0u, n);
	EXPECT_STREQ("Not connected", comms.wait(BEventWaitRead, 1000, 1).getString().retStr());
	EXPECT_STREQ("CommsUsb::readChunk: not connected", comms.readChunk().getString().retStr());
	EXPECT_EQ(0u, comms.readAvailable());
	EXPECT_EQ(0, comms.disconnect().getNumber());
	expectClean();
}

// Once a wait has pulled 40 bytes into the receive buffer, reads of 16 and then 24 are served from
// it. The number of bulk reads on endpoint 81 stays the same.
TEST_F(CommsUsbTest, ReadHandsOutHeldBytesWithoutAnotherTransfer){
	CommsUsb	comms(&bus);
	char		data[40];
	char		out[40];

	for(int i = 0; i < 40; i++)
		data[i] = char(i);
	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	unit->toHost.push(data, 40);
	ASSERT_EQ(0, comms.wait(BEventWaitRead, 5000000, 40).getNumber());
	EXPECT_EQ(40u, comms.readAvailable());

	// Snapshot of the bulk-read count, compared after the first read to show that no new transfer
	// was made.
	int	transfers = countCalls(bus, "bulkTransfer 81");
	BUInt	n = 0;
	ASSERT_EQ(0, comms.read(out, 16, n).getNumber());
	EXPECT_EQ(16u, n);
	EXPECT_EQ(0, memcmp(data, out, 16));
	EXPECT_EQ(24u, comms.readAvailable());
	EXPECT_EQ(transfers, countCalls(bus, "bulkTransfer 81"));

	ASSERT_EQ(0, comms.read(out, 24, n).getNumber());
	EXPECT_EQ(24u, n);
	EXPECT_EQ(0, memcmp(data + 16, out, 24));
	EXPECT_EQ(0u, comms.readAvailable());
}

// Bytes left after a partial read come first, followed by the next transfer's,
// and that transfer may fill all the room the held bytes leave.
TEST_F(CommsUsbTest, HeldBytesStayInOrderBeforeTheNextTransfer){
	// The first chunk holds 1000 bytes and 600 are read, leaving 400. The second chunk is appended
	// behind them, so the 1400-byte read returns all 2000 bytes in order.
	CommsUsb		comms(&bus);
	std::vector<char>	data(2000);
	std::vector<char>	out(2000);
	BUInt			n = 0;

	for(size_t i = 0; i < data.size(); i++)
		data[i] = char(i % 251);
	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	unit->toHost.push(data.data(), 1000);
	ASSERT_EQ(0, comms.readChunk().getNumber());
	ASSERT_EQ(0, comms.read(out.data(), 600, n).getNumber());
	EXPECT_EQ(600u, n);
	EXPECT_EQ(400u, comms.readAvailable());

	unit->toHost.push(data.data() + 1000, 1000);
	ASSERT_EQ(0, comms.readChunk().getNumber());
	EXPECT_EQ(1400u, comms.readAvailable());
	ASSERT_EQ(0, comms.read(out.data() + 600, 1400, n).getNumber());
	EXPECT_EQ(1400u, n);
	EXPECT_EQ(data, out);

	std::vector<int>	lengths = unit->inLengths();
	ASSERT_EQ(2u, lengths.size());
	EXPECT_EQ(102400, lengths[0]);
	// Worked: 102400 - 400 = 102000, and 102000 / 512 = 199.2, so the request is 199 * 512 =
	// 101888, which equals 102400 - 512.
	EXPECT_EQ(102400 - 512, lengths[1]);		// (102400 - 400) rounded down to 512
}

TEST_F(CommsUsbTest, BulkReadsAskForTheFreeBufferIn512ByteMultiples){
	CommsUsb		comms(&bus);
	std::vector<char>	data(1000, 'x');

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	// Nothing is queued, so the transfer ends with its time-out. readChunk reports this as success
	// with no bytes added.
	ASSERT_EQ(0, comms.readChunk().getNumber());		// time-out: an empty read, no error
	EXPECT_EQ(0u, comms.readAvailable());
	unit->toHost.push(data.data(), 1000);
	ASSERT_EQ(0, comms.readChunk().getNumber());
	EXPECT_EQ(1000u, comms.readAvailable());
	ASSERT_EQ(0, comms.readChunk(50).getNumber());

	std::vector<int>	lengths = unit->inLengths();
	ASSERT_EQ(3u, lengths.size());
	EXPECT_EQ(102400, lengths[0]);
	EXPECT_EQ(102400, lengths[1]);
	// Worked: 102400 - 1000 = 101400, and 101400 / 512 = 198.04, so the request is 198 * 512 =
	// 101376.
	EXPECT_EQ(101376, lengths[2]);			// (102400 - 1000) rounded down to 512
	for(int l : lengths)
		EXPECT_EQ(0, l % 512);
}

// The unit side pushes four 25-byte parts 30 ms apart. A single read of 100 keeps fetching until
// all four are in, so it starts with 'a' and ends with 'd'.
TEST_F(CommsUsbTest, ReadWaitsForTheRestAcrossSeveralTransfers){
	CommsUsb	comms(&bus);
	std::thread	unitSide;
	char		out[100];
	BUInt		n = 0;

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	unitSide = std::thread([&]{
		for(int i = 0; i < 4; i++){
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
			char	part[25];
			memset(part, 'a' + i, sizeof(part));
			unit->toHost.push(part, sizeof(part));
		}
	});
	BError	err = comms.read(out, 100, n);
	unitSide.join();
	ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(100u, n);
	EXPECT_EQ('a', out[0]);
	EXPECT_EQ('d', out[99]);
}

TEST_F(CommsUsbTest, WaitHonoursItsTimeOutAndEmptyReadsAreNoError){
	CommsUsb	comms(&bus);

	ASSERT_EQ(0, comms.connect("K0001").getNumber());

	// Longer than one bulk time-out: several empty reads, then the time-out.
	Clock::time_point	start = Clock::now();
	// setTimeout and wait take microseconds here: 2500000 is the 2.5 s checked below, enough for
	// at least three bulk reads to end empty.
	BError			err = comms.wait(BEventWaitRead, 2500000, 1);
	EXPECT_EQ(int(ErrorTimeout), err.getNumber()) << err.getString().retStr();
	EXPECT_GE(secondsSince(start), 2.4);
	EXPECT_GE(countCalls(bus, "bulkTransfer 81"), 3);

	// A read honours the transport's time-out.
	char	c;
	BUInt	n = 7;
	comms.setTimeout(200000);
	err = comms.read(&c, 1, n);
	EXPECT_EQ(int(ErrorTimeout), err.getNumber());
	EXPECT_EQ(7u, n);			// untouched on a failed wait

	// No limit: empty reads go on until data comes.
	std::thread	late([&]{ std::this_thread::sleep_for(std::chrono::milliseconds(1300)); unit->toHost.push("z", 1); });
	// Data comes only after 1.3 s, more than one empty bulk read. A wait with no limit must carry
	// on past those reads and return success.
	err = comms.wait(BEventWaitAny, BTimeoutForever, 1);
	late.join();
	EXPECT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(1u, comms.readAvailable());
}

// The unit queues 4096 bytes more than the receive buffer holds, and the wait asks for 200000,
// more than the buffer holds as the test name states. The wait ends with success once the buffer
// is full instead of timing out.
TEST_F(CommsUsbTest, WaitForMoreThanTheBufferHoldsEndsWhenItIsFull){
	CommsUsb		comms(&bus);
	std::vector<char>	data(CommsUsb::bufferSize + 4096, 'q');

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	unit->toHost.push(data.data(), data.size());
	BError	err = comms.wait(BEventWaitRead, 10000000, 200000);
	EXPECT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(CommsUsb::bufferSize, comms.readAvailable());

	std::vector<char>	out(200000);
	BUInt			n = 0;
	ASSERT_EQ(0, comms.read(out.data(), BUInt(out.size()), n).getNumber());
	EXPECT_EQ(CommsUsb::bufferSize, n);		// a short read; the rest comes with the next one
}

// A 6-byte write goes out as one bulk transfer on endpoint 01 of length 6, and the unit receives
// exactly those bytes. A write error from the unit gives ErrorMisc and a count of 0.
TEST_F(CommsUsbTest, WriteSendsOneBulkTransfer){
	CommsUsb	comms(&bus);
	BUInt		n = 0;
	char		out[6];
	int		got = 0;

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	ASSERT_EQ(0, comms.write("packet", 6, n).getNumber());
	EXPECT_EQ(6u, n);
	EXPECT_EQ(1, countCalls(bus, "bulkTransfer 01 6"));
	ASSERT_EQ(0, unit->fromHost.pop(reinterpret_cast<unsigned char*>(out), 6, &got, 1000));
	EXPECT_EQ(6, got);
	EXPECT_EQ(0, memcmp("packet", out, 6));

	unit->setWriteError(UsbErrorPipe);
	BError	err = comms.write("x", 1, n);
	EXPECT_EQ(int(ErrorMisc), err.getNumber());
	EXPECT_STREQ("CommsUsb::write: write error", err.getString().retStr());
	EXPECT_EQ(0u, n);
}

// With a 300 ms transport time-out and a unit that takes nothing, the write gives ErrorTimeout and
// a count of 0 after a single bulk transfer, with no retry.
TEST_F(CommsUsbTest, WriteToAUnitThatTakesNothingEndsWithTheTimeOut){
	CommsUsb	comms(&bus);
	BUInt		n = 9;

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	unit->stallWrites(true);
	comms.setTimeout(300000);
	BError	err = comms.write("abc", 3, n);
	EXPECT_EQ(int(ErrorTimeout), err.getNumber());
	EXPECT_STREQ("CommsUsb::write: time-out", err.getString().retStr());
	EXPECT_EQ(0u, n);
	EXPECT_EQ(1, countCalls(bus, "bulkTransfer 01 3"));

	// Without a transport time-out the write still has a limit of its own.
	comms.setTimeout(BTimeoutForever);
	// The stall is lifted after 300 ms. Even with no transport time-out the write succeeds, so its
	// own limit is longer than that.
	std::thread	release([&]{ std::this_thread::sleep_for(std::chrono::milliseconds(300)); unit->stallWrites(false); });
	err = comms.write("abc", 3, n);
	release.join();
	EXPECT_EQ(0, err.getNumber());
	EXPECT_EQ(3u, n);
}

TEST_F(CommsUsbTest, DisconnectWhileTheReaderWaitsEndsItsWaitAndReleasesEverything){
	// Six rounds delay the disconnect by 0, 60, 120, 180, 240 and 300 ms after the reader starts.
	// This covers a reader that has not yet begun its transfer and one that is partway through it.
	for(int round = 0; round < 6; round++){
		CommsUsb		comms(&bus);
		std::atomic<bool>	waiting{ false };
		BError			readerErr;

		SCOPED_TRACE(round);
		ASSERT_EQ(0, comms.connect("K0001").getNumber());
		std::thread	reader([&]{
			waiting = true;
			readerErr = comms.wait(BEventWaitAny, BTimeoutForever, 1);
		});
		// Spin until the reader thread is running, so the delay below is measured from its start.
		while(!waiting)
			std::this_thread::yield();
		// From at once (the reader may not have started its transfer) to well inside it.
		std::this_thread::sleep_for(std::chrono::milliseconds(round * 60));

		Clock::time_point	start = Clock::now();
		EXPECT_EQ(0, comms.disconnect().getNumber());
		double			took = secondsSince(start);
		reader.join();

		EXPECT_LT(took, 10.0);			// one bulk time-out (1 s) by design
		EXPECT_NE(0, readerErr.getNumber());
		// Each of the three texts belongs to a different point the reader can be at when the
		// connection goes, so any one of them passes.
		EXPECT_TRUE(readerErr.getString() == "CommsUsb::readChunk: read error" || readerErr.getString() == "Not connected" ||
			readerErr.getString() == "CommsUsb::readChunk: not connected") << readerErr.getString().retStr();
		EXPECT_FALSE(comms.isConnected());
		// No bulk read may still be running on the unit once disconnect has returned.
		EXPECT_EQ(0, unit->readsRunning());
		expectClean();
		// After the disconnect, a wait with no limit returns at once instead of blocking.
		EXPECT_STREQ("Not connected", comms.wait(BEventWaitAny, BTimeoutForever, 1).getString().retStr());
	}
}

// A writer thread sends "0123456789" about every millisecond, and an echo thread moves whatever
// the unit receives back to the host. The main thread reads 10 bytes at a time while writes keep
// going.
TEST_F(CommsUsbTest, WriterAndReaderRunTogether){
	CommsUsb		comms(&bus);
	std::atomic<bool>	stop{ false };
	std::atomic<int>	writes{ 0 };

	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	std::thread	writer([&]{
		while(!stop){
			BUInt	n = 0;
			if(!comms.write("0123456789", 10, n))
				writes++;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	std::thread	echo([&]{
		unsigned char	buf[64];
		int		got = 0;
		// The echo stops when the device is gone or stop is set. Its pop limit of 100 lets it
		// check stop regularly.
		while(unit->fromHost.pop(buf, sizeof(buf), &got, 100) != UsbErrorNoDevice && !stop)
			if(got)
				unit->toHost.push(buf, size_t(got));
	});

	BUInt	total = 0;
	// Stops after 200 reads of exactly 10 bytes each. Every read must return exactly 10 matching
	// bytes, so a lost or reordered byte shifts the data and fails the memcmp.
	while(total < 2000){
		char	buf[100];
		BUInt	n = 0;
		BError	err = comms.read(buf, 10, n);
		ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
		ASSERT_EQ(10u, n);
		ASSERT_EQ(0, memcmp(buf, "0123456789", 10));
		total += n;
	}
	stop = true;
	writer.join();
	echo.join();
	EXPECT_EQ(0, comms.disconnect().getNumber());
	expectClean();
}

// The unit is unplugged while a wait with no limit is running. The wait fails with a read error, a
// later write fails too, and only deleting the transport frees what it held.
TEST_F(CommsUsbTest, UnitThatVanishesFailsTheWaitAndIsReleasedOnDelete){
	auto		comms = std::make_unique<CommsUsb>(&bus);
	BError		readerErr;

	ASSERT_EQ(0, comms->connect("K0001").getNumber());
	std::thread	reader([&]{ readerErr = comms->wait(BEventWaitAny, BTimeoutForever, 1); });
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	bus.unplug(unit);
	reader.join();
	EXPECT_STREQ("CommsUsb::readChunk: read error", readerErr.getString().retStr());

	BUInt	n = 0;
	EXPECT_STREQ("CommsUsb::write: write error", comms->write("x", 1, n).getString().retStr());

	comms.reset();		// what the unit connection does after a lost unit
	expectClean();
}

TEST_F(CommsUsbTest, ConnectAgainClosesThePreviousConnection){
	auto		second = std::make_shared<FakeKaltrionUsb>("K0002");
	CommsUsb	comms(&bus);

	bus.plug(second);
	ASSERT_EQ(0, comms.connect("K0001").getNumber());
	ASSERT_EQ(0, comms.connect("K0002").getNumber());
	EXPECT_EQ(std::vector<int>({ 1, 0 }), unit->channelRequests());
	EXPECT_EQ(std::vector<int>({ 1 }), second->channelRequests());
	// Still one context and one handle, so the second connect released the first connection's
	// handle before it opened the new one.
	EXPECT_EQ(1, bus.contexts());
	EXPECT_EQ(1, bus.handles());

	// A failed connect leaves nothing of the earlier one open either.
	EXPECT_STREQ("Kaltrion unit not found", comms.connect("K0003").getString().retStr());
	// The failed connect to K0003 still sent the close request to K0002, the unit that was
	// connected before it.
	EXPECT_EQ(std::vector<int>({ 1, 0 }), second->channelRequests());
	expectClean();
}

// Every unit that discovery lists can be connected by its serial number, also
// one of 64 characters and more (a USB string descriptor holds up to 126; the
// fake bus hands out longer ones too, up to discovery's 255).
TEST(CommsUsb, EveryListedUnitConnectsWhateverTheLengthOfItsSerial){
	FakeUsb				bus;
	// findDevicesUsb below is given no bus; this object makes it list the units plugged into this
	// one.
	FakeUsbInstall			install(&bus);
	std::vector<std::string>	serials;

	for(size_t len : { 1, 63, 64, 65, 126, 255 }){
		std::string	s;
		for(size_t i = 0; i < len; i++)
			s += char('A' + (i * 7 + len) % 26);
		serials.push_back(s);
		bus.plug(std::make_shared<FakeKaltrionUsb>(s));
	}

	BList<KaltrionApi::KaltrionUnitDevice>	devices;
	ASSERT_EQ(0, KaltrionApi::KaltrionUnit::findDevicesUsb(devices).getNumber());
	// Discovery must list all six units. The loop below expects them in the order they were
	// plugged in.
	ASSERT_EQ(serials.size(), size_t(devices.number()));

	BIter	i;
	size_t	n = 0;
	for(devices.start(i); !devices.isEnd(i); devices.next(i), n++){
		std::string	serial = devices[i].serialNumber.retStr();
		CommsUsb	comms(&bus);

		SCOPED_TRACE(serial.size());
		EXPECT_EQ(serials[n], serial);
		BError	err = comms.connect(serial.c_str());
		EXPECT_EQ(0, err.getNumber()) << err.getString().retStr();
		EXPECT_TRUE(comms.isConnected());
		EXPECT_EQ(0, comms.disconnect().getNumber());
	}
	EXPECT_TRUE(bus.clean()) << held(bus);
}

// ---------------------------------------------------------------------------
// The unit connection over "vrexu://": the fake bus carries the packets to the
// simulated unit (its TCP side on loopback, bridged to the unit's endpoints).

namespace {

// Links a fake USB unit to a TCP socket with two threads. odown takes bytes the host sent to the
// unit and writes them to the socket. oup polls the socket and pushes what it receives into the
// unit's to-host queue. Both wait at most 100 ms per step, so they check ostop regularly.
class UsbToTcpBridge {
public:
	UsbToTcpBridge(FakeKaltrionUsb& unit, int fd) : ounit(unit), ofd(fd){
		odown = std::thread([this]{
			unsigned char	buf[4096];
			while(!ostop){
				int	got = 0;
				if(ounit.fromHost.pop(buf, sizeof(buf), &got, 100) == UsbErrorNoDevice)
					break;
				// MSG_NOSIGNAL makes a send on a closed socket return an error instead of raising
				// SIGPIPE. Any error or short send ends the thread.
				if(got > 0 && send(ofd, buf, size_t(got), MSG_NOSIGNAL) != got)
					break;
			}
		});
		oup = std::thread([this]{
			unsigned char	buf[4096];
			while(!ostop){
				pollfd	p{ ofd, POLLIN, 0 };
				if(poll(&p, 1, 100) <= 0)
					continue;
				ssize_t	n = recv(ofd, buf, sizeof(buf), 0);
				if(n <= 0)
					break;
				ounit.toHost.push(buf, size_t(n));
			}
		});
	}
	// shutdown wakes a thread blocked on the socket, and the threads are joined before close, so
	// neither can use a descriptor that has already been closed.
	~UsbToTcpBridge(){
		ostop = true;
		shutdown(ofd, SHUT_RDWR);
		odown.join();
		oup.join();
		close(ofd);
	}
private:
	FakeKaltrionUsb&	ounit;
	int			ofd;
	std::atomic<bool>	ostop{ false };
	std::thread		odown;
	std::thread		oup;
};

int connectLoopback(const std::string& address){
	size_t		colon = address.rfind(':');
	sockaddr_in	a{};
	int		fd = socket(AF_INET, SOCK_STREAM, 0);

	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(atoi(address.c_str() + colon + 1)));
	inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
	if(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0){
		close(fd);
		return -1;
	}
	return fd;
}

}

TEST(CommsUsbUnit, UnitConnectionOverUsbReachesTheSimulatedUnit){
	SimOptions	options;
	options.pty = false;
	options.port = 0;
	// This serial is deliberately different from the USB device's U0042. serialNumber() below must
	// report what the simulated unit answers over the link, not the USB string.
	options.serialNumber = "USBSIM1";
	options.numChannels = 4;
	SimUnit		sim(options);
	ASSERT_EQ(0, sim.start().getNumber());

	FakeUsb		bus;
	FakeUsbInstall	install(&bus);
	auto		device = std::make_shared<FakeKaltrionUsb>("U0042");
	bus.plug(device);

	int		fd = connectLoopback(sim.tcpAddress().retStr());
	ASSERT_GE(fd, 0);
	{
		UsbToTcpBridge			bridge(*device, fd);
		KaltrionApi::KaltrionUnit	unit(true, 2048);

		unit.start();
		BError	err = unit.connect("vrexu://U0042");
		ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
		EXPECT_STREQ("USBSIM1", unit.serialNumber().retStr());
		EXPECT_EQ(4u, unit.numChannels());
		EXPECT_EQ(std::vector<int>({ 1 }), device->channelRequests());

		KaltrionApi::NodeStatus	status;
		EXPECT_EQ(0, unit.getStatus(status).getNumber());

		unit.disconnect();
		// Disconnecting the unit sent the channel close request, and status calls now fail.
		EXPECT_EQ(std::vector<int>({ 1, 0 }), device->channelRequests());
		EXPECT_STREQ("No connection", unit.getStatus(status).getString().retStr());
		unit.stop();
	}
	// The simulated unit is stopped only after the block has destroyed the bridge and the unit.
	sim.stop();
	EXPECT_TRUE(bus.clean()) << held(bus);
}

TEST(CommsUsbUnit, UnitThatVanishesIsReportedAndItsTransportReleased){
	// Counts calls to disconnected(), and its destructor stops the unit before the base class is
	// torn down.
	class Unit : public KaltrionApi::KaltrionUnit {
	public:
		Unit() : KaltrionApi::KaltrionUnit(true, 2048){}
		~Unit(){ stop(); }
		void disconnected() override { olost++; }
		std::atomic<int>	olost{ 0 };
	};

	SimOptions	options;
	options.pty = false;
	options.port = 0;
	SimUnit		sim(options);
	ASSERT_EQ(0, sim.start().getNumber());

	FakeUsb		bus;
	FakeUsbInstall	install(&bus);
	auto		device = std::make_shared<FakeKaltrionUsb>("U0043");
	bus.plug(device);

	int		fd = connectLoopback(sim.tcpAddress().retStr());
	ASSERT_GE(fd, 0);
	{
		UsbToTcpBridge	bridge(*device, fd);
		Unit		unit;

		unit.start();
		ASSERT_EQ(0, unit.connect("vrexu://U0043").getNumber());
		bus.unplug(device);
		// Polls for up to 10 s until the loss has been reported.
		for(int i = 0; i < 1000 && !unit.olost; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		EXPECT_EQ(1, unit.olost.load());
		// The bus must be clean while the unit object still exists, so the transport is released
		// when the loss is detected, not only when the unit is deleted.
		EXPECT_TRUE(bus.clean()) << held(bus);

		KaltrionApi::NodeStatus	status;
		EXPECT_NE(0, unit.getStatus(status).getNumber());
	}
	sim.stop();
	EXPECT_TRUE(bus.clean()) << held(bus);
}
