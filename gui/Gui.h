/*******************************************************************************
 *	Gui.h	kaltrion-gui's main window
 *******************************************************************************
 *
 * Gui is the program's main window. It owns the settings store ("Tarq",
 * "Kaltrion-gui"), the controller Control and every page; it builds the
 * menus, the tool bar with the status light, polls the master's status every
 * second into the status bar and the light, connects and disconnects the
 * units, starts and stops captures, receives the hand-overs that the
 * controller queues from the library's threads and passes the data streams on
 * to the pages, and reports failures in message boxes.
 *
 * Pages, in tab order: "Status" (WStatus), "Units" (WUnits), "Config"
 * (WConfig), "Channel Config" (WConfigChans), "Graphs" (WCapture),
 * "Processed" (WCaptureProcessed), "Data Log" (WDatalog), "Capture Demo"
 * (WCaptureDemo, with -demo only) and "Debug" (WDebug, with -dev only). Each
 * is built with (controller, window, tab widget) and added to the window's
 * list of pages with addPage, one line each in createCentralWidget; what the
 * window does with every page alike (update, the firmware-update state,
 * stream 0 and the processed blocks) is a loop over that list (GuiPage.h).
 *
 * Threads: everything here runs in the Qt main thread, except the unit
 * calls: the window's and its pages' calls on the units run in the window's
 * unit-call thread (UnitCallRunner, the host's unitCall: GuiPage.h) while
 * the main thread turns an event loop of its own, so the window repaints
 * and drains whatever the units do. The library's threads reach the window
 * only through the controller's coalesced hand-over signals, connected
 * queued to unitsDisconnected(), dataReady() and dataProcReady() (and unit
 * messages to the Debug page); a lost unit handed over while a call is out
 * is taken once it is back. Stream 0 and the processed blocks are read only
 * by the window's drains, which give them to the pages.
 *
 * Polls and silent units: the status poll (every second) skips its tick
 * while a call is out and has the polls' short time-out; two polls in a row
 * that the units leave unanswered (this one's or a page's) give the units
 * up as a page's failing poll does (unitsConnectionGone: the box, then the
 * disconnect, whose calls get the short time-out too).
 *
 * Exit: Quit (Ctrl+Q or the menu, or the application's aboutToQuit) once:
 * abandons a unit call that is out, stops a running capture (its calls end
 * within quitBudgetMs), refuses further calls and leaves the event loop;
 * closing the window stores its size and the Config page's settings.
 * Deleting the window ends the unit-call thread, stops the controller's
 * processing thread, then deletes the pages, then the timer, the controller
 * (which stops the units' threads) and the settings: no page outlives what
 * it points to.
 */
#ifndef Gui_h
#define Gui_h

#include "BTypes.h"
#include "BString.h"
#include "BMainWindow.h"
#include "Control.h"
#include "GuiPage.h"
#include "UnitCallRunner.h"
#include <QSettings>
#include <QSize>
#include <QString>
#include <QTimer>
#include <set>
#include <type_traits>
#include <vector>

class QAction;
class QCloseEvent;
class QLabel;
class QSplitter;
class QTabWidget;
class BVBox;
class WHelp;
class WStatus;
class WUnits;
class WConfig;
class WConfigChans;
class WCapture;
class WCaptureProcessed;
class WDatalog;
class WCaptureDemo;
class WDebug;

class Gui : public BMainWindow, public GuiHost {
	Q_OBJECT
public:
			Gui();
	/// Stops the controller's processing thread first, then deletes the
	/// pages, then the rest.
			~Gui();

	/// Builds the window (pages by demo and debug), starts the controller,
	/// restores the size and the stored units, connects when the Units page
	/// says so, and starts the one-second status poll.
	void		init(BString title, BString ttyDevice, Bool demo, Bool debug, BString debugArgument);
	using		BMainWindow::init;

	/// Refreshes the pages from the controller's cached records.
	void		update(bool all) override;
	/// The status line; also sets the running flag and the status light.
	BString		statusString();
	/// The same of a status the caller has read from the master.
	BString		statusString(const KaltrionApi::NodeStatus& status) override;
	/// The status line of a status record (logging: the unit logs data;
	/// saving: data files are written); state: the light it asks for.
	static BString	statusText(const KaltrionApi::NodeStatus& status, Bool logging, Bool saving, int& state);
	/// Firmware-update state: only the Units, Config and Debug pages work.
	void		firmwareUpdate();
	void		firmwareUpdateEnd();
	/// "windowSize" and the Config page's settings.
	void		saveWindowSize();
	void		restoreWindowSize();

	/// Whether the firmware-update state disables a page.
	enum PageLock { PageUsable, PageLocked };
	/// Adds a page (a widget; a GuiPage when it shares the window's page
	/// operations) as the next tab with this title, and returns it. order: its
	/// place in update() (pages of equal order in tab order). The window owns
	/// the page from now on and deletes it before the controller and the
	/// settings. Called where the tabs are made; a test may add a page later.
	template<class P>
	P*		addPage(P* page, const QString& title, int order, PageLock lock);

	/// Most blocks a drain takes (and gives to a page) in one turn.
	static constexpr BUInt	drainMax = 32;
	/// What the unit calls Quit makes (stopping a capture) may take in all.
	static constexpr BUInt	quitBudgetMs = 1500;

	/// Drains stream 0 in batches, giving each block to the page (none when
	/// null) with its throttle, as GuiPage.h tells: at most drainMax blocks a
	/// turn, then asks the controller for another. Calls dataCaptureFinished()
	/// for each block that ends a run (the page's pageEndsRun; without a
	/// page, a block without StatusRun), once it is released.
	void		dataDrain(GuiPage* page) override;
	/// Samples of the blocks drained since the window was made (dropped
	/// blocks included).
	BUInt64		samplesDrained() const override { return osamplesDrained; }
	/// Backlogs dropped by a page's throttle since the window was made.
	BUInt		dataThrottles() const { return othrottles; }

	void		createCentralWidget() override;
	void		createMenus() override;
	void		createToolBars() override;
	QSize		sizeHint() const override;

	// The pages' host (GuiPage.h).
	QWidget*	hostWindow() override { return this; }
	QSettings&	settings() override { return osettings; }
	WHelp*		helpWindow() const override { return ohelp; }
	/// Started with -dev (set before the pages are built).
	Bool		developerMode() const override { return odebug; }
	/// The Config page's WConfig::sampleRate and WConfig::numSamples.
	double		measurementSampleRate() override;
	int		measurementNumSamples() override;
	/// The window's unit calls (UnitCallRunner).
	BError		unitCall(const std::function<BError()>& call, const UnitCallOptions& options = UnitCallOptions()) override;
	Bool		unitCallOut() override;
	void		unitCallCancel() override;
	Bool		pollWhenIdle(QObject* owner, const std::function<void()>& poll) override;
	UnitCallRunner&	unitCalls(){ return ocalls; }

	Control&	control(){ return ocontrol; }
	WConfig*	configPage() const { return oconfigPage; }
	/// The Debug page, or null without -dev.
	QObject*	debugPage() const;
	QTabWidget*	tabs() const { return otabs; }
	int		stateLight() const { return ostate; }
	QString		userId() const;

public slots:
	void		login();
	void		logout();
	void		changePassword();
	void		run(Bool demo) override;
	void		run();
	void		stop(Bool forceIdle);
	void		doStop();
	void		processStatus();
	void		dataCaptureFinished();
	void		updateMode(int mode);
	void		manual();
	void		about();
	void		quit() override;
	void		unitsConnectToggle() override;
	void		unitsConnect(Bool connect) override;
	void		unitsConnectionGone() override;
	void		unitsDisconnected();
	void		stateSet(int state);
	void		dataReady();
	void		dataProcReady() override;
	Bool		isConnected() override;
	Bool		isRunning() override;

protected:
	void		closeEvent(QCloseEvent* event) override;

private:
	class PageEntry {
	public:
		QWidget*	widget;
		GuiPage*	page;			///< Null: the tab only shows
		int		order;			///< Place in update()
		PageLock	lock;
	};

	void		addPageEntry(QWidget* widget, GuiPage* page, const QString& title, int order, PageLock lock);
	void		connectHandOvers();
	void		statusPoll();
	void		pagesFirmwareUpdate(bool updating);

	QSettings		osettings;
	BString			ouserId;
	BString			otty;
	BString			odebugArgument;
	Control			ocontrol;
	Bool			odemo;
	Bool			odebug;
	Bool			oconnected;
	Bool			ologgedIn;
	Bool			orunning;
	int			ostate;
	QLabel*			ostateLabel;
	QAction*		oconnectAction;
	// The pages (each in opages too); null until made, and without its option.
	WStatus*		ostatusPage = 0;
	WUnits*			ounitsPage = 0;
	WConfig*		oconfigPage = 0;
	WConfigChans*		oconfigChansPage = 0;
	WCapture*		ocapturePage = 0;
	WCaptureProcessed*	ocaptureProcessedPage = 0;
	WDatalog*		odatalogPage = 0;
	WCaptureDemo*		ocaptureDemoPage = 0;
	WDebug*			odebugPage = 0;
	WHelp*			ohelp;
	BVBox*			ocentral;
	QSplitter*		osplitter;
	QTabWidget*		otabs;
	QTimer			otimer;
	Bool			odisconnectBox;		///< The lost-unit box is showing
	Bool			oquitting;		///< Quit has begun
	UnitCallRunner		ocalls;
	std::set<QObject*>	opollsWaiting;		///< Owners of a poll that waits for a call's end
	std::vector<PageEntry>	opages;			///< In tab order
	BUInt64			osamplesDrained;
	BUInt			othrottles;
};

template<class P>
P* Gui::addPage(P* page, const QString& title, int order, PageLock lock){
	GuiPage*	p = 0;

	if constexpr (std::is_base_of<GuiPage, P>::value)
		p = page;
	addPageEntry(page, p, title, order, lock);
	return page;
}

#endif
