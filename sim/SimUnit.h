/*******************************************************************************
 *	SimUnit.h	The simulated Kaltrion-407k unit
 *******************************************************************************
 *
 * A stand-in for the unit's firmware, built on the library's own dispatcher:
 * every connection is a Kaltrion endpoint whose ...Serve handlers act as the
 * unit. It serves TCP port 40358 on a 127.0.0.0/8 address (several simulated
 * units run side by side on 127.0.0.1, 127.0.0.2, ...) and the master side
 * of a pseudo-terminal in raw mode (for "vrexs://" + the printed path).
 *
 * Program kaltrion-sim, options (see simUsage()):
 *   --address A        listen address, 127.0.0.0/8 only (default 127.0.0.1)
 *   --units N          N units (1 to 255) from one process (handled by the
 *                      program, one SimUnit each): unit i listens on the
 *                      address i after A, its serial number is S with its
 *                      final digits counted up by i (width kept; digits
 *                      appended when S has none); everything else as given.
 *                      Each prints its lines in turn. The units share their
 *                      sync lines (SimSync): a sync slave starts its run with
 *                      its sync master.
 *   --port P           TCP port (default 40358; 0 picks a free one)
 *   --no-tcp, --no-pty serve only one of the two
 *   --serial S         serial number text (default "SIM0001")
 *   --api-version V    NodeInfo.apiVersion (default 2)
 *   --channels N       channel configurations reported (default 16)
 *   --source N         initial Configuration.source (default 1)
 *   --user U           login user; also KALTRION_SIM_USER
 *   --password P       login password; also KALTRION_SIM_PASSWORD (preferred:
 *                      a command line is visible to other users). Without
 *                      both, every login is refused. Passwords are never printed.
 *                      changePassword needs the old password, except from a
 *                      connection that has logged in, which may leave it empty.
 *   --files DIR        sandbox folder of the file calls; without it they fail
 *   --fast             push blocks as fast as the connection takes
 *   Faults for tests:
 *   --delay-ms N       wait N ms before serving each request
 *   --stray N          N zero bytes before every packet head sent
 *   --truncate ID      the reply to call ID is sent 8 bytes short
 *   --error-text ID    call ID is refused with an error whose 32-byte text
 *                      field holds no NUL
 *   --disconnect-after N  close a TCP connection after N data blocks of a run
 *   --block-samples N  raw blocks claim N samples (e.g. 14, too many)
 *   --block-words N    raw blocks carry N words per sample (e.g. 8, too few)
 *   --overrun-from N   the run's raw and processed blocks from the Nth on (1:
 *                      the first) carry StatusDataOverrun
 *   --alarm            an alarm is raised from the start: the status carries
 *                      StatusAlarm until alarmsClear clears it
 *   --trigger-wait-ms N  a run first waits N ms for its trigger (status
 *                      StatusRun | StatusTriggerWait, no blocks), then runs
 *   Load:
 *   --message-rate N   push N text messages a second (source
 *                      MessageSourceDebug) to every connection that has made
 *                      a request, each simPushedMessage(n, length)
 *   --message-length L their length in bytes, 32 to 1024 (default 80)
 *   --message-after-ms N  the first of them N ms after the unit started
 *   --log-messages     print every text message received on standard output
 *                      as simMessageLogLine() (for tests: what the host sent,
 *                      any password in it included)
 * The program prints "tcp <address>:<port>" and "pty <path>" lines on
 * standard output when it is ready, then serves until SIGINT or SIGTERM.
 *   --mdns             also answer the hosts' multicast DNS query (SimMdns.h;
 *                      handled by the program, not by SimUnit)
 *   Test aids of the GUI pages:
 *   --set R.f=V        seed a record field by name (repeatable, applied in
 *                      order over the defaults, and again after a factory
 *                      reset: they are the unit's factory state); syntax and
 *                      values in SimFields.h. Examples:
 *                        --set Information.networkMacAddress=00:1A:2B:3C:4D:5E
 *                        --set Information.networkAddress=192.168.0.1
 *                        --set Information.networkMode=Manual
 *                        --set ChannelConfig[3].id=ABCDEFGHIJKLMNO
 *                        --set ChannelConfig[*].scale=1.23456789
 *                        --set Configuration.alarms[2].levelHigh=-2.5
 *                      Live fields are the unit's own: NodeStatus's time and
 *                      mode, Information.time; NodeStatus.status bits are
 *                      added to the live ones. --channels sets the number of
 *                      channel configurations; Information.numChannels may
 *                      then claim another count.
 *   --log-calls        print one line per served call on standard output, as
 *                      simCallLogLine() (written before the reply leaves):
 *                        call 5123.004211 setMode 0 {"mode":1}
 *   --no-sdcard        no "/sdcard": every file call under it fails with
 *                      ErrorNotAvailable "No SD card"
 *   --file-read-length N  every successful fileRead reply claims N bytes in
 *                      FileData.length (513: above 512; 0: an empty read),
 *                      whatever it read
 *   --file-list-endless  fileList never ends: beyond the real entries it
 *                      names files "endless<pos>.kaltr" of 512 bytes
 *   --file-read-error-after N  on each open file, the reads after the Nth
 *                      fail with ErrorFile "Read error"
 *   --files-need-login fileOpen for writing (any mode but "r") and fileWrite
 *                      fail with ErrorAccessDenied "Access denied" on a
 *                      connection that has not logged in (--user/--password)
 *
 * Records: NodeInfo (apiVersion configurable), Information (numChannels
 * configurable), Configuration (source, digitalMode = sync role), channel
 * configurations, MeasurementConfig and AwgConfig (current and saved),
 * BoardConfig and NodeStatus, changed by the set-calls. Defaults:
 * sampleRate 1000, numSamples2 0 (run until ModeIdle).
 *
 * Passwords: the login password (--password), and the Wi-Fi access point's
 * password set by changePassword("wifiAp0", old, new) from any connection
 * when old is empty or the current one (kept in memory only). Neither is
 * ever printed; the call log shows them masked (simMaskSecret).
 *
 * Data: in ModeRun or ModeDemo1, every connection that enabled DataSendRaw
 * receives raw blocks (sendData, DataType407k, numChannels 9 words, up to 13
 * samples). Sample index n counts from 0 at the start of the run; a block
 * holds samples n .. n+12, its sequence number counts the blocks, its time the run's
 * start time + n * 1e6 / sampleRate µs, its status StatusRun and its source
 * Configuration.source. Blocks are paced by the sample rate on the monotonic
 * clock (a block leaves once its last sample is due): the run thread wakes
 * when the next block is due, but at most every 2 ms, and sends every block
 * due in one write (up to 128 blocks); a stop and the status pushes do not
 * wait for the next block, however slow the rate. --fast sends as fast as the
 * connection takes, 64 blocks a write. With
 * numSamples2 > 0 the block that reaches numSamples2 samples is the last: it
 * carries the remaining samples, has StatusRun cleared, and the unit returns
 * to ModeIdle. setMode(ModeIdle) during a run (or right after setMode(ModeRun),
 * before the run started) sends a last block of 0 samples without StatusRun. Every unit starts a run at sequence 0, so units
 * started together for one instrument send equal sequence numbers for the
 * same sample.
 *
 * Value function (exact in float): for source s, sample n, analogue word c
 * (0..7): simSampleValue(s, n, c) = ((n * 8 + c) mod 65536) + s * 0.25; the
 * digital word (word 8) is simDigitalWord(n) = n mod 256 (bit b = line b).
 *
 * Processed blocks (DataSendProcessed): one per raw block, a DataBlock of
 * type DataTypeProc holding a DataBlockProc with the raw block's time,
 * source, status, numSamples and sequence, numChannels the unit's channel
 * count (at least 8: the analogue inputs, then the digital lines), and, per
 * analogue channel over the block's samples, mean (sum in double / count, as
 * float), rms (sqrt of the mean of squares, in double, as float),
 * peakHigh, peakLow, alarm false; digitalData = the last sample's word.
 * Status (DataSendStatus): sendStatus once a second and on each mode change.
 *
 * Segments: with measureMode one-shot or repeat and numSamples0 > 0 a run is
 * cut into segments of numSamples0 samples. The block that completes a
 * segment is shortened so that no block straddles two segments, and carries
 * StatusEnd0. One-shot ends with the first segment: that block carries
 * StatusEnd0 | StatusEnd1 without StatusRun. Repeat goes on segment after
 * segment until numSamples2 samples (if not 0); its last block carries
 * StatusEnd1 (and StatusEnd0 when it completes a segment) without StatusRun.
 * Continuous (and off, or numSamples0 0) runs as described above. Sequence
 * numbers count the blocks of the run from 0, so units of one instrument with
 * one measurement configuration agree on them.
 *
 * File calls: names below the roots "/internal" and "/sdcard" or relative
 * names map into the sandbox folder (DIR/internal/..., DIR/sdcard/...,
 * DIR/name); any other absolute path and any ".." component are refused with
 * ErrorParam. fileRead returns ErrorEndOfFile at the end; fileWrite at
 * position 0 continues where the last write ended (the host writes every
 * chunk of an upload at 0), at any other position writes there.
 *
 * Threads: one accept thread, one receive thread per connection (which runs
 * the handlers), one run thread that pushes data and status. Unit state is
 * guarded by one mutex, held only briefly and never while writing. Every
 * packet of a connection leaves under that endpoint's transmit lock.
 */
#ifndef SimUnit_h
#define SimUnit_h

#include "KaltrionB.h"
#include "SimComms.h"
#include "SimFields.h"
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// The value of analogue word c (0..7) of sample n from source s.
inline float simSampleValue(unsigned int source, unsigned long n, unsigned int c){
	return float((n * 8 + c) % 65536) + float(source) * 0.25f;
}

/// The digital word of sample n.
inline BUInt32 simDigitalWord(unsigned long n){
	return BUInt32(n % 256);
}

struct SimOptions {
	std::string	address = "127.0.0.1";
	BUInt		port = 40358;
	Bool		tcp = true;
	Bool		pty = true;
	std::string	serialNumber = "SIM0001";
	BUInt32		apiVersion = 2;
	BUInt		numChannels = 16;
	BUInt		source = 1;
	std::string	user;
	std::string	password;
	std::string	fileRoot;
	Bool		fast = false;
	BUInt		delayMs = 0;
	BUInt		strayBytes = 0;
	BUInt16		truncateCall = 0;
	BUInt16		errorTextCall = 0;
	BUInt		disconnectAfter = 0;
	BUInt		blockSamples = 0;		///< 0: the true count
	BUInt		blockWords = 0;			///< 0: 9
	BUInt		overrunFrom = 0;		///< 0: never
	Bool		alarm = false;
	BUInt		triggerWaitMs = 0;
	BUInt		messageRate = 0;		///< Pushed text messages a second; 0: none
	BUInt		messageLength = 80;
	BUInt		messageAfterMs = 0;
	Bool		logMessages = false;

	// Test aids of the GUI pages
	std::vector<SimFieldSet> fieldSets;		///< --set, in order
	Bool		logCalls = false;
	Bool		noSdcard = false;
	BInt64		fileReadLength = -1;		///< -1: the true count
	Bool		fileListEndless = false;
	Bool		fileReadEndless = false;	///< Reads past a file's end give zeros, never its end
	BInt64		fileReadErrorAfter = -1;	///< -1: never
	Bool		filesNeedLogin = false;
};

/// Pushed text message n of exactly length bytes (32 or more), written as a
/// unit's debug output is, with control sequences: "\033[32m", "sim " and n
/// in 10 digits, a TAB, letters, "\033[0m\033[K\r\n". One line on a terminal.
std::string	simPushedMessage(BUInt64 n, BUInt length);

/// The usage text.
const char*	simUsage();

/// "message <source> <text>\n", the text's bytes outside 0x20..0x7E and the
/// backslash written as \xHH.
std::string	simMessageLogLine(BUInt32 source, const BString& text);

/// "call <time> <name> <result> <arguments>\n": time is the monotonic clock
/// (CLOCK_MONOTONIC, as Python's time.monotonic()) in seconds with 6
/// decimals when the call was served; result the reply's error number (0:
/// success) or "-" for a one-way call; arguments a JSON object of the call's
/// inputs by their names, records as simJson() prints them, text as JSON
/// strings, secrets masked; "null" when the request reached no handler
/// (refused by --error-text, or malformed).
std::string	simCallLogLine(BUInt64 monotonicUs, const char* name, const std::string& result, const std::string& arguments);

/// A secret as the call log shows it: "" when empty, else "********".
std::string	simMaskSecret(const BString& secret);

/// Fill options from the command line and the environment. Fails with
/// ErrorParam and a text naming the bad option.
BError		simParseArgs(int argc, char** argv, SimOptions& options);

class SimUnit;

/// The digital sync lines between the units one process serves (kaltrion-sim
/// --units N): a unit set as sync slave (Configuration.digitalMode
/// DigitalModeSyncSlave) starts a run when a unit set as sync master starts
/// its own, at the same instant, as the lines make real units do (the host
/// switches the slaves first, the master last). Units without a shared
/// SimSync, or in another role, start at once. Any thread.
class SimSync {
public:
	void		add(SimUnit* unit);
	/// A master's run starts at start (monotonic) and startUs (the unit clock).
	void		masterStarted(const struct timespec& start, BUInt64 startUs);
	void		masterStopped();
	Bool		masterRunning() const { return orunning.load(); }
	/// The start of the master's run; false when none is going.
	Bool		masterStart(struct timespec& start, BUInt64& startUs);
private:
	std::mutex		olock;
	std::vector<SimUnit*>	ounits;
	std::atomic<bool>	orunning{false};
	struct timespec		ostart{};
	BUInt64			ostartUs = 0;
};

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

class SimUnit {
public:
			SimUnit(const SimOptions& options);
			~SimUnit();

	/// Open the listener and the pty and start the threads.
	BError		start();
	/// Stop every thread and close every connection. Blocks until done.
	void		stop();

	BString		tcpAddress() const;		///< "a.b.c.d:port", "" without TCP
	BString		ptyPath() const;		///< The pty's slave path, "" without one
	const SimOptions& options() const { return ooptions; }

	/// The unit's clock in µs since 1970 (system clock plus the offset set by sendTime).
	BUInt64		clockUs() const;

	/// The Wi-Fi access point's password (for tests in the same process; never printed).
	std::string	wifiPassword() const;

	/// Before start(): the sync lines shared with the other units of the
	/// process (null: none).
	void		setSync(SimSync* sync){ osync = sync; }
	/// The shared sync lines changed: the run thread looks again.
	void		syncWake();

private:
	friend class SimConnection;

	void		defaults();
	void		acceptLoop();
	void		runLoop();
	void		messageLoop();
	void		addConnection(int fd, Bool isSocket);
	void		setMode(KaltrionApi::Mode mode);
	void		statusGet(KaltrionApi::NodeStatus& status);
	void		pushAll(const KaltrionApi::DataBlock& raw, const KaltrionApi::DataBlock* proc);
	void		pushBatch(const std::vector<KaltrionApi::DataBlock>& raws);
	void		pushStatusAll();
	void		makeRaw(KaltrionApi::DataBlock& block, BUInt64 n, BUInt k, BUInt32 sequence, BUInt16 status, BUInt64 startUs);
	void		logLine(const std::string& line);
	void		logCall(BUInt16 cmd, const std::string& result, const std::string& arguments);
	void		makeProc(const KaltrionApi::DataBlock& raw, KaltrionApi::DataBlock& proc);
	BError		filePath(const BString& name, std::string& path, Bool rootOnly = false);

	SimOptions	ooptions;

	mutable std::mutex olock;			///< Guards the state below
	std::condition_variable ocond;
	KaltrionApi::NodeInfo		onodeInfo;
	KaltrionApi::Information	oinformation;
	KaltrionApi::Configuration	oconfig;
	KaltrionApi::MeasurementConfig	omeasure;
	KaltrionApi::MeasurementConfig	omeasureSaved;
	KaltrionApi::AwgConfig		oawg;
	KaltrionApi::AwgConfig		oawgSaved;
	KaltrionApi::BoardConfig	oboard;
	KaltrionApi::NodeStatus		ostatusSeed;	///< Seeded status fields (--set NodeStatus...)
	std::vector<KaltrionApi::ChannelConfig> ochannels;
	KaltrionApi::Mode		omode;
	BUInt32				odigital;
	BUInt32				orelays;
	BUInt32				oalarms;
	std::atomic<BInt64>		oclockOffset;	///< Set by sendTime; read without the lock
	std::string			opassword;
	std::string			owifiPassword;
	Bool				orunRequest;	///< A run is wanted (mode Run or Demo1)
	Bool				ostopRequest;	///< setMode(Idle) during a run: send the end block
	Bool				ostatusPush;	///< A mode change to report
	Bool				otriggerWait;	///< A run waits for its trigger
	BUInt64				omeasureCount;
	std::vector<int>		ofiles;		///< Open file descriptors, handle = index + 1; -1 free
	std::vector<BUInt64>		ofileReads;	///< Reads served on each open file
	std::vector<std::shared_ptr<SimConnection>> oconnections;

	SimSync*		osync = 0;
	std::atomic<bool>	oquit;
	int			olistenFd;
	BUInt			olistenPort;
	int			optyMaster;
	int			optySlave;
	std::string		optyPath;
	std::thread		oacceptThread;
	std::thread		orunThread;
	std::thread		omessageThread;
};

#endif
