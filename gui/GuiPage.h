/*******************************************************************************
 *	GuiPage.h	What the main window does with every page alike
 *******************************************************************************
 *
 * A page is a widget of its own class (WUnits, WCapture, ...) that also
 * derives from GuiPage. The main window keeps its pages in one list, filled
 * where the tabs are made, one line a page:
 *
 *	ocapturePage = addPage(new WCapture(&ocontrol, this, otabs), "Graphs", 4, Gui::PageLocked);
 *
 * (Gui::addPage: the tab's title, the page's place in the window's update(),
 * and whether the firmware-update state disables it). Then, over the list:
 * - Gui::update(all) calls pageUpdate(all) on each page, in update order;
 * - Gui::firmwareUpdate() / firmwareUpdateEnd() disable / enable the locked
 *   pages and call pageFirmwareUpdate(true / false) on every page;
 * - Gui::dataReady() gives stream 0 to the first page in tab order that
 *   takes it (pageTakesData) and is shown; without one the window drains
 *   stream 0 alone. The drain (Gui::dataDrain) reads the stream in batches
 *   of at most Gui::drainMax blocks, and at most that many a turn (it asks
 *   the controller for the next turn); it calls pageDataBlock for each block
 *   and pageDataBatch after each batch; it ORs every block's status into the
 *   controller's status word, counts the samples (Gui::samplesDrained, each
 *   block before the page gets it: a page sees from the count whether blocks
 *   went by it), releases the batch, and then reports the end of a run with
 *   Gui::dataCaptureFinished() itself, once per block that ends it: for the
 *   window's own drain a block without StatusRun, for a page the blocks its
 *   pageEndsRun names. A page must not call dataCaptureFinished for a block
 *   it is given.
 * - Gui::dataProcReady() gives every processed block, in order, to each page
 *   that takes them (pageTakesProc), shown or not, through pageProcBlock, and
 *   calls pageProcBatch after each batch.
 * Every operation has a default that does nothing (or takes nothing): a page
 * overrides only what it shares. A page whose class does not derive from
 * GuiPage is a tab the window only shows.
 *
 * Throttle (pageDataThrottle, for a page that cannot keep up with a full-rate
 * stream): n > 0: when, after a block was released, more than n blocks remain
 * on stream 0, the drain prints "Throttle" and a new line on standard output
 * and releases every block then queued without giving it to the page, except
 * a block that ends a segment (StatusEnd0 or StatusEnd1) or the run (no
 * StatusRun): such a block still reaches pageDataBlock, and the end of the
 * run (pageEndsRun) is still reported. Dropped blocks are counted and ORed
 * like the others.
 *
 * Threads: the Qt main thread only. None of these operations may run an
 * event loop (no message box, dialog or processEvents): pageDataBlock and
 * pageProcBlock get blocks lent in place, valid only until they return, and
 * the other blocks of the batch are still lent while they run. A page keeps
 * nothing of a block but copies of its values.
 *
 * The host. A page reaches the window only through GuiHost, the few window
 * operations pages use, which the window (Gui) implements; no page includes
 * Gui.h. A page keeps the constructor (Control*, Gui*, QWidget* parent) the
 * window builds it with, which takes the window's host (guiHost), and has a
 * second one that takes any GuiHost: a test runs a page over a small host of
 * its own, without a window. The units a page reaches through the
 * controller (Control), not through the host.
 *
 * Unit calls. The main thread never waits on a unit: every call a page
 * makes on a unit (the controller's facade, the master's own calls) goes
 * through the host's unitCall, which runs it on the window's unit-call
 * thread and returns its result once it is done, so that the page's code
 * still reads as a sequence:
 *
 *	BError	err = ohost->unitCall([&]{ return ocontrol->setConfig(config); });
 *
 * Meanwhile the main thread turns the event loop: the window repaints,
 * stream 0 and the processed blocks are drained, boxes and dialogs other
 * windows show work, but the window's user input waits until the call is
 * back (then it is taken, in order), except the Quit action (Ctrl+Q) and
 * the call's Cancel widget, if it has one; after a short while the wait
 * cursor shows. The function given runs in the other
 * thread: it makes unit calls and works on its own copies (captured
 * variables the caller does not touch until the call is back); it touches no
 * widget and writes nothing the main thread reads meanwhile (the
 * controller's cached records: it reads a record into a copy, which the
 * caller stores once the call is back).
 *
 * Nothing re-enters: while a call is out no second one starts.
 * - A timer that would call a unit (a page's poll) hands its tick to
 *   pollWhenIdle(), which runs it once the call is back: one tick per
 *   owner waits, the rest are skipped (two one-second polls whose ticks
 *   fall close together would otherwise keep skipping each other).
 * - What a library thread hands over that would call a unit (a unit's lost
 *   link) waits until the call is back (the window defers it).
 * - Any other unitCall made while one is out fails at once with
 *   ErrorResourceLimit "Another unit call is in progress".
 * Time-outs: a call as given keeps the connection's reply time-out for each
 * of its unit calls (20 s); UnitCallOptions::poll() gives a periodic poll
 * the short time-out of its own (the whole call ends after pollTimeoutMs),
 * and two polls in a row that the units leave unanswered give the units up
 * (the window's unitsConnectionGone). Quit abandons a call that is out (its
 * unit call ends within ~20 ms, as at its time-out: a late reply is passed
 * over) and gives the calls it still makes a short time of their own; from
 * then on a call returns at once with an error.
 * Inside a call that makes many unit calls (a listing, a download), the
 * function asks unitCallCancelled() between them and stops once it is true.
 */
#ifndef GuiPage_h
#define GuiPage_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "KaltrionD.h"
#include <functional>

class Gui;
class QObject;
class GuiPage;
class QSettings;
class QWidget;
class WHelp;

namespace KaltrionGui { class Control; }
using KaltrionGui::Control;

/// How the window runs one unit call (GuiHost::unitCall).
class UnitCallOptions {
public:
	/// The periodic polls' time-out (the window's status poll, the Status
	/// page, the Config page's versions, the Debug page's clock).
	static constexpr BUInt	pollTimeoutMs = 2000;

	/// A periodic poll: the short time-out, and an unanswered one counts
	/// towards giving the units up.
	static UnitCallOptions	poll();
	/// A call the operator may cancel with this widget (a Cancel button),
	/// which alone of the window's widgets takes input while it is out.
	static UnitCallOptions	cancellable(QWidget* cancel);

	/// 0: each unit call has the connection's reply time-out (20 s); else
	/// the whole call, all its unit calls, ends after this many ms.
	BUInt		timeoutMs = 0;
	Bool		isPoll = false;
	QWidget*	cancel = 0;
};

/// On the thread that runs a unit call (GuiHost::unitCall): true once the
/// call was cancelled (the operator's Cancel, Quit) or its time-out passed;
/// a call of many unit calls stops between them. False on any other thread.
Bool	unitCallCancelled();

/// What a page may ask of the main window. Qt main thread only; the
/// operations that the window's Part names keep their meaning there.
class GuiHost {
public:
	virtual		~GuiHost();

	/// Runs call on the window's unit-call thread and returns its result
	/// once it is done (see the file comment). The host of a test that has
	/// no such thread runs it here, in the calling thread (this default).
	virtual BError	unitCall(const std::function<BError()>& call, const UnitCallOptions& options = UnitCallOptions());
	/// A unit call is out. False by default.
	virtual Bool	unitCallOut();
	/// A poll's tick while a unit call is out: poll runs once the call is
	/// back (unless owner went meanwhile; a second tick of the same owner
	/// before then adds nothing) and the answer is true, the tick is over;
	/// false: no call is out, the tick polls now. False by default.
	virtual Bool	pollWhenIdle(QObject* owner, const std::function<void()>& poll);
	/// The operator cancels the call that is out (its Cancel widget):
	/// unitCallCancelled() turns true in it, and the unit call it waits
	/// for ends. Nothing by default.
	virtual void	unitCallCancel();

	/// The window as a widget: the parent of the dialogs a page opens.
	virtual QWidget*	hostWindow() = 0;
	/// The settings store ("Tarq", "Kaltrion-gui").
	virtual QSettings&	settings() = 0;
	/// The help window the pages' help buttons open (may be null).
	virtual WHelp*		helpWindow() const = 0;
	/// Started with -dev.
	virtual Bool		developerMode() const = 0;

	/// The window's connected and running flags.
	virtual Bool		isConnected() = 0;
	virtual Bool		isRunning() = 0;
	/// Connects or disconnects all units; toggles; a page's poll found the
	/// connection gone (warns, then disconnects).
	virtual void		unitsConnect(Bool connect) = 0;
	virtual void		unitsConnectToggle() = 0;
	virtual void		unitsConnectionGone() = 0;
	/// Refreshes every page from the controller's cached records.
	virtual void		update(bool all) = 0;
	/// Starts a capture (demo: ModeDemo1).
	virtual void		run(Bool demo) = 0;
	/// The status line of a status read from the master; sets the running
	/// flag and the status light as the window's poll does.
	virtual BString		statusString(const KaltrionApi::NodeStatus& status) = 0;

	/// The Config page's sample rate and chunk ("Chunk Duration", in
	/// samples) of the next capture; the Graphs page scales its time axis by
	/// them.
	virtual double		measurementSampleRate() = 0;
	virtual int		measurementNumSamples() = 0;

	/// Drains stream 0 into the page (see above); the samples drained so far.
	virtual void		dataDrain(GuiPage* page) = 0;
	virtual BUInt64		samplesDrained() const = 0;
	/// Hands the queued processed blocks to the pages that take them.
	virtual void		dataProcReady() = 0;
};

/// The window's host (null for null): the page constructors that take the
/// window call it, so that they need not see the window's class.
GuiHost*	guiHost(Gui* gui);

class GuiPage {
public:
	virtual		~GuiPage();

	/// The window's update(all): refresh from the controller's cached
	/// records (all: also what depends on the channel set).
	virtual void	pageUpdate(bool all);
	/// The firmware-update state begins (true) or ends (false). The window
	/// has disabled (enabled) the locked pages already.
	virtual void	pageFirmwareUpdate(bool updating);

	/// Whether the page takes stream 0 while it is shown.
	virtual bool	pageTakesData();
	/// Blocks on stream 0 beyond which the drain drops the backlog (see the
	/// file comment); 0: never.
	virtual BUInt	pageDataThrottle();
	/// One block of stream 0, in stream order.
	virtual void	pageDataBlock(const KaltrionApi::DataBlock& block);
	/// After a batch of blocks given to pageDataBlock (at most the window's
	/// drainMax), which are released by then: the place for one redraw.
	virtual void	pageDataBatch();
	/// Whether a block of this status ends the run while the page drains
	/// stream 0. Default: a block without StatusRun (as the window's own
	/// drain has it).
	virtual bool	pageEndsRun(BUInt16 status);

	/// Whether the page takes the processed blocks (shown or not).
	virtual bool	pageTakesProc();
	/// One processed block, in arrival order.
	virtual void	pageProcBlock(const KaltrionApi::DataBlockProc& block);
	/// After a batch of processed blocks.
	virtual void	pageProcBatch();
};

#endif
