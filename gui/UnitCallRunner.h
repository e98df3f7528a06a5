/*******************************************************************************
 *	UnitCallRunner.h	The window's unit calls, off the main thread
 *******************************************************************************
 *
 * UnitCallRunner is what the window's GuiHost::unitCall stands on (the
 * contract is in GuiPage.h): one long-lived thread that runs the window's
 * unit calls, one at a time, while the main thread, which asked for the
 * call, waits for it in an event loop of its own.
 *
 *	main thread			unit-call thread
 *	call(f) ------------------->	f() under the call's interruption check
 *	  event loop: repaints,		  (BTask.h): its waits in the library
 *	  hand-overs, timers; input	  end once the call is cancelled or its
 *	  to the window held but	  time-out has passed
 *	  Quit and the Cancel widget
 *	<---------------------------	done: queued back to the main thread
 *	call returns f's result
 *
 * Waiting: call() turns the event loop (QCoreApplication::processEvents)
 * until the call is back: until its return, queued to the main thread
 * after whatever the call itself queued there, has come; so everything the
 * call handed to the main thread has been delivered when call() returns.
 * While any call is out an event filter on the application holds the
 * window's user input (presses, releases, drags, double clicks, the wheel,
 * keys, context menus, the shortcuts of its actions) and hands it to its
 * widgets once no call is out, in order, as the window would have taken it
 * had it waited (input typed ahead is kept; what it starts comes after the
 * call). Paints, hovering and the input of other windows (boxes, dialogs,
 * the help window) go on; so do the window's Quit action and the call's
 * Cancel widget (with its children). At most heldMax events are held (the
 * rest are dropped and counted). After cursorDelayMs the wait cursor
 * shows, until the last call is back.
 *
 * One at a time: a call made while another is out (only code the waiting
 * loop runs can try: a timer, a queued slot) is refused with
 * ErrorResourceLimit "Another unit call is in progress"; a call abandoned
 * by quit() that is still ending is waited for first. What would call a
 * unit while one is out waits: afterCall() until the call returns (before
 * its caller goes on), whenIdle() until the event loop's next turn with no
 * call out.
 *
 * Time-outs and cancelling: a call's time-out (UnitCallOptions::timeoutMs,
 * limited by a Limit scope and by quit()'s deadline) and its cancelling
 * (cancel(), quit()) end its waits through the thread's interruption check
 * (bInterruptSet, BTask.h), polled every 20 ms: a unit call then ends with
 * ErrorTimeout "Interrupted" as it would at its own time-out (a late reply
 * is passed over; the connection stays usable), and so does every later
 * wait of the call. unitCallCancelled() tells the function itself.
 *
 * Giving up: a poll (UnitCallOptions::isPoll) that ends with a time-out
 * counts as unanswered, any call that succeeds or is answered with an error
 * of the unit's clears the count; from two unanswered polls in a row on,
 * each further one emits unitsSilent() from the event loop, once the call
 * is back.
 *
 * Threads: everything here but the function runs in the thread that made
 * the object (the Qt main thread); the function runs in the unit-call
 * thread. stop() (the destructor) abandons a call that is out and joins
 * the thread, so that nothing of the window a call uses goes while it runs.
 */
#ifndef UnitCallRunner_h
#define UnitCallRunner_h

#include "BTypes.h"
#include "BError.h"
#include "GuiPage.h"
#include "ThreadPost.h"
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QAction;
class QEvent;
class QWidget;

class UnitCallRunner : public QObject {
	Q_OBJECT
public:
	/// One call (UnitCallRunner.cpp).
	class Job;

	/// Before the wait cursor shows.
	static constexpr int	cursorDelayMs = 300;
	/// Most input events held while calls are out.
	static constexpr size_t	heldMax = 1000;

			UnitCallRunner();
	/// stop().
			~UnitCallRunner();

	/// The window whose user input waits while a call is out, and its Quit
	/// action, which does not (null: none).
	void		setWindow(QWidget* window, QAction* quit);

	/// Runs call on the unit-call thread (see the file comment); errors of
	/// its own: ErrorResourceLimit "Another unit call is in progress",
	/// ErrorNotAvailable "The program is quitting" (after close()).
	BError		call(const std::function<BError()>& call, const UnitCallOptions& options = UnitCallOptions());
	/// A call is out (asked for and not yet back).
	Bool		out() const { return odepth > 0; }
	/// Cancels the call that is out (nothing without one).
	void		cancel();
	/// Runs f now when no call is out, else once the last call is back,
	/// from the event loop (in the order asked): after the code that made
	/// the call has returned.
	void		whenIdle(std::function<void()> f);
	/// Runs f now when no call is out, else as the last call returns,
	/// before the code that made it goes on.
	void		afterCall(std::function<void()> f);

	/// Quit: abandons the call that is out, and every call from now on
	/// ends within budgetMs from now.
	void		quit(BUInt budgetMs);
	/// From now on call() returns at once with an error; waits for a call
	/// still ending on the thread. Main thread.
	void		close();
	/// close() and the thread's end.
	void		stop();

	/// While it lives (on the main thread's stack), no call runs longer
	/// than ms (a poll's short time-out for the calls that give a silent
	/// unit up). Scopes nest; the shortest wins.
	class Limit {
	public:
				Limit(UnitCallRunner& runner, BUInt ms);
				~Limit();
				Limit(const Limit&) = delete;
		Limit&		operator=(const Limit&) = delete;
	private:
		UnitCallRunner&	orunner;
		BUInt		oprevious;
	};

	/// Figures: calls run; polls unanswered in a row; input events held
	/// now, and dropped because too many were.
	BUInt		callsRun() const { return ocallsRun; }
	BUInt		silentPolls() const { return osilentPolls; }
	size_t		inputHeld() const { return oheld.size(); }
	BUInt		inputDropped() const { return oheldDropped; }

signals:
	/// Two or more polls in a row went unanswered.
	void		unitsSilent();

protected:
	bool		eventFilter(QObject* object, QEvent* event) override;

private:
	void		run();
	void		waitFor(const std::function<bool()>& done);
	void		enter();
	void		leave();
	Bool		workerIdle();
	Bool		held(QObject* object, QEvent* event);
	void		replay();
	void		filterUpdate();
	void		later(std::function<void()> f);
	void		runIdle();

	std::thread			othread;
	std::mutex			olock;			///< oqueued, ostopping, each job's done
	std::condition_variable		owake;
	std::shared_ptr<Job>		oqueued;		///< For the thread; null: none
	Bool				ostopping;
	ThreadPost			oback;			///< The thread's "call is back", to the main thread

	// Main thread.
	std::shared_ptr<Job>		ocurrent;		///< The call on the thread, until seen back
	int				odepth;			///< Calls out (waiting frames)
	std::deque<std::function<void()>>	oidle;		///< whenIdle's, until no call is out
	std::deque<std::function<void()>>	oafter;		///< afterCall's, until the call returns
	QWidget*			owindow;
	QAction*			oquitAction;
	QWidget*			ocancelWidget;
	QTimer				ocursorTimer;
	Bool				ocursorShown;
	/// One input event held, for its widget (or action).
	class Held {
	public:
		QPointer<QObject>		receiver;
		std::unique_ptr<QEvent>		event;
	};
	std::deque<Held>		oheld;			///< In arrival order
	Bool				ofiltering;		///< The filter is installed
	Bool				oreplaying;		///< Held input is handed on
	BUInt				olimitMs;		///< Limit scopes' cap, 0: none
	BUInt64				oquitDeadlineNs;	///< quit()'s, steady clock; 0: none
	Bool				oclosed;
	BUInt				ocallsRun;
	BUInt				osilentPolls;
	BUInt				oheldDropped;
};

#endif
