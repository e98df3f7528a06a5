/*******************************************************************************
 *	HandOverSampler.h	The most hand-overs of each kind pending at once
 *******************************************************************************
 *
 * While it runs, a thread of its own reads the controller's hand-over figures
 * every 50 µs and keeps, for each kind, the most that were queued and not yet
 * run at one instant (a coalesced kind never has more than one). Used by the
 * GUI's tests and benchmarks; stop() (or the destructor) ends the thread,
 * after which most() may be read.
 */
#ifndef HandOverSampler_h
#define HandOverSampler_h

#include "Control.h"
#include <atomic>
#include <thread>
#include <unistd.h>

class HandOverSampler {
public:
	explicit	HandOverSampler(Control& control) : ocontrol(control), osampling(true), othread([this]{ run(); }){}
			~HandOverSampler(){ stop(); }
			HandOverSampler(const HandOverSampler&) = delete;
	HandOverSampler& operator=(const HandOverSampler&) = delete;

	void		stop(){
		osampling = false;
		if(othread.joinable())
			othread.join();
	}
	/// After stop(): the most of that kind pending at once.
	BUInt		most(int kind) const { return omost[kind]; }

private:
	void		run(){
		while(osampling){
			for(int k = 0; k < Control::HandOverNum; k++){
				// run read between two equal reads of queued: one instant's count.
				BUInt	queued = ocontrol.handOversQueued(Control::HandOver(k));
				BUInt	run = ocontrol.handOversRun(Control::HandOver(k));

				if(ocontrol.handOversQueued(Control::HandOver(k)) != queued)
					continue;
				if(queued >= run && queued - run > omost[k])
					omost[k] = queued - run;
			}
			usleep(50);
		}
	}

	Control&		ocontrol;
	std::atomic<bool>	osampling;
	BUInt			omost[Control::HandOverNum] = {};
	std::thread		othread;
};

#endif
