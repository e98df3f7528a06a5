/*******************************************************************************
 *	UsbIo.h		Thin layer over the libusb-1.0 calls the library makes
 *******************************************************************************
 *
 * Every USB access of the library (the DFU loader, the USB transport, USB unit
 * discovery) goes through a UsbIo object instead of calling libusb directly, so
 * that a program or a test can put another bus behind the same code.
 *
 * The operations mirror libusb one to one: same arguments, same results, same
 * error numbers (UsbError below has libusb's values), same ownership rules:
 * - init() creates a context (or, with a null pointer, takes one reference on
 *   the process-wide default context); exit() releases it. Everything opened or
 *   listed in a context must be closed or freed before its exit().
 * - getDeviceList() returns a null-terminated array of devices, each referenced;
 *   freeDeviceList() with unrefDevices 1 releases array and references. A device
 *   of the list may be opened until the list is freed.
 * - open() gives a handle that must be given to close(); close() releases the
 *   interfaces still claimed through it.
 * - A device that has left the bus makes every operation on its handles fail
 *   with UsbErrorNoDevice; its handles must still be closed.
 * The context, device and handle types are opaque: callers only pass them back.
 *
 * Choosing the implementation: usbIo() returns the process-wide UsbIo, which
 * is the real libusb one unless usbIoSet() installed another. Users may also
 * take a UsbIo* in their constructor (null meaning usbIo()).
 *
 * Threads: the real implementation is as thread-safe as libusb (any thread, a
 * handle may carry a bulk read and a bulk write at the same time). Transfers
 * block the calling thread until done, failed or timed out (time-outs in
 * milliseconds, 0 = no limit); the other operations block only briefly.
 * usbIoSet() is meant for program start and tests: it must not be called
 * while another thread is inside a USB operation.
 */
#ifndef UsbIo_h
#define UsbIo_h

#include "BTypes.h"
#include <sys/types.h>

/// Error numbers of the USB operations (the values libusb uses).
enum UsbError : int {
	UsbSuccess = 0,
	UsbErrorIo = -1,
	UsbErrorInvalidParam = -2,
	UsbErrorAccess = -3,
	UsbErrorNoDevice = -4,
	UsbErrorNotFound = -5,
	UsbErrorBusy = -6,
	UsbErrorTimeout = -7,
	UsbErrorOverflow = -8,
	UsbErrorPipe = -9,		///< Stall: the device refused the request
	UsbErrorInterrupted = -10,
	UsbErrorNoMem = -11,
	UsbErrorNotSupported = -12,
	UsbErrorOther = -99
};

/// Text name of a UsbError value ("UsbErrorPipe"), "UsbError?" for others.
const char* usbErrorName(int err);

/// Opaque objects of a UsbIo implementation; never dereferenced by users.
struct UsbContext;
struct UsbDevice;
struct UsbDeviceHandle;

/// Standard USB device descriptor (host byte order).
struct UsbDeviceDescriptor {
	BUInt8		bLength;
	BUInt8		bDescriptorType;
	BUInt16		bcdUSB;
	BUInt8		bDeviceClass;
	BUInt8		bDeviceSubClass;
	BUInt8		bDeviceProtocol;
	BUInt8		bMaxPacketSize0;
	BUInt16		idVendor;
	BUInt16		idProduct;
	BUInt16		bcdDevice;
	BUInt8		iManufacturer;		///< String index, 0: none
	BUInt8		iProduct;		///< String index, 0: none
	BUInt8		iSerialNumber;		///< String index, 0: none
	BUInt8		bNumConfigurations;
};

/// Bits of a control transfer's bmRequestType.
const BUInt8	UsbEndpointIn = 0x80;		///< Device to host (also the IN bit of an endpoint address)
const BUInt8	UsbRequestTypeClass = 0x20;
const BUInt8	UsbRequestTypeVendor = 0x40;
const BUInt8	UsbRecipientInterface = 0x01;

class UsbIo {
public:
	virtual			~UsbIo(){}

	virtual int		init(UsbContext** context) = 0;		///< context null: the default context
	virtual void		exit(UsbContext* context) = 0;		///< context null: the default context

	/// Lists the context's devices; returns their count or a negative UsbError.
	virtual ssize_t		getDeviceList(UsbContext* context, UsbDevice*** list) = 0;
	virtual void		freeDeviceList(UsbDevice** list, int unrefDevices) = 0;
	virtual int		getDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* desc) = 0;

	virtual int		open(UsbDevice* device, UsbDeviceHandle** handle) = 0;
	virtual void		close(UsbDeviceHandle* handle) = 0;

	/// Reads string descriptor index as ASCII into data (NUL-terminated, at most
	/// length - 1 characters); returns the character count or a negative UsbError.
	virtual int		getStringDescriptorAscii(UsbDeviceHandle* handle, BUInt8 index, unsigned char* data, int length) = 0;

	virtual int		setAutoDetachKernelDriver(UsbDeviceHandle* handle, int enable) = 0;
	virtual int		claimInterface(UsbDeviceHandle* handle, int interfaceNumber) = 0;
	virtual int		releaseInterface(UsbDeviceHandle* handle, int interfaceNumber) = 0;
	virtual int		setInterfaceAltSetting(UsbDeviceHandle* handle, int interfaceNumber, int alternateSetting) = 0;
	virtual int		resetDevice(UsbDeviceHandle* handle) = 0;

	/// Control transfer on endpoint 0; direction from bit 7 of requestType.
	/// Returns the bytes transferred or a negative UsbError (UsbErrorPipe: stalled).
	virtual int		controlTransfer(UsbDeviceHandle* handle, BUInt8 requestType, BUInt8 request, BUInt16 value,
					BUInt16 index, unsigned char* data, BUInt16 length, unsigned int timeoutMs) = 0;

	/// Bulk transfer; direction from bit 7 of endpoint. Returns 0 or a negative
	/// UsbError; transferred receives the byte count in every case, also on
	/// UsbErrorTimeout, when part of the data may have moved.
	virtual int		bulkTransfer(UsbDeviceHandle* handle, BUInt8 endpoint, unsigned char* data, int length,
					int* transferred, unsigned int timeoutMs) = 0;
};

/// The real implementation: libusb-1.0.
class UsbIoLibusb : public UsbIo {
public:
	int			init(UsbContext** context) override;
	void			exit(UsbContext* context) override;
	ssize_t			getDeviceList(UsbContext* context, UsbDevice*** list) override;
	void			freeDeviceList(UsbDevice** list, int unrefDevices) override;
	int			getDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* desc) override;
	int			open(UsbDevice* device, UsbDeviceHandle** handle) override;
	void			close(UsbDeviceHandle* handle) override;
	int			getStringDescriptorAscii(UsbDeviceHandle* handle, BUInt8 index, unsigned char* data, int length) override;
	int			setAutoDetachKernelDriver(UsbDeviceHandle* handle, int enable) override;
	int			claimInterface(UsbDeviceHandle* handle, int interfaceNumber) override;
	int			releaseInterface(UsbDeviceHandle* handle, int interfaceNumber) override;
	int			setInterfaceAltSetting(UsbDeviceHandle* handle, int interfaceNumber, int alternateSetting) override;
	int			resetDevice(UsbDeviceHandle* handle) override;
	int			controlTransfer(UsbDeviceHandle* handle, BUInt8 requestType, BUInt8 request, BUInt16 value,
					BUInt16 index, unsigned char* data, BUInt16 length, unsigned int timeoutMs) override;
	int			bulkTransfer(UsbDeviceHandle* handle, BUInt8 endpoint, unsigned char* data, int length,
					int* transferred, unsigned int timeoutMs) override;
};

/// The process-wide UsbIo: the one usbIoSet() installed, else the libusb one.
UsbIo*		usbIo();

/// Installs io as the process-wide UsbIo (null: back to libusb); returns the previous one.
UsbIo*		usbIoSet(UsbIo* io);

/// The libusb implementation (one static object).
UsbIo*		usbIoLibusb();

/// Helpers that release on scope exit what a UsbIo gave out. Each holds the
/// UsbIo it was made with; release() may be called early and twice.

/// A context from init(); null context pointer means the default context.
class UsbContextHold {
public:
			UsbContextHold(UsbIo* io) : oio(io), ocontext(0), oinit(false){}
			~UsbContextHold(){ release(); }
	int		init(Bool defaultContext = false);	///< Returns init()'s result
	UsbContext*	context() const { return ocontext; }
	Bool		isInit() const { return oinit; }
	void		release();
	UsbContext*	take();		///< Hands the context over to the caller (no exit())
private:
			UsbContextHold(const UsbContextHold&) = delete;
	UsbContextHold&	operator=(const UsbContextHold&) = delete;
	UsbIo*		oio;
	UsbContext*	ocontext;
	Bool		oinit;
};

/// A device list from getDeviceList(), freed with its references.
class UsbDeviceListHold {
public:
			UsbDeviceListHold(UsbIo* io) : oio(io), olist(0), onum(0){}
			~UsbDeviceListHold(){ release(); }
	ssize_t		get(UsbContext* context);	///< Returns getDeviceList()'s result
	ssize_t		size() const { return onum; }
	UsbDevice*	operator[](ssize_t i) const { return olist[i]; }
	void		release();
private:
			UsbDeviceListHold(const UsbDeviceListHold&) = delete;
	UsbDeviceListHold&	operator=(const UsbDeviceListHold&) = delete;
	UsbIo*		oio;
	UsbDevice**	olist;
	ssize_t		onum;
};

/// An open handle, closed on release.
class UsbHandleHold {
public:
			UsbHandleHold(UsbIo* io) : oio(io), ohandle(0){}
			~UsbHandleHold(){ release(); }
	int		open(UsbDevice* device);	///< Returns open()'s result
	UsbDeviceHandle*	handle() const { return ohandle; }
	void		release();
	UsbDeviceHandle*	take();		///< Hands the handle over to the caller (no close())
private:
			UsbHandleHold(const UsbHandleHold&) = delete;
	UsbHandleHold&	operator=(const UsbHandleHold&) = delete;
	UsbIo*		oio;
	UsbDeviceHandle*	ohandle;
};

#endif
