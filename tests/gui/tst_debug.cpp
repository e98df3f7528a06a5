// The Debug page in the main window, built as the program builds it with -dev,
// against kaltrion-sim programs on 127.18.x.y that log every text message they
// receive: typed keys per source, every button's lines, the access-point
// password (setting, escaping, refusal, masking, file rights), the clock label.
#include "controls/Console.h"
#include "Gui.h"
#include "GuiResources.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "pages/WDebug.h"
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <memory>
#include <sys/stat.h>

using namespace KaltrionApi;

namespace {

using Sim = QtTestSim;

QString address(int test){
	return QString("127.18.%1.1").arg(10 + test);
}

// The window as main() builds it with -dev, over a settings store holding the
// units and, when given, an access-point password.
std::unique_ptr<Gui> makeGui(const QStringList& units = {}, const QVariant& password = QVariant()){
	QVariantMap	keys = unitKeys(units);

	if(password.isValid())
		keys[WDebug::passwordKey] = password;
	return guiOver(keys, false, true);
}

WDebug* page(Gui* gui){
	return qobject_cast<WDebug*>(gui->debugPage());
}

void press(WDebug* p, const QString& text){
	QPushButton*	b = button(p, text);

	QVERIFY2(b, qPrintable(text));
	QTest::mouseClick(b, Qt::LeftButton);
}

int fileMode(const QString& path){
	struct stat	st;

	if(stat(QFile::encodeName(path).constData(), &st))
		return -1;
	return st.st_mode & 0777;
}

}

class TestDebug : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void layout();
	void focusOrder();
	void clockWithoutUnit();
	void typedKeys_data();
	void typedKeys();
	void inputStopsAtNul();
	void buttons_data();
	void buttons();
	void rateCodes();
	void apWithoutPassword();
	void apPasswordControlCharacters();
	void apModes_data();
	void apModes();
	void passwordMaskedInUnitText();
	void clockWithUnit();
};

void TestDebug::layout(){
	std::unique_ptr<Gui>	gui = makeGui();
	WDebug*			p = page(gui.get());
	const QMetaObject*	mo = p->metaObject();
	QStringList		slotNames;

	QVERIFY(p);
	QCOMPARE(gui->tabs()->tabText(gui->tabs()->indexOf(p)), QString("Debug"));
	QCOMPARE(comboItems(p->sourceBox()), QStringList({ "Kaltrion", "Test", "WifiAT", "WifiRfTest" }));
	QCOMPARE(comboItems(p->testBox()), QStringList({ "TX Continuous", "TX Packet", "RX Packet", "TX Tone" }));
	QCOMPARE(comboItems(p->rateBox()).size(), 20);
	QCOMPARE(comboItems(p->rateBox()).first(), QString("11b 1M"));
	QCOMPARE(comboItems(p->rateBox()).last(), QString("11n 65M"));
	QCOMPARE(comboItems(p->bandwidthBox()), QStringList({ "20 Mhz", "40 MHz" }));
	QCOMPARE(p->channelBox()->minimum(), 1);
	QCOMPARE(p->channelBox()->maximum(), 14);
	QCOMPARE(p->attenuationBox()->minimum(), 0);
	QCOMPARE(p->attenuationBox()->maximum(), 20);
	QCOMPARE(p->passwordEdit()->echoMode(), QLineEdit::Password);
	QCOMPARE(p->passwordEdit()->text(), QString());
	for(const char* b : { "Load Wifi Test Firmware", "Wifi Reset", "Start test", "Stop test", "Start Station Mode",
			      "Start AP Mode 1", "Start AP Mode 7", "Start AP Mode 13" })
		QVERIFY2(button(p, b), b);
	for(int i = mo->methodOffset(); i < mo->methodCount(); i++){
		if(mo->method(i).methodType() == QMetaMethod::Slot && mo->method(i).access() == QMetaMethod::Public)
			slotNames << QString(mo->method(i).name());
	}
	QCOMPARE(slotNames, QStringList({ "update", "processControls", "inputData", "outputData", "sendMessageServe",
		"loadWifiTestFirmware", "wifiReset", "start", "stop", "startStationMode", "startApMode1", "startApMode7",
		"startApMode13", "status" }));
}

// Shift+Tab from the console walks the controls backwards, from the last
// button to the source combo (the end-to-end test relies on this order).
void TestDebug::focusOrder(){
	std::unique_ptr<Gui>	gui = makeGui();
	WDebug*			p = page(gui.get());
	QStringList		order;

	gui->tabs()->setCurrentWidget(p);
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	p->console()->setFocus();
	for(int i = 0; i < 17; i++){
		QWidget*	f = QApplication::focusWidget();

		QVERIFY(f);
		if(QPushButton* b = qobject_cast<QPushButton*>(f))
			order << b->text();
		else if(f->parentWidget() == p->sourceBox())
			order << "source";
		else
			order << f->metaObject()->className();
		QTest::keyClick(f, Qt::Key_Backtab, Qt::ShiftModifier);
	}
	QCOMPARE(order, QStringList({ "Console", "QTabBar", "Start AP Mode 13", "Start AP Mode 7", "Start AP Mode 1",
		"Start Station Mode", "Stop test", "Start test", "Wifi Reset", "Load Wifi Test Firmware", "QLineEdit",
		"QSpinBox", "QSpinBox", "QComboBox", "QComboBox", "QComboBox", "source" }));
}

void TestDebug::clockWithoutUnit(){
	std::unique_ptr<Gui>	gui = makeGui();
	WDebug*			p = page(gui.get());

	QCOMPARE(p->statusLabel()->text(), QString(""));
	// The page's own timer polls once a second.
	QVERIFY(QTest::qWaitFor([&](){ return p->statusLabel()->text() == "Time: 0"; }, 5000));
}

void TestDebug::typedKeys_data(){
	QTest::addColumn<int>("source");
	QTest::addColumn<int>("key");
	QTest::addColumn<QString>("received");

	QTest::newRow("letter, Kaltrion") << 0 << int(Qt::Key_A) << "1 a";
	QTest::newRow("Enter, Kaltrion") << 0 << int(Qt::Key_Return) << "1 \\x0A";
	QTest::newRow("Enter, Test") << 1 << int(Qt::Key_Return) << "2 \\x0A";
	QTest::newRow("Enter, WifiAT") << 2 << int(Qt::Key_Return) << "3 \\x0A";
	QTest::newRow("Enter, WifiRfTest") << 3 << int(Qt::Key_Return) << "4 \\x0D";
	QTest::newRow("letter, WifiRfTest") << 3 << int(Qt::Key_Z) << "4 z";
	QTest::newRow("Tab, WifiAT") << 2 << int(Qt::Key_Tab) << "3 \\x09";
}

void TestDebug::typedKeys(){
	QFETCH(int, source);
	QFETCH(int, key);
	QFETCH(QString, received);
	Sim			sim;

	QVERIFY(sim.start(address(1), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->sourceBox()->setCurrentIndex(source);
	// Keys reach the console as the focused widget sees them.
	QKeyEvent	press(QEvent::KeyPress, key, Qt::NoModifier,
			      key == Qt::Key_Return ? "\r" : key == Qt::Key_Tab ? "\t" : QString(QChar(key).toLower()));
	QCoreApplication::sendEvent(p->console(), &press);
	QVERIFY(sim.wait(0, 1));
	QCOMPARE(sim.messages(), QStringList({ received }));
	// The unit's echo comes back to the console.
	QVERIFY(QTest::qWaitFor([&](){ return p->text().contains("SimUnit: "); }, 10000));
	QVERIFY(!p->text().contains("SimUnit: \r"));
}

void TestDebug::inputStopsAtNul(){
	Sim		sim;

	QVERIFY(sim.start(address(2), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->inputData(QByteArray("\0ignored", 8));			// empty: dropped
	p->inputData(QByteArray("\rab\0cd", 6));			// CR first becomes LF
	p->sourceBox()->setCurrentIndex(3);
	p->inputData(QByteArray("\rx\r", 3));
	QVERIFY(sim.wait(0, 2));
	QCOMPARE(sim.messages(), QStringList({ "1 \\x0Aab", "4 \\x0Dx\\x0D" }));
}

void TestDebug::buttons_data(){
	QTest::addColumn<QString>("button");
	QTest::addColumn<int>("test");
	QTest::addColumn<int>("rate");
	QTest::addColumn<int>("bandwidth");
	QTest::addColumn<int>("channel");
	QTest::addColumn<int>("attenuation");
	QTest::addColumn<QStringList>("received");
	QTest::addColumn<QString>("source");
	QTest::addColumn<QString>("output");

	QTest::newRow("load firmware") << "Load Wifi Test Firmware" << 0 << 0 << 0 << 1 << 0
		<< QStringList{ "1 wifitest\\x0A" } << "Kaltrion" << "LoadWifiTestFirmware";
	QTest::newRow("wifi reset") << "Wifi Reset" << 0 << 0 << 0 << 1 << 0
		<< QStringList{ "1 wifipower 1\\x0A" } << "Kaltrion" << "Wifi Reset";
	QTest::newRow("tx continuous") << "Start test" << 0 << 11 << 1 << 6 << 5
		<< QStringList{ "4 cmdstop\\x0D", "4 wifiscwout 0 6 20\\x0D", "4 tx_contin_en 1\\x0D", "4 tx_cbw40m_en 1\\x0D",
				"4 wifitxout 6 0xc 20\\x0D" } << "WifiRfTest" << "Start";
	QTest::newRow("tx packet") << "Start test" << 1 << 4 << 0 << 1 << 0
		<< QStringList{ "4 cmdstop\\x0D", "4 wifiscwout 0 1 0\\x0D", "4 tx_contin_en 0\\x0D", "4 tx_cbw40m_en 0\\x0D",
				"4 wifitxout 1 0xb 0\\x0D" } << "WifiRfTest" << "Start";
	QTest::newRow("rx packet") << "Start test" << 2 << 19 << 1 << 14 << 3
		<< QStringList{ "4 cmdstop\\x0D", "4 wifiscwout 0 14 12\\x0D", "4 esp_rx 14 0x17\\x0D" } << "WifiRfTest" << "Start";
	QTest::newRow("tx tone") << "Start test" << 3 << 0 << 0 << 13 << 20
		<< QStringList{ "4 cmdstop\\x0D", "4 wifiscwout 0 13 80\\x0D", "4 wifiscwout 1 13 80\\x0D" } << "WifiRfTest" << "Start";
	QTest::newRow("stop test") << "Stop test" << 0 << 0 << 0 << 1 << 0
		<< QStringList{ "4 cmdstop\\x0D" } << "WifiRfTest" << "Stop";
	QTest::newRow("station mode") << "Start Station Mode" << 0 << 0 << 0 << 1 << 0
		<< QStringList{ "3 AT+CWMODE=1\\x0A", "3 AT+CWLAP\\x0A" } << "WifiAT" << "startStationMode";
}

void TestDebug::buttons(){
	QFETCH(QString, button);
	QFETCH(int, test);
	QFETCH(int, rate);
	QFETCH(int, bandwidth);
	QFETCH(int, channel);
	QFETCH(int, attenuation);
	QFETCH(QStringList, received);
	QFETCH(QString, source);
	Sim		sim;

	QVERIFY(sim.start(address(3), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->testBox()->setCurrentIndex(test);
	p->rateBox()->setCurrentIndex(rate);
	p->bandwidthBox()->setCurrentIndex(bandwidth);
	p->channelBox()->setValue(channel);
	p->attenuationBox()->setValue(attenuation);
	press(p, button);
	QVERIFY(sim.wait(0, received.size()));
	QCOMPARE(sim.messages(), received);
	QCOMPARE(QString(p->sourceBox()->value()), source);
	// Every line's echo reaches the console.
	QVERIFY(QTest::qWaitFor([&](){ return p->text().count("SimUnit: ") >= received.size(); }, 10000));
}

// Every rate of the combo sends its code (an RX test line shows it alone).
void TestDebug::rateCodes(){
	const char*	codes[] = { "0x0", "0x1", "0x2", "0x3", "0xb", "0xf", "0xa", "0xe", "0x9", "0xd", "0x8", "0xc",
				    "0x10", "0x11", "0x12", "0x13", "0x14", "0x15", "0x16", "0x17" };
	Sim		sim;

	QVERIFY(sim.start(address(4), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->testBox()->setCurrentIndex(2);
	p->channelBox()->setValue(9);
	for(int i = 0; i < 20; i++){
		p->rateBox()->setCurrentIndex(i);
		p->start();
	}
	QVERIFY(sim.wait(0, 60));
	QStringList	m = sim.messages();
	for(int i = 0; i < 20; i++)
		QCOMPARE(m[i * 3 + 2], QString("4 esp_rx 9 %1\\x0D").arg(codes[i]));
}

void TestDebug::apWithoutPassword(){
	Sim		sim;

	QVERIFY(sim.start(address(5), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	QVERIFY(!QSettings("Tarq", "Kaltrion-gui").contains(WDebug::passwordKey));
	for(const char* b : { "Start AP Mode 1", "Start AP Mode 7", "Start AP Mode 13" }){
		press(p, b);
		QVERIFY(p->statusLabel()->text().contains("No access point password"));
	}
	// The note outlives the next clock poll.
	p->status();
	QVERIFY(p->statusLabel()->text().contains("No access point password"));
	QCOMPARE(QString(p->sourceBox()->value()), QString("Kaltrion"));
	// Nothing went to the unit: the first text it sees is the marker after.
	p->inputData("marker");
	QVERIFY(sim.wait(0, 1));
	QCOMPARE(sim.messages(), QStringList({ "1 marker" }));
}

void TestDebug::apPasswordControlCharacters(){
	Sim		sim;

	QVERIFY(sim.start(address(6), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, QString("secret\r\nAT+RST"));
	WDebug*			p = page(gui.get());

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	press(p, "Start AP Mode 7");
	QVERIFY(p->statusLabel()->text().contains("control characters"));
	p->inputData("marker");
	QVERIFY(sim.wait(0, 1));
	QCOMPARE(sim.messages(), QStringList({ "1 marker" }));
}

void TestDebug::apModes_data(){
	QTest::addColumn<QString>("button");
	QTest::addColumn<int>("channel");
	QTest::addColumn<QString>("password");
	QTest::addColumn<QString>("sent");		// as the sim logs it
	QTest::addColumn<bool>("typed");

	QTest::newRow("mode 1, stored") << "Start AP Mode 1" << 1 << "8642097531" << "8642097531" << false;
	QTest::newRow("mode 7, typed, escaped") << "Start AP Mode 7" << 7 << "ab\"c,d\\e" << "ab\\x5C\"c\\x5C,d\\x5C\\x5Ce" << true;
	QTest::newRow("mode 13, typed") << "Start AP Mode 13" << 13 << "Zq8-long pass" << "Zq8-long pass" << true;
}

void TestDebug::apModes(){
	QFETCH(QString, button);
	QFETCH(int, channel);
	QFETCH(QString, password);
	QFETCH(QString, sent);
	QFETCH(bool, typed);
	Sim		sim;

	QVERIFY(sim.start(address(7), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, typed ? QVariant() : QVariant(password));
	WDebug*			p = page(gui.get());
	QString			file = QSettings("Tarq", "Kaltrion-gui").fileName();

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	if(typed){
		p->passwordEdit()->setFocus();
		QTest::keyClicks(p->passwordEdit(), password);
	}
	else {
		// A stored password is read when the page is built, and its file made private.
		QCOMPARE(p->passwordEdit()->text(), password);
		QCOMPARE(fileMode(file), 0600);
	}
	press(p, button);
	QVERIFY(sim.wait(0, 3));
	QCOMPARE(sim.messages(), QStringList({ "3 AT+CWMODE=2\\x0A",
		QString("3 AT+CWSAP=\"Kaltrion-407k\",\"%1\",%2,0\\x0A").arg(sent).arg(channel),
		"3 AT+CIPAP=\"10.10.10.1\"\\x0A" }));
	QCOMPARE(QString(p->sourceBox()->value()), QString("WifiAT"));

	// Stored, in a file only its owner reads.
	QSettings	s("Tarq", "Kaltrion-gui");
	s.sync();
	QCOMPARE(s.value(WDebug::passwordKey).toString(), password);
	QCOMPARE(fileMode(file), 0600);
	// The window's own later writes keep it private.
	gui->settings().setValue("windowSize", QSize(900, 700));
	gui->settings().sync();
	QCOMPARE(fileMode(file), 0600);

	// The unit's echo carries the password: the console shows it masked.
	QVERIFY(QTest::qWaitFor([&](){ return p->text().contains("10.10.10.1"); }, 10000));
	QVERIFY2(p->text().contains("\"********\""), qPrintable(p->text()));
	QVERIFY(!p->text().contains(password));
	QVERIFY(!p->text().contains(QString(WDebug::escapeAt(BString(password)))));
	if(channel == 7){
		gui->resize(1000, 700);
		gui->tabs()->setCurrentWidget(p);
		gui->show();
		QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
		QVERIFY(!testScreenshot(gui.get(), "debug_page").isEmpty());
	}
}

void TestDebug::passwordMaskedInUnitText(){
	std::unique_ptr<Gui>	gui = makeGui({}, QString("8642097531"));
	WDebug*			p = page(gui.get());

	p->outputData("pw 864209");
	p->sendMessageServe(3, "7531 and 8642097531\r\n");
	p->sendMessageServe(3, "tail 8642");
	QCOMPARE(p->text(), QString("pw ******** and ********\ntail "));
	// What could begin the password is shown once no more text comes.
	QVERIFY(QTest::qWaitFor([&](){ return p->text().endsWith("tail 8642"); }, 5000));
}

void TestDebug::clockWithUnit(){
	Sim		sim;

	QVERIFY(sim.start(address(8), { "--log-messages" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDebug*			p = page(gui.get());
	qint64			before = QDateTime::currentMSecsSinceEpoch() * 1000;

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->status();
	QString		t = p->statusLabel()->text();
	QVERIFY2(t.startsWith("Time: "), qPrintable(t));
	qint64		us = t.mid(6).toLongLong();
	// The unit's clock, in µs since 1970 (the sim keeps the host's time).
	QVERIFY2(us > before - 60000000LL && us < before + 60000000LL, qPrintable(t));
}

KALTRION_QTEST_MAIN(TestDebug)
#include "tst_debug.moc"
