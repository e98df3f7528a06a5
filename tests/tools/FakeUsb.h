/*******************************************************************************
 *	FakeUsb.h	A simulated USB bus behind the UsbIo layer, for tests
 *******************************************************************************
 *
 * FakeUsb implements UsbIo over a set of simulated devices (FakeUsbDevice
 * subclasses) that a test plugs in and pulls out. It keeps libusb's rules and
 * counts what callers leave behind: live contexts, device lists, open handles
 * and claimed interfaces, and every misuse (a context exited with handles
 * still open, a closed handle used again, a list freed twice, ...).
 *
 * Opaque objects handed out are numbers, never memory: a stale one is
 * recognised and reported as misuse instead of crashing the test.
 *
 * Threads: every operation may be called from any thread. The bus state is
 * under one mutex, which is never held while a device's transfer runs, so a
 * device may block in a bulk read while another thread writes or unplugs.
 *
 * Install it for code that takes the process-wide layer with FakeUsbInstall.
 */
#ifndef FakeUsb_h
#define FakeUsb_h

#include "UsbIo.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/// A simulated device. The base answers the descriptors and strings it was
/// given, tracks claimed interfaces and refuses every transfer (stall);
/// subclasses override the transfers. Transfers are called without any bus
/// lock; a subclass guards its own state.
class FakeUsbDevice {
public:
			FakeUsbDevice(BUInt16 vendor, BUInt16 product, int numInterfaces = 1);
	virtual		~FakeUsbDevice();

	UsbDeviceDescriptor&	descriptor(){ return odesc; }
	/// Sets string descriptor index (1..255) to text.
	void		setString(BUInt8 index, const std::string& text);

	/// Injected results (0: normal) of open, descriptor read, string read, claim.
	void		setOpenError(int err){ oopenError = err; }
	void		setDescriptorError(int err){ odescError = err; }
	void		setStringError(int err){ ostringError = err; }
	void		setClaimError(int err){ oclaimError = err; }
	void		setAltSettingError(int err){ oaltError = err; }

	/// Leaves the bus: no longer listed, every later operation on its handles
	/// fails with UsbErrorNoDevice; calls unplugged() once.
	void		vanish();
	Bool		isGone() const { return ogone; }

	int		numInterfaces() const { return onumInterfaces; }
	int		altSetting(int interfaceNumber) const;

	// Called by FakeUsb (the device is on the bus and the handle valid).
	virtual int	controlTransfer(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
				unsigned char* data, BUInt16 length, unsigned int timeoutMs);
	virtual int	bulkTransfer(BUInt8 endpoint, unsigned char* data, int length, int* transferred, unsigned int timeoutMs);
	virtual int	setAltSetting(int interfaceNumber, int alternateSetting);
	virtual int	reset();

	/// Hook: the device has left the bus. Wake threads blocked in transfers here.
	virtual void	unplugged(){}

private:
	friend class FakeUsb;
	int		stringAscii(BUInt8 index, unsigned char* data, int length);

	UsbDeviceDescriptor	odesc;
	int			onumInterfaces;
	std::map<int, std::string>	ostrings;
	std::atomic<int>	oopenError;
	std::atomic<int>	odescError;
	std::atomic<int>	ostringError;
	std::atomic<int>	oclaimError;
	std::atomic<int>	oaltError;
	std::atomic<bool>	ogone;
	mutable std::mutex	olock;
	std::map<int, int>	oalt;
};

/// A byte queue for simulated bulk endpoints: one side pushes, a bulk read
/// pops what is there (at most its length) or blocks until data arrives, the
/// time-out passes (UsbErrorTimeout, 0 bytes) or close() (UsbErrorNoDevice).
class FakeUsbByteQueue {
public:
	void		push(const void* data, size_t num);
	int		pop(unsigned char* data, int length, int* transferred, unsigned int timeoutMs);
	void		close();
	void		reopen();
	size_t		size();
private:
	std::mutex		olock;
	std::condition_variable	ocond;
	std::deque<unsigned char>	odata;
	Bool			oclosed = false;
};

class FakeUsb : public UsbIo {
public:
			FakeUsb();
			~FakeUsb() override;

	/// Puts a device on the bus (at the end of the device list).
	void		plug(std::shared_ptr<FakeUsbDevice> device);
	/// Takes a device off the bus (vanish()).
	void		unplug(std::shared_ptr<FakeUsbDevice> device);

	/// Injected results of init() and getDeviceList() (0: normal).
	void		setInitError(int err){ oinitError = err; }
	void		setListError(int err){ olistError = err; }

	// What callers hold now.
	int		contexts();			///< Contexts from init(&ctx) not yet exited
	int		defaultContextRefs();		///< References on the default context
	int		lists();			///< Device lists not yet freed
	int		handles();			///< Handles not yet closed
	int		claims();			///< Interfaces claimed through open handles
	std::vector<std::string>	misuse();	///< Every misuse seen, in order
	/// Calls made, one line each ("open 0483:df11", "claimInterface 0", ...).
	std::vector<std::string>	calls();
	void		clearCalls();
	/// True when nothing is held and nothing was misused (default context aside).
	Bool		clean();

	// UsbIo
	int		init(UsbContext** context) override;
	void		exit(UsbContext* context) override;
	ssize_t		getDeviceList(UsbContext* context, UsbDevice*** list) override;
	void		freeDeviceList(UsbDevice** list, int unrefDevices) override;
	int		getDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* desc) override;
	int		open(UsbDevice* device, UsbDeviceHandle** handle) override;
	void		close(UsbDeviceHandle* handle) override;
	int		getStringDescriptorAscii(UsbDeviceHandle* handle, BUInt8 index, unsigned char* data, int length) override;
	int		setAutoDetachKernelDriver(UsbDeviceHandle* handle, int enable) override;
	int		claimInterface(UsbDeviceHandle* handle, int interfaceNumber) override;
	int		releaseInterface(UsbDeviceHandle* handle, int interfaceNumber) override;
	int		setInterfaceAltSetting(UsbDeviceHandle* handle, int interfaceNumber, int alternateSetting) override;
	int		resetDevice(UsbDeviceHandle* handle) override;
	int		controlTransfer(UsbDeviceHandle* handle, BUInt8 requestType, BUInt8 request, BUInt16 value,
				BUInt16 index, unsigned char* data, BUInt16 length, unsigned int timeoutMs) override;
	int		bulkTransfer(UsbDeviceHandle* handle, BUInt8 endpoint, unsigned char* data, int length,
				int* transferred, unsigned int timeoutMs) override;

private:
	struct Entry {		// one device of one list
		std::shared_ptr<FakeUsbDevice>	device;
		uintptr_t		context;
		uintptr_t		list;
	};
	struct Handle {
		std::shared_ptr<FakeUsbDevice>	device;
		uintptr_t		context;
		std::set<int>		claimed;
	};
	struct List {
		uintptr_t		context;
		std::vector<uintptr_t>	entries;
		UsbDevice**		array;
	};

	void		note(const std::string& text);		///< Adds a call line (lock held)
	void		misused(const std::string& text);	///< Records a misuse (lock held)
	Bool		contextValid(uintptr_t c);
	std::shared_ptr<FakeUsbDevice>	handleDevice(UsbDeviceHandle* handle, const char* op, Bool needClaim = false);

	std::mutex				olock;
	std::vector<std::shared_ptr<FakeUsbDevice>>	odevices;
	std::atomic<int>			oinitError;
	std::atomic<int>			olistError;
	uintptr_t				onextId;
	std::set<uintptr_t>			ocontexts;
	int					odefaultRefs;
	std::map<uintptr_t, Entry>		oentries;
	std::map<uintptr_t, List>		olists;
	std::map<uintptr_t, Handle>		ohandles;
	std::vector<std::string>		omisuse;
	std::vector<std::string>		ocalls;
};

/// Installs a UsbIo as the process-wide one for its lifetime (then restores).
class FakeUsbInstall {
public:
			FakeUsbInstall(UsbIo* io) : oprev(usbIoSet(io)){}
			~FakeUsbInstall(){ usbIoSet(oprev == usbIoLibusb() ? 0 : oprev); }
private:
	UsbIo*		oprev;
};

#endif
