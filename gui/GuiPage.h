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
 *   went by it), releases the batch, and
 *   then reports the end of a run (a block without StatusRun) with
 *   Gui::dataCaptureFinished() itself, once per such block. A page must not
 *   call dataCaptureFinished for a block it is given.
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
 * run is still reported. Dropped blocks are counted and ORed like the others.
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
 */
#ifndef GuiPage_h
#define GuiPage_h

#include "BTypes.h"
#include "BString.h"
#include "KaltrionD.h"

class Gui;
class GuiPage;
class QSettings;
class QWidget;
class WHelp;

namespace KaltrionGui { class Control; }
using KaltrionGui::Control;

/// What a page may ask of the main window. Qt main thread only; the
/// operations that the window's Part names keep their meaning there.
class GuiHost {
public:
	virtual		~GuiHost();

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

	/// Whether the page takes the processed blocks (shown or not).
	virtual bool	pageTakesProc();
	/// One processed block, in arrival order.
	virtual void	pageProcBlock(const KaltrionApi::DataBlockProc& block);
	/// After a batch of processed blocks.
	virtual void	pageProcBatch();
};

#endif
