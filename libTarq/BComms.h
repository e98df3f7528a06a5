/*******************************************************************************
 *	BComms.h	Abstract byte transport
 *******************************************************************************
 *
 * A connection that can be opened, written, read and waited on. The packet
 * layer (VrexMc1.h) talks through a BComms pointer only; the USB, TCP and
 * serial transports derive from it.
 *
 * What callers rely on (every transport meets it):
 *   - write() reports the count written; a success may be short (the packet
 *     layer writes the rest).
 *   - read() delivers the count asked for, waiting as needed (bounded by the
 *     transport's own time-out), or fails. A short success is tolerated: the
 *     packet layer reads the rest.
 *   - readAvailable(): bytes readable now without waiting; 0 when none or not
 *     connected. A transport that reads ahead answers from its own buffer
 *     while that holds bytes, and may answer 0 right after a read that
 *     emptied the system's queue: a reader that finds 0 calls wait().
 *   - wait(eventSet, timeout, count): success once one of the events has
 *     happened (for BEventWaitRead: at least count bytes are readable);
 *     fails when the time-out passes or the transport is broken or not
 *     connected. The base returns success at once, so a caller must not rely
 *     on it to block.
 *   - isConnected(): the truth of oconnected as the transport keeps it.
 *
 * Threads: BComms has no lock. A unit's receive thread calls wait(),
 * readAvailable() and read(); application threads call write() and
 * writeChunks() (serialised by the packet layer's transmit lock) while the
 * receive thread waits or reads. Transports are written so that one writer
 * and one reader/waiter do not disturb each other. The owner deletes a
 * transport only when no other thread is inside one of its operations.
 */
#ifndef BComms_h
#define BComms_h

#include "BTypes.h"
#include "BError.h"
#include <atomic>

/// Events a transport can wait for (bits).
enum BEventWaitSet : BUInt32 {
	BEventWaitNone = 0,
	BEventWaitError = 1,
	BEventWaitRead = 2,
	BEventWaitReadLine = 4,
	BEventWaitWrite = 8,
	BEventWaitConnect = 16,
	BEventWaitDisconnect = 32,
	BEventWaitClientConnect = 64,
	BEventWaitClientDisconnect = 128,
	BEventWaitAny = 0xFFFFFFFF
};

enum BEventType {
	BEventTypeNone = 0,
	BEventTypeError = 1,
	BEventTypeRead = 2,
	BEventTypeReadLine = 3,
	BEventTypeWrite = 4,
	BEventTypeConnect = 5,
	BEventTypeDisconnect = 6,
	BEventTypeClientConnect = 7,
	BEventTypeClientDisconnect = 8
};

/// An event a transport could post. Only referred to: nothing posts or reads them.
class BEvent {
public:
			BEvent(BUInt32 event = 0, BUInt32 type = BEventTypeNone) : event(event), type(type){}
	BUInt32		event;
	BUInt32		type;
};

template <class T> class BQueue;
typedef BQueue<BEvent>	BEventQueue;

class BComms {
public:
	enum Flush { FlushRead = 0, FlushWrite = 1, FlushReadWrite = 2 };

			BComms();
	virtual		~BComms();			///< Calls BComms::disconnect (clears oconnected)

	virtual BError	init();				///< Success
	virtual void	close();			///< Nothing
	virtual const char* name();			///< ""
	virtual BUInt32	byteRate();			///< 0
	virtual BError	setPacketMode(Bool on);		///< ErrorNotAvailable "Packet mode not supported"
	virtual Bool	packetMode();			///< opacketMode
	virtual BError	setTimeout(BTimeout timeout);	///< Stores otimeout
	virtual BError	connect(const char* device);	///< Sets oconnected
	virtual Bool	isConnected();			///< oconnected
	virtual BError	disconnect();			///< Clears oconnected
	virtual void	flush(Flush what);		///< Nothing
	virtual BUInt	writeAvailable();		///< 0
	virtual BError	write(const void* data, BUInt nBytes, BUInt& nWritten) = 0;
	/// Default: write() each chunk in order; stops at the first failure,
	/// whose bytes are not counted. No chunks: success, nothing written.
	virtual BError	writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten);
	virtual BUInt	readAvailable();		///< 0
	virtual BError	read(void* data, BUInt nBytes, BUInt& nRead) = 0;
	virtual BError	wait(BUInt eventSet, BTimeout timeout, BUInt count);	///< Success at once
	virtual void	eventQueue(BEventQueue* queue, BUInt event, BUInt eventSet, BUInt count);
	virtual void	eventEnable(Bool on);

			BComms(const BComms&) = delete;
	BComms&		operator=(const BComms&) = delete;

protected:
	std::atomic<bool> oconnected;	///< Atomic: read by the receive thread, cleared by others
	Bool		opacketMode;
	BTimeout	otimeout;
	BEventQueue*	oeventQueue;
	Bool		oeventEnabled;
	BUInt32		oevent;
	BUInt32		oeventSet;
	BUInt		oeventNum;
};

#endif
