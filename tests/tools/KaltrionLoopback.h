/*******************************************************************************
 *	KaltrionLoopback.h	Loopback connections and receive loops for call tests
 *******************************************************************************
 *
 * loopbackTcpPair: a connected TCP pair on 127.0.0.1 (a fresh port each time).
 * EndpointReceiver: the receive loop of one VrexMc1 endpoint over one
 * transport, run in a thread of its own (as a unit connection's receive thread
 * does): wait for data, processRx, again; it ends when the transport fails or
 * stop() disconnects the transport.
 * spawnSim: starts the kaltrion-sim program with arguments and reads the
 * "tcp" and "pty" lines it prints when ready.
 */
#ifndef KaltrionLoopback_h
#define KaltrionLoopback_h

#include "VrexMc1.h"
#include "BComms.h"
#include <atomic>
#include <string>
#include <thread>
#include <vector>

/// A connected TCP pair on 127.0.0.1. False on failure.
bool	loopbackTcpPair(int& clientFd, int& serverFd);

class EndpointReceiver {
public:
			EndpointReceiver(VrexMc1Comms& endpoint, BComms& comms);
			~EndpointReceiver();		///< stop()

	/// Disconnect the transport and wait for the loop to end.
	void		stop();
	bool		running() const { return orunning; }

private:
	void		run();

	VrexMc1Comms&	oendpoint;
	BComms&		ocomms;
	std::atomic<bool> orunning;
	std::thread	othread;
};

/// A kaltrion-sim subprocess. The destructor ends it (SIGTERM, then SIGKILL) and reaps it.
class SimProcess {
public:
			SimProcess() {}
			~SimProcess();

	/// Start the program with these arguments and extra environment entries ("NAME=value");
	/// waits up to 10 s for its ready lines. False when it did not get ready.
	bool		start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {});
	/// End it with SIGTERM; returns its exit status (-1 if it did not end within 10 s).
	int		stop();
	/// The texts after prefix of the first count lines that begin with it,
	/// reading more output for up to 10 s; fewer when they did not come.
	std::vector<std::string> lines(const std::string& prefix, size_t count);

	std::string	host;			///< From the "tcp a.b.c.d:port" line
	unsigned int	port = 0;
	std::string	ptyPath;		///< From the "pty <path>" line
	std::string	output;			///< Everything read from its standard output so far
	int		pid = -1;

private:
	int		ostdout = -1;
};

#ifdef KALTRION_BINARY_DIR
/// Path of the built kaltrion-sim program (for test programs, which know the build folder).
inline std::string simProgramPath(){ return std::string(KALTRION_BINARY_DIR) + "/sim/kaltrion-sim"; }
#endif

#endif
