/*******************************************************************************
 *	Control.h	The GUI's controller: the multi-unit manager of the window
 *******************************************************************************
 *
 * Control is the desktop GUI's KaltrionUnits: every page reaches the units
 * through it. On top of the manager it caches the master unit's records for
 * the pages, keeps the raw and processed data-file settings, writes the two
 * data files of a capture, starts and stops captures, sends the maintenance
 * commands, and hands the library's hook calls over to the Qt main thread.
 *
 * A capture:
 *	application thread		library threads
 *	measureStart()
 *	  dataClear, open files,
 *	  write their headers,
 *	  2 streams, config, data on,
 *	  ModeRun ------------------->	processing thread, dataEvent():
 *					  stream 1 -> raw file, status ORed
 *					  into ostatus; dataReady() handed over
 *					receive thread, dataProcEvent():
 *					  processed list -> processed file
 *					  and the pages' queue; dataProcReady()
 *	measureStop()			a block without StatusRun finishes and
 *	  mode, data off, finish	closes the file it belongs to
 *	  and close both files
 * Both ends may happen; the second finds the file closed. A file is finished
 * and closed by whichever end comes first, whatever the unit calls return.
 *
 * Threads
 * - Application threads: every operation below except the hooks, one thread
 *   at a time. In the window they run in its unit-call thread while the
 *   main thread waits in an event loop of its own (GuiPage.h): the
 *   operations that call units (readUnitRecords, readChannelRecords,
 *   measureStart, measureStop, the maintenance commands, the facade) block
 *   their thread for the calls (each up to the 20 s reply time-out);
 *   measureStop also waits 200 ms. They only read the cached records.
 * - Qt main thread: the cached records (oconfig ... ochannelConfigs, the two
 *   FileSaveConfig records) are written there only, never while a unit call
 *   that reads them is out; readUnitConfig and readChannelConfigs, which
 *   store what they read, are for callers that may wait on the units (not
 *   the window).
 * - Processing thread: dataEvent(). Unit receive threads: disconnected(),
 *   dataProcEvent(), sendMessageServe(). The hooks never touch a widget or a
 *   cached record: they write the data files (each under its own lock, which
 *   the main thread takes to open, finish and close that file), update
 *   ostatus (atomic), and hand work over to the main thread. The processing
 *   thread holds the raw file's lock over a batch of blocks, but lets the main
 *   thread in between two blocks when it waits.
 * - Hand-over: each hook hands its kind of work to the main thread through
 *   the controller's ControlHandOver (handOvers()), which emits a typed signal
 *   there: dataReady(), dataProcReady(), unitsDisconnected(), and
 *   unitMessage(source, text) once for each unit text message, in order. The
 *   window connects them (queued) to its slots of those names and to the
 *   Debug page's sendMessageServe; with no window they are emitted all the
 *   same. Each kind coalesces: while one is pending (asked for by a library
 *   thread and not yet emitted) no second one is queued. The flag of a kind
 *   is cleared just before its signal is emitted, so data that arrives while
 *   the receivers work is announced again. dataReady and dataProcReady are
 *   emitted at most every 10 ms: data that comes sooner is taken in one batch
 *   when the interval is over. A slot that takes its data in parts asks for
 *   the next part with handOverMore(), so that no single call holds the
 *   event loop long; the next part comes without the interval.
 *   connectionGivenUp() is emitted in the main thread when a maintenance
 *   command has restarted the unit: at once when the command ran there,
 *   else queued to it (the window then disconnects).
 * - Processed blocks: dataProcEvent takes every processed block off the
 *   manager's list, in the order the list received them, writes it to the
 *   processed file and puts it on this object's own queue. The pages read that
 *   queue with procQueueReadBatch/procQueueDoneBatch (or procQueueRead/
 *   procQueueDone), never the manager's list (dataProcRead/dataProcDone): so
 *   no block can be consumed before it was written, and each is written once,
 *   whatever the pages do.
 * - The units and the master change only by the application's own calls
 *   (connect, disconnect, add, delete), which the window makes one at a
 *   time: a master it found stays valid until its next such call.
 */
#ifndef Control_h
#define Control_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BMutex.h"
#include "KaltrionD.h"
#include "KaltrionUnits.h"
#include "DataFile.h"
#include "ThreadPost.h"
#include <QByteArray>
#include <QObject>
#include <atomic>
#include <deque>
#include <vector>

class Gui;

/// The GUI's controller lives in a namespace of its own: the command-line
/// tool has a class Control too (cmd/Control.h), and the two must never meet
/// in one program (the build refuses a target that links both libraries).
namespace KaltrionGui {

class Control;

/// The controller's hand-overs to the main thread, as signals. The object
/// lives in the main thread and emits the hand-overs there only (see the
/// file comment); connect with new-style connects. Library threads only emit
/// the controller's private signal asked(), queued to the controller in the
/// main thread: Qt copies the kind into its event, and nothing a library
/// thread wrote itself travels inside it (Qt's event queue is locked inside
/// Qt, where ThreadSanitizer cannot see the lock).
class ControlHandOver : public QObject {
	Q_OBJECT
	friend class Control;
public:
			ControlHandOver(){}
signals:
	void		unitsDisconnected();		///< A unit's transport broke
	void		dataReady();			///< Stream 0 has new blocks
	void		dataProcReady();		///< Processed blocks are queued
	/// A unit's text message (source as the unit sent it, the text's bytes).
	void		unitMessage(int source, QByteArray text);
	/// A maintenance command restarted the unit: give the connection up.
	void		connectionGivenUp();

	/// The controller's own: a hand-over of this kind is asked for (any thread).
	void		asked(int kind, QPrivateSignal);
};

/// Settings of one data file of a capture.
class FileSaveConfig {
public:
			FileSaveConfig() : save(false){}

	bool		save;			///< Write this file during a capture
	BString		dir;			///< Folder
	BString		name;			///< Name; its first "%{datetime}" becomes the start time
	BString		type;			///< "kaltr", "csv", "csv_with_header" or "tdms"
};

class Control : public KaltrionApi::KaltrionUnits {
public:
	/// Kinds of hand-over to the main thread.
	enum HandOver { HandOverDisconnected, HandOverData, HandOverProc, HandOverMessage, HandOverNum };

	/// Most processed blocks kept for the pages, and most bytes of unit text
	/// messages waiting for the Debug page; beyond them new ones are dropped
	/// (and counted).
	static const BUInt	procQueueMax = 65536;
	static const BUInt	messageBytesMax = 1024 * 1024;

	/// gui: the window (may be null); it receives the hand-overs by the
	/// signals it connects.
			Control(Gui* gui);
	/// Stops the processing thread and the units (their hooks use this
	/// object), then frees everything.
	virtual		~Control();

	/// Clears the configuration, sets the measurement defaults (one-shot,
	/// 4000 samples/s, 1000 samples), registers DataBlock with Qt and starts
	/// the processing thread. Always success.
	BError		init();

	/// The records readUnitConfig reads.
	class UnitRecords {
	public:
		KaltrionApi::Configuration		config;
		KaltrionApi::Information		information;
		std::vector<KaltrionApi::ChannelConfig>	channelConfigs;
		std::vector<BString>			channelIds;
		KaltrionApi::MeasurementConfig		measurementConfig;
		KaltrionApi::AwgConfig			awgConfig;
	};

	/// Reads the master's configuration, information (numChannels: all
	/// units), every channel configuration (and each unit's own channel id),
	/// measurement and AWG settings into the cached records. Success at once
	/// without a connected unit; else the first error (the records read
	/// before it are stored).
	BError		readUnitConfig();
	/// The same into r, in the same order, stopping at the first error: r
	/// keeps what it held for the records not read (start it from
	/// unitRecords()). Stores nothing here: any application thread.
	BError		readUnitRecords(UnitRecords& r);
	/// The cached records; stores r as the cached records (main thread).
	UnitRecords	unitRecords() const;
	void		setUnitRecords(const UnitRecords& r);
	/// Reads every channel configuration (and each unit's own channel id)
	/// afresh, in the manager's present channel order, into the cached
	/// records; the first error.
	BError		readChannelConfigs();
	/// The same into configs and ids (emptied first); stores nothing here.
	BError		readChannelRecords(std::vector<KaltrionApi::ChannelConfig>& configs, std::vector<BString>& ids);

	/// Starts a capture (see the file comment); demo: ModeDemo1, else
	/// ModeRun. Errors: "Unable to access directory: ", "Unable to create
	/// file: ", or that of the first unit call that failed. A failure closes
	/// the files it opened.
	BError		measureStart(bool demo);
	/// Stops a capture: idle: ModeIdle, else the configured mode; 200 ms;
	/// data off; both files finished and closed. Returns sendDataEnable's
	/// error, else the first error of finishing or closing a file.
	BError		measureStop(bool idle);

	BError		setFileSaveRaw(const FileSaveConfig& config);
	BError		setFileSaveProc(const FileSaveConfig& config);

	/// Maintenance: nothing without a connected unit; else stop the capture,
	/// send the command to the master and give up the connection (the
	/// hand-over connectionGivenUp(), emitted at once in the main thread,
	/// queued to it from another).
	void		unitReboot();
	void		unitFactoryReset();
	void		unitStartBootloader();
	/// Stops the capture and sends the calibration step to the master; the
	/// connection stays.
	void		unitCalibrate(KaltrionApi::CalibrateInfo info);

	/// The master unit, or null when no unit is connected. The pointer stays
	/// valid until the application connects, disconnects, adds or deletes
	/// units (see the file comment).
	/// Pages that make the unit calls the facade lacks (the file calls) use
	/// it, and say "Not connected" when it is null.
	KaltrionApi::KaltrionUnit1*	masterUnit();

	/// Per entry of ochannelConfigs, the channel of the merged blocks that
	/// holds it (the manager's dataChannelNumber turned round), -1 for none:
	/// units lie by their source number, 16 channels apart, whatever channels
	/// each one has. Main thread.
	std::vector<int>	configBlockChannels();

	/// Full scale of a channel: scale × calibScale / pgaGain, × calibScaleAtten1
	/// with the attenuator; 1.0 for a channel not cached (or a zero gain).
	double		channelScale(BUInt channel);

	// Hooks (library threads, no lock of the manager held).
	virtual void	disconnected();
	virtual void	dataEvent(BUInt stream);
	virtual void	dataProcEvent(BUInt stream);
	virtual void	sendMessageServe(const BUInt32& source, const BString& message);

	/// The pages' processed blocks (main thread): the front block, or null; it
	/// stays valid until procQueueDone. stream is not used.
	KaltrionApi::DataBlockProc*	procQueueRead(BUInt stream);
	/// Removes the front processed block; nothing when there is none.
	void		procQueueDone(BUInt stream);
	/// Lends up to max processed blocks from the front, in order, in one
	/// round of the queue's lock: blocks[0] to blocks[n - 1]; returns n. They
	/// stay queued and valid until released (a repeated call lends the same
	/// ones first). Main thread; stream is not used.
	BUInt		procQueueReadBatch(BUInt stream, KaltrionApi::DataBlockProc** blocks, BUInt max);
	/// Releases the first n processed blocks (at most those queued).
	void		procQueueDoneBatch(BUInt stream, BUInt n);
	/// Processed blocks the pages never got because their queue was full.
	BUInt		dataProcDropped() const { return oprocDropped; }

	/// The hand-overs' signals (the object lives as long as this one).
	ControlHandOver&	handOvers(){ return *ohandOverAgent; }
	/// Main thread, from a slot that took a part of its data only (to keep
	/// the event loop free): emits the kind's signal again as soon as the
	/// loop is free, without the interval, also when one is pending already
	/// (the pending one then is that signal: one signal either way).
	void		handOverMore(HandOver kind);

	/// Hand-over figures (any thread): hand-overs queued and signals emitted.
	BUInt		handOversQueued(HandOver kind) const { return oqueued[kind]; }
	BUInt		handOversRun(HandOver kind) const { return orun[kind]; }
	/// Unit text messages dropped because the Debug page fell behind.
	BUInt		messagesDropped() const { return omessagesDropped; }
	/// Whether unit text messages are kept and handed over (unitMessage):
	/// without a window they are; a window says whether it has a Debug page,
	/// before any library thread runs. Messages not kept are dropped
	/// uncounted.
	void		setMessagesShown(Bool shown){ omessagesShown = shown; }

	// Cached records and settings (main thread).
	Gui*				ogui;
	KaltrionApi::Configuration	oconfig;
	KaltrionApi::MeasurementConfig	omeasurementConfig;
	KaltrionApi::AwgConfig		oawgConfig;
	KaltrionApi::Information	oinformation;
	std::vector<KaltrionApi::ChannelConfig>	ochannelConfigs;
	/// Each cached channel's id as its unit holds it: the cached record's id
	/// carries the "U<k>." prefix (cut to 15 characters), which no unit is
	/// to be sent back. Same length as ochannelConfigs.
	std::vector<BString>		ochannelIds;
	FileSaveConfig			ofileSaveRaw;
	FileSaveConfig			ofileSaveProc;
	/// The two files of a capture: opened, finished and closed in the main
	/// thread under their lock, written by the hooks under the same lock.
	DataFile			ofileRaw;
	DataFile			ofileProc;
	/// OR of the statuses of every stream-1 block since measureStart (and of
	/// the stream-0 blocks the window drains, which may come first).
	std::atomic<BUInt16>		ostatus;

private:
	BError		filePath(const FileSaveConfig& config, BTime start, BString& path);
	BError		fileOpen(DataFile& file, const FileSaveConfig& config, const BString& path, KaltrionApi::InfoBlock info, Bool proc);
	BError		fileEnd(DataFile& file);
	void		maintenance(Bool bootLoader, Bool resetConfig);
	void		handOver(HandOver kind);
	void		handOverRun(HandOver kind, Bool now);

	class Message {
	public:
		int		source;
		QByteArray	text;
	};

	BMutex				olockRaw;		///< ofileRaw, orawWriting
	std::atomic<int>		orawWaiting;		///< The application thread waits for olockRaw
	Bool				orawWriting;
	BMutex				olockProc;		///< ofileProc, oprocWriting; the drain of the manager's list
	Bool				oprocWriting;
	BMutex				olockProcQueue;		///< oprocQueue
	std::deque<KaltrionApi::DataBlockProc>	oprocQueue;
	std::atomic<BUInt>		oprocDropped;
	BMutex				olockMessages;		///< omessages, omessageBytes
	std::deque<Message>		omessages;
	BUInt				omessageBytes;
	std::atomic<BUInt>		omessagesDropped;
	std::atomic<Bool>		omessagesShown;
	ControlHandOver*		ohandOverAgent;		///< Emits the hand-overs in the main thread
	ThreadPost			omainThread;		///< What other threads hand to the main thread
	std::atomic<Bool>		opending[HandOverNum];
	std::atomic<Bool>		onow[HandOverNum];	///< The queued hand-over is handOverMore's
	std::atomic<BUInt>		oqueued[HandOverNum];
	std::atomic<BUInt>		orun[HandOverNum];
	BUInt64				olastRun[HandOverNum];	///< Main thread: µs of the kind's last signal
};

}

// The GUI's code names them without the namespace.
using KaltrionGui::Control;
using KaltrionGui::ControlHandOver;
using KaltrionGui::FileSaveConfig;

#endif
