/*******************************************************************************
 *	FakeKaltrionUsb.h	A unit's USB interface on the fake bus (FakeUsb.h)
 *******************************************************************************
 *
 * Vendor 0x0483, product 0xA2E0, strings 1 manufacturer ("Tarq"), 2 product
 * ("Kaltrion-407k"), 3 serial number; interface 0 with bulk OUT 0x01 and bulk
 * IN 0x81; the vendor request 0x40/1 opens (value 1) and closes (value 0) the
 * packet channel. What the unit sends is pushed into toHost by the test; what
 * the host writes collects in fromHost.
 *
 * Injections: stallWrites() makes OUT transfers take nothing until their
 * time-out (a unit that stops taking data); setReadError()/setWriteError()
 * make transfers fail with that UsbError. vanish() (FakeUsbDevice) closes the
 * queues, so a blocked transfer ends with UsbErrorNoDevice.
 *
 * Threads: transfers run in the caller's thread without bus lock; every member
 * may be used from any thread.
 */
#ifndef FakeKaltrionUsb_h
#define FakeKaltrionUsb_h

#include "FakeUsb.h"
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class FakeKaltrionUsb : public FakeUsbDevice {
public:
			FakeKaltrionUsb(const std::string& serial, const std::string& manufacturer = "Tarq",
				const std::string& product = "Kaltrion-407k");

	FakeUsbByteQueue	toHost;		///< Bytes the unit sends on 0x81
	FakeUsbByteQueue	fromHost;	///< Bytes the host wrote on 0x01

	void		stallWrites(Bool on);
	void		setReadError(int err){ oreadError = err; }
	void		setWriteError(int err){ owriteError = err; }

	std::vector<int>	channelRequests();	///< Values of the open/close requests, in order
	std::vector<int>	inLengths();		///< Lengths asked by the IN transfers, in order
	int		readsRunning() const { return oreadsRunning; }

	int		controlTransfer(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
				unsigned char* data, BUInt16 length, unsigned int timeoutMs) override;
	int		bulkTransfer(BUInt8 endpoint, unsigned char* data, int length, int* transferred, unsigned int timeoutMs) override;
	void		unplugged() override;

private:
	std::mutex		olock;
	std::condition_variable	ocond;
	Bool			ostall = false;
	std::vector<int>	orequests;
	std::vector<int>	oinLengths;
	std::atomic<int>	oreadError{ 0 };
	std::atomic<int>	owriteError{ 0 };
	std::atomic<int>	oreadsRunning{ 0 };
};

#endif
