// The Channel Config page in the main window (offscreen): its layout and
// slots, the cells shown from cached records and what "Save" writes back into
// them (gains, disabled cells, cut texts, exact numbers, unlisted process),
// "Cancel", and two kaltrion-sim programs on 127.21.x.y whose channels are
// saved to their own units with their own ids; seventeen units, whose row 256
// reaches the seventeenth.
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "pages/WConfigChans.h"
#include "dialogs/WHelp.h"
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QJsonObject>
#include <QTableWidget>
#include <string.h>

using namespace KaltrionApi;

namespace {

QString address(int test, int unit = 0){
	return QString("127.21.%1.%2").arg(110 + test).arg(1 + unit);
}

ChannelConfig record(ChannelType type, const char* id, const char* name, const char* units, double pgaGain, double scale,
	double offset, const char* process){
	ChannelConfig	cc;

	cc.type = type;
	cc.enabled = 1;
	cc.attenuator = 1;
	recordTextSet(cc.id, id);
	recordTextSet(cc.name, name);
	recordTextSet(cc.siUnits, units);
	cc.pgaGain = pgaGain;
	cc.scale = scale;
	cc.offset = offset;
	recordTextSet(cc.process, process);
	return cc;
}

// A cell as the user sees it: a text, "on"/"off" of a check box, a combo's
// current text; "!" in front when the cell is disabled.
QString cell(QTableWidget* t, int row, int col){
	QWidget*	w = t->cellWidget(row, col);
	QString		s;

	if(QCheckBox* b = qobject_cast<QCheckBox*>(w))
		s = b->isChecked() ? "on" : "off";
	else if(QComboBox* c = qobject_cast<QComboBox*>(w))
		s = c->currentText();
	else
		return t->item(row, col) ? t->item(row, col)->text() : QString("(none)");
	return (w->isEnabled() ? "" : "!") + s;
}

QStringList rowCells(QTableWidget* t, int row){
	QStringList	r;

	for(int c = 0; c < t->columnCount(); c++)
		r << cell(t, row, c);
	return r;
}

QString text(const BChar* field, unsigned int size){
	return QString::fromLatin1(recordText(field, size).retStr());
}

}

class TestConfigChans : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void layout();
	void cellsFromTheRecords();
	void saveWritesTheRecords();
	void cancelRestores();
	void twoUnitsSavedToTheirOwnChannels();
	void row256ToTheSeventeenthUnit();
};

void TestConfigChans::layout(){
	std::unique_ptr<Gui>	gui = guiOver();
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QStringList		headings;
	QStringList		buttons;

	QVERIFY(p);
	QCOMPARE(gui->tabs()->tabText(gui->tabs()->indexOf(p)), QString("Channel Config"));
	QCOMPARE(p->findChildren<QLabel*>().value(0)->text(), QString("<b>Channels Configuration</b>"));
	QCOMPARE(p->findChildren<WHelpButton*>().size(), 1);
	for(int c = 0; c < p->table()->columnCount(); c++)
		headings << p->table()->horizontalHeaderItem(c)->text();
	QCOMPARE(headings, QStringList({ "Enable", "Attenuator", "PgaGain", "Type", "ID", "Name", "Units", "Scale", "Offset",
		"Process" }));
	for(int c : { 0, 2, 3, 4 })
		QCOMPARE(p->table()->columnWidth(c), 70);
	QCOMPARE(p->table()->rowCount(), 0);
	for(QPushButton* b : p->findChildren<QPushButton*>()){
		if(!qobject_cast<WHelpButton*>(b))
			buttons << b->text();
	}
	QCOMPARE(buttons, QStringList({ "Save", "Cancel" }));
	QCOMPARE(publicSlots(p->metaObject()), QStringList({ "update()", "save()" }));
}

// One row per cached record: gains other than 2, 4 and 8 show "1"; the
// attenuator and gain of any channel but an analogue input are disabled; a
// process the combo does not offer shows its empty entry.
void TestConfigChans::cellsFromTheRecords(){
	std::unique_ptr<Gui>	gui = guiOver();
	Control&		c = gui->control();
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QTableWidget*		t = p->table();

	c.ochannelConfigs = {
		record(ChannelTypeAnalogueIn, "U0.AI0", "Channel 0", "V", 3.0, 1.23456789, -0.5, "rms"),
		record(ChannelTypeDigitalIn, "U0.DI0", "Door", "", 4.0, 1, 0, ""),
		record(ChannelTypeAnalogueIn, "U0.AI2", "Load", "kN", 8.0, 2e-7, 1e6, ""),
		record(ChannelTypeAnalogueOut, "U0.AO0", "Out", "V", 2.0, 1, 0, ""),
		record(ChannelType(9), "U0.X", "", "", 0.0, 0, 0, ""),
	};
	c.ochannelConfigs[2].enabled = 0;
	c.ochannelConfigs[2].attenuator = 0;
	p->update();

	QCOMPARE(t->rowCount(), 5);
	QStringList	vertical;
	for(int r = 0; r < t->rowCount(); r++)
		vertical << t->verticalHeaderItem(r)->text();
	QCOMPARE(vertical, QStringList({ "0", "1", "2", "3", "4" }));
	QCOMPARE(rowCells(t, 0), QStringList({ "on", "on", "1", "Ain", "U0.AI0", "Channel 0", "V", "1.23457", "-0.5", "" }));
	QCOMPARE(rowCells(t, 1), QStringList({ "on", "!on", "!4", "Din", "U0.DI0", "Door", "", "1", "0", "" }));
	QCOMPARE(rowCells(t, 2), QStringList({ "off", "off", "8", "Ain", "U0.AI2", "Load", "kN", "2e-07", "1e+06", "" }));
	QCOMPARE(rowCells(t, 3), QStringList({ "on", "!on", "!2", "Aout", "U0.AO0", "Out", "V", "1", "0", "" }));
	QCOMPARE(rowCells(t, 4), QStringList({ "on", "!on", "!1", "", "U0.X", "", "", "0", "0", "" }));
	QComboBox*	gain = qobject_cast<QComboBox*>(t->cellWidget(0, WConfigChans::ColPgaGain));
	QComboBox*	process = qobject_cast<QComboBox*>(t->cellWidget(0, WConfigChans::ColProcess));
	QCOMPARE(gain->count(), 4);
	QCOMPARE(QStringList({ gain->itemText(0), gain->itemText(1), gain->itemText(2), gain->itemText(3) }),
		QStringList({ "1", "2", "4", "8" }));
	QCOMPARE(process->count(), 1);
}

// "Save" reads every row into its cached record (no unit connected: the
// sends fail unreported) and the page is rebuilt from the records.
void TestConfigChans::saveWritesTheRecords(){
	std::unique_ptr<Gui>	gui = guiOver();
	Control&		c = gui->control();
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QTableWidget*		t = p->table();
	ModalWatcher		watcher;

	c.ochannelConfigs = {
		record(ChannelTypeAnalogueIn, "U0.AI0", "Channel 0", "V", 3.0, 1.23456789, -0.123456789, "rms"),
		record(ChannelTypeDigitalIn, "U0.DI0", "Door", "", 4.0, 1, 0, ""),
		record(ChannelTypeAnalogueIn, "U0.AI2", "Load", "kN", 2.0, 1, 0, ""),
	};
	c.ochannelConfigs[1].attenuator = 1;
	p->update();

	// Row 0 untouched but for its name and units; row 2 edited throughout.
	t->item(0, WConfigChans::ColName)->setText("A name of twenty chars");
	t->item(0, WConfigChans::ColUnits)->setText("millivolts");
	qobject_cast<QCheckBox*>(t->cellWidget(2, WConfigChans::ColEnable))->setChecked(false);
	qobject_cast<QCheckBox*>(t->cellWidget(2, WConfigChans::ColAttenuator))->setChecked(true);
	qobject_cast<QComboBox*>(t->cellWidget(2, WConfigChans::ColPgaGain))->setCurrentText("8");
	t->item(2, WConfigChans::ColScale)->setText("2.5");
	t->item(2, WConfigChans::ColOffset)->setText("none");
	t->item(2, WConfigChans::ColType)->setText("Dout");
	t->item(2, WConfigChans::ColId)->setText("X");
	QTest::mouseClick(button(p, "Save"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 0);

	const ChannelConfig&	r0 = c.ochannelConfigs[0];
	const ChannelConfig&	r1 = c.ochannelConfigs[1];
	const ChannelConfig&	r2 = c.ochannelConfigs[2];

	QCOMPARE(r0.pgaGain, 1.0);
	QCOMPARE(r0.scale, 1.23456789);
	QCOMPARE(r0.offset, -0.123456789);
	QCOMPARE(text(r0.name, sizeof(r0.name)), QString("A name of twent"));
	QCOMPARE(r0.name[15], '\0');
	QCOMPARE(text(r0.siUnits, sizeof(r0.siUnits)), QString("millivo"));
	QCOMPARE(text(r0.process, sizeof(r0.process)), QString("rms"));
	QCOMPARE(r0.enabled, BUInt8(1));
	QCOMPARE(r0.attenuator, BUInt8(1));

	// The disabled cells of a digital input are written as they were.
	QCOMPARE(r1.attenuator, BUInt8(1));
	QCOMPARE(r1.pgaGain, 4.0);
	QCOMPARE(r1.type, ChannelTypeDigitalIn);

	QCOMPARE(r2.enabled, BUInt8(0));
	QCOMPARE(r2.attenuator, BUInt8(1));
	QCOMPARE(r2.pgaGain, 8.0);
	QCOMPARE(r2.scale, 2.5);
	QCOMPARE(r2.offset, 0.0);
	QCOMPARE(r2.type, ChannelTypeAnalogueIn);
	QCOMPARE(text(r2.id, sizeof(r2.id)), QString("U0.AI2"));
	QCOMPARE(text(r2.process, sizeof(r2.process)), QString(""));

	QCOMPARE(rowCells(t, 0), QStringList({ "on", "on", "1", "Ain", "U0.AI0", "A name of twent", "millivo", "1.23457",
		"-0.123457", "" }));
	QCOMPARE(rowCells(t, 2), QStringList({ "off", "on", "8", "Ain", "U0.AI2", "Load", "kN", "2.5", "0", "" }));
}

void TestConfigChans::cancelRestores(){
	std::unique_ptr<Gui>	gui = guiOver();
	Control&		c = gui->control();
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QTableWidget*		t = p->table();

	c.ochannelConfigs = { record(ChannelTypeAnalogueIn, "U0.AI0", "Channel 0", "V", 1.0, 1, 0, "") };
	p->update();
	t->item(0, WConfigChans::ColName)->setText("Edited");
	qobject_cast<QComboBox*>(t->cellWidget(0, WConfigChans::ColPgaGain))->setCurrentText("4");
	QTest::mouseClick(button(p, "Cancel"), Qt::LeftButton);
	QCOMPARE(rowCells(t, 0), QStringList({ "on", "on", "1", "Ain", "U0.AI0", "Channel 0", "V", "1", "0", "" }));
	QCOMPARE(text(c.ochannelConfigs[0].name, 16), QString("Channel 0"));
}

// Two units of 16 channels: 32 rows; row 20 is the second unit's channel 4.
// "Save" sends each unit its own 16 channels with their local numbers and the
// ids the unit holds, also one of 15 characters, which the prefixed id shown
// cannot restore; untouched cells keep the unit's values exactly.
void TestConfigChans::twoUnitsSavedToTheirOwnChannels(){
	QtTestSim	sim0;
	QtTestSim	sim1;

	QVERIFY(sim0.start(address(1, 0), { "--log-calls", "--set", "ChannelConfig[2].scale=1.23456789",
		"--set", "ChannelConfig[1].pgaGain=3", "--set", "ChannelConfig[0].process=rms" }));
	QVERIFY(sim1.start(address(1, 1), { "--log-calls", "--set", "ChannelConfig[5].id=ABCDEFGHIJKLMNO" }));
	std::unique_ptr<Gui>	gui = guiOver(unitSettings({ sim0.url(), sim1.url() }));
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QTableWidget*		t = p->table();

	QVERIFY(gui->isConnected());
	QCOMPARE(t->rowCount(), 32);
	QCOMPARE(rowCells(t, 20), QStringList({ "on", "off", "1", "Ain", "U1.AI4", "Channel 4", "V", "1", "0", "" }));
	QCOMPARE(rowCells(t, 21), QStringList({ "on", "off", "1", "Ain", "U1.ABCDEFGHIJKL", "Channel 5", "V", "1", "0", "" }));
	QCOMPARE(rowCells(t, 31), QStringList({ "on", "!off", "!1", "Din", "U1.DI7", "Channel 15", "", "1", "0", "" }));
	QCOMPARE(rowCells(t, 2).mid(7, 1), QStringList({ "1.23457" }));

	t->item(20, WConfigChans::ColName)->setText("Second four");
	t->item(4, WConfigChans::ColUnits)->setText("mA");
	QTest::mouseClick(button(p, "Save"), Qt::LeftButton);

	QList<QtTestSim::Call>	saved0 = sim0.calls("setChannelConfig");
	QList<QtTestSim::Call>	saved1 = sim1.calls("setChannelConfig");
	QStringList		ids0;
	QStringList		ids1;

	QCOMPARE(saved0.size(), 16);
	QCOMPARE(saved1.size(), 16);
	for(int i = 0; i < 16; i++){
		QCOMPARE(saved0[i].args["channelNumber"].toInt(), i);
		QCOMPARE(saved1[i].args["channelNumber"].toInt(), i);
		QCOMPARE(saved0[i].result, QString("0"));
		ids0 << saved0[i].args["channelConfig"].toObject()["id"].toString();
		ids1 << saved1[i].args["channelConfig"].toObject()["id"].toString();
	}
	QCOMPARE(ids0, QStringList({ "AI0", "AI1", "AI2", "AI3", "AI4", "AI5", "AI6", "AI7", "DI0", "DI1", "DI2", "DI3", "DI4",
		"DI5", "DI6", "DI7" }));
	QCOMPARE(ids1, QStringList({ "AI0", "AI1", "AI2", "AI3", "AI4", "ABCDEFGHIJKLMNO", "AI6", "AI7", "DI0", "DI1", "DI2",
		"DI3", "DI4", "DI5", "DI6", "DI7" }));

	auto	sent = [](const QtTestSim::Call& c, const char* field) -> QJsonValue { return c.args["channelConfig"].toObject()[field]; };

	QCOMPARE(sent(saved1[4], "name").toString(), QString("Second four"));
	QCOMPARE(sent(saved0[4], "name").toString(), QString("Channel 4"));
	QCOMPARE(sent(saved0[4], "siUnits").toString(), QString("mA"));
	QCOMPARE(sent(saved1[4], "siUnits").toString(), QString("V"));
	QCOMPARE(sent(saved0[2], "scale").toDouble(), 1.23456789);
	QCOMPARE(sent(saved0[1], "pgaGain").toDouble(), 1.0);
	QCOMPARE(sent(saved0[0], "process").toString(), QString("rms"));
	QCOMPARE(cell(t, 20, WConfigChans::ColName), QString("Second four"));
}

// Seventeen units of 16 channels: 272 rows; row 256 is the seventeenth
// unit's channel 0, a global number an 8-bit channel number cannot hold.
// "Save" sends that unit its own 16 channels with their local numbers, the
// edited name on its channel 0. Units 1 to 16 are one program (--units 16);
// the seventeenth is a program of its own, so that its call log is its own.
void TestConfigChans::row256ToTheSeventeenthUnit(){
	QtTestSim	first;
	QtTestSim	last;
	QStringList	urls;

	QVERIFY(first.start(address(2, 0), { "--units", "16" }));
	QVERIFY(last.start(address(2, 16), { "--log-calls" }));
	for(int u = 0; u < 17; u++)
		urls << "vrexn://" + address(2, u);
	std::unique_ptr<Gui>	gui = guiOver(unitSettings(urls));
	WConfigChans*		p = pageOf<WConfigChans>(gui.get());
	QTableWidget*		t = p->table();

	QVERIFY(gui->isConnected());
	QCOMPARE(int(gui->control().unitsNum()), 17);
	QCOMPARE(t->rowCount(), 272);
	QCOMPARE(rowCells(t, 256), QStringList({ "on", "off", "1", "Ain", "U16.AI0", "Channel 0", "V", "1", "0", "" }));

	t->item(256, WConfigChans::ColName)->setText("Seventeenth");
	QTest::mouseClick(button(p, "Save"), Qt::LeftButton);

	QList<QtTestSim::Call>	saved = last.calls("setChannelConfig");

	QCOMPARE(saved.size(), 16);
	for(int i = 0; i < 16; i++){
		QCOMPARE(saved[i].args["channelNumber"].toInt(), i);
		QCOMPARE(saved[i].result, QString("0"));
	}
	QCOMPARE(saved[0].args["channelConfig"].toObject()["name"].toString(), QString("Seventeenth"));
	QCOMPARE(saved[1].args["channelConfig"].toObject()["name"].toString(), QString("Channel 1"));
	QCOMPARE(cell(t, 256, WConfigChans::ColName), QString("Seventeenth"));
}

KALTRION_QTEST_MAIN(TestConfigChans)
#include "tst_config_chans.moc"
