/*******************************************************************************
 *	SimSync.h	The digital sync lines shared by the simulated units of one process
 *******************************************************************************
 */
#ifndef SimSync_h
#define SimSync_h

#include "BTypes.h"
#include <time.h>
#include <atomic>
#include <mutex>
#include <vector>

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

#endif
