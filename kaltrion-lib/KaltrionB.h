/*******************************************************************************
 *	KaltrionB.h	The unit's call set: client stubs and server dispatcher
 *******************************************************************************
 *
 * Kaltrion is both ends of the unit's VrexMc1 interface. For every call it has
 * a client stub (named as the call) that marshals the inputs into a request,
 * sends it and unmarshals the reply, and a virtual server handler (the call's
 * name with the suffix Serve) that processRequest() invokes when a request
 * arrives. The host derives its unit connection from this class; a simulated
 * unit derives from it and overrides the handlers.
 *
 * Wire form (little-endian): 16-byte VrexMc1PacketHead, then the inputs in call
 * order: 4-byte values; Bool, BUInt8 and 1-byte enumerations in a 4-byte slot
 * with the value in the first byte; 64-bit values in 8 bytes; strings as their
 * characters, a NUL and zeros to a multiple of 4 ((len + 4) & ~3 bytes);
 * records as their memory image. A reply carries the outputs the same way and
 * ends with the 40-byte VrexMc1Error; a reply whose head error field is not 0
 * carries the error record alone.
 *
 * Threads and locks
 * - Request stubs may be called from any thread. Each holds the endpoint's
 *   call lock (olockCall) for the whole call, so calls of several threads on
 *   one endpoint are serialised and never receive each other's replies. A stub
 *   blocks until the reply has been read or the endpoint's time-out passed
 *   (2 s default, 20 s on unit connections). A request stub called from a
 *   handler on the same threaded endpoint cannot get its reply (the handler
 *   runs in the thread that reads replies) and ends with the time-out. On a
 *   polled endpoint handlers run inside the caller's stub; a request stub called
 *   from such a handler on the same endpoint fails at once with ErrorMisc.
 * - One-way stubs (factoryReset, sendTime, sendStatus, sendInfo, sendData,
 *   sendChannelConfig, sendMessage) take no call lock; they write the packet
 *   under the transmit lock (olockTx) and return without waiting.
 * - processRequest() and the ...Serve handlers run in the thread that reads
 *   the transport: the receive thread of a threaded endpoint, or the caller's
 *   thread inside a polled stub. No lock of this class is held while a handler
 *   runs. Replies are written under the transmit lock, so replies and pushes
 *   from other threads never interleave on the wire.
 *
 * Checks (everything from the peer is untrusted)
 * - Stubs refuse a request longer than the endpoint's packet size (or the
 *   16-bit length field) with ErrorParam and send nothing.
 * - Stubs compare the reply's length with the call's layout; a wrong length
 *   is read and dropped and the call returns ErrorData with the outputs
 *   untouched. An error reply whose record carries number 0 is a failure
 *   (ErrorMisc). The receive side is always released (packetRxEnd).
 * - The dispatcher checks every request's length against its call's layout
 *   and that every string ends inside the payload; a malformed request gets an
 *   error-only reply with ErrorParam and reaches no handler. Record inputs are
 *   copied to aligned storage before a handler sees them.
 *
 * This class never prints or logs passwords; only loginServe and
 * changePasswordServe receive them.
 */
#ifndef KaltrionB_h
#define KaltrionB_h

#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "VrexMc1.h"
#include "KaltrionD.h"

namespace KaltrionApi {

/// Namespace constant kept for the Python module; the library never reads it.
extern const BUInt32	apiVersion;

/// Call ids of the unit's interface.
enum KaltrionCall : BUInt16 {
	KaltrionCallGetNodeInfo = 1, KaltrionCallLogin = 2, KaltrionCallLogout = 3,
	KaltrionCallChangePassword = 4, KaltrionCallFactoryReset = 5, KaltrionCallSendTime = 6,
	KaltrionCallSetMode = 7, KaltrionCallGetStatus = 8, KaltrionCallSendStatus = 9,
	KaltrionCallGetInformation = 10, KaltrionCallGetInfoBlock = 11,
	KaltrionCallGetChannelConfig = 12, KaltrionCallSetChannelConfig = 13,
	KaltrionCallSetChannelConfigFull = 14, KaltrionCallGetConfig = 15, KaltrionCallSetConfig = 16,
	KaltrionCallGetMeasurementConfig = 17, KaltrionCallSetMeasurementConfig = 18,
	KaltrionCallSendDataEnable = 20, KaltrionCallMeasure = 21,
	KaltrionCallSendInfo = 30, KaltrionCallSendData = 31, KaltrionCallSendChannelConfig = 32,
	KaltrionCallGetAwgConfig = 40, KaltrionCallSetAwgConfig = 41, KaltrionCallSetAwgWaveform = 42,
	KaltrionCallSetAnalogueOut = 43, KaltrionCallSetDigital = 44, KaltrionCallGetDigital = 45,
	KaltrionCallSetRelay = 46, KaltrionCallGetSwitch = 47, KaltrionCallAlarmsClear = 48,
	KaltrionCallFilesysInfo = 50, KaltrionCallFilesysDelete = 51, KaltrionCallFileList = 52,
	KaltrionCallFileOpen = 53, KaltrionCallFileRead = 54, KaltrionCallFileWrite = 55,
	KaltrionCallFileClose = 56, KaltrionCallFileDelete = 57,
	KaltrionCallGetBoardConfig = 91, KaltrionCallSetBoardConfig = 92, KaltrionCallRunBoardTest = 93,
	KaltrionCallCalibrate = 94, KaltrionCallSendMessage = 95
};

/// Size of the largest reply of the call set (fileRead: head, FileData, error record).
const BUInt	KaltrionReplySizeMax = 572;

class Kaltrion : public VrexMc1Comms {
public:
	/// threaded: replies are read by a receive thread of the owner (else by the caller while it
	/// waits). reqSize: the largest packet accepted; requests longer than that are refused by the
	/// packet layer. Unit connections use 2048. The transmit buffer always holds the largest reply.
			Kaltrion(Bool threaded = false, BUInt reqSize = 512);
	virtual		~Kaltrion();

	/// Serves the request whose head the packet layer has just read (see the file comment).
	/// Returns the result of reading the payload or writing the reply; a handler's own error
	/// travels to the peer and is not returned.
	virtual BError	processRequest();

	// Server handlers, called by processRequest. Defaults: request handlers return success and
	// leave their outputs (cleared to zero) untouched; one-way handlers do nothing.
	virtual BError	getNodeInfoServe(NodeInfo& nodeInfo);
	virtual BError	loginServe(const BString& userid, const BString& password);
	virtual BError	logoutServe();
	virtual BError	changePasswordServe(const BString& userid, const BString& oldPassword, const BString& newPassword);
	virtual void	factoryResetServe(const Bool& bootLoader, const Bool& resetConfig);
	virtual void	sendTimeServe(const BTimeUs& time);
	virtual BError	setModeServe(const Mode& mode);
	virtual BError	getStatusServe(NodeStatus& nodeStatus);
	virtual void	sendStatusServe(const NodeStatus& nodeStatus);
	virtual BError	getInformationServe(Information& info);
	virtual BError	getInfoBlockServe(InfoBlock& infoBlock);
	virtual BError	getChannelConfigServe(const BUInt32& channelNumber, ChannelConfig& channelConfig);
	virtual BError	setChannelConfigServe(const BUInt32& channelNumber, const ChannelConfig& channelConfig);
	virtual BError	setChannelConfigFullServe(const BUInt64& key, const BUInt32& channelNumber, const ChannelConfig& channelConfig);
	virtual BError	getConfigServe(Configuration& config);
	virtual BError	setConfigServe(const Configuration& config);
	virtual BError	getMeasurementConfigServe(const Bool& saved, MeasurementConfig& measurementConfig);
	virtual BError	setMeasurementConfigServe(const Bool& save, const MeasurementConfig& measurementConfig);
	virtual BError	sendDataEnableServe(const BUInt8& sendSet);
	virtual BError	measureServe(const DataType& dataType, DataBlock& dataBlock);
	virtual void	sendInfoServe(const InfoBlock& infoBlock);
	virtual void	sendDataServe(const DataBlock& dataBlock);
	virtual void	sendChannelConfigServe(const ChannelConfig& channelConfig);
	virtual BError	getAwgConfigServe(const Bool& saved, AwgConfig& awgConfig);
	virtual BError	setAwgConfigServe(const Bool& save, const AwgConfig& awgConfig);
	virtual BError	setAwgWaveformServe(const BUInt32& chan, const BUInt32& pos, const FileData& dataBlock);
	virtual BError	setAnalogueOutServe(const BUInt32& chan, const BFloat32& value);
	virtual BError	setDigitalServe(const BUInt32& bits);
	virtual BError	getDigitalServe(BUInt32& bits);
	virtual BError	setRelayServe(const BUInt32& relayNum, const Bool& state);
	virtual BError	getSwitchServe(const BUInt32& switchNum, Bool& state);
	virtual BError	alarmsClearServe(const BUInt32& bits);
	virtual BError	filesysInfoServe(const BString& path, FilesysInfo& filesysInfo);
	virtual BError	filesysDeleteServe(const BString& path, const FilesysDeleteType& deleteType);
	virtual BError	fileListServe(const BString& path, const BUInt32& pos, FileInfo& fileInfo);
	virtual BError	fileOpenServe(const BString& name, const BString& mode, BUInt32& handle);
	virtual BError	fileReadServe(const BUInt32& handle, const BUInt32& pos, const BUInt32& len, FileData& data);
	virtual BError	fileWriteServe(const BUInt32& handle, const BUInt32& pos, const FileData& data);
	virtual BError	fileCloseServe(const BUInt32& handle);
	virtual BError	fileDeleteServe(const BString& name);
	virtual BError	getBoardConfigServe(BoardConfig& config);
	virtual BError	setBoardConfigServe(const BoardConfig& config);
	virtual BError	runBoardTestServe(const BString& test);
	virtual BError	calibrateServe(const CalibrateInfo& calibInfo);
	virtual void	sendMessageServe(const BUInt32& source, const BString& message);

	// Client stubs: inputs, then outputs; see the file comment for threads and checks.
	BError		getNodeInfo(NodeInfo& nodeInfo);
	BError		login(const BString& userid, const BString& password);
	BError		logout();
	BError		changePassword(const BString& userid, const BString& oldPassword, const BString& newPassword);
	void		factoryReset(const Bool& bootLoader, const Bool& resetConfig);
	void		sendTime(const BTimeUs& time);
	BError		setMode(const Mode& mode);
	BError		getStatus(NodeStatus& nodeStatus);
	void		sendStatus(const NodeStatus& nodeStatus);
	BError		getInformation(Information& info);
	BError		getInfoBlock(InfoBlock& infoBlock);
	BError		getChannelConfig(const BUInt32& channelNumber, ChannelConfig& channelConfig);
	BError		setChannelConfig(const BUInt32& channelNumber, const ChannelConfig& channelConfig);
	BError		setChannelConfigFull(const BUInt64& key, const BUInt32& channelNumber, const ChannelConfig& channelConfig);
	BError		getConfig(Configuration& config);
	BError		setConfig(const Configuration& config);
	BError		getMeasurementConfig(const Bool& saved, MeasurementConfig& measurementConfig);
	BError		setMeasurementConfig(const Bool& save, const MeasurementConfig& measurementConfig);
	BError		sendDataEnable(const BUInt8& sendSet);
	BError		measure(const DataType& dataType, DataBlock& dataBlock);
	void		sendInfo(const InfoBlock& infoBlock);
	void		sendData(const DataBlock& dataBlock);
	void		sendChannelConfig(const ChannelConfig& channelConfig);
	BError		getAwgConfig(const Bool& saved, AwgConfig& awgConfig);
	BError		setAwgConfig(const Bool& save, const AwgConfig& awgConfig);
	BError		setAwgWaveform(const BUInt32& chan, const BUInt32& pos, const FileData& dataBlock);
	BError		setAnalogueOut(const BUInt32& chan, const BFloat32& value);
	BError		setDigital(const BUInt32& bits);
	BError		getDigital(BUInt32& bits);
	BError		setRelay(const BUInt32& relayNum, const Bool& state);
	BError		getSwitch(const BUInt32& switchNum, Bool& state);
	BError		alarmsClear(const BUInt32& bits);
	BError		filesysInfo(const BString& path, FilesysInfo& filesysInfo);
	BError		filesysDelete(const BString& path, const FilesysDeleteType& deleteType);
	BError		fileList(const BString& path, const BUInt32& pos, FileInfo& fileInfo);
	BError		fileOpen(const BString& name, const BString& mode, BUInt32& handle);
	BError		fileRead(const BUInt32& handle, const BUInt32& pos, const BUInt32& len, FileData& data);
	BError		fileWrite(const BUInt32& handle, const BUInt32& pos, const FileData& data);
	BError		fileClose(const BUInt32& handle);
	BError		fileDelete(const BString& name);
	BError		getBoardConfig(BoardConfig& config);
	BError		setBoardConfig(const BoardConfig& config);
	BError		runBoardTest(const BString& test);
	BError		calibrate(const CalibrateInfo& calibInfo);
	void		sendMessage(const BUInt32& source, const BString& message);

private:
			Kaltrion(const Kaltrion&) = delete;
	Kaltrion&	operator=(const Kaltrion&) = delete;

	BError		callRequest(const char* name, BUInt16 cmd, const BDataChunk* in, BUInt numIn, const BDataChunk* out, BUInt numOut, Bool* outputsRead = 0);
	void		callOneWay(BUInt16 cmd, const BDataChunk* in, BUInt numIn);
	Bool		requestFrame(BUInt16 cmd, const BDataChunk* in, BUInt numIn, VrexMc1PacketHead& head, BDataChunk* chunks);
	BError		replyError(BUInt16 cmd, const BError& err);
	BError		replySend(BUInt16 cmd, BUInt outLen, const BError& err, Bool errorReply = false);
	BError		replyWrite(BUInt length);
	void		dispatch(BUInt16 cmd, const BUInt8* payload, BUInt payloadLen, Bool& known, Bool& oneWay, Bool& malformed, BUInt& outLen, BError& result);

	BUInt64*	orxBuffer;		///< Receive buffer, 8-aligned, orxSize bytes
	BUInt		orxSize;
	BUInt64*	otxBuffer;		///< Transmit buffer, 8-aligned, at least KaltrionReplySizeMax bytes
	BUInt		otxSize;
};

}

#endif
