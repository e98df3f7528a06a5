/*******************************************************************************
 *	TestSignalStorm.cpp	Interrupt a thread with signals, for tests
 *******************************************************************************
 */
#include "TestSignalStorm.h"
#include <signal.h>
#include <string.h>
#include <time.h>

namespace {
// Empty: the signal exists only to break the target's blocking calls with EINTR.
void onSignal(int){
}
}

void SignalStorm::install(){
	struct sigaction	sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;		// no SA_RESTART: blocking calls see EINTR
	sigaction(SIGUSR1, &sa, 0);
}

SignalStorm::SignalStorm(pthread_t target, unsigned int intervalUs) : otarget(target){
	install();
	othread = std::thread([this, intervalUs]{
		while(!ostop){
			// pthread_kill() fails once the target has ended; only delivered signals are counted.
			if(pthread_kill(otarget, SIGUSR1) == 0)
				osent++;
			struct timespec	t = { 0, long(intervalUs) * 1000 };

			nanosleep(&t, 0);
		}
	});
}

SignalStorm::~SignalStorm(){
	// The sender sees ostop only after its current sleep, so the join can wait up to one interval.
	ostop = true;
	othread.join();
}
