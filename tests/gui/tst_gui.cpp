// The main window on the offscreen platform: the status line and light for a table of statuses,
// the tabs for each set of options, menus and tool bar, every message box (read and answered by
// the modal-box watcher), connecting to kaltrion-sim programs on 127.17.x.y (failures included),
// captures and their end, login and password change, the coalesced hand-over from the library's
// threads, unit messages on the Debug page, the stored window size, and the page list: its shared
// operations, the drain of stream 0 into a page (batches, throttle, the ends it never drops), and
// the pages' end before the controller and the settings.
#include "Gui.h"
#include "GuiPage.h"
#include "GuiResources.h"
#include "HandOverSampler.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "pages/WCaptureProcessed.h"
#include "pages/WDebug.h"
#include "dialogs/WHelp.h"
#include "BTask.h"
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QComboBox>
#include <QTabWidget>
#include <QToolBar>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace KaltrionApi;

namespace {

using Sim = QtTestSim;

QString address(int test, int unit = 0){
	return QString("127.17.%1.%2").arg(50 + test).arg(1 + unit);
}

// A window built as main() builds it, over a settings store holding these units.
std::unique_ptr<Gui> makeGui(const QStringList& units = {}, bool demo = false, bool debug = false, bool enabled = true){
	return guiOver(unitKeys(units, enabled), demo, debug);
}

QLabel* lightLabel(Gui* gui){
	for(QLabel* l : gui->toolBar()->findChildren<QLabel*>()){
		if(l->toolTip() == "Measuring status")
			return l;
	}
	return 0;
}

QStringList tabs(Gui* gui){
	QStringList	r;

	for(int i = 0; i < gui->tabs()->count(); i++)
		r << gui->tabs()->tabText(i);
	return r;
}

// A page as the window sees it: what it is given, and whether the controller and the
// settings are still there when it goes.
class ProbePage : public QWidget, public GuiPage {
public:
	ProbePage(Gui* gui, QWidget* parent) : QWidget(parent), ocontrol(&gui->control()),
		ohandOvers(&gui->control().handOvers()), osettings(&gui->settings()){}
	~ProbePage() override {
		gone.controlAlive = !ohandOvers.isNull();
		gone.settingsAlive = !osettings.isNull();
		// Touched as a page's own end would touch them.
		if(gone.controlAlive)
			gone.channels = int(ocontrol->ochannelConfigs.size());
		if(gone.settingsAlive)
			gone.settingsKeys = osettings->allKeys().size();
		gone.pages++;
	}

	void	pageUpdate(bool all) override { updates.push_back(all); log().push_back(this); }
	void	pageFirmwareUpdate(bool updating) override { firmware.push_back(updating); enabledThen = isEnabled(); }
	bool	pageTakesData() override { return true; }
	BUInt	pageDataThrottle() override { return throttle; }
	void	pageDataBlock(const DataBlock& b) override {
		seen.push_back(b.sequence);
		samples += b.numSamples;
		inBatch++;
	}
	void	pageDataBatch() override {
		batchMost = std::max(batchMost, inBatch);
		inBatch = 0;
		batches++;
	}

	struct Gone {
		int	pages = 0;
		bool	controlAlive = false;
		bool	settingsAlive = false;
		int	channels = -1;
		int	settingsKeys = -1;
	};
	static Gone			gone;
	static std::vector<ProbePage*>&	log(){ static std::vector<ProbePage*> l; return l; }

	BUInt			throttle = 0;
	std::vector<bool>	updates;
	std::vector<bool>	firmware;
	bool			enabledThen = true;
	std::vector<BUInt32>	seen;
	BUInt64			samples = 0;
	BUInt			inBatch = 0;
	BUInt			batchMost = 0;
	BUInt			batches = 0;

private:
	Control*		ocontrol;
	QPointer<QObject>	ohandOvers;
	QPointer<QSettings>	osettings;
};

ProbePage::Gone	ProbePage::gone;

// A converted unit block of 16 channels and 13 samples, as a unit's receive thread
// hands it to the manager.
struct UnitBlock {
	std::vector<BUInt64>	mem;

	UnitBlock(BUInt32 sequence, BUInt16 status) : mem((offsetof(DataBlock, data) + 16 * 13 * sizeof(float)) / 8 + 2, 0){
		DataBlock&	b = block();

		b.source = 1;
		b.sequence = sequence;
		b.numSamples = 13;
		b.numChannels = 16;
		b.status = status;
		b.type = DataTypeFloat32;
	}
	DataBlock& block(){ return *reinterpret_cast<DataBlock*>(mem.data()); }
};

class BoxSeen {
public:
	QMessageBox::Icon	icon = QMessageBox::NoIcon;
	QString			title;
	QString			text;
	Qt::TextFormat		format = Qt::AutoText;
};

// Answers the next box with OK after noting what it showed.
void answerBox(ModalWatcher& watcher, BoxSeen& seen){
	watcher.answerWith([&seen](QWidget* w){
		QMessageBox*	mb = qobject_cast<QMessageBox*>(w);

		if(!mb){
			w->close();
			return;
		}
		seen.icon = mb->icon();
		seen.title = mb->windowTitle();
		seen.text = mb->text();
		seen.format = mb->textFormat();
		QTimer::singleShot(0, mb->button(QMessageBox::Ok), &QAbstractButton::click);
	});
}

}

class TestGui : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void statusText_data();
	void statusText();
	void light_data();
	void light();
	void tabs_data();
	void tabs();
	void ctrlTabFromAnyFocus();
	void menusAndToolBar();
	void slotsInOrder();
	void maintenanceCommands();
	void boxesWithoutUnits_data();
	void boxesWithoutUnits();
	void about();
	void statusFromTheUnit_data();
	void statusFromTheUnit();
	void captureEnds_data();
	void captureEnds();
	void connectFailures_data();
	void connectFailures();
	void olderUnitEntersFirmwareUpdate();
	void connectsToARunningUnit();
	void lostLinkGivesOneBox();
	void login();
	void passwordChangeRechecksTheConnection();
	void handOverIsCoalesced();
	void unitMessagesReachTheDebugPage();
	void windowSizeIsKept();
	void pagesShareUpdateAndFirmwareState();
	void drainGivesEveryEndToThePage();
	void pagesGoBeforeTheControllerAndTheSettings();
	// Last: the application is asked to quit, and no event loop (a box's) runs after.
	void quitDuringARun();
};

void TestGui::initTestCase(){
	guiInitResources();
}

void TestGui::statusText_data(){
	QTest::addColumn<int>("mode");
	QTest::addColumn<int>("status");
	QTest::addColumn<bool>("logging");
	QTest::addColumn<bool>("saving");
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("state");

	QTest::newRow("idle") << 0 << 0 << false << false << "Idle: Stopped" << 0;
	QTest::newRow("running") << 1 << int(StatusRun) << false << false << "Run: Running" << 2;
	QTest::newRow("saving with alarm") << 1 << int(StatusRun | StatusAlarm) << false << true << "Run: Running: Data file saving, alarm" << 2;
	QTest::newRow("demo awaiting trigger") << 5 << int(StatusRun | StatusTriggerWait) << false << false << "Demo: Awaiting Trigger" << 1;
	QTest::newRow("logging and saving") << 1 << int(StatusRun | StatusTriggerWait) << true << true << "Run: Awaiting Trigger: Data logging: Data file saving" << 1;
	QTest::newRow("program logging") << 2 << int(StatusRun) << true << false << "RunProgram: Running: Data logging" << 2;
	QTest::newRow("internal") << 3 << 0 << true << true << "Internal: Stopped" << 0;
	QTest::newRow("sleep") << 4 << 0 << false << false << "Sleep: Stopped" << 0;
	QTest::newRow("unknown mode") << 6 << 0 << false << false << "Uknown: Stopped" << 0;
	QTest::newRow("mode 255") << 255 << int(StatusRun) << false << false << "Uknown: Running" << 2;
	QTest::newRow("trigger wait without run") << 0 << int(StatusTriggerWait) << false << false << "Idle: Stopped" << 0;
	QTest::newRow("data overrun") << 0 << int(StatusDataOverrun) << false << false << "Idle: Stopped, overrun" << 0;
	QTest::newRow("fpga overrun and alarm") << 1 << int(StatusRun | StatusFpgaOverrun | StatusAlarm) << false << false << "Run: Running, overrun, alarm" << 2;
}

void TestGui::statusText(){
	QFETCH(int, mode);
	QFETCH(int, status);
	QFETCH(bool, logging);
	QFETCH(bool, saving);
	QFETCH(QString, text);
	QFETCH(int, state);
	NodeStatus	s;
	int		st = -5;

	s.mode = Mode(mode);
	s.status = status;
	QCOMPARE(QString(Gui::statusText(s, logging, saving, st).retStr()), text);
	QCOMPARE(st, state);
}

void TestGui::light_data(){
	QTest::addColumn<int>("state");
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("colour");
	QTest::newRow("running") << 2 << "R" << "green";
	QTest::newRow("trigger") << 1 << "T" << "yellow";
	QTest::newRow("stopped") << 0 << "S" << "red";
	QTest::newRow("any other") << 7 << "S" << "red";
	QTest::newRow("negative") << -3 << "S" << "red";
}

void TestGui::light(){
	QFETCH(int, state);
	QFETCH(QString, text);
	QFETCH(QString, colour);
	std::unique_ptr<Gui>	gui = makeGui();
	QLabel*			l = lightLabel(gui.get());

	QVERIFY(l);
	QCOMPARE(l->text(), QString("S"));
	QVERIFY(l->autoFillBackground());
	gui->stateSet(state);
	QCOMPARE(l->text(), text);
	QCOMPARE(l->styleSheet(), QString("QLabel { margin: 10px; background-color : %1; }").arg(colour));
	QCOMPARE(gui->stateLight(), state);
	// The same state again changes nothing, not even a style set by hand.
	l->setStyleSheet("x");
	gui->stateSet(state);
	QCOMPARE(l->styleSheet(), QString("x"));
}

void TestGui::tabs_data(){
	QTest::addColumn<bool>("demo");
	QTest::addColumn<bool>("debug");
	QTest::addColumn<QStringList>("expect");
	QStringList	base = { "Status", "Units", "Config", "Channel Config", "Graphs", "Processed", "Data Log" };
	QTest::newRow("no option") << false << false << base;
	QTest::newRow("-demo") << true << false << (base + QStringList{ "Capture Demo" });
	QTest::newRow("-dev x") << false << true << (base + QStringList{ "Debug" });
	QTest::newRow("-demo -dev x") << true << true << (base + QStringList{ "Capture Demo", "Debug" });
}

void TestGui::tabs(){
	QFETCH(bool, demo);
	QFETCH(bool, debug);
	QFETCH(QStringList, expect);
	std::unique_ptr<Gui>	gui = makeGui({}, demo, debug);

	QCOMPARE(::tabs(gui.get()), expect);
	QCOMPARE(gui->tabs()->tabPosition(), QTabWidget::North);
	QCOMPARE(gui->debugPage() != nullptr, debug);
	QCOMPARE(gui->windowTitle(), QString("Kaltrion"));
	QCOMPARE(gui->sizeHint(), QSize(1000, 1000));
	gui->show();
	testScreenshot(gui.get(), QString("tabs_%1%2").arg(demo).arg(debug));
}

// Ctrl+Tab and Ctrl+Shift+Tab step through every tab whichever widget of the
// page has the focus (a list box would take Ctrl+Tab for its search).
void TestGui::ctrlTabFromAnyFocus(){
	std::unique_ptr<Gui>	gui = makeGui({}, true, true);
	QTabWidget*		tabs = gui->tabs();
	int			n = tabs->count();

	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	for(int i = 0; i < n; i++){
		tabs->setCurrentIndex(i);
		QWidget*	page = tabs->widget(i);
		QWidget*	first = page->findChild<QComboBox*>();

		if(!first || !first->isVisibleTo(page))
			first = page->nextInFocusChain();
		first->setFocus();
		QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : gui.get(), Qt::Key_Tab, Qt::ControlModifier);
		QCOMPARE(tabs->currentIndex(), (i + 1) % n);
		QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : gui.get(), Qt::Key_Backtab,
			Qt::ControlModifier | Qt::ShiftModifier);
		QCOMPARE(tabs->currentIndex(), i);
	}
}

void TestGui::menusAndToolBar(){
	struct Row { const char* menu; const char* text; const char* shortcut; const char* tip; };
	const Row		rows[] = {
		{ "File", "&Login", "", "Login to units" },
		{ "File", "&Change Password", "", "Change password" },
		{ "File", "&Logout", "", "Logout of units" },
		{ "File", "&Quit", "Ctrl+Q", "Quits the application" },
		{ "Help", "&Manual", "Ctrl+M", "Online Manual" },
		{ "Help", "&About", "Ctrl+A", "About the program" },
	};
	const Row		tools[] = {
		{ "", "&Connect", "Ctrl+C", "Units connect/disconnect" },
		{ "", "&Run", "Ctrl+R", "Run capture" },
		{ "", "&Stop", "Ctrl+S", "Stop capture" },
	};
	std::unique_ptr<Gui>	gui = makeGui();
	QList<QAction*>		menus = gui->menuBar()->actions();
	int			k = 0;

	QCOMPARE(menus.size(), 2);
	for(QAction* m : menus){
		for(QAction* a : m->menu()->actions()){
			QVERIFY(k < 6);
			QCOMPARE(m->text(), QString(rows[k].menu));
			QCOMPARE(a->text(), QString(rows[k].text));
			QCOMPARE(a->shortcut(), QKeySequence(rows[k].shortcut));
			QCOMPARE(a->statusTip(), QString(rows[k].tip));
			k++;
		}
	}
	QCOMPARE(k, 6);

	QToolBar*	bar = gui->toolBar();
	QCOMPARE(bar->windowTitle(), QString("Control"));
	QList<QAction*>	actions = bar->actions();
	QVERIFY(actions.size() >= 4);
	for(int i = 0; i < 3; i++){
		QCOMPARE(actions[i]->text(), QString(tools[i].text));
		QCOMPARE(actions[i]->shortcut(), QKeySequence(tools[i].shortcut));
		QCOMPARE(actions[i]->statusTip(), QString(tools[i].tip));
		QVERIFY(!actions[i]->icon().isNull());
		QVERIFY(!actions[i]->isCheckable());
	}
	// Then the light, then the Config page's controls.
	QCOMPARE(bar->widgetForAction(actions[3]), lightLabel(gui.get()));
}

// The slots are the window's interface to the pages: their names and order.
void TestGui::slotsInOrder(){
	const QMetaObject*	m = &Gui::staticMetaObject;
	QStringList		names;

	for(int i = m->methodOffset(); i < m->methodCount(); i++){
		if(m->method(i).methodType() == QMetaMethod::Slot)
			names << QString(m->method(i).methodSignature());
	}
	QCOMPARE(names, (QStringList{ "login()", "logout()", "changePassword()", "run(Bool)", "run()", "stop(Bool)",
		"doStop()", "processStatus()", "dataCaptureFinished()", "updateMode(int)", "manual()", "about()", "quit()",
		"unitsConnectToggle()", "unitsConnect(Bool)", "unitsConnectionGone()", "unitsDisconnected()", "stateSet(int)",
		"dataReady()", "dataProcReady()", "isConnected()", "isRunning()" }));
}

void TestGui::maintenanceCommands(){
	Sim			sim;
	ModalWatcher		watcher;
	CalibrateInfo		info;

	QVERIFY(sim.start(address(12)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->unitsConnect(true);
	gui->run();
	QVERIFY(gui->isRunning());
	// A calibration step stops the capture and keeps the connection.
	gui->control().unitCalibrate(info);
	QVERIFY(gui->isConnected());
	gui->processStatus();
	QVERIFY(!gui->isRunning());
	// A reboot gives the connection up, without a box.
	gui->control().unitReboot();
	QVERIFY(!gui->isConnected());
	QCOMPARE(gui->control().unitsConnectedNum(), 0u);
	QTest::qWait(300);
	QCOMPARE(watcher.count(), 0);
	// Not connected: nothing happens.
	gui->control().unitFactoryReset();
	QVERIFY(!gui->isConnected());
}

void TestGui::boxesWithoutUnits_data(){
	QTest::addColumn<QString>("slot");
	QTest::addColumn<int>("icon");
	QTest::addColumn<QString>("text");
	QTest::newRow("run") << "run()" << int(QMessageBox::Critical) << "Not connected to any units";
	QTest::newRow("stop") << "doStop()" << int(QMessageBox::Critical) << "Not connected to any units";
	QTest::newRow("login") << "login()" << int(QMessageBox::Warning) << "You are not connected to any units";
	QTest::newRow("logout") << "logout()" << int(QMessageBox::Warning) << "You are not connected to any units";
	QTest::newRow("password") << "changePassword()" << int(QMessageBox::Warning) << "You are not connected to any units";
}

void TestGui::boxesWithoutUnits(){
	QFETCH(QString, slot);
	QFETCH(int, icon);
	QFETCH(QString, text);
	std::unique_ptr<Gui>	gui = makeGui();
	ModalWatcher		watcher;
	BoxSeen			seen;

	answerBox(watcher, seen);
	QVERIFY(QMetaObject::invokeMethod(gui.get(), qPrintable(slot.section('(', 0, 0))));
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(int(seen.icon), icon);
	QCOMPARE(seen.title, QString("Kaltrion-gui - Error"));
	QCOMPARE(seen.text, text);
	QCOMPARE(seen.format, Qt::PlainText);
	QVERIFY(!gui->isRunning());
	QCOMPARE(gui->statusString(), BString("Not connected"));
}

void TestGui::about(){
	std::unique_ptr<Gui>	gui = makeGui();
	ModalWatcher		watcher;
	BoxSeen			seen;

	answerBox(watcher, seen);
	gui->about();
	QCOMPARE(seen.icon, QMessageBox::Information);
	QCOMPARE(seen.title, QString("About"));
	QCOMPARE(seen.text, QString("<h3>Kaltrion-gui</h3><p>Kaltrion Version: 1.0.1</p>"));
	QCOMPARE(seen.format, Qt::RichText);

	gui->manual();
	QVERIFY(gui->helpWindow()->isVisible());
}

void TestGui::statusFromTheUnit_data(){
	QTest::addColumn<QStringList>("args");
	QTest::addColumn<QString>("idle");
	QTest::addColumn<QString>("running");
	QTest::addColumn<int>("state");
	QTest::newRow("plain") << QStringList{} << "Idle: Stopped" << "Run: Running" << 2;
	QTest::newRow("trigger wait") << QStringList{ "--trigger-wait-ms", "60000" } << "Idle: Stopped" << "Run: Awaiting Trigger" << 1;
	QTest::newRow("alarm") << QStringList{ "--alarm" } << "Idle: Stopped, alarm" << "Run: Running, alarm" << 2;
}

void TestGui::statusFromTheUnit(){
	QFETCH(QStringList, args);
	QFETCH(QString, idle);
	QFETCH(QString, running);
	QFETCH(int, state);
	static int		test = 0;
	Sim			sim;

	QVERIFY(sim.start(address(1, test++), args));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	QCOMPARE(gui->statusString(), BString("Not connected"));
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	QCOMPARE(QString(gui->statusString().retStr()), idle);
	QCOMPARE(gui->stateLight(), 0);

	gui->run();
	QVERIFY(gui->isRunning());
	QCOMPARE(QString(gui->statusString().retStr()), running);
	QCOMPARE(gui->stateLight(), state);
	gui->show();
	gui->processStatus();
	testScreenshot(gui.get(), QString("status_%1").arg(QTest::currentDataTag()).replace(' ', '_'));

	gui->doStop();
	QVERIFY(!gui->isRunning());
	QCOMPARE(QString(gui->statusString().retStr()), idle);
	QCOMPARE(gui->stateLight(), 0);
	// Stop again: connected and not running does nothing at all.
	ModalWatcher	watcher;
	gui->doStop();
	QCOMPARE(watcher.count(), 0);
}

void TestGui::captureEnds_data(){
	QTest::addColumn<QStringList>("args");
	QTest::addColumn<QString>("tab");
	QTest::addColumn<QString>("box");
	QTest::newRow("clean end, window drains") << QStringList{} << "Status" << "";
	QTest::newRow("clean end, Graphs drains") << QStringList{} << "Graphs" << "";
	QTest::newRow("overrun") << QStringList{ "--overrun-from", "2" } << "Status" << "Capture error: Overrun: 0x44\n";
}

void TestGui::captureEnds(){
	QFETCH(QStringList, args);
	QFETCH(QString, tab);
	QFETCH(QString, box);
	static int		test = 0;
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;

	QVERIFY(sim.start(address(2, test++), args));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->show();
	gui->tabs()->setCurrentIndex(::tabs(gui.get()).indexOf(tab));
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	gui->control().omeasurementConfig.sampleRate = 10000;
	gui->control().omeasurementConfig.numSamples2 = 13 * 400;
	if(!box.isEmpty())
		answerBox(watcher, seen);
	gui->run();
	QCOMPARE(gui->stateLight(), 2);
	// The end of the run reaches the window through the hand-over alone (the
	// status poll may see the unit idle before the last blocks are drained).
	QVERIFY(waitFor([&](){ return gui->samplesDrained() == 13 * 400 && !gui->isRunning(); }, 20000));
	QCOMPARE(gui->stateLight(), 0);
	QTest::qWait(200);
	if(box.isEmpty()){
		QCOMPARE(watcher.count(), 0);
	}
	else {
		QCOMPARE(watcher.count(), 1);
		QCOMPARE(seen.icon, QMessageBox::Critical);
		QCOMPARE(seen.title, QString("Kaltrion-gui - Error"));
		QCOMPARE(seen.text, box);
	}
}

void TestGui::connectFailures_data(){
	QTest::addColumn<QString>("what");
	QTest::addColumn<int>("icon");
	QTest::addColumn<QString>("title");
	QTest::addColumn<QString>("text");
	QTest::newRow("newer unit") << "api3" << int(QMessageBox::Critical) << "Kaltrion-gui - Error"
		<< "Unit: <i>SIM</i> has future API, please update the host software";
	QTest::newRow("second unit unreachable") << "unreachable" << int(QMessageBox::Critical) << "Kaltrion-gui - Error" << "";
	QTest::newRow("no unit enabled") << "disabled" << int(QMessageBox::Warning) << "Kaltrion-gui - Warning" << "No units connected";
}

void TestGui::connectFailures(){
	QFETCH(QString, what);
	QFETCH(int, icon);
	QFETCH(QString, title);
	QFETCH(QString, text);
	static int		test = 0;
	int			t = test++;
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;
	QStringList		units;

	if(what == "api3")
		QVERIFY(sim.start(address(3, t), { "--api-version", "3", "--serial", "<i>SIM</i>" }));
	else
		QVERIFY(sim.start(address(3, t)));
	units << sim.url();
	if(what == "unreachable")
		units << "vrexn://" + address(3, 20 + t);
	std::unique_ptr<Gui>	gui = makeGui(units, false, false, what != "disabled");

	answerBox(watcher, seen);
	gui->unitsConnect(true);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(int(seen.icon), icon);
	QCOMPARE(seen.title, title);
	if(!text.isEmpty())
		QCOMPARE(seen.text, text);
	// A unit's text is shown as it is, never as markup.
	QCOMPARE(seen.format, Qt::PlainText);
	QVERIFY(!gui->isConnected());
	// Nothing stays connected behind a window that says it is not.
	QCOMPARE(gui->control().unitsConnectedNum(), 0u);
	QCOMPARE(gui->control().unitMasterNum(), -1);
	QCOMPARE(gui->statusString(), BString("Not connected"));
}

void TestGui::olderUnitEntersFirmwareUpdate(){
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;

	QVERIFY(sim.start(address(4), { "--api-version", "1", "--serial", "OLD1" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	answerBox(watcher, seen);
	gui->unitsConnect(true);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(seen.icon, QMessageBox::Warning);
	QCOMPARE(seen.title, QString("Kaltrion-gui - Warning"));
	QCOMPARE(seen.text, QString("Unit: OLD1 has old API, please update the unit's firmware or use older host software"));
	// The older unit is used, in the firmware-update state.
	QVERIFY(gui->isConnected());
	QVERIFY(!gui->toolBar()->isEnabled());
	QCOMPARE(gui->tabs()->tabText(gui->tabs()->currentIndex()), QString("Config"));
	for(int i = 0; i < gui->tabs()->count(); i++){
		QString	t = gui->tabs()->tabText(i);
		QCOMPARE(gui->tabs()->widget(i)->isEnabled(), t == "Units" || t == "Config");
	}
	gui->show();
	testScreenshot(gui.get(), "firmware_update");
	gui->unitsConnect(false);
	QVERIFY(gui->toolBar()->isEnabled());
	for(int i = 0; i < gui->tabs()->count(); i++)
		QVERIFY(gui->tabs()->widget(i)->isEnabled());
}

void TestGui::connectsToARunningUnit(){
	Sim		sim;

	QVERIFY(sim.start(address(5)));
	{
		KaltrionUnit	other(false, 2048);
		QVERIFY(!other.connect(BString(qPrintable(sim.url()))));
		QVERIFY(!other.setMode(ModeRun));
		other.disconnect();
	}
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	QCOMPARE(gui->control().dataNumStreams(), 2u);
	gui->processStatus();
	QVERIFY(gui->isRunning());
	QCOMPARE(gui->stateLight(), 2);
	gui->doStop();
	QVERIFY(!gui->isRunning());
}

void TestGui::lostLinkGivesOneBox(){
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;

	QVERIFY(sim.start(address(6), { "--disconnect-after", "20" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->show();
	gui->unitsConnect(true);
	gui->control().omeasurementConfig.sampleRate = 10000;
	answerBox(watcher, seen);
	watcher.answer("OK");
	gui->run();
	QVERIFY(watcher.waitForBoxes(1, 20000));
	QCOMPARE(seen.icon, QMessageBox::Warning);
	QCOMPARE(seen.title, QString("Kaltrion-gui - Error"));
	QCOMPARE(seen.text, QString("One or more units have disconnected"));
	QVERIFY(QTest::qWaitFor([&](){ return !gui->isConnected(); }, 10000));
	QTest::qWait(1500);
	QCOMPARE(watcher.count(), 1);
	QVERIFY(!gui->isRunning());
	QCOMPARE(gui->control().unitsConnectedNum(), 0u);
	QCOMPARE(gui->control().handOversRun(Control::HandOverDisconnected), 1u);
}

void TestGui::login(){
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;
	auto			fill = [](QWidget* w, const QString& a, const QString& b, const QString& button){
		QList<QLineEdit*>	e = w->findChildren<QLineEdit*>();
		e[0]->setText(a);
		e[1]->setText(b);
		for(QAbstractButton* x : w->findChildren<QAbstractButton*>()){
			if(x->text() == button)
				QTimer::singleShot(0, x, &QAbstractButton::click);
		}
	};

	QVERIFY(sim.start(address(7), { "--user", "admin" }, { "KALTRION_SIM_PASSWORD=pa55-word" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->unitsConnect(true);

	// Not logged in yet.
	answerBox(watcher, seen);
	gui->changePassword();
	QCOMPARE(seen.text, QString("You are not logged in to any units"));
	QCOMPARE(seen.icon, QMessageBox::Warning);

	// Wrong password.
	watcher.answerWith([&](QWidget* w){ fill(w, "admin", "wrong", "Login"); });
	answerBox(watcher, seen);
	gui->login();
	QCOMPARE(seen.title, QString("Kaltrion-gui - Error"));
	QCOMPARE(seen.text, QString("Unable to login: Login failed"));
	QCOMPARE(gui->userId(), QString());

	// Right password, then a new one set with the old one left out.
	watcher.clear();
	watcher.answerWith([&](QWidget* w){ fill(w, "admin", "pa55-word", "Login"); });
	gui->login();
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(gui->userId(), QString("admin"));
	watcher.answerWith([&](QWidget* w){ fill(w, "new-pa55", "new-pa55", "Set Password"); });
	gui->changePassword();
	QCOMPARE(watcher.count(), 2);

	gui->logout();
	QCOMPARE(gui->userId(), QString());
	watcher.answerWith([&](QWidget* w){ fill(w, "admin", "new-pa55", "Login"); });
	gui->login();
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(gui->userId(), QString("admin"));

	// A refused change is reported with the unit's text.
	watcher.answerWith([&](QWidget* w){ fill(w, "", "", "Set Password"); });
	answerBox(watcher, seen);
	gui->changePassword();
	QCOMPARE(seen.text, QString("Unable to change password: Empty password"));

	// A disconnect ends the login.
	gui->unitsConnect(false);
	gui->unitsConnect(true);
	answerBox(watcher, seen);
	gui->changePassword();
	QCOMPARE(seen.text, QString("You are not logged in to any units"));
	QCOMPARE(watcher.unexpected(), 0);
}

void TestGui::passwordChangeRechecksTheConnection(){
	Sim			sim;
	ModalWatcher		watcher;
	BoxSeen			seen;

	QVERIFY(sim.start(address(8), { "--user", "admin" }, { "KALTRION_SIM_PASSWORD=pa55-word" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->unitsConnect(true);
	watcher.answerWith([&](QWidget* w){
		QList<QLineEdit*>	e = w->findChildren<QLineEdit*>();
		e[0]->setText("admin");
		e[1]->setText("pa55-word");
		w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
	});
	gui->login();
	QCOMPARE(gui->userId(), QString("admin"));

	// The unit goes while the dialog is open.
	watcher.answerWith([&](QWidget* w){
		gui->unitsConnect(false);
		QList<QLineEdit*>	e = w->findChildren<QLineEdit*>();
		e[0]->setText("x");
		e[1]->setText("x");
		QTimer::singleShot(0, w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), &QAbstractButton::click);
	});
	answerBox(watcher, seen);
	gui->changePassword();
	QCOMPARE(seen.text, QString("You are not connected to any units"));
	QVERIFY(!gui->isConnected());
}

void TestGui::handOverIsCoalesced(){
	Sim			sim;

	QVERIFY(sim.start(address(9)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	Control&		c = gui->control();
	gui->show();
	gui->unitsConnect(true);
	c.omeasurementConfig.sampleRate = 128000;
	c.omeasurementConfig.numSamples2 = 128000 * 2;

	HandOverSampler		sampler(c);
	gui->run();
	bool	ended = waitFor([&](){ return gui->samplesDrained() == 128000 * 2 && !gui->isRunning(); }, 30000);
	sampler.stop();
	QVERIFY(ended);
	QCOMPARE(gui->samplesDrained(), BUInt64(128000 * 2));
	QCOMPARE(c.dataOverruns(), 0u);
	QVERIFY(c.handOversQueued(Control::HandOverData) > 0);
	QVERIFY(c.handOversQueued(Control::HandOverProc) > 0);
	for(int k = 0; k < Control::HandOverNum; k++)
		QVERIFY2(sampler.most(k) <= 1, qPrintable(QString("kind %1: %2 pending").arg(k).arg(sampler.most(k))));
	// Far fewer calls than blocks: each call serves a batch.
	QVERIFY(c.handOversQueued(Control::HandOverProc) < 128000 * 2 / 13);
	// Every processed block reached the Processed page (one a raw block, the
	// last one partial).
	WCaptureProcessed*	proc = qobject_cast<WCaptureProcessed*>(gui->tabs()->widget(::tabs(gui.get()).indexOf("Processed")));
	QVERIFY(proc);
	QVERIFY2(waitFor([&](){ return proc->blocks() >= (128000 * 2 + 12) / 13; }, 10000), qPrintable(QString::number(proc->blocks())));
	QTest::qWait(100);
	QCOMPARE(proc->blocks(), BUInt((128000 * 2 + 12) / 13));
	QCOMPARE(c.dataProcDropped(), 0u);
	qInfo("hand-overs queued: data %u, processed %u for %u blocks", c.handOversQueued(Control::HandOverData),
		c.handOversQueued(Control::HandOverProc), unsigned(128000 * 2 / 13));
}

void TestGui::unitMessagesReachTheDebugPage(){
	Sim		sim;

	QVERIFY(sim.start(address(10)));
	for(bool debug : { false, true }){
		std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, false, debug);
		BUInt32			source = 1;
		BString			text("<b>hello</b>\n");

		gui->unitsConnect(true);
		gui->control().sendMessage(source, text);
		if(!debug){
			QTest::qWait(300);
			QCOMPARE(gui->control().handOversQueued(Control::HandOverMessage), 0u);
			continue;
		}
		WDebug*		page = qobject_cast<WDebug*>(gui->debugPage());
		QVERIFY(page);
		QVERIFY(QTest::qWaitFor([&](){ return page->text().contains("SimUnit: <b>hello</b>"); }, 10000));
	}
}

void TestGui::windowSizeIsKept(){
	{
		std::unique_ptr<Gui>	gui = makeGui();
		gui->resize(640, 480);
		gui->saveWindowSize();
		QCOMPARE(gui->settings().value("windowSize").toSize(), QSize(640, 480));
	}
	Gui	gui;
	gui.init("Kaltrion", "", false, false, "");
	QCOMPARE(gui.size(), QSize(640, 480));
}

void TestGui::quitDuringARun(){
	Sim		sim;

	QVERIFY(sim.start(address(11)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	gui->unitsConnect(true);
	gui->control().omeasurementConfig.sampleRate = 128000;
	gui->run();
	QVERIFY(gui->isRunning());
	QVERIFY(waitFor([&](){ return gui->samplesDrained() >= 13 * 100; }, 10000));
	gui->quit();
	QVERIFY(!gui->isRunning());
	gui.reset();
}

void TestGui::pagesShareUpdateAndFirmwareState(){
	std::unique_ptr<Gui>	gui = makeGui();
	ProbePage*		late = gui->addPage(new ProbePage(gui.get(), gui->tabs()), "Late", 9, Gui::PageLocked);
	ProbePage*		early = gui->addPage(new ProbePage(gui.get(), gui->tabs()), "Early", 2, Gui::PageUsable);

	QCOMPARE(::tabs(gui.get()).mid(7), (QStringList{ "Late", "Early" }));
	ProbePage::log().clear();
	gui->update(true);
	gui->update(false);
	// In update order, not in tab order.
	QCOMPARE(ProbePage::log(), (std::vector<ProbePage*>{ early, late, early, late }));
	QCOMPARE(late->updates, (std::vector<bool>{ true, false }));

	gui->firmwareUpdate();
	QVERIFY(!late->isEnabled());
	QVERIFY(early->isEnabled());
	// Told after the window disabled it.
	QCOMPARE(late->firmware, std::vector<bool>{ true });
	QVERIFY(!late->enabledThen);
	QCOMPARE(gui->tabs()->tabText(gui->tabs()->currentIndex()), QString("Config"));
	gui->firmwareUpdateEnd();
	QVERIFY(late->isEnabled());
	QCOMPARE(late->firmware, (std::vector<bool>{ true, false }));
	QCOMPARE(early->firmware, (std::vector<bool>{ true, false }));
}

// Stream 0 fed as a unit's receive thread feeds it while the main thread is away, then
// drained: to the window alone, or to a shown page with or without a throttle. Blocks 99,
// 199, ... end a segment; the last one ends the run, with an overrun, so that its end shows
// a box.
void TestGui::drainGivesEveryEndToThePage(){
	struct Case { const char* name; bool shown; BUInt throttle; BUInt32 blocks; BUInt throttles; };
	const Case		cases[] = {
		{ "window alone", false, 40, 3000, 0 },
		{ "page keeps up", true, 0, 3000, 0 },
		{ "backlog over the throttle", true, 40, 3000, 1 },
		{ "backlog at the throttle", true, 40, 41, 0 },
		{ "one block over", true, 40, 42, 1 },
	};
	Sim			sim;

	QVERIFY(sim.start(address(13)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	Control&		c = gui->control();
	ProbePage*		page = gui->addPage(new ProbePage(gui.get(), gui->tabs()), "Probe", 0, Gui::PageUsable);

	gui->show();
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	QVERIFY(!c.dataSetNumStreams(2));
	for(const Case& k : cases){
		ModalWatcher		watcher;
		BUInt			queuedAtBox = ~0u;
		std::vector<BUInt32>	all;
		std::vector<BUInt32>	ends;
		BUInt16			statusOr = 0;
		BUInt			throttles = gui->dataThrottles();
		BUInt64			samples = gui->samplesDrained();

		qInfo("%s", k.name);
		for(BUInt32 i = 0; i < k.blocks; i++){
			all.push_back(i);
			if((i % 100 == 99) || (i == k.blocks - 1))
				ends.push_back(i);
		}
		gui->tabs()->setCurrentIndex(k.shown ? ::tabs(gui.get()).indexOf("Probe") : 0);
		page->throttle = k.throttle;
		page->seen.clear();
		page->samples = 0;
		page->batchMost = 0;
		c.dataClear();
		c.ostatus = 0;
		c.dataStreamEnable(true);
		gui->stateSet(2);
		watcher.answerWith([&](QWidget* w){
			queuedAtBox = c.dataAvailable(0);
			QMessageBox*	mb = qobject_cast<QMessageBox*>(w);
			QTimer::singleShot(0, mb->button(QMessageBox::Ok), &QAbstractButton::click);
		});

		std::thread	feed([&](){
			for(BUInt32 i = 0; i < k.blocks; i++){
				BUInt16	status = (i % 100 == 99) ? (StatusRun | StatusEnd0) : StatusRun;

				if(i == k.blocks - 1)
					status = StatusEnd1 | StatusDataOverrun;
				statusOr |= status;
				c.sendDataQueue(UnitBlock(i, status).block());
			}
		});
		feed.join();
		QElapsedTimer	t;
		t.start();
		while((c.dataAvailable(0) < k.blocks) && (t.elapsed() < 10000))
			usleep(1000);
		QCOMPARE(c.dataAvailable(0), BUInt(k.blocks));

		StdoutCapture	out;
		bool		drained = waitFor([&](){ return (gui->samplesDrained() - samples == 13 * k.blocks) && watcher.count(); }, 20000);
		QTest::qWait(50);
		QByteArray	printed = out.end();

		QVERIFY2(drained, qPrintable(QString("%1 of %2 samples, %3 boxes").arg(gui->samplesDrained() - samples)
			.arg(13 * k.blocks).arg(watcher.count())));

		// Every block counted once, in the status word, released before the box.
		QCOMPARE(gui->samplesDrained() - samples, BUInt64(13 * k.blocks));
		QCOMPARE(BUInt16(c.ostatus), statusOr);
		QCOMPARE(watcher.count(), 1);
		QCOMPARE(queuedAtBox, 0u);
		QCOMPARE(gui->stateLight(), 0);
		QCOMPARE(c.dataAvailable(0), 0u);

		// What the page was given: nothing, everything, or the first block and the ends.
		std::vector<BUInt32>	expect;
		if(k.shown && k.throttles){
			expect.push_back(0);
			expect.insert(expect.end(), ends.begin(), ends.end());
		}
		else if(k.shown){
			expect = all;
		}
		QCOMPARE(page->seen, expect);
		QCOMPARE(page->samples, BUInt64(13 * expect.size()));
		QVERIFY(page->batchMost <= Gui::drainMax);
		QCOMPARE(gui->dataThrottles() - throttles, k.throttles);
		// The line alone, once a drop (QtTest's own lines share the output).
		QList<QByteArray>	lines;
		for(const QByteArray& l : printed.split('\n')){
			if(l.contains("Throttle"))
				lines << l;
		}
		QCOMPARE(lines, (QList<QByteArray>() << "Throttle").mid(0, int(k.throttles)));
	}
}

// The window goes while a capture streams: its pages go before what they point to.
void TestGui::pagesGoBeforeTheControllerAndTheSettings(){
	Sim		sim;

	QVERIFY(sim.start(address(14)));
	ProbePage::gone = ProbePage::Gone();
	{
		std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true, true);

		gui->addPage(new ProbePage(gui.get(), gui->tabs()), "Probe", 0, Gui::PageUsable);
		gui->show();
		gui->unitsConnect(true);
		gui->control().omeasurementConfig.sampleRate = 128000;
		gui->run();
		QVERIFY(waitFor([&](){ return gui->samplesDrained() >= 13 * 100; }, 10000));
	}
	QCOMPARE(ProbePage::gone.pages, 1);
	QVERIFY(ProbePage::gone.controlAlive);
	QVERIFY(ProbePage::gone.settingsAlive);
	QCOMPARE(ProbePage::gone.channels, 16);
	QVERIFY(ProbePage::gone.settingsKeys > 0);
}

KALTRION_QTEST_MAIN(TestGui)
#include "tst_gui.moc"
