/*******************************************************************************
 *	VrexMc1.cpp	VrexMc1 packet layer
 *******************************************************************************
 */
#include "VrexMc1.h"
#include "BTask.h"
#include <string.h>

namespace {

const BUInt	headSize = sizeof(VrexMc1PacketHead);

// A transport that reports success without moving a byte this many times in
// a row is treated as broken rather than looped on for ever.
const int	maxIdleTries = 3;

// The hand-overs between a caller and the receive thread (the reply head
// read, the reply ended) come within microseconds on a fast link: each side
// looks for the other this long before it sleeps, which spares both a sleep
// and a wake-up per call.
const BUInt	spinUs = 50;

BError noConnection(){
	return BError(ErrorNotAvailable, "No connection");
}

BError corruptPacket(){
	return BError(ErrorData, "Currupt packet");
}

BError replyTimeout(){
	return BError(ErrorTimeout, "VrexMc1Comms::packetRxData: reply not complete within the reply time-out");
}

// The endpoint whose reply the calling thread holds, from the packetTx that
// handed it over until its packetRxEnd. It tells the caller's reads of its
// reply from the reading thread's reads of a request's payload.
thread_local const VrexMc1Comms*	tReplyHolder = 0;

}

VrexMc1Comms::VrexMc1Comms(bool threaded, unsigned int maxPacketSize)
	: othreaded(threaded), oreqSize(maxPacketSize), olockCall(BMutex::Normal), olockTx(BMutex::Normal), ocomms(0),
	oapiVersion(0), ohalfDuplex(false), otimeout(2000000), oaddressTo(0), oaddressFrom(0),
	opacketRx(&opacketRxBase), opacketTx(&opacketTxBase), opacketRpcCmd(0),
	ostateLock(BMutex::Normal), orxRemain(0), oreplyDeadline(0), oreplyHeld(false), oaborted(false){
	memset(&opacketRxBase, 0, sizeof(opacketRxBase));
	memset(&opacketTxBase, 0, sizeof(opacketTxBase));
	memset(&oerror, 0, sizeof(oerror));
}

VrexMc1Comms::~VrexMc1Comms(){
}

void VrexMc1Comms::setComms(BComms* comms){
	ocomms = comms;
	orxRemain = 0;
}

void VrexMc1Comms::setComms(BComms& comms){
	setComms(&comms);
}

void VrexMc1Comms::setAddress(unsigned short addressTo, unsigned short addressFrom){
	oaddressTo = addressTo;
	oaddressFrom = addressFrom;
}

unsigned int VrexMc1Comms::setTimeout(unsigned int timeoutUs){
	unsigned int	old = otimeout;

	otimeout = timeoutUs;
	return old;
}

void VrexMc1Comms::setCommsMode(bool halfDuplex){
	ohalfDuplex = halfDuplex;
}

BUInt32 VrexMc1Comms::getApiVersion(){
	return oapiVersion;
}

VrexMc1Packet* VrexMc1Comms::packetRx(){
	return opacketRx;
}

BError VrexMc1Comms::validate(){
	return BError();
}

BError VrexMc1Comms::processRequests(){
	if(!ocomms)
		return noConnection();
	return processRequest();
}

BError VrexMc1Comms::processRequest(){
	if(!ocomms)
		return noConnection();
	return BError();
}

BError VrexMc1Comms::writeAll(const BDataChunk* chunks, unsigned int nChunks){
	BError	err;
	BUInt	total = 0;
	BUInt	written = 0;
	BUInt	skipped = 0;
	int	idle = 0;

	for(unsigned int c = 0; c < nChunks; c++)
		total += chunks[c].size;

	if((err = ocomms->writeChunks(chunks, nChunks, written)))
		return err;
	if(written >= total)
		return err;

	// Short write: the rest of the packet follows, chunk by chunk.
	for(unsigned int c = 0; c < nChunks; c++){
		const char*	p = static_cast<const char*>(chunks[c].data);
		BUInt		size = chunks[c].size;
		BUInt		done;

		if(skipped + size <= written){
			skipped += size;
			continue;
		}
		done = (written > skipped) ? (written - skipped) : 0;
		skipped += size;
		while(done < size){
			BUInt	n = 0;

			if((err = ocomms->write(p + done, size - done, n)))
				return err;
			if(n == 0){
				if(++idle >= maxIdleTries)
					return BError(ErrorComms, "VrexMc1Comms: write made no progress");
				continue;
			}
			idle = 0;
			done += (n > size - done) ? (size - done) : n;
		}
		written = skipped;
	}
	return err;
}

// bounded: the caller reading its reply. It then never waits past the reply's
// deadline (the reply time-out after the request was sent) and asks the
// transport only for bytes that have come, whether the transport's own reads
// have a time-out or not (a serial line's read waits for all it was asked
// for): a unit that stops in the middle of a reply, or drips it a byte at a
// time, cannot hold the caller, and with it the receive thread, for longer.
// Bytes that have come are taken even after the deadline: only waiting ends.
BError VrexMc1Comms::readAll(void* data, unsigned int nBytes, Bool bounded){
	BError	err;
	char*	p = static_cast<char*>(data);
	BUInt	done = 0;
	int	idle = 0;

	while(done < nBytes){
		BUInt	want = nBytes - done;
		BUInt	n = 0;

		if(bounded){
			BUInt	available = ocomms->readAvailable();

			if(!available){
				if((err = ocomms->wait(BEventWaitRead, replyTimeLeft(), 1))){
					// Transports tell a time-out as -110 or ErrorTimeout.
					if((err.getNumber() == -110) || (err.getNumber() == ErrorTimeout))
						return replyTimeout();
					return err;
				}
				available = ocomms->readAvailable();
			}
			if(available && (available < want))
				want = available;
		}
		if((err = ocomms->read(p + done, want, n)))
			return err;
		if(n == 0){
			if(++idle >= maxIdleTries)
				return BError(ErrorComms, "VrexMc1Comms: read made no progress");
			continue;
		}
		idle = 0;
		done += (n > want) ? want : n;
	}
	return err;
}

BError VrexMc1Comms::skip(unsigned int nBytes, Bool bounded){
	BError	err;
	char	buf[256];

	while(nBytes){
		unsigned int	n = (nBytes > sizeof(buf)) ? sizeof(buf) : nBytes;

		if((err = readAll(buf, n, bounded)))
			return err;
		nBytes -= n;
	}
	return err;
}

BError VrexMc1Comms::readHead(){
	BError			err;
	BUInt8*			b = reinterpret_cast<BUInt8*>(&opacketRx->head);
	VrexMc1PacketHead&	h = opacketRx->head;
	BUInt			dropped = 0;

	if((err = readAll(b, headSize)))
		return err;

	auto valid = [&]{ return (h.magic == VrexMc1Magic) && (h.length >= headSize) && (h.length <= oreqSize); };

	if(valid())
		return err;
	if(ocomms->packetMode())
		return BError(ErrorData, "VrexMc1 packet data error");

	// Resynchronise: the next head starts at the next 0x42 0x55 pair in the
	// bytes read, or at a 0x42 in the last byte. The first byte is skipped
	// always, so a head with a valid magic but a bad length is passed over.
	// Limited so that a stream of garbage returns control to the caller now
	// and then.
	for(;;){
		BUInt	i;

		for(i = 1; i < headSize; i++){
			if((b[i] == 0x42) && ((i == headSize - 1) || (b[i + 1] == 0x55)))
				break;
		}
		if((i == headSize) || (dropped + i > oreqSize + headSize))
			return corruptPacket();

		memmove(b, b + i, headSize - i);
		dropped += i;
		if((err = readAll(b + headSize - i, i)))
			return err;
		if(valid())
			return err;
	}
}

BError VrexMc1Comms::processRx(){
	BError	err;
	BUInt	cmd;
	bool	matched = false;

	if(!ocomms)
		return noConnection();

	orxRemain = 0;
	if((err = readHead()))
		return err;

	orxRemain = opacketRx->head.length - headSize;
	cmd = opacketRx->head.cmd;

	if(cmd & VrexMc1TypeReply){
		ostateLock.lock();
		if(opacketRpcCmd && (cmd == opacketRpcCmd)){
			opacketRpcCmd = 0;
			while(opacketRpcDoneSema.wait(0))
				;
			oreplyHeld = true;
			opacketRpcSema.set();
			matched = true;
		}
		ostateLock.unlock();

		if(matched){
			// The turn to read the transport is now the caller's. This thread
			// reads nothing more until the caller has ended the reply (its own
			// reads are bounded by the transport's time-out, however slowly
			// the reply comes) or packetAbort takes the transport away: two
			// readers would tear the stream apart.
			if(othreaded){
				BTaskCancelScope	cancel;

				opacketRpcDoneSema.waitSpin(BTimeoutForever, spinUs);
			}
			return err;
		}

		// Nobody waits for it (a late reply): skip it whole, so that bytes of
		// its payload are never taken for a head.
		if((err = skip(orxRemain)))
			return err;
		orxRemain = 0;
		return corruptPacket();
	}

	err = processRequest();

	// Whatever the handler left unread is skipped, so the next head is read
	// from its place.
	if(orxRemain && ocomms){
		BError	e = skip(orxRemain);

		if(!err)
			err = e;
		orxRemain = 0;
	}
	return err;
}

void VrexMc1Comms::packetAbort(BError err){
	Bool	release = false;

	ostateLock.lock();
	if(opacketRpcCmd){
		opacketRpcCmd = 0;
		oaborted = true;
		oabortError = err;
		opacketRpcSema.set();
	}

	// A caller reading its reply from the transport that goes away: its
	// further reads fail, and the receive thread waiting for it goes on.
	if(oreplyHeld){
		oreplyHeld = false;
		release = othreaded;
	}
	ostateLock.unlock();
	if(release)
		opacketRpcDoneSema.set();
}

// True when the reply semaphore just taken was posted by packetAbort, not by
// a reply head: err is then the reason.
bool VrexMc1Comms::takeAbort(BError& err){
	bool	aborted;

	ostateLock.lock();
	aborted = oaborted;
	if(aborted){
		err = oabortError;
		oaborted = false;
		oabortError = BError();
	}
	ostateLock.unlock();
	return aborted;
}

void VrexMc1Comms::forgetCall(){
	BError	abortErr;

	ostateLock.lock();
	if(opacketRpcCmd){
		opacketRpcCmd = 0;
		ostateLock.unlock();
		return;
	}
	ostateLock.unlock();

	// The reply head was already taken: release its reader.
	if(opacketRpcSema.wait(0) && !takeAbort(abortErr)){
		tReplyHolder = this;
		packetRxEnd();
	}
}

BError VrexMc1Comms::waitReplyPolled(){
	BError		err;
	bool		forever = (oreplyDeadline == 0);
	long long	deadline = (long long)oreplyDeadline;

	for(;;){
		if(opacketRpcSema.wait(0)){
			if(takeAbort(err))
				return err;
			tReplyHolder = this;
			return BError();
		}

		long long	left = deadline - (long long)bMonotonicUs();

		if(!forever && (left <= 0)){
			forgetCall();
			return BError(ErrorTimeout, "Timeout");
		}

		// The transport's wait ends early when the thread is interrupted.
		if((err = ocomms->wait(BEventWaitRead, forever ? BTimeoutForever : (BTimeout)left, 1))){
			forgetCall();
			return bInterrupted() ? BError(ErrorTimeout, "Interrupted") : err;
		}

		while(ocomms->readAvailable()){
			err = processRx();

			// A packet lost to corruption, or a late reply skipped, does not end
			// this call: its own reply can still come. Transport failures do.
			if(err && (err.getNumber() != ErrorData)){
				forgetCall();
				return err;
			}
			if(opacketRpcSema.wait(0)){
				if(takeAbort(err))
					return err;
				tReplyHolder = this;
				return BError();
			}
			if(!forever && ((long long)bMonotonicUs() >= deadline))
				break;
		}
	}
}

BError VrexMc1Comms::packetTx(BDataChunk* chunks, unsigned int nChunks, unsigned short cmd){
	BError	err;

	if(!ocomms)
		return noConnection();

	// A caller that did not end its previous reply would keep the receive
	// thread parked: end it now (callers serialise their calls, so no other
	// thread is reading it).
	if(oreplyHeld){
		tReplyHolder = this;
		packetRxEnd();
	}
	else if(tReplyHolder == this){
		tReplyHolder = 0;		// a reply packetAbort took away
	}

	if(cmd){
		ostateLock.lock();
		while(opacketRpcSema.wait(0))
			;
		oaborted = false;
		oabortError = BError();
		opacketRpcCmd = cmd | VrexMc1TypeReply;
		ostateLock.unlock();
	}

	olockTx.lock();
	err = writeAll(chunks, nChunks);
	olockTx.unlock();

	if(err){
		if(cmd)
			forgetCall();
		return err;
	}
	if(!cmd)
		return err;

	// The reply time-out bounds the whole reply, from here to its last byte.
	BTimeout	timeout = otimeout;

	oreplyDeadline = (timeout == BTimeoutForever) ? 0 : (bMonotonicUs() + timeout);
	if(!othreaded)
		return waitReplyPolled();

	BWaitSlices	slices(timeout);
	BTimeout	t;

	while(slices.next(t)){
		if(opacketRpcSema.waitSpin(t, spinUs)){
			if(takeAbort(err))
				return err;
			tReplyHolder = this;
			return err;
		}
	}

	// Timed out or interrupted: a reply that comes later is skipped.
	ostateLock.lock();
	if(opacketRpcCmd){
		opacketRpcCmd = 0;
		ostateLock.unlock();
		return BError(ErrorTimeout, slices.interrupted() ? "Interrupted" : "Timeout");
	}
	ostateLock.unlock();

	// The reply head (or an abort) came just as the wait ended; it was posted
	// under the lock.
	opacketRpcSema.wait(0);
	if(takeAbort(err))
		return err;
	tReplyHolder = this;
	return err;
}

BError VrexMc1Comms::readPayload(void* data, unsigned int nBytes, Bool reply){
	BError	err;

	if(nBytes > orxRemain)
		return BError(ErrorData, "VrexMc1Comms::packetRxData: read past the end of the packet");
	if((err = readAll(data, nBytes, reply))){
		// The stream's position is unknown after a failed read: skip nothing.
		orxRemain = 0;
		return err;
	}
	orxRemain -= nBytes;
	return err;
}

BError VrexMc1Comms::packetRxData(void* data, unsigned int nBytes){
	BError	err;

	if(!ocomms)
		return noConnection();
	if(nBytes == 0)
		return err;

	// A request's payload, read by the thread that read its head.
	if(tReplyHolder != this)
		return readPayload(data, nBytes, false);

	// The caller's reply: read only while the turn is still the caller's.
	if(!oreplyHeld.load()){
		tReplyHolder = 0;
		return noConnection();
	}
	if((err = readPayload(data, nBytes, true)))
		packetRxEnd();
	return err;
}

BError VrexMc1Comms::packetRxEnd(){
	BError	err;
	Bool	held;

	if(tReplyHolder != this)
		return err;
	tReplyHolder = 0;

	if(oreplyHeld.load() && orxRemain && ocomms)
		err = skip(orxRemain, true);
	orxRemain = 0;

	ostateLock.lock();
	held = oreplyHeld;
	oreplyHeld = false;
	ostateLock.unlock();

	if(held && othreaded)
		opacketRpcDoneSema.set();
	return err;
}

// What is left of the reply's time-out: BTimeoutForever without one, 0 once it
// has passed (a wait then only looks whether bytes have come).
BTimeout VrexMc1Comms::replyTimeLeft(){
	BUInt64	now;

	if(!oreplyDeadline)
		return BTimeoutForever;
	now = bMonotonicUs();
	if(now >= oreplyDeadline)
		return 0;
	return ((oreplyDeadline - now) >= BTimeoutForever) ? (BTimeoutForever - 1) : BTimeout(oreplyDeadline - now);
}

bool VrexMc1Comms::replyAwaited(){
	bool	awaited;

	ostateLock.lock();
	awaited = (opacketRpcCmd != 0);
	ostateLock.unlock();
	return awaited;
}

BError VrexMc1Comms::packetWrite(const void* data, unsigned int nBytes){
	BDataChunk	chunk(const_cast<void*>(data), nBytes);

	return packetWriteChunks(&chunk, 1);
}

BError VrexMc1Comms::packetWriteChunks(const BDataChunk* chunks, unsigned int nChunks){
	BError	err;

	if(!ocomms)
		return noConnection();
	olockTx.lock();
	err = writeAll(chunks, nChunks);
	olockTx.unlock();
	return err;
}
