// The Status page in the main window (offscreen), against kaltrion-sim
// programs on 127.21.x.y: its layout and slots, the rows without a unit and
// from a unit, the poll that runs only while the page is shown, and a failing
// status call that gives the connection up once; the page over a host of the
// test's own, without a window.
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "Control.h"
#include "GuiPage.h"
#include "controls/TextBox.h"
#include "dialogs/WHelp.h"
#include "pages/WStatus.h"
#include "pages/WUnits.h"
#include <QLabel>
#include <QRegularExpression>

using namespace KaltrionApi;

namespace {

QString address(int test, int unit = 0){
	return QString("127.21.%1.%2").arg(60 + test).arg(1 + unit);
}

QStringList values(WStatus* p){
	QStringList	r;

	for(int row = 0; row < WStatus::numRows; row++)
		r << p->valueBox(row)->text();
	return r;
}

// A host that is no window: it says what the test sets, counts what the page
// asks of it, and does nothing else (in particular, it never disconnects).
class FakeHost : public GuiHost {
public:
	QWidget*	hostWindow() override { return 0; }
	QSettings&	settings() override { return osettings; }
	WHelp*		helpWindow() const override { return 0; }
	Bool		developerMode() const override { return false; }
	Bool		isConnected() override { return connected; }
	Bool		isRunning() override { return false; }
	void		unitsConnect(Bool) override { asked << "unitsConnect"; }
	void		unitsConnectToggle() override { asked << "unitsConnectToggle"; }
	void		unitsConnectionGone() override { asked << "unitsConnectionGone"; }
	void		update(bool) override { asked << "update"; }
	void		run(Bool) override { asked << "run"; }
	BString		statusString(const NodeStatus& status) override {
		asked << "statusString";
		return BString("host's line, mode ") + BString::convert(int(status.mode));
	}
	double		measurementSampleRate() override { return 1000.0; }
	int		measurementNumSamples() override { return 100; }
	void		dataDrain(GuiPage*) override { asked << "dataDrain"; }
	BUInt64		samplesDrained() const override { return 0; }
	void		dataProcReady() override { asked << "dataProcReady"; }

	Bool		connected = false;
	QStringList	asked;

private:
	QSettings	osettings{ "Tarq", "Kaltrion-gui" };
};

// A controller without a window, connected to the unit at that URL.
bool connectControl(Control& control, const QString& url){
	return !control.unitAdd("", BString(url.toLatin1().constData())) && !control.unitSetEnabled(0, true) &&
		!control.unitsConnect() && control.unitsConnected();
}

// The window shown at its Status page.
void showStatus(Gui* gui){
	gui->show();
	gui->tabs()->setCurrentWidget(pageOf<WStatus>(gui));
	QVERIFY(QTest::qWaitForWindowExposed(gui));
}

}

class TestStatus : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void layout();
	void withoutUnit();
	void fromTheUnit();
	void seededRecords_data();
	void seededRecords();
	void oneStatusReadPerRefresh();
	void pollsOnlyWhileShown();
	void failingStatusGivesTheConnectionUpOnce();
	void overAHostOfItsOwn();
};

void TestStatus::layout(){
	std::unique_ptr<Gui>	gui = guiOver();
	WStatus*		p = pageOf<WStatus>(gui.get());
	QStringList		labels;
	int			boxes = 0;

	QVERIFY(p);
	QCOMPARE(gui->tabs()->indexOf(p), 0);
	QCOMPARE(gui->tabs()->tabText(0), QString("Status"));
	for(QLabel* l : p->findChildren<QLabel*>()){
		if(!dynamic_cast<TextBox*>(l))
			labels << l->text();
		else
			boxes++;
	}
	QCOMPARE(labels, QStringList({ "<b>Kaltrion Status</b>", "Unit Status", "Unit Mode", "Unit Time", "Network Mode",
		"Network MAC", "Network Address", "Network Netmask", "Network Gateway", "Network NameServer",
		"Network TimeServer", "Wifi Mode", "Wifi MAC", "Wifi Address", "Wifi Netmask", "Wifi Gateway",
		"Calibration Date" }));
	QCOMPARE(boxes, 16);
	for(int row = 0; row < WStatus::numRows; row++)
		QCOMPARE(p->valueBox(row)->width(), 350);
	QVERIFY(!p->valueBox(-1));
	QVERIFY(!p->valueBox(16));
	QCOMPARE(p->findChildren<WHelpButton*>().size(), 1);
	QCOMPARE(publicSlots(p->metaObject()), QStringList({ "update()", "showEvent(QShowEvent*)", "hideEvent(QHideEvent*)" }));
}

// Without a connection: "Not Connected" and empty rows; the poll goes on.
void TestStatus::withoutUnit(){
	std::unique_ptr<Gui>	gui = guiOver();
	WStatus*		p = pageOf<WStatus>(gui.get());
	QStringList		expected({ "Not Connected" });

	for(int row = 1; row < WStatus::numRows; row++)
		expected << "";
	QCOMPARE(values(p), expected);
	showStatus(gui.get());
	QVERIFY(p->polling());
	QTest::qWait(1200);
	QVERIFY(p->polling());
	QCOMPARE(values(p), expected);
}

// The sim's records: Ethernet address and mask set, everything else zero.
void TestStatus::fromTheUnit(){
	QtTestSim		sim;

	QVERIFY(sim.start(address(1)));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }));
	WStatus*		p = pageOf<WStatus>(gui.get());

	QVERIFY(gui->isConnected());
	p->update();
	QStringList	v = values(p);

	QCOMPARE(v[0], QString("Idle: Stopped"));
	QCOMPARE(v[1], QString("Idle"));
	QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(v[2]).hasMatch(), qPrintable(v[2]));
	QCOMPARE(v.mid(3), QStringList({ "Off", "00:00:00:00:00:00", "127.0.0.1", "255.0.0.0", "0.0.0.0", "0.0.0.0",
		"0.0.0.0", "Off", "00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", "1970-01-01 00:00:00" }));
}

void TestStatus::seededRecords_data(){
	QTest::addColumn<QStringList>("seeds");
	QTest::addColumn<QStringList>("rows");

	QTest::newRow("manual and DHCP") << QStringList({ "Information.networkMode=2",
		"Information.networkMacAddress=00:1A:2B:3C:4D:5E", "Information.networkAddress=192.168.0.1",
		"Information.networkMask=255.255.255.0", "Information.networkGateway=192.168.0.254",
		"Information.networkNameServer0=10.0.0.53", "Information.networkTimeServer=0xFFFFFFFF",
		"Information.wifiMode=1", "Information.wifiMacAddress=FF:EE:0D:0C:0B:0A",
		"Information.wifiAddress=172.16.5.9", "Information.wifiMask=255.255.0.0", "Information.wifiGateway=172.16.0.1",
		"Information.calibTime=2024-03-01 12:34:56" })
		<< QStringList({ "Manual", "00:1A:2B:3C:4D:5E", "192.168.0.1", "255.255.255.0", "192.168.0.254", "10.0.0.53",
		"255.255.255.255", "DHCP", "FF:EE:0D:0C:0B:0A", "172.16.5.9", "255.255.0.0", "172.16.0.1", "2024-03-01 12:34:56" });
	QTest::newRow("modes out of the list") << QStringList({ "Information.networkMode=3", "Information.wifiMode=0xFFFFFFFF" })
		<< QStringList({ "", "00:00:00:00:00:00", "127.0.0.1", "255.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "",
		"00:00:00:00:00:00", "0.0.0.0", "0.0.0.0", "0.0.0.0", "1970-01-01 00:00:00" });
}

// Rows 3 to 15 from the master's information record as the unit holds it.
void TestStatus::seededRecords(){
	QFETCH(QStringList, seeds);
	QFETCH(QStringList, rows);
	QtTestSim		sim;
	QStringList		args;

	for(const QString& s : seeds)
		args << "--set" << s;
	QVERIFY(sim.start(address(4), args));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }));
	WStatus*		p = pageOf<WStatus>(gui.get());

	QVERIFY(gui->isConnected());
	p->update();
	QCOMPARE(values(p).mid(3), rows);
}

// One refresh with two units: the master's status and information, once
// each (the first row is the window's status line of that same status).
void TestStatus::oneStatusReadPerRefresh(){
	QtTestSim		sim0;
	QtTestSim		sim1;

	QVERIFY(sim0.start(address(5, 0), { "--log-calls" }));
	QVERIFY(sim1.start(address(5, 1), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim0.url(), sim1.url() }));
	WStatus*		p = pageOf<WStatus>(gui.get());

	QVERIFY(gui->isConnected());
	int	mark0 = sim0.calls().size();
	int	mark1 = sim1.calls().size();
	QStringList	names;

	p->update();
	for(const QtTestSim::Call& c : sim0.calls().mid(mark0))
		names << c.name;
	QCOMPARE(names, QStringList({ "getStatus", "getInformation" }));
	QCOMPARE(sim1.calls().size(), mark1);
	QCOMPARE(p->valueBox(0)->text(), QString("Idle: Stopped"));
}

// The poll runs while the page is shown, and only then.
void TestStatus::pollsOnlyWhileShown(){
	QtTestSim		sim;

	QVERIFY(sim.start(address(2), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }));
	WStatus*		p = pageOf<WStatus>(gui.get());

	QVERIFY(!p->polling());
	showStatus(gui.get());
	QVERIFY(p->polling());
	QVERIFY(waitFor([&]{ return p->valueBox(1)->text() == "Idle"; }, 5000));
	gui->tabs()->setCurrentWidget(pageOf<WUnits>(gui.get()));
	QVERIFY(!p->polling());
	int	mark = sim.calls("getInformation").size();
	QTest::qWait(2200);
	QCOMPARE(sim.calls("getInformation").size(), mark);
	gui->tabs()->setCurrentWidget(p);
	QVERIFY(sim.waitCalls("getInformation", mark, 1, 3000));
	QVERIFY(p->polling());
	gui->hide();
	QVERIFY(!p->polling());
}

// A failing status call stops the poll first, so the page reports the loss
// once: one box, the window disconnected, "Not Connected" shown.
void TestStatus::failingStatusGivesTheConnectionUpOnce(){
	QtTestSim		sim;

	QVERIFY(sim.start(address(3), { "--error-text", "8" }));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim.url() }));
	WStatus*		p = pageOf<WStatus>(gui.get());
	ModalWatcher		watcher;

	QVERIFY(gui->isConnected());
	watcher.answer("OK");
	showStatus(gui.get());
	QVERIFY(watcher.waitForBoxes(1));
	QVERIFY(waitFor([&]{ return !gui->isConnected(); }));
	QCOMPARE(watcher.box(0).title, QString("Kaltrion-gui - Error"));
	QCOMPARE(watcher.box(0).text, QString("One or more units have disconnected"));
	QCOMPARE(p->valueBox(0)->text(), QString("Not Connected"));
	QVERIFY(!p->polling());
	QTest::qWait(2500);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.unexpected(), 0);
}

// The page over a host that is no window: it asks the host whether the window
// is connected, takes row 0 from the host's status line, and on a failing
// status call gives the connection up through the host once, stopping its own
// poll (this host does not disconnect: only the page's timer keeps it to one).
void TestStatus::overAHostOfItsOwn(){
	QtTestSim		sim;
	QtTestSim		failing;
	FakeHost		host;

	QVERIFY(sim.start(address(6, 0), { "--log-calls" }));
	QVERIFY(failing.start(address(6, 1), { "--error-text", "8" }));
	{
		Control		control(0);
		WStatus		page(&control, &host, 0);

		QCOMPARE(page.valueBox(0)->text(), QString("Not Connected"));
		QVERIFY(connectControl(control, sim.url()));
		page.update();
		QCOMPARE(page.valueBox(0)->text(), QString("Not Connected"));
		QCOMPARE(sim.calls("getStatus").size(), 0);

		host.connected = true;
		page.update();
		QCOMPARE(page.valueBox(0)->text(), QString("host's line, mode 0"));
		QCOMPARE(page.valueBox(1)->text(), QString("Idle"));
		QCOMPARE(page.valueBox(5)->text(), QString("127.0.0.1"));
		QCOMPARE(host.asked, QStringList({ "statusString" }));
	}
	host.asked.clear();
	{
		Control		control(0);
		WStatus		page(&control, &host, 0);

		QVERIFY(connectControl(control, failing.url()));
		page.show();
		QVERIFY(QTest::qWaitForWindowExposed(&page));
		QVERIFY(waitFor([&]{ return !host.asked.isEmpty(); }, 5000));
		QVERIFY(!page.polling());
		QTest::qWait(2500);
		QCOMPARE(host.asked, QStringList({ "unitsConnectionGone" }));
		QCOMPARE(page.valueBox(0)->text(), QString("Not Connected"));
	}
}

KALTRION_QTEST_MAIN(TestStatus)
#include "tst_status.moc"
