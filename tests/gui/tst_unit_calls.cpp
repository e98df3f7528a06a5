// The window's unit-call thread (UnitCallRunner) on its own (offscreen): a call
// runs off the main thread while the main thread's timers go on; the window's
// input waits for the call and is then taken in order, but Quit and the call's
// Cancel widget take theirs at once; one call at a time; a call's time-out and
// Quit end a unit's reply wait (a peer on 127.35.1.x that takes the connection
// and never answers); two unanswered polls in a row say the units are silent.
#include "UnitCallRunner.h"
#include "BTask.h"
#include "KaltrionUnit.h"
#include "QtTestEnv.h"
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace KaltrionApi;

namespace {

// A peer that takes a unit's connection (the kernel does, from its backlog)
// and never answers: the unit's reply waits last their whole time-out unless
// something ends them.
class SilentPeer {
public:
	~SilentPeer(){
		if(ofd >= 0)
			::close(ofd);
	}
	bool listen(const QString& address){
		sockaddr_in	a;

		oaddress = address;
		memset(&a, 0, sizeof(a));
		a.sin_family = AF_INET;
		a.sin_port = htons(40358);
		if(inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1)
			return false;
		ofd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		return (ofd >= 0) && !bind(ofd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) && !::listen(ofd, 8);
	}
	QString url() const { return "vrexn://" + oaddress; }
private:
	int		ofd = -1;
	QString		oaddress;
};

// Sleeps in the calling thread until released (or a second passes).
class Gate {
public:
	void wait(){
		QElapsedTimer	t;

		t.start();
		while(!open && !unitCallCancelled() && (t.elapsed() < 10000))
			QThread::msleep(2);
	}
	std::atomic<bool>	open{ false };
};

// The largest gap between the ticks of a 10 ms timer while it runs.
class TickGaps : public QObject {
public:
	TickGaps(){
		connect(&otimer, &QTimer::timeout, this, [this](){
			qint64	now = oclock.elapsed();

			omax = std::max(omax, now - olast);
			olast = now;
			oticks++;
		});
		oclock.start();
		otimer.start(10);
	}
	qint64		omax = 0;
	int		oticks = 0;
private:
	QTimer		otimer;
	QElapsedTimer	oclock;
	qint64		olast = 0;
};

}

class TestUnitCalls : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void runsOffTheMainThread();
	void inputWaitsForTheCall();
	void cancelAndQuitGoThrough();
	void oneCallAtATime();
	void timeOutEndsAReplyWait();
	void quitAbandonsTheCallOut();
	void twoSilentPollsGiveUp();
};

// The function runs in the runner's thread and its result comes back; the
// main thread's timers fire meanwhile; the wait cursor shows after a while
// and goes with the call.
void TestUnitCalls::runsOffTheMainThread(){
	UnitCallRunner	runner;
	TickGaps	gaps;
	QThread*	thread = 0;
	Bool		out = false;
	Gate		gate;

	QTimer::singleShot(600, [&](){
		out = runner.out();
		QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor, Qt::WaitCursor);
		gate.open = true;
	});
	BError	err = runner.call([&](){
		thread = QThread::currentThread();
		gate.wait();
		return BError(ErrorMisc, "from the call");
	});
	QCOMPARE(err.getString(), BString("from the call"));
	QVERIFY(thread && (thread != QThread::currentThread()));
	QVERIFY(out);
	QVERIFY(!runner.out());
	QVERIFY(!QApplication::overrideCursor());
	// 600 ms of waiting: the timer kept turning (a generous bound on its gaps).
	QVERIFY2(gaps.oticks >= 20, qPrintable(QString::number(gaps.oticks)));
	QVERIFY2(gaps.omax < 1000, qPrintable(QString::number(gaps.omax)));
}

// Clicks and keys the window gets while a call is out wait for it, and come in
// their order once it is back; another window's input does not wait.
void TestUnitCalls::inputWaitsForTheCall(){
	UnitCallRunner	runner;
	QWidget		window;
	QVBoxLayout*	layout = new QVBoxLayout(&window);
	QPushButton*	button = new QPushButton("Do", &window);
	QLineEdit*	edit = new QLineEdit(&window);
	QLineEdit	other;
	QStringList	seen;
	QStringList	seenInCall;
	Gate		gate;

	layout->addWidget(button);
	layout->addWidget(edit);
	runner.setWindow(&window, 0);
	window.show();
	other.show();
	QVERIFY(QTest::qWaitForWindowExposed(&window));
	connect(button, &QPushButton::clicked, [&](){ seen << "clicked " + edit->text(); });

	QTimer::singleShot(50, [&](){
		QTest::mouseClick(button, Qt::LeftButton);
		QTest::keyClicks(edit, "abc");
		QTest::keyClicks(&other, "xy");
		seenInCall = seen;
		seenInCall << "edit " + edit->text() << "other " + other.text();
		gate.open = true;
	});
	runner.call([&](){
		gate.wait();
		return BError();
	});
	QCOMPARE(seenInCall, QStringList({ "edit ", "other xy" }));
	QVERIFY(runner.inputHeld() > 0);
	QTRY_COMPARE(runner.inputHeld(), size_t(0));
	// The click came before the keys: the button saw the field empty.
	QCOMPARE(seen, QStringList({ "clicked " }));
	QCOMPARE(edit->text(), QString("abc"));

	// With no call out, input goes at once.
	QTest::keyClicks(edit, "d");
	QCOMPARE(edit->text(), QString("abcd"));
}

// The call's Cancel widget and the window's Quit action take their input while
// the call is out; the window's other shortcuts wait.
void TestUnitCalls::cancelAndQuitGoThrough(){
	UnitCallRunner	runner;
	QWidget		window;
	QVBoxLayout*	layout = new QVBoxLayout(&window);
	QPushButton*	cancel = new QPushButton("Cancel", &window);
	QAction*	quit = new QAction("Quit", &window);
	QAction*	run = new QAction("Run", &window);
	QStringList	seen;
	Gate		gate;
	Bool		cancelledInCall = false;

	layout->addWidget(cancel);
	quit->setShortcut(QKeySequence("Ctrl+Q"));
	run->setShortcut(QKeySequence("Ctrl+R"));
	window.addAction(quit);
	window.addAction(run);
	runner.setWindow(&window, quit);
	window.show();
	QVERIFY(QTest::qWaitForWindowExposed(&window));
	window.activateWindow();
	QVERIFY(QTest::qWaitForWindowActive(&window));
	connect(cancel, &QPushButton::clicked, [&](){ seen << "cancel"; runner.cancel(); });
	connect(quit, &QAction::triggered, [&](){ seen << "quit"; });
	connect(run, &QAction::triggered, [&](){ seen << "run"; });

	QTimer::singleShot(50, [&](){
		QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
		QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
		QTest::mouseClick(cancel, Qt::LeftButton);
	});
	UnitCallOptions	options = UnitCallOptions::cancellable(cancel);
	BError		err = runner.call([&](){
		gate.wait();
		cancelledInCall = unitCallCancelled();
		return BError();
	}, options);

	QVERIFY(!err);
	QVERIFY(cancelledInCall);
	QCOMPARE(seen, QStringList({ "quit", "cancel" }));
	QTRY_COMPARE(seen, QStringList({ "quit", "cancel", "run" }));
}

// While a call is out a second one is refused (a timer that fires in the wait);
// afterCall's work goes as the call returns, before its caller goes on;
// whenIdle's from the event loop after.
void TestUnitCalls::oneCallAtATime(){
	UnitCallRunner	runner;
	BError		second;
	QStringList	order;

	QTimer::singleShot(20, [&](){
		second = runner.call([](){ return BError(); });
		runner.afterCall([&](){ order << "after"; });
		runner.whenIdle([&](){ order << "idle"; });
	});
	runner.call([](){
		QThread::msleep(200);
		return BError();
	});
	order << "returned";
	QCOMPARE(second.getNumber(), int(ErrorResourceLimit));
	QCOMPARE(second.getString(), BString("Another unit call is in progress"));
	QCOMPARE(order, QStringList({ "after", "returned" }));
	QTRY_COMPARE(order, QStringList({ "after", "returned", "idle" }));
	QCOMPARE(runner.callsRun(), 1u);
	// Without a call out both run at once.
	runner.afterCall([&](){ order << "now"; });
	QCOMPARE(order.last(), QString("now"));
}

// A unit whose peer never answers: connecting (its identification call) ends
// with the call's time-out, not the connection's 20 s; so does a poll, and a
// Limit scope caps a call that has none of its own.
void TestUnitCalls::timeOutEndsAReplyWait(){
	SilentPeer	peer;
	UnitCallRunner	runner;
	KaltrionUnit	unit(true);
	UnitCallOptions	options;
	QElapsedTimer	t;
	BError		err;

	QVERIFY(peer.listen("127.35.1.1"));
	unit.start();
	options.timeoutMs = 300;
	t.start();
	err = runner.call([&](){ return unit.connect(BString(peer.url())); }, options);
	QCOMPARE(err.getNumber(), int(ErrorTimeout));
	QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));

	t.restart();
	{
		UnitCallRunner::Limit	limit(runner, 300);

		err = runner.call([&](){ return unit.connect(BString(peer.url())); });
	}
	QCOMPARE(err.getNumber(), int(ErrorTimeout));
	QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
	unit.stop();
}

// Quit during a call: the reply wait ends at once; the calls after it end
// within the budget; after close() none runs.
void TestUnitCalls::quitAbandonsTheCallOut(){
	SilentPeer	peer;
	UnitCallRunner	runner;
	KaltrionUnit	unit(true);
	QElapsedTimer	t;
	BError		err;
	BError		during;
	qint64		duringMs = 0;
	Bool		ran = false;

	QVERIFY(peer.listen("127.35.1.2"));
	unit.start();
	QTimer::singleShot(300, [&](){
		QElapsedTimer	d;

		runner.quit(700);
		d.start();
		// What Quit still does (stopping a capture) waits for the call that
		// is ending, then has the rest of the budget.
		during = runner.call([&](){ return unit.connect(BString(peer.url())); });
		duringMs = d.elapsed();
	});
	t.start();
	err = runner.call([&](){ return unit.connect(BString(peer.url())); });
	QCOMPARE(err.getNumber(), int(ErrorTimeout));
	QCOMPARE(during.getNumber(), int(ErrorTimeout));
	QVERIFY2(duringMs < 3000, qPrintable(QString::number(duringMs)));
	QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));

	runner.close();
	err = runner.call([&](){ ran = true; return BError(); });
	QVERIFY(!ran);
	QCOMPARE(err.getString(), BString("The program is quitting"));
	unit.stop();
}

// Polls that time out count; two in a row say so once they are back; an
// answer (success, or a unit's own error) clears the count.
void TestUnitCalls::twoSilentPollsGiveUp(){
	UnitCallRunner	runner;
	int		silent = 0;
	const BError	timeout(ErrorTimeout, "Timeout");

	connect(&runner, &UnitCallRunner::unitsSilent, [&](){ silent++; });
	const struct { BError result; Bool poll; int count; } steps[] = {
		{ timeout, true, 1 },
		{ BError(), true, 0 },
		{ timeout, true, 1 },
		{ BError(ErrorParam, "refused"), true, 0 },
		{ timeout, true, 1 },
		{ timeout, false, 1 },		// a user's call neither counts nor clears
		{ timeout, true, 2 },
	};

	for(const auto& s : steps){
		BError	r = s.result;

		runner.call([r](){ return r; }, s.poll ? UnitCallOptions::poll() : UnitCallOptions());
		QCOMPARE(runner.silentPolls(), BUInt(s.count));
		QCOMPARE(silent, 0);
	}
	QTRY_COMPARE(silent, 1);
}

KALTRION_QTEST_MAIN(TestUnitCalls)
#include "tst_unit_calls.moc"
