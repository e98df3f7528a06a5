/*******************************************************************************
 *	KaltrionUnits.h	Several Kaltrion-407k units as one instrument
 *******************************************************************************
 *
 * KaltrionUnits keeps a list of units (KaltrionUnit1), connects the enabled
 * ones in order (the first becomes the master, each gets a source number),
 * offers the unit calls as a facade over all of them, merges their data
 * blocks by sequence number into multi-unit blocks of 16 channels per unit,
 * applies a host-side trigger when several units run together, and lends the
 * merged blocks to the application on up to two output streams. Processed
 * blocks go to a separate list of at most dataProcMax blocks.
 *
 * Threads
 * - Application threads call the unit management and facade operations.
 *   Each takes the units lock for its whole duration, unit calls included,
 *   so it blocks for the sum of its unit calls (each up to the 20 s reply
 *   time-out). unitsConnectedNum(), unitsConnected() and numChannels() read
 *   a counter without a lock.
 * - Each unit's receive thread (started by unitAdd) feeds sendDataQueue()
 *   and sendDataProcQueue() and runs the hooks disconnected(),
 *   sendMessageServe() and dataProcEvent().
 * - The processing thread (run, started by the application with
 *   BTask::start once after construction) moves complete merged blocks to the
 *   output streams while the processing gate is open and calls dataEvent().
 *   It sleeps until there is work (blocks while the gate is open, a change of
 *   the gate or of the instrument, an incomplete block due to be given up); a
 *   receive thread wakes it once for the blocks of a burst (every 32 blocks
 *   and at the burst's end), not once per block.
 *   At the end of a host-triggered capture it calls setMode(ModeIdle), which
 *   takes the units lock while it holds no other lock; that call does
 *   nothing when the application has set a mode or switched the gate since
 *   the capture ended, so it never stops a run started after it.
 * - Stream readers (any application thread, one per stream) use
 *   dataWait/dataAvailable, dataRead and dataDone.
 *
 * Locks, in the only order in which they nest:
 *   units lock (unit list, master, counters; every facade call)
 *   -> input lock (free, incoming and processing queues, the merge geometry,
 *      the host-trigger state)
 *   -> output lock (both streams and the blocks' hold counts).
 * The processed-list lock is never nested with these. The units lock is not
 * recursive. No hook is called with any lock of the manager held; a unit is
 * destroyed (which joins its receive thread) only after it has left the list
 * and the units lock is released.
 *
 * Hooks (empty here; override them):
 *   disconnected()		a unit's receive thread: its transport failed
 *   dataEvent(0)		processing thread: after each batch while a
 *				stream is set (also after an empty batch)
 *   dataProcEvent(0)		a unit's receive thread: a processed block
 *				was appended to the processed list
 *   sendMessageServe(src, text) a unit's receive thread: a text message
 * A hook that makes a call on the unit whose receive thread runs it gets no
 * reply (the call ends with the reply time-out): hand work to other threads.
 *
 * Merged blocks leave in sequence order (in order of first arrival while
 * every unit delivers). Data loss is never silent: a merged block that cannot
 * complete (a unit lost a block, sent one twice, stopped sending, or the
 * instrument changed while it streamed) is given up once a later block is
 * complete, once it is older than the input time-out, once the incoming queue
 * is at its limit, or once a unit is a window of sequence numbers ahead. It is
 * passed on with StatusDataOverrun and the channels of the missing units set
 * to 0. A unit block of a sequence number already passed on or given up is
 * dropped, never merged again (dataDropped). Memory is bounded: the
 * processing queue and each stream hold at most the output limit (about
 * 32 MiB); when a reader falls behind, the newer blocks are dropped (while
 * the gate is closed, the older ones make room; the end of a run always gets
 * through), and the next block passed on carries StatusDataOverrun. All
 * losses are counted (dataOverruns()). Blocks come from a pool sized with the
 * instrument: the data path allocates nothing. The processed list is bounded
 * alike: a processed block that comes while it holds dataProcMax blocks (its
 * reader fell behind, or nobody reads it) is dropped and counted
 * (dataProcOverruns()), never one already in it; the next block appended
 * carries StatusDataOverrun, and the drops are reported once per run.
 */
#ifndef KaltrionUnits_h
#define KaltrionUnits_h

#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "BList.h"
#include "BMutex.h"
#include "BTask.h"
#include "KaltrionD.h"
#include "KaltrionUnit.h"
#include "KaltrionUnitsPool.h"
#include <atomic>
#include <vector>

namespace KaltrionApi {

class KaltrionUnits;

/// One unit as a member of a KaltrionUnits instrument. The fields below are
/// read and written under the manager's units lock.
class KaltrionUnit1 : public KaltrionUnit {
public:
			KaltrionUnit1(KaltrionUnits& manager, BString device, Bool threaded, BUInt reqSize);
	/// Stops the receive thread first (its hooks use the manager).
	virtual		~KaltrionUnit1();

	BString		serialNumber();			///< As the manager knows it
	void		setSerialNumber(BString serialNumber);

	/// Receive thread: forwards to the manager's hook of the same name.
	virtual void	sendMessageServe(const BUInt32& source, const BString& message);
	/// Receive thread: forwards to the manager's disconnected().
	virtual void	disconnected();
	/// Receive thread: processed blocks to sendDataProcQueue, all others to
	/// sendDataQueue, each as from omergeSource (the processing thread is
	/// woken once for many blocks of a burst: at the latest in receiveDone).
	virtual void	sendDataServe1(const DataBlock& dataBlock);
	/// Receive thread: the blocks of the burst are counted for processing.
	virtual void	receiveDone();

	KaltrionUnits&	omanager;
	Bool		oenabled;			///< Takes part in unitsConnect
	Bool		oconnected;			///< Connected by unitsConnect
	BUInt		oorder;				///< Sort key in the manager's list
	BUInt		osource;			///< Source number, 0: none
	BString		oserialNumber;
	/// Receive thread reads: the source its blocks are merged as (osource
	/// while connected by the manager), 0: the block's own.
	std::atomic<BUInt>	omergeSource;
};

/// One merged multi-unit block: the DataBlock head and numChannels ×
/// numSamples floats, sample-major. Lives in the manager's queues and
/// streams; guarded by the lock of the queue it is in.
class KaltrionUnitsDataBlock {
public:
	/// Room for numChannels × numSamples floats; the head is zero (type
	/// DataTypeFloat32) except the two counts.
			KaltrionUnitsDataBlock(BUInt numChannels, BUInt numSamples);
	/// A block of a pool in the pool's room: storage holds the head and
	/// capacity floats and is not freed by the block.
			KaltrionUnitsDataBlock(DataBlock* storage, BUInt capacity, KaltrionUnitsBlockPool* pool);
			~KaltrionUnitsDataBlock();

	/// Make a used block fresh: source, status 0, the counts set, no sources
	/// merged, held by no stream. Fails (false, block unchanged) when the
	/// counts exceed the block's room.
	Bool		init(BUInt numChannels, BUInt numSamples);
	BUInt		capacity() const { return ocapacity; }	///< Room in floats

	DataBlock*	odataBlock;			///< Owned buffer
	BUInt32		ofill;				///< Sources merged (bit source - 1)
	BUInt		oinUse;				///< Streams that still hold it

	BUInt32		oexpect;			///< Sources expected when it was taken
	BUInt64		otaken;				///< Monotonic µs when it was taken
	BUInt		ounitChannels;			///< Channels of each unit's place in it
	KaltrionUnitsBlockPool*	opool;			///< The pool it came from, null: made on its own
	KaltrionUnitsDataBlock*	olink;			///< Next of its sequence (incoming), or in a free chain
	BNode*		onode;				///< Its node in the incoming queue

			KaltrionUnitsDataBlock(const KaltrionUnitsDataBlock&) = delete;
	KaltrionUnitsDataBlock& operator=(const KaltrionUnitsDataBlock&) = delete;
private:
	BUInt		ocapacity;
};

/// A list of merged blocks that keeps the nodes of removed items for the
/// next insert: a queue that every block passes through allocates nothing
/// once it has been as long as it gets. No lock: its owner guards it.
class KaltrionUnitsBlockList : public BList<KaltrionUnitsDataBlock*> {
public:
			KaltrionUnitsBlockList() : ospare(0){}
			~KaltrionUnitsBlockList();

	virtual void	del(BIter& i);
	using		BList<KaltrionUnitsDataBlock*>::nodeCreate;
	virtual Node*	nodeCreate(KaltrionUnitsDataBlock* const& item);

			KaltrionUnitsBlockList(const KaltrionUnitsBlockList&) = delete;
	KaltrionUnitsBlockList& operator=(const KaltrionUnitsBlockList&) = delete;
private:
	BNode*		ospare;				///< Unused nodes, linked by next
};

/// Sort order of units: -1, 0 or 1 as u1's order is below, equal to or above u2's.
int	unitSort(KaltrionUnit1*& u1, KaltrionUnit1*& u2);

class KaltrionUnits : public BTask {
	friend class KaltrionUnit1;
public:
	/// Most units in the list (one bit of the expected-source set each).
	static const BUInt	maxUnits = 32;
	/// Most blocks in the processed list: about 32 MiB, as an output stream.
	static constexpr BUInt	dataProcMax = 65536;

	/// The argument is not used (units are always created threaded). The
	/// processing thread is not started.
			KaltrionUnits(Bool threaded = false);
	/// Stops the processing thread, destroys the units, frees every block.
	/// A subclass whose hooks use its own members must call stop() first.
	virtual		~KaltrionUnits();

	/// The processing thread (sendDataProcess); returns when stop() is called.
	virtual void	run();

	// Hooks: see the file comment. No lock of the manager is held.
	virtual void	disconnected();
	virtual void	dataEvent(BUInt stream);
	virtual void	dataProcEvent(BUInt stream);

	// Facade (units lock for the whole call, unit calls included, each up
	// to the 20 s reply time-out; numChannels takes no lock).
	virtual BError	getNodeInfo(NodeInfo& nodeInfo);
	virtual BError	login(const BString& userid, const BString& password);
	virtual BError	logout();
	virtual BError	changePassword(const BString& userid, const BString& oldPassword, const BString& newPassword);
	virtual BUInt	numChannels();			///< Channels of all connected units; no lock
	/// Slaves, then the master; opens the processing gate for ModeRun and
	/// ModeDemo1 and closes it otherwise, before any unit is called. Reports
	/// the blocks dropped so far (dataDropReport). ModeRun and ModeDemo1
	/// start a new run: the merged blocks not yet passed to a stream (those
	/// that came while no run was going, or of an earlier run) are dropped
	/// before the gate opens, so a run's streams carry only its own blocks,
	/// and the drop counts start afresh.
	virtual BError	setMode(const Mode& mode);
	virtual BError	getStatus(NodeStatus& nodeStatus);
	virtual void	sendTime(const BTimeUs& time);
	/// The master's information with the instrument's channel count, which
	/// saturates at 255 in the 8-bit field: numChannels() gives the count.
	virtual BError	getInformation(Information& info);
	virtual BError	getInfoBlock(InfoBlock& infoBlock);
	virtual BError	getChannelConfig(const BUInt8& channelNumber, ChannelConfig& channelConfig);
	/// As getChannelConfig, for any channel number of the instrument (more
	/// than 8 bits from 16 units on). unitId, when given, gets the id as the
	/// unit itself holds it (the record's id carries the "U<k>." prefix, cut
	/// to 15 characters). Units lock.
	BError		getChannelConfigAt(BUInt channelNumber, ChannelConfig& channelConfig, BString* unitId = 0);
	/// Sends the record unchanged to the unit that holds the channel, as its
	/// local channel. setChannelConfig's 8-bit number wraps from 16 units on
	/// (channel 256 would reach channel 0): this takes any channel number.
	virtual BError	setChannelConfig(const BUInt8& channelNumber, const ChannelConfig& channelConfig);
	BError		setChannelConfigAt(BUInt channelNumber, const ChannelConfig& channelConfig);
	virtual BError	getConfig(Configuration& config);
	virtual BError	setConfig(const Configuration& config);
	virtual BError	getMeasurementConfig(const Bool& saved, MeasurementConfig& measurement);
	/// With two or more units connected and a trigger, the units stream
	/// continuously and the host triggers; ErrorParam when the trigger
	/// channel is not a channel of the merged blocks.
	virtual BError	setMeasurementConfig(const Bool& save, const MeasurementConfig& measurement);
	virtual BError	sendDataEnable(const DataSend& dataSend);
	virtual BError	getAwgConfig(const Bool& saved, AwgConfig& awgConfig);
	virtual BError	setAwgConfig(const Bool& save, const AwgConfig& awgConfig);
	virtual BError	alarmsClear(const BUInt32& bits);
	/// Empty and not called by the library.
	virtual void	sendDataServe1(const DataBlock& dataBlock);
	virtual void	sendMessage(BUInt32& source, BString& message);
	/// Hook, see the file comment.
	virtual void	sendMessageServe(const BUInt32& source, const BString& message);

	// Unit management (units lock).
	/// Adds a unit (threaded, 2048) at the end with its receive thread
	/// running. ErrorResourceLimit when maxUnits units are present.
	BError		unitAdd(BString serialNumber, BString device);
	/// Removes and destroys the first unit with that device URL. A connected
	/// unit leaves the counts, the channel count and the expected-source
	/// set; the master index follows its unit (no master when it was the
	/// master). Blocks until the unit's receive thread has ended.
	BError		unitDelete(BString device);
	BError		unitSetOrder(BUInt u, BUInt order, Bool move);
	BError		unitSetEnabled(BUInt u, Bool enable);
	/// The unit at list index u. u must be below unitsNum(): otherwise the
	/// process ends (exit status 1). The reference is valid until the unit
	/// is deleted. Library code and careful callers use unitGet().
	KaltrionUnit1&	unit(BUInt u);
	/// The master. One must exist (unitMasterNum() >= 0): otherwise the
	/// process ends (exit status 1).
	KaltrionUnit1&	unitMaster();
	/// The unit at index u, or null: never ends the process.
	KaltrionUnit1*	unitGet(BUInt u);
	BInt		unitMasterNum();		///< List index of the master, -1: none
	BUInt		unitsNum();
	BUInt		unitsConnectedNum();		///< No lock
	Bool		unitsConnected();		///< No lock

	/// Adds the units found over USB and the network that are not in the list.
	BError		unitsFind();
	/// Connects the enabled units in order. Units already connected keep
	/// their source and count as before. ErrorApiVersion (all disconnected)
	/// for a newer unit; ErrorWarning (that unit connected, no later one)
	/// for an older one.
	BError		unitsConnect();
	BError		unitsDisconnect();
	/// Destroys every unit, then dataClear().
	void		clear();

	// Merging (unit receive threads).
	/// Merges one converted unit block (see the file comment): its channels
	/// go from channel 16 × (source - 1) (source 0 counts as 1) of the merged
	/// block of the same sequence number. dataBlock must hold numChannels ×
	/// numSamples floats. A block that does not fit the instrument (no such
	/// source connected, too many channels or samples), and a block whose
	/// sequence number was already passed on or given up, is dropped and
	/// counted (dataDropped), reported once per run. Takes the input lock;
	/// blocks no longer than the merge itself, which finds its merged block
	/// in constant time. Test seam: tests call it as a unit would.
	void		sendDataQueue(const DataBlock& dataBlock);
	/// As sendDataQueue, the block placed as from source (the source number
	/// the manager gave its unit), whatever source the block names.
	void		sendDataQueue(const DataBlock& dataBlock, BUInt source);
	/// Appends a copy of a processed block, then calls dataProcEvent(0). A
	/// block that finds the list holding dataProcMax blocks is dropped and
	/// counted (dataProcOverruns), without the hook; the next block appended
	/// carries StatusDataOverrun. Processed-list lock; never blocks on a
	/// reader.
	void		sendDataProcQueue(const DataBlock& dataBlock);
	/// As sendDataProcQueue, the copy stamped with source (the source number
	/// the manager gave its unit; 0 keeps the block's own), as the unit's raw
	/// blocks are placed: a unit listed alone keeps whatever source it was
	/// left with.
	void		sendDataProcQueue(const DataBlock& dataBlock, BUInt source);

	// Output streams (application threads; one reader per stream).
	/// 0 to 2; ErrorParam "Max number of streams is 2" otherwise.
	BError		dataSetNumStreams(BUInt num);
	BUInt		dataNumStreams();
	/// Opens or closes the processing gate.
	void		dataStreamEnable(Bool on);
	BUInt		dataAvailable(BUInt stream);	///< Output lock; 0 for a bad stream
	/// Blocks until the stream holds a block or the time-out passes.
	/// ErrorTimeout "Timeout", ErrorMisc "No such stream". A wait in progress
	/// ends with an error when what it waits on goes away: ErrorMisc "No such
	/// stream" when dataSetNumStreams removes the stream, ErrorNoData when
	/// unitsDisconnect, dataClear or clear runs (the text says which); also
	/// ErrorTimeout "Interrupted" by the thread's interruption check (BTask.h).
	BError		dataWait(BUInt stream, BTimeout timeoutUs = BTimeoutForever);
	/// The front block of the stream (stays there), or null. Valid until the
	/// reader's dataDone for that stream, also across a dataClear.
	DataBlock*	dataRead(BUInt stream);
	/// Releases the block of the last dataRead on the stream (or the front
	/// block when none was read).
	void		dataDone(BUInt stream);
	/// Takes every block off the incoming and processing queues and the
	/// streams into the free queue and sets the counters to 0. A block a
	/// reader holds between dataRead and dataDone is not taken: it is
	/// released by that dataDone.
	void		dataClear();
	/// Lends up to max blocks from the front of the stream in one round of
	/// the output lock: blocks[0] to blocks[n - 1], in order; returns n. They
	/// stay on the stream until released with dataDoneBatch (or dataDone one
	/// at a time); a repeated call lends the same blocks first. 0 for a bad
	/// stream.
	BUInt		dataReadBatch(BUInt stream, DataBlock** blocks, BUInt max);
	/// Releases the first n blocks of the stream (those lent by the last
	/// dataReadBatch) in one round of each lock.
	void		dataDoneBatch(BUInt stream, BUInt n);
	/// Blocks given up or dropped for lack of room since construction: merged
	/// blocks given up incomplete, and blocks the processing queue or a stream
	/// had no room for (a stream that drops a block counts it once). The next
	/// block passed on after a loss carries StatusDataOverrun; a block that
	/// both streams hold carries the mark of either.
	BUInt		dataOverruns();
	/// Bounds of the merge: at most maxBlocks blocks (0: from the block size,
	/// about 32 MiB) in the incoming queue and, while the gate is closed, in
	/// the processing queue; a window of as many sequence numbers is open for
	/// merging at once (units further apart are given up); a merged block
	/// older than timeoutMs is given up. What the merge holds is given up and
	/// the block pool is sized afresh. maxBlocks is at most 1,048,576 (more
	/// is taken as that).
	void		dataSetInputLimits(BUInt maxBlocks, BUInt timeoutMs);
	/// Bound of each output stream and of the processing queue while the gate
	/// is open: maxBlocks blocks (0: from the block size, about 32 MiB; at
	/// most 1,048,576). Sizes the block pool afresh.
	void		dataSetOutputLimit(BUInt maxBlocks);
	/// The bounds in blocks as now in force. No lock.
	BUInt		dataInputLimit();
	BUInt		dataOutputLimit();

	/// Blocks dropped in this run because they did not fit the unit's format
	/// or the instrument, by the units and by the merge (KaltrionDropCount);
	/// reason gets the text of the most frequent cause, "" when none. Units lock.
	BUInt		dataDropped(BString& reason);
	/// Reports the drops of this run not reported yet to the diagnostic sink
	/// (BDiagnostic.h; standard output by default): one
	/// line per cause with its count ("<text> (<n> blocks)"), once, instead of
	/// a line per block; the processed blocks dropped since the last report
	/// (dataProcOverruns) likewise. Called by setMode and when the units are
	/// destroyed. Units lock.
	void		dataDropReport();

	/// Unit blocks that ended a unit's run (no StatusRun) that reached the
	/// merge since construction, whether merged or dropped. No lock.
	BUInt		dataRunEnds();
	/// Blocks until dataRunEnds() reaches count or timeoutUs passes; false
	/// on time-out. Any thread but a unit's receive thread.
	Bool		dataWaitRunEnds(BUInt count, BTimeout timeoutUs);
	/// Blocks until the processing thread has handed on every merged block
	/// queued for processing and the dataEvent() after them has returned,
	/// or timeoutUs passes; false on time-out. Blocks queued while the gate
	/// is closed stay queued: the wait then lasts the time-out. Any thread
	/// but the processing thread.
	Bool		dataWaitSettled(BTimeout timeoutUs);

	/// Channels of a merged block: 16 (blockNumChannels) for each source up
	/// to the highest one connected. No lock.
	BUInt		dataNumChannels();
	/// The channel number (getChannelConfig) that lies at channel
	/// blockChannel of the merged blocks, or -1 when no connected unit's
	/// configuration describes it (a unit with fewer than 16 channel
	/// configurations; their blocks are dropped). Units lock.
	BInt		dataChannelNumber(BUInt blockChannel);

	/// The front processed block (stays in the list), or null; valid until
	/// the reader's dataProcDone. stream is not used. Processed-list lock.
	DataBlockProc*	dataProcRead(BUInt stream);
	/// Removes the front processed block; nothing when the list is empty.
	void		dataProcDone(BUInt stream);
	/// Processed blocks dropped since construction because the list held
	/// dataProcMax blocks. Reported once per run (dataDropReport). No lock.
	BUInt		dataProcOverruns();

	/// Queue lengths to the diagnostic sink (BDiagnostic.h; standard output by
	/// default), called under the input lock, then the output lock.
	void		debugPrint();

protected:
	// Processing thread.
	void		sendDataProcess();
	/// The host trigger's search state; the processing thread works on a copy
	/// outside the input lock and stores it back under it.
	struct TriggerState {
		Bool	triggered;
		BUInt	startSample;
		Bool	first;			///< The search has no previous value
		double	prev;
	};
	/// Processing thread, no lock: the trigger search over the front of
	/// batch; blocks searched without a crossing are chained on freed.
	void		sendDataProcessTrigger(KaltrionUnitsBlockList& batch, TriggerState& state,
				const MeasurementConfig& trigger, KaltrionUnitsDataBlock*& freed);
	/// Input lock held: a block for the current geometry.
	KaltrionUnitsDataBlock* getFreeBlock(BUInt numSamples);

	/// Test seam: the expected-source set and merged channel count as
	/// unitsConnect would set them, without units (units and input locks).
	void		dataSetSources(BUInt32 fill, BUInt numChannels);
	/// Test seam: the host-trigger configuration (input lock), taken as is.
	void		dataSetTrigger(const MeasurementConfig& trigger);

	BSemaphoreBool		oprocEnable;
	BSemaphoreBool		oprocRunning;
	BMutex			olockUnits;
	BList<KaltrionUnit1*>	ounits;
	BInt			ounitMaster;
	std::atomic<BUInt>	onumConnected;
	std::atomic<BUInt>	onumChannels;
	std::atomic<BUInt>	odataStreamNum;
	BUInt32			ofill;			///< Input lock (and units lock to change)
	BMutex			olockInput;
	KaltrionUnitsBlockList	odataBlocksFree;
	KaltrionUnitsBlockList	odataBlocksIn;
	KaltrionUnitsBlockList	odataBlocksProcess;
	KaltrionUnitsCount	odataBlocksProcessNum;
	BMutex			olockOutput;
	KaltrionUnitsBlockList	odataBlocksOut[2];
	KaltrionUnitsCount	odataBlocksOutCount[2];
	BMutex			olockProcInput;
	BList<DataBlock>	odataProcBlocks;
	Bool			odataProcGap;		///< Processed-list lock: mark the next block appended
	std::atomic<BUInt>	odataProcOverruns;
	std::atomic<BUInt>	odataProcReported;	///< odataProcOverruns as last reported
	MeasurementConfig	olocalTrigger;		///< Input lock (and units lock to change)
	Bool			otriggered;		///< Input lock
	BUInt			ostartSample;		///< Input lock

private:
	KaltrionUnit1*		unitAt(BUInt u);
	BError			addUnit(BString serialNumber, BString device);
	void			recount();
	void			setGeometry();
	void			geometryLocked(BUInt32 fill, BUInt unitChannels, BUInt mergeChannels);
	void			disconnectAll();
	void			captureEndIdle(BUInt epoch);
	void			gateSet(Bool open);
	Bool			gateCloseIf(BUInt epoch);
	BError			channelOwner(BUInt g, KaltrionUnit1*& owner, BUInt& local, BUInt& k);
	void			moveComplete(BUInt64 now);
	void			insertIncoming(KaltrionUnitsDataBlock* block);
	KaltrionUnitsDataBlock*	takeIncoming();
	void			giveUpIncoming();
	Bool			fits(KaltrionUnitsDataBlock* block, BUInt32 sequence, BUInt32 bit, BUInt channels);
	void			giveUp(KaltrionUnitsDataBlock* block);
	void			toProcess(KaltrionUnitsDataBlock* block);
	void			releaseChain(KaltrionUnitsDataBlock* chain);
	void			blockFree(KaltrionUnitsDataBlock* block);
	void			poolSize();
	void			freeQueueTrim();
	void			mergeBlock(const DataBlock& dataBlock, BUInt source, Bool burst);
	void			mergeFlush();
	void			processCount();
	BTimeout		expireInput();
	BUInt			defaultLimit();
	BUInt			inputLimit();
	BUInt			outputLimit();
	void			limitsLocked();
	void			outputBatch(KaltrionUnitsBlockList& batch);
	// The processing thread's loop (sendDataProcess): wait for work, take a
	// batch, work on it, hand it on.
	struct ProcessBatch;
	Bool			processWait();
	void			processTake(ProcessBatch& batch);
	void			processBatch(ProcessBatch& batch);
	void			processReturn(ProcessBatch& batch);
	void			streamTake(BUInt stream, KaltrionUnitsDataBlock*& freed);
	void			dropReportLocked();
	void			procOverrunReport();
	void			runStartLocked();
	enum WakeReason { WakeClear, WakeDisconnect };
	/// Ends every dataWait in progress (it returns the reason's error).
	void			dataWake(WakeReason reason);

	std::atomic<BUInt>	omergeChannels;		///< Channels of a merged block (input lock to change)
	std::atomic<BUInt>	ounitChannels;		///< Channels of each unit's place (input lock to change)
	KaltrionDropCount	odrops;			///< Unit blocks dropped by sendDataQueue
	BUInt			oinputMax;		///< Input lock: 0 = from the block size
	BUInt			oinputTimeoutUs;	///< Input lock
	Bool			otrigFirst;		///< Input lock: the search has no previous value
	double			otrigPrev;		///< Input lock
	Bool			opendingOverrun;	///< Input lock: mark the next block passed on
	std::atomic<BUInt>	ooverruns;
	BMutex			olockGate;		///< Leaf: the gate with its epoch
	std::atomic<BUInt>	ogateEpoch;		///< Changed by every setMode and dataStreamEnable
	BUInt			orunEpoch;		///< Input lock: changed when a run drops what the merge held
	std::atomic<BUInt>	olimit;			///< Input lock to change: inputLimit() as last set
	std::atomic<BUInt>	ooutLimit;		///< Input lock to change: outputLimit() as last set
	BUInt			ooutputMax;		///< Input lock: 0 = from the block size
	KaltrionUnitsIndex	oindex;			///< Input lock: the incoming queue by sequence
	BUInt32			oinBase;		///< Input lock: lowest sequence still open
	Bool			oinBaseKnown;		///< Input lock: oinBase set by a block of this run
	Bool			oinClosed;		///< Input lock: a block has left the incoming queue since
	Bool			oprocGap;		///< Input lock: mark the next block queued for processing
	KaltrionUnitsBlockPool*	opool;			///< Input lock: where new blocks come from
	std::vector<KaltrionUnitsBlockPool*> opoolsOld;	///< Input lock: earlier pools with blocks still out
	KaltrionUnitsBlockList	obatch;			///< Processing thread: the batch it works on
	KaltrionUnitsBlockList	obatchOut;		///< Processing thread: blocks of the batch to output
	BUInt			olent[2];		///< Output lock: front blocks of a stream lent to its reader
	Bool			ooutGap[2];		///< Output lock: mark the next block of the stream
	KaltrionUnitsBlockList	odetached[2];		///< Output lock: lent blocks dataClear took off the stream
	std::atomic<int>	owakeReason;		///< Why dataWake ended the waits last
	BCondInt		orunEnds;		///< Unit blocks without StatusRun (dataRunEnds)
	int			oprocPending;		///< Input lock: blocks queued for processing, not yet in odataBlocksProcessNum
};

}

#endif
