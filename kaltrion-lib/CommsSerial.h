/*******************************************************************************
 *	CommsSerial.h	Byte transport over a serial line to a unit
 *******************************************************************************
 *
 * CommsSerial carries VrexMc1 packets over a tty: 115200 baud, 8N1, raw mode.
 * read() returns only when all the bytes asked for have come; write() sends
 * all bytes.
 *
 * Threads: a unit's receive thread sits in wait() and read(); application
 * threads write (one at a time); any thread may call disconnect(), also while
 * others are inside operations: it wakes them (a wake-up pipe is polled next to
 * the line in every blocking step) and closes the descriptor only after every
 * thread has left. The object must outlive every call into it; deleting it is
 * the owner's business.
 */
#ifndef CommsSerial_h
#define CommsSerial_h

#include "BComms.h"
#include <atomic>
#include <mutex>

namespace KaltrionApi {

class CommsSerial : public BComms {
public:
			CommsSerial();
	virtual		~CommsSerial();

	/// Opens and configures the tty at path device (closing an open one first),
	/// discards bytes already waiting on the line. Error: ErrorMisc "Unable to
	/// open serial port". Not to be called while other threads use the object.
	BError		connect(BString device);

	/// Wakes threads blocked in wait, read or write, waits in 1 ms steps until
	/// they have left, closes the descriptor. Any thread; always OK.
	virtual BError	disconnect();

	/// Bytes readable now (FIONREAD); 0 when none or not connected.
	virtual BUInt	readAvailable();
	/// Blocks until all num bytes have come, without a time-out of its own.
	/// nTrans counts the bytes read. Errors: ErrorMisc "Read error: not
	/// connected", "Read error: end of file" (the line hung up), "Read error: "
	/// with the system's text.
	virtual BError	read(void* data, BUInt32 num, BUInt32& nTrans);
	/// Writes all num bytes, waiting at most the transport's time-out for room
	/// on the line each time it is full. Errors: ErrorMisc "Write error: not
	/// connected", "Write error" (with a reason after a colon where known).
	virtual BError	write(const void* data, BUInt32 num, BUInt32& nTrans);
	/// Blocks until any byte is readable or the time-out passes (-110
	/// "Timeout"); eventSet and num are not used. Errors: ErrorMisc "Not
	/// connected", "Poll error" on a line error or hang-up.
	virtual BError	wait(BUInt32 eventSet, BTimeout timeout, BUInt32 num);

private:
	class		Use;
	BError		pollLine(short events, BTimeout timeout);
	void		closeAll();

	BString			odevice;
	int			oserialPort;
	int			owake[2];		///< Wake-up pipe: disconnect writes, blocked threads poll
	std::atomic<Bool>	oterminating;
	std::atomic<int>	oinside;		///< Threads inside an operation that uses the descriptor
	std::mutex		olockDisconnect;
};

}

#endif
