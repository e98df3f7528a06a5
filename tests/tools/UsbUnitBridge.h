/*******************************************************************************
 *	UsbUnitBridge.h	A running unit on the fake USB bus, backed by a simulated unit
 *******************************************************************************
 *
 * A fake USB unit (FakeKaltrionUsb) whose packet channel is bridged to an
 * in-process simulated unit over TCP on a loopback address, port 40358. When
 * the host's factory reset (call 5) has passed to the unit, the fake unit
 * leaves the bus and, if one was given, the boot loader takes its place, as
 * a unit restarting into its DFU boot loader does.
 *
 * Threads: two of its own (host to unit, unit to host); the destructor stops
 * them and the simulated unit. oresetSeen may be read from any thread.
 */
#ifndef UsbUnitBridge_h
#define UsbUnitBridge_h

#include "FakeKaltrionUsb.h"
#include "FakeUsb.h"
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class SimUnit;

class UsbUnitBridge {
public:
	/// Plugs the unit (serial number serial) into usb and starts the
	/// simulated unit on address; bootLoader, when not null, is plugged in
	/// once the unit has taken its factory reset.
			UsbUnitBridge(FakeUsb& usb, std::shared_ptr<FakeUsbDevice> bootLoader, const std::string& address,
				const std::string& serial = "K0001");
			~UsbUnitBridge();

	/// The simulated unit serves and the bridge is connected to it.
	bool		ready() const { return oconnected; }
	/// Why it is not ready.
	std::string		owhy;
	/// The unit took a factory reset (call 5).
	std::atomic<bool>	oresetSeen{ false };

			UsbUnitBridge(const UsbUnitBridge&) = delete;
	UsbUnitBridge&	operator=(const UsbUnitBridge&) = delete;

private:
	void		up();
	void		down();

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

#endif
