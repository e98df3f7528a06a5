/*******************************************************************************
 *	SimSync.cpp	The digital sync lines shared by the simulated units of one process
 *******************************************************************************
 */
#include "SimSync.h"
#include "SimUnit.h"

void SimSync::add(SimUnit* unit){
	std::lock_guard<std::mutex> l(olock);
	ounits.push_back(unit);
}

void SimSync::masterStarted(const struct timespec& start, BUInt64 startUs){
	std::vector<SimUnit*>	units;
	{
		std::lock_guard<std::mutex> l(olock);
		ostart = start;
		ostartUs = startUs;
		orunning = true;
		units = ounits;
	}
	for(SimUnit* u : units)
		u->syncWake();
}

void SimSync::masterStopped(){
	orunning = false;
}

Bool SimSync::masterStart(struct timespec& start, BUInt64& startUs){
	std::lock_guard<std::mutex> l(olock);
	start = ostart;
	startUs = ostartUs;
	return orunning;
}
