/*******************************************************************************
 *	KaltrionServe.cpp	Kaltrion: request dispatcher and default handlers
 *******************************************************************************
 */
#include "KaltrionB.h"
#include "BMutex.h"
#include <string.h>

namespace KaltrionApi {

namespace {

// Size of the packet head. The payload is read into the receive buffer at this offset, and reply
// outputs are written to the transmit buffer at the same offset.
constexpr BUInt	headSize = sizeof(VrexMc1PacketHead);
// Size of the error record that follows the outputs in every reply, so a reply is headSize +
// outLen + errorSize bytes long.
constexpr BUInt	errorSize = sizeof(VrexMc1Error);

// Zeroes every byte of v, padding included, so a record later copied whole onto the wire carries
// no leftover bytes.
template <class T> void zero(T& v){
	memset(static_cast<void*>(&v), 0, sizeof(T));
}

// Reads the inputs of one request from its payload in call order. Every read is bounded by the
// payload; a short payload, a string without its NUL or bytes left over mark the request bad.
class RequestReader {
public:
			// Reading starts at offset 0 of a payload the reader does not own, so data must
			// outlive the reader.
			RequestReader(const BUInt8* data, BUInt len) : odata(data), olen(len), opos(0), obad(false){}

	// Takes 4 bytes in host byte order. On a short payload the reader turns bad and 0 is returned.
	// take has already advanced opos, so the value sits at opos - 4.
	BUInt32		u32(){
				BUInt32 v = 0;
				if(take(4))
					memcpy(&v, odata + opos - 4, 4);
				return v;
			}
	BUInt64		u64(){
				BUInt64 v = 0;
				if(take(8))
					memcpy(&v, odata + opos - 8, 8);
				return v;
			}
	BFloat32	f32(){
				BFloat32 v = 0;
				if(take(4))
					memcpy(&v, odata + opos - 4, 4);
				return v;
			}
	// A 1-byte value: the first byte of a 4-byte slot.
	BUInt8		u8(){
				// Consumes a whole 4-byte slot and keeps only its first byte; the other three are
				// skipped unchecked. For example, bytes 01 00 00 00 give 1, while a payload with
				// only 1 to 3 bytes left marks the request bad.
				if(take(4))
					return odata[opos - 4];
				return 0;
			}
	// Reads a NUL-terminated string, then skips its characters, the NUL and padding up to a
	// multiple of 4: (n + 4) & ~3. "abc" has n = 3 and takes 4 bytes, "abcd" takes 8, and an empty
	// string takes 4. If the padding would run past the payload, the reader turns bad and an empty
	// string is returned.
	BString		str(){
				if(obad || (opos >= olen)){
					obad = true;
					return BString();
				}
				// The NUL search is bounded by the bytes left, so a string not terminated inside
				// the payload marks the request bad instead of being read past its end.
				const void* end = memchr(odata + opos, 0, olen - opos);
				if(!end){
					obad = true;
					return BString();
				}
				BUInt n = static_cast<const BUInt8*>(end) - (odata + opos);
				BString s(reinterpret_cast<const char*>(odata + opos), n);
				if(!take((n + 4) & ~3u))
					return BString();
				return s;
			}
	// Records are copied out: a record in the payload need not lie at its natural alignment.
	template <class T> void rec(T& r){
				if(take(sizeof(T)))
					memcpy(static_cast<void*>(&r), odata + opos - sizeof(T), sizeof(T));
			}
	// True only when no read failed and every payload byte was consumed. Trailing bytes make a
	// request malformed, and a call without inputs requires an empty payload.
	Bool		ok() const { return !obad && (opos == olen); }

private:
	// Comparing n with olen - opos, rather than opos + n with olen, cannot overflow, because opos
	// never exceeds olen. Once the reader is bad, every later take fails, so one short read spoils
	// all the reads after it.
	Bool		take(BUInt n){
				if(obad || (n > olen - opos)){
					obad = true;
					return false;
				}
				opos += n;
				return true;
			}

	const BUInt8*	odata;
	BUInt		olen;
	// Bytes consumed so far; it never exceeds olen.
	BUInt		opos;
	Bool		obad;
};

}

// Builds the reply behind outLen bytes of outputs already in the transmit buffer: head, then the
// error record. An error reply (no outputs) has the head's error flag set.
BError Kaltrion::replySend(BUInt16 cmd, BUInt outLen, const BError& result, Bool errorReply){
	BUInt8*			tx = reinterpret_cast<BUInt8*>(otxBuffer);
	VrexMc1PacketHead	rq;
	VrexMc1PacketHead	head;
	VrexMc1Error		rec;
	BString			text = result.getString();
	BUInt			textLen = text.len();
	// Total reply length, head included. An error reply has outLen 0, so its length is headSize +
	// errorSize.
	BUInt			length = headSize + outLen + errorSize;

	// The request head supplies the sender's address, which becomes the reply's addressTo.
	memcpy(&rq, &opacketRx->head, sizeof(rq));

	// Zeroing first leaves the text NUL-terminated and every unused byte of the record zero.
	zero(rec);
	// The error number is narrowed to 16 bits to fit the record.
	rec.number = static_cast<BInt16>(result.getNumber());
	// The text is cut to one byte less than the string field, so a zero byte always ends it. For a
	// 64-byte field, at most 63 characters are copied.
	if(textLen > sizeof(rec.string) - 1)
		textLen = sizeof(rec.string) - 1;
	if(textLen)
		memcpy(rec.string, text.retStr(), textLen);
	// The record goes directly behind the outputs that dispatch has already placed at headSize.
	// With outLen 0 it overwrites any output bytes there.
	memcpy(tx + headSize + outLen, &rec, sizeof(rec));

	// The head is written last, at offset 0, and OR-ing VrexMc1TypeReply into cmd marks the packet
	// as a reply.
	zero(head);
	head.magic = VrexMc1Magic;
	head.length = length;
	head.addressTo = rq.addressFrom;
	head.addressFrom = oaddressFrom;
	head.cmd = cmd | VrexMc1TypeReply;
	head.error = errorReply ? 1 : 0;
	memcpy(tx, &head, sizeof(head));

	return replyWrite(length);
}

// An error reply has no outputs: the error record lands directly behind the head, and the head's
// error flag is set.
BError Kaltrion::replyError(BUInt16 cmd, const BError& result){
	return replySend(cmd, 0, result, true);
}

// Sends length bytes from the start of the transmit buffer. Without a connection nothing is sent
// and ErrorNotAvailable is returned.
BError Kaltrion::replyWrite(BUInt length){
	if(!ocomms)
		return BError(ErrorNotAvailable, "No connection");
	return packetWrite(otxBuffer, length);
}

// Handles the request whose head is in opacketRx: reads the payload, validates, dispatches and
// sends at most one reply. Failures while reading the payload or writing the reply return to the
// caller with no reply. Validation errors, bad lengths, unknown ids and malformed payloads each
// get an error reply.
BError Kaltrion::processRequest(){
	BError			err;
	VrexMc1PacketHead	rq;
	BUInt8*			rx = reinterpret_cast<BUInt8*>(orxBuffer);
	BUInt			payloadLen = 0;

	if(!ocomms)
		return BError(ErrorNotAvailable, "No connection");

	memcpy(&rq, &opacketRx->head, sizeof(rq));
	// A length at or below headSize means there is no payload, and payloadLen stays 0.
	if(rq.length > headSize){
		payloadLen = rq.length - headSize;
		// The packet layer bounds heads by the packet size; this guards the buffer anyway. The
		// unread payload is skipped by the packet layer.
		if(rq.length > orxSize)
			return replyError(rq.cmd, BError(ErrorParam, "Kaltrion: request too long"));
		// The payload is read in behind a head-sized gap, so it starts at rx + headSize, where
		// dispatch expects it. A read failure returns with no reply.
		if((err = packetRxData(rx + headSize, payloadLen)))
			return err;
	}

	// validate runs only after the payload has been read. Its error is sent back as an error reply
	// and nothing is dispatched.
	if((err = validate()))
		return replyError(rq.cmd, err);

	// A head whose length is smaller than the head itself gets an error reply; this is checked
	// only after validate.
	if(rq.length < headSize)
		return replyError(rq.cmd, BError(ErrorParam, "Kaltrion: bad request length"));

	Bool	oneWay = false;
	Bool	known = true;
	Bool	malformed = false;
	BUInt	outLen = 0;
	BError	result;

	dispatch(rq.cmd, rx + headSize, payloadLen, known, oneWay, malformed, outLen, result);

	// An unknown id is reported before a malformed payload. Because malformed is tested before
	// oneWay, a malformed one-way request still gets an error reply.
	if(!known)
		return replyError(rq.cmd, BError(ErrorNotAvailable, "No such function"));
	if(malformed)
		return replyError(rq.cmd, BError(ErrorParam, "Kaltrion: malformed request"));
	// A well-formed one-way request gets no reply, whatever its handler did.
	if(oneWay)
		return BError();
	// For a two-way request, the handler's result, success or failure, goes in the error record
	// behind the outputs.
	return replySend(rq.cmd, outLen, result);
}

// Runs one request: checks its inputs against the call's layout, calls the handler and places
// the outputs in the transmit buffer behind the head. Sets known false for an id that is no call,
// malformed for a payload that does not fit the layout (no handler runs then).
void Kaltrion::dispatch(BUInt16 cmd, const BUInt8* payload, BUInt payloadLen, Bool& known, Bool& oneWay, Bool& malformed, BUInt& outLen, BError& result){
	RequestReader	r(payload, payloadLen);
	// Outputs go directly after the head. replySend later adds the error record behind them and
	// writes the head in front.
	BUInt8*		out = reinterpret_cast<BUInt8*>(otxBuffer) + headSize;

	// The output is built in aligned storage of its own type and then copied behind the head.
	auto put = [&](const auto& v){
		// Checked at compile time for each output type, so a record that grows past
		// KaltrionReplySizeMax stops the build.
		static_assert(headSize + sizeof(v) + errorSize <= KaltrionReplySizeMax, "reply fits the transmit buffer");
		memcpy(out, static_cast<const void*>(&v), sizeof(v));
		// outLen becomes the output's size in bytes, for example 4 for the BUInt32 of GetDigital.
		outLen = sizeof(v);
	};

	// Every flag is reset first, so values the caller passed in cannot leak into the result.
	known = true;
	oneWay = false;
	malformed = false;
	outLen = 0;

	switch(cmd){
	case KaltrionCallGetNodeInfo: {
		// Every case reads all its inputs in wire order first and then requires ok(), so only a
		// payload that matches the layout exactly reaches a handler.
		if(!(malformed = !r.ok())){
			// The output is zeroed, so any field the handler leaves unset is sent as zero.
			NodeInfo o; zero(o);
			result = getNodeInfoServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallLogin: {
		// Strings are read in order, each padded to 4 bytes. userid "ab" and password "xyz" need 4
		// + 4 = 8 payload bytes.
		BString userid = r.str();
		BString password = r.str();
		if(!(malformed = !r.ok()))
			result = loginServe(userid, password);
		break;
	}
	case KaltrionCallLogout: {
		if(!(malformed = !r.ok()))
			result = logoutServe();
		break;
	}
	case KaltrionCallChangePassword: {
		BString userid = r.str();
		BString oldPassword = r.str();
		BString newPassword = r.str();
		if(!(malformed = !r.ok()))
			result = changePasswordServe(userid, oldPassword, newPassword);
		break;
	}
	case KaltrionCallFactoryReset: {
		// oneWay is set before the inputs are checked; processRequest still sends an error reply
		// if the payload is malformed.
		oneWay = true;
		// Two 4-byte slots, so the payload must be exactly 8 bytes. Any nonzero first byte counts
		// as true.
		Bool bootLoader = r.u8() != 0;
		Bool resetConfig = r.u8() != 0;
		if(!(malformed = !r.ok()))
			factoryResetServe(bootLoader, resetConfig);
		break;
	}
	case KaltrionCallSendTime: {
		oneWay = true;
		BTimeUs time = r.u64();
		if(!(malformed = !r.ok()))
			sendTimeServe(time);
		break;
	}
	case KaltrionCallSetMode: {
		// The byte is cast to Mode as it is, and the handler receives whatever value arrived.
		Mode mode = static_cast<Mode>(r.u8());
		if(!(malformed = !r.ok()))
			result = setModeServe(mode);
		break;
	}
	case KaltrionCallGetStatus: {
		if(!(malformed = !r.ok())){
			NodeStatus o; zero(o);
			result = getStatusServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallSendStatus: {
		oneWay = true;
		// The payload must be exactly sizeof(NodeStatus) bytes.
		NodeStatus v; r.rec(v);
		if(!(malformed = !r.ok()))
			sendStatusServe(v);
		break;
	}
	case KaltrionCallGetInformation: {
		if(!(malformed = !r.ok())){
			Information o; zero(o);
			result = getInformationServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallGetInfoBlock: {
		if(!(malformed = !r.ok())){
			InfoBlock o; zero(o);
			result = getInfoBlockServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallGetChannelConfig: {
		BUInt32 channelNumber = r.u32();
		if(!(malformed = !r.ok())){
			ChannelConfig o; zero(o);
			result = getChannelConfigServe(channelNumber, o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetChannelConfig: {
		BUInt32 channelNumber = r.u32();
		ChannelConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setChannelConfigServe(channelNumber, v);
		break;
	}
	case KaltrionCallSetChannelConfigFull: {
		// Wire order is the key (8 bytes), then the channel number (4), then the raw
		// ChannelConfig. The payload must be exactly 12 + sizeof(ChannelConfig) bytes.
		BUInt64 key = r.u64();
		BUInt32 channelNumber = r.u32();
		ChannelConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setChannelConfigFullServe(key, channelNumber, v);
		break;
	}
	case KaltrionCallGetConfig: {
		if(!(malformed = !r.ok())){
			Configuration o; zero(o);
			result = getConfigServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetConfig: {
		Configuration v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setConfigServe(v);
		break;
	}
	case KaltrionCallGetMeasurementConfig: {
		Bool saved = r.u8() != 0;
		if(!(malformed = !r.ok())){
			MeasurementConfig o; zero(o);
			result = getMeasurementConfigServe(saved, o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetMeasurementConfig: {
		Bool save = r.u8() != 0;
		MeasurementConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setMeasurementConfigServe(save, v);
		break;
	}
	case KaltrionCallSendDataEnable: {
		BUInt8 sendSet = r.u8();
		if(!(malformed = !r.ok()))
			result = sendDataEnableServe(sendSet);
		break;
	}
	case KaltrionCallMeasure: {
		DataType dataType = static_cast<DataType>(r.u8());
		if(!(malformed = !r.ok())){
			DataBlock o; zero(o);
			result = measureServe(dataType, o);
			put(o);
		}
		break;
	}
	case KaltrionCallSendInfo: {
		oneWay = true;
		InfoBlock v; r.rec(v);
		if(!(malformed = !r.ok()))
			sendInfoServe(v);
		break;
	}
	case KaltrionCallSendData: {
		oneWay = true;
		DataBlock v; r.rec(v);
		if(!(malformed = !r.ok()))
			sendDataServe(v);
		break;
	}
	case KaltrionCallSendChannelConfig: {
		oneWay = true;
		ChannelConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			sendChannelConfigServe(v);
		break;
	}
	case KaltrionCallGetAwgConfig: {
		Bool saved = r.u8() != 0;
		if(!(malformed = !r.ok())){
			AwgConfig o; zero(o);
			result = getAwgConfigServe(saved, o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetAwgConfig: {
		Bool save = r.u8() != 0;
		AwgConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setAwgConfigServe(save, v);
		break;
	}
	case KaltrionCallSetAwgWaveform: {
		BUInt32 chan = r.u32();
		BUInt32 pos = r.u32();
		// FileData is copied whole, so the payload must hold the full record whatever its length
		// field says.
		FileData v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setAwgWaveformServe(chan, pos, v);
		break;
	}
	case KaltrionCallSetAnalogueOut: {
		BUInt32 chan = r.u32();
		BFloat32 value = r.f32();
		if(!(malformed = !r.ok()))
			result = setAnalogueOutServe(chan, value);
		break;
	}
	case KaltrionCallSetDigital: {
		BUInt32 bits = r.u32();
		if(!(malformed = !r.ok()))
			result = setDigitalServe(bits);
		break;
	}
	case KaltrionCallGetDigital: {
		if(!(malformed = !r.ok())){
			BUInt32 o = 0;
			result = getDigitalServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetRelay: {
		BUInt32 relayNum = r.u32();
		Bool state = r.u8() != 0;
		if(!(malformed = !r.ok()))
			result = setRelayServe(relayNum, state);
		break;
	}
	case KaltrionCallGetSwitch: {
		BUInt32 switchNum = r.u32();
		if(!(malformed = !r.ok())){
			Bool state = false;
			result = getSwitchServe(switchNum, state);
			// A Bool output is sent in a 4-byte slot with the value in the first byte, the same
			// layout u8 reads on input.
			BUInt8 slot[4] = { static_cast<BUInt8>(state ? 1 : 0), 0, 0, 0 };
			put(slot);
		}
		break;
	}
	case KaltrionCallAlarmsClear: {
		BUInt32 bits = r.u32();
		if(!(malformed = !r.ok()))
			result = alarmsClearServe(bits);
		break;
	}
	case KaltrionCallFilesysInfo: {
		BString path = r.str();
		if(!(malformed = !r.ok())){
			FilesysInfo o; zero(o);
			result = filesysInfoServe(path, o);
			put(o);
		}
		break;
	}
	case KaltrionCallFilesysDelete: {
		BString path = r.str();
		// The string's padding keeps this slot on a 4-byte boundary from the payload start.
		FilesysDeleteType deleteType = static_cast<FilesysDeleteType>(r.u8());
		if(!(malformed = !r.ok()))
			result = filesysDeleteServe(path, deleteType);
		break;
	}
	case KaltrionCallFileList: {
		BString path = r.str();
		BUInt32 pos = r.u32();
		if(!(malformed = !r.ok())){
			FileInfo o; zero(o);
			result = fileListServe(path, pos, o);
			put(o);
		}
		break;
	}
	case KaltrionCallFileOpen: {
		BString name = r.str();
		BString mode = r.str();
		if(!(malformed = !r.ok())){
			BUInt32 o = 0;
			result = fileOpenServe(name, mode, o);
			put(o);
		}
		break;
	}
	case KaltrionCallFileRead: {
		BUInt32 handle = r.u32();
		BUInt32 pos = r.u32();
		BUInt32 len = r.u32();
		if(!(malformed = !r.ok())){
			FileData o; zero(o);
			result = fileReadServe(handle, pos, len, o);
			put(o);
		}
		break;
	}
	case KaltrionCallFileWrite: {
		BUInt32 handle = r.u32();
		BUInt32 pos = r.u32();
		FileData v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = fileWriteServe(handle, pos, v);
		break;
	}
	case KaltrionCallFileClose: {
		BUInt32 handle = r.u32();
		if(!(malformed = !r.ok()))
			result = fileCloseServe(handle);
		break;
	}
	case KaltrionCallFileDelete: {
		BString name = r.str();
		if(!(malformed = !r.ok()))
			result = fileDeleteServe(name);
		break;
	}
	case KaltrionCallGetBoardConfig: {
		if(!(malformed = !r.ok())){
			BoardConfig o; zero(o);
			result = getBoardConfigServe(o);
			put(o);
		}
		break;
	}
	case KaltrionCallSetBoardConfig: {
		BoardConfig v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = setBoardConfigServe(v);
		break;
	}
	case KaltrionCallRunBoardTest: {
		BString test = r.str();
		if(!(malformed = !r.ok()))
			result = runBoardTestServe(test);
		break;
	}
	case KaltrionCallCalibrate: {
		CalibrateInfo v; r.rec(v);
		if(!(malformed = !r.ok()))
			result = calibrateServe(v);
		break;
	}
	case KaltrionCallSendMessage: {
		oneWay = true;
		BUInt32 source = r.u32();
		BString message = r.str();
		if(!(malformed = !r.ok()))
			sendMessageServe(source, message);
		break;
	}
	default:
		// An unknown id calls no handler and leaves result untouched; processRequest answers it
		// with an error reply.
		known = false;
		break;
	}
}

// Default handlers

BError Kaltrion::getNodeInfoServe(NodeInfo&){ return BError(); }
// The default handlers succeed without doing anything. A getter's reply then carries the all-zero
// output that dispatch prepared.
BError Kaltrion::loginServe(const BString&, const BString&){ return BError(); }
BError Kaltrion::logoutServe(){ return BError(); }
BError Kaltrion::changePasswordServe(const BString&, const BString&, const BString&){ return BError(); }
void Kaltrion::factoryResetServe(const Bool&, const Bool&){}
void Kaltrion::sendTimeServe(const BTimeUs&){}
BError Kaltrion::setModeServe(const Mode&){ return BError(); }
BError Kaltrion::getStatusServe(NodeStatus&){ return BError(); }
void Kaltrion::sendStatusServe(const NodeStatus&){}
BError Kaltrion::getInformationServe(Information&){ return BError(); }
BError Kaltrion::getInfoBlockServe(InfoBlock&){ return BError(); }
BError Kaltrion::getChannelConfigServe(const BUInt32&, ChannelConfig&){ return BError(); }
BError Kaltrion::setChannelConfigServe(const BUInt32&, const ChannelConfig&){ return BError(); }
BError Kaltrion::setChannelConfigFullServe(const BUInt64&, const BUInt32&, const ChannelConfig&){ return BError(); }
BError Kaltrion::getConfigServe(Configuration&){ return BError(); }
BError Kaltrion::setConfigServe(const Configuration&){ return BError(); }
BError Kaltrion::getMeasurementConfigServe(const Bool&, MeasurementConfig&){ return BError(); }
BError Kaltrion::setMeasurementConfigServe(const Bool&, const MeasurementConfig&){ return BError(); }
BError Kaltrion::sendDataEnableServe(const BUInt8&){ return BError(); }
BError Kaltrion::measureServe(const DataType&, DataBlock&){ return BError(); }
void Kaltrion::sendInfoServe(const InfoBlock&){}
void Kaltrion::sendDataServe(const DataBlock&){}
void Kaltrion::sendChannelConfigServe(const ChannelConfig&){}
BError Kaltrion::getAwgConfigServe(const Bool&, AwgConfig&){ return BError(); }
BError Kaltrion::setAwgConfigServe(const Bool&, const AwgConfig&){ return BError(); }
BError Kaltrion::setAwgWaveformServe(const BUInt32&, const BUInt32&, const FileData&){ return BError(); }
BError Kaltrion::setAnalogueOutServe(const BUInt32&, const BFloat32&){ return BError(); }
BError Kaltrion::setDigitalServe(const BUInt32&){ return BError(); }
BError Kaltrion::getDigitalServe(BUInt32&){ return BError(); }
BError Kaltrion::setRelayServe(const BUInt32&, const Bool&){ return BError(); }
BError Kaltrion::getSwitchServe(const BUInt32&, Bool&){ return BError(); }
BError Kaltrion::alarmsClearServe(const BUInt32&){ return BError(); }
BError Kaltrion::filesysInfoServe(const BString&, FilesysInfo&){ return BError(); }
BError Kaltrion::filesysDeleteServe(const BString&, const FilesysDeleteType&){ return BError(); }
BError Kaltrion::fileListServe(const BString&, const BUInt32&, FileInfo&){ return BError(); }
BError Kaltrion::fileOpenServe(const BString&, const BString&, BUInt32&){ return BError(); }
BError Kaltrion::fileReadServe(const BUInt32&, const BUInt32&, const BUInt32&, FileData&){ return BError(); }
BError Kaltrion::fileWriteServe(const BUInt32&, const BUInt32&, const FileData&){ return BError(); }
BError Kaltrion::fileCloseServe(const BUInt32&){ return BError(); }
BError Kaltrion::fileDeleteServe(const BString&){ return BError(); }
BError Kaltrion::getBoardConfigServe(BoardConfig&){ return BError(); }
BError Kaltrion::setBoardConfigServe(const BoardConfig&){ return BError(); }
BError Kaltrion::runBoardTestServe(const BString&){ return BError(); }
BError Kaltrion::calibrateServe(const CalibrateInfo&){ return BError(); }
// The one-way handlers return nothing, because their requests never get a reply on success.
void Kaltrion::sendMessageServe(const BUInt32&, const BString&){}

}
