/*******************************************************************************
 *	Dfu.h		CPU firmware loader for the unit's USB DFU boot loader
 *******************************************************************************
 *
 * Dfu checks a CPU firmware file, finds and opens the processor's built-in
 * USB boot loader (DFU 1.1 with the DfuSe commands, vendor 0x0483, product
 * 0xDF11), erases the flash sectors the file needs, writes the file from the
 * start of flash in 2048-byte blocks and starts the new firmware.
 *
 * Usage: find() (probe), open(), upload(), close(). A failed upload() leaves
 * the boot loader open so that the caller can close() it or retry.
 *
 * Firmware file: a raw image of the flash from 0x08000000, with a 16-byte
 * block at file offset 512: magic 0x9A7C3E00 (little-endian), 8 bytes not
 * read, the hardware type byte, then the major, minor and patch version bytes.
 *
 * Errors: every failure of this class has number ErrorMisc with a fixed text;
 * a failure to open the firmware file is BFile's error, unchanged.
 *
 * Resources: open() keeps a USB context and the boot loader's handle until
 * close() or the destructor; every failing open() releases what it took.
 * The destructor releases the handle and context without sending anything to
 * the device, so a boot loader left by a failed upload() stays in DFU mode.
 *
 * Threads: no lock; one object is used by one thread at a time. Operations
 * block the calling thread during their control transfers (each at most
 * 5 s) and the status waits the device asks for (each capped at 10 s).
 */
#ifndef Dfu_h
#define Dfu_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "UsbIo.h"

namespace KaltrionApi { class KaltrionUnit; }

/// Reply of DFU_GETSTATUS.
struct DfuStatus {
	BUInt8		bStatus;		///< DFU status code, 0 = OK
	BUInt32		bwPollTimeout;		///< Milliseconds before the next status request
	BUInt8		bState;			///< DFU state
	BUInt8		iString;
};

/// DFU states that the loader looks at.
enum DfuState : BUInt8 {
	DfuStateIdle = 2,
	DfuStateDnBusy = 4,
	DfuStateDnloadIdle = 5,
	DfuStateManifest = 7,
	DfuStateError = 10
};

/// DfuSe commands sent in download block 0. A fixed underlying type: a
/// caller's value outside the list is refused by upload_cmd, not undefined.
enum DfuCmd : int {
	DfuCmdSetAddress = 0,		///< 0x21 + address: set the address pointer
	DfuCmdErase = 1,		///< 0x41 + address: erase the sector at address
	DfuCmdMassErase = 2,		///< 0x41: erase the whole flash
	DfuCmdReadUnprotect = 3		///< 0x92: remove the read protection
};

class Dfu {
public:
	/// usbIo: the USB layer to use; null takes the process-wide one (usbIo()).
			Dfu(UsbIo* usbIo = 0);
			~Dfu();

	BError		setVerbose(Bool on);

	/// Success when a boot loader is attached ("No DFU devices found" else).
	/// Keeps nothing open.
	BError		find();

	/// Waits for a boot loader to attach (a unit restarting into it): tries
	/// find() up to tries times, a second apart ("Error: no DFU units present
	/// on the USB bus\n" when none came). Blocks for up to tries seconds.
	BError		waitFound(BUInt tries);
	/// Restarts unit (connected) into its boot loader: the factory reset
	/// that asks for it, a second for the unit to act on it, disconnect();
	/// then waitFound(4). Errors: waitFound's.
	BError		restartUnit(KaltrionApi::KaltrionUnit& unit);

	/// Checks that fileName is a firmware file of hardwareType; fills version
	/// with "major.minor.patch".
	BError		checkFile(BString fileName, BUInt hardwareType, BString& version);

	/// Opens the only attached boot loader, claims interface 0, selects
	/// alternate setting 0 and brings it to dfuIDLE (clearing error states).
	/// Refuses when more than one boot loader is attached.
	BError		open();

	BError		getStatus(DfuStatus& status);
	BError		clearStatus();

	/// Sends one DfuSe command and waits until the device has carried it out.
	BError		upload_cmd(DfuCmd cmd, BUInt32 address);

	/// Checks the file, erases the sectors it needs, writes it from 0x08000000
	/// and starts the new firmware. Needs open(). Files of 16 MiB or more are
	/// refused.
	BError		upload(BString fileName, BUInt hardwareType);

	/// Detaches the device (so that it leaves DFU mode), releases interface 0,
	/// closes the handle and releases the USB context. Always success.
	BError		close();

	/// Diagnostic: detach with a 100 ms time-out, then a USB reset; prints
	/// both results. Always success.
	BError		detachReset();

	Bool		isOpened() const { return oopened; }

private:
			Dfu(const Dfu&) = delete;
	Dfu&		operator=(const Dfu&) = delete;

	int		control(BUInt8 requestType, BUInt8 request, BUInt16 value, unsigned char* data, BUInt16 length);
	void		release();
	void		pollSleep(BUInt32 ms);

	Bool		overbose;
	Bool		oopened;
	UsbContext*	ocontext;
	Bool		ocontextInit;
	UsbDeviceHandle*	ohandle;
	Bool		oclaimed;
	UsbIo*		ousb;
};

#endif
