/*******************************************************************************
 *	TestSignalStorm.h	Interrupt a thread with signals, for tests
 *******************************************************************************
 *
 * While a SignalStorm lives, it sends SIGUSR1 to one thread every
 * intervalUs. The handler does nothing and is installed without SA_RESTART,
 * so every blocking call of that thread returns EINTR: code under test must
 * retry rather than report a failure or end a wait early.
 */
#ifndef TestSignalStorm_h
#define TestSignalStorm_h

#include <pthread.h>
#include <atomic>
#include <thread>

class SignalStorm {
public:
			SignalStorm(pthread_t target, unsigned int intervalUs = 1000);
			~SignalStorm();
	unsigned long	sent() const { return osent.load(); }
	static void	install();		///< Install the handler (done by the constructor)
private:
	pthread_t		otarget;
	std::atomic<bool>	ostop{false};
	std::atomic<unsigned long> osent{0};
	std::thread		othread;
};

#endif
