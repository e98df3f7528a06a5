/*******************************************************************************
 *	BComms.cpp	Abstract byte transport
 *******************************************************************************
 */
#include "BComms.h"

BComms::BComms() : oconnected(false), opacketMode(false), otimeout(BTimeoutForever), oeventQueue(0),
	oeventEnabled(false), oevent(0), oeventSet(0), oeventNum(0){
}

BComms::~BComms(){
	BComms::disconnect();
}

BError BComms::init(){
	return BError();
}

void BComms::close(){
}

const char* BComms::name(){
	return "";
}

BUInt32 BComms::byteRate(){
	return 0;
}

BError BComms::setPacketMode(Bool){
	return BError(ErrorNotAvailable, "Packet mode not supported");
}

Bool BComms::packetMode(){
	return opacketMode;
}

BError BComms::setTimeout(BTimeout timeout){
	otimeout = timeout;
	return BError();
}

BError BComms::connect(const char*){
	oconnected = true;
	return BError();
}

Bool BComms::isConnected(){
	return oconnected;
}

BError BComms::disconnect(){
	oconnected = false;
	return BError();
}

void BComms::flush(Flush){
}

BUInt BComms::writeAvailable(){
	return 0;
}

BError BComms::writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten){
	BError	err;
	BUInt	n;

	nWritten = 0;
	for(BUInt c = 0; c < nChunks; c++){
		const char*	p = static_cast<const char*>(chunks[c].data);
		BUInt		done = 0;

		// A short write is continued within its chunk, so the bytes of the
		// next chunk never overtake the rest of this one. A write that makes
		// no progress ends the list with the count so far.
		while(done < chunks[c].size){
			n = 0;
			if((err = write(p + done, chunks[c].size - done, n)))
				return err;
			if(n == 0)
				return err;
			if(n > chunks[c].size - done)
				n = chunks[c].size - done;
			done += n;
			nWritten += n;
		}
	}
	return err;
}

BUInt BComms::readAvailable(){
	return 0;
}

BError BComms::wait(BUInt, BTimeout, BUInt){
	return BError();
}

void BComms::eventQueue(BEventQueue* queue, BUInt event, BUInt eventSet, BUInt count){
	oeventQueue = queue;
	oevent = event;
	oeventSet = eventSet;
	oeventNum = count;
	oeventEnabled = true;
}

void BComms::eventEnable(Bool on){
	oeventEnabled = on;
}
