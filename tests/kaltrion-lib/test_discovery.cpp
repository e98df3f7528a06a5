// Unit discovery: USB enumeration on the fake bus, and multicast DNS inside a
// private network namespace against the simulated unit's responder (in-process
// and the kaltrion-sim program), a hand-written responder and an independent
// one (python3-zeroconf).
#include <gtest/gtest.h>
#include "KaltrionUnit.h"
#include "BDiagnostic.h"
#include "FakeUsb.h"
#include "FakeKaltrionUsb.h"
#include "NetNamespace.h"
#include "MdnsTestPeer.h"
#include "SimMdns.h"
#include "TestSkip.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace KaltrionApi;

namespace {

// Each pair is a serial number and a device URL, kept in list order, so one EXPECT_EQ checks both
// the entries and their order.
typedef std::vector<std::pair<std::string, std::string>>	Found;

// Walks the BList with its iterator and copies each entry's serial number and device into
// std::string; an empty list gives an empty vector.
Found found(const BList<KaltrionUnitDevice>& devices){
	Found	f;
	BIter	i;

	for(devices.start(i); !devices.isEnd(i); devices.next(i))
		f.push_back({ devices[i].serialNumber.retStr(), devices[i].device.retStr() });
	return f;
}

// Skips the test with the reason when the private network namespace cannot be entered; do/while(0)
// lets the macro stand as one statement after an if.
#define ENTER_NAMESPACE() do { std::string why; if(!netNamespaceEnter(why)) KALTRION_SKIP_NO_NAMESPACE(why); } while(0)

// A child process with its standard output on a pipe and its standard input
// held open (closing it tells a responder script to end).
class Child {
public:
	// Ends the child even when an ASSERT leaves the test early, so no responder outlives its test.
	~Child(){ stop(); }

	// Both pipes are close-on-exec, so the child keeps only the descriptors duplicated onto 0 and
	// 1; argv[0] must be a full path, because posix_spawn does not search PATH.
	bool start(const std::vector<std::string>& args){
		int	out[2], in[2];
		if(pipe2(out, O_CLOEXEC) < 0 || pipe2(in, O_CLOEXEC) < 0)
			return false;

		posix_spawn_file_actions_t	actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_adddup2(&actions, in[0], 0);

		std::vector<char*>	argv;
		for(const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		int	ret = posix_spawn(&opid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		// The parent drops the child's ends, so reading oout reaches end of file once the child
		// exits, and closing oin gives the child end of file on its input.
		close(out[1]);
		close(in[0]);
		oout = out[0];
		oin = in[1];
		// The descriptors are kept even when spawning fails; stop() closes them, and opid -1 keeps
		// it from signalling or waiting.
		if(ret != 0){
			opid = -1;
			return false;
		}
		return true;
	}

	// Waits up to timeoutMs for a line of output that starts with prefix.
	bool waitLine(const std::string& prefix, int timeoutMs, std::string& line){
		// Lines already buffered are scanned before any read; non-matching lines are consumed and
		// lost, and a partial line stays in obuf for the next call.
		auto	end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while(std::chrono::steady_clock::now() < end){
			size_t	nl;
			while((nl = obuf.find('\n')) != std::string::npos){
				line = obuf.substr(0, nl);
				obuf.erase(0, nl + 1);
				if(line.compare(0, prefix.size(), prefix) == 0)
					return true;
			}
			pollfd	p{ oout, POLLIN, 0 };
			// The 100 ms poll bounds how late the deadline is noticed.
			if(poll(&p, 1, 100) <= 0)
				continue;
			char	b[512];
			ssize_t	n = read(oout, b, sizeof(b));
			// End of file or a read error means the child is gone, so false comes back before the
			// deadline.
			if(n <= 0)
				return false;
			obuf.append(b, size_t(n));
		}
		return false;
	}

	// Closing stdin first lets a responder script end by itself; SIGTERM and waitpid then make
	// sure the child is ended and reaped. Resetting the fields to -1 makes a second call do
	// nothing.
	void stop(){
		if(oin >= 0)
			close(oin);
		oin = -1;
		if(opid > 0){
			kill(opid, SIGTERM);
			int	status;
			waitpid(opid, &status, 0);
		}
		opid = -1;
		if(oout >= 0)
			close(oout);
		oout = -1;
	}

private:
	pid_t		opid = -1;
	int		oout = -1;
	int		oin = -1;
	std::string	obuf;
};

}

// ---------------------------------------------------------------------------
// USB

TEST(DiscoveryUsb, ListsOnlyUnitsWithTheRightIdsAndStrings){
	FakeUsb		bus;
	FakeUsbInstall	install(&bus);

	auto	unit1 = std::make_shared<FakeKaltrionUsb>("K0001");
	auto	noManufacturer = std::make_shared<FakeKaltrionUsb>("K0002");
	auto	lowerCase = std::make_shared<FakeKaltrionUsb>("K0003", "tarq");
	auto	productLonger = std::make_shared<FakeKaltrionUsb>("K0004", "Tarq", "Kaltrion-407kX");
	auto	otherProductId = std::make_shared<FakeKaltrionUsb>("K0005");
	auto	noSerial = std::make_shared<FakeKaltrionUsb>("K0006");
	auto	emptySerial = std::make_shared<FakeKaltrionUsb>("");
	auto	cannotOpen = std::make_shared<FakeKaltrionUsb>("K0008");
	auto	badDescriptor = std::make_shared<FakeKaltrionUsb>("K0009");
	auto	unit2 = std::make_shared<FakeKaltrionUsb>("K0010");

	// Each variant breaks one condition (missing string, other product id, open or descriptor
	// error); only unit1 and unit2 are expected in the list.
	noManufacturer->descriptor().iManufacturer = 0;
	otherProductId->descriptor().idProduct = 0xDF11;
	noSerial->descriptor().iSerialNumber = 0;
	cannotOpen->setOpenError(UsbErrorAccess);
	badDescriptor->setDescriptorError(UsbErrorIo);
	for(auto d : { unit1, noManufacturer, lowerCase, productLonger, otherProductId, noSerial, emptySerial,
		cannotOpen, badDescriptor, unit2 })
		bus.plug(d);

	BList<KaltrionUnitDevice>	devices;
	// A prior entry shows that findDevicesUsb appends and leaves existing entries in place.
	devices.append(KaltrionUnitDevice("before", "vrexn://10.0.0.1"));

	BError	err = KaltrionUnit::findDevicesUsb(devices);
	ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(Found({ { "before", "vrexn://10.0.0.1" }, { "K0001", "vrexu://K0001" }, { "K0010", "vrexu://K0010" } }),
		found(devices));
	// Nothing may stay open, including for the devices whose open or descriptor read failed.
	EXPECT_TRUE(bus.clean());
	EXPECT_EQ(0, bus.defaultContextRefs());
	EXPECT_EQ(0, bus.handles());
}

TEST(DiscoveryUsb, LibusbFailuresAreReportedAndAddNothing){
	// Each case fails one libusb step; the error is ErrorMisc with the case's text, and nothing is
	// added even though a valid unit is plugged.
	struct Case { const char* what; int initError; int listError; const char* text; };
	const Case	cases[] = {
		{ "init", UsbErrorNoMem, 0, "Libusb init error" },
		{ "device list", 0, UsbErrorNoMem, "Libusb error" },
	};
	for(const Case& c : cases){
		FakeUsb				bus;
		FakeUsbInstall			install(&bus);
		BList<KaltrionUnitDevice>	devices;

		SCOPED_TRACE(c.what);
		bus.plug(std::make_shared<FakeKaltrionUsb>("K0001"));
		bus.setInitError(c.initError);
		bus.setListError(c.listError);
		BError	err = KaltrionUnit::findDevicesUsb(devices);
		EXPECT_EQ(int(ErrorMisc), err.getNumber());
		EXPECT_STREQ(c.text, err.getString().retStr());
		EXPECT_EQ(0u, devices.number());
		EXPECT_EQ(0, bus.defaultContextRefs());
	}
}

// ---------------------------------------------------------------------------
// Multicast DNS, in a private network namespace

TEST(DiscoveryNetwork, FindsTheSimulatedUnit){
	ENTER_NAMESPACE();
	SimMdns				sim;
	SimMdns::Config			config;
	BList<KaltrionUnitDevice>	devices;

	config.serialNumber = "K1234";
	ASSERT_EQ(0, sim.start(config).getNumber());
	devices.append(KaltrionUnitDevice("kept", "vrexu://kept"));
	BError	err = KaltrionUnit::findDevicesNetwork(devices);
	ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(Found({ { "kept", "vrexu://kept" }, { "K1234", "vrexn://127.0.0.1" } }), found(devices));
}

TEST(DiscoveryNetwork, SerialNumberTxtCases){
	ENTER_NAMESPACE();
	struct Case { const char* what; std::vector<std::string> txt; const char* serial; };
	// Only the exact lowercase key counts, a value holding '=' gives an empty serial, and the last
	// matching string wins.
	const Case	cases[] = {
		{ "plain", { "serialnumber=K1" }, "K1" },
		{ "empty value", { "serialnumber=" }, "" },
		{ "value holding an equals sign", { "serialnumber=a=b" }, "" },
		{ "no TXT record", {}, "" },
		{ "other key", { "serial=K1" }, "" },
		{ "key differs in case", { "SerialNumber=K1" }, "" },
		{ "a later matching string wins", { "serialnumber=K1", "x=y", "serialnumber=K2" }, "K2" },
	};

	for(const Case& c : cases){
		SCOPED_TRACE(c.what);
		MdnsTestPeer			peer;
		BList<KaltrionUnitDevice>	devices;

		ASSERT_TRUE(peer.ok);
		std::vector<std::string>	txt = c.txt;
		peer.run([txt](const MdnsBytes& q){
			MdnsMsg	m;
			// The answer count is one TXT record per string plus the address record; with no
			// strings, only the address is sent and the unit is still listed, with an empty
			// serial.
			m.header(mdnsIdOf(q), 0x8400, 1, 0, 0, unsigned(txt.size()) + 1);
			m.name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
			for(const std::string& t : txt)
				m.ptr(12).rr(16).label(t).end();
			m.name({ "u", "local" }).rr(1).u8(192).u8(168).u8(7).u8(9).end();
			return std::vector<MdnsBytes>{ m.b };
		});
		ASSERT_EQ(0, KaltrionUnit::findDevicesNetwork(devices).getNumber());
		EXPECT_EQ(Found({ { c.serial, "vrexn://192.168.7.9" } }), found(devices));
	}
}

// A host on the link floods 2000 fake units, then the real unit answers from
// its own address: at most 1024 units are listed, the real one among them,
// and the number of answers left out reaches the program's diagnostic sink.
TEST(DiscoveryNetwork, FloodOfFakeUnitsListsAtMostTheBoundAndSaysSo){
	ENTER_NAMESPACE();
	MdnsTestPeer			peer;
	MdnsSender			flood("127.0.0.3");
	MdnsSender			real("127.0.0.2");
	BList<KaltrionUnitDevice>	devices;
	std::vector<std::string>	texts;
	std::mutex			lock;

	ASSERT_TRUE(peer.ok && flood.ok && real.ok);
	// The peer itself answers nothing; all answers come from the hosts thread, sent to where the
	// query came from.
	peer.run([](const MdnsBytes&){ return std::vector<MdnsBytes>(); });

	// One TXT record carrying the serial and one address record whose 32-bit value becomes the
	// URL, e.g. 0x7F000002 gives 127.0.0.2.
	auto	answer = [](unsigned id, const std::string& serial, uint32_t address){
		MdnsMsg	m;
		m.header(id, 0x8400, 1, 0, 0, 2);
		m.name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
		m.ptr(12).rr(16).label("serialnumber=" + serial).end();
		m.name({ "u", "local" }).rr(1).u32(address).end();
		return m.b;
	};
	std::thread	hosts([&]{
		sockaddr_in	to;
		MdnsBytes	q;

		// Waits up to about 5 s for the library's query, so every answer carries its id and goes
		// to its source address.
		for(int i = 0; (i < 5000) && !peer.lastQuery(to, q); i++)
			usleep(1000);
		std::vector<MdnsBytes>	fakes;
		for(unsigned i = 0; i < 2000; i++)
			fakes.push_back(answer(mdnsIdOf(q), "FAKE" + std::to_string(i), 0x0A000000 + i));
		flood.sendPaced(to, fakes);
		// The real answer comes only after all 2000 fakes, yet it must still be among those
		// listed.
		real.send(to, answer(mdnsIdOf(q), "REAL1", 0x7F000002));
	});

	// The sink is set before the search so its report is captured, and reset right after so later
	// tests get the default streams.
	bDiagnosticSinkSet([&](BDiagnosticStream, const char* text){
		std::lock_guard<std::mutex>	l(lock);
		texts.push_back(text);
	});
	BError	err = KaltrionUnit::findDevicesNetwork(devices);
	bDiagnosticSinkSet(BDiagnosticSink());
	hosts.join();

	ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
	Found	f = found(devices);
	EXPECT_EQ(1024u, f.size());
	EXPECT_NE(std::find(f.begin(), f.end(), Found::value_type("REAL1", "vrexn://127.0.0.2")), f.end());
	EXPECT_EQ(Found::value_type("FAKE0", "vrexn://10.0.0.0"), f[0]);
	// 2001 answers arrive and 1024 are listed, so 2001 - 1024 = 977 are reported ignored, in one
	// text.
	EXPECT_EQ(std::vector<std::string>({ "KaltrionUnit::findDevicesNetwork: 977 answers ignored, at most 1024 units are listed\n" }), texts);
}

TEST(DiscoveryNetwork, FindsAUnitPublishedByZeroconf){
	ENTER_NAMESPACE();
	const char*	python = "/usr/bin/python3";
	std::string	script = std::string(KALTRION_SOURCE_DIR) + "/tests/kaltrion-lib/mdns_zeroconf_unit.py";

	// Missing python3 or its zeroconf module skips the test instead of failing it.
	if(access(python, X_OK) != 0)
		KALTRION_SKIP_MISSING(std::string("no ") + python);
	if(system("/usr/bin/python3 -c 'import zeroconf' 2>/dev/null") != 0)
		KALTRION_SKIP_MISSING("python3-zeroconf is not installed");

	Child		responder;
	std::string	line;
	ASSERT_TRUE(responder.start({ python, script, "ZC0042", "127.0.0.1", "40358" }));
	// Searching only after the script prints "ready" keeps a slow start from reading as a missing
	// unit.
	ASSERT_TRUE(responder.waitLine("ready", 30000, line)) << "the zeroconf responder did not start";

	BList<KaltrionUnitDevice>	devices;
	BError				err = KaltrionUnit::findDevicesNetwork(devices);
	ASSERT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(Found({ { "ZC0042", "vrexn://127.0.0.1" } }), found(devices));
}

TEST(DiscoveryNetwork, FindsTheSimulatorProgramAndTwoUnitsTogether){
	ENTER_NAMESPACE();
	std::string	program = std::string(KALTRION_BINARY_DIR) + "/sim/kaltrion-sim";
	if(access(program.c_str(), X_OK) != 0)
		KALTRION_SKIP_MISSING("kaltrion-sim is not built");

	Child		simProgram;
	SimMdns		second;
	SimMdns::Config	config;
	std::string	line;

	// Port 0 leaves the port to the simulator; its "tcp <address>:<port>" line shows it is
	// listening on 127.0.0.5.
	ASSERT_TRUE(simProgram.start({ program, "--mdns", "--no-pty", "--port", "0", "--address", "127.0.0.5", "--serial", "SIMPROG1" }));
	ASSERT_TRUE(simProgram.waitLine("tcp ", 30000, line)) << "kaltrion-sim did not start";
	EXPECT_EQ(0u, line.find("tcp 127.0.0.5:"));

	config.serialNumber = "K2";
	config.address = 0x7F000009;
	ASSERT_EQ(0, second.start(config).getNumber());

	BList<KaltrionUnitDevice>	devices;
	ASSERT_EQ(0, KaltrionUnit::findDevicesNetwork(devices).getNumber());
	Found	f = found(devices);
	// Sorted, so the comparison does not depend on which unit answered first.
	std::sort(f.begin(), f.end());
	EXPECT_EQ(Found({ { "K2", "vrexn://127.0.0.9" }, { "SIMPROG1", "vrexn://127.0.0.5" } }), f);
}

TEST(Discovery, FindDevicesClearsThenSearchesUsbAndNetwork){
	ENTER_NAMESPACE();
	FakeUsb				bus;
	FakeUsbInstall			install(&bus);
	SimMdns				sim;
	SimMdns::Config			config;
	BList<KaltrionUnitDevice>	devices;

	bus.plug(std::make_shared<FakeKaltrionUsb>("U1"));
	config.serialNumber = "N1";
	ASSERT_EQ(0, sim.start(config).getNumber());
	devices.append(KaltrionUnitDevice("old", "vrexu://old"));

	ASSERT_EQ(0, KaltrionUnit::findDevices(devices).getNumber());
	// The old entry is gone, and USB units come before network units.
	EXPECT_EQ(Found({ { "U1", "vrexu://U1" }, { "N1", "vrexn://127.0.0.1" } }), found(devices));
	EXPECT_EQ(1u, sim.answered());

	// A USB failure ends the search before the network is asked.
	bus.setInitError(UsbErrorNoMem);
	BError	err = KaltrionUnit::findDevices(devices);
	EXPECT_STREQ("Libusb init error", err.getString().retStr());
	// The list is emptied even though the search failed, and the unchanged answer count shows no
	// network query was sent.
	EXPECT_EQ(0u, devices.number());
	EXPECT_EQ(1u, sim.answered());
}
