/*******************************************************************************
 *	WCaptureDemo.cpp	The "Capture Demo" page
 *******************************************************************************
 */
#include "pages/WCaptureDemo.h"
#include "Control.h"
#include "controls/Graph.h"
#include <QLCDNumber>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
#include <math.h>

using namespace KaltrionApi;

static void setColours(QWidget* w, const QColor* window, const QColor& text){
	QPalette	p = w->palette();

	if(window)
		p.setColor(QPalette::Window, *window);
	p.setColor(QPalette::WindowText, text);
	w->setPalette(p);
}

WCaptureDemo::WCaptureDemo(Control* control, Gui* gui, QWidget* parent) : WCaptureDemo(control, guiHost(gui), parent){
}

WCaptureDemo::WCaptureDemo(Control* control, GuiHost* host, QWidget* parent) : BVBox(parent), ocontrol(control), ohost(host),
	ographRow(0), ograph(0), olcdColumn(0), oemptyColumn(0), ostart(0), oclearPending(false), onumChannels(0), ocalls(0){
	std::fill(olcd, olcd + channelsMax, nullptr);
	std::fill(olabels, olabels + channelsMax, nullptr);
	buildUi();
}

void WCaptureDemo::buildUi(){
	ographRow = new BHBox(this);
	ograph = new Graph(ographRow);
	ograph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	olcdColumn = new BVBox(ographRow);
	oemptyColumn = new BVBox(ographRow);

	// Each curve in its own band of a fixed -1 to 8 axis.
	ograph->setStyle();
	ograph->addLegend();
	ograph->setAutoScale(true);
	ograph->setAxis(QwtPlot::yLeft, "Amplitude", false, -1.0, 8.0);
	ograph->setAxisLabels(QwtPlot::yLeft, false);
	ograph->setAxis(QwtPlot::xBottom, "Time (Seconds)", true, 0, 0);
	ograph->selectCurve(0);
}

QColor WCaptureDemo::colour(int i){
	static const QColor	colours[6] = { QColor(0, 0, 255), QColor(0, 255, 255), QColor(0, 255, 0),
		QColor(255, 255, 0), QColor(255, 0, 0), QColor(255, 0, 255) };
	int			k = i % 6;

	return (k < 0) ? QColor(0, 0, 0) : colours[k];
}

const QVector<double>& WCaptureDemo::samples(BUInt n) const {
	static const QVector<double>	none;

	return (n < BUInt(osamples.size())) ? osamples[n] : none;
}

/*******************************************************************************
 *	Channels
 *******************************************************************************
 */
void WCaptureDemo::update(){
	static const QColor	lcdWindow("#a8e37b");
	BIter			i;
	BUInt			analogue = 0;

	// Rows go once the event loop runs again: this may run inside the
	// pressed() signal of the "Start demo" button, which lies in one of them.
	for(orows.start(i); !orows.isEnd(i); orows.next(i)){
		orows[i]->hide();
		orows[i]->deleteLater();
	}
	orows.clear();
	std::fill(olcd, olcd + channelsMax, nullptr);
	std::fill(olabels, olabels + channelsMax, nullptr);
	ostart = 0;
	orms.clear();
	ograph->clearCurves();
	onumChannels = 0;
	ochannelMap.clear();
	oblockChannel.clear();

	for(const ChannelConfig& c : ocontrol->ochannelConfigs)
		analogue += (c.type == ChannelTypeAnalogueIn);
	if(!ocontrol->numChannels() || !analogue){
		osamples.clear();
		odisplay.clear();
		ograph->replot();
		return;
	}

	// The merged blocks' channel of each entry of the channel list.
	std::vector<int>	blockChannel = ocontrol->configBlockChannels();

	BHBox*	row = new BHBox(olcdColumn);

	row->setFixedHeight(30);
	orows.append(row);

	for(BUInt j = 0; (j < ocontrol->ochannelConfigs.size()) && (onumChannels < channelsMax); j++){
		const ChannelConfig&	c = ocontrol->ochannelConfigs[j];
		QString			name = QString(recordText(c.name));
		BUInt			n = onumChannels;
		QLCDNumber*		lcd;

		if(c.type != ChannelTypeAnalogueIn)
			continue;
		if(name.isEmpty())
			name = QString(recordText(c.id));

		row = new BHBox(olcdColumn);
		orows.append(row);
		olabels[n] = new QLabel(name, row);
		setColours(olabels[n], 0, colour(int(n)));
		lcd = new QLCDNumber(4, row);
		lcd->setFixedWidth(100);
		lcd->setAutoFillBackground(true);
		setColours(lcd, &lcdWindow, QColor(0, 0, 10));
		olcd[n] = lcd;

		ograph->addCurve(BString::convert(int(n)), QPen(colour(int(n))));
		ochannelMap.append(int(j));
		oblockChannel.append(blockChannel[j]);
		onumChannels++;
	}

	// The segment's samples so far stay with the positions that remain.
	osamples.resize(int(onumChannels));
	odisplay.resize(int(onumChannels));

	row = new BHBox(olcdColumn);
	orows.append(row);
	ostart = new QPushButton("Start demo", row);
	connect(ostart, &QPushButton::pressed, this, &WCaptureDemo::configDemo);
	row = new BHBox(olcdColumn);
	row->setFixedHeight(40);
	orows.append(row);

	orms.fill(0.0, int(onumChannels));
}

void WCaptureDemo::pageUpdate(bool){
	update();
}

/*******************************************************************************
 *	Data
 *******************************************************************************
 */
bool WCaptureDemo::pageTakesData(){
	return true;
}

BUInt WCaptureDemo::pageDataThrottle(){
	return throttle;
}

bool WCaptureDemo::pageEndsRun(BUInt16 status){
	return (status & StatusEnd0) && !(status & StatusRun);
}

void WCaptureDemo::dataReady(){
	if(isVisible())
		ohost->dataDrain(this);
}

void WCaptureDemo::segmentClear(){
	int	reserve = int(std::min<BUInt64>(ocontrol->omeasurementConfig.numSamples0, BUInt64(samplesMax)));

	// New vectors, not emptied ones: the plot shares the last ones.
	for(int n = 0; n < osamples.size(); n++){
		osamples[n] = QVector<double>();
		odisplay[n] = QVector<double>();
		osamples[n].reserve(reserve);
		odisplay[n].reserve(reserve);
	}
}

void WCaptureDemo::pageDataBlock(const DataBlock& block){
	const BFloat32*	values = dataBlockValues(&block);
	BUInt		channels = block.numChannels;
	BUInt		samples = block.numSamples;
	bool		full = false;

	if(oclearPending){
		oclearPending = false;
		segmentClear();
	}
	for(BUInt n = 0; n < onumChannels; n++){
		int	c = oblockChannel[int(n)];

		// A channel the block does not carry stays as it is.
		if((c < 0) || (BUInt(c) >= channels))
			continue;
		QVector<double>&	s = osamples[int(n)];
		QVector<double>&	d = odisplay[int(n)];

		for(BUInt k = 0; k < samples; k++){
			double	v = values[k * channels + BUInt(c)];

			s.append(v);
			d.append(v);
		}
		full = full || (s.size() >= samplesMax);
	}

	if(ocontrol->omeasurementConfig.sampleRate <= 10.0)
		processData();
	// Only StatusEnd0 ends a segment here (StatusEnd1 alone does not). A
	// run without segment ends is drawn every samplesMax samples.
	if((block.status & StatusEnd0) || full){
		oclearPending = true;
		processData();
	}
}

void WCaptureDemo::processData(){
	double	rate = ocontrol->omeasurementConfig.sampleRate;

	if((rate > 0) && std::isfinite(rate))
		ograph->setXStep(1.0 / rate);
	for(BUInt n = 0; n < onumChannels; n++)
		ograph->setData(int(n), odisplay[int(n)]);
	ograph->replot();

	for(BUInt n = 0; n < onumChannels; n++){
		const QVector<double>&	s = osamples[int(n)];
		double			sum = 0;
		double			rms;

		if(n == 0){
			for(double v : s){
				double	w = (v - 0.5) / 0.01 - 1.5;

				sum += w * w;
			}
		}
		else {
			for(double v : s)
				sum += v * v;
		}
		rms = s.isEmpty() ? NAN : sqrt(sum / s.size());
		// No samples, or samples that are no numbers, leave the smoothing
		// as it is: one NaN would stay in it for good.
		if(std::isfinite(rms))
			orms[int(n)] = 0.97 * orms[int(n)] + 0.03 * rms;
		if(!(ocalls % 10) && olcd[n])
			olcd[n]->display(orms[int(n)]);
	}
	ocalls++;
}

void WCaptureDemo::clear(){
	segmentClear();
	processData();
}

/*******************************************************************************
 *	The demonstration
 *******************************************************************************
 */
void WCaptureDemo::configDemo(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;
	AwgConfig&		a = ocontrol->oawgConfig;
	FileSaveConfig		raw = ocontrol->ofileSaveRaw;
	FileSaveConfig		proc = ocontrol->ofileSaveProc;

	m.measureMode = MeasureModeRepeat;
	m.triggerConfig = TriggerConfigNone;
	m.triggerChannel = 0;
	m.triggerLevel = 0.0;
	m.triggerDelay = 0;
	m.sampleRate = 16000.0;
	m.numSamples0 = 1000;
	m.numSamples1 = 0;
	m.numSamples2 = 0;
	m.measurePeriod = 0;

	a.mode = AwgModeSine;
	a.output = AwgOutputAO01;
	a.frequency = 200.0;
	a.amplitude = 5.0;
	a.offset = 0.0;
	a.duty = 0.5;

	raw.save = false;
	proc.save = false;
	ocontrol->setFileSaveRaw(raw);
	ocontrol->setFileSaveProc(proc);

	AwgConfig	sent = a;

	ohost->unitCall([this, sent](){ return ocontrol->setAwgConfig(false, sent); });
	// Rebuilds this page too, its button included (deleted later).
	ohost->update(true);
	ohost->run(true);
}
