/*******************************************************************************
 *	UnitCallRunner.cpp	The window's unit calls, off the main thread
 *******************************************************************************
 */
#include "UnitCallRunner.h"
#include "BTask.h"
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcutEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

BUInt64 steadyNs(){
	return BUInt64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The earlier of two deadlines, 0 meaning none.
BUInt64 earlier(BUInt64 a, BUInt64 b){
	if(!a)
		return b;
	if(!b)
		return a;
	return std::min(a, b);
}

}

class UnitCallRunner::Job {
public:
	std::function<BError()>	fn;
	std::atomic<BUInt64>	deadlineNs{ 0 };	///< Steady clock; 0: none
	std::atomic<bool>	cancelled{ false };
	bool			done = false;		///< Under the runner's lock
	BError			result;			///< Set before done
	bool			back = false;		///< Main thread: its return has come there

	// The thread's interruption check (BTask.h): it runs inside the
	// library's waits, so it reads the job and the clock only.
	static Bool check(void* arg){
		Job*	j = static_cast<Job*>(arg);
		BUInt64	d = j->deadlineNs.load(std::memory_order_relaxed);

		return j->cancelled.load(std::memory_order_relaxed) || (d && (steadyNs() >= d));
	}
};

namespace {

// The job the calling thread runs, for unitCallCancelled().
thread_local UnitCallRunner::Job*	tJob = 0;

}

Bool unitCallCancelled(){
	return tJob && UnitCallRunner::Job::check(tJob);
}

UnitCallRunner::UnitCallRunner() : ostopping(false), odepth(0), owindow(0), oquitAction(0), ocancelWidget(0),
	ocursorShown(false), ofiltering(false), oreplaying(false), olimitMs(0), oquitDeadlineNs(0), oclosed(false),
	ocallsRun(0), osilentPolls(0), oheldDropped(0){
	ocursorTimer.setSingleShot(true);
	connect(&ocursorTimer, &QTimer::timeout, this, [this](){
		if(odepth && !ocursorShown){
			QApplication::setOverrideCursor(Qt::WaitCursor);
			ocursorShown = true;
		}
	});
	othread = std::thread([this](){ run(); });
}

UnitCallRunner::~UnitCallRunner(){
	stop();
}

void UnitCallRunner::setWindow(QWidget* window, QAction* quit){
	owindow = window;
	oquitAction = quit;
}

/*******************************************************************************
 *	The unit-call thread
 *******************************************************************************
 */
void UnitCallRunner::run(){
	for(;;){
		std::shared_ptr<Job>	job;

		{
			std::unique_lock<std::mutex>	l(olock);

			owake.wait(l, [this](){ return oqueued || ostopping; });
			if(!oqueued)
				return;
			job.swap(oqueued);
		}

		BInterrupt	previous = bInterruptSet({ &Job::check, job.get() });
		BError		result;

		tJob = job.get();
		result = job->fn();
		tJob = 0;
		bInterruptSet(previous);

		{
			std::lock_guard<std::mutex>	l(olock);

			job->result = result;
			job->done = true;
		}
		owake.notify_all();
		// The call is back once this reaches the main thread: after what
		// the call posted there itself (a status text, a hand-over), which
		// the main thread's queue delivers in order. Posted to this object:
		// gone with it, never run after the destructor.
		oback.post([job](){ job->back = true; });
	}
}

/*******************************************************************************
 *	Main thread
 *******************************************************************************
 */
Bool UnitCallRunner::workerIdle(){
	return !ocurrent || ocurrent->back;
}

BError UnitCallRunner::call(const std::function<BError()>& fn, const UnitCallOptions& options){
	std::shared_ptr<Job>	job;
	BUInt64			now = steadyNs();
	BUInt			timeoutMs = options.timeoutMs;
	BError			result;

	if(oclosed)
		return BError(ErrorNotAvailable, "The program is quitting");
	if(!workerIdle() && !ocurrent->cancelled)
		return BError(ErrorResourceLimit, "Another unit call is in progress");

	enter();
	// A call abandoned by quit() may still be ending.
	waitFor([this](){ return workerIdle(); });

	if(olimitMs && (!timeoutMs || (olimitMs < timeoutMs)))
		timeoutMs = olimitMs;
	job = std::make_shared<Job>();
	job->fn = fn;
	job->deadlineNs = earlier(timeoutMs ? now + BUInt64(timeoutMs) * 1000000 : 0, oquitDeadlineNs);
	if(oquitDeadlineNs && (now >= oquitDeadlineNs))
		job->cancelled = true;
	ocurrent = job;

	QWidget*	cancelWidget = ocancelWidget;

	ocancelWidget = options.cancel;
	{
		std::lock_guard<std::mutex>	l(olock);
		oqueued = job;
	}
	owake.notify_all();
	waitFor([job](){ return job->back; });
	ocancelWidget = cancelWidget;
	if(ocurrent == job)
		ocurrent.reset();
	result = job->result;
	ocallsRun++;

	// Silence: a poll that timed out. An answer of the units clears it.
	Bool	unanswered = (result.getNumber() == ErrorTimeout) || (result.getNumber() == -ETIMEDOUT);

	if(options.isPoll && unanswered){
		if(++osilentPolls >= 2)
			later([this](){ emit unitsSilent(); });
	}
	else if(!unanswered){
		osilentPolls = 0;
	}
	leave();
	// What was to follow this call at once (afterCall) goes before its
	// caller does.
	while(!oafter.empty() && !odepth){
		std::function<void()>	f = oafter.front();

		oafter.pop_front();
		f();
	}
	return result;
}

// Turns the event loop until done() holds. Not a QEventLoop of its own:
// objects deleted later (deleteLater) by the code that made the call (a
// button's slot that rebuilds the page) stay until that code has returned,
// as they would without the wait, and the application's quitting, which
// ends its loops, does not end this wait (Quit abandons the call instead).
void UnitCallRunner::waitFor(const std::function<bool()>& done){
	while(!done())
		QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void UnitCallRunner::enter(){
	if(odepth++)
		return;
	filterUpdate();
	ocursorTimer.start(cursorDelayMs);
}

void UnitCallRunner::leave(){
	if(--odepth)
		return;
	ocursorTimer.stop();
	if(ocursorShown){
		QApplication::restoreOverrideCursor();
		ocursorShown = false;
	}
	if(!oheld.empty())
		later([this](){ replay(); });
	if(!oidle.empty())
		later([this](){ runIdle(); });
	filterUpdate();
}

// Each runs only while no call is out: one that makes a call waits in it, and
// the rest run after it. Only those asked for before this turn run here: what
// they ask for meanwhile (a poll that came during their calls) waits for the
// next turn, so that a loop below this one (a box's) gets its turn too.
void UnitCallRunner::runIdle(){
	for(size_t n = oidle.size(); n && !oidle.empty() && !odepth; n--){
		std::function<void()>	f = oidle.front();

		oidle.pop_front();
		f();
	}
	if(!oidle.empty() && !odepth)
		later([this](){ runIdle(); });
}

void UnitCallRunner::later(std::function<void()> f){
	QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void UnitCallRunner::afterCall(std::function<void()> f){
	if(!odepth){
		f();
		return;
	}
	oafter.push_back(std::move(f));
}

void UnitCallRunner::whenIdle(std::function<void()> f){
	if(!odepth && oidle.empty()){
		f();
		return;
	}
	oidle.push_back(std::move(f));
	if(!odepth)
		later([this](){ runIdle(); });
}

void UnitCallRunner::cancel(){
	if(ocurrent)
		ocurrent->cancelled = true;
}

void UnitCallRunner::quit(BUInt budgetMs){
	BUInt64	d = steadyNs() + BUInt64(budgetMs) * 1000000;

	oquitDeadlineNs = earlier(oquitDeadlineNs, d);
	cancel();
}

void UnitCallRunner::close(){
	std::shared_ptr<Job>	job = ocurrent;

	oclosed = true;
	if(!job)
		return;
	job->cancelled = true;
	std::unique_lock<std::mutex>	l(olock);
	owake.wait(l, [job](){ return job->done; });
}

void UnitCallRunner::stop(){
	if(!othread.joinable())
		return;
	close();
	{
		std::lock_guard<std::mutex>	l(olock);
		ostopping = true;
	}
	owake.notify_all();
	othread.join();
}

UnitCallRunner::Limit::Limit(UnitCallRunner& runner, BUInt ms) : orunner(runner), oprevious(runner.olimitMs){
	if(!orunner.olimitMs || (ms < orunner.olimitMs))
		orunner.olimitMs = ms;
}

UnitCallRunner::Limit::~Limit(){
	orunner.olimitMs = oprevious;
}

/*******************************************************************************
 *	The window's input while a call is out
 *******************************************************************************
 */
// Whether the window's user input event waits for the call: the window's
// presses, releases, drags, keys, wheel and context menus, the shortcuts of
// its actions but Quit's; not the Cancel widget's, nor any of other windows.
Bool UnitCallRunner::held(QObject* object, QEvent* event){
	QWidget*	w;

	switch(event->type()){
	case QEvent::Shortcut:
		// Shortcuts of actions: only Quit's goes on. A widget's goes by
		// its window.
		if(!object->isWidgetType())
			return object != oquitAction;
		break;
	case QEvent::MouseMove:
		// A drag, not a mere hover.
		if(static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
			return false;
		break;
	case QEvent::MouseButtonPress:
	case QEvent::MouseButtonRelease:
	case QEvent::MouseButtonDblClick:
	case QEvent::Wheel:
	case QEvent::KeyPress:
	case QEvent::KeyRelease:
	case QEvent::ContextMenu:
		break;
	default:
		return false;
	}
	// The window system's event reaches the window first, then the widget:
	// the widget decides.
	if(!object->isWidgetType())
		return false;
	w = static_cast<QWidget*>(object);
	if(ocancelWidget && ((w == ocancelWidget) || ocancelWidget->isAncestorOf(w)))
		return false;
	return owindow && (w->window() == owindow);
}

// A copy of an input event held for later.
static QEvent* copyInput(QEvent* event){
	switch(event->type()){
	case QEvent::Shortcut: {
		QShortcutEvent*	e = static_cast<QShortcutEvent*>(event);

		return new QShortcutEvent(e->key(), e->shortcutId(), e->isAmbiguous());
	}
	case QEvent::MouseMove:
	case QEvent::MouseButtonPress:
	case QEvent::MouseButtonRelease:
	case QEvent::MouseButtonDblClick:
		return new QMouseEvent(*static_cast<QMouseEvent*>(event));
	case QEvent::Wheel:
		return new QWheelEvent(*static_cast<QWheelEvent*>(event));
	case QEvent::KeyPress:
	case QEvent::KeyRelease:
		return new QKeyEvent(*static_cast<QKeyEvent*>(event));
	case QEvent::ContextMenu:
		return new QContextMenuEvent(*static_cast<QContextMenuEvent*>(event));
	default:
		return 0;
	}
}

bool UnitCallRunner::eventFilter(QObject* object, QEvent* event){
	// An event being replayed, and what it is passed on to, goes.
	if(oreplaying && !odepth)
		return QObject::eventFilter(object, event);
	if(!held(object, event))
		return QObject::eventFilter(object, event);
	// Held while a call is out, and after it while older input waits: the
	// input keeps its order.
	if(!odepth && oheld.empty())
		return QObject::eventFilter(object, event);
	if(oheld.size() < heldMax){
		Held	h;

		h.receiver = object;
		h.event.reset(copyInput(event));
		if(h.event)
			oheld.push_back(std::move(h));
	}
	else {
		oheldDropped++;
	}
	event->accept();
	return true;
}

// The input held during the calls, in order, once none is out. An event whose
// widget went meanwhile is passed over.
void UnitCallRunner::replay(){
	while(!oheld.empty() && !odepth){
		Held	h = std::move(oheld.front());

		oheld.pop_front();
		if(!h.receiver)
			continue;
		oreplaying = true;
		QCoreApplication::sendEvent(h.receiver, h.event.get());
		oreplaying = false;
	}
	filterUpdate();
}

void UnitCallRunner::filterUpdate(){
	Bool	want = odepth || !oheld.empty();

	if(want == ofiltering)
		return;
	if(want)
		qApp->installEventFilter(this);
	else
		qApp->removeEventFilter(this);
	ofiltering = want;
}
