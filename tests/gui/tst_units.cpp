// The Units page in the main window (offscreen): its layout and slots, the row
// widgets that rebuild the table from their own signal, the manual add and the
// delete warning, the stored unit list (read back by Python's configparser),
// two kaltrion-sim programs on 127.21.x.y connected and the master deleted
// while connected, and "Find units" against kaltrion-sim --mdns. The whole
// program runs in a network namespace of its own: the search sends a
// multicast query.
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "NetNamespace.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "controls/TextBox.h"
#include "dialogs/WHelp.h"
#include "pages/WConfigChans.h"
#include "pages/WStatus.h"
#include "pages/WUnits.h"
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <string>

using namespace KaltrionApi;

namespace {

// Entered before main() starts any thread (a namespace needs a single thread
// where it takes a user namespace); the sims the tests start live in it too.
struct Namespace {
	Namespace(){ ok = netNamespaceEnter(why); }
	bool		ok;
	std::string	why;
};
const Namespace	netNamespace;

QString address(int test, int unit = 0){
	return QString("127.21.%1.%2").arg(10 + test).arg(1 + unit);
}

bool inCi(){
	return qgetenv("CI") == "true";
}

// A user's click on a row widget (on a check box's indicator), once the
// table has laid the rebuilt rows out.
void press(QWidget* w){
	QPoint	at;

	QTest::qWait(20);
	at = w->rect().center();
	if(QCheckBox* b = qobject_cast<QCheckBox*>(w)){
		QStyleOptionButton	o;

		o.initFrom(b);
		at = b->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &o, b).center();
	}
	QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// The table's column as texts (items) or "on"/"off" (check boxes, connection icons).
QStringList column(WUnits* p, int c){
	QTableWidget*	t = p->table();
	QStringList	r;

	for(int row = 0; row < t->rowCount(); row++){
		QWidget*	w = t->cellWidget(row, c);

		if(QCheckBox* b = qobject_cast<QCheckBox*>(w))
			r << (b->isChecked() ? "on" : "off");
		else if(QLabel* l = qobject_cast<QLabel*>(w)){
			QImage	shown = l->pixmap(Qt::ReturnByValue).toImage();

			r << ((shown == QIcon(":/images/connect_on.svg").pixmap(18, 18).toImage()) ? "on" :
			      (shown == QIcon(":/images/connect_off.svg").pixmap(18, 18).toImage()) ? "off" : "?");
		}
		else
			r << (t->item(row, c) ? t->item(row, c)->text() : QString());
	}
	return r;
}

// The "[units]" section of the settings file as Python's configparser reads
// it: "key=value" lines in key order.
QStringList storedUnits(QString& error){
	QSettings	s("Tarq", "Kaltrion-gui");
	QProcess	p;
	const char*	script =
		"import configparser, sys\n"
		"c = configparser.ConfigParser(interpolation=None)\n"
		"c.optionxform = str\n"
		"c.read(sys.argv[1])\n"
		"if c.has_section('units'):\n"
		"    for k in sorted(c.options('units')):\n"
		"        print(k + '=' + c.get('units', k))\n";

	s.sync();
	p.start("/usr/bin/python3", { "-c", script, s.fileName() });
	if(!p.waitForFinished(30000) || (p.exitStatus() != QProcess::NormalExit) || p.exitCode()){
		error = QString("python3: ") + p.errorString() + " " + QString::fromLocal8Bit(p.readAllStandardError());
		return {};
	}
	return QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

#define STORED_UNITS(list) \
	QString	pyError; \
	QStringList list = storedUnits(pyError); \
	if(!pyError.isEmpty()){ \
		if(inCi()) \
			QFAIL(qPrintable(pyError)); \
		QSKIP(qPrintable(pyError)); \
	}

}

class TestUnits : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void layout();
	void rowWidgetsRebuildTheTable();
	void manualAdd_data();
	void manualAdd();
	void deleteWithoutSelection();
	void deleteSelected();
	void storedSlots_data();
	void storedSlots();
	void saveAndClear();
	void autoConnectStored();
	void connectedUnitsAndTheMasterDeleted();
	void movingConnectedUnitsKeepsTheirChannels();
	void findUnits();
};

void TestUnits::layout(){
	std::unique_ptr<Gui>	gui = guiOver();
	WUnits*			p = pageOf<WUnits>(gui.get());
	QStringList		headings;
	QStringList		texts;

	QVERIFY(p);
	QCOMPARE(gui->tabs()->tabText(gui->tabs()->indexOf(p)), QString("Units"));
	QCOMPARE(p->findChildren<QLabel*>().value(0)->text(), QString("<b>Units Configuration</b>"));
	QCOMPARE(p->findChildren<WHelpButton*>().size(), 1);
	for(int c = 0; c < p->table()->columnCount(); c++)
		headings << p->table()->horizontalHeaderItem(c)->text();
	QCOMPARE(headings, QStringList({ "Enable", "Up", "Down", "Connected", "Serial Number", "Unit", "Info" }));
	QCOMPARE(p->table()->selectionBehavior(), QAbstractItemView::SelectRows);
	QCOMPARE(p->table()->selectionMode(), QAbstractItemView::SingleSelection);
	QCOMPARE(p->table()->rowCount(), 0);
	QVERIFY(p->table()->verticalHeader()->isHidden());
	QList<int>	widths;
	for(int c = 0; c < p->table()->columnCount(); c++)
		widths << p->table()->columnWidth(c);
	QCOMPARE(widths, QList<int>({ 80, 50, 50, 90, 120, 200, 300 }));
	QCOMPARE(p->autoConnectBox()->text(), QString("Auto connect"));
	QVERIFY(!p->autoConnect());
	for(QPushButton* b : p->findChildren<QPushButton*>()){
		if(!qobject_cast<WHelpButton*>(b))
			texts << b->text();
	}
	QCOMPARE(texts, QStringList({ "Find units", "Manual add unit", "Delete unit", "Connect/Disconnect", "Save", "Clear" }));
	QCOMPARE(publicSlots(p->metaObject()), QStringList({ "unitMoveUp()", "unitMoveDown()", "unitEnabled(bool)",
		"setAutoConnect(bool)", "readSettings()", "findUnits()", "addUnit()", "deleteUnit()", "connectUnits()",
		"save()", "clear()" }));
}

// Each row widget's slot rebuilds the table, its own widget included, from
// within that widget's signal (one case of this program runs under valgrind).
void TestUnits::rowWidgetsRebuildTheTable(){
	std::unique_ptr<Gui>	gui = guiOver();
	Control&		c = gui->control();
	WUnits*			p = pageOf<WUnits>(gui.get());
	QTableWidget*		t = p->table();

	gui->show();
	gui->tabs()->setCurrentWidget(p);
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	QVERIFY(!c.unitAdd("S1", "vrexn://127.21.0.1"));
	QVERIFY(!c.unitAdd("S2", "vrexn://127.21.0.2"));
	QVERIFY(!c.unitAdd("S1", "vrexn://127.21.0.3"));
	p->update();
	QCOMPARE(column(p, WUnits::ColEnable), QStringList({ "off", "off", "off" }));
	QCOMPARE(column(p, WUnits::ColConnected), QStringList({ "off", "off", "off" }));
	QCOMPARE(column(p, WUnits::ColSerialNumber), QStringList({ "S1", "S2", "S1" }));

	// Enabling a unit disables the others of its serial number.
	press(t->cellWidget(0, WUnits::ColEnable));
	QCOMPARE(column(p, WUnits::ColEnable), QStringList({ "on", "off", "off" }));
	press(t->cellWidget(2, WUnits::ColEnable));
	QCOMPARE(column(p, WUnits::ColEnable), QStringList({ "off", "off", "on" }));
	press(t->cellWidget(2, WUnits::ColEnable));
	QCOMPARE(column(p, WUnits::ColEnable), QStringList({ "off", "off", "off" }));

	// Up in the first row and Down in the last leave the order.
	press(t->cellWidget(0, WUnits::ColUp));
	press(t->cellWidget(2, WUnits::ColDown));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ "vrexn://127.21.0.1", "vrexn://127.21.0.2", "vrexn://127.21.0.3" }));
	press(t->cellWidget(0, WUnits::ColDown));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ "vrexn://127.21.0.2", "vrexn://127.21.0.1", "vrexn://127.21.0.3" }));
	press(t->cellWidget(2, WUnits::ColUp));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ "vrexn://127.21.0.2", "vrexn://127.21.0.3", "vrexn://127.21.0.1" }));
	QCOMPARE(c.unitGet(1)->device(), BString("vrexn://127.21.0.3"));

	// The widgets replaced are gone once the events are through.
	QTest::qWait(50);
	QCOMPARE(t->findChildren<QCheckBox*>().size(), 3);
	QCOMPARE(column(p, WUnits::ColInfo), QStringList({ "Type: 0 Api: 0 FVer: 0.0.0", "Type: 0 Api: 0 FVer: 0.0.0",
		"Type: 0 Api: 0 FVer: 0.0.0" }));
	QVERIFY(!(t->item(0, WUnits::ColUnit)->flags() & Qt::ItemIsEditable));
}

void TestUnits::manualAdd_data(){
	QTest::addColumn<QString>("typed");
	QTest::addColumn<bool>("accept");
	QTest::addColumn<QStringList>("units");
	QTest::newRow("untouched") << QString() << true << QStringList({ "vrexn://" });
	QTest::newRow("typed") << "vrexn://127.21.1.9" << true << QStringList({ "vrexn://127.21.1.9" });
	QTest::newRow("cancelled") << "vrexn://127.21.1.9" << false << QStringList();
}

void TestUnits::manualAdd(){
	QFETCH(QString, typed);
	QFETCH(bool, accept);
	QFETCH(QStringList, units);
	std::unique_ptr<Gui>	gui = guiOver();
	WUnits*			p = pageOf<WUnits>(gui.get());
	ModalWatcher		watcher;
	QString			title;
	QString			label;
	QString			initial;

	watcher.answerWith([&](QWidget* w){
		QInputDialog*	d = qobject_cast<QInputDialog*>(w);

		if(!d){
			w->close();
			return;
		}
		title = d->windowTitle();
		label = d->labelText();
		initial = d->textValue();
		if(!typed.isNull())
			d->setTextValue(typed);
		if(accept)
			d->accept();
		else
			d->reject();
	});
	QTest::mouseClick(button(p, "Manual add unit"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(title, QString("Add Unit"));
	QCOMPARE(label, QString("Unit device URL:"));
	QCOMPARE(initial, QString("vrexn://"));
	QCOMPARE(column(p, WUnits::ColUnit), units);
	QCOMPARE(column(p, WUnits::ColSerialNumber), QStringList(units.isEmpty() ? QStringList() : QStringList({ "" })));
}

void TestUnits::deleteWithoutSelection(){
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ "vrexn://127.21.2.1" }, false));
	WUnits*			p = pageOf<WUnits>(gui.get());
	ModalWatcher		watcher;

	watcher.answer("OK");
	QTest::mouseClick(button(p, "Delete unit"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).className, QString("QMessageBox"));
	QCOMPARE(watcher.box(0).title, QString("Warning"));
	QCOMPARE(watcher.box(0).text, QString("No unit selected"));
	QCOMPARE(watcher.box(0).buttons, QStringList({ "OK" }));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ "vrexn://127.21.2.1" }));
}

void TestUnits::deleteSelected(){
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ "vrexn://127.21.3.1", "vrexn://127.21.3.2", "vrexn://127.21.3.3" }, false));
	WUnits*			p = pageOf<WUnits>(gui.get());
	ModalWatcher		watcher;

	p->table()->selectRow(1);
	QTest::mouseClick(button(p, "Delete unit"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 0);
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ "vrexn://127.21.3.1", "vrexn://127.21.3.3" }));
	QCOMPARE(gui->control().unitsNum(), 2u);
}

void TestUnits::storedSlots_data(){
	QTest::addColumn<QList<int>>("keys");
	QTest::addColumn<int>("restored");
	QTest::newRow("0, 1 and 3") << QList<int>({ 0, 1, 3 }) << 2;
	QTest::newRow("no slot 0") << QList<int>({ 1, 2 }) << 0;
	QTest::newRow("40 slots") << [](){ QList<int> l; for(int i = 0; i < 40; i++) l << i; return l; }()
		<< int(KaltrionUnits::maxUnits);
}

// The stored slots come back in order up to the first gap, with their serial
// numbers and enable flags, never more than the manager takes.
void TestUnits::storedSlots(){
	QFETCH(QList<int>, keys);
	QFETCH(int, restored);
	QVariantMap		m;
	QStringList		units;
	QStringList		serials;
	QStringList		enabled;

	m["units/unitsNum"] = 99;
	for(int i : keys){
		m[QString("units/unit%1.device").arg(i)] = QString("vrexn://127.21.4.%1").arg(i + 1);
		m[QString("units/unit%1.serialNumber").arg(i)] = QString("SN%1").arg(i);
		m[QString("units/unit%1.enabled").arg(i)] = (i % 2) == 0;
	}
	for(int i = 0; i < restored; i++){
		units << QString("vrexn://127.21.4.%1").arg(i + 1);
		serials << QString("SN%1").arg(i);
		enabled << (((i % 2) == 0) ? "on" : "off");
	}

	std::unique_ptr<Gui>	gui = guiOver(m);
	WUnits*			p = pageOf<WUnits>(gui.get());

	QCOMPARE(column(p, WUnits::ColUnit), units);
	QCOMPARE(column(p, WUnits::ColSerialNumber), serials);
	QCOMPARE(column(p, WUnits::ColEnable), enabled);
	QVERIFY(!p->autoConnect());
	QVERIFY(!gui->isConnected());
}

// "Save" stores the list and removes the slots past it; "Clear" forgets the
// units and every stored slot but its serial number.
void TestUnits::saveAndClear(){
	QVariantMap	m = unitSettings({ "vrexn://127.21.5.1", "vrexn://127.21.5.2", "vrexn://127.21.5.3" }, false);

	// Stale slots behind a gap: nothing restores them, but the next longer
	// list would.
	for(int i = 4; i < 32; i++){
		m[QString("units/unit%1.device").arg(i)] = QString("vrexn://127.21.6.%1").arg(i);
		m[QString("units/unit%1.serialNumber").arg(i)] = "OLD";
		m[QString("units/unit%1.enabled").arg(i)] = true;
	}
	std::unique_ptr<Gui>	gui = guiOver(m);
	Control&		c = gui->control();
	WUnits*			p = pageOf<WUnits>(gui.get());

	QCOMPARE(c.unitsNum(), 3u);
	c.unitGet(1)->setSerialNumber("K407-2");
	QVERIFY(!c.unitSetEnabled(2, false));
	QTest::mouseClick(button(p, "Save"), Qt::LeftButton);
	{
		STORED_UNITS(stored);
		QCOMPARE(stored, QStringList({ "unit0.device=vrexn://127.21.5.1", "unit0.enabled=true", "unit0.serialNumber=",
			"unit1.device=vrexn://127.21.5.2", "unit1.enabled=true", "unit1.serialNumber=K407-2",
			"unit2.device=vrexn://127.21.5.3", "unit2.enabled=false", "unit2.serialNumber=",
			"unitAutoConnect=false", "unitsNum=3" }));
	}

	QTest::mouseClick(button(p, "Clear"), Qt::LeftButton);
	QCOMPARE(c.unitsNum(), 0u);
	QCOMPARE(p->table()->rowCount(), 0);
	{
		STORED_UNITS(stored);
		QCOMPARE(stored, QStringList({ "unit0.serialNumber=", "unit1.serialNumber=K407-2", "unit2.serialNumber=",
			"unitAutoConnect=false", "unitsNum=0" }));
	}

	gui.reset(new Gui());
	gui->init("Kaltrion", "", false, false, "");
	QCOMPARE(gui->control().unitsNum(), 0u);
}

void TestUnits::autoConnectStored(){
	std::unique_ptr<Gui>	gui = guiOver();
	WUnits*			p = pageOf<WUnits>(gui.get());

	ModalWatcher		watcher;

	QTest::mouseClick(p->autoConnectBox(), Qt::LeftButton);
	QVERIFY(p->autoConnect());
	QCOMPARE(QSettings("Tarq", "Kaltrion-gui").value("units/unitAutoConnect").toBool(), true);

	// The next start connects (and finds no unit to connect).
	watcher.answer("OK");
	gui.reset(new Gui());
	gui->init("Kaltrion", "", false, false, "");
	QVERIFY(pageOf<WUnits>(gui.get())->autoConnect());
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).text, QString("No units connected"));
}

// Two units connect at start; the table shows them connected with their
// identity. Deleting the connected master gives the connection up first: the
// window is never left connected without a master, and the Status page then
// says "Not Connected" (no unit call can end the program).
void TestUnits::connectedUnitsAndTheMasterDeleted(){
	QtTestSim	sim0;
	QtTestSim	sim1;

	QVERIFY(sim0.start(address(7, 0), { "--serial", "U25A" }));
	QVERIFY(sim1.start(address(7, 1), { "--serial", "U25B" }));

	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim0.url(), sim1.url() }));
	Control&		c = gui->control();
	WUnits*			p = pageOf<WUnits>(gui.get());
	WStatus*		status = pageOf<WStatus>(gui.get());
	ModalWatcher		watcher;

	QVERIFY(gui->isConnected());
	QCOMPARE(c.unitsConnectedNum(), 2u);
	QCOMPARE(column(p, WUnits::ColConnected), QStringList({ "on", "on" }));
	QCOMPARE(column(p, WUnits::ColSerialNumber), QStringList({ "U25A", "U25B" }));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ sim0.url(), sim1.url() }));
	QCOMPARE(column(p, WUnits::ColInfo), QStringList({ "Type: 33 Api: 2 FVer: 2.0.0", "Type: 33 Api: 2 FVer: 2.0.0" }));

	// "Connect/Disconnect" toggles the window's connection.
	QTest::mouseClick(button(p, "Connect/Disconnect"), Qt::LeftButton);
	QVERIFY(!gui->isConnected());
	QCOMPARE(column(p, WUnits::ColConnected), QStringList({ "off", "off" }));
	QTest::mouseClick(button(p, "Connect/Disconnect"), Qt::LeftButton);
	QVERIFY(gui->isConnected());
	QCOMPARE(c.unitMasterNum(), 0);

	p->table()->selectRow(0);
	QTest::mouseClick(button(p, "Delete unit"), Qt::LeftButton);
	QVERIFY(!gui->isConnected());
	QCOMPARE(c.unitsConnectedNum(), 0u);
	QCOMPARE(c.unitMasterNum(), -1);
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ sim1.url() }));
	QCOMPARE(column(p, WUnits::ColConnected), QStringList({ "off" }));
	status->update();
	QCOMPARE(status->valueBox(0)->text(), QString("Not Connected"));
	QCOMPARE(watcher.count(), 0);

	// The unit left connects as the master.
	QTest::mouseClick(button(p, "Connect/Disconnect"), Qt::LeftButton);
	QVERIFY(gui->isConnected());
	QCOMPARE(c.unitMasterNum(), 0);
	status->update();
	QCOMPARE(status->valueBox(1)->text(), QString("Idle"));
	QCOMPARE(watcher.count(), 0);
}

// Channel numbers follow the order of the connected units: after two
// connected units swap places, the Channel Config page shows and saves each
// unit's channels as that unit's.
void TestUnits::movingConnectedUnitsKeepsTheirChannels(){
	QtTestSim	sim0;
	QtTestSim	sim1;

	QVERIFY(sim0.start(address(9, 0), { "--log-calls", "--set", "ChannelConfig[0].name=Unit A" }));
	QVERIFY(sim1.start(address(9, 1), { "--log-calls", "--set", "ChannelConfig[0].name=Unit B" }));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim0.url(), sim1.url() }));
	Control&		c = gui->control();
	WUnits*			p = pageOf<WUnits>(gui.get());
	WConfigChans*		chans = pageOf<WConfigChans>(gui.get());

	QVERIFY(gui->isConnected());
	QCOMPARE(chans->table()->item(0, WConfigChans::ColName)->text(), QString("Unit A"));
	gui->show();
	gui->tabs()->setCurrentWidget(p);
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	press(p->table()->cellWidget(0, WUnits::ColDown));
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ sim1.url(), sim0.url() }));
	QCOMPARE(column(p, WUnits::ColConnected), QStringList({ "on", "on" }));
	QCOMPARE(chans->table()->item(0, WConfigChans::ColName)->text(), QString("Unit B"));
	QCOMPARE(chans->table()->item(16, WConfigChans::ColName)->text(), QString("Unit A"));
	QCOMPARE(QString(c.ochannelIds[16].retStr()), QString("AI0"));

	int	mark0 = sim0.calls("setChannelConfig").size();
	int	mark1 = sim1.calls("setChannelConfig").size();

	chans->save();
	QList<QtTestSim::Call>	saved0 = sim0.calls("setChannelConfig").mid(mark0);
	QList<QtTestSim::Call>	saved1 = sim1.calls("setChannelConfig").mid(mark1);

	QCOMPARE(saved0.size(), 16);
	QCOMPARE(saved1.size(), 16);
	QCOMPARE(saved0[0].args["channelConfig"].toObject()["name"].toString(), QString("Unit A"));
	QCOMPARE(saved1[0].args["channelConfig"].toObject()["name"].toString(), QString("Unit B"));
}

void TestUnits::findUnits(){
	if(!netNamespace.ok){
		if(inCi())
			QFAIL(netNamespace.why.c_str());
		QSKIP(netNamespace.why.c_str());
	}
	QtTestSim		sim;

	QVERIFY(sim.start(address(8), { "--mdns", "--serial", "U25FIND" }));
	std::unique_ptr<Gui>	gui = guiOver();
	WUnits*			p = pageOf<WUnits>(gui.get());

	QTest::mouseClick(button(p, "Find units"), Qt::LeftButton);
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ sim.url() }));
	QCOMPARE(column(p, WUnits::ColSerialNumber), QStringList({ "U25FIND" }));
	QCOMPARE(column(p, WUnits::ColEnable), QStringList({ "off" }));
	// A unit in the list is not added again.
	QTest::mouseClick(button(p, "Find units"), Qt::LeftButton);
	QCOMPARE(column(p, WUnits::ColUnit), QStringList({ sim.url() }));
}

KALTRION_QTEST_MAIN(TestUnits)
#include "tst_units.moc"
