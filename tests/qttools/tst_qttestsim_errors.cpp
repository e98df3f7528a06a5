// QtTestSim keeps what kaltrion-sim writes on its standard error and prints it
// with a test function that failed, never with one that passed. The printing
// is seen from outside: this program runs itself as a child ("child <case>"),
// one case of ChildTest at a time, and reads the child's output.
#include "QtTestEnv.h"
#include "QtTestSim.h"
#include <QProcess>
#include <QtTest/QtTest>
#include <string.h>

namespace {

// Refused by the program before it binds an address.
const char	badOption[] = "--no-such-option";
const char	address[] = "127.19.2.1";

}

// The cases the parent runs in a child: both start the program with an option
// it refuses; "fails" expects it to start (and fails), "passes" expects the refusal.
class ChildTest : public QObject {
	Q_OBJECT
private slots:
	void fails(){
		QtTestSim	sim;

		QVERIFY(sim.start(address, { badOption }));
	}
	void passes(){
		QtTestSim	sim;

		QVERIFY(!sim.start(address, { badOption }));
	}
};

class TestQtTestSimErrors : public QObject {
	Q_OBJECT
private slots:
	void errorsAreKept();
	void printedWithAFailedTestOnly_data();
	void printedWithAFailedTestOnly();
};

void TestQtTestSimErrors::errorsAreKept(){
	QtTestSim	sim;

	QVERIFY(!sim.start(address, { badOption }));
	QVERIFY2(sim.errors().contains(QByteArray("kaltrion-sim: unknown option: ") + badOption), sim.errors().constData());
	QVERIFY(sim.lines().isEmpty());
}

void TestQtTestSimErrors::printedWithAFailedTestOnly_data(){
	QTest::addColumn<QString>("childCase");
	QTest::addColumn<bool>("failed");

	QTest::newRow("failed") << "fails" << true;
	QTest::newRow("passed") << "passes" << false;
}

void TestQtTestSimErrors::printedWithAFailedTestOnly(){
	QFETCH(QString, childCase);
	QFETCH(bool, failed);
	QProcess	child;

	child.setProcessChannelMode(QProcess::MergedChannels);
	child.start(QCoreApplication::applicationFilePath(), { "child", childCase });
	QVERIFY(child.waitForFinished(60000));

	QByteArray	out = child.readAll();

	QCOMPARE(child.exitStatus(), QProcess::NormalExit);
	QVERIFY2((child.exitCode() != 0) == failed, out.constData());
	QVERIFY2(out.contains(QByteArray("kaltrion-sim on ") + address + ", its standard error:") == failed, out.constData());
	QVERIFY2(out.contains(QByteArray("kaltrion-sim: unknown option: ") + badOption) == failed, out.constData());
}

int main(int argc, char** argv){
	QtTestEnv	env;
	QApplication	app(argc, argv);

	if((argc > 1) && !strcmp(argv[1], "child")){
		ChildTest	child;

		return QTest::qExec(&child, argc - 1, argv + 1);
	}

	TestQtTestSimErrors	test;

	QTEST_SET_MAIN_SOURCE_PATH
	return QTest::qExec(&test, argc, argv);
}

#include "tst_qttestsim_errors.moc"
