/*******************************************************************************
 *	FakeKaltrionUsb.cpp	A unit's USB interface on the fake bus
 *******************************************************************************
 */
#include "FakeKaltrionUsb.h"
#include <chrono>

FakeKaltrionUsb::FakeKaltrionUsb(const std::string& serial, const std::string& manufacturer, const std::string& product)
	: FakeUsbDevice(0x0483, 0xA2E0, 1){
	descriptor().iManufacturer = 1;
	descriptor().iProduct = 2;
	descriptor().iSerialNumber = 3;
	setString(1, manufacturer);
	setString(2, product);
	setString(3, serial);
}

// Waiters are woken after the lock is released so that a blocked write rechecks the flag and goes
// on once stalling is turned off.
void FakeKaltrionUsb::stallWrites(Bool on){
	{
		std::lock_guard<std::mutex>	l(olock);
		ostall = on;
	}
	ocond.notify_all();
}

std::vector<int> FakeKaltrionUsb::channelRequests(){
	std::lock_guard<std::mutex>	l(olock);
	return orequests;
}

std::vector<int> FakeKaltrionUsb::inLengths(){
	std::lock_guard<std::mutex>	l(olock);
	return oinLengths;
}

int FakeKaltrionUsb::controlTransfer(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 /*index*/,
		unsigned char* /*data*/, BUInt16 length, unsigned int /*timeoutMs*/){
	// Only the vendor OUT request 1 with no data stage is accepted, and only its value is
	// recorded. The index is ignored.
	if(requestType != 0x40 || request != 1 || length != 0)
		return UsbErrorPipe;
	std::lock_guard<std::mutex>	l(olock);
	orequests.push_back(value);
	return 0;
}

int FakeKaltrionUsb::bulkTransfer(BUInt8 endpoint, unsigned char* data, int length, int* transferred, unsigned int timeoutMs){
	*transferred = 0;
	if(endpoint == 0x81){
		{
			std::lock_guard<std::mutex>	l(olock);
			// The length is recorded even when a read error is injected.
			oinLengths.push_back(length);
		}
		if(oreadError)
			return oreadError;
		// readsRunning counts reads inside pop, including ones blocked waiting for data. Reads
		// failed by an injected error are not counted.
		oreadsRunning++;
		int	ret = toHost.pop(data, length, transferred, timeoutMs);
		oreadsRunning--;
		return ret;
	}
	if(endpoint == 0x01){
		if(owriteError)
			return owriteError;
		std::unique_lock<std::mutex>	l(olock);
		auto				go = [this]{ return !ostall || isGone(); };
		// A time-out of 0 waits with no limit while writes are stalled. A write wakes early when
		// the device is gone and then returns UsbErrorNoDevice.
		if(timeoutMs == 0)
			ocond.wait(l, go);
		else if(!ocond.wait_for(l, std::chrono::milliseconds(timeoutMs), go))
			return UsbErrorTimeout;
		if(isGone())
			return UsbErrorNoDevice;
		// olock is released before the push, so the queue's own lock is never taken while olock is
		// held. Every byte is taken at once.
		l.unlock();
		fromHost.push(data, size_t(length));
		*transferred = length;
		return 0;
	}
	return UsbErrorPipe;
}

void FakeKaltrionUsb::unplugged(){
	toHost.close();
	fromHost.close();
	{
		// Taking and dropping olock puts this notify after any writer that has checked its
		// condition but not yet started waiting, so that writer sees the device gone.
		std::lock_guard<std::mutex>	l(olock);
	}
	ocond.notify_all();
}
