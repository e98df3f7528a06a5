/*******************************************************************************
 *	Gui.cpp	kaltrion-gui's main window
 *******************************************************************************
 */
#include "Gui.h"
#include "BWidgets.h"
#include "BTask.h"
#include "DialogLogin.h"
#include "DialogChangePassword.h"
#include "GuiMessageBox.h"
#include "WHelp.h"
#include "WStatus.h"
#include "WUnits.h"
#include "WConfig.h"
#include "WConfigChans.h"
#include "WCapture.h"
#include "WCaptureProcessed.h"
#include "WDatalog.h"
#include "WCaptureDemo.h"
#include "WDebug.h"
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <stdio.h>

using namespace KaltrionApi;

static const char	titleError[] = "Kaltrion-gui - Error";
static const char	titleWarning[] = "Kaltrion-gui - Warning";

// A tool-bar action: icon when iconPath is set, shortcut and status tip when
// given; a checkable action reports toggled(bool), any other triggered().
static QAction* createAction(QObject* parent, QString text, QString iconPath, QObject* receiver, const char* slot,
	QString shortcut, QString statusTip, bool checkable){
	QAction*	action = iconPath.isEmpty() ? new QAction(text, parent) : new QAction(QIcon(iconPath), text, parent);

	if(!shortcut.isEmpty())
		action->setShortcut(QKeySequence(shortcut));
	if(!statusTip.isEmpty())
		action->setStatusTip(statusTip);
	if(checkable){
		action->setCheckable(true);
		QObject::connect(action, SIGNAL(toggled(bool)), receiver, slot);
	}
	else {
		QObject::connect(action, SIGNAL(triggered()), receiver, slot);
	}
	return action;
}

Gui::Gui() : BMainWindow(), osettings("Tarq", "Kaltrion-gui"), ocontrol(this), odemo(false), odebug(false),
	oconnected(false), ologgedIn(false), orunning(false), ostate(-1), ostateLabel(0), oconnectAction(0),
	ostatusPage(0), ounitsPage(0), oconfigPage(0), oconfigChansPage(0), ocapturePage(0), ocaptureProcessedPage(0),
	odatalogPage(0), ocaptureDemoPage(0), odebugPage(0), ohelp(0), ocentral(0), osplitter(0), otabs(0),
	odisconnectBox(false), osamplesDrained(0){
}

Gui::~Gui(){
	otimer.stop();
	ocontrol.BTask::stop();
	delete ohelp;
}

void Gui::init(BString title, BString ttyDevice, Bool demo, Bool debug, BString debugArgument){
	otty = ttyDevice;
	odemo = demo;
	odebug = debug;
	odebugArgument = debugArgument;

	BMainWindow::init(QString(title.retStr()));
	ocontrol.init();
	restoreWindowSize();
	ounitsPage->readSettings();
	update(true);
	if(ounitsPage->autoConnect())
		unitsConnect(true);
	connect(&otimer, SIGNAL(timeout()), this, SLOT(processStatus()));
	otimer.start(1000);
}

QSize Gui::sizeHint() const {
	return QSize(1000, 1000);
}

QObject* Gui::debugPage() const {
	return odebugPage;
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

	ostatusPage = new WStatus(&ocontrol, this, otabs);
	otabs->addTab(ostatusPage, "Status");
	ounitsPage = new WUnits(&ocontrol, this, otabs);
	otabs->addTab(ounitsPage, "Units");
	oconfigPage = new WConfig(&ocontrol, this, otabs);
	otabs->addTab(oconfigPage, "Config");
	oconfigChansPage = new WConfigChans(&ocontrol, this, otabs);
	otabs->addTab(oconfigChansPage, "Channel Config");
	ocapturePage = new WCapture(&ocontrol, this, otabs);
	otabs->addTab(ocapturePage, "Graphs");
	ocaptureProcessedPage = new WCaptureProcessed(&ocontrol, this, otabs);
	otabs->addTab(ocaptureProcessedPage, "Processed");
	odatalogPage = new WDatalog(&ocontrol, this, otabs);
	otabs->addTab(odatalogPage, "Data Log");
	if(odemo){
		ocaptureDemoPage = new WCaptureDemo(&ocontrol, this, otabs);
		otabs->addTab(ocaptureDemoPage, "Capture Demo");
	}
	if(odebug){
		odebugPage = new WDebug(&ocontrol, this, otabs);
		otabs->addTab(odebugPage, "Debug");
	}
}

void Gui::createMenus(){
	QMenu*	menu;

	menu = menuBar()->addMenu(tr("File"));
	menu->addAction(newAction(tr("&Login"), "", tr("Login to units"), SLOT(login())));
	menu->addAction(newAction(tr("&Change Password"), "", tr("Change password"), SLOT(changePassword())));
	menu->addAction(newAction(tr("&Logout"), "", tr("Logout of units"), SLOT(logout())));
	menu->addAction(newAction(tr("&Quit"), tr("Ctrl+Q"), tr("Quits the application"), SLOT(quit())));

	menu = menuBar()->addMenu(tr("Help"));
	menu->addAction(newAction(tr("&Manual"), tr("Ctrl+M"), tr("Online Manual"), SLOT(manual())));
	menu->addAction(newAction(tr("&About"), tr("Ctrl+A"), tr("About the program"), SLOT(about())));
}

void Gui::createToolBars(){
	otoolBar = addToolBar(tr("Control"));
	oconnectAction = createAction(this, tr("&Connect"), ":/images/connect_off.svg", this, SLOT(unitsConnectToggle()),
		tr("Ctrl+C"), tr("Units connect/disconnect"), false);
	otoolBar->addAction(oconnectAction);
	otoolBar->addAction(createAction(this, tr("&Run"), ":/images/run.svg", this, SLOT(run()),
		tr("Ctrl+R"), tr("Run capture"), false));
	otoolBar->addAction(createAction(this, tr("&Stop"), ":/images/stop.svg", this, SLOT(doStop()),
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
	BString		s;
	int		state = 0;

	if(!oconnected)
		return "Not connected";
	if(ocontrol.getStatus(status))
		return "Not connected";

	s = statusText(status, ocontrol.oconfig.logData != 0, ocontrol.ofileSaveRaw.save || ocontrol.ofileSaveProc.save, state);
	orunning = (status.status & StatusRun) != 0;
	stateSet(state);
	return s;
}

void Gui::processStatus(){
	statusBar()->showMessage(QString::fromLatin1(statusString().retStr()));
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
	NodeStatus	status;

	if(connect == oconnected)
		return;

	if(connect){
		err = ocontrol.unitsConnect();
		if(err.getNumber() & ~ErrorWarning){
			// Units connected before the failure would stay connected
			// behind a window that says it is not.
			ocontrol.unitsDisconnect();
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
		ocontrol.readUnitConfig();
		update(true);

		// A unit that is running already: take its data as it comes.
		if(!ocontrol.getStatus(status) && (status.mode == ModeRun)){
			ocontrol.dataSetNumStreams(2);
			ocontrol.dataStreamEnable(true);
			ocontrol.sendDataEnable(DataSendOff);
		}
	}
	else {
		stop(false);
		ocontrol.unitsDisconnect();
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
	unitsDisconnected();
}

void Gui::unitsDisconnected(){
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
	if((err = ocontrol.measureStart(demo))){
		orunning = false;
		GuiMessageBox::critical(this, titleError, QString::fromLatin1(err.getString().retStr()));
		return;
	}
	delayMs(100);
	processStatus();
}

void Gui::run(){
	run(false);
}

void Gui::stop(Bool forceIdle){
	if(oconnected){
		if(!orunning)
			return;
		ocontrol.measureStop(forceIdle);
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
	ocontrol.setMode(Mode(mode));
}

void Gui::dataDrain(){
	DataBlock*	block;
	BUInt		n = 0;

	// Blocks are read in place; only the end of a run matters here. A long
	// queue is taken in parts, with the event loop free between them.
	while(ocontrol.dataAvailable(0)){
		if(n++ == drainMax){
			ocontrol.handOverMore(Control::HandOverData);
			break;
		}
		if(!(block = ocontrol.dataRead(0)))
			break;
		// Stream 1's hook may not have seen the last blocks yet: the
		// capture's status word must hold them before it is reported.
		ocontrol.ostatus.fetch_or(block->status);
		osamplesDrained += block->numSamples;
		Bool	end = !(block->status & StatusRun);

		ocontrol.dataDone(0);
		if(end)
			dataCaptureFinished();
	}
}

void Gui::dataReady(){
	if(ocapturePage && ocapturePage->isVisible())
		ocapturePage->dataReady();
	else if(ocaptureDemoPage && ocaptureDemoPage->isVisible())
		ocaptureDemoPage->dataReady();
	else
		dataDrain();
}

void Gui::dataProcReady(){
	if(ocaptureProcessedPage){
		ocaptureProcessedPage->dataReady();
		return;
	}
	while(ocontrol.dataProcRead(0))
		ocontrol.dataProcDone(0);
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
	if((err = ocontrol.login(BString(userid), BString(password)))){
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
	ocontrol.logout();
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
	if((err = ocontrol.changePassword(ouserId, BString(""), BString(password))))
		GuiMessageBox::warning(this, titleError, QString("Unable to change password: ") + QString::fromLatin1(err.getString().retStr()));
}

/*******************************************************************************
 *	Pages, firmware update, window
 *******************************************************************************
 */
void Gui::update(bool all){
	ounitsPage->update();
	oconfigChansPage->update();
	oconfigPage->update();
	ocapturePage->setupChannels(all);
	odatalogPage->update();
	if(ocaptureDemoPage)
		ocaptureDemoPage->update();
	ocaptureProcessedPage->update(all);
}

void Gui::firmwareUpdate(){
	printf("Gui::firmwareUpdate\n");
	fflush(stdout);
	otoolBar->setEnabled(false);
	ostatusPage->setEnabled(false);
	if(ocaptureDemoPage)
		ocaptureDemoPage->setEnabled(false);
	ocapturePage->setEnabled(false);
	ocaptureProcessedPage->setEnabled(false);
	oconfigChansPage->setEnabled(false);
	odatalogPage->setEnabled(false);
	otabs->setCurrentWidget(oconfigPage);
	oconfigPage->setFirmwareUpdate(false);
}

void Gui::firmwareUpdateEnd(){
	otoolBar->setEnabled(true);
	ostatusPage->setEnabled(true);
	if(ocaptureDemoPage)
		ocaptureDemoPage->setEnabled(true);
	ocapturePage->setEnabled(true);
	ocaptureProcessedPage->setEnabled(true);
	oconfigChansPage->setEnabled(true);
	odatalogPage->setEnabled(true);
	oconfigPage->setFirmwareUpdate(true);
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
	if(oconnected)
		stop(false);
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
	saveWindowSize();
	if(ohelp)
		ohelp->close();
	event->accept();
}
