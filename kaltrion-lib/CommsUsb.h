/*******************************************************************************
 *	CommsUsb.h	Byte transport to a unit over its USB bulk endpoints
 *******************************************************************************
 *
 * The unit presents vendor interface 0 with bulk endpoints 0x01 (OUT) and 0x81
 * (IN) and a vendor control request that opens (value 1) and closes (value 0)
 * the packet channel. connect() finds the unit (vendor 0x0483, product 0xA2E0)
 * by its serial-number string. Incoming bytes are read in large bulk transfers
 * (up to 100 KiB, whole multiples of 512 bytes) into a receive buffer from
 * which read() hands out exactly what is asked for.
 *
 * All USB access goes through a UsbIo (UsbIo.h), so a test can stand a fake
 * bus behind the transport; null means the process-wide usbIo().
 *
 * Threads
 * - One reader: the unit connection's receive thread calls wait(),
 *   readAvailable() and read(). One writer at a time: application threads call
 *   write() (the packet layer serialises them). A read and a write run at the
 *   same time on their own endpoints.
 * - disconnect() may be called from any other thread while the reader waits.
 *   It marks the transport terminating (read, write and wait refuse from then
 *   on), then blocks until no transfer is running on the handle: a read ends
 *   within one bulk time-out (1000 ms); a write that is in progress ends within
 *   the write time-out (see write()). Only then the channel is closed, the
 *   interface released and the handle and libusb context released, so no
 *   transfer can run on a closed handle.
 * - connect(), disconnect() and the destructor are not called concurrently
 *   with each other; the owner deletes the transport only when no other thread
 *   is inside one of its operations.
 * - Cancellation (BTask::stop): a USB transfer and the internal lock are never
 *   cancelled (cancellation is disabled around them); a wait() called inside a
 *   BTaskCancelScope can be cancelled between two bulk transfers.
 *
 * Locks: oactiveLock (internal) guards the handle's users count and the
 * terminate flags; no other lock is taken while it is held and it is never
 * held during a transfer.
 */
#ifndef CommsUsb_h
#define CommsUsb_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BComms.h"
#include "UsbIo.h"
#include <atomic>
#include <mutex>
#include <condition_variable>

namespace KaltrionApi {

class CommsUsb : public BComms {
public:
	static constexpr BUInt16	vendorId = 0x0483;
	static constexpr BUInt16	productId = 0xA2E0;
	static constexpr BUInt8	endpointOut = 0x01;
	static constexpr BUInt8	endpointIn = 0x81;
	static constexpr BUInt	bufferSize = 102400;
	static constexpr BUInt	readTimeoutMs = 1000;		///< One bulk read
	static constexpr BUInt	controlTimeoutMs = 100;		///< Open and close requests
	static constexpr BUInt	writeTimeoutMs = 20000;		///< Writes while the transport time-out is BTimeoutForever

			CommsUsb(UsbIo* io = 0);
			~CommsUsb();				///< disconnect()

	/// Opens the unit whose USB serial-number string equals device exactly:
	/// initialises a libusb context, claims interface 0 (detaching a kernel
	/// driver) and sends the open request. A connected transport is
	/// disconnected first. Errors: "Libusb init error", "Libusb error",
	/// "Kaltrion unit not found", "Kaltrion unit cannot claim" (ErrorMisc);
	/// after a failure nothing stays open. Blocks for the USB enumeration and
	/// control requests (about 100 ms per request at most).
	BError		connect(const char* device) override;

	/// The termination handshake, see the head of this file. Success also when
	/// not connected. Blocks up to about 1 s (a read in progress) or up to the
	/// write time-out (a write in progress).
	BError		disconnect() override;

	/// Bytes held in the receive buffer. Reader thread.
	BUInt		readAvailable() override;

	/// Reader thread. With fewer than nBytes held, first wait(BEventWaitRead,
	/// the transport's time-out, nBytes) (its error is returned). Then hands out
	/// the smaller of nBytes and the bytes held. Not connected or terminating:
	/// ErrorMisc "CommsUsb::read: not connected".
	BError		read(void* data, BUInt nBytes, BUInt& nRead) override;

	/// One bulk transfer of nBytes to endpoint 0x01, limited by the transport's
	/// time-out (setTimeout), or writeTimeoutMs when that is BTimeoutForever.
	/// Errors: ErrorTimeout "CommsUsb::write: time-out" (nWritten: the bytes
	/// that went out), ErrorMisc "CommsUsb::write: write error",
	/// ErrorMisc "CommsUsb::write: not connected".
	BError		write(const void* data, BUInt nBytes, BUInt& nWritten) override;

	/// Reader thread. Reads bulk transfers until at least count bytes are held
	/// (or the buffer cannot take another 512-byte transfer), the first read
	/// error, termination, or the time-out (microseconds; BTimeoutForever: no
	/// limit) pass: ErrorTimeout "CommsUsb::wait: time-out". eventSet is not
	/// used. Not connected or terminating: ErrorMisc "Not connected".
	BError		wait(BUInt eventSet, BTimeout timeout, BUInt count) override;

	/// Reader thread. One bulk read from endpoint 0x81 into the buffer behind
	/// the bytes held, at most timeoutMs (at most readTimeoutMs). A time-out is
	/// an empty read and succeeds. Errors: ErrorMisc
	/// "CommsUsb::readChunk: not connected", "CommsUsb::readChunk: read error"
	/// (also when termination began during the transfer; its bytes are dropped).
	BError		readChunk(BUInt timeoutMs = readTimeoutMs);

private:
	UsbDeviceHandle* transferBegin();		///< The handle for one transfer, null when refused
	void		transferEnd(Bool reader);
	void		release();

	UsbIo*			oio;
	BString			odevice;
	UsbContext*		ocontext;
	UsbDeviceHandle*	odev;
	char			obuffer[bufferSize];
	BUInt			ohead;			///< Offset of the first byte held; reader thread
	std::atomic<BUInt>	onum;			///< Bytes held from ohead on
	std::atomic<bool>	oterminated;
	std::atomic<bool>	oterminating;

	std::mutex		oactiveLock;
	std::condition_variable	oactiveDone;
	BUInt			oactive;		///< Transfers running on odev; under oactiveLock
};

}

#endif
