// QtTestSim keeps what kaltrion-sim writes on its standard error and prints it
// with a test function that failed, or with one that passed when it holds the
// first line of a sanitizer's report; never otherwise. The printing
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
// Refused too; the program's refusal repeats it, and so looks like a
// sanitizer's report (the words are split here: this file's own text is never
// printed).
const QByteArray	reportOption = QByteArray("--runtime ") + "error: x";
const char	address[] = "127.19.2.1";

}

// The cases the parent runs in a child: each starts the program with an option
// it refuses; "fails" expects it to start (and fails), "passes" and "reports"
// expect the refusal.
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
	void reports(){
		QtTestSim	sim;

		QVERIFY(!sim.start(address, { QString::fromLatin1(reportOption) }));
	}
};

class TestQtTestSimErrors : public QObject {
	Q_OBJECT
private slots:
	void errorsAreKept();
	void printedWithAFailedTestOrAReport_data();
	void printedWithAFailedTestOrAReport();
};

void TestQtTestSimErrors::errorsAreKept(){
	QtTestSim	sim;

	QVERIFY(!sim.start(address, { badOption }));
	QVERIFY2(sim.errors().contains(QByteArray("kaltrion-sim: unknown option: ") + badOption), sim.errors().constData());
	QVERIFY(sim.lines().isEmpty());
}

void TestQtTestSimErrors::printedWithAFailedTestOrAReport_data(){
	QTest::addColumn<QString>("childCase");
	QTest::addColumn<bool>("failed");
	QTest::addColumn<QByteArray>("option");
	QTest::addColumn<bool>("printed");

	QTest::newRow("failed") << "fails" << true << QByteArray(badOption) << true;
	QTest::newRow("passed") << "passes" << false << QByteArray(badOption) << false;
	QTest::newRow("passed with a report") << "reports" << false << reportOption << true;
}

void TestQtTestSimErrors::printedWithAFailedTestOrAReport(){
	QFETCH(QString, childCase);
	QFETCH(bool, failed);
	QFETCH(QByteArray, option);
	QFETCH(bool, printed);
	QProcess	child;

	child.setProcessChannelMode(QProcess::MergedChannels);
	child.start(QCoreApplication::applicationFilePath(), { "child", childCase });
	QVERIFY(child.waitForFinished(60000));

	QByteArray	out = child.readAll();

	QCOMPARE(child.exitStatus(), QProcess::NormalExit);
	QVERIFY2((child.exitCode() != 0) == failed, out.constData());
	QVERIFY2(out.contains(QByteArray("kaltrion-sim on ") + address + ", its standard error:") == printed, out.constData());
	QVERIFY2(out.contains(QByteArray("kaltrion-sim: unknown option: ") + option) == printed, out.constData());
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
