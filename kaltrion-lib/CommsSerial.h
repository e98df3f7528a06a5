/*******************************************************************************
 *	CommsSerial.h	Byte transport over a serial line to a unit
 *******************************************************************************
 *
 * CommsSerial carries VrexMc1 packets over a tty: 115200 baud, 8N1, raw mode.
 * It reads ahead into its own buffer (each read takes what the line holds, up
 * to 64 KiB), from which read(), readAvailable() and wait() are served first
 * (the read path is CommsReadAhead's, shared with the TCP transport).
 * read() returns only when all the bytes asked for have come; write() sends
 * all bytes.
 *
 * Threads: one reader at a time (wait, readAvailable, read: a unit's receive
 * thread, or the caller of a polled call); a second thread that reads at the
 * same time waits for its turn (the buffer's lock). Application threads write
 * (one at a time). Any thread may call disconnect(), also while others are
 * inside operations: it wakes them (a wake-up pipe is polled next to the line
 * in every blocking step) and closes the descriptor only after every thread
 * has left. The object must outlive every call into it; deleting it is
 * the owner's business.
 */
#ifndef CommsSerial_h
#define CommsSerial_h

#include "BComms.h"
#include "BMutex.h"
#include "CommsReadAhead.h"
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
	/// The same through the base class's interface.
	virtual BError	connect(const char* device){ return connect(BString(device)); }

	/// Wakes threads blocked in wait, read or write, sleeps until they have
	/// left (the last one out wakes it), closes the descriptor. Any thread;
	/// always OK.
	virtual BError	disconnect();

	/// Bytes readable without blocking: those buffered when there are any,
	/// else what one non-blocking read brings in. Right after a read that
	/// emptied the line's queue it answers 0 once without asking the system
	/// again (the reader's next wait() finds any bytes that came since). 0
	/// when not connected.
	virtual BUInt	readAvailable();
	/// Blocks until all num bytes have come (the buffer's first), without a
	/// time-out of its own. nTrans counts the bytes delivered. Errors:
	/// ErrorMisc "Read error: not connected", "Read error: end of file" (the
	/// line hung up), "Read error: " with the system's text.
	virtual BError	read(void* data, BUInt32 num, BUInt32& nTrans);
	/// Writes all num bytes, waiting at most the transport's time-out for room
	/// on the line each time it is full. Errors: ErrorMisc "Write error: not
	/// connected", "Write error" (with a reason after a colon where known).
	virtual BError	write(const void* data, BUInt32 num, BUInt32& nTrans);
	/// Blocks until at least num bytes are buffered (num is taken as 1 to the
	/// buffer's 64 KiB; eventSet is ignored) or the time-out passes (-110
	/// "Timeout"). Bytes that came before a hang-up are delivered first.
	/// Errors: ErrorMisc "Not connected" (also when disconnect() ends it),
	/// "Poll error" on a line error or hang-up.
	virtual BError	wait(BUInt32 eventSet, BTimeout timeout, BUInt32 num);

#ifndef SWIG
	/// System calls made to read the line (read-ahead fills), since
	/// construction: a figure for tests and benchmarks, kept out of the
	/// Python module's surface. Any thread.
	BUInt64		receiveCalls() const { return oreadAhead.receiveCalls(); }
#endif

private:
	class		Use;

	// The read path is the read-ahead's; the line gives it its receive (a
	// non-blocking read, after a poll of the line and the wake-up pipe when
	// the wait has no time-out), its poll and its end.
	class Reader : public CommsReadAhead {
	public:
				Reader(CommsSerial& comms) : oc(comms){}
	protected:
		BError		receive(char* data, BUInt room, Bool block, BUInt& got) override;
		BError		waitReadable(BTimeout timeout) override;
		BError		stopped() override;
	private:
		CommsSerial&	oc;
	};

	BError		pollLine(short events, BTimeout timeout);
	void		closeAll();

	BString			odevice;
	int			oserialPort;
	int			owake[2];		///< Wake-up pipe: disconnect writes, blocked threads poll
	std::atomic<Bool>	oterminating;
	BUseCount		oinside;		///< Threads inside an operation that uses the descriptor
	std::mutex		olockDisconnect;
	Reader			oreadAhead;		///< Reader's turn (its own lock)
};

}

#endif
