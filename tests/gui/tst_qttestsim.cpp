// QtTestSim, the kaltrion-sim program of the Qt tests, on 127.19.x.y: the calls it served and the
// messages it received, read back from its logs while it runs, as a page test reads them; the
// host side is the library's own unit connection.
#include "KaltrionUnit.h"
#include "QtTestEnv.h"
#include "QtTestSim.h"
#include <QtTest/QtTest>
#include <time.h>

using namespace KaltrionApi;

// The clock of the call log's times, in seconds.
static double monotonic(){
	struct timespec	t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

class TestQtTestSim : public QObject {
	Q_OBJECT
private slots:
	void callsAndMessages();
};

void TestQtTestSim::callsAndMessages(){
	QtTestSim	sim;

	QVERIFY(sim.start("127.19.1.1", { "--log-calls", "--log-messages", "--user", "admin",
		"--set", "ChannelConfig[*].scale=1.23456789", "--set", "Information.networkAddress=192.168.0.1" },
		{ "KALTRION_SIM_PASSWORD=pa55-word" }));
	KaltrionUnit	unit(true, 2048);
	QVERIFY(!unit.start());
	QVERIFY(!unit.connect(sim.url().toLatin1().constData()));
	int		mark = sim.calls().size();
	double		before = monotonic();

	QVERIFY(!unit.login("admin", "pa55-word"));
	QVERIFY(!unit.changePassword("wifiAp0", "", "wifi-pa55"));
	ChannelConfig	cc;
	QVERIFY(!unit.getChannelConfig(3, cc));
	recordTextSet(cc.id, "ABCDEFGHIJKLMNO");
	QVERIFY(!unit.setChannelConfig(3, cc));
	QVERIFY(unit.getChannelConfig(99, cc));
	BString		text = "AT+RST\r\n";
	BUInt32		source = MessageSourceWifi;
	unit.sendMessage(source, text);
	QVERIFY(sim.wait(0, 1));
	QVERIFY(sim.waitCalls("sendMessage", 0, 1));

	QList<QtTestSim::Call>	calls = sim.calls().mid(mark);
	QStringList		names;
	for(const QtTestSim::Call& c : calls)
		names << c.name;
	QCOMPARE(names, QStringList({ "login", "changePassword", "getChannelConfig", "setChannelConfig", "getChannelConfig", "sendMessage" }));
	QCOMPARE(calls[0].args.value("password").toString(), QString("********"));
	QCOMPARE(calls[1].args.value("userid").toString(), QString("wifiAp0"));
	QCOMPARE(calls[1].args.value("oldPassword").toString(), QString(""));
	QCOMPARE(calls[1].result, QString("0"));
	QJsonObject	set = calls[3].args.value("channelConfig").toObject();
	QCOMPARE(calls[3].args.value("channelNumber").toInt(), 3);
	QCOMPARE(set.value("id").toString(), QString("ABCDEFGHIJKLMNO"));
	QCOMPARE(set.value("scale").toDouble(), 1.23456789);		// seeded, sent back unchanged
	QCOMPARE(calls[4].result, QString::number(ErrorParam));
	QVERIFY(calls[4].served);
	QCOMPARE(calls[5].result, QString("-"));
	for(const QtTestSim::Call& c : calls){
		QVERIFY2(c.time >= before - 0.001, qPrintable(c.name));
		QVERIFY2(c.time <= monotonic() + 0.001, qPrintable(c.name));
	}
	QCOMPARE(calls[5].args.value("source").toInt(), int(MessageSourceWifi));

	QCOMPARE(sim.messages(), QStringList({ "3 AT+RST\\x0D\\x0A" }));
	QCOMPARE(sim.calls("setChannelConfig").size(), 1);
	QVERIFY(!sim.oout.contains("pa55"));

	Information	info;
	QVERIFY(!unit.getInformation(info));
	QCOMPARE(info.networkAddress, BUInt32(0xC0A80001));
	unit.disconnect();
}

KALTRION_QTEST_MAIN(TestQtTestSim)
#include "tst_qttestsim.moc"
