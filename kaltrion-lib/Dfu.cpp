/*******************************************************************************
 *	Dfu.cpp		CPU firmware loader for the unit's USB DFU boot loader
 *******************************************************************************
 */
#include "Dfu.h"
#include "BDiagnostic.h"
#include "BFile.h"
#include "BTask.h"
#include "KaltrionUnit.h"
#include <stdio.h>

const BUInt16	dfuVendor = 0x0483;
const BUInt16	dfuProduct = 0xDF11;
const BUInt32	dfuMagic = 0x9A7C3E00;
const BUInt32	dfuFlashStart = 0x08000000;
const int	dfuBlockSize = 2048;
const unsigned	dfuTimeoutMs = 5000;
const int	dfuStatusTries = 12;

// The device tells how long to wait before the next status request, in up to
// 24 bits of milliseconds (over four hours); a bad device must not hang us.
const BUInt32	dfuPollMaxMs = 10000;

// The erase step takes bits 15 to 23 of the file length; a longer file would
// wrap the sector count and be written over flash that was never erased.
const BInt64	dfuFileMax = 0x1000000;

enum DfuRequest : BUInt8 {
	DfuDetach = 0, DfuDnload = 1, DfuGetStatus = 3, DfuClrStatus = 4
};

const BUInt8	dfuOut = UsbRequestTypeClass | UsbRecipientInterface;			// 0x21
const BUInt8	dfuIn = UsbEndpointIn | UsbRequestTypeClass | UsbRecipientInterface;	// 0xA1

// Gives the start address of flash sector s. Sectors 0 to 3 are 0x8000 bytes apart, sector 4
// starts at offset 0x20000, and each later sector starts 0x40000 after the one before it. For
// example, s = 3 gives 0x08018000, s = 4 gives 0x08020000 and s = 6 gives 0x08080000.
static BUInt32 sectorAddress(BUInt s){
	if(s < 4)
		return dfuFlashStart + s * 0x8000;
	if(s == 4)
		return dfuFlashStart + 0x20000;
	return dfuFlashStart + 0x40000 + (s - 5) * 0x40000;
}

// A null usb takes the process-wide layer. No USB resource is taken until open().
Dfu::Dfu(UsbIo* usb) : overbose(false), oopened(false), ocontext(0), ocontextInit(false), ohandle(0), oclaimed(false),
	ousb(usb ? usb : usbIo()){
}

Dfu::~Dfu(){
	release();
}

BError Dfu::setVerbose(Bool on){
	overbose = on;
	return BError();
}

BError Dfu::find(){
	// Both holds free the context and the device list on every return, so find() leaves nothing
	// open whatever it finds.
	UsbContextHold		context(ousb);
	UsbDeviceListHold	list(ousb);
	UsbDeviceDescriptor	desc;

	if(context.init() < 0)
		return BError(ErrorMisc, "Libusb init error");
	if(list.get(context.context()) < 0)
		return BError(ErrorMisc, "Libusb error");

	for(ssize_t i = 0; i < list.size(); i++){
		if((ousb->getDeviceDescriptor(list[i], &desc) == 0) && (desc.idVendor == dfuVendor) && (desc.idProduct == dfuProduct))
			return BError();
	}
	return BError(ErrorMisc, "No DFU devices found");
}

BError Dfu::waitFound(BUInt tries){
	// find() returns an error object that tests true on failure, so !find() means success. The
	// delay follows every failed try, the last one too, so tries = 4 with no loader takes about
	// four seconds.
	for(BUInt n = 0; n < tries; n++){
		if(!find())
			return BError();
		delayMs(1000);
	}
	return BError(ErrorMisc, "Error: no DFU units present on the USB bus\n");
}

BError Dfu::restartUnit(KaltrionApi::KaltrionUnit& unit){
	// Asks for the boot loader (first argument) without resetting the configuration. No result is
	// checked here: waiting for the loader to appear is the only test.
	unit.factoryReset(true, false);
	delayMs(1000);
	unit.disconnect();
	return waitFound(4);
}

BError Dfu::checkFile(BString fileName, BUInt hardwareType, BString& version){
	BError		err;
	BFile		file;
	BUInt8		b[16];

	if((err = file.open(fileName, "r")))
		return err;

	// The 16-byte block sits at offset 512, so a file too short to hold it fails the read and is
	// refused.
	if((file.seek(512) != 0) || (file.read(b, sizeof(b)) != int(sizeof(b))))
		return BError(ErrorMisc, "File read error");

	// Built little-endian from bytes 0 to 3, so the result does not depend on the host's byte
	// order.
	BUInt32	magic = BUInt32(b[0]) | (BUInt32(b[1]) << 8) | (BUInt32(b[2]) << 16) | (BUInt32(b[3]) << 24);

	if(magic != dfuMagic)
		return BError(ErrorMisc, "Not a firmware file");
	// Bytes 4 to 11 are not read. Byte 12 is the hardware type and bytes 13 to 15 are the version.
	if(b[12] != hardwareType)
		return BError(ErrorMisc, "Not a Kaltrion-407k firmware file");

	version.printf("%d.%d.%d", b[13], b[14], b[15]);
	return BError();
}

BError Dfu::open(){
	BError			err;
	UsbDeviceListHold	list(ousb);
	UsbDeviceDescriptor	desc;
	ssize_t			i;
	int			numFound = 0;
	DfuStatus		status;

	// Any handle and context from an earlier open() are given up first, so repeated calls never
	// leave them held. An opened loader is detached through close() before that.
	if(oopened)
		close();
	release();

	if(ousb->init(&ocontext) < 0){
		ocontext = 0;
		return BError(ErrorMisc, "Libusb init error");
	}
	ocontextInit = true;

	// Every early return from here on calls release(), which frees the context set up above and
	// the handle once one is held.
	if(list.get(ocontext) < 0){
		release();
		return BError(ErrorMisc, "Libusb error");
	}

	// Erasing the wrong unit cannot be undone: with two boot loaders attached
	// there is no telling which one the user means.
	for(i = 0; i < list.size(); i++){
		if((ousb->getDeviceDescriptor(list[i], &desc) == 0) && (desc.idVendor == dfuVendor) && (desc.idProduct == dfuProduct))
			numFound++;
	}
	if(numFound > 1){
		list.release();
		release();
		return BError(ErrorMisc, "More than one Kaltrion DFU unit found");
	}

	// The loop stops at the first matching device that opens. By the count above, it is the only
	// one.
	for(i = 0; !ohandle && (i < list.size()); i++){
		UsbDeviceHandle*	h = 0;

		if((ousb->getDeviceDescriptor(list[i], &desc) == 0) && (desc.idVendor == dfuVendor) && (desc.idProduct == dfuProduct)){
			if(ousb->open(list[i], &h) == 0)
				ohandle = h;
		}
	}
	list.release();

	if(!ohandle){
		release();
		return BError(ErrorMisc, "Kaltrion DFU unit not found");
	}

	ousb->setAutoDetachKernelDriver(ohandle, 1);
	if(ousb->claimInterface(ohandle, 0) < 0){
		release();
		return BError(ErrorMisc, "Kaltrion DFU unit cannot claim");
	}
	oclaimed = true;

	if(ousb->setInterfaceAltSetting(ohandle, 0, 0) < 0){
		release();
		return BError(ErrorMisc, "Cannot set alt interface zero\n");
	}

	// The first try only reads the status, and each later try clears an error state first. There
	// are up to twelve reads. open() succeeds only on dfuIDLE, and any failed transfer ends it at
	// once.
	for(int t = 0; t < dfuStatusTries; t++){
		if(t > 0){
			if((err = clearStatus())){
				release();
				return err;
			}
		}
		if((err = getStatus(status))){
			release();
			return err;
		}
		if(status.bState == DfuStateIdle){
			oopened = true;
			return BError();
		}
	}

	release();
	return BError(ErrorMisc, "Unable to clear error state");
}

BError Dfu::getStatus(DfuStatus& status){
	unsigned char	b[6];
	int		ret;

	// The status is preset to the error state, so a caller that ignores the returned error never
	// sees a stale dfuIDLE.
	status.bStatus = 14;
	status.bwPollTimeout = 0;
	status.bState = DfuStateError;

	ret = control(dfuIn, DfuGetStatus, 0, b, sizeof(b));
	if(ret != int(sizeof(b)))
		return BError(ErrorMisc, BString("Dfu::getStatus: Error: ") + ret);

	status.bStatus = b[0];
	// The poll time-out is 24 bits, little-endian, in bytes 1 to 3. For example, bytes 0x10 0x27
	// 0x00 give 10000 ms.
	status.bwPollTimeout = BUInt32(b[1]) | (BUInt32(b[2]) << 8) | (BUInt32(b[3]) << 16);
	status.bState = b[4];
	status.iString = b[5];
	return BError();
}

BError Dfu::clearStatus(){
	int	ret = control(dfuOut, DfuClrStatus, 0, 0, 0);

	if(ret != 0)
		return BError(ErrorMisc, BString("Dfu::clearStatus: Error: ") + ret);
	return BError();
}

BError Dfu::upload_cmd(DfuCmd cmd, BUInt32 address){
	BError		err;
	unsigned char	b[5];
	int		n;
	int		ret;
	DfuStatus	status;

	// The address is little-endian in bytes 1 to 4. When n = 1 only the command byte is sent, so
	// mass erase and unprotect ignore address.
	b[1] = address & 0xFF;
	b[2] = (address >> 8) & 0xFF;
	b[3] = (address >> 16) & 0xFF;
	b[4] = (address >> 24) & 0xFF;

	switch(cmd){
	case DfuCmdSetAddress:		b[0] = 0x21; n = 5; break;
	case DfuCmdErase:		b[0] = 0x41; n = 5; break;
	case DfuCmdMassErase:		b[0] = 0x41; n = 1; break;
	case DfuCmdReadUnprotect:	b[0] = 0x92; n = 1; break;
	default:			return BError(ErrorMisc, "Dfu::upload_cmd: Unknown command");
	}

	// wValue 0 is download block 0, which the boot loader takes as a command rather than as data.
	ret = control(dfuOut, DfuDnload, 0, b, n);
	if(ret != n)
		return BError(ErrorMisc, BString(" Dfu::upload_cmd error: ") + ret);

	if((err = getStatus(status)))
		return err;
	// A command counts as carried out only when the first status shows dnBUSY and, after the
	// device's poll time, dnIDLE. Any other state fails.
	if(status.bState != DfuStateDnBusy)
		return BError(ErrorMisc, "Cmd error not busy");

	pollSleep(status.bwPollTimeout);
	if((err = getStatus(status)))
		return err;
	if(status.bState != DfuStateDnloadIdle)
		return BError(ErrorMisc, "Cmds error not done");

	return BError();
}

BError Dfu::upload(BString fileName, BUInt hardwareType){
	BError		err;
	BString		version;
	BFile		file;
	BInt64		length;
	BUInt		g;
	BUInt		last;
	BUInt32		address;
	BInt64		sent = 0;
	unsigned char	buf[dfuBlockSize];
	int		n;
	int		ret;
	DfuStatus	status;

	if((err = checkFile(fileName, hardwareType, version)))
		return err;
	if((err = file.open(fileName, "r")))
		return err;

	length = file.length();
	if(length < 0)
		return BError(ErrorMisc, "File read error");
	if(length >= dfuFileMax)
		return BError(ErrorMisc, "Firmware file too large");

	// g is the file length in 32 KiB units (bits 15 to 23), and last is the highest sector to
	// erase. For example, 100000 bytes gives g = 3 and sectors 0 to 3 (up to 0x20000); 200000
	// gives g = 6 and last = 4 (up to 0x40000); 300000 gives g = 9 and last = 5 (up to 0x80000).
	g = (BUInt(length) >> 15) & 0x1FF;
	if(g <= 4)
		last = g;
	else if(g <= 7)
		last = 4;
	else
		last = g / 8 + 4;

	for(BUInt s = 0; s <= last; s++){
		if((err = upload_cmd(DfuCmdErase, sectorAddress(s))))
			return err;
	}

	if(file.seek(0) != 0)
		return BError(ErrorMisc, "File read error");

	address = dfuFlashStart;
	while((n = file.read(buf, dfuBlockSize)) > 0){
		Bool	done = false;

		// The address pointer is set before every block, and every block is sent as block 2, so
		// its place in flash comes only from the pointer.
		if((err = upload_cmd(DfuCmdSetAddress, address)))
			return err;

		ret = control(dfuOut, DfuDnload, 2, buf, n);
		if(ret != n)
			return BError(ErrorMisc, BString("Upload error: ") + ret);

		// Waits for dnIDLE, sleeping the time the device asks for between status reads. An error
		// or manifest state fails at once, and twelve reads without dnIDLE give up.
		for(int t = 0; !done && (t < dfuStatusTries); t++){
			if((err = getStatus(status)))
				return err;
			if(status.bState == DfuStateDnloadIdle)
				done = true;
			else if((status.bState == DfuStateError) || (status.bState == DfuStateManifest))
				return BError(ErrorMisc, BString("Upload error: ") + int(status.bState));
			else
				pollSleep(status.bwPollTimeout);
		}
		if(!done)
			return BError(ErrorMisc, "Unable to clear error state");

		// A short last read advances by what was read, so the last block writes only the file's
		// tail.
		address += n;
		sent += n;
	}

	// A read that fails part way must not start a half-written firmware.
	if(file.isError() || (sent != length))
		return BError(ErrorMisc, "File read error");

	// A zero-length download with the pointer at the flash start leaves DFU mode and starts the
	// firmware.
	if((err = upload_cmd(DfuCmdSetAddress, dfuFlashStart)))
		return err;

	ret = control(dfuOut, DfuDnload, 2, 0, 0);
	if(ret != 0)
		return BError(ErrorMisc, BString("Upload error: ") + ret);

	return getStatus(status);
}

BError Dfu::close(){
	// The detach result is not checked. Value 1000 is DFU_DETACH's wValue, the detach time-out in
	// milliseconds.
	if(ohandle)
		control(dfuOut, DfuDetach, 1000, 0, 0);
	release();
	return BError();
}

BError Dfu::detachReset(){
	int	ret1 = control(dfuOut, DfuDetach, 100, 0, 0);
	// Without a handle no reset is tried, and UsbErrorNoDevice is printed in its place.
	int	ret2 = ohandle ? ousb->resetDevice(ohandle) : int(UsbErrorNoDevice);

	bDiagnosticPrintf(BDiagnosticOut, "Result1: %d\n", ret1);
	bDiagnosticPrintf(BDiagnosticOut, "Result2: %d\n", ret2);
	return BError();
}

// Every request goes to interface 0 (wIndex 0) with a 5 s time-out. Without a handle nothing is
// sent and UsbErrorNoDevice is returned.
int Dfu::control(BUInt8 requestType, BUInt8 request, BUInt16 value, unsigned char* data, BUInt16 length){
	if(!ohandle)
		return UsbErrorNoDevice;
	return ousb->controlTransfer(ohandle, requestType, request, value, 0, data, length, dfuTimeoutMs);
}

// The interface is released before the handle is closed, and the context is exited last. Every
// field is reset, so calling release() again does nothing.
void Dfu::release(){
	if(ohandle){
		if(oclaimed)
			ousb->releaseInterface(ohandle, 0);
		ousb->close(ohandle);
	}
	if(ocontextInit)
		ousb->exit(ocontext);
	ohandle = 0;
	oclaimed = false;
	ocontext = 0;
	ocontextInit = false;
	oopened = false;
}

// Caps the wait the device asks for at 10 s.
void Dfu::pollSleep(BUInt32 ms){
	delayMs((ms > dfuPollMaxMs) ? dfuPollMaxMs : ms);
}
