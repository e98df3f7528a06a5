// The main-window frame: defaults of a bare window, the order of the hooks, the
// action factories. Run with QT_FATAL_WARNINGS=1: a slot text that names no
// slot ends the program. No window is shown (the offscreen platform warns on
// show), and the quit test comes last: after QCoreApplication::quit no modal
// loop of the program would run.
#include "BMainWindow.h"
#include "QtTestEnv.h"
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

// A subclass that records the order of its hooks and what each one saw.
class HookWindow : public BMainWindow {
	Q_OBJECT
public:
	QStringList	calls;
	int		fired = 0;
	QAction*	own = 0;

	void createCentralWidget() override {
		calls << "createCentralWidget";
		setCentralWidget(new QPushButton("page"));
	}
	void initHook() override {
		calls << QString("initHook central=%1 menus=%2")
		    .arg(centralWidget() ? 1 : 0).arg(menuBar()->actions().size());
	}
	void createMenus() override {
		calls << "createMenus";
		BMainWindow::createMenus();
		QMenu*	m = menuBar()->addMenu("Help");
		own = newAction("&About", "Ctrl+A", "About the program", this, SLOT(about()));
		m->addAction(own);
	}
	void createToolBars() override {
		calls << "createToolBars";
	}
	void createStatusBar() override {
		calls << "createStatusBar";
		BMainWindow::createStatusBar();
	}
public slots:
	void about(){ fired++; }
};

class TestMainWindow : public QObject {
	Q_OBJECT
private slots:
	void bareDefaults();
	void metaObject();
	void hookOrder();
	void actionFactories();
	void quitEndsEventLoop();		// last, see above
};

static QAction* quitAction(BMainWindow& w){
	for(QAction* m : w.menuBar()->actions()){
		if(m->menu() && m->text() == "File"){
			for(QAction* a : m->menu()->actions()){
				if(a->text() == "&Quit")
					return a;
			}
		}
	}
	return 0;
}

void TestMainWindow::bareDefaults(){
	BMainWindow	w;

	QVERIFY(!w.toolBar());
	w.init("x");
	QCOMPARE(w.windowTitle(), QString("x"));

	QPushButton*	central = qobject_cast<QPushButton*>(w.centralWidget());
	QVERIFY(central);
	QCOMPARE(central->text(), QString("Default BMainWindow Running"));

	QCOMPARE(w.menuBar()->actions().size(), 1);
	QCOMPARE(w.menuBar()->actions()[0]->text(), QString("File"));
	QAction*	quit = quitAction(w);
	QVERIFY(quit);
	QCOMPARE(w.menuBar()->actions()[0]->menu()->actions().size(), 1);
	QCOMPARE(quit->shortcut(), QKeySequence("Ctrl+Q"));
	QCOMPARE(quit->statusTip(), QString("Quits the application"));
	QCOMPARE(quit->whatsThis(), QString("Quits the application"));
	QCOMPARE(quit->parent(), &w);

	QList<QToolBar*>	bars = w.findChildren<QToolBar*>();
	QCOMPARE(bars.size(), 1);
	QCOMPARE(w.toolBar(), bars[0]);
	QCOMPARE(bars[0]->windowTitle(), QString("toolbar"));
	QVERIFY(bars[0]->actions().isEmpty());

	QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
}

void TestMainWindow::metaObject(){
	BMainWindow	w;

	QCOMPARE(QString(w.metaObject()->className()), QString("BMainWindow"));
	QVERIFY(w.qt_metacast("BMainWindow") == &w);
	QVERIFY(w.qt_metacast("QMainWindow"));
	QVERIFY(w.metaObject()->indexOfSlot("quit()") >= 0);
	QCOMPARE(w.metaObject()->methodCount() - w.metaObject()->methodOffset(), 1);
}

void TestMainWindow::hookOrder(){
	HookWindow	w;

	w.init("hooks");
	QCOMPARE(w.calls, QStringList({ "createCentralWidget", "initHook central=1 menus=0", "createMenus",
	    "createToolBars", "createStatusBar" }));
	QCOMPARE(w.windowTitle(), QString("hooks"));
	QVERIFY(!w.toolBar());				// its own tool-bar hook made none
	QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
}

void TestMainWindow::actionFactories(){
	HookWindow	w;

	w.init("actions");
	QVERIFY(w.own);
	QCOMPARE(w.own->shortcut(), QKeySequence("Ctrl+A"));
	QCOMPARE(w.own->statusTip(), QString("About the program"));
	w.own->trigger();
	QCOMPARE(w.fired, 1);

	// The form without a receiver connects to the window's own slot.
	QAction*	a = w.newAction("&Again", "", "Again", SLOT(about()));
	QVERIFY(a->shortcut().isEmpty());
	a->trigger();
	QCOMPARE(w.fired, 2);
}

void TestMainWindow::quitEndsEventLoop(){
	BMainWindow	w;
	QEventLoop	loop;

	w.init("x");
	QAction*	quit = quitAction(w);
	QVERIFY(quit);
	QTimer::singleShot(0, quit, SLOT(trigger()));
	QTimer::singleShot(20000, &loop, [&](){ loop.exit(99); });
	QCOMPARE(loop.exec(), 0);
}

KALTRION_QTEST_MAIN(TestMainWindow)
#include "tst_bmainwindow.moc"
