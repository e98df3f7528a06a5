/*******************************************************************************
 *	KaltrionUnit.h	One host-side connection to one Kaltrion-407k unit
 *******************************************************************************
 *
 * KaltrionUnit is the VrexMc1 client of one unit (it inherits the call stubs of
 * Kaltrion) and a thread object whose receive thread reads everything the unit
 * sends. connect() chooses the transport from the device URL:
 *	"vrexn://<host>"	TCP to port 40358 (CommsNet)
 *	"vrexs://<tty path>"	serial line, 115200 8N1 raw (CommsSerial)
 *	"vrexu://<serial>"	USB bulk transfers (CommsUsb)
 * identifies the unit and keeps that identity for the layers above. Pushed raw
 * data blocks become 16 float channels (processdataBlock) and reach the hook
 * sendDataServe1().
 *
 * Threads
 * - The receive thread (run) is started by the owner with BTask::start on a
 *   unit constructed threaded. It waits on the transport without a time-out,
 *   reads and dispatches every packet, and runs the hooks disconnected(),
 *   sendDataServe1() and the server handlers (sendMessageServe, ...). No lock
 *   of this class is held while a hook runs. A hook must not make a call on
 *   its own unit (the reply could only be read by this thread: the call ends
 *   with the reply time-out).
 * - Application threads make calls (serialised by the call lock of Kaltrion)
 *   and call connect() and disconnect(), which are serialised by an internal
 *   lock (a disconnect waits for a connect in progress, up to its time-outs).
 * - The transport is shared: every use of it, by any thread, goes through a
 *   counting gate (KaltrionUnitComms) attached to the packet layer for the
 *   unit's whole life. A transport is deleted, by disconnect() or by the
 *   receive thread after a failure, only after it has been taken out of the
 *   gate (so no thread can start a new operation on it), its own disconnect()
 *   has woken the threads blocked in it, and no thread is inside it any more;
 *   the next transport is attached, and disconnect() returns, only once the
 *   old one is deleted.
 * - Nothing of one connection reaches the next. The receive thread binds
 *   itself to the transport it waits on for each turn (KaltrionUnitComms::
 *   Bind), so a packet it began to read before a disconnect() and connect()
 *   is never continued, nor answered, on the new transport; connect() takes
 *   the call lock before it attaches the new transport, so a call that began
 *   on the old one has ended and neither writes its request to the new one
 *   nor reads from it.
 * - stop() ends the receive thread: it disconnects the unit (which wakes the
 *   thread from its wait on the transport) and joins the thread. The
 *   destructor calls it; a derived class whose hooks use its own members must
 *   call stop() first in its own destructor.
 */
#ifndef KaltrionUnit_h
#define KaltrionUnit_h

#include "BTypes.h"
#include "BError.h"
#include "BString.h"
#include "BList.h"
#include "BMutex.h"
#include "BTask.h"
#include "BComms.h"
#include "KaltrionD.h"
#include "KaltrionB.h"
#include "KaltrionDropCount.h"
#include <atomic>

namespace KaltrionApi {

/// The gate through which a unit's packet layer and receive thread use the
/// unit's current transport. Operations are forwarded to the attached
/// transport while a count of the threads inside is kept; without a transport
/// they fail with ErrorNotAvailable "No connection" (wait, read, write) or give
/// 0 / false. attach(), detach() and waitUnused() are called by the owning
/// unit only; the forwarded operations by any thread; none blocks longer than
/// the forwarded operation, except waitUnused(), waitDropped() and
/// waitAttached(), which sleep until the event they wait for (no polling).
/// A thread may bind itself to one transport (Bind): its operations then
/// fail as without a transport once another one is attached.
class KaltrionUnitComms : public BComms {
public:
	/// Binds the calling thread's operations on gate to the transport that
	/// generation() named as gen, for the life of this object: should that
	/// transport be replaced, they fail as without a transport and never
	/// reach its successor. Scopes nest. (Not in the Python module: the
	/// receive thread is its only user.)
#ifndef SWIG
	class Bind {
	public:
				Bind(const KaltrionUnitComms& gate, BUInt gen);
				~Bind();
				Bind(const Bind&) = delete;
		Bind&		operator=(const Bind&) = delete;
	private:
		const KaltrionUnitComms*	ogate;
		BUInt				ogen;
	};
#endif

			KaltrionUnitComms();
			~KaltrionUnitComms();

	/// Attach a transport (the gate must be empty). Owner's thread. Blocks
	/// while a transport an earlier detach() returned is still being
	/// dropped, so that nothing of the old connection (an abort of the call
	/// in flight) can reach the new one. Wakes a waitAttached().
	void		attach(BComms* comms);
	/// Take the transport out: new operations fail from now on; threads
	/// already inside it are not waited for. Returns it, or null. Whoever
	/// gets a transport calls dropped() once it is deleted.
	BComms*		detach();
	/// As detach(), but only while the transport attached is still the one
	/// generation() named as gen: a thread whose operation failed on an
	/// older transport must not take out its successor.
	BComms*		detach(BUInt gen);
	/// Counts the transports attached; read before an operation, it names the
	/// transport the operation used (or an earlier one).
	BUInt		generation() const;
	/// The transport a detach() returned is deleted.
	void		dropped();
	/// Blocks until a transport a detach() returned is deleted.
	void		waitDropped();
	/// Blocks until no thread is inside a forwarded operation.
	void		waitUnused();
	/// Blocks until a transport is attached after the one generation() named
	/// as gen. A cancellation point (the receive thread waits here for a
	/// connection, inside a BTaskCancelScope).
	void		waitAttached(BUInt gen);
	/// A transport is attached.
	Bool		attached() const;

	virtual Bool	isConnected();
	virtual BError	setTimeout(BTimeout timeout);
	virtual Bool	packetMode();
	virtual BUInt	writeAvailable();
	virtual BError	write(const void* data, BUInt nBytes, BUInt& nWritten);
	virtual BError	writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten);
	virtual BUInt	readAvailable();
	virtual BError	read(void* data, BUInt nBytes, BUInt& nRead);
	virtual BError	wait(BUInt eventSet, BTimeout timeout, BUInt count);

private:
	class		Use;

	std::atomic<BComms*>	ocomms;
	std::atomic<BUInt>	olinks;			///< The generation of the transport in ocomms, set before it
	BUseCount		ousers;
	BCondWrap		ogeneration;		///< Moved on by every attach()
	BCondInt		odropping;		///< 1: a detached transport is not deleted yet
	BMutex			olock;			///< attach and detach; taken with no other lock inside
};

class KaltrionUnit : public Kaltrion, public BTask {
public:
	/// Block geometry: float channels per unit after conversion and the most
	/// samples one block carries. They size every block buffer when it is
	/// made; a buffer keeps its size, and each checks its own capacity. Any
	/// thread may read or set them; every user reads each once per block, so
	/// a change takes effect between blocks, never inside one.
	static std::atomic<int>	blockNumChannels;
	static std::atomic<int>	blockNumSamples;

	/// threaded: replies are read by the receive thread (started by the owner
	/// with BTask::start); else by the calling thread while it waits. reqSize:
	/// the longest packet accepted. The thread is not started.
			KaltrionUnit(Bool threaded = false, BUInt reqSize = 2048);
	/// stop(), disconnect, free the buffers.
	virtual		~KaltrionUnit();

	/// The receive thread's body.
	virtual void	run();

	/// Hook, receive thread: the transport failed while connected (not called
	/// for a disconnect() or for a failure during connect()). Empty.
	virtual void	disconnected();
	/// Hook, receive thread: a pushed block after conversion. The block is
	/// valid until the hook returns. Empty.
	virtual void	sendDataServe1(const DataBlock& dataBlock);
	/// Hook, receive thread: every packet read in one go has been handled;
	/// the thread waits on the transport next. Work a hook keeps for a
	/// whole burst of packets is finished here. Empty.
	virtual void	receiveDone();

	/// Call 18; caches the record in oconfigMeasurement when it succeeds.
	virtual BError	setMeasurementConfig(const Bool& save, const MeasurementConfig& configMeasurement);
	/// Call 13; replaces the cached channel's record when it succeeds and the
	/// channel is cached.
	virtual BError	setChannelConfig(const BUInt8& channelNumber, const ChannelConfig& channelConfig);

	/// Handler of the pushed call 31 (receive thread): checks, converts into
	/// the unit's block buffer and passes the result to sendDataServe1.
	virtual void	sendDataServe(const DataBlock& dataBlock);

	/// Connects to the device URL and identifies the unit (node information,
	/// information, every channel configuration). A unit that is connected is
	/// disconnected first. Blocks up to the 20 s reply time-out per call, and
	/// first until a call of another thread on this unit has ended.
	/// Errors: ErrorMisc "Invalid device name: <url>", ErrorMisc "No
	/// connection\n", or the error of the identification call that failed.
	BError		connect(BString device);
	/// Closes and deletes the transport (see the file comment); nothing
	/// without one. Any thread but the receive thread's hooks may call it; it
	/// blocks until every thread has left the transport (for USB up to ~1 s).
	void		disconnect();
	/// Ends the receive thread: disconnects, then BTask::stop (joins).
	/// Not from the receive thread itself.
	void		stop();

	BString		device();			///< The device URL
	BString		serialNumber();			///< From the node information, at most 12 characters
	BUInt		numChannels();			///< Channel configurations the unit holds
	BString		info();				///< "Type: %d Api: %d FVer: %d.%d.%d"

	/// Discovery: append one record per unit found (the list is not cleared).
	static BError	findDevicesUsb(BList<KaltrionUnitDevice>& devices);
	/// Multicast DNS, 1 s of silence ending the search. At most
	/// BMdns::servicesMax (1024) units are listed; when more answered (a
	/// flood), the number ignored is reported to the diagnostic sink
	/// (BDiagnostic.h) and the search still succeeds.
	static BError	findDevicesNetwork(BList<KaltrionUnitDevice>& devices);
	/// Clears devices, then USB and, if that succeeded, the network.
	static BError	findDevices(BList<KaltrionUnitDevice>& devices);

	/// Converts a raw (DataType407k) block into blockNumChannels float channels
	/// in dataBlockOut; copies any other block whole (496 bytes). dataBlockOut
	/// must hold the head and blockNumChannels × numSamples floats (raw) or
	/// 496 bytes. A raw block with fewer than 9 words per sample or more words
	/// than the record holds gives a head with 0 samples. Reentrant.
	static void	processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut);
	/// The same with the capacity of dataBlockOut in bytes: ErrorData, and
	/// dataBlockOut untouched, when the block is malformed or does not fit.
	static BError	processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut, BUInt outSize);
	/// Bytes a converted block of numSamples samples needs with the current geometry.
	static BUInt	convertedBlockSize(BUInt numSamples);

	/// Raw blocks this unit's receive thread dropped in this run (since
	/// connect() or the manager's last run start; see KaltrionDropCount);
	/// reason gets the text of the most frequent cause, or "" when none was
	/// dropped. Any thread, no lock.
	BUInt		dataDropped(BString& reason);
	/// Reports the drops of this run to the diagnostic sink (BDiagnostic.h;
	/// standard output by default), one line per
	/// reason, unless they were reported already. Called by disconnect() and
	/// by the manager at each change of mode. Any thread, no lock.
	void		dataDropReport();
	/// A new run: the drop counts start at 0 (the manager's run start).
	void		dataDropRestart();
	/// The drop counts themselves, per reason.
	const KaltrionDropCount& dropCount() const { return odrops; }

protected:
	/// Test seam: when set, the receive thread calls it after its wait on the
	/// transport failed and before it takes out the transport it waited on, so
	/// that a test can hold the thread there. Null in programs.
	std::atomic<void (*)(KaltrionUnit& unit)>	otestWaitFailed;

	BString			odevice;
	NodeInfo		onodeInfo;
	Information		oinfo;
	MeasurementConfig	oconfigMeasurement;
	BArray<ChannelConfig>	ochannels;
	DataBlock*		odataBlock;		///< Converted-block buffer, odataBlockSize bytes
	std::atomic<Bool>	odisconnecting;

private:
	void			disconnectLocked();
	void			dropComms(BComms* comms, const BError& why);
	BComms*			createComms(BString device, BError& err);
	static BUInt		convertedBlockSize(BUInt numSamples, int numChannels);
	static BError		convertBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut, BUInt outSize, int numChannels);

	KaltrionUnitComms	ocommsGate;
	BMutex			olockConnect;		///< Serialises connect and disconnect
	BUInt			odataBlockSize;
	std::atomic<BUInt>	ochannelsNum;		///< Entries of ochannels, for the receive thread
	std::atomic<Bool>	ostopping;
	KaltrionDropCount	odrops;			///< Raw blocks dropped by sendDataServe
};

/// "Ain", "Aout", "Din", "Dout", or "" for any other value.
BString	channelTypeString(ChannelType type);
/// "Bool", "Int8", "Int16", "Int32", "Float32", "Float64", or "".
BString	sampleTypeString(SampleType type);

}

#endif
