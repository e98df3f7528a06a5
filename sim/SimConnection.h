/*******************************************************************************
 *	SimConnection.h	One host connection to the simulated unit
 *******************************************************************************
 *
 * A Kaltrion endpoint over a SimComms whose ...Serve handlers act as the unit
 * (SimUnit.h): its receive thread serves the host's calls on the unit's
 * state; the unit's run thread pushes data and status through it.
 */
#ifndef SimConnection_h
#define SimConnection_h

#include "KaltrionB.h"
#include "SimComms.h"
#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SimUnit;

/// One connection to the unit: a Kaltrion endpoint whose handlers are the unit's.
class SimConnection : public KaltrionApi::Kaltrion {
public:
			SimConnection(SimUnit& unit, SimComms* comms);
			~SimConnection();

	void		start();			///< Start the receive thread
	void		close();			///< Disconnect; the receive thread ends
	void		join();
	Bool		alive() const { return oalive; }
	/// A host has made a request on this connection.
	Bool		hostSeen() const { return ohostSeen; }
	BUInt8		sendSet() const { return osendSet; }
	SimComms&	comms(){ return *ocomms2; }

	/// Push one block or status (run thread).
	void		push(const KaltrionApi::DataBlock& block){ sendData(block); }
	/// Push packets already framed (several blocks in one write; run thread).
	void		pushBytes(const std::vector<char>& bytes){ if(!bytes.empty()) packetWrite(bytes.data(), BUInt(bytes.size())); }
	void		pushStatus(const KaltrionApi::NodeStatus& status){ sendStatus(status); }
	/// Appends block to bytes as a whole sendData packet, as this end frames it.
	static void	frameData(std::vector<char>& bytes, const KaltrionApi::DataBlock& block);

	BError		validate();
	BError		processRequest();

	BError		getNodeInfoServe(KaltrionApi::NodeInfo& nodeInfo);
	BError		loginServe(const BString& userid, const BString& password);
	BError		logoutServe();
	BError		changePasswordServe(const BString& userid, const BString& oldPassword, const BString& newPassword);
	void		factoryResetServe(const Bool& bootLoader, const Bool& resetConfig);
	void		sendTimeServe(const BTimeUs& time);
	BError		setModeServe(const KaltrionApi::Mode& mode);
	BError		getStatusServe(KaltrionApi::NodeStatus& nodeStatus);
	BError		getInformationServe(KaltrionApi::Information& info);
	BError		getInfoBlockServe(KaltrionApi::InfoBlock& infoBlock);
	BError		getChannelConfigServe(const BUInt32& channelNumber, KaltrionApi::ChannelConfig& channelConfig);
	BError		setChannelConfigServe(const BUInt32& channelNumber, const KaltrionApi::ChannelConfig& channelConfig);
	BError		setChannelConfigFullServe(const BUInt64& key, const BUInt32& channelNumber, const KaltrionApi::ChannelConfig& channelConfig);
	BError		getConfigServe(KaltrionApi::Configuration& config);
	BError		setConfigServe(const KaltrionApi::Configuration& config);
	BError		getMeasurementConfigServe(const Bool& saved, KaltrionApi::MeasurementConfig& measurementConfig);
	BError		setMeasurementConfigServe(const Bool& save, const KaltrionApi::MeasurementConfig& measurementConfig);
	BError		sendDataEnableServe(const BUInt8& sendSet);
	BError		measureServe(const KaltrionApi::DataType& dataType, KaltrionApi::DataBlock& dataBlock);
	BError		getAwgConfigServe(const Bool& saved, KaltrionApi::AwgConfig& awgConfig);
	BError		setAwgConfigServe(const Bool& save, const KaltrionApi::AwgConfig& awgConfig);
	BError		setAwgWaveformServe(const BUInt32& chan, const BUInt32& pos, const KaltrionApi::FileData& dataBlock);
	BError		setAnalogueOutServe(const BUInt32& chan, const BFloat32& value);
	BError		setDigitalServe(const BUInt32& bits);
	BError		getDigitalServe(BUInt32& bits);
	BError		setRelayServe(const BUInt32& relayNum, const Bool& state);
	BError		getSwitchServe(const BUInt32& switchNum, Bool& state);
	BError		alarmsClearServe(const BUInt32& bits);
	BError		filesysInfoServe(const BString& path, KaltrionApi::FilesysInfo& filesysInfo);
	BError		filesysDeleteServe(const BString& path, const KaltrionApi::FilesysDeleteType& deleteType);
	BError		fileListServe(const BString& path, const BUInt32& pos, KaltrionApi::FileInfo& fileInfo);
	BError		fileOpenServe(const BString& name, const BString& mode, BUInt32& handle);
	BError		fileReadServe(const BUInt32& handle, const BUInt32& pos, const BUInt32& len, KaltrionApi::FileData& data);
	BError		fileWriteServe(const BUInt32& handle, const BUInt32& pos, const KaltrionApi::FileData& data);
	BError		fileCloseServe(const BUInt32& handle);
	BError		fileDeleteServe(const BString& name);
	BError		getBoardConfigServe(KaltrionApi::BoardConfig& config);
	BError		setBoardConfigServe(const KaltrionApi::BoardConfig& config);
	BError		runBoardTestServe(const BString& test);
	BError		calibrateServe(const KaltrionApi::CalibrateInfo& calibInfo);
	void		sendMessageServe(const BUInt32& source, const BString& message);

	std::atomic<BUInt>	oblocksPushed;		///< Data blocks of the current run (run thread)

private:
	void		run();
	Bool		logging() const;
	void		callArgs(const std::string& json);
	BError		fileWriteAllowed() const;

	SimUnit&	ounit;
	SimComms*	ocomms2;
	std::thread	othread;
	std::atomic<bool> oalive;
	std::atomic<BUInt8> osendSet;
	std::atomic<bool> ologgedIn;
	std::atomic<bool> ohostSeen;
	int		opendingMode;		///< Mode to enter once the setMode reply is out, or -1
	std::string	ocallArgs;		///< Arguments of the request being served, for the call log
	Bool		ocallLogged;		///< Its line is written
};

#endif
