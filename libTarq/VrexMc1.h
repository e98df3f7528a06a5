/*******************************************************************************
 *	VrexMc1.h	VrexMc1 packet layer
 *******************************************************************************
 *
 * One end of a VrexMc1 connection over a BComms transport. Every packet is a
 * 16-byte head (VrexMc1PacketHead) followed by a payload: the arguments of a
 * request, or the results and the 40-byte error record (VrexMc1Error) of a
 * reply. A reply whose head has a non-zero error field carries the error
 * record alone.
 *
 * How a call uses the layer (the client stubs follow it):
 *   1. Build the head: magic VrexMc1Magic, length 16 + rounded argument
 *      sizes, addresses from the endpoint, cmd = call id, error 0, checksum 0.
 *   2. packetTx(chunks: head first, then each argument; cmd: the call id, or
 *      0 for a one-way packet, which returns after the write).
 *   3. On success the reply head is in packetRx()->head. Read the results
 *      (error field 0) and the error record with packetRxData.
 *   4. packetRxEnd(): releases the receive thread. A failing packetRxData has
 *      already done so; calling packetRxEnd again then does nothing.
 *
 * Threads and turns:
 *   - Threaded mode: application threads call packetTx, packetRxData and
 *     packetRxEnd; the receive thread (the owner's BTask) calls processRx
 *     whenever the transport has data, and processRequest (request handlers)
 *     runs in that thread. Once processRx has read an awaited reply head it
 *     hands the turn to the caller (reply semaphore) and stays parked until
 *     packetRxEnd or packetAbort, however slowly the reply arrives, so only
 *     one thread reads the transport at any time.
 *   - The reply time-out bounds the whole reply: the caller waits for the
 *     reply's head and every byte of it until one deadline, the time-out
 *     after its request was written; a reply not complete by then ends the
 *     call with ErrorTimeout (the rest of it, if it comes, is passed over
 *     by the receive thread's search for the next head).
 *   - Polled mode: the calling thread does all reading itself inside
 *     packetTx; requests that arrive before the reply are handled in it.
 *   - One call at a time per endpoint: callers serialise their calls (the
 *     layer takes no lock around a call; olockCall is there for callers).
 *   - Every whole packet leaves under the transmit lock olockTx (requests
 *     from packetTx, replies from packetWrite/packetWriteChunks), so packets
 *     written by callers and by the receive thread never interleave.
 *     olockTx is held only for the duration of one write; no other lock of
 *     this layer is taken inside it.
 *
 * Payload reading: the payload of the packet whose head was read last must be
 * read through packetRxData; it never reads past the end of that packet.
 * What a handler or caller leaves unread is skipped by the layer (after
 * processRequest returns, and in packetRxEnd), so the next head is always
 * read from the right place.
 */
#ifndef VrexMc1_h
#define VrexMc1_h

#include "BTypes.h"
#include "BError.h"
#include "BMutex.h"
#include "BComms.h"
#include <atomic>

const BUInt16	VrexMc1Magic = 0x5542;		///< Bytes 0x42 ('B'), 0x55 ('U') on the wire

enum VrexMc1Type {
	VrexMc1TypeRequest = 0,
	VrexMc1TypeReply = 0x8000		///< The reply bit of cmd
};

/// Packet head: 16 bytes, little-endian, no padding.
struct VrexMc1PacketHead {
	BUInt16		magic;			///< VrexMc1Magic
	BUInt16		length;			///< Whole packet, head included
	BUInt16		addressTo;
	BUInt16		addressFrom;
	BUInt16		cmd;			///< Call id; with bit 15 set in its reply
	BInt16		error;			///< Reply: non-zero means only the error record follows
	BUInt32		checksum;		///< Written as 0, not checked
};

/// Head plus the start of the payload. Buffers that hold whole packets are
/// allocated with the endpoint's maximum packet size.
struct VrexMc1Packet {
	VrexMc1PacketHead head;
	BUInt8		data[8];
};

/// The error record that ends every reply: 40 bytes.
struct VrexMc1Error {
	BInt16		number;			///< 0: success
	char		string[32];		///< NUL-terminated, at most 31 characters
	BUInt8		pad[6];
};

static_assert(sizeof(VrexMc1PacketHead) == 16, "VrexMc1PacketHead must be 16 bytes");
static_assert(sizeof(VrexMc1Packet) == 24, "VrexMc1Packet must be 24 bytes");
static_assert(sizeof(VrexMc1Error) == 40, "VrexMc1Error must be 40 bytes");

/// Size of a payload item on the wire: n rounded up to a multiple of 4.
inline unsigned int vrexMc1CommsRoundupLen(unsigned int n){ return (n + 3) & ~3u; }

class VrexMc1Comms {
public:
	/// threaded: replies are read by a receive thread (else by the caller
	/// inside packetTx). maxPacketSize: the longest packet accepted.
			VrexMc1Comms(bool threaded = false, unsigned int maxPacketSize = 512);
	virtual		~VrexMc1Comms();

	/// Set the transport (not owned; null removes it). Only while no call is
	/// in progress and the receive thread is not inside processRx.
	void		setComms(BComms* comms);
	void		setComms(BComms& comms);
	void		setAddress(unsigned short addressTo, unsigned short addressFrom);
	unsigned int	setTimeout(unsigned int timeoutUs);	///< Reply time-out; returns the previous one
	void		setCommsMode(bool halfDuplex);
	BUInt32		getApiVersion();

	/// The receive packet: its head is the head of the packet being read.
	VrexMc1Packet*	packetRx();

	/// Consulted by request dispatchers before serving a request. Success here.
	virtual BError	validate();

	/// Read one head from the transport and dispatch it: an awaited reply
	/// wakes its caller (threaded mode: this thread then reads nothing more
	/// until the caller's packetRxEnd or a packetAbort, however long the
	/// caller takes to read a slowly arriving reply; the wait is a
	/// cancellation point for BTask::stop); a reply nobody
	/// awaits is skipped whole (ErrorData "Currupt packet"); a request goes
	/// to processRequest(). A head with a bad magic or a length below 16 or
	/// above the maximum packet size is rejected and the stream searched for
	/// the next head. Blocks in the transport's read until a whole head has
	/// come (the transport's time-out bounds it). Called by the receive
	/// thread, or by the caller in polled mode; no lock held.
	virtual BError	processRx();

	/// ErrorNotAvailable "No connection" without a transport, else processRequest().
	virtual BError	processRequests();

	/// Serve the request whose head is in packetRx(). Called by processRx in
	/// the reading thread, no lock held; reads its payload with packetRxData
	/// and writes any reply with packetWrite/packetWriteChunks. The base
	/// returns ErrorNotAvailable "No connection" without a transport, else
	/// success (the payload is then skipped by processRx).
	virtual BError	processRequest();

	/// The transport has failed or is being taken away: a caller waiting for
	/// its reply is woken at once and its call fails with err, instead of
	/// waiting out the reply time-out; a caller reading its reply loses the
	/// turn (its further reads fail with "No connection") and the receive
	/// thread waiting for it goes on. Does nothing when no call is in
	/// progress. Called by the receive thread or the disconnecting thread
	/// once the transport can no longer be read; takes only the layer's
	/// state lock, never blocks.
	void		packetAbort(BError err);

			VrexMc1Comms(const VrexMc1Comms&) = delete;
	VrexMc1Comms&	operator=(const VrexMc1Comms&) = delete;

protected:
	/// Send one packet (gather list, head first) under the transmit lock and,
	/// when cmd is not 0, wait for its reply head: threaded, up to the reply
	/// time-out on the reply semaphore; polled, reading the transport itself
	/// until the same deadline, which then also bounds packetRxData and
	/// packetRxEnd for this reply. Fails with ErrorNotAvailable "No
	/// connection", ErrorTimeout "Timeout" or the transport's error; on any
	/// failure the awaited reply is forgotten, so a late reply is skipped.
	/// Called by the caller's thread; blocks up to the reply time-out.
	BError		packetTx(BDataChunk* chunks, unsigned int nChunks, unsigned short cmd);

	/// Read exactly nBytes of the current packet's payload: the caller's
	/// reply in the thread that packetTx handed it to, a request's payload in
	/// the thread that read its head. A count of 0 is success. Reading past
	/// the end of the packet fails with ErrorData, a reply taken away by
	/// packetAbort with ErrorNotAvailable. A failure ends the reply (as
	/// packetRxEnd) so the receive thread goes on. Blocks for the transport's
	/// reads; while reading a reply, never past the reply's deadline (the
	/// reply time-out after packetTx wrote the request): a reply not complete
	/// by then fails with ErrorTimeout "VrexMc1Comms::packetRxData: reply not
	/// complete within the reply time-out". Bytes already come are read.
	BError		packetRxData(void* data, unsigned int nBytes);

	/// The caller has finished with the reply: skips any unread rest of it
	/// (waiting no longer than the reply's deadline) and releases the receive
	/// thread. Does nothing when the calling thread holds
	/// no reply of this endpoint.
	BError		packetRxEnd();

	/// True while a call has been sent and waits for its reply head. For
	/// callers and tests that must know a call is in flight; takes the state
	/// lock, never blocks.
	bool		replyAwaited();

	/// Write one whole packet (a reply built by a request handler) under the
	/// transmit lock; short writes are continued. Called by any thread.
	BError		packetWrite(const void* data, unsigned int nBytes);
	BError		packetWriteChunks(const BDataChunk* chunks, unsigned int nChunks);

	Bool		othreaded;
	BUInt32		oreqSize;		///< Longest packet accepted
	BMutex		olockCall;		///< For callers that share the endpoint
	BMutex		olockTx;		///< Held while one whole packet is written
	BComms*		ocomms;
	BUInt32		oapiVersion;
	Bool		ohalfDuplex;
	std::atomic<BUInt32> otimeout;	///< Reply time-out, µs; read by the receive thread
	BUInt16		oaddressTo;
	BUInt16		oaddressFrom;
	VrexMc1Packet	opacketRxBase;
	VrexMc1Packet*	opacketRx;		///< A subclass may point it to a buffer of oreqSize bytes
	VrexMc1Packet	opacketTxBase;
	VrexMc1Packet*	opacketTx;		///< Ditto; this layer does not write through it
	BUInt		opacketRpcCmd;		///< Reply cmd awaited, 0 when none; under ostateLock
	BSemaphore	opacketRpcSema;		///< Posted when the awaited reply head has been read
	BSemaphore	opacketRpcDoneSema;	///< Posted by packetRxEnd; releases the receive thread
	VrexMc1Error	oerror;			///< The stubs read each reply's error record into it

private:
	BError		writeAll(const BDataChunk* chunks, unsigned int nChunks);
	BError		readAll(void* data, unsigned int nBytes, Bool bounded = false);
	BError		readPayload(void* data, unsigned int nBytes, Bool reply);
	BError		skip(unsigned int nBytes, Bool bounded = false);
	BError		readHead();
	BError		waitReplyPolled();
	BTimeout	replyTimeLeft();
	void		forgetCall();
	bool		takeAbort(BError& err);

	BMutex		ostateLock;		///< Guards opacketRpcCmd between caller and receive thread
	BUInt32		orxRemain;		///< Payload bytes of the current packet not yet read
	BUInt64		oreplyDeadline;		///< Caller's: monotonic µs by which its reply must be read; 0: none
	std::atomic<bool> oreplyHeld;		///< The caller's turn to read its reply; changed under ostateLock
	bool		oaborted;		///< The reply semaphore was posted by packetAbort; under ostateLock
	BError		oabortError;		///< The error packetAbort gave; under ostateLock
};

#endif
