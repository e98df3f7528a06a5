/*******************************************************************************
 *	SimOptions.h	The simulated unit's options and their command line
 *******************************************************************************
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
 *   --file-read-endless  fileRead never reaches a file's end: past it each
 *                      read is filled with zeros
 *   --file-read-error-after N  on each open file, the reads after the Nth
 *                      fail with ErrorFile "Read error"
 *   --files-need-login fileOpen for writing (any mode but "r") and fileWrite
 *                      fail with ErrorAccessDenied "Access denied" on a
 *                      connection that has not logged in (--user/--password)
 */
#ifndef SimOptions_h
#define SimOptions_h

#include "BError.h"
#include "SimFields.h"
#include <string>
#include <vector>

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

/// The usage text.
const char*	simUsage();

/// Fill options from the command line and the environment. Fails with
/// ErrorParam and a text naming the bad option.
BError		simParseArgs(int argc, char** argv, SimOptions& options);

#endif
