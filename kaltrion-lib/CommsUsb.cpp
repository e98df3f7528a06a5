/*******************************************************************************
 *	CommsUsb.cpp	Byte transport to a unit over its USB bulk endpoints
 *******************************************************************************
 */
#include "CommsUsb.h"
#include <string.h>
#include <pthread.h>
#include <chrono>

namespace KaltrionApi {

namespace {

const BUInt8	requestTypeVendorOut = 0x40;
const BUInt8	requestChannel = 1;

BUInt roundDown512(BUInt n){
	return n & ~BUInt(511);
}

// Keeps cancellation off while a USB transfer or the internal lock is in use:
// cancelling inside libusb would leave its locks and our users count behind.
class NoCancel {
public:
		NoCancel(){ pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ostate); }
		~NoCancel(){ int s; pthread_setcancelstate(ostate, &s); }
private:
	int	ostate;
};

}

CommsUsb::CommsUsb(UsbIo* io) : oio(io ? io : usbIo()), odevice(), ocontext(0), odev(0), ohead(0), onum(0),
	oterminated(false), oterminating(false), oactive(0){
}

CommsUsb::~CommsUsb(){
	disconnect();
}

BError CommsUsb::connect(const char* device){
	NoCancel		noCancel;
	UsbContextHold		context(oio);
	UsbDeviceListHold	list(oio);
	UsbDeviceHandle*	handle = 0;

	odevice = device;
	disconnect();

	if(context.init() < 0)
		return BError(ErrorMisc, "Libusb init error");
	if(list.get(context.context()) < 0)
		return BError(ErrorMisc, "Libusb error");

	for(ssize_t i = 0; i < list.size() && !handle; i++){
		UsbDeviceDescriptor	desc;
		UsbHandleHold		h(oio);

		if(oio->getDeviceDescriptor(list[i], &desc) < 0)
			continue;
		if(desc.idVendor != vendorId || desc.idProduct != productId)
			continue;
		if(h.open(list[i]) < 0)
			continue;
		if(desc.iSerialNumber){
			unsigned char	serial[256];		// as discovery reads it, so every unit it lists can be connected
			int		n = oio->getStringDescriptorAscii(h.handle(), desc.iSerialNumber, serial, sizeof(serial));

			if(n > 0 && n < int(sizeof(serial)) && BString(reinterpret_cast<char*>(serial), n) == odevice)
				handle = h.take();
		}
	}
	list.release();

	if(!handle)
		return BError(ErrorMisc, "Kaltrion unit not found");

	oio->setAutoDetachKernelDriver(handle, 1);
	if(oio->claimInterface(handle, 0) < 0){
		oio->close(handle);
		return BError(ErrorMisc, "Kaltrion unit cannot claim");
	}

	oio->controlTransfer(handle, requestTypeVendorOut, requestChannel, 1, 0, 0, 0, controlTimeoutMs);

	{
		std::lock_guard<std::mutex>	lock(oactiveLock);
		ocontext = context.take();
		odev = handle;
		ohead = 0;
		onum = 0;
		oterminating = false;
		oterminated = false;
		oconnected = true;
	}
	return BError();
}

BError CommsUsb::disconnect(){
	NoCancel	noCancel;

	{
		std::unique_lock<std::mutex>	lock(oactiveLock);

		if(!odev){
			oconnected = false;
			return BError();
		}
		oterminating = true;
		oactiveDone.wait(lock, [this]{ return oactive == 0; });
	}

	release();
	return BError();
}

// Called by disconnect() once no transfer runs; oterminating keeps new ones out meanwhile.
void CommsUsb::release(){
	UsbDeviceHandle*	handle;
	UsbContext*		context;

	{
		std::lock_guard<std::mutex>	lock(oactiveLock);
		handle = odev;
		context = ocontext;
		odev = 0;
		ocontext = 0;
	}

	if(handle){
		oio->controlTransfer(handle, requestTypeVendorOut, requestChannel, 0, 0, 0, 0, controlTimeoutMs);
		oio->releaseInterface(handle, 0);
		oio->close(handle);
	}
	if(context)
		oio->exit(context);

	std::lock_guard<std::mutex>	lock(oactiveLock);
	onum = 0;
	oconnected = false;
	oterminating = false;
	oterminated = false;
}

// A transfer may start only while connected and not terminating; counting it
// under the lock is what lets disconnect() wait for it before closing the handle.
UsbDeviceHandle* CommsUsb::transferBegin(){
	std::lock_guard<std::mutex>	lock(oactiveLock);

	if(!oconnected || !odev || oterminating)
		return 0;
	oactive++;
	return odev;
}

void CommsUsb::transferEnd(Bool reader){
	std::lock_guard<std::mutex>	lock(oactiveLock);

	if(reader && oterminating)
		oterminated = true;
	if(--oactive == 0)
		oactiveDone.notify_all();
}

BUInt CommsUsb::readAvailable(){
	return onum;
}

BError CommsUsb::read(void* data, BUInt nBytes, BUInt& nRead){
	BError	err;

	if(!oconnected || oterminating){
		nRead = 0;
		return BError(ErrorMisc, "CommsUsb::read: not connected");
	}

	if(onum < nBytes){
		if((err = wait(BEventWaitRead, otimeout, nBytes)))
			return err;
	}

	BUInt	num = onum;
	BUInt	n = (nBytes < num) ? nBytes : num;

	// Bytes are handed out from ohead; the rest moves to the front only when
	// the next transfer needs the room, not once per read.
	memcpy(data, obuffer + ohead, n);
	ohead = (num == n) ? 0 : ohead + n;
	onum = num - n;
	nRead = n;
	return BError();
}

BError CommsUsb::write(const void* data, BUInt nBytes, BUInt& nWritten){
	int			transferred = 0;
	int			ret;
	UsbDeviceHandle*	handle;

	nWritten = 0;
	if(!(handle = transferBegin()))
		return BError(ErrorMisc, "CommsUsb::write: not connected");

	{
		NoCancel	noCancel;
		BUInt		timeoutMs = (otimeout == BTimeoutForever) ? writeTimeoutMs : otimeout / 1000;

		if(timeoutMs == 0)
			timeoutMs = 1;
		ret = oio->bulkTransfer(handle, endpointOut, static_cast<unsigned char*>(const_cast<void*>(data)), int(nBytes),
			&transferred, timeoutMs);
	}
	transferEnd(false);

	if(transferred > 0)
		nWritten = BUInt(transferred);
	if(ret == UsbErrorTimeout)
		return BError(ErrorTimeout, "CommsUsb::write: time-out");
	if(ret < 0)
		return BError(ErrorMisc, "CommsUsb::write: write error");
	return BError();
}

BError CommsUsb::readChunk(BUInt timeoutMs){
	int			transferred = 0;
	int			ret;
	BUInt			num = onum;
	BUInt			len = roundDown512(bufferSize - num);
	UsbDeviceHandle*	handle;

	if(oterminated || !(handle = transferBegin()))
		return BError(ErrorMisc, "CommsUsb::readChunk: not connected");

	if(ohead){
		memmove(obuffer, obuffer + ohead, num);
		ohead = 0;
	}

	if(timeoutMs == 0 || timeoutMs > readTimeoutMs)
		timeoutMs = readTimeoutMs;
	{
		NoCancel	noCancel;
		ret = oio->bulkTransfer(handle, endpointIn, reinterpret_cast<unsigned char*>(obuffer + num), int(len),
			&transferred, timeoutMs);
	}

	Bool	terminating = oterminating;
	transferEnd(true);

	if(terminating)
		return BError(ErrorMisc, "CommsUsb::readChunk: read error");
	if(ret != UsbSuccess && ret != UsbErrorTimeout)
		return BError(ErrorMisc, "CommsUsb::readChunk: read error");

	// A misbehaving fake or driver must not make us count bytes we never asked for.
	if(transferred > 0)
		onum = num + ((BUInt(transferred) < len) ? BUInt(transferred) : len);
	return BError();
}

BError CommsUsb::wait(BUInt /*eventSet*/, BTimeout timeout, BUInt count){
	typedef std::chrono::steady_clock	Clock;
	BError			err;
	Clock::time_point	end = Clock::now() + std::chrono::microseconds(timeout);

	if(!oconnected || oterminating)
		return BError(ErrorMisc, "Not connected");

	// A buffer that cannot take another 512-byte transfer is as full as it gets:
	// waiting for more would spin for ever.
	while(onum < count && roundDown512(bufferSize - onum) > 0){
		BUInt	chunkMs = readTimeoutMs;

		if(timeout != BTimeoutForever){
			Clock::time_point	now = Clock::now();
			if(now >= end)
				return BError(ErrorTimeout, "CommsUsb::wait: time-out");

			BUInt64	leftMs = (std::chrono::duration_cast<std::chrono::microseconds>(end - now).count() + 999) / 1000;
			if(leftMs < chunkMs)
				chunkMs = BUInt(leftMs);
		}
		if((err = readChunk(chunkMs)))
			return err;
		pthread_testcancel();
	}
	return BError();
}

}
