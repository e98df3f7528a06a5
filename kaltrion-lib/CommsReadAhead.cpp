/*******************************************************************************
 *	CommsReadAhead.cpp	Receive buffer and read path of a byte transport
 *******************************************************************************
 */
#include "CommsReadAhead.h"
#include "BTask.h"
#include <limits.h>
#include <string.h>

namespace KaltrionApi {

CommsReadAhead::CommsReadAhead(BUInt size) : obuf(new char[size ? size : 1]), osize(size ? size : 1), ostart(0), oend(0),
	odrained(false), oreceiveCalls(0){
}

CommsReadAhead::~CommsReadAhead(){
	delete [] obuf;
}

BUInt CommsReadAhead::take(void* data, BUInt n){
	BUInt	have = oend - ostart;

	if(n > have)
		n = have;
	memcpy(data, obuf + ostart, n);
	ostart += n;
	if(ostart == oend)
		ostart = oend = 0;
	return n;
}

// Room for new bytes behind those held. The bytes held move to the front first
// when less than half the buffer is left behind them, so the room is never 0
// while available() < size().
char* CommsReadAhead::space(BUInt& n){
	// What is held is usually the start of one packet: moving it is cheap.
	if((ostart > 0) && (osize - oend < osize / 2)){
		memmove(obuf, obuf + ostart, oend - ostart);
		oend -= ostart;
		ostart = 0;
	}
	n = osize - oend;
	return obuf + oend;
}

void CommsReadAhead::clear(){
	ostart = oend = 0;
	odrained = false;
}

// One receive into the buffer: got is the count (0 when nothing was there).
BError CommsReadAhead::fill(Bool block, BUInt& got){
	BUInt	room;
	char*	p = space(room);
	BError	err;

	got = 0;
	err = receive(p, room, block, got);
	oreceiveCalls.store(oreceiveCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	if(got > room)
		got = room;
	if(got){
		oend += got;
		odrained = (got < room);
	}
	else if(!err){
		odrained = true;
	}
	return err;
}

BUInt CommsReadAhead::readAvailable(){
	BUInt	got;

	if(available())
		return available();
	if(odrained){
		odrained = false;
		return 0;
	}
	fill(false, got);
	return available();
}

BError CommsReadAhead::read(void* data, BUInt n, BUInt& done, BTimeout waitTimeout){
	BError	err;
	char*	p = static_cast<char*>(data);

	// What has come is taken at once: waiting until all n bytes are queued can
	// stall a TCP connection for good, as the queued bytes can hold its
	// receive window shut.
	done = take(p, n);
	while(done < n){
		if((err = wait(waitTimeout, 1)))
			break;
		done += take(p + done, n - done);
	}
	return err;
}

BError CommsReadAhead::wait(BTimeout timeout, BUInt num){
	BError		err;
	BWaitSlices	slices(timeout);
	BTimeout	slice;
	BUInt		got;

	// Without a time-out the reader sleeps in the receive itself: one system
	// call per wake-up where the transport allows it (a blocking receive
	// returns at once with what has come, so no receive that does not wait
	// goes before it). A thread that can be interrupted waits in slices
	// instead.
	const Bool	sleepInReceive = (timeout == BTimeoutForever) && !bInterruptible();

	if(num < 1)
		num = 1;
	if(num > osize)
		num = osize;

	while(available() < num){
		if((err = stopped()))
			return err;

		if(sleepInReceive){
			if((err = fill(true, got)))
				return err;
			continue;
		}

		if(!odrained){
			if((err = fill(false, got)))
				return err;
			if(got)
				continue;
		}

		if(!slices.next(slice))
			return BError(-110, slices.interrupted() ? "Interrupted" : "Timeout");
		if(slice == BTimeoutForever)
			slice = BTimeoutForever - 1;
		if((err = waitReadable(slice))){
			if(err.getNumber() == -110)
				continue;		// the slice ended: next() tells whether the wait did
			return err;
		}

		// Readable, ended or failed: the next receive tells which.
		odrained = false;
	}
	return err;
}

int commsPollMs(BTimeout timeout){
	if(timeout == BTimeoutForever)
		return -1;

	BUInt64	ms = (BUInt64(timeout) + 999) / 1000;

	return (ms > INT_MAX) ? INT_MAX : int(ms);
}

}
