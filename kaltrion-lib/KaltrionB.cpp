/*******************************************************************************
 *	KaltrionB.cpp	Kaltrion: constructor and client stubs
 *******************************************************************************
 */
#include "KaltrionB.h"
#include "BMutex.h"
#include <string.h>
#include <vector>

namespace KaltrionApi {

const BUInt32	apiVersion = 0;

namespace {

// These are the sizes of the packet head and of the error record that ends every reply.
// callRequest checks each reply's length against them.
const BUInt	headSize = sizeof(VrexMc1PacketHead);
const BUInt	errorSize = sizeof(VrexMc1Error);

// The largest request of fixed size (setAwgWaveform, fileWrite): never refused, whatever the
// endpoint's own packet size.
const BUInt	requestFixedMax = 540;

// A 1-byte value in its 4-byte slot; the caller's object is never read past its one byte.
class Slot8 {
public:
			// Only the one byte of v goes into the slot, and zeros fill the rest. A Bool or enum
			// argument is converted to BUInt8 first, so its own size never reaches the wire.
			Slot8(BUInt8 v){ ob[0] = v; ob[1] = ob[2] = ob[3] = 0; }
	BDataChunk	chunk(){ return BDataChunk(ob, 4); }
	BUInt8		ob[4];
};

// A string in its slot: characters, NUL, zeros to a multiple of 4.
class SlotString {
public:
			// The slot length is n + 1 rounded up to 4. For example, n = 0 gives 4 zero bytes, n =
			// 3 gives 4 (three characters and the NUL) and n = 4 gives 8. The vector is
			// zero-filled before the copy, so the NUL and the padding need no writes of their own.
			SlotString(const BString& s){
				BUInt n = s.len();
				ob.assign((n + 4) & ~3u, 0);
				if(n)
					memcpy(ob.data(), s.retStr(), n);
			}
	BDataChunk	chunk(){ return BDataChunk(ob.data(), ob.size()); }
	std::vector<char> ob;
};

// The endpoint whose request stub this thread is inside, if any. In polled mode the handlers of
// requests that arrive before a reply run inside the stub, in its thread, with the call lock held.
thread_local const void* tlsCallEndpoint = 0;

class CallMark {
public:
			// Marks this thread as inside a stub for endpoint and puts the previous mark back on
			// exit. A handler that calls a different endpoint from inside a call marks that one,
			// and the outer stub's mark returns afterwards.
			CallMark(const void* endpoint) : oprevious(tlsCallEndpoint){ tlsCallEndpoint = endpoint; }
			~CallMark(){ tlsCallEndpoint = oprevious; }
private:
	const void*	oprevious;
};

template <class T> BDataChunk chunkOf(const T& v){
	// The chunk refers to v with sizeof(T) bytes, so v must outlive the chunk. The stubs keep
	// every such object on their own frame for the whole call.
	return BDataChunk(const_cast<void*>(static_cast<const void*>(&v)), sizeof(T));
}

}

Kaltrion::Kaltrion(Bool threaded, BUInt reqSize) : VrexMc1Comms(threaded, reqSize){
	// Each buffer holds at least one whole packet: the receive side at least a VrexMc1Packet, the
	// transmit side at least KaltrionReplySizeMax.
	orxSize = reqSize;
	if(orxSize < sizeof(VrexMc1Packet))
		orxSize = sizeof(VrexMc1Packet);
	otxSize = reqSize;
	if(otxSize < KaltrionReplySizeMax)
		otxSize = KaltrionReplySizeMax;

	oapiVersion = 2;
	// Allocated as zero-filled BUInt64 words, rounded up, so each packet is 8-byte aligned. For
	// example, 1001 bytes takes (1001 + 7) / 8 = 126 words.
	orxBuffer = new BUInt64[(orxSize + 7) / 8]();
	otxBuffer = new BUInt64[(otxSize + 7) / 8]();
	// From here on the base class's packet pointers refer to these buffers instead of its own
	// packets.
	opacketRx = reinterpret_cast<VrexMc1Packet*>(orxBuffer);
	opacketTx = reinterpret_cast<VrexMc1Packet*>(otxBuffer);
}

Kaltrion::~Kaltrion(){
	// The pointers go back to the base class's own packets before the buffers are freed, so they
	// never refer to freed memory while the VrexMc1Comms part is destroyed afterwards.
	opacketRx = &opacketRxBase;
	opacketTx = &opacketTxBase;
	delete [] orxBuffer;
	delete [] otxBuffer;
}

BError Kaltrion::callRequest(const char* name, BUInt16 cmd, const BDataChunk* in, BUInt numIn, const BDataChunk* out, BUInt numOut, Bool* outputsRead){
	// A handler that calls its own endpoint from inside a call would wait for the call lock its
	// own thread holds.
	if(tlsCallEndpoint == this)
		return BError(ErrorMisc, BString("Kaltrion::") + name + ": call from a handler inside a call on the same unit");

	// The re-entry check comes before this lock because taking olockCall from a handler of this
	// same endpoint would wait on itself. The mark is set only once the lock is held.
	BMutexLock		lock(olockCall, 1);
	CallMark		mark(this);
	BError			err;
	VrexMc1PacketHead	head;
	BDataChunk		chunks[4];
	BUInt			outLength = 0;
	VrexMc1Error		rec;

	// A request longer than requestFrame allows is refused before anything is sent.
	if(!requestFrame(cmd, in, numIn, head, chunks))
		return BError(ErrorParam, BString("Kaltrion::") + name + ": request too long");

	// 1 + numIn chunks go out: the head, then the inputs in order.
	if((err = packetTx(chunks, 1 + numIn, cmd)))
		return err;

	// The reply head is now in the receive packet; the receiving side waits for packetRxEnd().
	VrexMc1PacketHead	rhead;
	memcpy(&rhead, &opacketRx->head, sizeof(rhead));

	for(BUInt i = 0; i < numOut; i++)
		outLength += out[i].size;

	// An error reply carries no outputs, only the head and the error record. For getChannelConfig,
	// a good reply is headSize + sizeof(ChannelConfig) + errorSize bytes and an error reply is
	// headSize + errorSize bytes. Any other length, whatever the error flag says, is ErrorData.
	BUInt expect = headSize + (rhead.error ? 0 : outLength) + errorSize;
	if(rhead.length != expect){
		packetRxEnd();		// skips the rest of the reply
		return BError(ErrorData, BString("Kaltrion::") + name + ": reply length " + BUInt(rhead.length) + ", expected " + BUInt(expect));
	}

	if(!rhead.error){
		// Outputs are read in order straight into the caller's objects. A failed read ends the
		// reply but leaves the outputs already read filled in. outputsRead is set only after all
		// of them are read.
		for(BUInt i = 0; i < numOut; i++){
			if((err = packetRxData(out[i].data, out[i].size))){
				packetRxEnd();
				return err;
			}
		}
		if(outputsRead)
			*outputsRead = true;
	}
	if((err = packetRxData(&rec, sizeof(rec)))){
		packetRxEnd();
		return err;
	}
	// The last error record is kept in oerror, whatever its number.
	oerror = rec;
	packetRxEnd();

	BString text(rec.string, strnlen(rec.string, sizeof(rec.string)));
	// A reply flagged as an error but with number 0 would otherwise read as success, so it becomes
	// ErrorMisc, with its own text when the unit sent none. In every other case the record's
	// number decides, so number 0 is success.
	if(rhead.error && (rec.number == 0)){
		if(text.len() == 0)
			text = BString("Kaltrion::") + name + ": error reply without error number";
		return BError(ErrorMisc, text);
	}
	return BError(rec.number, text);
}

void Kaltrion::callOneWay(BUInt16 cmd, const BDataChunk* in, BUInt numIn){
	VrexMc1PacketHead	head;
	BDataChunk		chunks[4];

	// A framing or send failure is dropped, since the one-way stubs return nothing. 0 goes where
	// callRequest passes cmd, and no reply is read.
	if(requestFrame(cmd, in, numIn, head, chunks))
		packetTx(chunks, 1 + numIn, 0);
}

// Fills head and chunks (head, then the numIn inputs, at most 3) for a request; false when the
// request is longer than the endpoint accepts.
Bool Kaltrion::requestFrame(BUInt16 cmd, const BDataChunk* in, BUInt numIn, VrexMc1PacketHead& head, BDataChunk* chunks){
	BUInt	length = headSize;
	// The limit is the endpoint's request size, but never below requestFixedMax and never above
	// 0xFFFF. For example, oreqSize 256 gives 540, so setAwgWaveform and fileWrite still fit, and
	// oreqSize 100000 gives 65535.
	BUInt	limit = oreqSize > requestFixedMax ? oreqSize : requestFixedMax;

	if(limit > 0xFFFF)
		limit = 0xFFFF;
	for(BUInt i = 0; i < numIn; i++)
		length += in[i].size;
	if(length > limit)
		return false;

	// The head is zeroed first, so any field not set below goes out as zero.
	memset(&head, 0, sizeof(head));
	head.magic = VrexMc1Magic;
	head.length = length;
	head.addressTo = oaddressTo;
	head.addressFrom = oaddressFrom;
	head.cmd = cmd;
	// chunks needs room for 1 + numIn entries. Every stub passes at most three inputs and uses a
	// four-entry array.
	chunks[0] = chunkOf(head);
	for(BUInt i = 0; i < numIn; i++)
		chunks[1 + i] = in[i];
	return true;
}

// Client stubs

BError Kaltrion::getNodeInfo(NodeInfo& nodeInfo){
	// Getters pass no inputs and one output. The reply must carry exactly sizeof(NodeInfo) bytes
	// of output, or callRequest fails with ErrorData.
	BDataChunk out[] = { chunkOf(nodeInfo) };
	return callRequest("getNodeInfo", KaltrionCallGetNodeInfo, 0, 0, out, 1);
}

BError Kaltrion::login(const BString& userid, const BString& password){
	// Each string goes in its own padded, NUL-ended slot, in the order the arguments are given.
	SlotString	u(userid);
	SlotString	p(password);
	BDataChunk	in[] = { u.chunk(), p.chunk() };
	return callRequest("login", KaltrionCallLogin, in, 2, 0, 0);
}

BError Kaltrion::logout(){
	return callRequest("logout", KaltrionCallLogout, 0, 0, 0, 0);
}

BError Kaltrion::changePassword(const BString& userid, const BString& oldPassword, const BString& newPassword){
	SlotString	u(userid);
	SlotString	o(oldPassword);
	SlotString	n(newPassword);
	BDataChunk	in[] = { u.chunk(), o.chunk(), n.chunk() };
	return callRequest("changePassword", KaltrionCallChangePassword, in, 3, 0, 0);
}

void Kaltrion::factoryReset(const Bool& bootLoader, const Bool& resetConfig){
	// The call is one-way: no reply is read and nothing is returned, so a failure is not seen
	// here.
	Slot8		b(bootLoader);
	Slot8		r(resetConfig);
	BDataChunk	in[] = { b.chunk(), r.chunk() };
	callOneWay(KaltrionCallFactoryReset, in, 2);
}

void Kaltrion::sendTime(const BTimeUs& time){
	BDataChunk	in[] = { chunkOf(time) };
	callOneWay(KaltrionCallSendTime, in, 1);
}

BError Kaltrion::setMode(const Mode& mode){
	// The mode is narrowed to one byte in a 4-byte slot.
	Slot8		m(mode);
	BDataChunk	in[] = { m.chunk() };
	return callRequest("setMode", KaltrionCallSetMode, in, 1, 0, 0);
}

BError Kaltrion::getStatus(NodeStatus& nodeStatus){
	BDataChunk out[] = { chunkOf(nodeStatus) };
	return callRequest("getStatus", KaltrionCallGetStatus, 0, 0, out, 1);
}

void Kaltrion::sendStatus(const NodeStatus& nodeStatus){
	BDataChunk	in[] = { chunkOf(nodeStatus) };
	callOneWay(KaltrionCallSendStatus, in, 1);
}

BError Kaltrion::getInformation(Information& info){
	BDataChunk out[] = { chunkOf(info) };
	return callRequest("getInformation", KaltrionCallGetInformation, 0, 0, out, 1);
}

BError Kaltrion::getInfoBlock(InfoBlock& infoBlock){
	BDataChunk out[] = { chunkOf(infoBlock) };
	return callRequest("getInfoBlock", KaltrionCallGetInfoBlock, 0, 0, out, 1);
}

BError Kaltrion::getChannelConfig(const BUInt32& channelNumber, ChannelConfig& channelConfig){
	BDataChunk	in[] = { chunkOf(channelNumber) };
	BDataChunk	out[] = { chunkOf(channelConfig) };
	return callRequest("getChannelConfig", KaltrionCallGetChannelConfig, in, 1, out, 1);
}

BError Kaltrion::setChannelConfig(const BUInt32& channelNumber, const ChannelConfig& channelConfig){
	BDataChunk	in[] = { chunkOf(channelNumber), chunkOf(channelConfig) };
	return callRequest("setChannelConfig", KaltrionCallSetChannelConfig, in, 2, 0, 0);
}

BError Kaltrion::setChannelConfigFull(const BUInt64& key, const BUInt32& channelNumber, const ChannelConfig& channelConfig){
	BDataChunk	in[] = { chunkOf(key), chunkOf(channelNumber), chunkOf(channelConfig) };
	return callRequest("setChannelConfigFull", KaltrionCallSetChannelConfigFull, in, 3, 0, 0);
}

BError Kaltrion::getConfig(Configuration& config){
	BDataChunk out[] = { chunkOf(config) };
	return callRequest("getConfig", KaltrionCallGetConfig, 0, 0, out, 1);
}

BError Kaltrion::setConfig(const Configuration& config){
	BDataChunk	in[] = { chunkOf(config) };
	return callRequest("setConfig", KaltrionCallSetConfig, in, 1, 0, 0);
}

BError Kaltrion::getMeasurementConfig(const Bool& saved, MeasurementConfig& measurementConfig){
	// The flag goes as a one-byte slot. The whole MeasurementConfig is the only output.
	Slot8		s(saved);
	BDataChunk	in[] = { s.chunk() };
	BDataChunk	out[] = { chunkOf(measurementConfig) };
	return callRequest("getMeasurementConfig", KaltrionCallGetMeasurementConfig, in, 1, out, 1);
}

BError Kaltrion::setMeasurementConfig(const Bool& save, const MeasurementConfig& measurementConfig){
	Slot8		s(save);
	BDataChunk	in[] = { s.chunk(), chunkOf(measurementConfig) };
	return callRequest("setMeasurementConfig", KaltrionCallSetMeasurementConfig, in, 2, 0, 0);
}

BError Kaltrion::sendDataEnable(const BUInt8& sendSet){
	Slot8		s(sendSet);
	BDataChunk	in[] = { s.chunk() };
	return callRequest("sendDataEnable", KaltrionCallSendDataEnable, in, 1, 0, 0);
}

// The reply must fill the whole DataBlock. Its expected size is sizeof(DataBlock), not the number
// of samples inside it.
BError Kaltrion::measure(const DataType& dataType, DataBlock& dataBlock){
	Slot8		t(dataType);
	BDataChunk	in[] = { t.chunk() };
	BDataChunk	out[] = { chunkOf(dataBlock) };
	return callRequest("measure", KaltrionCallMeasure, in, 1, out, 1);
}

void Kaltrion::sendInfo(const InfoBlock& infoBlock){
	BDataChunk	in[] = { chunkOf(infoBlock) };
	callOneWay(KaltrionCallSendInfo, in, 1);
}

void Kaltrion::sendData(const DataBlock& dataBlock){
	BDataChunk	in[] = { chunkOf(dataBlock) };
	callOneWay(KaltrionCallSendData, in, 1);
}

void Kaltrion::sendChannelConfig(const ChannelConfig& channelConfig){
	BDataChunk	in[] = { chunkOf(channelConfig) };
	callOneWay(KaltrionCallSendChannelConfig, in, 1);
}

BError Kaltrion::getAwgConfig(const Bool& saved, AwgConfig& awgConfig){
	Slot8		s(saved);
	BDataChunk	in[] = { s.chunk() };
	BDataChunk	out[] = { chunkOf(awgConfig) };
	return callRequest("getAwgConfig", KaltrionCallGetAwgConfig, in, 1, out, 1);
}

BError Kaltrion::setAwgConfig(const Bool& save, const AwgConfig& awgConfig){
	Slot8		s(save);
	BDataChunk	in[] = { s.chunk(), chunkOf(awgConfig) };
	return callRequest("setAwgConfig", KaltrionCallSetAwgConfig, in, 2, 0, 0);
}

BError Kaltrion::setAwgWaveform(const BUInt32& chan, const BUInt32& pos, const FileData& dataBlock){
	// Three fixed-size inputs, the case requestFixedMax is sized for, so this request is never
	// refused as too long.
	BDataChunk	in[] = { chunkOf(chan), chunkOf(pos), chunkOf(dataBlock) };
	return callRequest("setAwgWaveform", KaltrionCallSetAwgWaveform, in, 3, 0, 0);
}

BError Kaltrion::setAnalogueOut(const BUInt32& chan, const BFloat32& value){
	BDataChunk	in[] = { chunkOf(chan), chunkOf(value) };
	return callRequest("setAnalogueOut", KaltrionCallSetAnalogueOut, in, 2, 0, 0);
}

BError Kaltrion::setDigital(const BUInt32& bits){
	BDataChunk	in[] = { chunkOf(bits) };
	return callRequest("setDigital", KaltrionCallSetDigital, in, 1, 0, 0);
}

BError Kaltrion::getDigital(BUInt32& bits){
	BDataChunk	out[] = { chunkOf(bits) };
	return callRequest("getDigital", KaltrionCallGetDigital, 0, 0, out, 1);
}

BError Kaltrion::setRelay(const BUInt32& relayNum, const Bool& state){
	Slot8		s(state);
	BDataChunk	in[] = { chunkOf(relayNum), s.chunk() };
	return callRequest("setRelay", KaltrionCallSetRelay, in, 2, 0, 0);
}

BError Kaltrion::getSwitch(const BUInt32& switchNum, Bool& state){
	BError		err;
	// The reply byte lands in a zeroed slot rather than in state, so a failed or error reply
	// leaves state as the caller set it. Any nonzero first byte reads as true.
	BUInt8		slot[4] = { 0, 0, 0, 0 };
	BDataChunk	in[] = { chunkOf(switchNum) };
	BDataChunk	out[] = { BDataChunk(slot, 4) };

	Bool		outputsRead = false;

	err = callRequest("getSwitch", KaltrionCallGetSwitch, in, 1, out, 1, &outputsRead);
	if(outputsRead)
		state = (slot[0] != 0);
	return err;
}

BError Kaltrion::alarmsClear(const BUInt32& bits){
	BDataChunk	in[] = { chunkOf(bits) };
	return callRequest("alarmsClear", KaltrionCallAlarmsClear, in, 1, 0, 0);
}

BError Kaltrion::filesysInfo(const BString& path, FilesysInfo& filesysInfo){
	SlotString	p(path);
	BDataChunk	in[] = { p.chunk() };
	BDataChunk	out[] = { chunkOf(filesysInfo) };
	return callRequest("filesysInfo", KaltrionCallFilesysInfo, in, 1, out, 1);
}

BError Kaltrion::filesysDelete(const BString& path, const FilesysDeleteType& deleteType){
	SlotString	p(path);
	Slot8		t(deleteType);
	BDataChunk	in[] = { p.chunk(), t.chunk() };
	return callRequest("filesysDelete", KaltrionCallFilesysDelete, in, 2, 0, 0);
}

BError Kaltrion::fileList(const BString& path, const BUInt32& pos, FileInfo& fileInfo){
	SlotString	p(path);
	BDataChunk	in[] = { p.chunk(), chunkOf(pos) };
	BDataChunk	out[] = { chunkOf(fileInfo) };
	return callRequest("fileList", KaltrionCallFileList, in, 2, out, 1);
}

BError Kaltrion::fileOpen(const BString& name, const BString& mode, BUInt32& handle){
	SlotString	n(name);
	SlotString	m(mode);
	BDataChunk	in[] = { n.chunk(), m.chunk() };
	BDataChunk	out[] = { chunkOf(handle) };
	return callRequest("fileOpen", KaltrionCallFileOpen, in, 2, out, 1);
}

BError Kaltrion::fileRead(const BUInt32& handle, const BUInt32& pos, const BUInt32& len, FileData& data){
	// handle, pos and len go as three 4-byte values. data receives a whole FileData whatever len
	// is, since the reply size is checked against sizeof(FileData).
	BDataChunk	in[] = { chunkOf(handle), chunkOf(pos), chunkOf(len) };
	BDataChunk	out[] = { chunkOf(data) };
	return callRequest("fileRead", KaltrionCallFileRead, in, 3, out, 1);
}

BError Kaltrion::fileWrite(const BUInt32& handle, const BUInt32& pos, const FileData& data){
	BDataChunk	in[] = { chunkOf(handle), chunkOf(pos), chunkOf(data) };
	return callRequest("fileWrite", KaltrionCallFileWrite, in, 3, 0, 0);
}

BError Kaltrion::fileClose(const BUInt32& handle){
	BDataChunk	in[] = { chunkOf(handle) };
	return callRequest("fileClose", KaltrionCallFileClose, in, 1, 0, 0);
}

BError Kaltrion::fileDelete(const BString& name){
	SlotString	n(name);
	BDataChunk	in[] = { n.chunk() };
	return callRequest("fileDelete", KaltrionCallFileDelete, in, 1, 0, 0);
}

BError Kaltrion::getBoardConfig(BoardConfig& config){
	BDataChunk	out[] = { chunkOf(config) };
	return callRequest("getBoardConfig", KaltrionCallGetBoardConfig, 0, 0, out, 1);
}

BError Kaltrion::setBoardConfig(const BoardConfig& config){
	BDataChunk	in[] = { chunkOf(config) };
	return callRequest("setBoardConfig", KaltrionCallSetBoardConfig, in, 1, 0, 0);
}

BError Kaltrion::runBoardTest(const BString& test){
	SlotString	t(test);
	BDataChunk	in[] = { t.chunk() };
	return callRequest("runBoardTest", KaltrionCallRunBoardTest, in, 1, 0, 0);
}

BError Kaltrion::calibrate(const CalibrateInfo& calibInfo){
	BDataChunk	in[] = { chunkOf(calibInfo) };
	return callRequest("calibrate", KaltrionCallCalibrate, in, 1, 0, 0);
}

void Kaltrion::sendMessage(const BUInt32& source, const BString& message){
	// source goes first, then message in its padded slot. Like the other send stubs, this call is
	// one-way.
	SlotString	m(message);
	BDataChunk	in[] = { chunkOf(source), m.chunk() };
	callOneWay(KaltrionCallSendMessage, in, 2);
}

}
