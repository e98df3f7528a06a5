/*******************************************************************************
 *	FakeUsb.cpp	A simulated USB bus behind the UsbIo layer, for tests
 *******************************************************************************
 */
#include "FakeUsb.h"
#include <chrono>
#include <stdio.h>
#include <string.h>

static std::string hex(unsigned v, int width){
	char	b[16];

	// The value is printed in lowercase hex, zero-padded to width digits; for example, 0x483 with
	// width 4 gives "0483".
	snprintf(b, sizeof(b), "%0*x", width, v);
	return b;
}

// Contexts, lists, device entries and handles are plain integers cast to the opaque pointer types,
// and this turns them back into map keys.
static uintptr_t id(const void* p){
	return reinterpret_cast<uintptr_t>(p);
}

// ---------------------------------------------------------------- FakeUsbDevice

FakeUsbDevice::FakeUsbDevice(BUInt16 vendor, BUInt16 product, int numInterfaces)
	: onumInterfaces(numInterfaces), oopenError(0), odescError(0), ostringError(0), oclaimError(0), oaltError(0), ogone(false){
	// The fields follow the standard USB device descriptor: 18 bytes, descriptor type 1, USB 2.0,
	// one configuration.
	memset(&odesc, 0, sizeof(odesc));
	odesc.bLength = 18;
	odesc.bDescriptorType = 1;
	odesc.bcdUSB = 0x0200;
	odesc.bMaxPacketSize0 = 64;
	odesc.idVendor = vendor;
	odesc.idProduct = product;
	odesc.bNumConfigurations = 1;
}

FakeUsbDevice::~FakeUsbDevice(){
}

void FakeUsbDevice::setString(BUInt8 index, const std::string& text){
	std::lock_guard<std::mutex>	l(olock);

	ostrings[index] = text;
}

void FakeUsbDevice::vanish(){
	// The exchange makes unplugged() run once, even when vanish is called again or from several
	// threads.
	if(!ogone.exchange(true))
		unplugged();
}

int FakeUsbDevice::altSetting(int interfaceNumber) const {
	std::lock_guard<std::mutex>	l(olock);
	auto				i = oalt.find(interfaceNumber);

	return (i == oalt.end()) ? 0 : i->second;
}

int FakeUsbDevice::stringAscii(BUInt8 index, unsigned char* data, int length){
	std::lock_guard<std::mutex>	l(olock);

	// Index 0 is rejected, and a string that was never set makes the request stall. At most length
	// - 1 characters are copied, with bytes of 0x80 and above replaced by '?', and the result is
	// NUL-terminated. For example, "ABCDEF" with length 4 gives "ABC" and returns 3.
	if(ostringError)
		return ostringError;
	if((index == 0) || (length <= 0) || !data)
		return UsbErrorInvalidParam;

	auto	i = ostrings.find(index);
	if(i == ostrings.end())
		return UsbErrorPipe;

	int	n = 0;
	for(unsigned char c : i->second){
		if(n >= length - 1)
			break;
		data[n++] = (c < 0x80) ? c : '?';
	}
	data[n] = 0;
	return n;
}

int FakeUsbDevice::controlTransfer(BUInt8, BUInt8, BUInt16, BUInt16, unsigned char*, BUInt16, unsigned int){
	return UsbErrorPipe;
}

int FakeUsbDevice::bulkTransfer(BUInt8, unsigned char*, int, int* transferred, unsigned int){
	if(transferred)
		*transferred = 0;
	return UsbErrorPipe;
}

int FakeUsbDevice::setAltSetting(int interfaceNumber, int alternateSetting){
	std::lock_guard<std::mutex>	l(olock);

	if(oaltError)
		return oaltError;
	// Only alternate setting 0 exists on any interface.
	if(alternateSetting != 0)
		return UsbErrorNotFound;
	oalt[interfaceNumber] = alternateSetting;
	return 0;
}

int FakeUsbDevice::reset(){
	return 0;
}

// ---------------------------------------------------------------- FakeUsbByteQueue

void FakeUsbByteQueue::push(const void* data, size_t num){
	{
		std::lock_guard<std::mutex>	l(olock);
		const unsigned char*		d = static_cast<const unsigned char*>(data);

		odata.insert(odata.end(), d, d + num);
	}
	ocond.notify_all();
}

int FakeUsbByteQueue::pop(unsigned char* data, int length, int* transferred, unsigned int timeoutMs){
	std::unique_lock<std::mutex>	l(olock);
	auto				ready = [this]{ return oclosed || !odata.empty(); };

	*transferred = 0;
	// A time-out of 0 waits with no limit. Once the queue is closed it returns UsbErrorNoDevice
	// even if bytes are still queued. Otherwise it hands over up to length bytes, fewer if fewer
	// are waiting.
	if(timeoutMs == 0)
		ocond.wait(l, ready);
	else if(!ocond.wait_for(l, std::chrono::milliseconds(timeoutMs), ready))
		return UsbErrorTimeout;

	if(oclosed)
		return UsbErrorNoDevice;

	int	n = 0;
	while((n < length) && !odata.empty()){
		data[n++] = odata.front();
		odata.pop_front();
	}
	*transferred = n;
	return 0;
}

void FakeUsbByteQueue::close(){
	{
		std::lock_guard<std::mutex>	l(olock);
		oclosed = true;
	}
	ocond.notify_all();
}

void FakeUsbByteQueue::reopen(){
	std::lock_guard<std::mutex>	l(olock);

	// A reopened queue starts empty, so bytes queued before the close are dropped.
	oclosed = false;
	odata.clear();
}

size_t FakeUsbByteQueue::size(){
	std::lock_guard<std::mutex>	l(olock);

	return odata.size();
}

// ---------------------------------------------------------------- FakeUsb

FakeUsb::FakeUsb() : oinitError(0), olistError(0), onextId(0x1000), odefaultRefs(0){
}

FakeUsb::~FakeUsb(){
	// Frees the arrays of lists the code under test never freed. The leak still shows in lists()
	// and clean() while the bus exists.
	for(auto& l : olists)
		delete [] l.second.array;
}

void FakeUsb::plug(std::shared_ptr<FakeUsbDevice> device){
	std::lock_guard<std::mutex>	l(olock);

	odevices.push_back(device);
}

void FakeUsb::unplug(std::shared_ptr<FakeUsbDevice> device){
	// The device stays in odevices, but getDeviceList skips it from now on and calls through open
	// handles get UsbErrorNoDevice.
	device->vanish();
}

int FakeUsb::contexts(){
	std::lock_guard<std::mutex>	l(olock);
	return int(ocontexts.size());
}

int FakeUsb::defaultContextRefs(){
	std::lock_guard<std::mutex>	l(olock);
	return odefaultRefs;
}

int FakeUsb::lists(){
	std::lock_guard<std::mutex>	l(olock);
	return int(olists.size());
}

int FakeUsb::handles(){
	std::lock_guard<std::mutex>	l(olock);
	return int(ohandles.size());
}

int FakeUsb::claims(){
	std::lock_guard<std::mutex>	l(olock);
	int				n = 0;

	for(auto& h : ohandles)
		n += int(h.second.claimed.size());
	return n;
}

std::vector<std::string> FakeUsb::misuse(){
	std::lock_guard<std::mutex>	l(olock);
	return omisuse;
}

std::vector<std::string> FakeUsb::calls(){
	std::lock_guard<std::mutex>	l(olock);
	return ocalls;
}

void FakeUsb::clearCalls(){
	std::lock_guard<std::mutex>	l(olock);
	ocalls.clear();
}

Bool FakeUsb::clean(){
	std::lock_guard<std::mutex>	l(olock);
	// The default context's reference count is not part of this check.
	return ocontexts.empty() && olists.empty() && ohandles.empty() && omisuse.empty();
}

// note and misused are called with olock already held by the caller.
void FakeUsb::note(const std::string& text){
	ocalls.push_back(text);
}

void FakeUsb::misused(const std::string& text){
	omisuse.push_back(text);
}

Bool FakeUsb::contextValid(uintptr_t c){
	// The default context (0) is valid only while init(nullptr) calls outnumber its exits.
	if(c == 0)
		return odefaultRefs > 0;
	return ocontexts.count(c) != 0;
}

std::shared_ptr<FakeUsbDevice> FakeUsb::handleDevice(UsbDeviceHandle* handle, const char* op, Bool needClaim){
	auto	h = ohandles.find(id(handle));

	if(h == ohandles.end()){
		misused(std::string(op) + " on an unknown or closed handle");
		return 0;
	}
	// A missing claim is recorded as misuse, but the device is still returned and the call goes
	// on.
	if(needClaim && h->second.claimed.empty())
		misused(std::string(op) + " with no interface claimed");
	return h->second.device;
}

int FakeUsb::init(UsbContext** context){
	std::lock_guard<std::mutex>	l(olock);

	// The call is recorded before an injected init error, so a failing init still shows in
	// calls().
	note(context ? "init" : "init default");
	if(oinitError)
		return oinitError;
	if(!context){
		odefaultRefs++;
		return 0;
	}
	uintptr_t	c = onextId++;
	ocontexts.insert(c);
	*context = reinterpret_cast<UsbContext*>(c);
	return 0;
}

void FakeUsb::exit(UsbContext* context){
	std::lock_guard<std::mutex>	l(olock);
	uintptr_t			c = id(context);

	note(context ? "exit" : "exit default");
	if(!contextValid(c)){
		misused("exit of an unknown or exited context");
		return;
	}
	// The default context is reference-counted. Only its last exit checks for open handles and
	// lists and then resets the count.
	if(c == 0 && odefaultRefs > 1){
		odefaultRefs--;
		return;
	}
	for(auto& h : ohandles){
		if(h.second.context == c)
			misused("exit with a handle still open");
	}
	for(auto& li : olists){
		if(li.second.context == c)
			misused("exit with a device list not freed");
	}
	// The context is removed even when the checks above found misuse.
	if(c == 0)
		odefaultRefs = 0;
	else
		ocontexts.erase(c);
}

ssize_t FakeUsb::getDeviceList(UsbContext* context, UsbDevice*** list){
	std::lock_guard<std::mutex>	l(olock);
	uintptr_t			c = id(context);

	note("getDeviceList");
	if(!contextValid(c)){
		misused("getDeviceList on an unknown or exited context");
		return UsbErrorInvalidParam;
	}
	if(olistError)
		return olistError;

	List	li;
	uintptr_t	lid = onextId++;

	li.context = c;
	// Each device in the list gets an entry id that records its device, context and list. The
	// array ends with a null pointer that the returned count does not include.
	for(auto& d : odevices){
		if(d->isGone())
			continue;
		uintptr_t	e = onextId++;
		oentries[e] = Entry{d, c, lid};
		li.entries.push_back(e);
	}
	li.array = new UsbDevice*[li.entries.size() + 1];
	for(size_t i = 0; i < li.entries.size(); i++)
		li.array[i] = reinterpret_cast<UsbDevice*>(li.entries[i]);
	li.array[li.entries.size()] = 0;
	*list = li.array;
	olists[lid] = li;
	return ssize_t(li.entries.size());
}

void FakeUsb::freeDeviceList(UsbDevice** list, int unrefDevices){
	std::lock_guard<std::mutex>	l(olock);

	note("freeDeviceList");
	for(auto i = olists.begin(); i != olists.end(); ++i){
		if(i->second.array == list){
			// Freeing without unreferencing is recorded, but the list is still freed. Its entries
			// go with it, so those device pointers stop working after this.
			if(!unrefDevices)
				misused("freeDeviceList without unreferencing the devices");
			for(uintptr_t e : i->second.entries)
				oentries.erase(e);
			delete [] i->second.array;
			olists.erase(i);
			return;
		}
	}
	misused("freeDeviceList of an unknown or freed list");
}

int FakeUsb::getDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* desc){
	std::lock_guard<std::mutex>	l(olock);
	auto				e = oentries.find(id(device));

	if(e == oentries.end()){
		misused("getDeviceDescriptor of a device not in a live list");
		return UsbErrorInvalidParam;
	}
	if(e->second.device->odescError)
		return e->second.device->odescError;
	*desc = e->second.device->odesc;
	return 0;
}

int FakeUsb::open(UsbDevice* device, UsbDeviceHandle** handle){
	std::lock_guard<std::mutex>	l(olock);
	auto				e = oentries.find(id(device));

	if(e == oentries.end()){
		misused("open of a device not in a live list");
		return UsbErrorInvalidParam;
	}
	std::shared_ptr<FakeUsbDevice>	d = e->second.device;

	note("open " + hex(d->odesc.idVendor, 4) + ":" + hex(d->odesc.idProduct, 4));
	// A device that has left the bus fails with UsbErrorNoDevice before any injected open error is
	// looked at.
	if(d->isGone())
		return UsbErrorNoDevice;
	if(d->oopenError)
		return d->oopenError;

	uintptr_t	h = onextId++;
	// The handle takes the context of the list its device came from, which exit checks.
	ohandles[h] = Handle{d, e->second.context, {}};
	*handle = reinterpret_cast<UsbDeviceHandle*>(h);
	return 0;
}

void FakeUsb::close(UsbDeviceHandle* handle){
	std::lock_guard<std::mutex>	l(olock);
	auto				h = ohandles.find(id(handle));

	note("close");
	if(h == ohandles.end()){
		misused("close of an unknown or closed handle");
		return;
	}
	// Closing a handle drops its claims along with it.
	ohandles.erase(h);
}

int FakeUsb::getStringDescriptorAscii(UsbDeviceHandle* handle, BUInt8 index, unsigned char* data, int length){
	std::shared_ptr<FakeUsbDevice>	d;
	{
		std::lock_guard<std::mutex>	l(olock);
		note("getStringDescriptorAscii " + std::to_string(index));
		if(!(d = handleDevice(handle, "getStringDescriptorAscii")))
			return UsbErrorInvalidParam;
	}
	// The device call runs after olock is released, and the shared_ptr keeps the device alive even
	// if it is unplugged in the meantime.
	if(d->isGone())
		return UsbErrorNoDevice;
	return d->stringAscii(index, data, length);
}

int FakeUsb::setAutoDetachKernelDriver(UsbDeviceHandle* handle, int enable){
	std::lock_guard<std::mutex>	l(olock);

	note("setAutoDetachKernelDriver " + std::to_string(enable));
	if(!handleDevice(handle, "setAutoDetachKernelDriver"))
		return UsbErrorInvalidParam;
	return 0;
}

int FakeUsb::claimInterface(UsbDeviceHandle* handle, int interfaceNumber){
	std::lock_guard<std::mutex>	l(olock);
	std::shared_ptr<FakeUsbDevice>	d;

	note("claimInterface " + std::to_string(interfaceNumber));
	if(!(d = handleDevice(handle, "claimInterface")))
		return UsbErrorInvalidParam;
	if(d->isGone())
		return UsbErrorNoDevice;
	if(d->oclaimError)
		return d->oclaimError;
	if((interfaceNumber < 0) || (interfaceNumber >= d->onumInterfaces))
		return UsbErrorNotFound;

	// Claiming twice through the same handle succeeds; claiming an interface another handle on the
	// same device holds fails with UsbErrorBusy.
	Handle&	mine = ohandles[id(handle)];
	if(mine.claimed.count(interfaceNumber))
		return 0;
	for(auto& h : ohandles){
		// The kernel gives an interface to one open file at a time
		if((h.second.device == d) && h.second.claimed.count(interfaceNumber))
			return UsbErrorBusy;
	}
	mine.claimed.insert(interfaceNumber);
	return 0;
}

int FakeUsb::releaseInterface(UsbDeviceHandle* handle, int interfaceNumber){
	std::lock_guard<std::mutex>	l(olock);
	std::shared_ptr<FakeUsbDevice>	d;

	note("releaseInterface " + std::to_string(interfaceNumber));
	if(!(d = handleDevice(handle, "releaseInterface")))
		return UsbErrorInvalidParam;

	Handle&	mine = ohandles[id(handle)];
	// The claim is removed even when the device is gone, and then UsbErrorNoDevice is returned.
	if(!mine.claimed.erase(interfaceNumber))
		return UsbErrorNotFound;
	if(d->isGone())
		return UsbErrorNoDevice;
	return 0;
}

int FakeUsb::setInterfaceAltSetting(UsbDeviceHandle* handle, int interfaceNumber, int alternateSetting){
	std::shared_ptr<FakeUsbDevice>	d;
	{
		std::lock_guard<std::mutex>	l(olock);

		note("setInterfaceAltSetting " + std::to_string(interfaceNumber) + " " + std::to_string(alternateSetting));
		if(!(d = handleDevice(handle, "setInterfaceAltSetting")))
			return UsbErrorInvalidParam;
		// An alternate setting can only be set on an interface this handle has claimed.
		if(!ohandles[id(handle)].claimed.count(interfaceNumber))
			return UsbErrorNotFound;
	}
	if(d->isGone())
		return UsbErrorNoDevice;
	return d->setAltSetting(interfaceNumber, alternateSetting);
}

int FakeUsb::resetDevice(UsbDeviceHandle* handle){
	std::shared_ptr<FakeUsbDevice>	d;
	{
		std::lock_guard<std::mutex>	l(olock);

		note("resetDevice");
		if(!(d = handleDevice(handle, "resetDevice")))
			return UsbErrorInvalidParam;
	}
	if(d->isGone())
		return UsbErrorNoDevice;
	return d->reset();
}

int FakeUsb::controlTransfer(UsbDeviceHandle* handle, BUInt8 requestType, BUInt8 request, BUInt16 value,
		BUInt16 index, unsigned char* data, BUInt16 length, unsigned int timeoutMs){
	std::shared_ptr<FakeUsbDevice>	d;
	{
		std::lock_guard<std::mutex>	l(olock);

		note("controlTransfer " + hex(requestType, 2) + " " + hex(request, 2) + " " + hex(value, 4) + " "
			+ hex(index, 4) + " " + std::to_string(length));
		if(!(d = handleDevice(handle, "controlTransfer")))
			return UsbErrorInvalidParam;
		if(length && !data){
			misused("controlTransfer with a length and no buffer");
			return UsbErrorInvalidParam;
		}
	}
	if(d->isGone())
		return UsbErrorNoDevice;
	return d->controlTransfer(requestType, request, value, index, data, length, timeoutMs);
}

int FakeUsb::bulkTransfer(UsbDeviceHandle* handle, BUInt8 endpoint, unsigned char* data, int length,
		int* transferred, unsigned int timeoutMs){
	std::shared_ptr<FakeUsbDevice>	d;

	// transferred is zeroed first, so every early return reports 0 bytes. The device always writes
	// into the local n, even when the caller passed no pointer.
	if(transferred)
		*transferred = 0;
	{
		std::lock_guard<std::mutex>	l(olock);

		note("bulkTransfer " + hex(endpoint, 2) + " " + std::to_string(length));
		if(!(d = handleDevice(handle, "bulkTransfer", true)))
			return UsbErrorInvalidParam;
		if((length < 0) || (length && !data)){
			misused("bulkTransfer with a bad buffer");
			return UsbErrorInvalidParam;
		}
	}
	if(d->isGone())
		return UsbErrorNoDevice;

	int	n = 0;
	int	ret = d->bulkTransfer(endpoint, data, length, &n, timeoutMs);

	if(transferred)
		*transferred = n;
	return ret;
}
