/*******************************************************************************
 *	Gui.cpp	kaltrion-gui's main window
 *******************************************************************************
 */
#include "Gui.h"
#include "BWidgets.h"
#include "BTask.h"
#include "dialogs/DialogLogin.h"
#include "dialogs/DialogChangePassword.h"
#include "dialogs/GuiMessageBox.h"
#include "dialogs/WHelp.h"
#include "pages/WStatus.h"
#include "pages/WUnits.h"
#include "pages/WConfig.h"
#include "pages/WConfigChans.h"
#include "pages/WCapture.h"
#include "pages/WCaptureProcessed.h"
#include "pages/WDatalog.h"
#include "pages/WCaptureDemo.h"
#include "pages/WDebug.h"
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <algorithm>
#include <limits.h>
#include <stdio.h>

using namespace KaltrionApi;

static const char	titleError[] = "Kaltrion-gui - Error";
static const char	titleWarning[] = "Kaltrion-gui - Warning";

// A tool-bar action: icon when iconPath is set, shortcut and status tip when
// given; a checkable action reports toggled(bool), any other triggered().
template<class R, class Slot> static QAction* createAction(QObject* parent, QString text, QString iconPath, R* receiver,
	Slot slot, QString shortcut, QString statusTip, bool checkable){
	QAction*	action = iconPath.isEmpty() ? new QAction(text, parent) : new QAction(QIcon(iconPath), text, parent);

	if(!shortcut.isEmpty())
		action->setShortcut(QKeySequence(shortcut));
	if(!statusTip.isEmpty())
		action->setStatusTip(statusTip);
	if(checkable){
		action->setCheckable(true);
		QObject::connect(action, &QAction::toggled, receiver, slot);
	}
	else {
		QObject::connect(action, &QAction::triggered, receiver, slot);
	}
	return action;
}

Gui::Gui() : BMainWindow(), osettings("Tarq", "Kaltrion-gui"), ocontrol(this), odemo(false), odebug(false),
	oconnected(false), ologgedIn(false), orunning(false), ostate(-1), ostateLabel(0), oconnectAction(0),
	ohelp(0), ocentral(0), osplitter(0), otabs(0),
	odisconnectBox(false), oquitting(false), osamplesDrained(0), othrottles(0){
	GuiMessageBox::setQuitting(false);
}

Gui::~Gui(){
	// No unit call may run once the controller and the pages go.
	ocalls.stop();
	ocontrol.BTask::stop();
	otimer.stop();
	// The pages point to the controller and the settings: they go first (the
	// tab widget would delete them only after both).
	while(!opages.empty()){
		QWidget*	w = opages.back().widget;

		opages.pop_back();
		delete w;
	}
	delete ohelp;
}

void Gui::init(BString title, BString ttyDevice, Bool demo, Bool debug, BString debugArgument){
	otty = ttyDevice;
	odemo = demo;
	odebug = debug;
	odebugArgument = debugArgument;

	BMainWindow::init(QString(title.retStr()));
	connectHandOvers();
	ocontrol.init();
	restoreWindowSize();
	ounitsPage->readSettings();
	update(true);
	if(ounitsPage->autoConnect())
		unitsConnect(true);
	connect(&otimer, &QTimer::timeout, this, &Gui::statusPoll);
	otimer.start(1000);
}

// The controller's hand-overs: queued, as the library's threads ask for them.
// A maintenance command gives the connection up once its unit call is back;
// so does the units' silence.
void Gui::connectHandOvers(){
	ControlHandOver&	h = ocontrol.handOvers();

	connect(&h, &ControlHandOver::unitsDisconnected, this, &Gui::unitsDisconnected, Qt::QueuedConnection);
	connect(&h, &ControlHandOver::dataReady, this, &Gui::dataReady, Qt::QueuedConnection);
	connect(&h, &ControlHandOver::dataProcReady, this, &Gui::dataProcReady, Qt::QueuedConnection);
	connect(&h, &ControlHandOver::connectionGivenUp, this, [this](){
		ocalls.afterCall([this](){ unitsConnect(false); });
	}, Qt::DirectConnection);
	connect(&ocalls, &UnitCallRunner::unitsSilent, this, &Gui::unitsConnectionGone);
	if(odebugPage)
		connect(&h, &ControlHandOver::unitMessage, odebugPage, &WDebug::sendMessageServe, Qt::QueuedConnection);
}

QSize Gui::sizeHint() const {
	return QSize(1000, 1000);
}

QObject* Gui::debugPage() const {
	return odebugPage;
}

double Gui::measurementSampleRate(){
	return oconfigPage ? oconfigPage->sampleRate() : ocontrol.omeasurementConfig.sampleRate;
}

int Gui::measurementNumSamples(){
	return oconfigPage ? oconfigPage->numSamples() : int(std::min<BUInt32>(ocontrol.omeasurementConfig.numSamples0, INT_MAX));
}

BError Gui::unitCall(const std::function<BError()>& call, const UnitCallOptions& options){
	return ocalls.call(call, options);
}

Bool Gui::unitCallOut(){
	return ocalls.out();
}

void Gui::unitCallCancel(){
	ocalls.cancel();
}

Bool Gui::pollWhenIdle(QObject* owner, const std::function<void()>& poll){
	if(!ocalls.out())
		return false;
	if(!opollsWaiting.insert(owner).second)
		return true;

	QPointer<QObject>	alive(owner);

	ocalls.whenIdle([this, owner, alive, poll](){
		opollsWaiting.erase(owner);
		if(alive)
			poll();
	});
	return true;
}

GuiHost* guiHost(Gui* gui){
	return gui;
}

QString Gui::userId() const {
	return QString::fromLatin1(ouserId.retStr());
}

void Gui::createCentralWidget(){
	ohelp = new WHelp(0);
	ohelp->init();

	ocentral = new BVBox(this);
	setCentralWidget(ocentral);
	osplitter = new QSplitter(Qt::Vertical, ocentral);
	otabs = new QTabWidget(osplitter);
	otabs->setTabPosition(QTabWidget::North);

	// The tabs in their order; each page's place in update() and whether the
	// firmware-update state disables it.
	ostatusPage = addPage(new WStatus(&ocontrol, this, otabs), "Status", 0, PageLocked);
	ounitsPage = addPage(new WUnits(&ocontrol, this, otabs), "Units", 1, PageUsable);
	oconfigPage = addPage(new WConfig(&ocontrol, this, otabs), "Config", 3, PageUsable);
	oconfigChansPage = addPage(new WConfigChans(&ocontrol, this, otabs), "Channel Config", 2, PageLocked);
	ocapturePage = addPage(new WCapture(&ocontrol, this, otabs), "Graphs", 4, PageLocked);
	ocaptureProcessedPage = addPage(new WCaptureProcessed(&ocontrol, this, otabs), "Processed", 7, PageLocked);
	odatalogPage = addPage(new WDatalog(&ocontrol, this, otabs), "Data Log", 5, PageLocked);
	if(odemo)
		ocaptureDemoPage = addPage(new WCaptureDemo(&ocontrol, this, otabs), "Capture Demo", 6, PageLocked);
	if(odebug)
		odebugPage = addPage(new WDebug(&ocontrol, this, otabs), "Debug", 0, PageUsable);
	// Unit text messages are kept only for a Debug page (set before any
	// library thread runs).
	ocontrol.setMessagesShown(odebugPage != 0);

	// Ctrl+Tab and Ctrl+Shift+Tab step through the tabs wherever the focus is:
	// a list box that has it would otherwise take the key for its search.
	auto	step = [this](int by){
		int	n = otabs->count();

		for(int k = 1; k < n; k++){
			int	i = ((otabs->currentIndex() + by * k) % n + n) % n;

			if(otabs->isTabEnabled(i)){
				otabs->setCurrentIndex(i);
				return;
			}
		}
	};
	// (Shift+Tab comes as Backtab.)
	connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this, [step]{ step(1); });
	connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this), &QShortcut::activated, this, [step]{ step(-1); });
}

void Gui::addPageEntry(QWidget* widget, GuiPage* page, const QString& title, int order, PageLock lock){
	PageEntry	e;

	e.widget = widget;
	e.page = page;
	e.order = order;
	e.lock = lock;
	opages.push_back(e);
	otabs->addTab(widget, title);
}

void Gui::createMenus(){
	QMenu*	menu;

	menu = menuBar()->addMenu(tr("File"));
	menu->addAction(newAction(tr("&Login"), "", tr("Login to units"), SLOT(login())));
	menu->addAction(newAction(tr("&Change Password"), "", tr("Change password"), SLOT(changePassword())));
	menu->addAction(newAction(tr("&Logout"), "", tr("Logout of units"), SLOT(logout())));
	QAction*	quitAction = newAction(tr("&Quit"), tr("Ctrl+Q"), tr("Quits the application"), SLOT(quit()));

	menu->addAction(quitAction);
	// Quit works while a unit call is out; the window's other input waits.
	ocalls.setWindow(this, quitAction);

	menu = menuBar()->addMenu(tr("Help"));
	menu->addAction(newAction(tr("&Manual"), tr("Ctrl+M"), tr("Online Manual"), SLOT(manual())));
	menu->addAction(newAction(tr("&About"), tr("Ctrl+A"), tr("About the program"), SLOT(about())));
}

void Gui::createToolBars(){
	otoolBar = addToolBar(tr("Control"));
	oconnectAction = createAction(this, tr("&Connect"), ":/images/connect_off.svg", this, &Gui::unitsConnectToggle,
		tr("Ctrl+C"), tr("Units connect/disconnect"), false);
	otoolBar->addAction(oconnectAction);
	otoolBar->addAction(createAction(this, tr("&Run"), ":/images/run.svg", this, QOverload<>::of(&Gui::run),
		tr("Ctrl+R"), tr("Run capture"), false));
	otoolBar->addAction(createAction(this, tr("&Stop"), ":/images/stop.svg", this, &Gui::doStop,
		tr("Ctrl+S"), tr("Stop capture"), false));

	ostateLabel = new QLabel("S", this);
	ostateLabel->setAutoFillBackground(true);
	ostateLabel->setToolTip("Measuring status");
	otoolBar->addWidget(ostateLabel);
	stateSet(0);

	oconfigPage->measurementToolBar(otoolBar);
}

/*******************************************************************************
 *	Status
 *******************************************************************************
 */
void Gui::stateSet(int state){
	if(state == ostate)
		return;
	if(state == 2){
		ostateLabel->setText("R");
		ostateLabel->setStyleSheet("QLabel { margin: 10px; background-color : green; }");
	}
	else if(state == 1){
		ostateLabel->setText("T");
		ostateLabel->setStyleSheet("QLabel { margin: 10px; background-color : yellow; }");
	}
	else {
		ostateLabel->setText("S");
		ostateLabel->setStyleSheet("QLabel { margin: 10px; background-color : red; }");
	}
	ostate = state;
}

BString Gui::statusText(const NodeStatus& status, Bool logging, Bool saving, int& state){
	static const char*	modes[] = { "Idle", "Run", "RunProgram", "Internal", "Sleep", "Demo" };
	BString			s((status.mode <= ModeDemo1) ? modes[status.mode] : "Uknown");

	if(status.status & StatusRun){
		if(status.status & StatusTriggerWait){
			state = 1;
			s = s + ": Awaiting Trigger";
		}
		else {
			state = 2;
			s = s + ": Running";
		}
		if(logging)
			s = s + ": Data logging";
		if(saving)
			s = s + ": Data file saving";
	}
	else {
		state = 0;
		s = s + ": Stopped";
	}
	if(status.status & (StatusDataOverrun | StatusFpgaOverrun))
		s = s + ", overrun";
	if(status.status & StatusAlarm)
		s = s + ", alarm";
	return s;
}

BString Gui::statusString(){
	NodeStatus	status;

	if(!oconnected)
		return "Not connected";
	if(ocalls.call([this, &status](){ return ocontrol.getStatus(status); }, UnitCallOptions::poll()))
		return "Not connected";
	return statusString(status);
}

BString Gui::statusString(const NodeStatus& status){
	BString		s;
	int		state = 0;

	s = statusText(status, ocontrol.oconfig.logData != 0, ocontrol.ofileSaveRaw.save || ocontrol.ofileSaveProc.save, state);
	orunning = (status.status & StatusRun) != 0;
	stateSet(state);
	return s;
}

void Gui::processStatus(){
	statusBar()->showMessage(QString::fromLatin1(statusString().retStr()));
}

// The timer's tick: while a unit call is out, once it is back; none while the
// lost-unit box shows (the units are being given up).
void Gui::statusPoll(){
	if(odisconnectBox)
		return;
	if(!pollWhenIdle(this, [this](){ statusPoll(); }))
		processStatus();
}

/*******************************************************************************
 *	Connection
 *******************************************************************************
 */
Bool Gui::isConnected(){
	return oconnected;
}

Bool Gui::isRunning(){
	return orunning;
}

void Gui::unitsConnectToggle(){
	unitsConnect(!oconnected);
}

void Gui::unitsConnect(Bool connect){
	BError		err;

	if(connect == oconnected)
		return;

	if(connect){
		err = ocalls.call([this](){ return ocontrol.unitsConnect(); });
		if(err.getNumber() & ~ErrorWarning){
			// Units connected before the failure would stay connected
			// behind a window that says it is not.
			ocalls.call([this](){ return ocontrol.unitsDisconnect(); });
			GuiMessageBox::critical(this, titleError, QString::fromLatin1(err.getString().retStr()));
			return;
		}
		if(err.getNumber() == ErrorWarning){
			GuiMessageBox::warning(this, titleWarning, QString::fromLatin1(err.getString().retStr()));
			firmwareUpdate();
		}
		if(!ocontrol.unitsConnected()){
			GuiMessageBox::warning(this, titleWarning, "No units connected");
			return;
		}
		oconnectAction->setIcon(QIcon(":/images/connect_on.svg"));
		oconnected = true;
		ologgedIn = false;

		Control::UnitRecords	records = ocontrol.unitRecords();

		ocalls.call([this, &records](){ return ocontrol.readUnitRecords(records); });
		ocontrol.setUnitRecords(records);
		update(true);

		// A unit that is running already: take its data as it comes.
		ocalls.call([this](){
			NodeStatus	status;

			if(!ocontrol.getStatus(status) && (status.mode == ModeRun)){
				ocontrol.dataSetNumStreams(2);
				ocontrol.dataStreamEnable(true);
				ocontrol.sendDataEnable(DataSendOff);
			}
			return BError();
		});
	}
	else {
		stop(false);
		ocalls.call([this](){ return ocontrol.unitsDisconnect(); });
		oconnectAction->setIcon(QIcon(":/images/connect_off.svg"));
		oconnected = false;
		ologgedIn = false;
		ouserId.clear();
		// No unit, no run: the light must not go on showing the last poll.
		stateSet(0);
		firmwareUpdateEnd();
		update(true);
	}
}

void Gui::unitsConnectionGone(){
	if(ocalls.out()){
		ocalls.whenIdle([this](){ unitsConnectionGone(); });
		return;
	}
	// The units went silent (a poll found them gone): the calls that give
	// them up have a poll's time-out, not a user's.
	UnitCallRunner::Limit	limit(ocalls, UnitCallOptions::pollTimeoutMs);

	unitsDisconnected();
}

void Gui::unitsDisconnected(){
	// A loss handed over while a unit call is out is taken once it is back.
	if(ocalls.out()){
		ocalls.whenIdle([this](){ unitsDisconnected(); });
		return;
	}
	// One box for one loss: a second unit lost while the box shows, or a
	// loss after the window gave the connection up, adds nothing.
	if(odisconnectBox || !oconnected)
		return;
	odisconnectBox = true;
	GuiMessageBox::warning(this, titleError, "One or more units have disconnected");
	odisconnectBox = false;
	unitsConnect(false);
}

/*******************************************************************************
 *	Capture
 *******************************************************************************
 */
void Gui::run(Bool demo){
	BError	err;

	if(!oconnected){
		GuiMessageBox::critical(this, titleError, "Not connected to any units");
		return;
	}
	if(orunning)
		return;

	ocapturePage->setupChannels(false);
	ocapturePage->clear();
	ocaptureProcessedPage->clear();
	update(false);
	orunning = true;
	err = ocalls.call([this, demo](){
		BError	e = ocontrol.measureStart(demo);

		// The status is asked 100 ms after the start.
		if(!e)
			delayMs(100);
		return e;
	});
	if(err){
		orunning = false;
		GuiMessageBox::critical(this, titleError, QString::fromLatin1(err.getString().retStr()));
		return;
	}
	processStatus();
}

void Gui::run(){
	run(false);
}

void Gui::stop(Bool forceIdle){
	if(oconnected){
		if(!orunning)
			return;
		ocalls.call([this, forceIdle](){ return ocontrol.measureStop(forceIdle); });
		processStatus();
	}
	else {
		GuiMessageBox::critical(this, titleError, "Not connected to any units");
	}
	update(false);
	orunning = false;
}

void Gui::doStop(){
	stop(true);
}

void Gui::updateMode(int mode){
	ocalls.call([this, mode](){ return ocontrol.setMode(Mode(mode)); });
}

void Gui::dataDrain(GuiPage* page){
	DataBlock*	blocks[drainMax];
	BUInt		throttle = page ? page->pageDataThrottle() : 0;
	Bool		released = false;	// a block of this turn was released
	BUInt		shown = 0;		// blocks of this turn given to the page (or drained)
	BUInt		drop = 0;		// blocks the throttle still drops

	for(;;){
		BUInt	max = drainMax - shown;

		// The throttle looks at the backlog once a block was released: a
		// turn that starts over it takes one block first.
		if(!drop && throttle){
			BUInt	queued = ocontrol.dataAvailable(0);

			if(queued > throttle){
				if(released){
					printf("Throttle\n");
					fflush(stdout);
					othrottles++;
					drop = queued;
				}
				else {
					max = 1;
				}
			}
		}
		if(!drop && !max){
			if(ocontrol.dataAvailable(0))
				ocontrol.handOverMore(Control::HandOverData);
			return;
		}

		BUInt	n = ocontrol.dataReadBatch(0, blocks, drop ? std::min(drop, drainMax) : max);
		BUInt	given = 0;
		BUInt	ends = 0;
		BUInt16	status = 0;

		if(!n)
			return;
		// Blocks are read in place. The run's status word must hold stream
		// 0's blocks before the end is reported: stream 1's hook may not
		// have seen the last of them yet. It is ORed once a batch: the
		// processing thread ORs into the same word.
		for(BUInt k = 0; k < n; k++){
			const DataBlock&	b = *blocks[k];
			Bool			end = !(b.status & StatusRun);

			status |= b.status;
			osamplesDrained += b.numSamples;
			ends += page ? page->pageEndsRun(b.status) : end;
			if(page && (!drop || end || (b.status & (StatusEnd0 | StatusEnd1)))){
				page->pageDataBlock(b);
				given++;
			}
		}
		ocontrol.ostatus.fetch_or(status);
		// The whole batch is released before the end is reported: nothing
		// stays lent while the box of dataCaptureFinished runs its loop.
		ocontrol.dataDoneBatch(0, n);
		released = true;
		if(drop)
			drop -= n;
		else
			shown += n;
		if(given)
			page->pageDataBatch();
		if(ends){
			while(ends--)
				dataCaptureFinished();
			// A box may have run the event loop: what came meanwhile is
			// taken in the next turn.
			if(ocontrol.dataAvailable(0))
				ocontrol.handOverMore(Control::HandOverData);
			return;
		}
	}
}

void Gui::dataReady(){
	// The first page in tab order that takes stream 0 and is shown.
	for(const PageEntry& e : opages){
		if(e.page && e.page->pageTakesData() && e.widget->isVisible()){
			dataDrain(e.page);
			return;
		}
	}
	dataDrain(0);
}

void Gui::dataProcReady(){
	DataBlockProc*	blocks[drainMax];
	BUInt		n = ocontrol.procQueueReadBatch(0, blocks, drainMax);

	if(!n)
		return;
	for(const PageEntry& e : opages){
		if(!e.page || !e.page->pageTakesProc())
			continue;
		for(BUInt k = 0; k < n; k++)
			e.page->pageProcBlock(*blocks[k]);
		e.page->pageProcBatch();
	}
	ocontrol.procQueueDoneBatch(0, n);
	// A long queue in parts, with the event loop free between them.
	if(ocontrol.procQueueRead(0))
		ocontrol.handOverMore(Control::HandOverProc);
}

void Gui::dataCaptureFinished(){
	BUInt16	w = ocontrol.ostatus;
	BString	text;

	orunning = false;
	stateSet(0);
	if(w & 0xFECB){
		if(w & (StatusDataOverrun | StatusFpgaOverrun))
			text.printf("Capture error: Overrun: 0x%x\n", unsigned(w));
		else
			text.printf("Capture error: 0x%x\n", unsigned(w));
		GuiMessageBox::critical(this, titleError, QString::fromLatin1(text.retStr()));
	}
}

/*******************************************************************************
 *	Login
 *******************************************************************************
 */
void Gui::login(){
	QString	userid;
	QString	password;
	BError	err;

	if(!oconnected){
		GuiMessageBox::warning(this, titleError, "You are not connected to any units");
		return;
	}
	{
		DialogLogin	dialog(0);

		if(!dialog.getLogin(userid, password))
			return;
	}
	// The connection may have gone while the dialog was open.
	if(!oconnected){
		GuiMessageBox::warning(this, titleError, "You are not connected to any units");
		return;
	}
	BString	user(userid);
	BString	secret(password);

	if((err = ocalls.call([&](){ return ocontrol.login(user, secret); }))){
		GuiMessageBox::warning(this, titleError, QString("Unable to login: ") + QString::fromLatin1(err.getString().retStr()));
		return;
	}
	ologgedIn = true;
	ouserId = BString(userid);
}

void Gui::logout(){
	if(!oconnected){
		GuiMessageBox::warning(this, titleError, "You are not connected to any units");
		return;
	}
	ocalls.call([this](){ return ocontrol.logout(); });
	ologgedIn = false;
	ouserId.clear();
}

void Gui::changePassword(){
	QString	password;
	BError	err;

	// Checked again once the dialog has closed: the connection or the login
	// may have gone while it was open.
	for(int check = 0; check < 2; check++){
		if(!oconnected){
			GuiMessageBox::warning(this, titleError, "You are not connected to any units");
			return;
		}
		if(!ologgedIn){
			GuiMessageBox::warning(this, titleError, "You are not logged in to any units");
			return;
		}
		if(check == 0){
			DialogChangePassword	dialog(0);

			if(!dialog.getPassword(password))
				return;
		}
	}
	BString	user = ouserId;
	BString	secret(password);

	if((err = ocalls.call([&](){ return ocontrol.changePassword(user, BString(""), secret); })))
		GuiMessageBox::warning(this, titleError, QString("Unable to change password: ") + QString::fromLatin1(err.getString().retStr()));
}

/*******************************************************************************
 *	Pages, firmware update, window
 *******************************************************************************
 */
void Gui::update(bool all){
	std::vector<const PageEntry*>	pages;

	for(const PageEntry& e : opages){
		if(e.page)
			pages.push_back(&e);
	}
	std::stable_sort(pages.begin(), pages.end(), [](const PageEntry* a, const PageEntry* b){ return a->order < b->order; });
	for(const PageEntry* e : pages)
		e->page->pageUpdate(all);
}

void Gui::firmwareUpdate(){
	printf("Gui::firmwareUpdate\n");
	fflush(stdout);
	otoolBar->setEnabled(false);
	for(const PageEntry& e : opages){
		if(e.lock == PageLocked)
			e.widget->setEnabled(false);
	}
	otabs->setCurrentWidget(oconfigPage);
	pagesFirmwareUpdate(true);
}

void Gui::firmwareUpdateEnd(){
	otoolBar->setEnabled(true);
	for(const PageEntry& e : opages){
		if(e.lock == PageLocked)
			e.widget->setEnabled(true);
	}
	pagesFirmwareUpdate(false);
}

void Gui::pagesFirmwareUpdate(bool updating){
	for(const PageEntry& e : opages){
		if(e.page)
			e.page->pageFirmwareUpdate(updating);
	}
}

void Gui::manual(){
	ohelp->show();
	ohelp->raise();
}

void Gui::about(){
	GuiMessageBox::show(this, QMessageBox::Information, "About",
		QString("<h3>Kaltrion-gui</h3>") + "<p>Kaltrion Version: " + "1.0.1" + "</p>", true);
}

void Gui::quit(){
	// Once: the application's aboutToQuit follows the menu's Quit.
	if(oquitting)
		return;
	oquitting = true;
	// A call that is out (a silent unit's) is abandoned; stopping the
	// capture gets the little time left; what Quit interrupted ends without
	// a box.
	GuiMessageBox::setQuitting(true);
	ocalls.quit(quitBudgetMs);
	if(oconnected)
		stop(false);
	ocalls.close();
	BMainWindow::quit();
}

void Gui::restoreWindowSize(){
	QSize				size(1000, 1000);
	const QList<QScreen*>		screens = QGuiApplication::screens();
	QSize				stored;

	if(!screens.isEmpty())
		size = screens.first()->availableGeometry().size();
	stored = osettings.value("windowSize", size).toSize();

	// A stored size beyond the screen (a hand-edited or damaged settings
	// file) would have the X server make a window of up to 32767 x 32767
	// pixels, gigabytes of image memory: the screen bounds it.
	if(!screens.isEmpty())
		stored = stored.boundedTo(size);
	resize(stored);
	oconfigPage->configRead();
}

void Gui::saveWindowSize(){
	osettings.setValue("windowSize", size());
	oconfigPage->configSaveGui();
}

void Gui::closeEvent(QCloseEvent* event){
	// The program ends with its window: a unit call that is out is
	// abandoned as Quit abandons it.
	if(ocalls.out())
		ocalls.quit(quitBudgetMs);
	saveWindowSize();
	if(ohelp)
		ohelp->close();
	event->accept();
}
