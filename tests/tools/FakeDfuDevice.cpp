/*******************************************************************************
 *	FakeDfuDevice.cpp	A simulated DfuSe boot loader on the FakeUsb bus
 *******************************************************************************
 */
#include "FakeDfuDevice.h"

// Every byte starts as a non-0xFF pattern, and oerased starts all false, so programming anything
// before an erase fails with errPROG.
FakeDfuDevice::FakeDfuDevice(BUInt32 flashSize) : FakeUsbDevice(0x0483, 0xDF11, 1), oflashSize(flashSize),
	oflash(flashSize), oerased(flashSize, false), ostate(dfuIDLE), ostatus(OK), oaddress(flashStart),
	oeraseMs(0), ootherMs(0), odetaches(0), ostarted(false), ostartAddress(0), ostuck(false),
	ofaultStatus(0), opendingValue(0), opendingFailStatus(0), opendingPollMs(0){
	descriptor().bcdDevice = 0x2200;
	descriptor().iManufacturer = 1;
	descriptor().iProduct = 2;
	descriptor().iSerialNumber = 3;
	setString(1, "STMicroelectronics");
	setString(2, "STM32  BOOTLOADER");
	setString(3, "FFFFFFFEFFFF");

	// The flash holds an older firmware: nothing is erased yet
	for(BUInt32 i = 0; i < flashSize; i++)
		oflash[i] = BUInt8(i * 13 + 7);
}

// Sectors 0 to 3 are 0x8000 bytes and sector 4 starts at 0x20000; from sector 5 on each one is
// 0x40000 bytes. For example, sector 6 starts at flashStart + 0x80000.
BUInt32 FakeDfuDevice::sectorAddress(int sector){
	if(sector < 4)
		return flashStart + sector * 0x8000;
	if(sector == 4)
		return flashStart + 0x20000;
	return flashStart + 0x40000 + (sector - 5) * 0x40000;
}

BUInt32 FakeDfuDevice::sectorSize(int sector){
	if(sector < 4)
		return 0x8000;
	if(sector == 4)
		return 0x20000;
	return 0x40000;
}

// The first test keeps the unsigned subtraction from wrapping. For example, 0x08018000 gives off
// 0x18000 and sector 3, and 0x08050000 gives 5 + 0x10000 / 0x40000 = sector 5.
int FakeDfuDevice::sectorOf(BUInt32 address, BUInt32 flashSize){
	if((address < flashStart) || (address - flashStart >= flashSize))
		return -1;
	BUInt32	off = address - flashStart;
	if(off < 0x20000)
		return off / 0x8000;
	if(off < 0x40000)
		return 4;
	return 5 + (off - 0x40000) / 0x40000;
}

void FakeDfuDevice::setPollTimeout(BUInt32 eraseMs, BUInt32 otherMs){
	std::lock_guard<std::mutex>	l(odlock);
	oeraseMs = eraseMs;
	ootherMs = otherMs;
}

void FakeDfuDevice::setState(int state, int status){
	std::lock_guard<std::mutex>	l(odlock);
	ostate = state;
	ostatus = status;
}

void FakeDfuDevice::addFault(FakeDfuFault fault){
	std::lock_guard<std::mutex>	l(odlock);
	ofaults.push_back(fault);
	ofaultCounts.push_back(0);
}

std::vector<BUInt8> FakeDfuDevice::flash(){
	std::lock_guard<std::mutex>	l(odlock);
	return oflash;
}

std::vector<int> FakeDfuDevice::erasedSectors(){
	std::lock_guard<std::mutex>	l(odlock);
	return oerasedSectors;
}

std::vector<FakeDfuRequest> FakeDfuDevice::log(){
	std::lock_guard<std::mutex>	l(odlock);
	return olog;
}

void FakeDfuDevice::clearLog(){
	std::lock_guard<std::mutex>	l(odlock);
	olog.clear();
}

int FakeDfuDevice::state(){
	std::lock_guard<std::mutex>	l(odlock);
	return ostate;
}

int FakeDfuDevice::status(){
	std::lock_guard<std::mutex>	l(odlock);
	return ostatus;
}

int FakeDfuDevice::detaches(){
	std::lock_guard<std::mutex>	l(odlock);
	return odetaches;
}

Bool FakeDfuDevice::started(){
	std::lock_guard<std::mutex>	l(odlock);
	return ostarted;
}

BUInt32 FakeDfuDevice::startAddress(){
	std::lock_guard<std::mutex>	l(odlock);
	return ostartAddress;
}

int FakeDfuDevice::controlTransfer(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
		unsigned char* data, BUInt16 length, unsigned int){
	Bool	leave = false;
	int	ret;
	{
		std::lock_guard<std::mutex>	l(odlock);
		// OUT data is copied before the request is handled. IN buffers are not logged because they
		// are only filled by the reply.
		FakeDfuRequest			r;

		r.requestType = requestType;
		r.request = request;
		r.value = value;
		r.index = index;
		r.length = length;
		if(!(requestType & UsbEndpointIn) && data)
			r.data.assign(data, data + length);

		ret = this->request(requestType, request, value, index, data, length, leave);
		r.result = ret;
		olog.push_back(r);
	}
	// The device leaves the bus only after odlock has been released, so unplugged() runs without
	// the device lock held.
	if(leave)
		vanish();
	return ret;
}

int FakeDfuDevice::request(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
		unsigned char* data, BUInt16 length, Bool& leave){
	Bool	shortReply = false;
	int	action = -1;
	int	ret;

	// Every fault counts the requests it matches, whichever of them acts
	ofaultStatus = 0;
	// Every matching fault advances its own counter and fires only when that counter equals nth,
	// so each fault fires at most once. Short, OpError and StuckError add up. Of Stall, Vanish,
	// Timeout and Ignore, only the first one in list order acts.
	for(size_t f = 0; f < ofaults.size(); f++){
		FakeDfuFault&	fault = ofaults[f];

		if(((fault.requestType >= 0) && (fault.requestType != requestType)) || ((fault.request >= 0) && (fault.request != request))
			|| ((fault.value >= 0) && (fault.value != value)))
			continue;
		if(++ofaultCounts[f] != fault.nth)
			continue;

		switch(fault.kind){
		case FakeDfuFault::Short:	shortReply = true; break;
		case FakeDfuFault::OpError:	ofaultStatus = fault.status; break;
		case FakeDfuFault::StuckError:	ostuck = true; break;
		default:			if(action < 0) action = fault.kind; break;
		}
	}

	switch(action){
	case FakeDfuFault::Stall:	return stall();
	case FakeDfuFault::Vanish:	leave = true; return UsbErrorNoDevice;
	case FakeDfuFault::Timeout:	return UsbErrorTimeout;
	// Ignore reports the full length as done, but the state and flash stay as they were.
	case FakeDfuFault::Ignore:	return length;
	default:			break;
	}

	// Only interface 0 exists, so any other index stalls and leaves dfuERROR behind.
	if(index != 0)
		return stall();

	if(requestType == (UsbRequestTypeClass | UsbRecipientInterface)){
		switch(request){
		case 0:		// DFU_DETACH
			odetaches++;
			ret = 0;
			break;
		case 1:		// DFU_DNLOAD
			ret = download(value, data, length);
			break;
		case 4:		// DFU_CLRSTATUS
			if(ostate != dfuERROR)
				return stall();
			// With StuckError, the request succeeds but the device stays in dfuERROR with its
			// status.
			if(!ostuck){
				ostate = dfuIDLE;
				ostatus = OK;
			}
			ret = 0;
			break;
		case 6:		// DFU_ABORT
			if((ostate != dfuIDLE) && (ostate != dfuDNLOAD_IDLE) && (ostate != dfuUPLOAD_IDLE))
				return stall();
			ostate = dfuIDLE;
			ret = 0;
			break;
		default:
			return stall();
		}
	}
	else if(requestType == (UsbEndpointIn | UsbRequestTypeClass | UsbRecipientInterface)){
		switch(request){
		case 3:		// DFU_GETSTATUS
			ret = getStatus(data, length);
			// getStatus has just moved dfuMANIFEST_SYNC to dfuMANIFEST, so the first GETSTATUS
			// after the zero-length download is the last one. It records the address pointer as
			// the start address.
			if(ostate == dfuMANIFEST){
				// The reply goes out, then the processor runs the new firmware
				ostarted = true;
				ostartAddress = oaddress;
				leave = true;
			}
			break;
		case 5:		// DFU_GETSTATE
			if(length < 1)
				return stall();
			data[0] = BUInt8(ostate);
			ret = 1;
			break;
		default:
			return stall();
		}
	}
	else {
		return stall();
	}

	// Any positive result is cut by one byte, including a download's accepted length.
	if(shortReply && (ret > 0))
		ret--;
	return ret;
}

int FakeDfuDevice::stall(){
	fail(errSTALLEDPKT);
	return UsbErrorPipe;
}

void FakeDfuDevice::fail(int status){
	ostate = dfuERROR;
	ostatus = status;
}

int FakeDfuDevice::download(BUInt16 value, const unsigned char* data, BUInt16 length){
	if((ostate != dfuIDLE) && (ostate != dfuDNLOAD_IDLE))
		return stall();
	// A block larger than transferSize (2048) stalls instead of being accepted.
	if(length > transferSize)
		return stall();

	if(value == 0){
		// Only a 5-byte set address or sector erase, a 1-byte mass erase, or a 1-byte read
		// unprotect is accepted. A zero-length block 0 also stalls here.
		Bool	known = (length == 5 && (data[0] == 0x21 || data[0] == 0x41))
				|| (length == 1 && (data[0] == 0x41 || data[0] == 0x92));
		if(!known)
			return stall();
		opendingPollMs = (data[0] == 0x41) ? oeraseMs : ootherMs;
	}
	else if(value == 1){
		return stall();
	}
	else if(length == 0){
		ostate = dfuMANIFEST_SYNC;
		return 0;
	}
	else {
		opendingPollMs = ootherMs;
	}

	opending.assign(data, data + length);
	opendingValue = value;
	// The OpError status is captured when the block is received, so the failure shows up when the
	// operation is carried out, not at this request.
	opendingFailStatus = ofaultStatus;
	ostate = dfuDNLOAD_SYNC;
	return length;
}

int FakeDfuDevice::getStatus(unsigned char* data, BUInt16 length){
	BUInt32	poll = 0;

	// For example, with an erase poll of 500 ms: the first GETSTATUS answers dfuDNBUSY with 500. A
	// GETSTATUS 200 ms later answers dfuDNBUSY and 500 again. One after 500 ms carries out the
	// erase and answers dfuDNLOAD_IDLE with 0. With a poll of 0, the second GETSTATUS carries the
	// operation out at once.
	if(ostate == dfuDNLOAD_SYNC){
		ostate = dfuDNBUSY;
		obusySince = std::chrono::steady_clock::now();
		poll = opendingPollMs;
	}
	else if(ostate == dfuDNBUSY){
		auto	waited = std::chrono::steady_clock::now() - obusySince;

		if(waited >= std::chrono::milliseconds(opendingPollMs))
			execute();
		else
			poll = opendingPollMs;
	}
	else if(ostate == dfuMANIFEST_SYNC){
		ostate = dfuMANIFEST;
	}

	// The reply holds the status, the 24-bit poll time low byte first, the state after any change
	// made above, and a zero string index. It is cut to the caller's length.
	BUInt8	b[6] = { BUInt8(ostatus), BUInt8(poll), BUInt8(poll >> 8), BUInt8(poll >> 16), BUInt8(ostate), 0 };
	int	n = (length < 6) ? length : 6;

	for(int i = 0; i < n; i++)
		data[i] = b[i];
	return n;
}

void FakeDfuDevice::execute(){
	if(opendingFailStatus){
		fail(opendingFailStatus);
		return;
	}

	if(opendingValue == 0){
		BUInt32	address = 0;

		// The address arrives low byte first in bytes 1 to 4. A 1-byte command leaves it 0.
		if(opending.size() == 5)
			address = BUInt32(opending[1]) | (BUInt32(opending[2]) << 8) | (BUInt32(opending[3]) << 16) | (BUInt32(opending[4]) << 24);

		if(opending[0] == 0x21){
			oaddress = address;
		}
		else if((opending[0] == 0x41) && (opending.size() == 5)){
			int	s = sectorOf(address, oflashSize);

			if(s < 0){
				fail(errTARGET);
				return;
			}
			BUInt32	start = sectorAddress(s) - flashStart;
			BUInt32	end = start + sectorSize(s);

			// The last sector is clipped to the flash. For example, with flashSize 0x90000, sector
			// 6 (0x80000 to 0xC0000) is erased only up to 0x90000.
			if(end > oflashSize)
				end = oflashSize;
			for(BUInt32 i = start; i < end; i++){
				oflash[i] = 0xFF;
				oerased[i] = true;
			}
			oerasedSectors.push_back(s);
		}
		else if(opending[0] == 0x41){
			for(BUInt32 i = 0; i < oflashSize; i++){
				oflash[i] = 0xFF;
				oerased[i] = true;
			}
			oerasedSectors.push_back(-1);
		}
		// 0x92 (read unprotect): the flash is not protected, nothing to do
	}
	else {
		// Block n is written at the pointer plus (n - 2) * 2048. For example, with the pointer at
		// 0x08004000, block 3 goes to 0x08004800.
		BUInt32	address = oaddress + (opendingValue - 2) * transferSize;

		if((address < flashStart) || (address - flashStart > oflashSize) || (opending.size() > oflashSize - (address - flashStart))){
			fail(errADDRESS);
			return;
		}
		BUInt32	off = address - flashStart;

		// All bytes are checked before any is written, so a rejected block leaves the flash
		// unchanged. Bytes that get written become non-erased, so writing over them again fails.
		for(size_t i = 0; i < opending.size(); i++){
			if(!oerased[off + i]){
				fail(errPROG);
				return;
			}
		}
		for(size_t i = 0; i < opending.size(); i++){
			oflash[off + i] = opending[i];
			oerased[off + i] = false;
		}
	}
	ostate = dfuDNLOAD_IDLE;
	ostatus = OK;
}
