/*******************************************************************************
 *	WCapture.cpp	The "Graphs" page
 *******************************************************************************
 */
#include "pages/WCapture.h"
#include "Control.h"
#include "BTask.h"
#include "controls/GraphSpectrum.h"
#include "controls/TextBox.h"
#include "controls/WChannelControls.h"
#include "dialogs/WHelp.h"
#include "controls/WKnob.h"
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <qwt_plot_canvas.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdio.h>

using namespace KaltrionApi;

static const double	inf = std::numeric_limits<double>::infinity();

// A channel's name, or its id when it has none.
static BString displayName(const ChannelConfig& c){
	BString	name = recordText(c.name);

	return name.len() ? name : recordText(c.id);
}

// The value a channel's full scale is drawn at: its scale, times calibScaleAtten1
// behind the attenuator. One that cannot scale a curve (zero, negative, not a
// number) counts as 1.
static double fullScale(const ChannelConfig& c){
	double	s = c.scale;

	if(c.attenuator)
		s *= c.calibScaleAtten1;
	return (std::isfinite(s) && (s > 0.0)) ? s : 1.0;
}

static QString tip(const char* format, double v){
	BString	s;

	s.printf(format, v);
	return QString(s);
}

static QString valueText(double v){
	BString	s;

	s.printf("%.6g", v);
	return QString(s);
}

// Seconds per sample; a rate that gives none (0, negative, not a number) counts as 1.
static double sampleStep(double rate){
	return (std::isfinite(rate) && (rate > 0.0)) ? 1.0 / rate : 1.0;
}

static QString settingsKey(BUInt n, const char* suffix){
	return QString("graph/chan_%1%2").arg(n).arg(suffix);
}

/*******************************************************************************
 *	CaptureGraph
 *******************************************************************************
 */
CaptureGraph::CaptureGraph(QWidget* parent) : Graph(parent), opaintTimer(new QTimer(this)){
	opaintTimer->setSingleShot(true);
	connect(opaintTimer, &QTimer::timeout, this, &CaptureGraph::paintTimeout);
	canvas()->installEventFilter(this);
}

void CaptureGraph::replot(){
	if(oheld){
		oasked = true;
		return;
	}
	oreplots++;
	// A full-rate capture asks for more drawings than a person can see; each
	// paint would hold off the drain.
	if(opaintTimer->isActive()){
		opaintWaiting = true;
		return;
	}
	Graph::replot();
	opaintTimer->start(paintIntervalMs);
}

void CaptureGraph::paintTimeout(){
	if(opaintWaiting){
		opaintWaiting = false;
		Graph::replot();
		opaintTimer->start(paintIntervalMs);
	}
}

bool CaptureGraph::eventFilter(QObject* object, QEvent* event){
	// A paint while a replot waits draws the latest curves (what the replot
	// would have made ready).
	if((object == canvas()) && (event->type() == QEvent::Paint) && opaintWaiting){
		QwtPlotCanvas*	c = qobject_cast<QwtPlotCanvas*>(canvas());

		opaintWaiting = false;
		updateAxes();
		if(c)
			c->invalidateBackingStore();
	}
	return Graph::eventFilter(object, event);
}

void CaptureGraph::release(){
	if((oheld > 0) && (--oheld == 0) && oasked){
		oasked = false;
		replot();
	}
}

/*******************************************************************************
 *	WCapture
 *******************************************************************************
 */
namespace {

// The right-hand column scrolls in a window lower than it is, so that its
// controls do not set the main window's least height; it is always as wide as
// the column and a scroll bar.
class ColumnScroll : public QScrollArea {
public:
			ColumnScroll(QWidget* parent) : QScrollArea(parent){
				setWidgetResizable(true);
				setFrameShape(QFrame::NoFrame);
				setFocusPolicy(Qt::NoFocus);
				setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
				setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
			}
	QSize		sizeHint() const override {
				QSize	s = widget() ? widget()->sizeHint() : QSize(0, 0);

				return QSize(s.width() + verticalScrollBar()->sizeHint().width(), s.height());
			}
	QSize		minimumSizeHint() const override {
				return QSize(sizeHint().width(), 0);
			}
};

}

WCapture::WCapture(Control* control, Gui* gui, QWidget* parent) : WCapture(control, guiHost(gui), gui, parent){
}

WCapture::WCapture(Control* control, GuiHost* host, QWidget* parent) : WCapture(control, host, 0, parent){
}

WCapture::WCapture(Control* control, GuiHost* host, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control),
	ohost(host), ogui(gui),
	ographStack(0), ographTime(0), ographSingle(0), ographSpectrum(0), ocolumnScroll(0), ocolumn(0), ochannelSelect(0),
	ocontrolsStack(0), oxColumn(0), oautoScale(0), oxOffsetKnob(0), oxScaleKnob(0), oupdating(false),
	oselected(-1), oviewChannel(-1), oclearPending(false), onumChannels(0), onumSamples(0), osampleRate(1.0),
	oxStep(1.0), oxOffsetSamples(0.0), oxScale(1.0), oapplyXOffset(false), ovalues(0), ochunk(int(samplesMax)),
	osegmentSamples(0), osegmentBroken(false), odrained(host ? host->samplesDrained() : 0), odrawPending(false),
	olive(false), olastDrawUs(0){
	bwidgetsRegisterTypes();
	buildUi();
}

void WCapture::buildUi(){
	BVBox*		single;
	BHBox*		row;

	boxLayout()->setContentsMargins(0, 0, 0, 0);

	ographStack = new QStackedWidget(this);
	ographTime = new CaptureGraph(ographStack);
	ographTime->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	ographTime->setStyle();
	ographTime->addLegend();
	ographTime->setAxis(QwtPlot::yLeft, "Amplitude", true, -1.0, 8.0);
	ographTime->setAxisLabels(QwtPlot::yLeft, false);
	ographTime->setAxis(QwtPlot::xBottom, "Time (Seconds)", true, 0, 0);
	ographStack->addWidget(ographTime);

	single = new BVBox(ographStack);
	// The two plots fill the page as the one of the all-channel view does.
	single->boxLayout()->setContentsMargins(0, 0, 0, 0);
	ographSingle = new CaptureGraph(single);
	ographSingle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	ographSingle->setStyle();
	ographSingle->setAxis(QwtPlot::yLeft, "Amplitude", true, -1.0, 1.0);
	ographSingle->setAxis(QwtPlot::xBottom, "Time (Samples)", true, 0, 0);
	ographSingle->addCurve("", QPen(Qt::red));
	ographSpectrum = new CaptureGraph(single);
	ographSpectrum->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	ographSpectrum->setStyle();
	ographSpectrum->setAxis(QwtPlot::yLeft, "dB", false, -160.0, 0.0);
	ographSpectrum->setAxis(QwtPlot::xBottom, "Frequency", true, 0, 0);
	ographSpectrum->addCurve("", QPen(Qt::red));
	ographStack->addWidget(single);

	ocolumnScroll = new ColumnScroll(this);
	ocolumn = new BVBox(ocolumnScroll);
	ocolumn->boxLayout()->setContentsMargins(0, 0, 0, 0);
	ocolumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
	ocolumnScroll->setWidget(ocolumn);
	ocolumn->setAutoFillBackground(false);
	ocolumnScroll->viewport()->setAutoFillBackground(false);
	row = new BHBox(ocolumn);
	ochannelSelect = new QComboBox(row);
	connect(ochannelSelect, QOverload<int>::of(&QComboBox::activated), this, &WCapture::selectControls);
	new WHelpButton(ohost ? ohost->helpWindow() : 0, "Graphs", row);
	ocontrolsStack = new QStackedWidget(ocolumn);

	oxColumn = new BVBox(ocolumn);
	oxColumn->boxLayout()->setContentsMargins(0, 0, 0, 0);
	oxColumn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	row = new BHBox(oxColumn);
	row->boxLayout()->setContentsMargins(0, 0, 0, 0);
	row->boxLayout()->setSpacing(0);
	oxOffsetKnob = new WKnob("X Offset", 0, row, 0.0, 1.0);
	oxOffsetKnob->setValue(0.0);
	oxOffsetKnob->setToolTip(tip("X Offset: %f", 0.0));
	connect(oxOffsetKnob, &WKnob::valueChanged, this, &WCapture::xoffsetChanged);
	oxScaleKnob = new WKnob("X Scale", 1, row, 1.0, 100.0);
	oxScaleKnob->setValue(1.0);
	oxScaleKnob->setToolTip(tip("X Scale: %f", 1.0));
	connect(oxScaleKnob, &WKnob::valueChanged, this, &WCapture::xscaleChanged);

	row = new BHBox(oxColumn);
	const struct { const char* text; void (WCapture::*slot)(); } buttons[] = {
		{ "Load", &WCapture::configLoad }, { "Reset", &WCapture::configReset },
		{ "YFull", &WCapture::configUpdate }, { "Save", &WCapture::configSave } };
	for(const auto& b : buttons){
		QPushButton*	button = new QPushButton(b.text, row);

		setLeastWidth(button, 45);
		connect(button, &QPushButton::pressed, this, b.slot);
	}
	oautoScale = new QCheckBox("Auto", row);
	connect(oautoScale, &QCheckBox::toggled, this, &WCapture::yautoScale);
	oautoScale->setChecked(true);

	ographTime->selectCurve(0);
	setupChannels(true);
}

WChannelControls* WCapture::channelControls(BUInt n){
	return (n < ochannelControls.number()) ? ochannelControls[int(n)] : 0;
}

TextBox* WCapture::rmsCell(BUInt n){
	return (n < ormsCells.number()) ? ormsCells[int(n)] : 0;
}

TextBox* WCapture::meanCell(BUInt n){
	return (n < omeanCells.number()) ? omeanCells[int(n)] : 0;
}

QColor WCapture::colour(int i){
	static const QColor	colours[] = { QColor(0, 0, 255, 255), QColor(0, 255, 255, 255), QColor(0, 255, 0, 255),
		QColor(255, 255, 0, 255), QColor(255, 0, 0, 255), QColor(255, 0, 255, 255) };
	int			r = i % 6;

	return (r < 0) ? QColor(0, 0, 0, 255) : colours[r];
}

/*******************************************************************************
 *	Channels
 *******************************************************************************
 */
void WCapture::setupChannels(bool all){
	Bool	rebuild;

	oupdating = true;
	rebuild = all || (enabledChannels() != onumChannels);
	if(rebuild)
		rebuildChannels();
	placeChannels();
	followMeasurement(all);
	resetSums();

	if((oselected >= 0) && (oselected < int(onumChannels))){
		ochannelSelect->setCurrentIndex(oselected);
		ocontrolsStack->setCurrentIndex(oselected);
	}
	oapplyXOffset = true;
	oupdating = false;
	if(ocolumnScroll)
		ocolumnScroll->updateGeometry();

	// A viewed channel that is gone leaves the single view; one that stays
	// keeps its colour there (the rebuild coloured every channel anew).
	if(oviewChannel >= int(onumChannels))
		viewChannel(-1);
	else if(rebuild && (oviewChannel >= 0))
		viewChannel(oviewChannel);
}

BUInt WCapture::enabledChannels() const {
	BUInt	count = 0;

	for(const ChannelConfig& c : ocontrol->ochannelConfigs){
		if(c.enabled)
			count++;
	}
	return count;
}

// The channel set anew from the controller's channel list: the controls and
// their pages, the combo, the curves and the per-channel vectors, then the
// colours and the stored settings, and last the "Data Values" page.
void WCapture::rebuildChannels(){
	const std::vector<ChannelConfig>&	configs = ocontrol->ochannelConfigs;

	clearChannels();
	for(size_t e = 0; e < configs.size(); e++){
		if(configs[e].enabled)
			addChannel(e, configs[e]);
	}
	osamples.resize(0);
	osamples.resize(int(onumChannels));
	ospare.clear();
	osegmentSamples = 0;
	oclearPending = false;

	configColours();
	configLoad();

	ovalues = new QScrollArea(ocontrolsStack);
	ovalues->setFrameShape(QFrame::NoFrame);
	ocontrolsStack->addWidget(ovalues);
	ochannelSelect->addItem("Data Values");
	valueTable();
}

void WCapture::clearChannels(){
	BIter	i;

	onumChannels = 0;
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i))
		delete ochannelControls[i];
	ochannelControls.clear();
	ochannelSelect->clear();
	while(ocontrolsStack->count()){
		QWidget*	w = ocontrolsStack->widget(ocontrolsStack->count() - 1);

		ocontrolsStack->removeWidget(w);
		w->deleteLater();
	}
	ovalues = 0;
	ormsCells.clear();
	omeanCells.clear();

	ochannelMap.clear();
	ochannelScale.clear();
	ographTime->clearCurves();
	osumSquares.clear();
	osum.clear();
	omax.clear();
	omin.clear();
	ocounts.clear();
}

// Entry e of the controller's channel list as the next display position.
void WCapture::addChannel(size_t e, const ChannelConfig& c){
	BUInt			n = onumChannels;
	BString			name = displayName(c);
	WChannelControls*	w = new WChannelControls(ocontrol, ogui, ocontrolsStack, n);

	ochannelControls.append(w);
	ocontrolsStack->addWidget(w);
	ochannelSelect->addItem(QString(BString().printf("Channel %d - %s", int(n), name.retStr())));
	w->update();
	connect(w, &WChannelControls::viewChannel, this, &WCapture::viewChannel);
	connect(w, &WChannelControls::colourChanged, this, &WCapture::colourChanged);
	connect(w, qOverload<BUInt, double>(&WChannelControls::offsetChanged), this, &WCapture::yoffsetChanged);
	connect(w, qOverload<BUInt, double>(&WChannelControls::scaleChanged), this, &WCapture::yscaleChanged);

	ographTime->addCurve(BString(n), QPen(QColor(0, 0, 255, 255)));
	ographTime->setCurveTitle(int(n), name);
	ographTime->setCurveOffset(int(n), 0.0);
	ographTime->setCurveScale(int(n), 1.0);

	ochannelMap.append(int(e));
	ochannelScale.append(fullScale(c));
	osumSquares.append(0.0);
	osum.append(0.0);
	omax.append(-inf);
	omin.append(inf);
	ocounts.append(0);
	onumChannels++;
}

// Where each channel lies in the merged blocks.
void WCapture::placeChannels(){
	std::vector<int>	where = ocontrol->configBlockChannels();

	oblockChannels.resize(int(onumChannels));
	for(BUInt n = 0; n < onumChannels; n++){
		size_t	e = size_t(ochannelMap[int(n)]);

		oblockChannels[int(n)] = (e < where.size()) ? where[e] : -1;
	}
}

// Whether the run the controller's measurement settings start has segment
// ends: a segment of numSamples in one-shot or repeat mode, or behind a
// trigger.
static bool segmentsExpected(const MeasurementConfig& m, int numSamples){
	return (numSamples > 0) && ((m.measureMode == MeasureModeOneShot) || (m.measureMode == MeasureModeRepeat) ||
		(m.triggerMode != TriggerModeOff));
}

// The chunk: the Config page's duration, within the page's bound (of which a
// live run keeps a fifth free for the samples that come between two trims);
// the axes follow the duration and the sample rate when either changed (or
// all).
void WCapture::followMeasurement(bool all){
	int	numSamples = ohost ? ohost->measurementNumSamples() :
		int(std::min<BUInt32>(ocontrol->omeasurementConfig.numSamples0, INT_MAX));
	double	sampleRate = ohost ? ohost->measurementSampleRate() : double(ocontrol->omeasurementConfig.sampleRate);
	BUInt	bound = samplesMax / std::max<BUInt>(1, onumChannels);

	olive = !segmentsExpected(ocontrol->omeasurementConfig, numSamples);
	if(olive)
		bound -= bound / 5;
	ochunk = int(bound);
	if((numSamples > 0) && (numSamples < ochunk))
		ochunk = numSamples;

	if(all || (numSamples != onumSamples) || (sampleRate != osampleRate)){
		double	n = windowSamples();

		onumSamples = numSamples;
		osampleRate = sampleRate;
		oxStep = sampleStep(osampleRate);
		ographTime->setXStep(oxStep);
		ographSingle->setXStep(oxStep);
		ographTime->setAxis(QwtPlot::yLeft, "Amplitude", false, -1.0, double(onumChannels));
		setTimeAxes(oxOffsetSamples * oxStep, (n / oxScale + oxOffsetSamples) * oxStep, (n / oxScale + oxOffsetSamples) * oxStep);
	}
}

void WCapture::resetSums(){
	for(BUInt n = 0; n < onumChannels; n++){
		osumSquares[int(n)] = 0.0;
		osum[int(n)] = 0.0;
		omin[int(n)] = inf;
		omax[int(n)] = -inf;
		ocounts[int(n)] = 0;
	}
}

void WCapture::clear(){
	for(QVector<double>& v : osamples)
		v = QVector<double>();
	ospare.clear();
	osegmentSamples = 0;
	// The first block makes the vectors with their room.
	oclearPending = true;
	osegmentBroken = false;
	odrawPending = false;
	olastDrawUs = 0;
	if(ohost)
		odrained = ohost->samplesDrained();
	processData();
	// A run of segments fills every curve with a whole chunk at each
	// drawing: the point buffers take it now, before the run's data flows.
	// Made at the first drawing, tens of megabytes of fresh pages held off
	// the drain for longer than the throttle allows. A live run's curves
	// grow with its samples (it may never fill its bound), and a hidden page
	// takes no data: neither makes room.
	if(isVisible() && (oviewChannel < 0) && !olive)
		ographTime->reservePoints(chunkLimit());
}

void WCapture::valueTable(){
	BGrid*	grid = new BGrid(3, Qt::Horizontal);
	BIter	i;
	BUInt	n = 0;

	ormsCells.clear();
	omeanCells.clear();
	new QLabel("<b>Channel</b>", grid);
	new QLabel("<b>RMS</b>", grid);
	new QLabel("<b>Mean</b>", grid);
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		QLabel*		label = new QLabel(QString(displayName(ocontrol->ochannelConfigs[size_t(ochannelMap[int(n)])])), grid);
		QPalette	p = label->palette();

		p.setColor(QPalette::All, QPalette::WindowText, ochannelControls[i]->getColour());
		label->setPalette(p);
		for(int k = 0; k < 2; k++){
			TextBox*	cell = new TextBox("", grid, 100);
			QPalette	c = cell->palette();

			// 100 pixels, or what the widest value ("%.6g") needs inside the frame.
			cell->setFixedWidth(std::max(100, cell->fontMetrics().horizontalAdvance("-8.88888e-888") +
				2 * (cell->frameWidth() + cell->margin()) + 4));

			cell->setAutoFillBackground(true);
			c.setColor(QPalette::Window, QColor("#a8e37b"));
			c.setColor(QPalette::WindowText, QColor(0, 0, 10));
			cell->setPalette(c);
			(k ? omeanCells : ormsCells).append(cell);
		}
	}
	ovalues->setWidget(grid);
	// As wide as the table, with room for the scroll bar of a long one: the
	// values are never cut off at the side.
	ovalues->setMinimumWidth(grid->sizeHint().width() + ovalues->verticalScrollBar()->sizeHint().width());
}

/*******************************************************************************
 *	Stream 0
 *******************************************************************************
 */
void WCapture::dataReady(){
	if(isVisible() && ohost)
		ohost->dataDrain(this);
}

void WCapture::pageUpdate(bool all){
	setupChannels(all);
}

bool WCapture::pageTakesData(){
	return true;
}

BUInt WCapture::pageDataThrottle(){
	return throttleBlocks;
}

void WCapture::pageDataBlock(const DataBlock& block){
	const BFloat32*	values = dataBlockValues(&block);
	BUInt		numSamples = block.numSamples;
	BUInt		s = 0;
	Bool		end = (block.status & (StatusEnd0 | StatusEnd1)) != 0;
	Bool		gap = false;

	// The drain counts each block before it hands it over: blocks it counted
	// in between went by without reaching this page (the throttle dropped
	// them, or the page was hidden). The samples then no longer join up.
	if(ohost){
		gap = ohost->samplesDrained() != odrained + numSamples;
		odrained = ohost->samplesDrained();
	}
	// A run that was to have none has segment ends after all: they rule from now on.
	if(end)
		olive = false;
	if(oclearPending || gap)
		startSegment();
	// A live run goes on with the samples after the gap.
	if(gap && !olive)
		osegmentBroken = true;

	while(s < numSamples){
		BUInt	n;

		if(osegmentSamples >= chunkLimit()){
			// A live run keeps the newest chunk; else a chunk that is full
			// ends here, inside the block if need be.
			if(olive){
				keepNewest(ochunk);
			}
			else {
				segmentEnd();
				startSegment();
			}
		}
		n = std::min<BUInt>(numSamples - s, BUInt(chunkLimit() - osegmentSamples));
		addSamples(values, block.numChannels, s, s + n);
		s += n;
	}
	if((ocontrol->omeasurementConfig.sampleRate <= 10.0) && !osegmentBroken)
		odrawPending = true;
	// A segment end, or a full chunk, is drawn before the next block empties it.
	if(end || (!olive && (osegmentSamples >= ochunk)))
		segmentEnd();
}

void WCapture::pageDataBatch(){
	// A live run: its newest samples at once, then every liveIntervalMs.
	if(olive && hasSamples() && (!olastDrawUs || (bMonotonicUs() - olastDrawUs >= BUInt64(liveIntervalMs) * 1000))){
		keepNewest(ochunk);
		// The time window follows the samples when there is no duration.
		oapplyXOffset = oapplyXOffset || (onumSamples <= 0);
		odrawPending = true;
	}
	if(odrawPending)
		processData();
}

bool WCapture::pageEndsRun(BUInt16 status){
	return (status & (StatusEnd0 | StatusEnd1)) && !(status & StatusRun);
}

int WCapture::chunkLimit() const {
	return olive ? (ochunk + std::max(1, ochunk / 4)) : ochunk;
}

void WCapture::keepNewest(int count){
	for(QVector<double>& v : osamples){
		if(v.size() > count)
			v.erase(v.begin(), v.begin() + (v.size() - count));
	}
	osegmentSamples = std::min(osegmentSamples, count);
}

void WCapture::startSegment(){
	// The vectors of the segment before the last take the new one in place:
	// the graphs have let go of them when they took the last one, and a
	// full-rate run then allocates nothing per segment. A vector still shared
	// is made anew. Each has room for a whole chunk: it never grows beyond.
	ospare.resize(osamples.size());
	for(int n = 0; n < osamples.size(); n++){
		QVector<double>&	v = osamples[n];

		v.swap(ospare[n]);
		if(v.isDetached())
			v.resize(0);
		else
			v = QVector<double>();
		v.reserve(chunkLimit());
	}
	osegmentSamples = 0;
	oclearPending = false;
	osegmentBroken = false;
}

void WCapture::segmentEnd(){
	oclearPending = true;
	if(osegmentBroken)
		odrawPending = false;
	else
		processData();
}

void WCapture::addSamples(const BFloat32* values, BUInt numChannels, BUInt from, BUInt to){
	BUInt	k = to - from;

	for(BUInt n = 0; n < onumChannels; n++){
		int			b = oblockChannels[int(n)];
		QVector<double>&	v = osamples[int(n)];
		const BFloat32*		p;
		double*			d;
		double			sq, sum, mx, mn;
		int			old = v.size();

		// A channel the block does not have gets nothing from it.
		if((b < 0) || (BUInt(b) >= numChannels))
			continue;
		v.resize(old + int(k));
		d = v.data() + old;
		p = values + size_t(from) * numChannels + BUInt(b);
		sq = osumSquares[int(n)];
		sum = osum[int(n)];
		mx = omax[int(n)];
		mn = omin[int(n)];
		for(BUInt j = 0; j < k; j++, p += numChannels){
			double	x = *p;

			d[j] = x;
			sq += x * x;
			sum += x;
			if(x > mx)
				mx = x;
			if(x < mn)
				mn = x;
		}
		osumSquares[int(n)] = sq;
		osum[int(n)] = sum;
		omax[int(n)] = mx;
		omin[int(n)] = mn;
		ocounts[int(n)] += k;
	}
	osegmentSamples += int(k);
}

/*******************************************************************************
 *	Drawing
 *******************************************************************************
 */
bool WCapture::hasSamples() const {
	for(const QVector<double>& v : osamples){
		if(!v.isEmpty())
			return true;
	}
	return false;
}

double WCapture::windowSamples() const {
	// A live run without a duration: the samples it holds.
	if(olive && (onumSamples <= 0) && (osegmentSamples > 0))
		return double(std::min(osegmentSamples, ochunk));
	return double(ochunk);
}

void WCapture::processData(){
	BIter	i;
	BUInt	n = 0;

	if(!hasSamples())
		return;
	odrawPending = false;
	olastDrawUs = bMonotonicUs();
	oxStep = sampleStep(ocontrol->omeasurementConfig.sampleRate);
	if(oapplyXOffset){
		oapplyXOffset = false;
		oxScale = oxScaleKnob->value();
		xoffsetUpdate(oxOffsetKnob->value());
	}

	if(oviewChannel >= 0){
		ographSingle->setXStep(oxStep);
		processDataSingle(BUInt(oviewChannel));
		if(oviewChannel < int(onumChannels))
			showValues(channelControls(BUInt(oviewChannel)), BUInt(oviewChannel), false);
		return;
	}

	ographTime->hold();
	ographTime->setXStep(oxStep);
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		ographTime->setData(int(n), osamples[int(n)]);
		showValues(ochannelControls[i], n, true);
	}
	ographTime->replot();
	ographTime->release();
}

void WCapture::showValues(WChannelControls* w, BUInt n, bool cells){
	BUInt64			count = ocounts[int(n)];
	QString			rms, mean, pp;

	// No sample, no value (0 / 0 would show "nan", the empty extremes "-inf").
	if(count){
		rms = valueText(std::sqrt(osumSquares[int(n)] / double(count)));
		mean = valueText(osum[int(n)] / double(count));
		pp = valueText(omax[int(n)] - omin[int(n)]);
	}
	if(w){
		w->rmsLabel()->setText(rms);
		w->meanLabel()->setText(mean);
		w->ppLabel()->setText(pp);
	}
	if(cells && (n < ormsCells.number())){
		ormsCells[int(n)]->setText(rms);
		omeanCells[int(n)]->setText(mean);
	}
}

void WCapture::processDataSingle(BUInt chan){
	double		fs = ocontrol->omeasurementConfig.sampleRate;
	double		c = 1.0;

	if((chan >= BUInt(osamples.size())) || osamples[int(chan)].isEmpty()){
		printf("Channel greater than available data\n");
		fflush(stdout);
		return;
	}
	const QVector<double>&	x = osamples[int(chan)];

	if((chan < BUInt(ochannelMap.size())) && (size_t(ochannelMap[int(chan)]) < ocontrol->ochannelConfigs.size()))
		c = spectrumCalibration(ocontrol->ochannelConfigs[size_t(ochannelMap[int(chan)])]);
	ographSingle->hold();
	ographSpectrum->hold();
	ographSingle->setData(0, x);
	ographSpectrum->setPoints(0, spectrumPoints(x, fs, c));
	ographSingle->replot();
	ographSpectrum->replot();
	ographSingle->release();
	ographSpectrum->release();
}

/*******************************************************************************
 *	Views and controls
 *******************************************************************************
 */
void WCapture::selectControls(int n){
	if((n < 0) || (n >= ocontrolsStack->count())){
		oselected = -1;
		return;
	}
	ocontrolsStack->setCurrentIndex(n);
	ochannelSelect->setCurrentIndex(n);
	if(n < int(onumChannels)){
		oselected = n;
		ographTime->selectCurve(n);
		if(oviewChannel >= 0){
			QColor	col = channelControls(BUInt(n))->getColour();

			oviewChannel = n;
			ographSingle->setCurveColour(0, col);
			ographSpectrum->setCurveColour(0, col);
			processData();
		}
	}
}

void WCapture::viewChannel(int chan){
	BIter	i;

	if(chan >= int(onumChannels))
		chan = -1;
	oviewChannel = chan;
	if(chan < 0){
		ographStack->setCurrentIndex(0);
		for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i))
			ochannelControls[i]->setYControlsEnabled(!oautoScale->isChecked());
	}
	else {
		QColor	col = channelControls(BUInt(chan))->getColour();

		ographStack->setCurrentIndex(1);
		ographSingle->setCurveColour(0, col);
		ographSpectrum->setCurveColour(0, col);
		for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i))
			ochannelControls[i]->setYControlsEnabled(false);
	}
	processData();
}

void WCapture::colourChanged(BUInt chan, QColor col){
	ographTime->setCurveColour(int(chan), col);
	// The single view shows the viewed channel in its colour.
	if(int(chan) == oviewChannel){
		ographSingle->setCurveColour(0, col);
		ographSpectrum->setCurveColour(0, col);
	}
	if(!oupdating){
		ographTime->replot();
		ographSingle->replot();
		ographSpectrum->replot();
	}
}

void WCapture::yautoScale(bool v){
	BIter	i;

	if(!v)
		updateAutoscale();
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i))
		ochannelControls[i]->setYControlsEnabled(!v && (oviewChannel < 0));
	ographTime->setAutoScale(v);
	if(!oupdating)
		processData();
}

void WCapture::updateAutoscale(){
	Bool	updating = oupdating;
	BIter	i;
	BUInt	n = 0;

	// The knobs take what is drawn: nothing to redraw for each of them.
	oupdating = true;
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		ochannelControls[i]->setOffset(ographTime->curveOffset(int(n)));
		ochannelControls[i]->setScale(ographTime->curveScale(int(n)));
	}
	oupdating = updating;
}

void WCapture::yoffsetChanged(BUInt chan, double v){
	if(oautoScale->isChecked())
		return;
	ographTime->setCurveOffset(int(chan), v);
	if(!oupdating)
		processData();
}

void WCapture::yscaleChanged(BUInt chan, double v){
	if(oautoScale->isChecked())
		return;
	ographTime->setCurveScale(int(chan), v);
	if(!oupdating)
		processData();
}

/*******************************************************************************
 *	X window
 *******************************************************************************
 */
void WCapture::setTimeAxes(double from, double to, double toSingle){
	ographTime->setAxis(QwtPlot::xBottom, "Time (Seconds)", false, from, to);
	ographSingle->setAxis(QwtPlot::xBottom, "Time (Seconds)", false, from, toSingle);
}

void WCapture::xoffsetChanged(double v){
	if(hasSamples())
		xoffsetUpdate(v);
	if(!oupdating)
		processData();
}

void WCapture::xoffsetUpdate(double v){
	double	n = windowSamples();
	double	end;

	if(!hasSamples())
		return;
	oxOffsetKnob->setToolTip(tip("X Offset: %f", v));
	oxOffsetSamples = v * n;
	end = oxOffsetSamples + n / oxScale;
	if(end > n){
		oxOffsetSamples = n - n / oxScale;
		end = n;
	}
	setTimeAxes(oxOffsetSamples * oxStep, end * oxStep, (n / oxScale + oxOffsetSamples) * oxStep);
}

void WCapture::xscaleChanged(double v){
	double	n = windowSamples();

	// A zoom below 1 (or none) would show an axis without end.
	if(hasSamples() && std::isfinite(v) && (v > 0.0)){
		double	to = (n / v + oxOffsetSamples) * oxStep;

		oxScaleKnob->setToolTip(tip("X Scale: %f", v));
		oxScale = v;
		setTimeAxes(oxOffsetSamples * oxStep, to, to);
	}
	if(!oupdating)
		processData();
}

/*******************************************************************************
 *	Settings and presets
 *******************************************************************************
 */
void WCapture::configUpdate(){
	BIter	i;
	BUInt	n = 0;

	oupdating = true;
	oautoScale->setChecked(false);
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		ochannelControls[i]->setOffset(0.0);
		ochannelControls[i]->setScale(1.0 / ochannelScale[int(n)]);
	}
	oupdating = false;
	processData();
}

void WCapture::configLoad(){
	QSettings&	s = ohost->settings();
	Bool		updating = oupdating;
	BIter		i;
	BUInt		n = 0;

	oupdating = true;
	oxOffsetKnob->setValue(s.value("graph/xoffset", 0.0).toDouble());
	oxScaleKnob->setValue(s.value("graph/xscale", 1.0).toDouble());
	oautoScale->setChecked(s.value("graph/yautoscale", true).toBool());
	yautoScale(s.value("graph/yautoscale", true).toBool());
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		QColor	col = s.value(settingsKey(n, ".colour"), colour(int(n))).value<QColor>();

		// A stored value that is no colour would leave the curve without one.
		if(!col.isValid())
			col = colour(int(n));
		ochannelControls[i]->setColour(col);
		ochannelControls[i]->setOffset(s.value(settingsKey(n, ".yoffset"), 0.0).toDouble());
		ochannelControls[i]->setScale(s.value(settingsKey(n, ".yscale"), 1.0).toDouble());
	}
	oupdating = updating;
	configApply();
}

void WCapture::configReset(){
	BIter	i;

	oupdating = true;
	oxOffsetKnob->setValue(0.0);
	oxScaleKnob->setValue(1.0);
	oautoScale->setChecked(true);
	yautoScale(true);
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i)){
		ochannelControls[i]->setOffset(0.0);
		ochannelControls[i]->setScale(1.0);
	}
	configColours();
	if((oviewChannel >= 0) && (oviewChannel < int(onumChannels))){
		QColor	col = channelControls(BUInt(oviewChannel))->getColour();

		ographSingle->setCurveColour(0, col);
		ographSpectrum->setCurveColour(0, col);
	}
	oupdating = false;
	configApply();
}

void WCapture::configClear(){
	BIter	i;
	BUInt	n = 0;

	oupdating = true;
	oxOffsetKnob->setValue(0.0);
	oxScaleKnob->setValue(1.0);
	oautoScale->setChecked(false);
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		ochannelControls[i]->setOffset(0.0);
		ochannelControls[i]->setScale(1.0 / ochannelScale[int(n)]);
	}
	oupdating = false;
	configApply();
}

void WCapture::configSave(){
	QSettings&	s = ohost->settings();
	BIter		i;
	BUInt		n = 0;

	s.setValue("graph/xoffset", oxOffsetKnob->value());
	s.setValue("graph/xscale", oxScaleKnob->value());
	s.setValue("graph/yautoscale", oautoScale->isChecked());
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		s.setValue(settingsKey(n, ".colour"), ochannelControls[i]->getColour());
		s.setValue(settingsKey(n, ".yoffset"), ochannelControls[i]->getOffset());
		s.setValue(settingsKey(n, ".yscale"), ochannelControls[i]->getScale());
	}
}

void WCapture::configColours(){
	BIter	i;
	BUInt	n = 0;

	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++)
		ochannelControls[i]->setColour(colour(int(n)));
}

// The knobs as they stand, applied to the graphs: the time window they show
// (the X Scale first: the offset is clamped with it) and each curve's
// offset and scale, then one drawing.
void WCapture::configApply(){
	Bool	updating = oupdating;
	BIter	i;
	BUInt	n = 0;

	oupdating = true;
	xscaleChanged(oxScaleKnob->value());
	xoffsetUpdate(oxOffsetKnob->value());
	ographTime->setAutoScale(oautoScale->isChecked());
	for(ochannelControls.start(i); !ochannelControls.isEnd(i); ochannelControls.next(i), n++){
		ographTime->setCurveOffset(int(n), ochannelControls[i]->getOffset());
		ographTime->setCurveScale(int(n), ochannelControls[i]->getScale());
	}
	oupdating = updating;
	processData();
}
