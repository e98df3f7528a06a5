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
 */
#ifndef GuiPage_h
#define GuiPage_h

#include "BTypes.h"
#include "KaltrionD.h"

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
