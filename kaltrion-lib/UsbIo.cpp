/*******************************************************************************
 *	UsbIo.cpp	Thin layer over the libusb-1.0 calls the library makes
 *******************************************************************************
 */
#include "UsbIo.h"
#include <libusb.h>
#include <atomic>

// Implements UsbIo over libusb by reinterpreting the opaque context, device and handle pointers as
// libusb's own and forwarding each call with its arguments and results unchanged. It also holds
// the process-wide choice of UsbIo in an atomic pointer that falls back to one static libusb
// object. The three hold classes release a context, a device list or a handle through the UsbIo
// they were made with. Each hold's init(), get() or open() first releases what it already holds,
// and take() hands ownership to the caller by forgetting it.
static_assert(int(UsbErrorIo) == int(LIBUSB_ERROR_IO) && int(UsbErrorNoDevice) == int(LIBUSB_ERROR_NO_DEVICE)
	&& int(UsbErrorTimeout) == int(LIBUSB_ERROR_TIMEOUT) && int(UsbErrorPipe) == int(LIBUSB_ERROR_PIPE)
	&& int(UsbErrorOther) == int(LIBUSB_ERROR_OTHER), "UsbError must keep libusb's numbers");

// Only the UsbError values get a name; any other number, a positive byte count included, falls
// through to "UsbError?".
const char* usbErrorName(int err){
	switch(err){
	case UsbSuccess:		return "UsbSuccess";
	case UsbErrorIo:		return "UsbErrorIo";
	case UsbErrorInvalidParam:	return "UsbErrorInvalidParam";
	case UsbErrorAccess:		return "UsbErrorAccess";
	case UsbErrorNoDevice:		return "UsbErrorNoDevice";
	case UsbErrorNotFound:		return "UsbErrorNotFound";
	case UsbErrorBusy:		return "UsbErrorBusy";
	case UsbErrorTimeout:		return "UsbErrorTimeout";
	case UsbErrorOverflow:		return "UsbErrorOverflow";
	case UsbErrorPipe:		return "UsbErrorPipe";
	case UsbErrorInterrupted:	return "UsbErrorInterrupted";
	case UsbErrorNoMem:		return "UsbErrorNoMem";
	case UsbErrorNotSupported:	return "UsbErrorNotSupported";
	case UsbErrorOther:		return "UsbErrorOther";
	}
	return "UsbError?";
}

// The opaque types are the libusb pointers themselves, cast both ways; nothing behind UsbContext,
// UsbDevice or UsbDeviceHandle is accessed or allocated here.
static inline libusb_context* ctx(UsbContext* c){ return reinterpret_cast<libusb_context*>(c); }
static inline libusb_device* dev(UsbDevice* d){ return reinterpret_cast<libusb_device*>(d); }
static inline libusb_device_handle* hnd(UsbDeviceHandle* h){ return reinterpret_cast<libusb_device_handle*>(h); }

int UsbIoLibusb::init(UsbContext** context){
	// A null out-pointer asks libusb for its default context, so there is nothing to hand back.
	if(!context)
		return libusb_init(0);

	libusb_context*	c = 0;
	// The context is written out even when libusb_init fails, in which case c is still null.
	int		ret = libusb_init(&c);

	*context = reinterpret_cast<UsbContext*>(c);
	return ret;
}

void UsbIoLibusb::exit(UsbContext* context){
	libusb_exit(ctx(context));
}

ssize_t UsbIoLibusb::getDeviceList(UsbContext* context, UsbDevice*** list){
	libusb_device**	l = 0;
	ssize_t		n = libusb_get_device_list(ctx(context), &l);

	*list = reinterpret_cast<UsbDevice**>(l);
	return n;
}

void UsbIoLibusb::freeDeviceList(UsbDevice** list, int unrefDevices){
	libusb_free_device_list(reinterpret_cast<libusb_device**>(list), unrefDevices);
}

int UsbIoLibusb::getDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* desc){
	// The fields are copied one by one because UsbDeviceDescriptor is a struct of its own whose
	// layout need not match libusb's; on failure desc is left untouched.
	libusb_device_descriptor	d;
	int				ret = libusb_get_device_descriptor(dev(device), &d);

	if(ret < 0)
		return ret;
	desc->bLength = d.bLength;
	desc->bDescriptorType = d.bDescriptorType;
	desc->bcdUSB = d.bcdUSB;
	desc->bDeviceClass = d.bDeviceClass;
	desc->bDeviceSubClass = d.bDeviceSubClass;
	desc->bDeviceProtocol = d.bDeviceProtocol;
	desc->bMaxPacketSize0 = d.bMaxPacketSize0;
	desc->idVendor = d.idVendor;
	desc->idProduct = d.idProduct;
	desc->bcdDevice = d.bcdDevice;
	desc->iManufacturer = d.iManufacturer;
	desc->iProduct = d.iProduct;
	desc->iSerialNumber = d.iSerialNumber;
	desc->bNumConfigurations = d.bNumConfigurations;
	return ret;
}

int UsbIoLibusb::open(UsbDevice* device, UsbDeviceHandle** handle){
	libusb_device_handle*	h = 0;
	int			ret = libusb_open(dev(device), &h);

	*handle = reinterpret_cast<UsbDeviceHandle*>(h);
	return ret;
}

void UsbIoLibusb::close(UsbDeviceHandle* handle){
	libusb_close(hnd(handle));
}

int UsbIoLibusb::getStringDescriptorAscii(UsbDeviceHandle* handle, BUInt8 index, unsigned char* data, int length){
	return libusb_get_string_descriptor_ascii(hnd(handle), index, data, length);
}

int UsbIoLibusb::setAutoDetachKernelDriver(UsbDeviceHandle* handle, int enable){
	return libusb_set_auto_detach_kernel_driver(hnd(handle), enable);
}

int UsbIoLibusb::claimInterface(UsbDeviceHandle* handle, int interfaceNumber){
	return libusb_claim_interface(hnd(handle), interfaceNumber);
}

int UsbIoLibusb::releaseInterface(UsbDeviceHandle* handle, int interfaceNumber){
	return libusb_release_interface(hnd(handle), interfaceNumber);
}

int UsbIoLibusb::setInterfaceAltSetting(UsbDeviceHandle* handle, int interfaceNumber, int alternateSetting){
	return libusb_set_interface_alt_setting(hnd(handle), interfaceNumber, alternateSetting);
}

int UsbIoLibusb::resetDevice(UsbDeviceHandle* handle){
	return libusb_reset_device(hnd(handle));
}

int UsbIoLibusb::controlTransfer(UsbDeviceHandle* handle, BUInt8 requestType, BUInt8 request, BUInt16 value,
		BUInt16 index, unsigned char* data, BUInt16 length, unsigned int timeoutMs){
	return libusb_control_transfer(hnd(handle), requestType, request, value, index, data, length, timeoutMs);
}

int UsbIoLibusb::bulkTransfer(UsbDeviceHandle* handle, BUInt8 endpoint, unsigned char* data, int length,
		int* transferred, unsigned int timeoutMs){
	// n starts at 0 and is reported even when the transfer fails or times out, so the caller sees
	// the bytes that moved before the error; a null transferred is accepted.
	int	n = 0;
	int	ret = libusb_bulk_transfer(hnd(handle), endpoint, data, length, &n, timeoutMs);

	if(transferred)
		*transferred = n;
	return ret;
}


// Null means nothing is installed; atomic so usbIo() may read it while usbIoSet() swaps it.
static std::atomic<UsbIo*>	usbIoCurrent(0);

UsbIo* usbIoLibusb(){
	// A function-local static, built on the first call and kept until process exit.
	static UsbIoLibusb	io;

	return &io;
}

UsbIo* usbIo(){
	UsbIo*	io = usbIoCurrent.load();

	return io ? io : usbIoLibusb();
}

UsbIo* usbIoSet(UsbIo* io){
	UsbIo*	prev = usbIoCurrent.exchange(io);

	// Giving back the libusb object instead of null lets the caller use the result directly or
	// pass it back to usbIoSet() to restore the earlier state.
	return prev ? prev : usbIoLibusb();
}


int UsbContextHold::init(Bool defaultContext){
	// A context already held is exited first, so a second init() does not leak the first.
	release();
	// With defaultContext no pointer is passed and ocontext stays 0; oinit alone then records that
	// release() owes an exit(0) for the default context.
	int	ret = oio->init(defaultContext ? 0 : &ocontext);

	// On failure there is nothing to exit, so oinit stays false and release() calls nothing.
	if(ret < 0)
		ocontext = 0;
	else
		oinit = true;
	return ret;
}

void UsbContextHold::release(){
	if(oinit)
		oio->exit(ocontext);
	ocontext = 0;
	oinit = false;
}

UsbContext* UsbContextHold::take(){
	// After take() neither release() nor the destructor calls exit(); for the default context the
	// value returned is null, which exit() also takes as the default context.
	UsbContext*	c = ocontext;

	ocontext = 0;
	oinit = false;
	return c;
}

ssize_t UsbDeviceListHold::get(UsbContext* context){
	release();
	UsbDevice**	list = 0;
	ssize_t		n = oio->getDeviceList(context, &list);

	if(n < 0){
		// libusb leaves the list untouched on failure: nothing to free
		return n;
	}
	olist = list;
	onum = n;
	return n;
}

void UsbDeviceListHold::release(){
	if(olist)
		oio->freeDeviceList(olist, 1);
	olist = 0;
	onum = 0;
}

int UsbHandleHold::open(UsbDevice* device){
	release();
	UsbDeviceHandle*	h = 0;
	int			ret = oio->open(device, &h);

	// Only a successful open is kept; on failure the hold stays empty and its destructor closes
	// nothing.
	if(ret == 0)
		ohandle = h;
	return ret;
}

void UsbHandleHold::release(){
	if(ohandle)
		oio->close(ohandle);
	ohandle = 0;
}

UsbDeviceHandle* UsbHandleHold::take(){
	UsbDeviceHandle*	h = ohandle;

	ohandle = 0;
	return h;
}
