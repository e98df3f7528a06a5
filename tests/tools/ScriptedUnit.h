/*******************************************************************************
 *	ScriptedUnit.h	A unit written for tests: the call table, and scripts
 *******************************************************************************
 *
 * A ScriptedUnit is the unit's side of a connection, written from the call
 * and record tables alone (request and reply lengths, field offsets), on the
 * framing of VrexPeer. It serves the host over the master side of a pty (a
 * "vrexs://" device URL) or over TCP on a loopback address, port 40358 (a
 * "vrexn://" URL), and answers every request of the call set with results of
 * the table's size: zero bytes, except
 *	getNodeInfo		apiVersion, serial number
 *	getInformation		the node information, numChannels
 *	getInfoBlock		source 1, numChannels, the node information
 *	getChannelConfig	channels below numChannels: number, enabled, an
 *				id "C<n>", a name "Chan <n>", units "V"; others
 *				an error reply
 * Unknown requests get the error reply "No such function". A test sets a
 * handler for a call id to answer differently or to do more (push data
 * blocks after the setMode reply, send a reply in slow pieces, ...).
 *
 * Raw data blocks are built as the unit sends them (DataType407k: 9 words per
 * sample, 8 analogue floats and a word of digital bits). Sample n of a run
 * with base b carries b + 8n + w in analogue word w and the bits of n % 256 in
 * its digital word, so every value in a capture file tells which run and
 * which sample it came from.
 *
 * Threads: the unit serves in a thread of its own (started by startPty or
 * startTcp, joined by the destructor); handlers run in it. send() may be
 * called from any thread; the counters are safe to read from any thread.
 */
#ifndef ScriptedUnit_h
#define ScriptedUnit_h

#include "VrexPeer.h"
#include <stdint.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedUnit {
public:
	struct Config {
		unsigned	channels = 16;		///< Channel configurations the unit holds
		std::string	serial = "SCRIPT01";
		unsigned	apiVersion = 2;
	};

	/// Serves one request in the unit's thread; true when it has answered
	/// (or wants no answer sent), false to have the default answer sent.
	typedef std::function<bool(ScriptedUnit& unit, const VrexPeerPacket& request)> Handler;

	/// Call ids used by the scripts.
	enum { CallGetNodeInfo = 1, CallSetMode = 7, CallGetStatus = 8, CallGetInformation = 10, CallGetChannelConfig = 12,
		CallSetMeasurementConfig = 18, CallSendDataEnable = 20, CallSendData = 31, CallSendMessage = 95 };
	enum { ModeIdle = 0, ModeRun = 1 };
	enum { StatusRun = 4 };

			ScriptedUnit();
	explicit	ScriptedUnit(const Config& config);
			~ScriptedUnit();

	/// Before starting: the handler of a call id.
	void		on(uint16_t call, Handler handler);
	/// Serve on a new pty; url() gives "vrexs://" and its slave path.
	bool		startPty();
	/// Serve on TCP, address:40358 (a loopback address); url() gives "vrexn://" and the address.
	bool		startTcp(const std::string& address);
	std::string	url() const;

	/// Bytes to the host, whole packets or pieces of one. Any thread.
	bool		send(const VrexBytes& bytes);
	/// The default answer to a request (see the file comment).
	void		answer(const VrexPeerPacket& request);
	/// The results the default answer carries; false for a call without a
	/// default answer (an error reply is then sent).
	bool		results(const VrexPeerPacket& request, VrexBytes& results);

	int		requests(uint16_t call) const;		///< Requests of that call id so far
	int		replies(uint16_t call) const;		///< Replies of the host to requests of the unit with that call id
	uint32_t	numSamples0() const { return onumSamples0; }	///< Of the last setMeasurementConfig
	int		lastMode() const { return olastMode; }		///< Of the last setMode, -1: none

	/// A raw data block record (496 bytes): samples first .. first + samples - 1
	/// of a run with values from base. words and numSamples, when not 0,
	/// replace the words per sample and the numSamples field (malformed blocks).
	static VrexBytes rawBlock(uint32_t sequence, uint64_t first, unsigned samples, uint16_t status, float base,
				unsigned words = 0, unsigned numSamples = 0, unsigned source = 1);
	/// The one-way sendData packet (call 31, unit to host) of a block record.
	static VrexBytes push(const VrexBytes& block);
	/// The pushes of a whole run of samples samples: blocks of 13 (the last
	/// holds the rest and lacks StatusRun), sequence numbers from 0.
	static std::vector<VrexBytes> run(uint64_t samples, float base);
	/// Value of analogue word w of sample n of a run with base.
	static float	value(float base, uint64_t n, unsigned w){ return base + float(n * 8 + w); }

			ScriptedUnit(const ScriptedUnit&) = delete;
	ScriptedUnit&	operator=(const ScriptedUnit&) = delete;

private:
	void		serve();
	void		serveConnection();
	VrexBytes	nodeInfo() const;

	Config				oconfig;
	std::map<uint16_t, Handler>	ohandlers;
	int				olisten = -1;
	int				oslave = -1;
	int				omaster = -1;
	std::string			ourl;
	std::unique_ptr<VrexPeer>	opeer;
	std::mutex			opeerLock;
	std::thread			othread;
	std::atomic<bool>		ostop{false};
	mutable std::mutex		ocountLock;
	std::map<uint16_t, int>		ocounts;
	std::atomic<uint32_t>		onumSamples0{0};
	std::atomic<int>		olastMode{-1};
};

#endif
