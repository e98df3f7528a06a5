/*******************************************************************************
 *	FakeDfuDevice.h	A simulated DfuSe boot loader on the FakeUsb bus
 *******************************************************************************
 *
 * The processor's USB DFU boot loader as the firmware loader sees it: vendor
 * 0x0483, product 0xDF11, interface 0 with DFU 1.1 class requests and the
 * DfuSe commands in download block 0 (0x21 set address, 0x41 erase sector or
 * mass erase, 0x92 read unprotect), data in blocks 2 and up written at the
 * address pointer, a zero-length download to leave DFU mode.
 *
 * Flash: flashSize bytes from 0x08000000 in the sector layout 4 x 32 KiB,
 * 1 x 128 KiB, then 256 KiB sectors. It starts filled with an old image
 * (not erased); an erase sets a sector to 0xFF and only erased bytes can be
 * programmed: a write over a byte not erased since it was last programmed
 * ends in dfuERROR with errPROG, a write outside the flash with errADDRESS.
 *
 * States: a download moves dfuIDLE / dfuDNLOAD-IDLE to dfuDNLOAD-SYNC; the
 * next GETSTATUS answers dfuDNBUSY with the poll time-out; a GETSTATUS after
 * that time has passed carries the operation out and answers dfuDNLOAD-IDLE
 * (or dfuERROR with its status). Asked earlier it answers dfuDNBUSY again.
 * The leave request answers dfuMANIFEST; then the device starts the firmware
 * and leaves the bus. CLRSTATUS is accepted in dfuERROR only, ABORT in the
 * idle states; anything else in a wrong state stalls and sets dfuERROR with
 * errSTALLEDPKT, as DFU 1.1 says.
 *
 * Every control request is logged with its result. Faults can be injected
 * on the nth request that matches a pattern.
 *
 * Threads: all members lock the device; requests come from one thread.
 */
#ifndef FakeDfuDevice_h
#define FakeDfuDevice_h

#include "FakeUsb.h"
#include <chrono>

/// One logged control request.
struct FakeDfuRequest {
	BUInt8		requestType;
	BUInt8		request;
	BUInt16		value;
	BUInt16		index;
	BUInt16		length;
	std::vector<BUInt8>	data;	///< OUT data as sent
	int		result;		///< Returned to the host
};

/// A fault: applies to the nth request (1-based) that matches requestType,
/// request and value (-1: any).
struct FakeDfuFault {
	enum Kind {
		Stall,		///< The request stalls (UsbErrorPipe); state dfuERROR, errSTALLEDPKT
		OpError,	///< A download is accepted, its operation fails with status
		Vanish,		///< The device leaves the bus; the request gets UsbErrorNoDevice
		Short,		///< An IN request returns one byte less than asked
		Timeout,	///< The request gets UsbErrorTimeout and is not acted on
		StuckError,	///< From this request on CLRSTATUS is accepted but leaves dfuERROR as it is
		Ignore		///< The request succeeds (its full length) but is not acted on
	};
	Kind		kind;
	int		requestType;
	int		request;
	int		value;
	int		nth;
	BUInt8		status;		///< DFU status for OpError
};

class FakeDfuDevice : public FakeUsbDevice {
public:
	enum State {
		appIDLE = 0, appDETACH = 1, dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4, dfuDNLOAD_IDLE = 5,
		dfuMANIFEST_SYNC = 6, dfuMANIFEST = 7, dfuMANIFEST_WAIT_RESET = 8, dfuUPLOAD_IDLE = 9, dfuERROR = 10
	};
	enum Status {
		OK = 0x00, errTARGET = 0x01, errFILE = 0x02, errWRITE = 0x03, errERASE = 0x04, errCHECK_ERASED = 0x05,
		errPROG = 0x06, errVERIFY = 0x07, errADDRESS = 0x08, errNOTDONE = 0x09, errFIRMWARE = 0x0A,
		errVENDOR = 0x0B, errUSBR = 0x0C, errPOR = 0x0D, errUNKNOWN = 0x0E, errSTALLEDPKT = 0x0F
	};
	static const BUInt32	flashStart = 0x08000000;
	static const int	transferSize = 2048;

			FakeDfuDevice(BUInt32 flashSize = 0x100000);

	static BUInt32	sectorAddress(int sector);
	static BUInt32	sectorSize(int sector);
	/// Sector holding address, -1 when outside the flash of size flashSize.
	static int	sectorOf(BUInt32 address, BUInt32 flashSize);

	/// Poll time-outs reported while busy: erase commands, everything else.
	void		setPollTimeout(BUInt32 eraseMs, BUInt32 otherMs);
	/// State and status the device is in now (e.g. dfuERROR left by a crash).
	void		setState(int state, int status);
	void		addFault(FakeDfuFault fault);

	std::vector<BUInt8>	flash();
	std::vector<int>	erasedSectors();	///< Sectors erased, in order (-1: mass erase)
	std::vector<FakeDfuRequest>	log();
	void		clearLog();
	int		state();
	int		status();
	int		detaches();			///< DFU_DETACH requests received
	Bool		started();			///< Left DFU mode for the firmware
	BUInt32		startAddress();			///< Address pointer when it left

	int		controlTransfer(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
				unsigned char* data, BUInt16 length, unsigned int timeoutMs) override;

private:
	int		request(BUInt8 requestType, BUInt8 request, BUInt16 value, BUInt16 index,
				unsigned char* data, BUInt16 length, Bool& vanish);
	int		stall();
	int		download(BUInt16 value, const unsigned char* data, BUInt16 length);
	int		getStatus(unsigned char* data, BUInt16 length);
	void		execute();
	void		fail(int status);

	std::mutex		odlock;
	BUInt32			oflashSize;
	std::vector<BUInt8>	oflash;
	std::vector<bool>	oerased;
	std::vector<int>	oerasedSectors;
	std::vector<FakeDfuRequest>	olog;
	std::vector<FakeDfuFault>	ofaults;
	std::vector<int>	ofaultCounts;
	int			ostate;
	int			ostatus;
	BUInt32			oaddress;
	BUInt32			oeraseMs;
	BUInt32			ootherMs;
	int			odetaches;
	Bool			ostarted;
	BUInt32			ostartAddress;
	Bool			ostuck;
	int			ofaultStatus;		///< OpError status for the download being received

	// The download waiting to be carried out
	std::vector<BUInt8>	opending;
	BUInt16			opendingValue;
	int			opendingFailStatus;
	BUInt32			opendingPollMs;
	std::chrono::steady_clock::time_point	obusySince;
};

#endif
