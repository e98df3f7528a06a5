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
 * Options: SimOptions.h (the program kaltrion-sim, main.cpp, takes them from
 * its command line); the connections: SimConnection.h.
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
#include "SimConnection.h"
#include "SimFields.h"
#include "SimOptions.h"
#include "SimSync.h"
#include "SimTexts.h"
#include <time.h>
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

	/// Samples of a full raw block.
	static constexpr BUInt	blockSamplesMax = 13;

	/// The run thread's state of the run in progress (runLoop).
	struct Run {
		Bool		running = false;
		BUInt64		n = 0;			///< Samples sent
		BUInt64		total = 0;		///< Samples of the run (numSamples2); 0: no end
		BUInt64		segment = 0;		///< Samples of a segment; 0: no segments
		BUInt64		seg = 0;		///< Samples sent of the current segment
		Bool		oneShot = false;
		BUInt		blockNum = 0;
		double		rate = 1000;
		struct timespec	start{};		///< The run's start, monotonic
		BUInt64		startUs = 0;		///< The run's start on the unit clock
		BUInt64		lastWriteNs = 0;	///< Since start
		Bool		syncMaster = false;	///< This run drives the shared sync lines
		struct timespec	nextStatus{};		///< When the next status push is due
		std::vector<KaltrionApi::DataBlock> batch;

		/// Samples of the block from sample at (atSeg into its segment), and
		/// whether it ends the run or its segment.
		BUInt		blockSize(BUInt64 at, BUInt64 atSeg, Bool& isLast, Bool& isSegEnd) const;
		/// When the first samples of the run are all due, in ns since start.
		BUInt64		dueNs(BUInt64 samples) const;
	};
	/// What the run thread was asked for on one turn.
	struct RunEvents {
		Bool		status = false;		///< Push the status now
		Bool		stop = false;		///< End the run with its end block
		Bool		start = false;		///< Start a run
	};

	/// The system clock in µs since 1970.
	static BUInt64	realtimeUs();

	void		defaults();
	void		acceptLoop();
	void		runLoop();
	Bool		runWait(Run& run, RunEvents& events);
	void		runStatus(Run& run, Bool now);
	void		runStop(Run& run);
	Bool		runStart(Run& run);
	void		runBlocks(Run& run);
	Bool		runDue(Run& run, BUInt samples, BUInt64& elapsedNs);
	Bool		runBatch(Run& run, BUInt samples, Bool last, Bool segEnd, BUInt64 elapsedNs);
	void		runOver(Run& run);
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
