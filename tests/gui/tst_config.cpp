// The Config page in the main window on the offscreen platform: its sub-pages, help anchors and
// tool-bar controls; the records into the widgets and back for a table of values (what the unit
// receives read from the simulated unit's call log, on 127.22.x.y); the duration units; the tool
// bar and the sub-page in step; the guard while a capture runs; the Wi-Fi password; the unit
// commands and their questions; the versions read only when connecting and by the timer; the
// settings store (read back by Python's configparser); the address conversions.
#include "Gui.h"
#include "controls/DoubleSpinBox.h"
#include "dialogs/GuiMessageBox.h"
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "controls/TextBox.h"
#include "pages/WConfig.h"
#include "controls/WEditNumberWithUnits.h"
#include "dialogs/WHelp.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolBar>
#include <functional>
#include <limits.h>
#include <memory>
#include <sys/time.h>

using namespace KaltrionApi;

namespace {

using Sim = QtTestSim;

QString address(int test, int unit = 0){
	return QString("127.22.%1.%2").arg(10 + test).arg(1 + unit);
}

// A window built as main() builds it, over a settings store holding these
// units (cleared first unless keep).
std::unique_ptr<Gui> makeGui(const QStringList& units = {}, bool keep = false, bool dev = false){
	if(keep)
		QSettings("Tarq", "Kaltrion-gui").remove("units");
	storeSettings(unitKeys(units), !keep);
	return newGui(false, dev);
}

// A window connected to the unit, the Config page's sub-page shown.
std::unique_ptr<Gui> connectedGui(Sim& sim, int subPage = 0){
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });

	gui->unitsConnect(true);
	gui->tabs()->setCurrentWidget(gui->configPage());
	gui->configPage()->subPageList()->setCurrentRow(subPage);
	gui->show();
	return gui;
}

// The widget in the cell right of the label with this text on a sub-page
// (column: cells further right, for the alarm rows).
QWidget* field(WConfig* page, int subPage, const QString& label, int column = 1){
	for(QLabel* l : page->subPages()->widget(subPage)->findChildren<QLabel*>()){
		if(l->text() != label)
			continue;
		BGrid*	grid = dynamic_cast<BGrid*>(l->parentWidget());
		int	row, col, rs, cs;

		if(!grid)
			return 0;
		grid->gridLayout()->getItemPosition(grid->gridLayout()->indexOf(l), &row, &col, &rs, &cs);
		QLayoutItem*	item = grid->gridLayout()->itemAtPosition(row, col + column);
		return item ? item->widget() : 0;
	}
	return 0;
}

QPushButton* pageButton(WConfig* page, int subPage, const QString& text){
	for(QPushButton* b : page->subPages()->widget(subPage)->findChildren<QPushButton*>()){
		if(b->text() == text)
			return b;
	}
	return 0;
}

// The tool-bar control with that tool tip.
template <class W> W* tool(Gui* gui, const QString& tip){
	for(QWidget* w : gui->toolBar()->findChildren<QWidget*>()){
		if(w->toolTip() == tip)
			return dynamic_cast<W*>(w);
	}
	return 0;
}

// What a widget shows, as the operator reads it.
QString shown(QWidget* w){
	if(BWEditComboBox* c = qobject_cast<BWEditComboBox*>(w))
		return c->comboBox()->currentText();
	if(WEditNumberWithUnits* d = qobject_cast<WEditNumberWithUnits*>(w))
		return d->lineEdit()->text() + " " + d->unitBox()->currentText();
	if(QLineEdit* e = qobject_cast<QLineEdit*>(w))
		return e->text();
	if(QAbstractSpinBox* s = qobject_cast<QAbstractSpinBox*>(w))
		return s->text();
	if(QCheckBox* c = qobject_cast<QCheckBox*>(w))
		return c->isChecked() ? "checked" : "unchecked";
	return "?";
}

// The operator's edit of a widget: an entry chosen, a text typed (replacing
// the text), a box clicked, a spin box stepped to the value.
void edit(QWidget* w, const QString& value){
	if(BWEditComboBox* c = qobject_cast<BWEditComboBox*>(w)){
		int	i = c->comboBox()->findText(value);
		QVERIFY2(i >= 0, qPrintable(value));
		c->comboBox()->setCurrentIndex(i);
		emit c->comboBox()->activated(i);
	}
	else if(WEditNumberWithUnits* d = qobject_cast<WEditNumberWithUnits*>(w)){
		d->lineEdit()->selectAll();
		QTest::keyClicks(d->lineEdit(), value);
	}
	else if(QLineEdit* e = qobject_cast<QLineEdit*>(w)){
		e->selectAll();
		if(value.isEmpty())
			QTest::keyClick(e, Qt::Key_Backspace);
		else
			QTest::keyClicks(e, value);
	}
	else if(QSpinBox* s = qobject_cast<QSpinBox*>(w)){
		s->setValue(value.toInt());
	}
	else if(QDoubleSpinBox* s = qobject_cast<QDoubleSpinBox*>(w)){
		s->setValue(value.toDouble());
	}
	else if(QCheckBox* c = qobject_cast<QCheckBox*>(w)){
		c->click();
	}
	else {
		QFAIL("no such widget");
	}
}

// A record field of a call's arguments by its path ("alarms[2].levelHigh").
QJsonValue member(QJsonObject o, const QString& path){
	QJsonValue	v = o;

	for(const QString& part : path.split('.')){
		int	b = part.indexOf('[');
		v = v.toObject()[b < 0 ? part : part.left(b)];
		if(b >= 0)
			v = v.toArray()[part.mid(b + 1, part.size() - b - 2).toInt()];
	}
	return v;
}

// The record argument of each call that sends one.
QString recordArg(const QString& call){
	if(call == "setConfig")
		return "config";
	if(call == "setMeasurementConfig")
		return "measurementConfig";
	return "awgConfig";
}

double float32(double v){
	return double(float(v));
}

QString repeat(const char* s, int n){
	return QString(s).repeated(n);
}

// The calls since the mark, but for the status polls (the window's, and the
// versions while the page is shown).
QStringList callNames(Sim& sim, int mark){
	QStringList		r;
	QList<Sim::Call>	c = sim.calls();

	for(int i = mark; i < c.size(); i++){
		if((c[i].name != "getStatus") && (c[i].name != "getInformation"))
			r << c[i].name;
	}
	return r;
}

// The calls since the mark, polls dropped.
QList<QtTestSim::Call> callsSince(Sim& sim, int mark){
	QList<Sim::Call>	r;
	QList<Sim::Call>	c = sim.calls();

	for(int i = mark; i < c.size(); i++){
		if((c[i].name != "getStatus") && (c[i].name != "getInformation"))
			r << c[i];
	}
	return r;
}

double nowSeconds(){
	struct timeval	tv;

	gettimeofday(&tv, 0);
	return tv.tv_sec + tv.tv_usec / 1e6;
}

}

class TestConfig : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void init();
	void sampleRateAndChunkForTheGraphs();
	void slotsInOrder();
	void subPagesAndToolBar();
	void mappings_data();
	void mappings();
	void demoModeSetsTheMeasurement();
	void unitFactors();
	void toolBarAndSubPageInStep();
	void triggerChannelFollowsTheUnits();
	void guardWhileRunning();
	void measurementSaveAndRead();
	void wifiPassword();
	void unitCommands();
	void rebootWithoutUnitChangesNothing();
	void versionsAndNoCallsWhileTyping();
	void settingsStore();
	void folderOutsideLatin1();
	void ipAddresses_data();
	void ipAddresses();
	void firmwareUpdateState();
	void questionBox();
	void keyboardOrder();
	void smallWindow();

private:
	Sim	omapSim;
	std::unique_ptr<Gui>	omapGui;
};

void TestConfig::initTestCase(){
	guiInitResources();
	failOnQtWarnings();
}

// The window of the mapping rows lives for their run only.
void TestConfig::init(){
	if(QString(QTest::currentTestFunction()) != "mappings")
		omapGui.reset();
}

void TestConfig::sampleRateAndChunkForTheGraphs(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;

	// The controller's defaults: 4000 samples/s, chunks of 1000.
	QCOMPARE(page->sampleRate(), 4000.0);
	QCOMPARE(page->numSamples(), 1000);
	m.sampleRate = 128000.0;
	m.numSamples0 = 3000000000u;
	page->update();
	QCOMPARE(page->sampleRate(), 128000.0);
	QCOMPARE(page->numSamples(), INT_MAX);
	// A rate the list does not offer is the record's.
	m.sampleRate = 250.0;
	page->update();
	QCOMPARE(page->sampleRate(), 250.0);
	m.sampleRate = 0.01;
	page->update();
	QCOMPARE(page->sampleRate(), 0.01);
}

// The page's slots, in order: the firmware upload's go between startAutonomous and clearAlarms.
void TestConfig::slotsInOrder(){
	const QMetaObject*	m = &WConfig::staticMetaObject;
	QStringList		names;

	for(int i = m->methodOffset(); i < m->methodCount(); i++){
		if(m->method(i).methodType() == QMetaMethod::Slot)
			names << QString(m->method(i).methodSignature());
	}
	QCOMPARE(names, (QStringList{ "update()", "updateStatus()", "update(int)", "measurementRead()", "measurementChange()",
		"measurementChangeToolbar()", "wifiPasswordChange()", "configChange()", "awgChange()", "fileBrowser()",
		"fileRawChange()", "fileProcChange()", "configRead()", "configSave()", "configSaveGui()", "reboot()",
		"factoryReset()", "startBootloader()", "calibrateDc()", "setTime()", "startAutonomous()",
		"firmwareSelect()", "firmwareUploadAll()", "firmwareUploadCpu()", "firmwareUploadWifi()", "firmwareUploadFpga()",
		"firmwareUpload(BUInt)", "firmwareUpdateCheck(FirmwareImageHeader&,KaltrionApi::Version&)",
		"firmwareFlash(BString,BUInt)", "uploadFirmware(BString,BUInt)", "firmwareCpuUploadDfu()",
		"firmwareCpuFlashDfu(BString)", "clearAlarms()",
		"showEvent(QShowEvent*)", "hideEvent(QHideEvent*)", "setFirmwareUpdate(Bool)" }));
}

void TestConfig::subPagesAndToolBar(){
	struct Page { const char* list; const char* title; const char* anchor; QStringList labels; QStringList buttons; };
	const QList<Page>	pages = {
		{ "Measurement Config", "Measurement Configuration", "Measurement Configuration",
		  { "Measure Mode", "Measure Options", "Peak Filter", "Trigger Mode", "Trigger Channel", "Trigger Level",
		    "Trigger Delay (seconds)", "Sample Rate (Hz)", "Chunk Duration", "Data Process Duration",
		    "Capture Duration", "Repeat Period", "Description" }, { "Save", "Read" } },
		{ "Measurement File Save Config", "Measurement File Save Config", "Measurement File Save Config",
		  { "File directory", "Save raw sample data to file", "Raw File name", "Raw File type",
		    "Save processed data to file", "Processed File name", "Processed File type" }, { "Browse", "Save" } },
		{ "Kaltrion-407k General Config", "General Configuration", "Kaltrion-407k General Configuration",
		  { "Autonomous Mode", "Autonomous Program", "Unit Name", "Unit Location", "Security Mode", "Digital Mode" },
		  { "Save", "Cancel", "Start Autonomous", "Set Time", "Calibrate DC", "Factory Reset" } },
		{ "Kaltrion-407k AWG Config", "AWG", "AWG Config",
		  { "Output", "Mode", "Track Channel", "Frequency", "Amplitude", "Offset", "Duty" }, { "Save" } },
		{ "Kaltrion-407k Alarms", "Alarms Configuration", "Kaltrion-407k Alarms",
		  { "<b>Alarm</b>", "<b>Mode</b>", "<b>Level Low</b>", "<b>Level High</b>", "<b>Output Mode</b>",
		    "<b>Output Channel</b>", "Alarm0", "Alarm7" }, { "Save", "Cancel", "Clear Alarms" } },
		{ "Kaltrion-407k MQTT", "MQTT Configuration", "Kaltrion-407k MQTT",
		  { "MQTT Mode", "MQTT Server", "MQTT Server Port" }, { "Save", "Cancel" } },
		{ "Kaltrion-407k Network Config", "Ethernet", "Kaltrion-407k Network Config",
		  { "Network Mode", "Network Address", "Network Mask", "Network Name Server", "Network Gateway",
		    "Network Time Server" }, { "Save", "Cancel" } },
		{ "Kaltrion-407k Wifi Config", "Wifi Config", "Kaltrion-407k Wifi Config",
		  { "Wifi Mode", "Wifi Access Point Name", "Wifi Access Point Password" }, { "Save", "Cancel" } },
		{ "Kaltrion-407k Firmware", "Firmware", "Kaltrion-407k Firmware",
		  { "Hardware Version", "Software Version", "Fpga Version", "Wifi Version", "<b>Firmware upload</b>",
		    "Make sure unit is kept powered during the firmware install and once uploaded reboot the unit." },
		  { "Firmware file", "Upload firmware", "Reboot" } },
	};
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	QListWidget*		list = page->subPageList();

	gui->tabs()->setCurrentWidget(page);
	gui->resize(1280, 820);
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	QCOMPARE(list->count(), pages.size());
	QCOMPARE(page->subPages()->count(), pages.size());
	QCOMPARE(list->currentRow(), 0);
	QCOMPARE(page->subPages()->currentIndex(), 0);
	// The list is as wide as its widest entry.
	QCOMPARE(list->width(), list->sizeHintForColumn(0) + 2 * list->frameWidth());
	QVERIFY(list->fontMetrics().horizontalAdvance("Measurement File Save Config") <= list->width());

	for(int p = 0; p < pages.size(); p++){
		QWidget*	w = page->subPages()->widget(p);
		QStringList	labels;
		QStringList	buttons;

		QCOMPARE(list->item(p)->text(), QString(pages[p].list));
		list->setCurrentRow(p);
		QCOMPARE(page->subPages()->currentIndex(), p);
		for(QLabel* l : w->findChildren<QLabel*>())
			labels << l->text();
		QCOMPARE(labels.value(0), "<b>" + QString(pages[p].title) + "</b>");
		for(const QString& l : pages[p].labels)
			QVERIFY2(labels.contains(l), qPrintable(QString("%1: %2").arg(p).arg(l)));
		for(QPushButton* b : w->findChildren<QPushButton*>()){
			if(!qobject_cast<WHelpButton*>(b))
				buttons << b->text();
		}
		for(const QString& b : pages[p].buttons)
			QVERIFY2(buttons.contains(b), qPrintable(QString("%1: %2").arg(p).arg(b)));

		// The help button beside the title opens the manual at the page's section.
		QList<WHelpButton*>	help = w->findChildren<WHelpButton*>();
		QCOMPARE(help.size(), 1);
		gui->helpWindow()->hide();
		emit help[0]->pressed();
		QVERIFY(gui->helpWindow()->isVisible());
		QCOMPARE(gui->helpWindow()->source().toString(),
			QString(gui->helpWindow()->homePage().retStr()) + "#" + pages[p].anchor);
		QTest::qWait(20);		// the sub-page's layout, done when first shown
		testScreenshot(gui.get(), QString("subpage_%1").arg(p));
	}
	gui->helpWindow()->hide();

	// Combos of the sub-pages.
	auto	items = [](QWidget* w){
		QStringList	r;
		QComboBox*	c = qobject_cast<BWEditComboBox*>(w)->comboBox();
		for(int i = 0; i < c->count(); i++)
			r << c->itemText(i);
		return r;
	};
	QStringList	rates = { "0.01", "0.1", "1.0", "10.0", "100.0", "1000.0", "2000.0", "4000.0", "8000.0", "16000.0",
		"32000.0", "64000.0", "128000.0" };
	QCOMPARE(items(field(page, 0, "Measure Mode")), QStringList({ "One Shot", "Repeat", "Continuous" }));
	QCOMPARE(items(field(page, 0, "Trigger Mode")), QStringList({ "None", "Positive", "Negitive" }));
	QCOMPARE(items(field(page, 0, "Sample Rate (Hz)")), rates);
	QCOMPARE(items(field(page, 1, "Raw File type")), QStringList({ "kaltr", "csv", "csv_with_header", "tdms" }));
	QCOMPARE(items(field(page, 2, "Autonomous Mode")), QStringList({ "Idle", "Run", "Program", "Sleep", "Demo" }));
	QCOMPARE(items(field(page, 2, "Digital Mode")), QStringList({ "Input", "Output", "InOut", "SyncMaster", "SyncSlave" }));
	QCOMPARE(items(field(page, 3, "Mode")), QStringList({ "None", "DC", "Sine", "Square", "Triangle", "Noise", "TrackRms",
		"TrackMean" }));
	QCOMPARE(items(field(page, 4, "Alarm7", 4)), QStringList({ "None", "DIO High", "DIO Low", "Relay On", "Relay Off" }));
	QCOMPARE(items(field(page, 5, "MQTT Mode")), QStringList({ "Off", "On Alarm", "On Data" }));
	QCOMPARE(items(field(page, 6, "Network Mode")), QStringList({ "Off", "DHCP", "Manual" }));
	QCOMPARE(items(field(page, 7, "Wifi Mode")), QStringList({ "Off", "Client" }));
	QCOMPARE(qobject_cast<QLineEdit*>(field(page, 7, "Wifi Access Point Password"))->echoMode(), QLineEdit::Password);
	// The spin boxes take what their record fields hold: the peak filter 8
	// bits, the trigger delay 32 signed bits, the trigger channel the
	// channels of the connected units (none: 0 alone).
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 0, "Peak Filter"))->minimum(), 0);
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 0, "Peak Filter"))->maximum(), 255);
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 0, "Trigger Delay (seconds)"))->minimum(), INT_MIN);
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 0, "Trigger Delay (seconds)"))->maximum(), INT_MAX);
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 0, "Trigger Channel"))->maximum(), 0);
	QCOMPARE(tool<QSpinBox>(gui.get(), "Trigger channel")->maximum(), 0);
	QCOMPARE(qobject_cast<QSpinBox*>(field(page, 3, "Track Channel"))->maximum(), 7);
	// Level boxes hold signed levels.
	QVERIFY(dynamic_cast<DoubleSpinBox*>(field(page, 4, "Alarm0", 2))->minimum() < -1e15);
	QVERIFY(dynamic_cast<DoubleSpinBox*>(field(page, 0, "Trigger Level"))->minimum() < -1e15);
	// The firmware buttons wait for an image; the versions are empty without a unit.
	QVERIFY(!pageButton(page, 8, "Reboot")->isEnabled());
	QVERIFY(!pageButton(page, 8, "Upload firmware")->isEnabled());
	QVERIFY(!pageButton(page, 8, "Upload Cpu firmware"));
	QCOMPARE(dynamic_cast<TextBox*>(field(page, 8, "Software Version"))->text(), QString());
	QCOMPARE(dynamic_cast<TextBox*>(field(page, 8, "Software Version"))->width(), 160);

	// The tool bar: the light, a separator, the six controls.
	QToolBar*	bar = gui->toolBar();
	QList<QAction*>	actions = bar->actions();
	QStringList	tips;
	QVERIFY(actions.size() >= 11);
	QVERIFY(actions[4]->isSeparator());
	for(int i = 5; i < 11; i++)
		tips << bar->widgetForAction(actions[i])->toolTip();
	QCOMPARE(tips, QStringList({ "Measure mode", "Trigger mode", "Trigger channel", "Trigger level", "Sample rate", "Duration" }));
	QCOMPARE(items(tool<BWEditComboBox>(gui.get(), "Sample rate")), rates);
	QCOMPARE(tool<DoubleSpinBox>(gui.get(), "Trigger level")->width(), 100);
	QCOMPARE(tool<QWidget>(gui.get(), "Duration")->minimumSize(), tool<QWidget>(gui.get(), "Duration")->maximumSize());
	testScreenshot(bar, "toolbar");

	// With -dev the three platform uploads join the button row, before "Reboot".
	std::unique_ptr<Gui>	dev = makeGui({}, false, true);
	QStringList		row;
	for(QPushButton* b : dev->configPage()->subPages()->widget(8)->findChildren<QPushButton*>()){
		if(!qobject_cast<WHelpButton*>(b) && b->text() != "Firmware file")
			row << b->text();
	}
	QCOMPARE(row, QStringList({ "Upload firmware", "Upload Cpu firmware", "Upload Wifi firmware", "Upload Fpga firmware", "Reboot" }));
}

// Records into the widgets and back: each row puts a value into the cached
// record, reads what its widget shows, edits the widget (or not), presses the
// sub-page's "Save" and reads the field the unit received.
namespace {

struct Mapping {
	const char*			name;
	int				subPage;
	const char*			label;
	int				column;
	std::function<void(Control&)>	seed;
	QString				shown;		///< What the widget shows
	QString				edit;		///< Typed or chosen; null: not edited
	const char*			call;		///< The call its "Save" makes
	const char*			path;		///< The field in the record sent
	QJsonValue			sent;
};

QList<Mapping> mappingRows(){
	QList<Mapping>	r;
	auto		measure = [](std::function<void(MeasurementConfig&)> f){ return [f](Control& c){ f(c.omeasurementConfig); }; };
	auto		config = [](std::function<void(Configuration&)> f){ return [f](Control& c){ f(c.oconfig); }; };
	auto		awg = [](std::function<void(AwgConfig&)> f){ return [f](Control& c){ f(c.oawgConfig); }; };
	const char*	sm = "setMeasurementConfig";
	const char*	sc = "setConfig";
	const char*	sa = "setAwgConfig";
	QString		none;

	for(int mode = 0; mode <= 3; mode++){
		const char*	names[] = { "", "One Shot", "Repeat", "Continuous" };
		r << Mapping{ "measure mode", 0, "Measure Mode", 1, measure([mode](MeasurementConfig& m){ m.measureMode = MeasureMode(mode); }),
			names[mode], none, sm, "measureMode", mode };
	}
	r << Mapping{ "measure mode off, chosen", 0, "Measure Mode", 1, measure([](MeasurementConfig& m){ m.measureMode = MeasureModeOff; }),
		"", "Repeat", sm, "measureMode", 2 };
	r << Mapping{ "rate 250 kept", 0, "Sample Rate (Hz)", 1, measure([](MeasurementConfig& m){ m.sampleRate = 250.0; }),
		"", none, sm, "sampleRate", 250.0 };
	r << Mapping{ "rate 250, 1000.0 chosen", 0, "Sample Rate (Hz)", 1, measure([](MeasurementConfig& m){ m.sampleRate = 250.0; }),
		"", "1000.0", sm, "sampleRate", 1000.0 };
	r << Mapping{ "rate 0.01", 0, "Sample Rate (Hz)", 1, measure([](MeasurementConfig& m){ m.sampleRate = 0.01; }),
		"0.01", none, sm, "sampleRate", 0.01 };
	r << Mapping{ "rate 4000", 0, "Sample Rate (Hz)", 1, measure([](MeasurementConfig& m){ m.sampleRate = 4000.0; }),
		"4000.0", none, sm, "sampleRate", 4000.0 };
	r << Mapping{ "description of 70 characters", 0, "Description", 1, measure([](MeasurementConfig& m){ strcpy(m.description, "x"); }),
		"x", repeat("d", 70), sm, "description", repeat("d", 63) };
	r << Mapping{ "description filling the field", 0, "Description", 1,
		measure([](MeasurementConfig& m){ memset(m.description, 'f', sizeof(m.description)); }),
		repeat("f", 64), none, sm, "description", repeat("f", 64) };
	r << Mapping{ "repeat period abc", 0, "Repeat Period", 1, measure([](MeasurementConfig& m){ m.measurePeriod = 5; }),
		"5", "abc", sm, "measurePeriod", 0 };
	r << Mapping{ "repeat period 12", 0, "Repeat Period", 1, measure([](MeasurementConfig& m){ m.measurePeriod = 5; }),
		"5", "12", sm, "measurePeriod", 12 };
	r << Mapping{ "repeat period -5", 0, "Repeat Period", 1, measure([](MeasurementConfig& m){ m.measurePeriod = 5; }),
		"5", "-5", sm, "measurePeriod", 0 };
	r << Mapping{ "process bit, others kept", 0, "Measure Options", 1, measure([](MeasurementConfig& m){ m.measureOptions = 6; }),
		"unchecked", "click", sm, "measureOptions", 7 };
	r << Mapping{ "trigger level -2.5", 0, "Trigger Level", 1, measure([](MeasurementConfig& m){ m.triggerLevel = -2.5; }),
		"-2.500", none, sm, "triggerLevel", -2.5 };
	r << Mapping{ "trigger level 0.0001 kept", 0, "Trigger Level", 1, measure([](MeasurementConfig& m){ m.triggerLevel = 0.0001; }),
		"0.000", none, sm, "triggerLevel", 0.0001 };
	r << Mapping{ "trigger level 0.0001 edited", 0, "Trigger Level", 1, measure([](MeasurementConfig& m){ m.triggerLevel = 0.0001; }),
		"0.000", "0.25", sm, "triggerLevel", 0.25 };
	r << Mapping{ "capture 3,000,000,000 kept", 0, "Capture Duration", 1, measure([](MeasurementConfig& m){ m.numSamples2 = 3000000000u; }),
		"2147483648 samples", none, sm, "numSamples2", 3000000000.0 };
	r << Mapping{ "capture 3,000,000,000 edited", 0, "Capture Duration", 1, measure([](MeasurementConfig& m){ m.numSamples2 = 3000000000u; }),
		"2147483648 samples", "8000", sm, "numSamples2", 8000 };
	r << Mapping{ "peak filter 150", 0, "Peak Filter", 1, measure([](MeasurementConfig& m){ m.peakFilter = 150; }),
		"150", none, sm, "peakFilter", 150 };
	r << Mapping{ "peak filter 255 entered", 0, "Peak Filter", 1, measure([](MeasurementConfig& m){ m.peakFilter = 3; }),
		"3", "255", sm, "peakFilter", 255 };
	r << Mapping{ "trigger delay -3", 0, "Trigger Delay (seconds)", 1, measure([](MeasurementConfig& m){ m.triggerDelay = -3; }),
		"-3", none, sm, "triggerDelay", -3 };


	r << Mapping{ "ModeInternal kept", 2, "Autonomous Mode", 1, config([](Configuration& c){ c.mode = ModeInternal; }),
		"", none, sc, "mode", 3 };
	r << Mapping{ "ModeSleep", 2, "Autonomous Mode", 1, config([](Configuration& c){ c.mode = ModeSleep; }),
		"Sleep", none, sc, "mode", 4 };
	r << Mapping{ "name of 20 characters", 2, "Unit Name", 1, config([](Configuration& c){ strcpy(c.name, "unit"); }),
		"unit", "ABCDEFGHIJKLMNOPQRST", sc, "name", "ABCDEFGHIJKLMNO" };
	r << Mapping{ "SecurityModeConfig kept", 2, "Security Mode", 1, config([](Configuration& c){ c.securityMode = SecurityModeConfig; }),
		"", none, sc, "securityMode", 1 };
	r << Mapping{ "digital mode", 2, "Digital Mode", 1, config([](Configuration& c){ c.digitalMode = DigitalModeSyncSlave; }),
		"SyncSlave", "InOut", sc, "digitalMode", 2 };

	r << Mapping{ "AwgModeArbitrary kept", 3, "Mode", 1, awg([](AwgConfig& a){ a.mode = AwgModeArbitrary; }),
		"", none, sa, "mode", 8 };
	r << Mapping{ "awg output", 3, "Output", 1, awg([](AwgConfig& a){ a.output = AwgOutputAO1; }),
		"AO 1", none, sa, "output", 2 };
	r << Mapping{ "awg frequency", 3, "Frequency", 1, awg([](AwgConfig& a){ a.frequency = 1234.5f; }),
		"1234.500000", "250.25", sa, "frequency", 250.25 };
	r << Mapping{ "awg frequency abc", 3, "Frequency", 1, awg([](AwgConfig& a){ a.frequency = 1234.5f; }),
		"1234.500000", "abc", sa, "frequency", 0 };
	r << Mapping{ "awg amplitude finer than shown, kept", 3, "Amplitude", 1, awg([](AwgConfig& a){ a.amplitude = 1e-7f; }),
		"0.000000", none, sa, "amplitude", float32(1e-7) };

	r << Mapping{ "alarm level -2.5", 4, "Alarm2", 3, config([](Configuration& c){ c.alarms[2].levelHigh = -2.5f; }),
		"-2.500", none, sc, "alarms[2].levelHigh", -2.5 };
	r << Mapping{ "alarm level 0.0001 kept", 4, "Alarm2", 2, config([](Configuration& c){ c.alarms[2].levelLow = 0.0001f; }),
		"0.000", none, sc, "alarms[2].levelLow", float32(0.0001) };
	r << Mapping{ "alarm level 0.0001 edited", 4, "Alarm2", 2, config([](Configuration& c){ c.alarms[2].levelLow = 0.0001f; }),
		"0.000", "-1.5", sc, "alarms[2].levelLow", -1.5 };
	r << Mapping{ "alarm mode", 4, "Alarm7", 1, config([](Configuration& c){ c.alarms[7].mode = AlarmModeRange; }),
		"Range", "Low", sc, "alarms[7].mode", 2 };
	r << Mapping{ "alarm output channel", 4, "Alarm0", 5, config([](Configuration& c){ c.alarms[0].outputChannel = 6; }),
		"6", none, sc, "alarms[0].outputChannel", 6 };

	r << Mapping{ "mqtt port abc", 5, "MQTT Server Port", 1, config([](Configuration& c){ c.mqttPort = 1883; }),
		"1883", "abc", sc, "mqttPort", 0 };
	r << Mapping{ "mqtt mode", 5, "MQTT Mode", 1, config([](Configuration& c){ c.mqttMode = EventModeSecond; }),
		"On Data", none, sc, "mqttMode", 2 };
	r << Mapping{ "mqtt server", 5, "MQTT Server", 1, config([](Configuration& c){ strcpy(c.mqttServer, "old"); }),
		"old", "mqtt.example", sc, "mqttServer", "mqtt.example" };

	r << Mapping{ "mask 192.168.1.300 kept", 6, "Network Mask", 1, config([](Configuration& c){ c.networkMask = 0xFFFFFF00; }),
		"255.255.255.0", "192.168.1.300", sc, "networkMask", double(0xFFFFFF00u) };
	r << Mapping{ "address 10.0.0.1", 6, "Network Address", 1, config([](Configuration& c){ c.networkAddress = 0xC0A80001; }),
		"192.168.0.1", "10.0.0.1", sc, "networkAddress", double(0x0A000001) };
	r << Mapping{ "gateway kept", 6, "Network Gateway", 1, config([](Configuration& c){ c.networkGateway = 0xC0A800FE; }),
		"192.168.0.254", none, sc, "networkGateway", double(0xC0A800FEu) };
	r << Mapping{ "network mode", 6, "Network Mode", 1, config([](Configuration& c){ c.networkMode = NetworkModeManual; }),
		"Manual", "DHCP", sc, "networkMode", 1 };

	r << Mapping{ "WifiModeAp kept", 7, "Wifi Mode", 1, config([](Configuration& c){ c.wifiMode = WifiModeAp; }),
		"", none, sc, "wifiMode", 2 };
	r << Mapping{ "access point of 40 characters", 7, "Wifi Access Point Name", 1, config([](Configuration& c){ strcpy(c.wifiAp0, "ap"); }),
		"ap", repeat("w", 40), sc, "wifiAp0", repeat("w", 31) };
	return r;
}

}

void TestConfig::mappings_data(){
	QTest::addColumn<int>("row");
	QList<Mapping>	rows = mappingRows();

	for(int i = 0; i < rows.size(); i++)
		QTest::newRow(qPrintable(QString("%1 %2").arg(rows[i].name).arg(rows[i].sent.toVariant().toString()))) << i;
}

void TestConfig::mappings(){
	QFETCH(int, row);
	const Mapping	m = mappingRows()[row];

	// One unit and one window for every row.
	if(!omapGui){
		QVERIFY(omapSim.start(address(1), { "--log-calls" }));
		omapGui = connectedGui(omapSim);
		QVERIFY(omapGui->isConnected());
	}
	Gui*		gui = omapGui.get();
	WConfig*	page = gui->configPage();
	QWidget*	w = field(page, m.subPage, m.label, m.column);
	QPushButton*	save = pageButton(page, m.subPage, "Save");
	int		mark = omapSim.calls(m.call).size();

	QVERIFY(w);
	QVERIFY(save);
	page->subPageList()->setCurrentRow(m.subPage);
	m.seed(gui->control());
	page->update();
	QCOMPARE(shown(w), m.shown);
	if(!m.edit.isNull())
		edit(w, m.edit);
	// "Save" sends the record; the widgets reach it with any edit of the
	// sub-page (the measurement's also through the tool bar): an edit
	// elsewhere must leave the value as it was.
	if(m.subPage == WConfig::PageMeasurement){
		edit(field(page, 0, m.label == QString("Description") ? "Repeat Period" : "Description"), "unrelated");
		edit(tool<QWidget>(gui, "Trigger channel"), QString::number(row % 10));
	}
	QTest::mouseClick(save, Qt::LeftButton);
	QVERIFY(omapSim.waitCalls(m.call, mark, 1));
	QJsonValue	sent = member(omapSim.calls(m.call)[mark].args[recordArg(m.call)].toObject(), m.path);
	QCOMPARE(sent.toVariant(), m.sent.toVariant());
	if(QString(m.call) == "setMeasurementConfig")
		QCOMPARE(omapSim.calls(m.call)[mark].args["save"].toBool(), true);
	if(QString(m.call) == "setAwgConfig")
		QCOMPARE(omapSim.calls(m.call)[mark].args["save"].toBool(), true);
}

// "Demo" saved: the unit gets ModeDemo1 and the next capture is continuous at 4000 samples/s.
void TestConfig::demoModeSetsTheMeasurement(){
	Sim			sim;

	QVERIFY(sim.start(address(2), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = connectedGui(sim, WConfig::PageGeneral);
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;
	int			mark = sim.calls("setConfig").size();

	m.measureMode = MeasureModeOneShot;
	m.sampleRate = 128000.0;
	page->update();
	edit(field(page, 2, "Autonomous Mode"), "Demo");
	QTest::mouseClick(pageButton(page, 2, "Save"), Qt::LeftButton);
	QVERIFY(sim.waitCalls("setConfig", mark, 1));
	QCOMPARE(sim.calls("setConfig")[mark].args["config"].toObject()["mode"].toInt(), int(ModeDemo1));
	QCOMPARE(int(m.measureMode), int(MeasureModeContinuous));
	QCOMPARE(m.sampleRate, 4000.0);
	QCOMPARE(shown(field(page, 0, "Measure Mode")), QString("Continuous"));
	QCOMPARE(shown(tool<BWEditComboBox>(gui.get(), "Sample rate")), QString("4000.0"));

	// "Cancel" shows the cached record again.
	edit(field(page, 2, "Unit Name"), "unsaved");
	QTest::mouseClick(pageButton(page, 2, "Cancel"), Qt::LeftButton);
	QCOMPARE(shown(field(page, 2, "Unit Name")), QString(gui->control().oconfig.name));
	QCOMPARE(sim.calls("setConfig").size(), mark + 1);
}

void TestConfig::unitFactors(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;
	WEditNumberWithUnits*	chunk = qobject_cast<WEditNumberWithUnits*>(field(page, 0, "Chunk Duration"));
	WEditNumberWithUnits*	bar = tool<WEditNumberWithUnits>(gui.get(), "Duration");
	const struct { const char* unit; float factor; } factors[] = {
		{ "samples", 1.0f }, { "micro seconds", 0.004f }, { "seconds", 4000.0f }, { "minutes", 240000.0f },
		{ "hours", 14400000.0f }, { "Hz", -4000.0f }, { "kHz", -4.0f } };

	QVERIFY(chunk);
	QVERIFY(bar);
	m.sampleRate = 4000.0;
	m.numSamples0 = 8000;
	page->update();
	for(WEditNumberWithUnits* w : { chunk, bar, qobject_cast<WEditNumberWithUnits*>(field(page, 0, "Capture Duration")) }){
		QStringList	units;
		for(int i = 0; i < w->unitBox()->count(); i++)
			units << w->unitBox()->itemText(i);
		QCOMPARE(units, QStringList({ "samples", "micro seconds", "seconds", "minutes", "hours", "Hz", "kHz" }));
		for(const auto& f : factors)
			QCOMPARE(w->unitFactor(f.unit), f.factor);
	}
	// 8000 samples at 4000 Hz: 2 s, a period of 0.5 Hz.
	QCOMPARE(shown(chunk), QString("8000 samples"));
	chunk->setUnit("seconds");
	QCOMPARE(shown(chunk), QString("2 seconds"));
	chunk->setUnit("Hz");
	QCOMPARE(shown(chunk), QString("0.500 Hz"));
	// Typing 2 in seconds is 8000 samples.
	m.numSamples0 = 1;
	page->update();
	chunk->setUnit("seconds");
	edit(chunk, "2");
	QCOMPARE(m.numSamples0, 8000u);
	QCOMPARE(shown(bar), QString("8000 samples"));
	bar->setUnit("seconds");

	// A new rate: the factors follow, the count stays, both durations show it anew.
	edit(field(page, 0, "Sample Rate (Hz)"), "8000.0");
	QCOMPARE(m.sampleRate, 8000.0);
	QCOMPARE(m.numSamples0, 8000u);
	QCOMPARE(chunk->unitFactor("seconds"), 8000.0f);
	QCOMPARE(shown(chunk), QString("1 seconds"));
	QCOMPARE(shown(bar), QString("1 seconds"));
	QCOMPARE(page->numSamples(), 8000);
	// Changed on the tool bar, the same.
	edit(tool<BWEditComboBox>(gui.get(), "Sample rate"), "2000.0");
	QCOMPARE(shown(chunk), QString("4 seconds"));
	QCOMPARE(shown(bar), QString("4 seconds"));
	QCOMPARE(page->sampleRate(), 2000.0);
}

void TestConfig::toolBarAndSubPageInStep(){
	Sim			sim;

	// A unit of 16 channels, for the trigger channels.
	QVERIFY(sim.start(address(9), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = connectedGui(sim);
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;
	const struct { const char* label; const char* tip; const char* a; const char* b; } twins[] = {
		{ "Measure Mode", "Measure mode", "Repeat", "Continuous" },
		{ "Trigger Mode", "Trigger mode", "Negitive", "Positive" },
		{ "Trigger Channel", "Trigger channel", "7", "12" },
		{ "Trigger Level", "Trigger level", "-1.5", "2.25" },
		{ "Sample Rate (Hz)", "Sample rate", "16000.0", "10.0" },
		{ "Chunk Duration", "Duration", "5000", "123" },
	};

	for(const auto& t : twins){
		QWidget*	sub = field(page, 0, t.label);
		QWidget*	bar = tool<QWidget>(gui.get(), t.tip);

		QVERIFY2(sub && bar, t.label);
		edit(sub, t.a);
		QCOMPARE(shown(bar), shown(sub));
		edit(bar, t.b);
		QCOMPARE(shown(sub), shown(bar));
	}
	QCOMPARE(int(m.measureMode), int(MeasureModeContinuous));
	QCOMPARE(int(m.triggerMode), int(TriggerModePositive));
	QCOMPARE(int(m.triggerChannel), 12);
	QCOMPARE(m.triggerLevel, 2.25);
	QCOMPARE(m.sampleRate, 10.0);
	QCOMPARE(m.numSamples0, 123u);
	// Neither sends the settings to the unit, and no box said anything.
	QCOMPARE(sim.calls("setMeasurementConfig").size(), 0);
	gui->show();
	testScreenshot(gui.get(), "toolbar_in_step");
}

// The trigger channel is one of the connected units' channels, on the
// sub-page and the tool bar alike: their count follows each connect and
// disconnect.
void TestConfig::triggerChannelFollowsTheUnits(){
	Sim			one;
	Sim			two;

	QVERIFY(one.start(address(10), { "--channels", "8" }));
	QVERIFY(two.start(address(11), { "--units", "2" }));
	const struct { QStringList units; int last; } cases[] = {
		{ {}, 0 },
		{ { one.url() }, 7 },
		{ { two.url(), "vrexn://" + address(11, 1) }, 31 },
	};

	for(const auto& c : cases){
		std::unique_ptr<Gui>	gui = makeGui(c.units);
		WConfig*		page = gui->configPage();
		QSpinBox*		sub = qobject_cast<QSpinBox*>(field(page, 0, "Trigger Channel"));
		QSpinBox*		bar = tool<QSpinBox>(gui.get(), "Trigger channel");

		if(!c.units.isEmpty())
			gui->unitsConnect(true);
		QCOMPARE(gui->control().numChannels(), BUInt(c.units.isEmpty() ? 0 : c.last + 1));
		QCOMPARE(sub->minimum(), 0);
		QCOMPARE(sub->maximum(), c.last);
		QCOMPARE(bar->maximum(), c.last);
		// The operator cannot pick a channel past the last.
		if(!c.units.isEmpty()){
			edit(bar, QString::number(c.last));
			QCOMPARE(int(gui->control().omeasurementConfig.triggerChannel), c.last);
			edit(sub, QString::number(c.last + 1));
			QCOMPARE(sub->value(), c.last);
			QCOMPARE(int(gui->control().omeasurementConfig.triggerChannel), c.last);
		}
		// A channel that is none of them stays in the record until the
		// operator picks one.
		gui->control().omeasurementConfig.triggerChannel = 40;
		page->update();
		QCOMPARE(sub->value(), c.last);
		QCOMPARE(bar->value(), c.last);
		edit(field(page, 0, "Description"), "unrelated");
		QCOMPARE(int(gui->control().omeasurementConfig.triggerChannel), 40);
		if(c.units.isEmpty())
			continue;
		gui->unitsConnect(false);
		QCOMPARE(sub->maximum(), 0);
		QCOMPARE(bar->maximum(), 0);
	}
}

void TestConfig::guardWhileRunning(){
	Sim			sim;
	ModalWatcher		watcher;

	QVERIFY(sim.start(address(3), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = connectedGui(sim);
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;

	m.sampleRate = 1000.0;
	m.measureMode = MeasureModeContinuous;
	gui->run();
	QVERIFY(gui->isRunning());
	MeasurementConfig	before = m;
	int			mark = sim.calls("setMeasurementConfig").size();

	// Sub-page, tool bar, a keystroke in "Description", "Save": a box each, the record kept.
	for(int k = 0; k < 4; k++)
		watcher.answer("OK");
	edit(field(page, 0, "Measure Mode"), "One Shot");
	edit(tool<QWidget>(gui.get(), "Sample rate"), "8000.0");
	QTest::keyClick(qobject_cast<QLineEdit*>(field(page, 0, "Description")), Qt::Key_Z);
	QTest::mouseClick(pageButton(page, 0, "Save"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 4);
	for(const ModalWatcher::Box& b : watcher.boxes()){
		QCOMPARE(b.title, QString("Error"));
		QCOMPARE(b.text, QString("Cannot change measurement configuration while measurement is running"));
	}
	QVERIFY(!memcmp(&before, &m, sizeof(m)));
	QCOMPARE(shown(field(page, 0, "Measure Mode")), QString("Continuous"));
	QCOMPARE(shown(tool<QWidget>(gui.get(), "Sample rate")), QString("1000.0"));
	QCOMPARE(shown(field(page, 0, "Description")), QString());
	QCOMPARE(sim.calls("setMeasurementConfig").size(), mark);
	gui->doStop();
	QVERIFY(!gui->isRunning());
	edit(field(page, 0, "Measure Mode"), "One Shot");
	QCOMPARE(int(m.measureMode), int(MeasureModeOneShot));
	QCOMPARE(watcher.count(), 4);
}

void TestConfig::measurementSaveAndRead(){
	Sim			sim;
	Sim			refusing;
	ModalWatcher		watcher;

	// Without a unit "Save" says so (the keys are written all the same);
	// "Read" says nothing.
	{
		std::unique_ptr<Gui>	alone = makeGui();

		alone->control().omeasurementConfig.numSamples0 = 2468;
		watcher.answer("OK");
		QTest::mouseClick(pageButton(alone->configPage(), 0, "Save"), Qt::LeftButton);
		QCOMPARE(watcher.count(), 1);
		QCOMPARE(watcher.box(0).title, QString("Error"));
		QCOMPARE(watcher.box(0).text, QString("Cannot set Measurement: Not connected"));
		QCOMPARE(alone->settings().value("configMeasurement/numSamples0").toUInt(), 2468u);
		QTest::mouseClick(pageButton(alone->configPage(), 0, "Read"), Qt::LeftButton);
		QCOMPARE(watcher.count(), 1);
		QCOMPARE(alone->control().omeasurementConfig.numSamples0, 2468u);
		watcher.clear();
	}

	QVERIFY(sim.start(address(4), { "--log-calls", "--set", "MeasurementConfig.sampleRate=32000",
		"--set", "MeasurementConfig.numSamples0=777", "--set", "MeasurementConfigSaved.numSamples0=5" }));
	std::unique_ptr<Gui>	gui = connectedGui(sim);
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;

	// "Read": the unit's current (not saved) settings.
	m.numSamples0 = 1;
	QTest::mouseClick(pageButton(page, 0, "Read"), Qt::LeftButton);
	QCOMPARE(m.numSamples0, 777u);
	QCOMPARE(shown(field(page, 0, "Sample Rate (Hz)")), QString("32000.0"));
	QCOMPARE(sim.calls("getMeasurementConfig").last().args["saved"].toBool(), false);

	// "Save": saved on the unit, the settings keys written first.
	int	mark = sim.calls("setMeasurementConfig").size();
	QTest::mouseClick(pageButton(page, 0, "Save"), Qt::LeftButton);
	QVERIFY(sim.waitCalls("setMeasurementConfig", mark, 1));
	QCOMPARE(sim.calls("setMeasurementConfig")[mark].args["measurementConfig"].toObject()["numSamples0"].toInt(), 777);
	QCOMPARE(gui->settings().value("configMeasurement/numSamples0").toUInt(), 777u);
	QCOMPARE(watcher.count(), 0);

	// A unit that refuses: the box with its text; the keys are written all the same.
	QVERIFY(refusing.start(address(4, 1), { "--error-text", "18" }));
	gui = connectedGui(refusing);
	page = gui->configPage();
	gui->control().omeasurementConfig.numSamples0 = 4321;
	gui->settings().remove("configMeasurement");
	watcher.answer("OK");
	QTest::mouseClick(pageButton(page, 0, "Save"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).title, QString("Error"));
	QVERIFY2(watcher.box(0).text.startsWith("Cannot set Measurement: E"), qPrintable(watcher.box(0).text));
	QCOMPARE(gui->settings().value("configMeasurement/numSamples0").toUInt(), 4321u);
}

void TestConfig::wifiPassword(){
	Sim			sim;
	Sim			refusing;
	ModalWatcher		watcher;
	const QString		pw = "Se,cr\"et 42";

	// Without a unit: refused with a box, the password kept for the next "Save".
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	QLineEdit*		pwEdit = qobject_cast<QLineEdit*>(field(page, 7, "Wifi Access Point Password"));
	edit(pwEdit, pw);
	QVERIFY(page->wifiPasswordEdited());
	page->update();
	QCOMPARE(pwEdit->text(), pw);
	watcher.answer("OK");
	page->configChange();
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).title, QString("Error"));
	QCOMPARE(watcher.box(0).text, QString("Password: Not connected"));
	QVERIFY(page->wifiPasswordEdited());
	QCOMPARE(pwEdit->text(), pw);

	// A unit that refuses it: the box with its text, no configuration sent, the flag kept.
	QVERIFY(refusing.start(address(5, 1), { "--log-calls", "--error-text", "4" }));
	gui = connectedGui(refusing, WConfig::PageWifi);
	page = gui->configPage();
	pwEdit = qobject_cast<QLineEdit*>(field(page, 7, "Wifi Access Point Password"));
	int	mark = refusing.calls().size();
	edit(pwEdit, pw);
	watcher.answer("OK");
	QTest::mouseClick(pageButton(page, 7, "Save"), Qt::LeftButton);
	QCOMPARE(watcher.count(), 2);
	QVERIFY2(watcher.box(1).text.startsWith("Password: EEEE"), qPrintable(watcher.box(1).text));
	QCOMPARE(callNames(refusing, mark), QStringList({ "changePassword" }));
	QVERIFY(page->wifiPasswordEdited());

	// Accepted: the password first (old one empty), then the configuration; the field emptied.
	QVERIFY(sim.start(address(5), { "--log-calls" }));
	gui = connectedGui(sim, WConfig::PageWifi);
	page = gui->configPage();
	pwEdit = qobject_cast<QLineEdit*>(field(page, 7, "Wifi Access Point Password"));
	mark = sim.calls().size();
	edit(pwEdit, pw);
	QTest::mouseClick(pageButton(page, 7, "Save"), Qt::LeftButton);
	QCOMPARE(callNames(sim, mark), QStringList({ "changePassword", "setConfig" }));
	QJsonObject	a = callsSince(sim, mark)[0].args;
	QCOMPARE(a["userid"].toString(), QString("wifiAp0"));
	QCOMPARE(a["oldPassword"].toString(), QString(""));
	QCOMPARE(a["newPassword"].toString(), QString("********"));
	QCOMPARE(pwEdit->text(), QString());
	QVERIFY(!page->wifiPasswordEdited());
	// The next "Save" sends the configuration alone.
	mark = sim.calls().size();
	QTest::mouseClick(pageButton(page, 7, "Save"), Qt::LeftButton);
	QCOMPARE(callNames(sim, mark), QStringList({ "setConfig" }));
	QCOMPARE(watcher.count(), 2);
}

void TestConfig::unitCommands(){
	Sim			sim;
	ModalWatcher		watcher;

	QVERIFY(sim.start(address(6), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = connectedGui(sim, WConfig::PageGeneral);
	WConfig*		page = gui->configPage();
	auto			press = [&](int subPage, const char* text){
		page->subPageList()->setCurrentRow(subPage);
		QPushButton*	b = pageButton(page, subPage, text);
		QVERIFY2(b, text);
		QTest::mouseClick(b, Qt::LeftButton);
	};
	int			mark;

	// "Set Time": the host's clock, to the microsecond.
	mark = sim.calls().size();
	double	before = nowSeconds();
	press(2, "Set Time");
	double	after = nowSeconds();
	QVERIFY(sim.waitCalls("sendTime", 0, 1));
	QCOMPARE(callNames(sim, mark), QStringList({ "sendTime" }));
	double	sent = sim.calls("sendTime").last().args["time"].toDouble() / 1e6;
	QVERIFY2(sent >= before - 0.001 && sent <= after + 0.001, qPrintable(QString::number(sent - before)));

	// "Start Autonomous": the cached record's mode, not the combo's unsaved choice.
	gui->control().oconfig.mode = ModeSleep;
	page->update();
	edit(field(page, 2, "Autonomous Mode"), "Run");
	mark = sim.calls().size();
	press(2, "Start Autonomous");
	QCOMPARE(callNames(sim, mark), QStringList({ "setMode" }));
	QCOMPARE(sim.calls("setMode").last().args["mode"].toInt(), int(ModeSleep));

	// "Clear Alarms": every alarm.
	mark = sim.calls().size();
	press(4, "Clear Alarms");
	QCOMPARE(callNames(sim, mark), QStringList({ "alarmsClear" }));
	QCOMPARE(sim.calls("alarmsClear").last().args["bits"].toDouble(), 4294967295.0);

	// "Calibrate DC": No sends nothing; Yes stops the capture and sends the step.
	mark = sim.calls().size();
	watcher.answer("No");
	press(2, "Calibrate DC");
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).title, QString("Question"));
	QCOMPARE(watcher.box(0).text, QString("Are you sure you want to calibrate the ADC offsets?"));
	QCOMPARE(watcher.box(0).buttons.size(), 2);
	QVERIFY(watcher.box(0).buttons.contains("Yes"));
	QVERIFY(watcher.box(0).buttons.contains("No"));
	QCOMPARE(callNames(sim, mark), QStringList());
	watcher.answer("Yes");
	press(2, "Calibrate DC");
	QCOMPARE(callNames(sim, mark), QStringList({ "setMode", "sendDataEnable", "calibrate" }));
	QList<Sim::Call>	c = callsSince(sim, mark);
	QCOMPARE(c[0].args["mode"].toInt(), int(ModeIdle));
	QCOMPARE(c[1].args["sendSet"].toInt(), 0);
	QJsonObject	info = c[2].args["calibInfo"].toObject();
	QCOMPARE(info["stage"].toInt(), 3);
	QCOMPARE(info["calibrateFrequency"].toDouble(), 100.0);
	QCOMPARE(info["calibrateTime"].toDouble(), 1.0);
	QCOMPARE(info["calibrateAmplitude"].toDouble(), 0.0);
	QVERIFY(gui->isConnected());

	// The boot loader and a factory reset: No keeps the unit; Yes sends the reset and gives the connection up.
	const struct { int subPage; const char* button; const char* question; bool boot; bool reset; } resets[] = {
		{ -1, 0, "Are you sure you want to set master unit into firmware update mode?", true, false },
		{ 2, "Factory Reset", "Are you sure you want to factory reset the master unit?", false, true },
	};
	for(const auto& r : resets){
		if(!gui->isConnected())
			gui->unitsConnect(true);
		QVERIFY(gui->isConnected());
		watcher.clear();
		watcher.answer("No");
		watcher.answer("Yes");
		for(int k = 0; k < 2; k++){
			mark = sim.calls().size();
			if(r.button)
				press(r.subPage, r.button);
			else
				page->startBootloader();
			QCOMPARE(watcher.count(), k + 1);
			QCOMPARE(watcher.box(k).text, QString(r.question));
			if(k == 0){
				QCOMPARE(callNames(sim, mark), QStringList());
				QVERIFY(gui->isConnected());
			}
		}
		QCOMPARE(callNames(sim, mark), QStringList({ "setMode", "sendDataEnable", "factoryReset" }));
		QCOMPARE(sim.calls().last().args["bootLoader"].toBool(), r.boot);
		QCOMPARE(sim.calls().last().args["resetConfig"].toBool(), r.reset);
		QVERIFY(!gui->isConnected());
		QCOMPARE(gui->control().unitsConnectedNum(), 0u);
	}

	// "Reboot": the page says so, the buttons go off, the unit reboots and the connection goes.
	gui->unitsConnect(true);
	QProgressBar*	progress = page->firmwareProgress();
	progress->setValue(40);
	mark = sim.calls().size();
	page->reboot();
	QCOMPARE(page->firmwareStatus()->text(), QString("Rebooting Kaltrion unit. Reconnect once restarted"));
	QCOMPARE(progress->value(), 0);
	QVERIFY(!pageButton(page, 8, "Reboot")->isEnabled());
	QCOMPARE(callNames(sim, mark), QStringList({ "setMode", "sendDataEnable", "factoryReset" }));
	QCOMPARE(sim.calls().last().args["resetConfig"].toBool(), false);
	QCOMPARE(sim.calls().last().args["bootLoader"].toBool(), false);
	QVERIFY(!gui->isConnected());
	QCOMPARE(watcher.unexpected(), 0);
}

void TestConfig::rebootWithoutUnitChangesNothing(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	ModalWatcher		watcher;

	page->firmwareProgress()->setValue(40);
	page->firmwareStatus()->setText("Firmware upload complete, reboot to install");
	page->reboot();
	QCOMPARE(page->firmwareProgress()->value(), 40);
	QCOMPARE(page->firmwareStatus()->text(), QString("Firmware upload complete, reboot to install"));
	// Without a unit the commands send nothing, and a "Yes" changes nothing.
	watcher.answer("Yes");
	page->factoryReset();
	QCOMPARE(watcher.count(), 1);
	QVERIFY(!gui->isConnected());
}

// The versions come once with the connection and then once a second while
// the page is shown; typing, saving and switching sub-pages make no other call.
void TestConfig::versionsAndNoCallsWhileTyping(){
	Sim			sim;

	QVERIFY(sim.start(address(7), { "--log-calls", "--set", "NodeInfo.softwareVersion.ver0=3",
		"--set", "NodeInfo.softwareVersion.ver1=14", "--set", "NodeInfo.softwareVersion.ver2=159",
		"--set", "NodeInfo.wifiVersion.ver2=7" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WConfig*		page = gui->configPage();
	TextBox*		software = dynamic_cast<TextBox*>(field(page, 8, "Software Version"));
	TextBox*		wifi = dynamic_cast<TextBox*>(field(page, 8, "Wifi Version"));

	gui->show();
	gui->unitsConnect(true);
	QCOMPARE(software->text(), QString("3.14.159"));
	QCOMPARE(wifi->text(), QString("1.0.7"));

	// Typing into "Description", the tool bar, switching sub-pages, "Cancel",
	// the page's every refresh: no unit call.
	int		mark = sim.calls().size();
	QLineEdit*	description = qobject_cast<QLineEdit*>(field(page, 0, "Description"));
	QTest::keyClicks(description, "a run of 30 typed characters!");
	edit(tool<QWidget>(gui.get(), "Trigger channel"), "3");
	for(int p = 0; p < WConfig::PageNum; p++)
		page->subPageList()->setCurrentRow(p);
	QTest::mouseClick(pageButton(page, 2, "Cancel"), Qt::LeftButton);
	for(int type = 0; type < 3; type++)
		page->update(type);
	QCOMPARE(QString(gui->control().omeasurementConfig.description), QString("a run of 30 typed characters!"));
	QStringList	names;
	for(const Sim::Call& c : sim.calls().mid(mark))
		names << c.name;
	names.removeAll("getStatus");		// the window's own poll
	QCOMPARE(names, QStringList());

	// Shown: the versions once a second; hidden: not at all.
	gui->tabs()->setCurrentWidget(page);
	mark = sim.calls("getInformation").size();
	QVERIFY(sim.waitCalls("getInformation", mark, 2, 5000));
	// The Units page, which polls nothing of its own.
	gui->tabs()->setCurrentWidget(gui->tabs()->widget(1));
	QTest::qWait(100);
	mark = sim.calls("getInformation").size();
	QTest::qWait(1500);
	QCOMPARE(sim.calls("getInformation").size(), mark);

	// Disconnected: the boxes go empty, without a call.
	gui->unitsConnect(false);
	QCOMPARE(software->text(), QString());
}

void TestConfig::settingsStore(){
	const QString	docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
	QString		dir;

	{
		std::unique_ptr<Gui>	gui = makeGui();
		WConfig*		page = gui->configPage();
		Control&		c = gui->control();

		// An empty store: the documents folder, no saving, the default names, "kaltr".
		QCOMPARE(shown(field(page, 1, "File directory")->findChild<QLineEdit*>()), docs);
		QCOMPARE(shown(field(page, 1, "Save raw sample data to file")), QString("unchecked"));
		QCOMPARE(shown(field(page, 1, "Save processed data to file")), QString("unchecked"));
		QCOMPARE(shown(field(page, 1, "Raw File name")), QString("kaltrion_data_%{datetime}"));
		QCOMPARE(shown(field(page, 1, "Processed File name")), QString("kaltrion_dataproc_%{datetime}"));
		QCOMPARE(shown(field(page, 1, "Raw File type")), QString("kaltr"));
		QCOMPARE(shown(field(page, 1, "Processed File type")), QString("kaltr"));
		QCOMPARE(c.ofileSaveRaw.save, false);
		QCOMPARE(c.ofileSaveRaw.dir, BString(QFile::encodeName(docs).constData()));
		QCOMPARE(c.ofileSaveProc.name, BString("kaltrion_dataproc_%{datetime}"));
		QCOMPARE(c.ofileSaveProc.type, BString("kaltr"));

		// Every change reaches the controller at once.
		edit(field(page, 1, "Save raw sample data to file"), "");
		edit(field(page, 1, "Raw File type"), "csv_with_header");
		edit(field(page, 1, "Processed File name"), "p_%{datetime}_x");
		edit(field(page, 1, "Processed File type"), "tdms");
		edit(field(page, 1, "File directory")->findChild<QLineEdit*>(), "/tmp/data files");
		QCOMPARE(c.ofileSaveRaw.save, true);
		QCOMPARE(c.ofileSaveRaw.type, BString("csv_with_header"));
		QCOMPARE(c.ofileSaveRaw.dir, BString("/tmp/data files"));
		QCOMPARE(c.ofileSaveProc.dir, BString("/tmp/data files"));
		QCOMPARE(c.ofileSaveProc.name, BString("p_%{datetime}_x"));
		QCOMPARE(c.ofileSaveProc.type, BString("tdms"));
		QCOMPARE(c.ofileSaveProc.save, false);

		MeasurementConfig&	m = c.omeasurementConfig;
		m.measureMode = MeasureModeRepeat;
		m.triggerMode = TriggerModeNegative;
		m.triggerChannel = 9;
		m.triggerLevel = -2.5;
		m.triggerDelay = -4;
		m.sampleRate = 250.0;
		m.numSamples0 = 8000;
		m.numSamples1 = 13;
		m.numSamples2 = 3000000000u;
		m.measurePeriod = 60;
		// The data-file sub-page's "Save" writes the keys.
		page->subPageList()->setCurrentRow(WConfig::PageFiles);
		gui->show();
		QTest::mouseClick(pageButton(page, 1, "Save"), Qt::LeftButton);
		gui->settings().sync();
	}

	// The store as another program reads it.
	QString		conf = QSettings("Tarq", "Kaltrion-gui").fileName();
	QProcess	python;
	python.start("/usr/bin/python3", { "-c",
		"import configparser, sys\n"
		"c = configparser.ConfigParser(interpolation=None)\n"
		"c.optionxform = str\n"
		"c.read(sys.argv[1])\n"
		"for s in ('configMeasurement', 'General'):\n"
		"    for k, v in c.items(s):\n"
		"        print('%s/%s=%s' % (s, k, v))\n", conf });
	QVERIFY(python.waitForFinished(30000));
	QCOMPARE(python.exitCode(), 0);
	QStringList	lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
	lines.sort();
	QStringList	expect = {
		"configMeasurement/measureMode=2", "configMeasurement/triggerMode=2", "configMeasurement/triggerConfig=0",
		"configMeasurement/triggerChannel=9", "configMeasurement/triggerLevel=-2.5", "configMeasurement/triggerDelay=-4",
		"configMeasurement/sampleRate=250", "configMeasurement/numSamples0=8000", "configMeasurement/numSamples1=13",
		"configMeasurement/numSamples2=3000000000", "configMeasurement/measurePeriod=60",
		"General/fileDir=/tmp/data files", "General/fileRawSave=1", "General/fileRawName=kaltrion_data_%{datetime}",
		"General/fileRawType=csv_with_header", "General/fileProcSave=0", "General/fileProcName=p_%{datetime}_x",
		"General/fileProcType=tdms" };
	expect.sort();
	QCOMPARE(lines, expect);

	// A new start restores them into the controller.
	std::unique_ptr<Gui>	gui = makeGui({}, true);
	Control&		c = gui->control();
	QCOMPARE(c.ofileSaveRaw.save, true);
	QCOMPARE(c.ofileSaveRaw.dir, BString("/tmp/data files"));
	QCOMPARE(c.ofileSaveRaw.name, BString("kaltrion_data_%{datetime}"));
	QCOMPARE(c.ofileSaveRaw.type, BString("csv_with_header"));
	QCOMPARE(c.ofileSaveProc.save, false);
	QCOMPARE(c.ofileSaveProc.dir, BString("/tmp/data files"));
	QCOMPARE(c.ofileSaveProc.name, BString("p_%{datetime}_x"));
	QCOMPARE(c.ofileSaveProc.type, BString("tdms"));

	// A type the combo does not offer reads as its first entry.
	gui->settings().setValue("fileRawType", "xls");
	gui->configPage()->configRead();
	QCOMPARE(c.ofileSaveRaw.type, BString("kaltr"));
}

// A folder named outside Latin-1 reaches the controller in the file system's
// encoding, and a capture writes its file there.
void TestConfig::folderOutsideLatin1(){
	QTemporaryDir	tmp;
	const QString	dir = tmp.path() + QString::fromUtf8("/Messdaten \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf");
	const QString	name = QString::fromUtf8("\xe2\x82\xac-run");
	Sim		sim;

	QVERIFY(QDir().mkpath(dir));
	QVERIFY(sim.start(address(8)));
	QSettings	s("Tarq", "Kaltrion-gui");
	s.clear();
	s.setValue("fileDir", dir);
	s.setValue("fileRawSave", 1);
	s.setValue("fileRawName", name);
	s.setValue("fileRawType", "csv");
	s.sync();
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true);
	Control&		c = gui->control();

	QCOMPARE(QByteArray(c.ofileSaveRaw.dir.retStr()), QFile::encodeName(dir));
	QCOMPARE(QByteArray(c.ofileSaveRaw.name.retStr()), QFile::encodeName(name));
	gui->unitsConnect(true);
	c.omeasurementConfig.sampleRate = 10000;
	c.omeasurementConfig.numSamples2 = 13 * 20;
	gui->run();
	QVERIFY(QTest::qWaitFor([&](){ return !gui->isRunning(); }, testDeadlineMs(20000)));
	gui->doStop();
	QFile	f(dir + "/" + name + ".csv");
	QVERIFY2(f.exists(), qPrintable(QDir(dir).entryList().join(", ")));
	// The window sees the run's end on its own stream; the file's writer
	// finishes the file on another, maybe a little later.
	QVERIFY(QTest::qWaitFor([&](){ return f.size() > 0; }, testDeadlineMs(10000)));
}

void TestConfig::ipAddresses_data(){
	QTest::addColumn<QString>("text");
	QTest::addColumn<bool>("ok");
	QTest::addColumn<quint32>("value");
	QTest::newRow("10.0.0.1") << "10.0.0.1" << true << 0x0A000001u;
	QTest::newRow("most significant first") << "192.168.0.1" << true << 0xC0A80001u;
	QTest::newRow("all 255") << "255.255.255.255" << true << 0xFFFFFFFFu;
	QTest::newRow("zeros") << "0.0.0.0" << true << 0u;
	QTest::newRow("leading zero") << "010.0.0.1" << true << 0x0A000001u;
	QTest::newRow("above 255") << "192.168.1.300" << false << 0u;
	QTest::newRow("overflowing number") << "4294967297.0.0.1" << false << 0u;
	QTest::newRow("three numbers") << "1.2.3" << false << 0u;
	QTest::newRow("five numbers") << "1.2.3.4.5" << false << 0u;
	QTest::newRow("trailing text") << "1.2.3.4x" << false << 0u;
	QTest::newRow("trailing space") << "1.2.3.4 " << false << 0u;
	QTest::newRow("leading space") << " 1.2.3.4" << false << 0u;
	QTest::newRow("sign") << "1.+2.3.4" << false << 0u;
	QTest::newRow("negative") << "-1.2.3.4" << false << 0u;
	QTest::newRow("empty part") << "1..3.4" << false << 0u;
	QTest::newRow("empty") << "" << false << 0u;
}

void TestConfig::ipAddresses(){
	QFETCH(QString, text);
	QFETCH(bool, ok);
	QFETCH(quint32, value);
	BUInt32		a = 0x12345678;
	BError		err = WConfig::ipAddressFromString(BString(text), a);

	QCOMPARE(!err, ok);
	if(ok){
		QCOMPARE(a, BUInt32(value));
		QCOMPARE(QString(WConfig::ipAddressString(a).retStr()), QString::number(a >> 24) + "." +
			QString::number((a >> 16) & 255) + "." + QString::number((a >> 8) & 255) + "." + QString::number(a & 255));
	}
	else {
		QCOMPARE(err.getNumber(), int(ErrorParam));
		QCOMPARE(err.getString(), BString("network address incorrect"));
		QCOMPARE(a, BUInt32(0x12345678));
	}
}

void TestConfig::firmwareUpdateState(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();

	page->setFirmwareUpdate(false);
	QVERIFY(!page->subPageList()->isEnabled());
	QCOMPARE(page->subPages()->currentIndex(), int(WConfig::PageFirmware));
	QCOMPARE(page->subPageList()->currentRow(), int(WConfig::PageFirmware));
	page->setFirmwareUpdate(true);
	QVERIFY(page->subPageList()->isEnabled());
}

void TestConfig::questionBox(){
	ModalWatcher	watcher;
	QWidget		parent;
	Qt::TextFormat	format = Qt::AutoText;
	QMessageBox::Icon	icon = QMessageBox::NoIcon;

	// The text as it is, never markup.
	watcher.answerWith([&](QWidget* w){
		QMessageBox*	b = qobject_cast<QMessageBox*>(w);
		format = b->textFormat();
		icon = b->icon();
		QTimer::singleShot(0, b->button(QMessageBox::Yes), &QAbstractButton::click);
	});
	QVERIFY(GuiMessageBox::question(&parent, "Question", "<b>x</b>?"));
	QCOMPARE(format, Qt::PlainText);
	QCOMPARE(icon, QMessageBox::Question);
	watcher.answer("No");
	QVERIFY(!GuiMessageBox::question(&parent, "Question", "y?"));
	// Closed without an answer (Escape): No.
	QVERIFY(!GuiMessageBox::question(&parent, "Question", "z?"));
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(watcher.box(1).title, QString("Question"));
	QCOMPARE(watcher.box(1).text, QString("y?"));
	QCOMPARE(watcher.unexpected(), 1);
}

// Tab from the sub-page list walks the shown sub-page's fields, then its
// buttons; the tool bar's controls are not on the way (the end-to-end test
// counts these steps).
void TestConfig::keyboardOrder(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	const QStringList	fields[WConfig::PageNum] = {
		{ "?", "QComboBox", "Process", "QSpinBox", "QComboBox", "QSpinBox", "DoubleSpinBox", "QSpinBox", "QComboBox",
		  "QLineEdit", "QComboBox", "QLineEdit", "QComboBox", "QLineEdit", "QComboBox", "QLineEdit", "QLineEdit", "Save", "Read" },
		{ "?", "QLineEdit", "Browse", "QCheckBox", "QLineEdit", "QComboBox", "QCheckBox", "QLineEdit", "QComboBox", "Save" },
		{ "?", "QComboBox", "QLineEdit", "QLineEdit", "QLineEdit", "QComboBox", "QComboBox", "Save", "Cancel",
		  "Start Autonomous", "Set Time", "Calibrate DC", "Factory Reset" },
		{ "?", "QComboBox", "QComboBox", "QSpinBox", "QLineEdit", "QLineEdit", "QLineEdit", "QLineEdit", "Save" },
		{},
		{ "?", "QComboBox", "QLineEdit", "QLineEdit", "Save", "Cancel" },
		{ "?", "QComboBox", "QLineEdit", "QLineEdit", "QLineEdit", "QLineEdit", "QLineEdit", "Save", "Cancel" },
		{ "?", "QComboBox", "QLineEdit", "QLineEdit", "Save", "Cancel" },
		{ "?", "Firmware file", "Force update when versions the same" },
	};
	QStringList	alarms = { "?" };

	for(int a = 0; a < WConfig::numAlarms; a++)
		alarms << "QComboBox" << "DoubleSpinBox" << "DoubleSpinBox" << "QComboBox" << "QSpinBox";
	alarms << "Save" << "Cancel" << "Clear Alarms";
	gui->tabs()->setCurrentWidget(page);
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	for(int p = 0; p < WConfig::PageNum; p++){
		const QStringList&	expect = (p == WConfig::PageAlarms) ? alarms : fields[p];
		QStringList		order;

		page->subPageList()->setCurrentRow(p);
		page->subPageList()->setFocus();
		QCOMPARE(QApplication::focusWidget(), page->subPageList());
		for(int k = 0; k < expect.size(); k++){
			QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
			QWidget*	f = QApplication::focusWidget();

			if(qobject_cast<WHelpButton*>(f))
				order << "?";
			else if(QAbstractButton* b = qobject_cast<QAbstractButton*>(f))
				order << (b->text().isEmpty() ? f->metaObject()->className() : b->text());
			else if(dynamic_cast<DoubleSpinBox*>(f))
				order << "DoubleSpinBox";
			else
				order << f->metaObject()->className();
		}
		QCOMPARE(order, expect);
	}
}

// The sub-pages scroll: the page does not hold the window above a small screen's size.
void TestConfig::smallWindow(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();

	gui->tabs()->setCurrentWidget(page);
	gui->resize(800, 560);
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	QVERIFY2(gui->minimumSizeHint().width() <= 800 && gui->minimumSizeHint().height() <= 560,
		qPrintable(QString("%1x%2").arg(gui->minimumSizeHint().width()).arg(gui->minimumSizeHint().height())));
	QCOMPARE(gui->size(), QSize(800, 560));
	// Tab to a button below the fold brings it into view.
	page->subPageList()->setCurrentRow(WConfig::PageAlarms);
	page->subPageList()->setFocus();
	for(int k = 0; k < 42; k++)
		QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
	QPushButton*	save = qobject_cast<QPushButton*>(QApplication::focusWidget());
	QVERIFY(save);
	QCOMPARE(save->text(), QString("Save"));
	QWidget*	viewport = save->parentWidget()->parentWidget()->parentWidget();
	QVERIFY(viewport->rect().contains(save->mapTo(viewport, save->rect().bottomRight())));
	testScreenshot(gui.get(), "small_window_alarms");
}

KALTRION_QTEST_MAIN(TestConfig)
#include "tst_config.moc"
