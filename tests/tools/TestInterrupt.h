/*******************************************************************************
 *	TestInterrupt.h	An interruption check on the test's own thread
 *******************************************************************************
 *
 * While a TestInterrupt lives, the thread that made it has an interruption
 * check (BTask.h) that returns true once fire() has been called from any
 * thread, or once afterMs have passed since it was made. It counts its calls.
 */
#ifndef TestInterrupt_h
#define TestInterrupt_h

#include "BTask.h"
#include <atomic>
#include <chrono>

class TestInterrupt {
public:
	using Clock = std::chrono::steady_clock;

	explicit	TestInterrupt(int afterMs = -1) : ostart(Clock::now()), oafterMs(afterMs){
				oold = bInterruptSet(BInterrupt{ check, this });
			}
			~TestInterrupt(){ bInterruptSet(oold); }

	void		fire(){ ofired = true; }
	int		calls() const { return ocalls.load(); }

			TestInterrupt(const TestInterrupt&) = delete;
	TestInterrupt&	operator=(const TestInterrupt&) = delete;
private:
	static Bool	check(void* arg){
				TestInterrupt*	t = static_cast<TestInterrupt*>(arg);

				t->ocalls++;
				if((t->oafterMs >= 0) && (Clock::now() - t->ostart >= std::chrono::milliseconds(t->oafterMs)))
					t->ofired = true;
				return t->ofired.load();
			}

	BInterrupt		oold;
	Clock::time_point	ostart;
	int			oafterMs;
	std::atomic<bool>	ofired{false};
	std::atomic<int>	ocalls{0};
};

#endif
