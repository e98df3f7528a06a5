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
 * is built with (controller, window, tab widget).
 *
 * Threads: everything here runs in the Qt main thread. Calls into the
 * controller block it until the unit replies (each up to the 20 s reply
 * time-out). The library's threads reach the window only through the
 * controller's queued, coalesced calls of unitsDisconnected(), dataReady()
 * and dataProcReady(); stream 0 and the processed blocks are read only here
 * and in the pages these slots call.
 *
 * Exit: Quit (menu, or the application's aboutToQuit) stops a running
 * capture and leaves the event loop; closing the window stores its size and
 * the Config page's settings. Deleting the window stops the library's
 * threads before anything they use goes.
 */
#ifndef Gui_h
#define Gui_h

#include "BTypes.h"
#include "BString.h"
#include "BMainWindow.h"
#include "Control.h"
#include <QSettings>
#include <QSize>
#include <QTimer>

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

class Gui : public BMainWindow {
	Q_OBJECT
public:
			Gui();
	/// Stops the controller's processing thread first.
			~Gui();

	/// Builds the window (pages by demo and debug), starts the controller,
	/// restores the size and the stored units, connects when the Units page
	/// says so, and starts the one-second status poll.
	void		init(BString title, BString ttyDevice, Bool demo, Bool debug, BString debugArgument);
	using		BMainWindow::init;

	/// Refreshes the pages from the controller's cached records.
	void		update(bool all);
	/// The status line; also sets the running flag and the status light.
	BString		statusString();
	/// The status line of a status record (logging: the unit logs data;
	/// saving: data files are written); state: the light it asks for.
	static BString	statusText(const KaltrionApi::NodeStatus& status, Bool logging, Bool saving, int& state);
	/// Firmware-update state: only the Units, Config and Debug pages work.
	void		firmwareUpdate();
	void		firmwareUpdateEnd();
	/// "windowSize" and the Config page's settings.
	void		saveWindowSize();
	void		restoreWindowSize();
	/// Most blocks dataDrain takes in one call.
	static const BUInt	drainMax = 32;

	/// Drains stream 0 in place; dataCaptureFinished() for each block that
	/// ends a run. Takes at most drainMax blocks, then asks the controller to
	/// call again. For the pages that take stream 0 while they are shown.
	void		dataDrain();
	/// Samples of the blocks dataDrain took since the window was made.
	BUInt64		samplesDrained() const { return osamplesDrained; }

	void		createCentralWidget() override;
	void		createMenus() override;
	void		createToolBars() override;
	QSize		sizeHint() const override;

	// For the pages.
	QSettings&	settings(){ return osettings; }
	Control&	control(){ return ocontrol; }
	WHelp*		helpWindow() const { return ohelp; }
	WConfig*	configPage() const { return oconfigPage; }
	/// The Debug page, or null without -dev. Set before any library thread runs.
	QObject*	debugPage() const;
	/// Started with -dev (set before the pages are built).
	Bool		developerMode() const { return odebug; }
	QTabWidget*	tabs() const { return otabs; }
	int		stateLight() const { return ostate; }
	QString		userId() const;

public slots:
	void		login();
	void		logout();
	void		changePassword();
	void		run(Bool demo);
	void		run();
	void		stop(Bool forceIdle);
	void		doStop();
	void		processStatus();
	void		dataCaptureFinished();
	void		updateMode(int mode);
	void		manual();
	void		about();
	void		quit() override;
	void		unitsConnectToggle();
	void		unitsConnect(Bool connect);
	void		unitsConnectionGone();
	void		unitsDisconnected();
	void		stateSet(int state);
	void		dataReady();
	void		dataProcReady();
	Bool		isConnected();
	Bool		isRunning();

protected:
	void		closeEvent(QCloseEvent* event) override;

private:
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
	WStatus*		ostatusPage;
	WUnits*			ounitsPage;
	WConfig*		oconfigPage;
	WConfigChans*		oconfigChansPage;
	WCapture*		ocapturePage;
	WCaptureProcessed*	ocaptureProcessedPage;
	WDatalog*		odatalogPage;
	WCaptureDemo*		ocaptureDemoPage;
	WDebug*			odebugPage;
	WHelp*			ohelp;
	BVBox*			ocentral;
	QSplitter*		osplitter;
	QTabWidget*		otabs;
	QTimer			otimer;
	Bool			odisconnectBox;		///< The lost-unit box is showing
	BUInt64			osamplesDrained;
};

#endif
