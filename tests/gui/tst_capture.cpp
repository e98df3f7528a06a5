// The Graphs page in the main window (offscreen), connected to kaltrion-sim programs on
// 127.23.x.y: blocks go in through the manager's merge (sendDataQueue, as units' blocks do)
// and reach the page through the window's drain while its tab is shown. Covered: which
// merged channel each configured channel reads (a subset of channels, two 9-channel units),
// names, units and full scales, the redraw rule at 10.0 against 10.01 Hz, the throttle at
// 1000 and 1001 queued blocks and the ends it never drops, the X window, "YFull", the graph/
// settings, the single view with its spectrum, one replot per drawing with every point kept,
// and what the page does with blocks that lack a channel, value texts without samples, long
// sums, runs without segment ends, equal values under autoscale, a cancelled colour dialog
// and a viewed channel that goes away.
#include "Gui.h"
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "SimUnit.h"
#include "controls/TextBox.h"
#include "pages/WCapture.h"
#include "pages/WConfig.h"
#include "controls/WChannelControls.h"
#include "controls/WKnob.h"
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <qwt_plot_curve.h>
#include <qwt_series_data.h>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

using namespace KaltrionApi;

namespace {

using Sim = QtTestSim;
typedef std::function<float(BUInt channel, BUInt64 sample)>	Values;
typedef std::function<BUInt16(BUInt32 sequence)>		Statuses;

QString address(int test, int unit = 0){
	return QString("127.23.%1.%2").arg(10 + test).arg(1 + unit);
}

// The main window over simulated units, the Graphs tab shown, stream 0 open.
class Window {
public:
	/// One unit for each list of options.
	bool start(int test, const QList<QStringList>& units){
		QStringList	urls;

		for(const QStringList& args : units){
			sims.emplace_back(new Sim());
			if(!sims.back()->start(address(test, urls.size()), args))
				return false;
			urls << sims.back()->url();
		}
		gui = guiOver(unitKeys(urls));
		c = &gui->control();
		gui->resize(1200, 800);
		gui->show();
		if(!QTest::qWaitForWindowExposed(gui.get()))
			return false;
		gui->unitsConnect(true);
		if(!gui->isConnected())
			return false;
		page = qobject_cast<WCapture*>(gui->tabs()->widget(tabIndex("Graphs")));
		showGraphs(true);
		c->dataSetNumStreams(2);
		c->dataStreamEnable(true);
		return page != 0;
	}

	int tabIndex(const QString& title){
		for(int i = 0; i < gui->tabs()->count(); i++){
			if(gui->tabs()->tabText(i) == title)
				return i;
		}
		return -1;
	}
	void showGraphs(bool on){
		gui->tabs()->setCurrentIndex(on ? tabIndex("Graphs") : 0);
	}

	/// The next capture's sample rate, segment length and mode, as a run start reads them
	/// (repeat: segments of numSamples0, a run drawn at its segment ends).
	void measure(double rate, BUInt32 numSamples0, MeasureMode mode = MeasureModeRepeat){
		c->omeasurementConfig.sampleRate = rate;
		c->omeasurementConfig.numSamples0 = numSamples0;
		c->omeasurementConfig.measureMode = mode;
		// The Config page shows the settings the page reads, as after an edit there.
		gui->configPage()->update();
		page->setupChannels(false);
		page->clear();
		c->dataClear();
	}

	/// Blocks first to first + count - 1 of samples each, from every unit: unit channel c of
	/// source s lies at merged channel 16 (s - 1) + c, whose sample k of block i holds
	/// values(merged channel, i × samples + k). Waits until stream 0 holds them all (the
	/// event loop does not run meanwhile: nothing drains).
	bool feed(BUInt32 first, BUInt count, BUInt samples, Values values, Statuses status){
		BUInt			before = c->dataAvailable(0);
		std::vector<BUInt64>	mem((offsetof(DataBlock, data) + 16 * samples * sizeof(float)) / 8 + 1);
		DataBlock&		b = *reinterpret_cast<DataBlock*>(mem.data());
		QElapsedTimer		t;

		for(BUInt32 i = first; i < first + count; i++){
			for(BUInt s = 1; s <= sims.size(); s++){
				BFloat32*	v = dataBlockValues(&b);

				b.source = BUInt16(s);
				b.sequence = i;
				b.numSamples = BUInt16(samples);
				b.numChannels = 16;
				b.status = status(i);
				b.type = DataTypeFloat32;
				for(BUInt k = 0; k < samples; k++){
					for(BUInt ch = 0; ch < 16; ch++)
						v[k * 16 + ch] = values(16 * (s - 1) + ch, BUInt64(i) * samples + k);
				}
				c->sendDataQueue(b);
			}
		}
		t.start();
		while((c->dataAvailable(0) < before + count) && (t.elapsed() < 10000))
			usleep(1000);
		return c->dataAvailable(0) == before + count;
	}
	/// Lets the window drain stream 0 (into the page while its tab shows).
	bool drain(){
		bool	ok = waitFor([&](){ return c->dataAvailable(0) == 0; }, 20000);

		QCoreApplication::processEvents();
		return ok;
	}
	/// Feeds and drains in parts the throttle lets through whole.
	bool feedAll(BUInt32 first, BUInt count, BUInt samples, Values values, Statuses status){
		for(BUInt32 i = first; i < first + count; i += 900){
			if(!feed(i, std::min<BUInt>(900, first + count - i), samples, values, status) || !drain())
				return false;
		}
		return true;
	}

	std::vector<std::unique_ptr<Sim>>	sims;
	std::unique_ptr<Gui>			gui;
	Control*				c = 0;
	WCapture*				page = 0;
};

BUInt16 running(BUInt32){
	return StatusRun;
}

// Segments of length blocks: the last block of each carries StatusEnd0.
Statuses segments(BUInt32 length){
	return [length](BUInt32 i){ return BUInt16((i % length == length - 1) ? (StatusRun | StatusEnd0) : StatusRun); };
}

float channelRamp(BUInt channel, BUInt64 sample){
	return float(channel * 100000 + sample % 100000);
}

// The channel's values as the page collects them from block channel b, samples from..to - 1.
QVector<double> ramp(BUInt b, BUInt64 from, BUInt64 to){
	QVector<double>	v;

	for(BUInt64 n = from; n < to; n++)
		v << double(channelRamp(b, n));
	return v;
}

QString text(const std::vector<double>& v, int what){
	double	sum = 0, sq = 0, mx = -INFINITY, mn = INFINITY;
	BString	s;

	for(double x : v){
		sum += x;
		sq += x * x;
		mx = std::max(mx, x);
		mn = std::min(mn, x);
	}
	s.printf("%.6g", what == 0 ? std::sqrt(sq / v.size()) : what == 1 ? sum / v.size() : mx - mn);
	return QString(s);
}

// The labels of the "Data Values" table in order: names first of each row (not the cells).
QList<QLabel*> valueNames(WCapture* page){
	QList<QLabel*>	r;

	for(QObject* o : page->valuesArea()->widget()->children()){
		QLabel*	l = qobject_cast<QLabel*>(o);

		if(l && !dynamic_cast<TextBox*>(l))
			r << l;
	}
	return r;
}

double curveValue(QwtPlotCurve* curve, size_t i, bool x){
	QPointF	p = curve->data()->sample(i);

	return x ? p.x() : p.y();
}

// The channels 0, 1 and 3 of one unit: 1 without a name, 3 "Pressure" in "bar" at full scale
// 10, 0 behind its attenuator (full scale 1 × 4).
const QStringList	threeChannels = {
	"--set", "ChannelConfig[*].enabled=0", "--set", "ChannelConfig[0].enabled=1", "--set", "ChannelConfig[1].enabled=1",
	"--set", "ChannelConfig[3].enabled=1", "--set", "ChannelConfig[1].name=", "--set", "ChannelConfig[3].name=Pressure",
	"--set", "ChannelConfig[3].siUnits=bar", "--set", "ChannelConfig[3].scale=10",
	"--set", "ChannelConfig[0].attenuator=1", "--set", "ChannelConfig[0].calibScaleAtten1=4" };

// A block whose values end where the process's memory ends: a value read beyond them faults.
class EdgeBlock {
public:
	EdgeBlock(BUInt numChannels, BUInt numSamples){
		size_t	page = size_t(sysconf(_SC_PAGESIZE));
		size_t	bytes = offsetof(DataBlock, data) + sizeof(float) * numChannels * numSamples;

		olength = (bytes + page - 1) / page * page + page;
		omap = mmap(0, olength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		mprotect(static_cast<char*>(omap) + olength - page, page, PROT_NONE);
		oblock = reinterpret_cast<DataBlock*>(static_cast<char*>(omap) + olength - page - bytes);
		memset(static_cast<void*>(oblock), 0, bytes);
		oblock->numChannels = BUInt16(numChannels);
		oblock->numSamples = BUInt16(numSamples);
		oblock->status = StatusRun;
	}
	~EdgeBlock(){ munmap(omap, olength); }
	DataBlock&	block(){ return *oblock; }
private:
	void*		omap;
	size_t		olength;
	DataBlock*	oblock;
};

}

class TestCapture : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void slotsInOrder();
	void channelsOfTheConfiguration();
	void twoNineChannelUnits();
	void redrawRate_data();
	void redrawRate();
	void throttle_data();
	void throttle();
	void xWindow();
	void settingsRoundTrip();
	void singleViewAndSpectrum();
	void blockWithoutAChannel();
	void sumsOfLongRuns();
	void liveRunWithoutSegmentEnds();
	void liveRunOfTheUnit();
	void equalValuesUnderAutoscale();
	void colourDialog();
	void viewedChannelGone();
	void captureGraphPaints();
	void runStartMakesRoom();
};

void TestCapture::initTestCase(){
	guiInitResources();
	failOnQtWarnings();
}

// The page's own slots in their order, and no signals.
void TestCapture::slotsInOrder(){
	const QMetaObject*	m = &WCapture::staticMetaObject;
	QStringList		slotNames, signalNames;

	for(int i = m->methodOffset(); i < m->methodCount(); i++){
		if(m->method(i).methodType() == QMetaMethod::Slot)
			slotNames << QString(m->method(i).methodSignature());
		if(m->method(i).methodType() == QMetaMethod::Signal)
			signalNames << QString(m->method(i).methodSignature());
	}
	QCOMPARE(slotNames, QStringList({ "processDataSingle(BUInt)", "processData()", "dataReady()", "selectControls(int)",
		"colourChanged(BUInt,QColor)", "yautoScale(bool)", "yoffsetChanged(BUInt,double)", "yscaleChanged(BUInt,double)",
		"xoffsetChanged(double)", "xoffsetUpdate(double)", "xscaleChanged(double)", "updateAutoscale()", "configUpdate()",
		"configLoad()", "configReset()", "configClear()", "configSave()", "configColours()", "viewChannel(int)" }));
	QVERIFY(signalNames.isEmpty());
}

// Display positions 0, 1, 2 read merged channels 0, 1, 3 and show entries 0, 1, 3.
void TestCapture::channelsOfTheConfiguration(){
	Window	w;

	QVERIFY(w.start(1, { threeChannels }));
	WCapture*	p = w.page;

	QCOMPARE(p->numChannels(), 3u);
	QCOMPARE(p->channelMap(), QVector<int>({ 0, 1, 3 }));
	QCOMPARE(p->blockChannels(), QVector<int>({ 0, 1, 3 }));
	QCOMPARE(p->channelScales(), QVector<double>({ 4.0, 1.0, 10.0 }));
	// Entry 1 has no name: its id (as the manager gives it, with the unit's prefix) everywhere.
	QString		id = QString::fromLatin1(w.c->ochannelConfigs[1].id);
	QVERIFY(id.endsWith("AI1"));
	QCOMPARE(comboItems(p->channelSelect()),
		QStringList({ "Channel 0 - Channel 0", "Channel 1 - " + id, "Channel 2 - Pressure", "Data Values" }));
	QCOMPARE(p->controlsStack()->count(), 4);
	QCOMPARE(p->graphTime()->numCurves(), 3);
	const QString	names[] = { "Channel 0", id, "Pressure" };
	const char*	units[] = { "V", "V", "bar" };
	QList<QLabel*>	table = valueNames(p);
	QCOMPARE(table.size(), 6);
	for(BUInt n = 0; n < 3; n++){
		QCOMPARE(p->channelControls(n)->nameLabel()->text(), names[n]);
		QCOMPARE(p->channelControls(n)->unitsLabel()->text(), QString(units[n]));
		QCOMPARE(p->graphTime()->plotCurve(int(n))->title().text(), names[n]);
		QCOMPARE(table[int(3 + n)]->text(), names[n]);
		QCOMPARE(table[int(3 + n)]->palette().color(QPalette::WindowText), WCapture::colour(int(n)));
		QCOMPARE(p->graphTime()->plotCurve(int(n))->pen().color(), WCapture::colour(int(n)));
	}
	QCOMPARE(table[0]->text(), QString("<b>Channel</b>"));

	// One segment: each position holds its merged channel's samples; the table shows them.
	w.measure(4000, 130);
	QVERIFY(w.feed(0, 10, 13, channelRamp, segments(10)));
	QVERIFY(w.drain());
	for(BUInt n = 0; n < 3; n++){
		BUInt			b = BUInt(p->blockChannels()[int(n)]);
		QVector<double>		expect = ramp(b, 0, 130);
		std::vector<double>	v(expect.begin(), expect.end());

		QCOMPARE(p->samples()[int(n)], expect);
		QCOMPARE(p->rmsCell(n)->text(), text(v, 0));
		QCOMPARE(p->meanCell(n)->text(), text(v, 1));
		QCOMPARE(p->channelControls(n)->ppLabel()->text(), text(v, 2));
	}
	testScreenshot(w.gui.get(), "graphs_channels");

	// "YFull": each channel's full scale one unit above its base line, autoscale off.
	p->configUpdate();
	QVERIFY(!p->autoScaleBox()->isChecked());
	QCOMPARE(p->channelControls(2)->getScale(), 0.1);
	QCOMPARE(p->channelControls(0)->getScale(), 0.25);
	QCOMPARE(p->channelControls(1)->getScale(), 1.0);
	for(BUInt n = 0; n < 3; n++){
		QCOMPARE(p->channelControls(n)->getOffset(), 0.0);
		QVERIFY(p->channelControls(n)->scaleKnob()->isEnabled());
		QCOMPARE(p->graphTime()->curveScale(int(n)), p->channelControls(n)->getScale());
	}
	// The last point of position 2 (block channel 3, value 300129) is drawn at 0.1 × it.
	QCOMPARE(curveValue(p->graphTime()->plotCurve(2), 129, false), 30012.9);

	// With "Auto" on again the knobs are off and moving them changes nothing.
	p->autoScaleBox()->setChecked(true);
	QVERIFY(!p->channelControls(2)->scaleKnob()->isEnabled());
	p->yscaleChanged(2, 7.0);
	QVERIFY(p->graphTime()->curveScale(2) != 7.0);
}

// Each unit's channels lie at 16 × (source - 1): with 9 channels each, position 9 reads
// merged channel 16.
void TestCapture::twoNineChannelUnits(){
	Window		w;
	QStringList	nine = { "--channels", "9" };

	QVERIFY(w.start(2, { nine, nine }));
	WCapture*	p = w.page;
	QVector<int>	expect;

	for(int b = 0; b < 9; b++)
		expect << b;
	for(int b = 16; b < 25; b++)
		expect << b;
	QCOMPARE(p->numChannels(), 18u);
	QCOMPARE(p->blockChannels(), expect);
	QCOMPARE(p->channelControls(9)->nameLabel()->text(), QString("Channel 0"));
	QCOMPARE(p->channelSelect()->itemText(9), QString("Channel 9 - Channel 0"));

	w.measure(4000, 260);
	QVERIFY(w.feed(0, 20, 13, channelRamp, segments(20)));
	QVERIFY(w.drain());
	for(int n = 0; n < 18; n++)
		QCOMPARE(p->samples()[n], ramp(BUInt(expect[n]), 0, 260));
	QCOMPARE(p->samples()[9][5], 1600005.0);
	QVector<double>		e = ramp(16, 0, 260);
	QCOMPARE(p->meanCell(9)->text(), text(std::vector<double>(e.begin(), e.end()), 1));
}

void TestCapture::redrawRate_data(){
	QTest::addColumn<double>("rate");
	QTest::addColumn<bool>("everyBlock");
	QTest::newRow("10.0 Hz: every block") << 10.0 << true;
	QTest::newRow("10.01 Hz: segment ends") << 10.01 << false;
}

// Blocks one at a time: drawn after each (up to 10 Hz) or at the segment end; the next block
// starts a new segment, the value texts go on counting every sample.
void TestCapture::redrawRate(){
	QFETCH(double, rate);
	QFETCH(bool, everyBlock);
	static int	test = 0;
	Window		w;

	QVERIFY(w.start(3 + test++, { threeChannels }));
	WCapture*	p = w.page;

	w.measure(rate, 100);
	for(BUInt32 i = 0; i < 4; i++){
		BUInt	replots = p->graphTime()->replots();
		bool	end = (i == 2);

		QVERIFY(w.feed(i, 1, 13, channelRamp, [](BUInt32 k){ return BUInt16((k == 2) ? (StatusRun | StatusEnd0) : StatusRun); }));
		QVERIFY(w.drain());
		QCOMPARE(p->graphTime()->replots() - replots, BUInt((everyBlock || end) ? 1 : 0));
	}
	// The segment ended with block 2: block 3 started the next; the plot keeps the segment
	// until it is drawn again.
	QCOMPARE(p->samples()[0], ramp(0, 39, 52));
	QCOMPARE(p->graphTime()->plotCurve(0)->dataSize(), size_t(everyBlock ? 13 : 39));
	QVector<double>	all = ramp(0, 0, 52);
	p->processData();
	QCOMPARE(p->meanCell(0)->text(), text(std::vector<double>(all.begin(), all.end()), 1));
}

void TestCapture::throttle_data(){
	QTest::addColumn<BUInt>("blocks");
	QTest::addColumn<BUInt>("throttles");
	QTest::addColumn<BUInt>("segment");
	QTest::addColumn<bool>("live");
	QTest::newRow("1000 queued after the first block") << 1001u << 0u << 0u << false;
	QTest::newRow("1001 queued after the first block") << 1002u << 1u << 0u << false;
	QTest::newRow("segment and run ends in the backlog") << 2500u << 1u << 100u << false;
	QTest::newRow("live run: the first block drawn") << 1002u << 1u << 0u << true;
}

// A backlog over the throttle is dropped once, with one "Throttle" line, but its segment ends
// and the run's end still reach the page and the window: the segments with a gap are not
// drawn, the next whole one is. (Without segment: a run whose segments are longer than the
// backlog, or a live run.)
void TestCapture::throttle(){
	QFETCH(BUInt, blocks);
	QFETCH(BUInt, throttles);
	QFETCH(BUInt, segment);
	QFETCH(bool, live);
	static int	test = 0;
	Window		w;

	QVERIFY(w.start(5 + test++, { threeChannels }));
	WCapture*	p = w.page;
	BUInt		before = w.gui->dataThrottles();
	BUInt64		drained = w.gui->samplesDrained();
	BUInt		replots;

	if(live)
		w.measure(4000, 0, MeasureModeContinuous);
	else
		w.measure(4000, 13 * (segment ? segment : 5000));
	QCOMPARE(p->live(), live);
	w.gui->stateSet(2);
	w.showGraphs(false);
	QVERIFY(w.feed(0, blocks, 13, channelRamp, [&](BUInt32 i){
		if(segment && (i == blocks - 1))
			return BUInt16(StatusEnd0 | StatusEnd1);
		return segment ? segments(segment)(i) : BUInt16(StatusRun);
	}));
	replots = p->graphTime()->replots();
	w.showGraphs(true);
	{
		StdoutCapture	out;

		QVERIFY(w.drain());
		QCOMPARE(out.lines("Throttle"), (QList<QByteArray>() << "Throttle").mid(0, int(throttles)));
	}
	QCOMPARE(w.gui->dataThrottles() - before, throttles);
	QCOMPARE(w.c->dataAvailable(0), 0u);
	QCOMPARE(w.gui->samplesDrained() - drained, BUInt64(13 * blocks));
	QCOMPARE(p->graphTime()->replots(), replots + (live ? 1 : 0));
	if(!throttles){
		QCOMPARE(p->samples()[0], ramp(0, 0, 13 * blocks));
		return;
	}
	if(!segment){
		// The first block, then nothing: the rest went.
		QCOMPARE(p->samples()[0], ramp(0, 0, 13));
		return;
	}

	// The run's end reached the window; the next segment is drawn whole.
	QCOMPARE(w.gui->stateLight(), 0);
	w.c->dataStreamEnable(true);
	QVERIFY(w.feed(blocks, segment, 13, channelRamp, segments(segment)));
	QVERIFY(w.drain());
	QCOMPARE(p->graphTime()->replots(), replots + 1);
	QCOMPARE(p->graphTime()->curve(0)->data, ramp(0, 13 * blocks, 13 * (blocks + segment)));
}

// X Scale 2 and X Offset 0.9 over 1000 samples at 1000 Hz: the window is clamped to samples
// 500 to 1000.
void TestCapture::xWindow(){
	Window	w;
	double	lo, hi;

	QVERIFY(w.start(8, { threeChannels }));
	WCapture*	p = w.page;

	w.measure(1000, 1000);
	QVERIFY(w.feed(0, 100, 10, channelRamp, segments(100)));
	QVERIFY(w.drain());
	p->xScaleKnob()->setValue(2.0);
	p->xOffsetKnob()->setValue(0.9);
	QCOMPARE(p->xScaleKnob()->value(), 2.0);
	QCOMPARE(p->xOffsetKnob()->toolTip(), QString("X Offset: 0.900000"));
	QCOMPARE(p->xScaleKnob()->toolTip(), QString("X Scale: 2.000000"));
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(lo, 0.5);
	QCOMPARE(hi, 1.0);
	p->graphSingle()->xInterval(lo, hi);
	QCOMPARE(lo, 0.5);
	QCOMPARE(hi, 1.0);
	// Every point is there, the axis only shows part of them.
	QCOMPARE(p->graphTime()->plotCurve(0)->dataSize(), size_t(1000));

	// Without samples the knobs move but the window waits for them.
	p->clear();
	p->xOffsetKnob()->setValue(0.0);
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(lo, 0.5);
}

// Save writes the graph/ keys, Reset gives the defaults, Load brings the saved state back,
// the time window included; a stored colour that is none gives the channel's default.
void TestCapture::settingsRoundTrip(){
	Window	w;
	double	lo, hi;

	QVERIFY(w.start(9, { threeChannels }));
	WCapture*	p = w.page;
	QSettings&	s = w.gui->settings();

	w.measure(1000, 1000);
	QVERIFY(w.feed(0, 100, 10, channelRamp, segments(100)));
	QVERIFY(w.drain());
	p->xScaleKnob()->setValue(4.0);
	p->xOffsetKnob()->setValue(0.25);
	p->autoScaleBox()->setChecked(false);
	p->channelControls(1)->setColour(QColor(10, 20, 30));
	p->channelControls(2)->setOffset(-1.5);
	p->channelControls(2)->setScale(0.5);
	for(QPushButton* b : p->findChildren<QPushButton*>()){
		if(b->text() == "Save")
			QTest::mouseClick(b, Qt::LeftButton);
	}
	QCOMPARE(s.value("graph/xoffset").toDouble(), 0.25);
	QCOMPARE(s.value("graph/xscale").toDouble(), 4.0);
	QCOMPARE(s.value("graph/yautoscale").toBool(), false);
	QCOMPARE(s.value("graph/chan_1.colour").value<QColor>(), QColor(10, 20, 30));
	QCOMPARE(s.value("graph/chan_0.colour").value<QColor>(), WCapture::colour(0));
	QCOMPARE(s.value("graph/chan_2.yoffset").toDouble(), -1.5);
	QCOMPARE(s.value("graph/chan_2.yscale").toDouble(), 0.5);
	QCOMPARE(s.value("graph/chan_0.yscale").toDouble(), p->channelControls(0)->getScale());

	p->configReset();
	QCOMPARE(p->xOffsetKnob()->value(), 0.0);
	QCOMPARE(p->xScaleKnob()->value(), 1.0);
	QVERIFY(p->autoScaleBox()->isChecked());
	QCOMPARE(p->channelControls(1)->getColour(), WCapture::colour(1));
	QCOMPARE(p->channelControls(2)->getOffset(), 0.0);
	QCOMPARE(p->channelControls(2)->getScale(), 1.0);
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(hi, 1.0);

	s.setValue("graph/chan_0.colour", "no colour");
	p->configLoad();
	QCOMPARE(p->xOffsetKnob()->value(), 0.25);
	QCOMPARE(p->xScaleKnob()->value(), 4.0);
	QVERIFY(!p->autoScaleBox()->isChecked());
	QCOMPARE(p->channelControls(0)->getColour(), WCapture::colour(0));
	QCOMPARE(p->channelControls(1)->getColour(), QColor(10, 20, 30));
	QCOMPARE(p->graphTime()->plotCurve(1)->pen().color(), QColor(10, 20, 30));
	QCOMPARE(p->channelControls(2)->getOffset(), -1.5);
	QCOMPARE(p->channelControls(2)->getScale(), 0.5);
	QCOMPARE(p->graphTime()->curveOffset(2), -1.5);
	QCOMPARE(p->graphTime()->curveScale(2), 0.5);
	// The time window the knobs show: 250 samples from 250.
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(lo, 0.25);
	QCOMPARE(hi, 0.5);
}

// "Single": the channel's samples over its spectrum in dB of its full scale; the controls of
// another channel move the view there; "All" goes back. Each drawing replots a graph once.
void TestCapture::singleViewAndSpectrum(){
	Window	w;

	QVERIFY(w.start(10, { threeChannels }));
	WCapture*	p = w.page;
	BUInt		time, single, spectrum;
	Values		sine = [](BUInt ch, BUInt64 n){ return float(ch == 3 ? 3.0 * std::sin(2 * M_PI * 400 * n / 4000.0) : ch + 0.001 * n); };

	w.measure(4000, 1000);
	QVERIFY(w.feed(0, 100, 10, sine, segments(100)));
	time = p->graphTime()->replots();
	single = p->graphSingle()->replots();
	QVERIFY(w.drain());
	QCOMPARE(p->graphTime()->replots(), time + 1);
	QCOMPARE(p->graphSingle()->replots(), single);
	for(int n = 0; n < 3; n++)
		QCOMPARE(p->graphTime()->plotCurve(n)->dataSize(), size_t(1000));

	time = p->graphTime()->replots();
	single = p->graphSingle()->replots();
	spectrum = p->graphSpectrum()->replots();
	p->selectControls(2);
	QTest::mousePress(p->channelControls(2)->singleButton(), Qt::LeftButton);
	QTest::mouseRelease(p->channelControls(2)->singleButton(), Qt::LeftButton);
	QCOMPARE(p->viewedChannel(), 2);
	QCOMPARE(p->graphStack()->currentIndex(), 1);
	QCOMPARE(p->graphTime()->replots(), time);
	QCOMPARE(p->graphSingle()->replots(), single + 1);
	QCOMPARE(p->graphSpectrum()->replots(), spectrum + 1);
	QCOMPARE(p->graphSingle()->plotCurve(0)->pen().color(), WCapture::colour(2));
	QCOMPARE(p->graphSingle()->curve(0)->data, p->samples()[2]);
	for(BUInt n = 0; n < 3; n++)
		QVERIFY(!p->channelControls(n)->offsetKnob()->isEnabled());

	// 500 bins 4 Hz apart; the 400 Hz sine of amplitude 3 peaks in its bin at 20 log10(3 / 2)
	// less 20 dB for the full scale 10 (the window's gain is not made up for).
	QwtPlotCurve*	s = p->graphSpectrum()->plotCurve(0);
	size_t		peak = 0;
	QCOMPARE(s->dataSize(), size_t(500));
	QCOMPARE(curveValue(s, 1, true), 4.0);
	QCOMPARE(curveValue(s, 499, true), 1996.0);
	for(size_t i = 0; i < s->dataSize(); i++){
		if(curveValue(s, i, false) > curveValue(s, peak, false))
			peak = i;
	}
	QCOMPARE(curveValue(s, peak, true), 400.0);
	QVERIFY(std::fabs(curveValue(s, peak, false) - (20 * std::log10(1.5) - 20)) < 0.01);
	testScreenshot(w.gui.get(), "graphs_single");

	// A position beyond the channels: a line, nothing drawn.
	{
		StdoutCapture	out;

		single = p->graphSingle()->replots();
		p->processDataSingle(3);
		QCOMPARE(out.lines("Channel greater"), QList<QByteArray>() << "Channel greater than available data");
		QCOMPARE(p->graphSingle()->replots(), single);
	}

	// Another channel's controls move the view; "All" goes back.
	p->selectControls(0);
	QCOMPARE(p->viewedChannel(), 0);
	QCOMPARE(p->graphSingle()->curve(0)->data, p->samples()[0]);
	QCOMPARE(p->graphSpectrum()->plotCurve(0)->pen().color(), WCapture::colour(0));
	p->selectControls(3);
	QCOMPARE(p->controlsStack()->currentWidget(), static_cast<QWidget*>(p->valuesArea()));
	testScreenshot(w.gui.get(), "graphs_values");
	// The table whole, each value whole in its cell ("-6.16396e-16" the longest here).
	QVERIFY(p->valuesArea()->viewport()->width() >= p->valuesArea()->widget()->width());
	for(BUInt n = 0; n < 3; n++){
		for(TextBox* cell : { p->rmsCell(n), p->meanCell(n) }){
			QVERIFY(cell->width() >= 100);
			QVERIFY2(cell->contentsRect().width() - 2 * cell->margin() >= cell->fontMetrics().horizontalAdvance(cell->text()),
				qPrintable(cell->text()));
		}
	}
	QCOMPARE(p->viewedChannel(), 0);
	p->selectControls(4);
	QCOMPARE(p->selectedChannel(), -1);
	p->selectControls(0);
	QTest::mousePress(p->channelControls(0)->allButton(), Qt::LeftButton);
	QCOMPARE(p->viewedChannel(), -1);
	QCOMPARE(p->graphStack()->currentIndex(), 0);
}

// A block that lacks a channel gives that channel nothing and is never read beyond; a
// channel without samples shows no value at all (0 / 0 would be "nan", its extremes "inf").
void TestCapture::blockWithoutAChannel(){
	Window		w;
	EdgeBlock	e(3, 13);

	QVERIFY(w.start(11, { threeChannels }));
	WCapture*	p = w.page;

	w.measure(4000, 1000);
	for(BUInt k = 0; k < 39; k++)
		dataBlockValues(&e.block())[k] = float(k);
	p->pageDataBlock(e.block());
	p->processData();
	QCOMPARE(p->samples()[0].size(), 13);
	QCOMPARE(p->samples()[1][12], 37.0);
	QCOMPARE(p->samples()[2].size(), 0);
	QCOMPARE(p->meanCell(0)->text(), QString("18"));
	for(QLabel* l : { p->channelControls(2)->rmsLabel(), p->channelControls(2)->meanLabel(),
			p->channelControls(2)->ppLabel(), static_cast<QLabel*>(p->rmsCell(2)), static_cast<QLabel*>(p->meanCell(2)) })
		QCOMPARE(l->text(), QString());

	// The sums start again while the samples stay: the texts go, the curves stay.
	p->setupChannels(false);
	p->xOffsetKnob()->setValue(0.5);
	QCOMPARE(p->meanCell(0)->text(), QString());
	QCOMPARE(p->graphTime()->plotCurve(0)->dataSize(), size_t(13));
	for(QLabel* l : p->findChildren<QLabel*>()){
		QVERIFY2(!l->text().contains("nan") && !l->text().contains("inf"), qPrintable(l->text()));
	}
}

// 26,000 samples of 1000.1 (as a float): summed in float the mean would read 1000.01 and the
// RMS 1000.03.
void TestCapture::sumsOfLongRuns(){
	Window	w;

	QVERIFY(w.start(12, { threeChannels }));
	WCapture*	p = w.page;

	w.measure(4000, 0);
	QVERIFY(w.feedAll(0, 2000, 13, [](BUInt, BUInt64){ return 1000.1f; }, [](BUInt32 i){
		return BUInt16((i == 1999) ? (StatusRun | StatusEnd0) : StatusRun); }));
	QCOMPARE(p->samples()[0].size(), 26000);
	QCOMPARE(p->meanCell(0)->text(), QString("1000.1"));
	QCOMPARE(p->rmsCell(0)->text(), QString("1000.1"));
	QCOMPARE(p->channelControls(0)->ppLabel()->text(), QString("0"));
}

// A live run (continuous: no segment ends) is drawn at its first batch and then after a batch
// every liveIntervalMs, each time its newest samples: the newest chunk of the duration, or
// without a duration every sample up to the bound, the time window following them. The sample
// vectors never grow beyond the bound.
void TestCapture::liveRunWithoutSegmentEnds(){
	Window		w;
	QStringList	nine = { "--channels", "9" };
	double		lo, hi;

	QVERIFY(w.start(13, { nine, nine }));
	WCapture*	p = w.page;
	BUInt		replots = p->graphTime()->replots();
	auto		newest = [&](BUInt32 blocks, BUInt samples){
		QTest::qWait(WCapture::liveIntervalMs + 20);
		replots = p->graphTime()->replots();
		return w.feed(blocks, 1, samples, channelRamp, running) && w.drain() && (p->graphTime()->replots() == replots + 1);
	};

	// Segments of a duration in repeat mode are drawn at their ends; in continuous mode (or
	// without a duration) the run is live.
	w.measure(4000, 1000);
	QVERIFY(!p->live());
	w.measure(4000, 0);
	QVERIFY(p->live());
	w.measure(4000, 1000, MeasureModeContinuous);
	QVERIFY(p->live());
	QCOMPARE(p->chunkSamples(), 1000);

	// The first batch is drawn at once.
	replots = p->graphTime()->replots();
	QVERIFY(w.feed(0, 5, 10, channelRamp, running) && w.drain());
	QCOMPARE(p->graphTime()->replots(), replots + 1);
	QCOMPARE(p->graphTime()->curve(0)->data, ramp(0, 0, 50));
	QCOMPARE(p->graphTime()->curve(9)->data, ramp(16, 0, 50));
	// The vectors keep the newest samples, at most a quarter more than the chunk.
	QVERIFY(w.feedAll(5, 444, 10, channelRamp, running));
	for(const QVector<double>& v : p->samples())
		QVERIFY((v.size() >= 1000) && (v.size() <= 1250));
	QCOMPARE(p->samples()[0], ramp(0, 4490 - BUInt64(p->samples()[0].size()), 4490));
	// A batch after the interval: the newest 1000 samples of every channel.
	QVERIFY(newest(449, 10));
	QCOMPARE(p->graphTime()->curve(0)->data, ramp(0, 3500, 4500));
	QCOMPARE(p->graphTime()->curve(9)->data, ramp(16, 3500, 4500));
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(hi, 0.25);

	// No duration: every sample so far, the window following them.
	w.measure(4000, 0, MeasureModeContinuous);
	BUInt	bound = WCapture::samplesMax / 18;
	QCOMPARE(p->chunkSamples(), int(bound - bound / 5));
	QVERIFY(w.feedAll(0, 100, 10, channelRamp, running));
	QVERIFY(newest(100, 10));
	QCOMPARE(p->graphTime()->curve(0)->data, ramp(0, 0, 1010));
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(hi, 1010 / 4000.0);
	QVERIFY(std::isfinite(hi) && (hi > lo));

	// Up to the bound, then the newest chunk; no vector grows beyond the bound.
	BUInt	blocks = bound / 13 + 10;
	BUInt64	total = 13 * BUInt64(blocks + 1);
	w.measure(4000, 0, MeasureModeContinuous);
	QVERIFY(w.feedAll(0, blocks, 13, channelRamp, running));
	for(const QVector<double>& v : p->samples())
		QVERIFY((v.size() <= int(bound)) && (v.capacity() <= int(bound)));
	QVERIFY(newest(blocks, 13));
	QCOMPARE(p->graphTime()->curve(0)->data.size(), p->chunkSamples());
	QCOMPARE(p->graphTime()->curve(17)->data, ramp(24, total - BUInt64(p->chunkSamples()), total));
	p->graphTime()->xInterval(lo, hi);
	QCOMPARE(hi, p->chunkSamples() / 4000.0);
}

// A run of the unit without segment ends (continuous, no duration: the simulated unit's own
// settings, 1000 samples/s): the page draws soon after the start and then again and again, each
// time every sample so far exactly as the unit sent it, on every channel, and no more than a
// second's samples behind the newest the window has drained. (It draws every liveIntervalMs,
// as liveRunWithoutSegmentEnds checks; the bound on the gaps here leaves room for a loaded
// machine.)
void TestCapture::liveRunOfTheUnit(){
	const qint64	gapMost = 1500;
	Window		w;

	QVERIFY(w.start(17, { {} }));
	WCapture*	p = w.page;
	Control*	c = w.c;
	BUInt		replots = p->graphTime()->replots();
	BUInt64		drained = w.gui->samplesDrained();
	qint64		last = 0;
	int		drawings = 0;
	QElapsedTimer	t;

	QCOMPARE(int(c->omeasurementConfig.measureMode), int(MeasureModeContinuous));
	QCOMPARE(c->omeasurementConfig.numSamples0, 0u);
	QCOMPARE(c->omeasurementConfig.sampleRate, 1000.0f);
	w.gui->run();
	t.start();
	QVERIFY(w.gui->isRunning());
	QVERIFY(p->live());
	QCOMPARE(p->numChannels(), 16u);
	while(t.elapsed() < 2500){
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
		if(p->graphTime()->replots() == replots)
			continue;
		qint64	now = t.elapsed();
		BUInt64	behind = w.gui->samplesDrained() - drained;

		replots = p->graphTime()->replots();
		QVERIFY2(now - last <= gapMost, qPrintable(QString("a drawing at %1 ms, the one before at %2 ms").arg(now).arg(last)));
		last = now;
		drawings++;
		for(int n = 0; n < 16; n++){
			const QVector<double>&	d = p->graphTime()->curve(n)->data;
			int			b = p->blockChannels()[n];

			QVERIFY(!d.isEmpty());
			QVERIFY2(behind - BUInt64(d.size()) <= 1000, qPrintable(QString("%1 samples drawn of %2").arg(d.size()).arg(behind)));
			for(int i = 0; i < d.size(); i++){
				if(d[i] != (b < 8 ? simSampleValue(1, BUInt64(i), BUInt(b)) : (simDigitalWord(BUInt64(i)) >> (b - 8)) & 1))
					QFAIL(qPrintable(QString("position %1 sample %2: %3").arg(n).arg(i).arg(d[i])));
			}
		}
	}
	QVERIFY(drawings >= 3);
	QVERIFY2(t.elapsed() - last <= gapMost, qPrintable(QString("the last drawing at %1 ms").arg(last)));
	testScreenshot(w.gui.get(), "graphs_live");
	w.gui->doStop();
}

// Channels of equal values (0, and 4) under autoscale: finite points, and finite knobs when
// "Auto" goes off.
void TestCapture::equalValuesUnderAutoscale(){
	Window	w;

	QVERIFY(w.start(14, { threeChannels }));
	WCapture*	p = w.page;

	w.measure(4000, 130);
	QVERIFY(w.feed(0, 10, 13, [](BUInt ch, BUInt64 n){ return ch == 0 ? 0.0f : ch == 1 ? 4.0f : float(n); }, segments(10)));
	QVERIFY(w.drain());
	for(int pass = 0; pass < 2; pass++){
		for(int n = 0; n < 3; n++){
			QwtPlotCurve*	c = p->graphTime()->plotCurve(n);

			QCOMPARE(c->dataSize(), size_t(130));
			for(size_t i = 0; i < c->dataSize(); i++)
				QVERIFY2(std::isfinite(curveValue(c, i, false)), qPrintable(QString("curve %1 point %2").arg(n).arg(i)));
			QVERIFY(std::isfinite(p->channelControls(BUInt(n))->getScale()));
		}
		// The flat curves lie half a unit above their base lines (2 and 1).
		QCOMPARE(curveValue(p->graphTime()->plotCurve(0), 7, false), 2.5);
		QCOMPARE(curveValue(p->graphTime()->plotCurve(1), 7, false), 1.5);
		p->autoScaleBox()->setChecked(false);
	}
}

// Cancelling the colour dialog keeps the curve's colour; a chosen colour reaches the curve; a
// block rebuilt away while its dialog is open is not touched when the dialog closes.
void TestCapture::colourDialog(){
	Window		w;
	ModalWatcher	watcher;

	QVERIFY(w.start(15, { threeChannels }));
	WCapture*	p = w.page;
	auto		click = [](QWidget* d, QDialogButtonBox::StandardButton which){
		for(QDialogButtonBox* box : d->findChildren<QDialogButtonBox*>()){
			if(box->button(which))
				QTimer::singleShot(0, box->button(which), &QAbstractButton::click);
		}
	};

	p->selectControls(1);
	watcher.answerWith([&](QWidget* d){ click(d, QDialogButtonBox::Cancel); });
	QTest::mouseClick(p->channelControls(1)->colourButton(), Qt::LeftButton);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(p->graphTime()->plotCurve(1)->pen().color(), WCapture::colour(1));

	watcher.answerWith([&](QWidget* d){
		static_cast<QColorDialog*>(d)->setCurrentColor(QColor(200, 100, 50));
		click(d, QDialogButtonBox::Ok);
	});
	QTest::mouseClick(p->channelControls(1)->colourButton(), Qt::LeftButton);
	QCOMPARE(watcher.count(), 2);
	QCOMPARE(watcher.unexpected(), 0);
	QCOMPARE(p->graphTime()->plotCurve(1)->pen().color(), QColor(200, 100, 50));

	// The channels rebuilt while the dialog is open (as when a unit is lost): the block that
	// opened it is gone, the colour chosen goes nowhere.
	watcher.answerWith([&](QWidget* d){
		w.gui->update(true);
		static_cast<QColorDialog*>(d)->setCurrentColor(QColor(1, 2, 3));
		click(d, QDialogButtonBox::Ok);
	});
	p->channelControls(1)->configColour();
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(p->numChannels(), 3u);
	QCOMPARE(p->graphTime()->plotCurve(1)->pen().color(), WCapture::colour(1));
}

// A rebuild keeps the single view of a channel that is still there (in its colour), and
// leaves it when the channel is gone.
void TestCapture::viewedChannelGone(){
	Window	w;

	QVERIFY(w.start(16, { {} }));
	WCapture*	p = w.page;
	Control*	c = w.c;

	QCOMPARE(p->numChannels(), 16u);
	p->viewChannel(2);
	w.gui->update(true);
	QCOMPARE(p->viewedChannel(), 2);
	QCOMPARE(p->graphStack()->currentIndex(), 1);
	QCOMPARE(p->graphSingle()->plotCurve(0)->pen().color(), WCapture::colour(2));
	// "Load" colours every channel: the single view keeps the viewed one's.
	p->configLoad();
	QCOMPARE(p->graphSingle()->plotCurve(0)->pen().color(), WCapture::colour(2));
	QCOMPARE(p->graphSpectrum()->plotCurve(0)->pen().color(), WCapture::colour(2));

	p->viewChannel(12);
	for(size_t e = 8; e < c->ochannelConfigs.size(); e++)
		c->ochannelConfigs[e].enabled = 0;
	w.gui->update(true);
	QCOMPARE(p->numChannels(), 8u);
	QCOMPARE(p->viewedChannel(), -1);
	QCOMPARE(p->graphStack()->currentIndex(), 0);

	w.measure(4000, 130);
	QVERIFY(w.feed(0, 10, 13, channelRamp, segments(10)));
	QVERIFY(w.drain());
	QCOMPARE(p->graphTime()->numCurves(), 8);
	QCOMPARE(p->graphTime()->plotCurve(7)->dataSize(), size_t(130));
	QVERIFY(!p->channelControls(7)->rmsLabel()->text().isEmpty());
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
	int	paints = 0;
protected:
	bool	eventFilter(QObject*, QEvent* e) override {
		if(e->type() == QEvent::Paint)
			paints++;
		return false;
	}
};

// A capture graph's canvas is painted at most every paintIntervalMs: a replot sooner than that
// waits, replots asked for meanwhile are painted once, and that paint shows the latest curve;
// a paint of the canvas meanwhile (a grab) already shows the latest curve.
void TestCapture::captureGraphPaints(){
	CaptureGraph	g;
	PaintCounter	counter;
	QElapsedTimer	t;
	auto		shown = [&](){
		QVector<double>	y;

		for(const QPointF& p : g.drawnPoints(0))
			y.append(p.y());
		return y;
	};

	g.setStyle();
	g.addCurve("0", QPen(Qt::yellow));
	g.resize(500, 300);
	g.show();
	QVERIFY(QTest::qWaitForWindowExposed(&g));
	g.canvas()->installEventFilter(&counter);
	QTest::qWait(3 * CaptureGraph::paintIntervalMs);

	// Replots as fast as they come, for at least ten intervals: one paint an interval or so.
	BUInt	replots = g.replots();
	int	k = 0;
	t.start();
	while(t.elapsed() < 10 * CaptureGraph::paintIntervalMs){
		// (An update asks for the replot.)
		g.setData(0, ramp(0, BUInt64(k), BUInt64(k) + 100));
		QApplication::processEvents();
		k++;
	}
	qint64	spent = t.elapsed();
	QCOMPARE(g.replots(), replots + BUInt(k));
	QVERIFY2(k > 100, qPrintable(QString("%1 replots").arg(k)));
	QVERIFY2((counter.paints >= 1) && (counter.paints <= spent / CaptureGraph::paintIntervalMs + 2),
		qPrintable(QString("%1 paints of %2 replots in %3 ms").arg(counter.paints).arg(k).arg(spent)));
	// The last replot reaches the canvas once its interval is over.
	QTRY_COMPARE_WITH_TIMEOUT(shown(), ramp(0, BUInt64(k - 1), BUInt64(k) + 99), 2000);

	// A grab while a replot waits shows the latest curve.
	g.setData(0, ramp(0, 1000, 1100));
	g.setData(0, ramp(0, 2000, 2100));
	g.grab();
	QCOMPARE(shown(), ramp(0, 2000, 2100));
}

// A run's first drawing allocates nothing: the run's start made the curves room for the
// whole segment (at four full-rate units, faulting in the fresh pages of 64 curves took the
// first drawing past the throttle's backlog). A hidden page makes none: it takes no data.
void TestCapture::runStartMakesRoom(){
	Window			w;
	QVector<const QPointF*>	buffers;

	QVERIFY(w.start(18, { threeChannels }));
	WCapture*	p = w.page;

	w.showGraphs(false);
	w.measure(4000, 1300);
	for(int n = 0; n < 3; n++)
		QCOMPARE(p->graphTime()->curve(n)->points.capacity(), 0);
	w.showGraphs(true);
	w.measure(4000, 1300);
	QCOMPARE(p->chunkSamples(), 1300);
	for(int n = 0; n < 3; n++){
		QVERIFY(p->graphTime()->curve(n)->points.capacity() >= 1300);
		buffers << p->graphTime()->curve(n)->points.constData();
	}
	BUInt	replots = p->graphTime()->replots();

	QVERIFY(w.feed(0, 100, 13, channelRamp, segments(100)) && w.drain());
	QCOMPARE(p->graphTime()->replots(), replots + 1);
	for(int n = 0; n < 3; n++){
		QCOMPARE(p->graphTime()->curve(n)->points.size(), 1300);
		QCOMPARE(p->graphTime()->curve(n)->points.constData(), buffers[n]);
	}
}

KALTRION_QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
