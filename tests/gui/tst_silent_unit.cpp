// The main window (offscreen) against a unit that stops answering: kaltrion-sim
// on 127.35.2.x stopped with SIGSTOP, so its connection stays up and nothing
// is answered. The event loop keeps turning throughout (a 10 ms timer of the
// test never waits a second); with a page that polls shown, the units are
// given up after the failed polls, with the lost-unit box, and can be
// connected again once the unit answers; an action (connecting, Run, Stop
// during a run, Save) waits for the unit without holding the window and ends
// once the unit answers again.
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "pages/WConfig.h"
#include "pages/WDebug.h"
#include "pages/WStatus.h"
#include "pages/WUnits.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

using KaltrionGui::FileSaveConfig;

namespace {

QString address(int test){
	return QString("127.35.2.%1").arg(1 + test);
}

// The longest gap between the ticks of a 10 ms timer of the main thread's
// event loop while it lives.
class LoopProbe {
public:
	LoopProbe(){
		oclock.start();
		QObject::connect(&otimer, &QTimer::timeout, [this](){ tick(); });
		otimer.start(10);
	}
	qint64 longestMs(){
		tick();
		return olongest;
	}

private:
	void tick(){
		qint64	now = oclock.elapsed();

		olongest = std::max(olongest, now - olast);
		olast = now;
	}

	QTimer		otimer;
	QElapsedTimer	oclock;
	qint64		olast = 0;
	qint64		olongest = 0;
};

const int	gapMaxMs = 1000;		// Generous: a turn of the loop on a loaded machine
const int	givenUpMaxMs = 25000;		// Two short polls, a stop and the disconnect, with room

enum Page { UnitsPage, StatusPage, ConfigPage, DebugPage };
enum Action { Connect, Run, StopRunning, Save };

// The measurement sub-page's button of that text.
QPushButton* measurementButton(Gui* gui, const QString& text){
	for(QPushButton* b : gui->configPage()->subPages()->widget(0)->findChildren<QPushButton*>()){
		if(b->text() == text)
			return b;
	}
	return 0;
}

}

Q_DECLARE_METATYPE(Page)
Q_DECLARE_METATYPE(Action)

class TestSilentUnit : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void pollsGiveUp_data();
	void pollsGiveUp();
	void actionsWait_data();
	void actionsWait();
};

void TestSilentUnit::pollsGiveUp_data(){
	QTest::addColumn<Page>("page");
	QTest::addColumn<bool>("capture");

	QTest::newRow("Units page") << UnitsPage << false;
	QTest::newRow("Status page") << StatusPage << false;
	QTest::newRow("Config page") << ConfigPage << false;
	QTest::newRow("Debug page") << DebugPage << false;
	QTest::newRow("capture to a CSV file") << UnitsPage << true;
}

// The unit falls silent with a page shown: the window keeps turning, the
// polls fail after their short time-out and the units are given up with the
// lost-unit box; the data file of a capture it interrupts holds whole rows
// only; the unit, answering again, connects again.
void TestSilentUnit::pollsGiveUp(){
	QFETCH(Page, page);
	QFETCH(bool, capture);
	QtTestSim		sim;
	ModalWatcher		watcher;
	QTemporaryDir		dir;

	QVERIFY(sim.start(address(int(page) + (capture ? 9 : 0))));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }), false, page == DebugPage);
	QWidget*		pages[] = { pageOf<WUnits>(gui.get()), pageOf<WStatus>(gui.get()), gui->configPage(),
		qobject_cast<QWidget*>(gui->debugPage()) };

	QVERIFY(gui->isConnected());
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	gui->tabs()->setCurrentWidget(pages[page]);
	if(capture){
		FileSaveConfig	c;

		c.save = true;
		c.dir = BString(dir.path().toLocal8Bit().constData());
		c.name = BString("silent");
		c.type = BString("csv");
		gui->control().setFileSaveRaw(c);
		gui->run(false);
		QVERIFY(gui->isRunning());
	}
	QTest::qWait(1200);

	LoopProbe	probe;
	QElapsedTimer	silent;

	watcher.answer("OK");
	sim.freeze(true);
	silent.start();
	QVERIFY(QTest::qWaitFor([&](){ return !gui->isConnected(); }, givenUpMaxMs));
	qInfo("given up %.1f s after the unit fell silent", double(silent.elapsed()) / 1000.0);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).text, QString("One or more units have disconnected"));
	QVERIFY2(probe.longestMs() < gapMaxMs, qPrintable(QString("a %1 ms stall").arg(probe.longestMs())));
	if(capture){
		QStringList	files = QDir(dir.path()).entryList(QDir::Files);

		QCOMPARE(files.size(), 1);

		QFile		f(dir.filePath(files[0]));

		QVERIFY(f.open(QIODevice::ReadOnly));

		QByteArray	all = f.readAll();
		QList<QByteArray>	rows = all.split('\n');

		// Every row whole: ended by its newline, as many fields as the first.
		QVERIFY(all.endsWith('\n'));
		rows.removeLast();
		QVERIFY(rows.size() > 10);
		for(const QByteArray& r : rows)
			QCOMPARE(r.count(','), rows[0].count(','));
	}

	sim.freeze(false);
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	QCOMPARE(watcher.count(), 1);
}

void TestSilentUnit::actionsWait_data(){
	QTest::addColumn<Action>("action");

	QTest::newRow("connecting") << Connect;
	QTest::newRow("Run") << Run;
	QTest::newRow("Stop during a run") << StopRunning;
	QTest::newRow("measurement Save") << Save;
}

// An action whose unit calls meet a silent unit: the window keeps turning
// while they wait; once the unit answers again the action ends as it would
// have, without a box.
void TestSilentUnit::actionsWait(){
	QFETCH(Action, action);
	QtTestSim		sim;
	ModalWatcher		watcher;

	QVERIFY(sim.start(address(4 + int(action))));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }, action != Connect));
	Gui*			g = gui.get();
	bool			done = false;

	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(g));
	QCOMPARE(bool(gui->isConnected()), action != Connect);
	if(action == StopRunning){
		gui->run(false);
		QVERIFY(gui->isRunning());
	}
	if(action == Save)
		gui->tabs()->setCurrentWidget(gui->configPage());

	LoopProbe	probe;

	// As a click would be, the action is taken once no poll is out (the
	// window holds input until then); the unit falls silent just before.
	QTimer	act;

	QObject::connect(&act, &QTimer::timeout, g, [&, g](){
		if(g->unitCallOut())
			return;
		act.stop();
		sim.freeze(true);
		QTimer::singleShot(3000, [&](){ sim.freeze(false); });
		switch(action){
		case Connect:		g->unitsConnect(true);	break;
		case Run:		g->run(false);		break;
		case StopRunning:	g->doStop();		break;
		case Save:		measurementButton(g, "Save")->click();	break;
		}
		done = true;
	});
	act.start(5);
	QVERIFY(QTest::qWaitFor([&](){ return done; }, 30000));
	QVERIFY2(probe.longestMs() < gapMaxMs, qPrintable(QString("a %1 ms stall").arg(probe.longestMs())));
	QVERIFY(gui->isConnected());
	QCOMPARE(bool(gui->isRunning()), action == Run);
	QCOMPARE(watcher.count(), 0);
	if(gui->isRunning())
		gui->doStop();
}

KALTRION_QTEST_MAIN(TestSilentUnit)
#include "tst_silent_unit.moc"
