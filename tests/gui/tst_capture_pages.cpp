// The Processed and Capture Demo pages in the main window (offscreen), against kaltrion-sim
// programs on 127.24.x.y. Processed: blocks fed through the manager's processed-block seam
// into the controller, as a unit's receive thread feeds them: rows and summary texts, the
// channel placed on its unit by the units' channel counts, a hidden tab that still takes
// every block, clear() then update(false), channels without processed values, two units, a
// unit left with source 3 in a real run, and the bound on the rows kept. Capture Demo: the
// rows and their colours, no button without analogue inputs, the smoothed displays fed
// through stream 0, StatusEnd1 alone, a block narrower than the channels, and "Start demo"
// pressed (that case also runs under valgrind: tst_capture_pages_memcheck).
#include "controls/Graph.h"
#include "Gui.h"
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "controls/TextBox.h"
#include "pages/WCaptureDemo.h"
#include "pages/WCaptureProcessed.h"
#include "pages/WConfig.h"
#include "BWidgets.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QLCDNumber>
#include <QLabel>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <qwt_plot_curve.h>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace KaltrionApi;

namespace {

using Sim = QtTestSim;

QString address(int test, int unit = 0){
	return QString("127.24.%1.%2").arg(10 + test).arg(1 + unit);
}

std::unique_ptr<Gui> makeGui(const QStringList& units = {}, bool demo = false){
	return guiOver(unitKeys(units), demo);
}

WCaptureProcessed* processedPage(Gui* gui){
	return pageTitled<WCaptureProcessed>(gui, "Processed");
}

WCaptureDemo* demoPage(Gui* gui){
	return pageTitled<WCaptureDemo>(gui, "Capture Demo");
}

// Shows the window, connects its units and brings the page to the front.
void showConnected(Gui* gui, QWidget* page){
	gui->show();
	gui->unitsConnect(true);
	gui->tabs()->setCurrentWidget(page);
}

// A processed block as a unit sends it (a DataBlock holding a DataBlockProc image),
// with the values of one analogue channel.
class Proc {
public:
	Proc(BUInt source, BUInt64 time){
		p.source = source;
		p.time = time;
		p.status = StatusRun;
		p.numChannels = 16;
		p.numSamples = 13;
		p.type = DataTypeProc;
	}
	Proc& values(BUInt c, float rms, float mean, float high, float low){
		p.analogueData[c].rms = rms;
		p.analogueData[c].mean = mean;
		p.analogueData[c].peakHigh = high;
		p.analogueData[c].peakLow = low;
		return *this;
	}
	DataBlock block() const {
		DataBlock	b;

		memcpy(static_cast<void*>(&b), &p, sizeof(p));
		return b;
	}
	DataBlockProc	p;
};

// Feeds processed blocks as a receive thread would, and waits until the page has them.
void feed(Gui* gui, const std::vector<Proc>& blocks){
	WCaptureProcessed*	p = processedPage(gui);
	BUInt			want = p->blocks() + BUInt(blocks.size());

	for(const Proc& b : blocks)
		gui->control().sendDataProcQueue(b.block());
	QVERIFY2(waitFor([&](){ return (p->blocks() == want) && !p->updatePending(); }),
		qPrintable(QString("%1 of %2").arg(p->blocks()).arg(want)));
}

QString cellText(QTableWidget* t, int row, int col){
	QTableWidgetItem*	i = t->item(row, col);

	return i ? i->text() : QString();
}

QStringList rowText(QTableWidget* t, int row){
	QStringList	r;

	for(int c = 0; c < t->columnCount(); c++)
		r << cellText(t, row, c);
	return r;
}

QStringList summary(WCaptureProcessed* p){
	QStringList	r;

	for(int c = 0; c < WCaptureProcessed::CellNum; c++)
		r << p->cell(WCaptureProcessed::Cell(c))->text();
	return r;
}

QString f(double v){
	return QString::asprintf("%f", v);
}

// Chooses a channel as the operator does: the combo box's position, then its signal.
void choose(WCaptureProcessed* p, int position){
	p->channelSelect()->setCurrentIndex(position);
	emit p->channelSelect()->activated(position);
}

// 2024-03-01T12:00:00.123456 UTC, in µs.
const BUInt64	t0 = 1709294400123456ull;

// A converted unit block of 16 channels and 13 samples for stream 0, every sample
// holding values[c] on channel c.
struct UnitBlock {
	std::vector<BUInt64>	mem;

	UnitBlock(BUInt32 sequence, BUInt16 status, const std::vector<float>& values, BUInt channels = 16, BUInt source = 1)
		: mem((offsetof(DataBlock, data) + 16 * 13 * sizeof(float)) / 8 + 2, 0){
		DataBlock&	b = block();

		b.source = source;
		b.sequence = sequence;
		b.numSamples = 13;
		b.numChannels = channels;
		b.status = status;
		b.type = DataTypeFloat32;
		for(BUInt s = 0; s < 13; s++){
			for(BUInt c = 0; (c < channels) && (c < values.size()); c++)
				dataBlockValues(&b)[s * channels + c] = values[c];
		}
	}
	DataBlock& block(){ return *reinterpret_cast<DataBlock*>(mem.data()); }
};

}

class TestCapturePages : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); failOnQtWarnings(); }
	void layoutAndSlots();
	void rowsAndSummary();
	void channelsPlacedOnTheirUnit();
	void hiddenTabStillTakesEveryBlock();
	void channelsWithoutProcessedValues();
	void twoUnits();
	void unitLeftWithSource3();
	void rowsKeptAreBounded();
	void demoRows();
	void demoWithoutAnalogueInputs_data();
	void demoWithoutAnalogueInputs();
	void demoDisplaysFollowTheRms();
	void demoSegments();
	void demoTwoUnits();
	void demoStart();
};

void TestCapturePages::layoutAndSlots(){
	std::unique_ptr<Gui>	gui = makeGui({}, true);
	WCaptureProcessed*	p = processedPage(gui.get());
	WCaptureDemo*		d = demoPage(gui.get());
	auto			slotNames = [](const QObject* o){
		QStringList		r;
		const QMetaObject*	mo = o->metaObject();

		for(int i = mo->methodOffset(); i < mo->methodCount(); i++){
			if(mo->method(i).methodType() == QMetaMethod::Slot)
				r << QString(mo->method(i).name());
		}
		return r;
	};

	QVERIFY(p);
	QVERIFY(d);
	QCOMPARE(slotNames(p), QStringList({ "processData", "dataReady", "selectChannel", "showEvent" }));
	QCOMPARE(slotNames(d), QStringList({ "processData", "dataReady", "configDemo" }));

	QCOMPARE(p->table()->columnCount(), 5);
	QStringList	header;
	for(int c = 0; c < 5; c++)
		header << p->table()->horizontalHeaderItem(c)->text();
	QCOMPARE(header, QStringList({ "Time", "RMS", "Mean", "PeakHigh", "PeakLow" }));
	QCOMPARE(p->table()->columnWidth(0), 220);
	QStringList	labels;
	for(QLabel* l : p->findChildren<QLabel*>()){
		if(!dynamic_cast<TextBox*>(l) && !l->text().isEmpty())
			labels << l->text();
	}
	QCOMPARE(labels, QStringList({ "Name", "Units", "RMS", "Mean", "PeakHigh", "PeakLow" }));
	for(int c = 0; c < WCaptureProcessed::CellNum; c++){
		QCOMPARE(p->cell(WCaptureProcessed::Cell(c))->width(), 160);
		QCOMPARE(p->cell(WCaptureProcessed::Cell(c))->text(), QString());
	}

	QVERIFY(d->graph());
	QCOMPARE(d->graph()->axisTitle(QwtPlot::yLeft).text(), QString("Amplitude"));
	QCOMPARE(d->graph()->axisTitle(QwtPlot::xBottom).text(), QString("Time (Seconds)"));
	QVERIFY(d->graph()->autoScale());
	QVERIFY(!d->graph()->axisAutoScale(QwtPlot::yLeft));
	QCOMPARE(d->graph()->axisScaleDiv(QwtPlot::yLeft).lowerBound(), -1.0);
	QCOMPARE(d->graph()->axisScaleDiv(QwtPlot::yLeft).upperBound(), 8.0);
}

// Three blocks of the shown channel: one row each, appended to the table (the rows
// already there stay the same items), and the summary over them; a block of a
// source that no unit has shows nowhere.
void TestCapturePages::rowsAndSummary(){
	Sim	sim;

	QVERIFY(sim.start(address(1)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());

	gui->show();
	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	gui->tabs()->setCurrentWidget(p);

	feed(gui.get(), {
		Proc(1, t0).values(0, 1, 0.5, 5, -1),
		Proc(7, t0 + 500000).values(0, 100, 100, 100, -100),
		Proc(1, t0 + 1000000).values(0, 2, 1.0, 7, -3),
		Proc(1, t0 + 2000001).values(0, 3, 2.25, 6, -2),
	});
	QCOMPARE(p->table()->rowCount(), 3);
	QCOMPARE(rowText(p->table(), 0), QStringList({ "2024-03-01T12:00:00.123456", "1.000000", "0.500000", "5.000000", "-1.000000" }));
	QCOMPARE(rowText(p->table(), 1), QStringList({ "2024-03-01T12:00:01.123456", "2.000000", "1.000000", "7.000000", "-3.000000" }));
	QCOMPARE(rowText(p->table(), 2), QStringList({ "2024-03-01T12:00:02.123457", "3.000000", "2.250000", "6.000000", "-2.000000" }));
	QCOMPARE(summary(p), QStringList({ "Channel 0", "V", "2.000000", "1.250000", "7.000000", "-3.000000" }));

	QTableWidgetItem*	first = p->table()->item(0, 1);
	feed(gui.get(), { Proc(1, t0 + 3000000).values(0, 10, 0, 8, -0.5) });
	QCOMPARE(p->table()->rowCount(), 4);
	QCOMPARE(p->table()->item(0, 1), first);
	QCOMPARE(cellText(p->table(), 3, 1), QString("10.000000"));
	QCOMPARE(summary(p).mid(2), QStringList({ "4.000000", "0.937500", "8.000000", "-3.000000" }));
	QVERIFY(!testScreenshot(gui.get(), "processed_rows").isEmpty());
}

// Channels 0, 2 and 5 enabled: three combo positions, position 2 reads analogueData[5]
// and names the channel by its id when its name is empty. clear() then update(false)
// keeps the combo and fills the name and units again.
void TestCapturePages::channelsPlacedOnTheirUnit(){
	Sim	sim;

	QVERIFY(sim.start(address(2)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());
	Control&		c = gui->control();

	showConnected(gui.get(), p);
	QCOMPARE(int(c.ochannelConfigs.size()), 16);
	for(BUInt i = 0; i < c.ochannelConfigs.size(); i++)
		c.ochannelConfigs[i].enabled = (i == 0) || (i == 2) || (i == 5);
	memset(c.ochannelConfigs[5].name, 0, sizeof(c.ochannelConfigs[5].name));
	strcpy(c.ochannelConfigs[5].id, "PRESSURE5");
	strcpy(c.ochannelConfigs[5].siUnits, "mV");
	gui->update(true);
	QCOMPARE(comboItems(p->channelSelect()), QStringList({ "Channel 0 - Channel 0", "Channel 1 - Channel 2", "Channel 2 - PRESSURE5" }));

	choose(p, 2);
	std::vector<Proc>	blocks;
	for(int k = 0; k < 3; k++){
		Proc	b(1, t0 + k);

		for(BUInt ch = 0; ch < 8; ch++)
			b.values(ch, 10 * ch + k, ch, 100 + ch, -float(ch));
		blocks.push_back(b);
	}
	feed(gui.get(), blocks);
	QCOMPARE(p->table()->rowCount(), 3);
	for(int k = 0; k < 3; k++)
		QCOMPARE(rowText(p->table(), k).mid(1), QStringList({ f(50 + k), "5.000000", "105.000000", "-5.000000" }));
	QCOMPARE(summary(p), QStringList({ "PRESSURE5", "mV", "51.000000", "5.000000", "105.000000", "-5.000000" }));

	// The summary follows the chosen channel, also back and forth.
	choose(p, 1);
	QCOMPARE(summary(p), QStringList({ "Channel 2", "V", "21.000000", "2.000000", "102.000000", "-2.000000" }));
	QCOMPARE(cellText(p->table(), 2, 1), QString("22.000000"));

	p->clear();
	QCOMPARE(p->table()->rowCount(), 0);
	QCOMPARE(summary(p), QStringList({ "", "", "", "", "", "" }));
	p->update(false);
	QCOMPARE(comboItems(p->channelSelect()).size(), 3);
	QCOMPARE(p->channelSelect()->currentIndex(), 1);
	QCOMPARE(summary(p), QStringList({ "Channel 2", "V", "", "", "", "" }));
	QCOMPARE(p->blocks(), 0u);
}

// Blocks that come while another tab shows are taken from the controller's queue all
// the same, and show when the tab is shown.
void TestCapturePages::hiddenTabStillTakesEveryBlock(){
	Sim	sim;

	QVERIFY(sim.start(address(3)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());
	std::vector<Proc>	blocks;

	gui->show();
	gui->unitsConnect(true);
	gui->tabs()->setCurrentIndex(0);
	QVERIFY(!p->isVisible());
	for(int k = 0; k < 100; k++)
		blocks.push_back(Proc(1, t0 + k).values(0, k, 1, k, -k));
	feed(gui.get(), blocks);
	QVERIFY(!gui->control().procQueueRead(0));
	QCOMPARE(gui->control().dataProcDropped(), 0u);

	gui->tabs()->setCurrentWidget(p);
	QVERIFY(p->isVisible());
	QCOMPARE(p->table()->rowCount(), 100);
	QCOMPARE(cellText(p->table(), 99, 1), QString("99.000000"));
	QCOMPARE(summary(p).mid(2), QStringList({ "49.500000", "1.000000", "99.000000", "-99.000000" }));
}

// A channel that is no analogue input of its unit (index 8 and up: the digital lines, or
// a 9-channel unit's ninth) has no processed values: its rows show their time only, its
// summary nothing.
void TestCapturePages::channelsWithoutProcessedValues(){
	Sim	sim;

	QVERIFY(sim.start(address(4)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());

	showConnected(gui.get(), p);
	feed(gui.get(), { Proc(1, t0).values(7, 1, 1, 1, 1), Proc(1, t0 + 1).values(7, 3, 3, 3, 3) });

	for(int chan : { 8, 15 }){
		choose(p, chan);
		QCOMPARE(p->table()->rowCount(), 2);
		QCOMPARE(rowText(p->table(), 1), QStringList({ "2024-03-01T12:00:00.123457", "", "", "", "" }));
		QCOMPARE(summary(p), QStringList({ QString("Channel %1").arg(chan), "", "", "", "", "" }));
	}
	choose(p, 7);
	QCOMPARE(summary(p), QStringList({ "Channel 7", "V", "2.000000", "2.000000", "3.000000", "1.000000" }));
	// A position beyond the channels: an empty table.
	p->selectChannel(16);
	QCOMPARE(p->table()->rowCount(), 0);
	p->selectChannel(-1);
	QCOMPARE(p->table()->rowCount(), 0);
}

// A unit of 9 channels and one of 16: list entry 9 is the second unit's channel 0, and
// its rows are that unit's blocks only; entry 8 is the first unit's ninth channel.
void TestCapturePages::twoUnits(){
	Sim	a;
	Sim	b;

	QVERIFY(a.start(address(5, 0), { "--channels", "9" }));
	QVERIFY(b.start(address(5, 1), { "--serial", "SECOND" }));
	std::unique_ptr<Gui>	gui = makeGui({ a.url(), b.url() });
	WCaptureProcessed*	p = processedPage(gui.get());
	std::vector<Proc>	blocks;

	gui->show();
	gui->unitsConnect(true);
	QCOMPARE(int(gui->control().ochannelConfigs.size()), 25);
	QCOMPARE(p->channelSelect()->count(), 25);
	gui->tabs()->setCurrentWidget(p);
	for(int k = 0; k < 3; k++){
		blocks.push_back(Proc(1, t0 + k).values(0, 1 + k, 0, 0, 0).values(1, 50, 0, 0, 0));
		blocks.push_back(Proc(2, t0 + k).values(0, 10 + k, 0, 0, 0).values(1, 60, 0, 0, 0));
	}
	feed(gui.get(), blocks);

	choose(p, 9);
	QCOMPARE(p->table()->rowCount(), 3);
	QCOMPARE(cellText(p->table(), 0, 1), QString("10.000000"));
	QCOMPARE(cellText(p->table(), 2, 1), QString("12.000000"));
	QCOMPARE(summary(p).mid(0, 3), QStringList({ "Channel 0", "V", "11.000000" }));
	choose(p, 10);
	QCOMPARE(summary(p)[2], QString("60.000000"));
	choose(p, 0);
	QCOMPARE(cellText(p->table(), 2, 1), QString("3.000000"));
	QCOMPARE(summary(p)[2], QString("2.000000"));
	choose(p, 8);
	QCOMPARE(p->table()->rowCount(), 3);
	QCOMPARE(summary(p)[2], QString());
}

// A unit listed alone that was left with source 3 by an earlier instrument: a real run's
// processed blocks reach the table, with that unit's values.
void TestCapturePages::unitLeftWithSource3(){
	Sim	sim;

	QVERIFY(sim.start(address(6), { "--source", "3" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());
	Control&		c = gui->control();

	showConnected(gui.get(), p);
	choose(p, 2);
	ModalWatcher	watcher;
	c.omeasurementConfig.measureMode = MeasureModeOneShot;
	c.omeasurementConfig.sampleRate = 1000;
	c.omeasurementConfig.numSamples0 = 130;
	c.omeasurementConfig.numSamples2 = 0;
	gui->run();
	QVERIFY2(waitFor([&](){ return p->blocks() >= 10; }), qPrintable(QString::number(p->blocks())));
	QVERIFY(waitFor([&](){ return !gui->isRunning() && !p->updatePending(); }));
	QCOMPARE(p->blocks(), 10u);
	QCOMPARE(p->table()->rowCount(), 10);

	// Channel 2 of source 3 at sample n: (n * 8 + 2) + 0.75, as the unit computes it
	// (sums in double, results as float).
	double	rmsSum = 0;
	double	meanSum = 0;
	for(int k = 0; k < 10; k++){
		double	sum = 0;
		double	sumSq = 0;

		for(int n = 13 * k; n < 13 * k + 13; n++){
			float	v = float(n * 8 + 2) + 0.75f;

			sum += v;
			sumSq += double(v) * v;
		}
		float	rms = float(std::sqrt(sumSq / 13));
		float	mean = float(sum / 13);

		rmsSum += rms;
		meanSum += mean;
		QCOMPARE(rowText(p->table(), k).mid(1), QStringList({ f(rms), f(mean), f((13 * k + 12) * 8 + 2.75), f(13 * k * 8 + 2.75) }));
	}
	QCOMPARE(summary(p).mid(2), QStringList({ f(rmsSum / 10), f(meanSum / 10), "1034.750000", "2.750000" }));
	QCOMPARE(watcher.count(), 0);
}

// A run keeps at most rowsMax blocks: the oldest go with their rows, the table holds the
// latest blocks kept in order; the summary covers every block since clear().
void TestCapturePages::rowsKeptAreBounded(){
	Sim	sim;

	QVERIFY(sim.start(address(7)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WCaptureProcessed*	p = processedPage(gui.get());
	const BUInt		n = WCaptureProcessed::rowsMax + WCaptureProcessed::rowsMax / 2;
	std::vector<Proc>	blocks;

	showConnected(gui.get(), p);
	for(BUInt k = 0; k < n; k++)
		blocks.push_back(Proc(1, t0 + k).values(0, float(k), 1, float(k), -float(k)));
	feed(gui.get(), blocks);

	const int	rows = p->table()->rowCount();
	QCOMPARE(p->blocks(), n);
	QVERIFY2((BUInt(rows) <= WCaptureProcessed::rowsMax) && (BUInt(rows) >= WCaptureProcessed::rowsMax * 3 / 4), qPrintable(QString::number(rows)));
	QCOMPARE(cellText(p->table(), 0, 1), f(n - rows));
	QCOMPARE(cellText(p->table(), rows / 2, 1), f(n - rows + rows / 2));
	QCOMPARE(cellText(p->table(), rows - 1, 1), f(n - 1));
	QCOMPARE(summary(p).mid(2), QStringList({ f((n - 1) / 2.0), "1.000000", f(n - 1), f(-double(n - 1)) }));

	// Another channel is shown from the blocks kept.
	choose(p, 1);
	QCOMPARE(p->table()->rowCount(), rows);
	choose(p, 0);
	QCOMPARE(cellText(p->table(), 0, 1), f(n - rows));
}

// Eight analogue inputs: eight rows in the channel colours, each with its display, and
// a curve each; then "Start demo".
void TestCapturePages::demoRows(){
	Sim	sim;

	QVERIFY(sim.start(address(8)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true);
	WCaptureDemo*		d = demoPage(gui.get());
	const QColor		colours[8] = { Qt::blue, Qt::cyan, Qt::green, Qt::yellow, Qt::red, Qt::magenta, Qt::blue, Qt::cyan };

	showConnected(gui.get(), d);
	QCOMPARE(d->numChannels(), 8u);
	QCOMPARE(d->graph()->numCurves(), 8);
	for(BUInt n = 0; n < 8; n++){
		for(QPalette::ColorGroup g : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
			QCOMPARE(d->label(n)->palette().color(g, QPalette::WindowText), colours[n]);
		QCOMPARE(d->label(n)->text(), QString("Channel %1").arg(n));
		QCOMPARE(d->graph()->plotCurve(int(n))->pen().color(), colours[n]);
		QCOMPARE(d->graph()->plotCurve(int(n))->title().text(), QString::number(n));
		QCOMPARE(d->lcd(n)->digitCount(), 4);
		QCOMPARE(d->lcd(n)->width(), 100);
		QVERIFY(d->lcd(n)->autoFillBackground());
		QCOMPARE(d->lcd(n)->palette().color(QPalette::Window), QColor("#a8e37b"));
		QCOMPARE(d->lcd(n)->palette().color(QPalette::WindowText), QColor(0, 0, 10));
	}
	QVERIFY(!d->lcd(8));
	QVERIFY(d->startButton());
	QCOMPARE(d->startButton()->text(), QString("Start demo"));
	QCOMPARE(WCaptureDemo::colour(-1), QColor(0, 0, 0));
	QCOMPARE(WCaptureDemo::colour(12), QColor(0, 0, 255));
	QVERIFY(!testScreenshot(gui.get(), "demo_rows").isEmpty());

	// 24 analogue inputs (three units' worth): the first 16 are shown.
	Control&	c = gui->control();
	std::vector<ChannelConfig>	more(c.ochannelConfigs.begin(), c.ochannelConfigs.begin() + 8);
	for(int k = 0; k < 2; k++)
		c.ochannelConfigs.insert(c.ochannelConfigs.end(), more.begin(), more.end());
	d->update();
	QCOMPARE(d->numChannels(), 16u);
	QCOMPARE(d->graph()->numCurves(), 16);
	QVERIFY(d->lcd(15));
	QVERIFY(!d->label(16));
	d->clear();
	QCOMPARE(d->calls(), 1u);
}

void TestCapturePages::demoWithoutAnalogueInputs_data(){
	QTest::addColumn<QString>("units");
	QTest::newRow("no unit") << "none";
	QTest::newRow("no analogue input") << "digital";
	QTest::newRow("units gone, their channels cached") << "disconnected";
}

// Without units, or without an analogue input, the plot stays empty and no button
// shows; blocks and drawing change nothing then.
void TestCapturePages::demoWithoutAnalogueInputs(){
	QFETCH(QString, units);
	Sim	sim;

	QVERIFY(sim.start(address(9)));
	std::unique_ptr<Gui>	gui = makeGui((units == "none") ? QStringList() : QStringList({ sim.url() }), true);
	WCaptureDemo*		d = demoPage(gui.get());
	Control&		c = gui->control();

	gui->show();
	gui->tabs()->setCurrentWidget(d);
	if(units != "none"){
		gui->unitsConnect(true);
		QVERIFY(d->startButton());
	}
	if(units == "digital"){
		for(ChannelConfig& cc : c.ochannelConfigs)
			cc.type = ChannelTypeDigitalIn;
		d->update();
	}
	if(units == "disconnected"){
		// The channel list as the units left it.
		std::vector<ChannelConfig>	cached = c.ochannelConfigs;

		gui->unitsConnect(false);
		c.ochannelConfigs = cached;
		d->update();
	}
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

	QCOMPARE(d->numChannels(), 0u);
	QCOMPARE(d->graph()->numCurves(), 0);
	QVERIFY(!d->startButton());
	for(QPushButton* b : d->findChildren<QPushButton*>())
		QVERIFY(b->text() != "Start demo");
	QVERIFY(!d->lcd(0));

	UnitBlock	b(0, StatusRun | StatusEnd0, { 1, 2, 3 });
	d->pageDataBlock(b.block());
	d->processData();
	d->clear();
	QCOMPARE(d->calls(), 3u);
}

// A constant 0.52 on display position 0 and 1.0 on position 1, one segment a block: the
// smoothed RMS moves 3 % of the way per drawing (position 0 towards
// (0.52 - 0.5) / 0.01 - 1.5 = 0.5), the displays show it at drawings 1, 11 and 21.
void TestCapturePages::demoDisplaysFollowTheRms(){
	Sim	sim;

	QVERIFY(sim.start(address(10)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true);
	WCaptureDemo*		d = demoPage(gui.get());
	Control&		c = gui->control();

	showConnected(gui.get(), d);
	QVERIFY(!c.dataSetNumStreams(2));
	c.dataStreamEnable(true);

	double	shown[2] = { 0, 0 };
	for(BUInt k = 1; k <= 21; k++){
		c.sendDataQueue(UnitBlock(k - 1, StatusRun | StatusEnd0, { 0.52f, 1.0f }).block());
		QVERIFY2(waitFor([&](){ return d->calls() == k; }), qPrintable(QString("%1 drawings, %2").arg(d->calls()).arg(k)));

		double	target[2] = { double((0.52f - 0.5) / 0.01 - 1.5), 1.0 };
		for(int n = 0; n < 2; n++){
			double	expect = target[n] * (1 - std::pow(0.97, k));

			QVERIFY2(std::fabs(d->rms(n) - expect) < 1e-9, qPrintable(QString("%1 after %2: %3").arg(n).arg(k).arg(d->rms(n))));
			if((k == 1) || (k == 11) || (k == 21))
				shown[n] = d->rms(n);
			QCOMPARE(d->lcd(n)->value(), shown[n]);
		}
		QCOMPARE(d->rms(2), 0.0);
	}
	QVERIFY(std::fabs(d->rms(1) - (1 - std::pow(0.97, 21))) < 1e-12);
	QVERIFY(!testScreenshot(gui.get(), "demo_displays").isEmpty());
}

// Only StatusEnd0 ends a segment: a block with StatusEnd1 alone keeps its samples and
// draws nothing. A block narrower than the shown channels fills the channels it has;
// the others stay empty and put nothing into the smoothing.
void TestCapturePages::demoSegments(){
	Sim	sim;

	QVERIFY(sim.start(address(11)));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true);
	WCaptureDemo*		d = demoPage(gui.get());
	Control&		c = gui->control();

	showConnected(gui.get(), d);
	QVERIFY(!c.dataSetNumStreams(2));
	c.dataStreamEnable(true);

	auto	feedOne = [&](BUInt32 seq, BUInt16 status, BUInt64 samples){
		c.sendDataQueue(UnitBlock(seq, status, { 1, 2, 3, 4, 5, 6, 7, 8 }).block());
		QVERIFY2(waitFor([&](){ return BUInt64(d->samples(3).size()) == samples; }),
			qPrintable(QString("%1 samples").arg(d->samples(3).size())));
	};
	feedOne(0, StatusRun, 13);
	feedOne(1, StatusRun | StatusEnd1, 26);
	QCOMPARE(d->calls(), 0u);
	feedOne(2, StatusRun | StatusEnd0, 39);
	QCOMPARE(d->calls(), 1u);
	QCOMPARE(d->samples(3)[38], 4.0);
	QCOMPARE(d->graph()->curve(3)->data.size(), 39);
	feedOne(3, StatusRun, 13);
	QCOMPARE(d->calls(), 1u);

	// Four channels only: positions 4 to 7 are left out.
	UnitBlock	narrow(4, StatusRun | StatusEnd0, { 9, 9, 9, 9 }, 4);
	d->clear();
	const double	before3 = d->rms(3);
	const double	before5 = d->rms(5);
	d->pageDataBlock(narrow.block());
	QCOMPARE(d->samples(0).size(), 13);
	QCOMPARE(d->samples(3).size(), 13);
	QCOMPARE(d->samples(4).size(), 0);
	QCOMPARE(d->samples(7).size(), 0);
	QCOMPARE(d->rms(3), 0.97 * before3 + 0.03 * 9);
	QCOMPARE(d->rms(5), before5);
	for(BUInt n = 0; n < 8; n++)
		QVERIFY2(std::isfinite(d->rms(n)), qPrintable(QString::number(n)));

	// No segment ends (a continuous run): drawn and started afresh at samplesMax samples.
	const BUInt	calls = d->calls();
	UnitBlock	plain(5, StatusRun, { 1, 2, 3, 4, 5, 6, 7, 8 });
	d->pageDataBlock(plain.block());
	int		blocks = 1;
	while(d->calls() == calls){
		d->pageDataBlock(plain.block());
		blocks++;
	}
	QCOMPARE(blocks, (WCaptureDemo::samplesMax + 12) / 13);
	QCOMPARE(d->graph()->curve(0)->data.size(), blocks * 13);
	d->pageDataBlock(plain.block());
	QCOMPARE(d->samples(0).size(), 13);
}

// A unit of 9 channels (8 analogue inputs) and one of 16: the second unit's inputs are
// display positions 8 to 15, read from its place in the merged blocks.
void TestCapturePages::demoTwoUnits(){
	Sim	a;
	Sim	b;

	QVERIFY(a.start(address(13, 0), { "--channels", "9" }));
	QVERIFY(b.start(address(13, 1), { "--serial", "SECOND" }));
	std::unique_ptr<Gui>	gui = makeGui({ a.url(), b.url() }, true);
	WCaptureDemo*		d = demoPage(gui.get());
	Control&		c = gui->control();

	showConnected(gui.get(), d);
	QCOMPARE(d->numChannels(), 16u);
	QVERIFY(!c.dataSetNumStreams(2));
	c.dataStreamEnable(true);
	c.sendDataQueue(UnitBlock(0, StatusRun | StatusEnd0, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 16, 1).block());
	c.sendDataQueue(UnitBlock(0, StatusRun | StatusEnd0, { 11, 12, 13, 14, 15, 16, 17, 18 }, 16, 2).block());
	QVERIFY(waitFor([&](){ return d->calls() == 1; }));
	for(BUInt n = 0; n < 16; n++){
		QCOMPARE(d->samples(n).size(), 13);
		QCOMPARE(d->samples(n)[12], double((n < 8) ? n + 1 : n + 3));
	}
	QCOMPARE(d->label(8)->text(), QString("Channel 0"));
	QCOMPARE(d->label(8)->palette().color(QPalette::WindowText), QColor(Qt::green));
}

// "Start demo" pressed with the mouse: the waveform, the measurement and the mode as the
// unit receives them, no data files; the page rebuilt under its own button, which goes
// only afterwards; the running demo drawn segment by segment.
void TestCapturePages::demoStart(){
	Sim		sim;
	QTemporaryDir	dir;

	QVERIFY(sim.start(address(12), { "--log-calls" }));
	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, true);
	WCaptureDemo*		d = demoPage(gui.get());
	Control&		c = gui->control();
	FileSaveConfig		save;

	showConnected(gui.get(), d);
	save.save = true;
	save.dir = BString(dir.path().toLatin1().constData());
	save.name = BString("demo");
	save.type = BString("csv");
	c.setFileSaveRaw(save);
	c.setFileSaveProc(save);
	// The Config page's save boxes show saving on, as a user would have left them.
	QList<QCheckBox*>	saveBoxes;
	for(const char* label : { "Save raw sample data to file", "Save processed data to file" }){
		for(QLabel* l : gui->configPage()->findChildren<QLabel*>()){
			BGrid*	grid = dynamic_cast<BGrid*>(l->parentWidget());
			int	row, col, rs, cs;

			if((l->text() != label) || !grid)
				continue;
			grid->gridLayout()->getItemPosition(grid->gridLayout()->indexOf(l), &row, &col, &rs, &cs);
			if(QLayoutItem* item = grid->gridLayout()->itemAtPosition(row, col + 1))
				saveBoxes.append(qobject_cast<QCheckBox*>(item->widget()));
		}
	}
	QCOMPARE(saveBoxes.size(), 2);
	for(QCheckBox* b : saveBoxes){
		QVERIFY(b);
		b->setChecked(true);
	}

	ModalWatcher		watcher;
	QPointer<QPushButton>	button = d->startButton();
	int			awgMark = sim.calls("setAwgConfig").size();
	int			modeMark = sim.calls("setMode").size();
	QVERIFY(button);
	// Laid out as shown (the rows were made after the window was shown).
	QCoreApplication::processEvents();
	QVERIFY(button->isVisible() && (button->width() > 0) && (button->height() > 0));
	QTest::mouseClick(button, Qt::LeftButton);

	QVERIFY(sim.waitCalls("setMode", modeMark, 1));
	QList<QtTestSim::Call>	awg = sim.calls("setAwgConfig");
	QCOMPARE(awg.size(), awgMark + 1);
	QJsonObject		a = awg[awgMark].args["awgConfig"].toObject();
	QCOMPARE(awg[awgMark].args["save"].toBool(true), false);
	QCOMPARE(a["mode"].toInt(), 2);
	QCOMPARE(a["output"].toInt(), 3);
	QCOMPARE(a["frequency"].toDouble(), 200.0);
	QCOMPARE(a["amplitude"].toDouble(), 5.0);
	QCOMPARE(a["offset"].toDouble(), 0.0);
	QCOMPARE(a["duty"].toDouble(), 0.5);

	QList<QtTestSim::Call>	mc = sim.calls("setMeasurementConfig");
	QVERIFY(!mc.isEmpty());
	QJsonObject		m = mc.last().args["measurementConfig"].toObject();
	QCOMPARE(m["measureMode"].toInt(), 2);
	QCOMPARE(m["triggerConfig"].toInt(), 0);
	QCOMPARE(m["triggerChannel"].toInt(), 0);
	QCOMPARE(m["triggerLevel"].toDouble(), 0.0);
	QCOMPARE(m["triggerDelay"].toInt(), 0);
	QCOMPARE(m["sampleRate"].toDouble(), 16000.0);
	QCOMPARE(m["numSamples0"].toInt(), 1000);
	QCOMPARE(m["numSamples1"].toInt(), 0);
	QCOMPARE(m["numSamples2"].toInt(), 0);
	QCOMPARE(m["measurePeriod"].toInt(), 0);
	QVERIFY(mc.last().time > awg[awgMark].time);
	QCOMPARE(sim.calls("setMode").last().args["mode"].toInt(), int(ModeDemo1));
	QVERIFY(gui->isRunning());
	QVERIFY(!c.ofileSaveRaw.save);
	QVERIFY(!c.ofileSaveProc.save);
	QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
	// The Config page follows: its boxes cannot switch saving on again.
	for(QCheckBox* b : saveBoxes)
		QVERIFY(!b->isChecked());

	// The page was rebuilt: a new button; the old one goes with the event loop.
	QVERIFY(d->startButton());
	QVERIFY(d->startButton() != button.data());
	QVERIFY(button);
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	QVERIFY(button.isNull());
	QCOMPARE(d->numChannels(), 8u);

	// The demo runs: 1000-sample segments at 16 kHz, drawn one by one.
	QVERIFY2(waitFor([&](){ return d->calls() >= 3; }, 30000), qPrintable(QString::number(d->calls())));
	QVERIFY(d->samples(1).size() <= 1000);
	QVERIFY(d->rms(1) > 0);
	QVERIFY(!testScreenshot(gui.get(), "demo_running").isEmpty());
	gui->doStop();
	QVERIFY(!gui->isRunning());
	QCOMPARE(watcher.count(), 0);
}

KALTRION_QTEST_MAIN(TestCapturePages)
#include "tst_capture_pages.moc"
