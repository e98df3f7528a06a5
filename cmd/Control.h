/*******************************************************************************
 *	Control.h	kaltrion-cmd's controller: one capture, one info, one flash
 *******************************************************************************
 *
 * Control is the command-line tool's view of the instrument: a KaltrionUnits
 * (the multi-unit manager) holding the tool's options, the records read from
 * the unit, and the capture file. A capture runs like this:
 *
 *	main thread			processing thread (BTask of the manager)
 *	measureStart()
 *	  open file, write header
 *	  idle the unit, dataClear
 *	  enable data, send config,
 *	  ModeRun  ----------------->	dataEvent(): drain stream 0,
 *	measureWait() sleeps		  write each block to the file,
 *	  until woken or a time-out	  clear ocapturing at the first
 *	  is due			  block without StatusRun and
 *					  wake the main thread
 *	  finish and close the file
 *
 * The capture also ends, with an error from measureWait, when the unit drops
 * its connection (disconnected hook), when no block arrives for a while
 * without a trigger set (the error then says how many blocks the library
 * dropped and why, when it dropped any), when a triggered capture's unit no
 * longer answers a status request, or when a block cannot be written to the
 * file. A capture that ends normally is checked against the request: the
 * samples received must be the samples asked for, and the sequence numbers
 * of its blocks must follow one another within each segment; otherwise
 * measureWait says what was missing, repeated or dropped. Whatever was
 * written before is in the file, which is finished and closed in every case.
 *
 * The file's header describes the merged blocks: 16 channels per unit in
 * source order (KaltrionUnits::dataNumChannels), each with the channel
 * configuration that lies there, however many configurations a unit holds.
 *
 * Threads
 * - dataEvent() runs in the processing thread, disconnected() in a unit's
 *   receive thread; everything else in the main thread.
 * - The file is opened and its header written before the unit runs; during
 *   the capture only dataEvent() writes it, under olockFile; measureWait()
 *   takes the same lock to finish and close it, after which dataEvent()
 *   writes nothing more. ocapturing, the disconnect flag and the block count
 *   are atomics read by the main thread while the other threads set them.
 * - ostatus is read by main after the processing thread has been stopped.
 * - The destructor stops the processing thread and the units before the
 *   file and the records go, so no hook runs on a half-destroyed object.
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
#include <atomic>
#include <vector>

/// The tool's controller lives in a namespace of its own: the GUI has a class
/// Control too (gui/Control.h), and the two must never meet in one program
/// (the build refuses a target that links both libraries).
namespace KaltrionCmd {

class Control : public KaltrionApi::KaltrionUnits {
public:
			Control();
	virtual		~Control();

	/// Measurement defaults (one-shot, 8000 samples/s, 1000 samples) and a
	/// cleared status word. Always success.
	BError		init();

	/// Reads unit 0's own Information and prints its identity on standard
	/// output. Blocks for one call (up to the reply time-out).
	BError		info();

	/// Reads node information, information (all units' channel count),
	/// configuration and every channel configuration into the cached records.
	BError		update();

	/// Opens the capture file (when ofileName is set) and writes its header,
	/// brings the units to idle and drops old blocks (a unit found running
	/// is waited for until it has sent the block that ends its old run, at
	/// most about a block of its rate), enables raw data, sends
	/// omeasurementConfig and starts the run.
	BError		measureStart();

	/// Waits until the capture has ended (see the file comment), then
	/// finishes and closes the capture file. Returns the first failure: the
	/// unit lost or silent, a block that could not be written, a failed
	/// finish or close. Sleeps until the processing thread or a hook reports
	/// the end, a failure or a lost unit, or until a time-out is due; never
	/// waits without end for a unit that is gone.
	BError		measureWait();

	/// Clears ocapturing and sets ModeIdle; setMode's result.
	BError		measureStop();

	/// Processing thread, no lock held: drains output stream 0 into the file.
	virtual void	dataEvent(BUInt stream);

	/// A unit's receive thread: its transport failed. Only notes it.
	virtual void	disconnected();

	/// Loads CPU firmware (program true) through the unit's USB DFU boot
	/// loader, or only restarts the unit into that loader (program false).
	/// A running unit is sent to its loader first; waits up to about 5 s for
	/// the loader to appear. Blocks for the whole download.
	BError		flash(Bool program);

	int		sendDebugMessageServe(BString str);

	// Options and cached records (main thread).
	Bool				overbose;
	BString				odevice;
	BString				ofileFormat;
	BString				ofileName;
	std::atomic<Bool>		ocapturing;
	KaltrionApi::NodeInfo		onodeInfo;
	KaltrionApi::Information	oinformation;
	KaltrionApi::Configuration	oconfig;
	KaltrionApi::MeasurementConfig	omeasurementConfig;
	std::vector<KaltrionApi::ChannelConfig>	ochannelConfigs;
	DataFile			odataFile;
	BUInt16				ostatus;

	/// Seconds without any block after which a capture without trigger is
	/// given up; 0 (the default) derives it from the sample rate.
	double				odataTimeout;

private:
	BError		waitEnd();
	BError		checkCapture();
	void		checkBlock(const KaltrionApi::DataBlock& block);
	void		blockChannels(std::vector<KaltrionApi::ChannelConfig>& channels);
	double		dataTimeout() const;
	BTimeout	runEndWait();

	BMutex			olockFile;		///< Guards odataFile while a capture runs
	Bool			ofileWriting;		///< dataEvent may write (under olockFile)
	BError			ofileError;		///< First write failure (under olockFile)
	std::atomic<Bool>	ounitLost;
	std::atomic<BUInt64>	oblocks;		///< Blocks handled in this capture
	std::atomic<BUInt64>	olastBlockUs;		///< Monotonic µs of the last batch of blocks
	BCondInt		oevents;		///< Moved on for the main thread: end, file error, lost unit

	// What the capture received, for the check against the request (under olockFile).
	BUInt64			osamples;		///< Samples of the blocks handled
	BUInt64			omissing;		///< Blocks missing between sequence numbers
	BUInt64			orepeated;		///< Blocks repeated or out of order
	BUInt32			onextSequence;		///< Sequence number the next block should carry
	Bool			osequenceKnown;		///< False at the start of each segment
};

/// The text of a Version packed into a 32-bit word (type in the low byte,
/// then ver0, ver1, ver2): "ver0.ver1", with ".ver2" when num is 3.
BString		versionString(BUInt32 version, int num = 3);

}

// The tool's code names them without the namespace.
using KaltrionCmd::Control;
using KaltrionCmd::versionString;

#endif
