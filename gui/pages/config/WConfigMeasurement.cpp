/*******************************************************************************
 *	WConfigMeasurement.cpp	The Config page's "Measurement Config" and its tool bar
 *******************************************************************************
 */
#include "pages/config/WConfigMeasurement.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "controls/DoubleSpinBox.h"
#include "controls/WEditNumberWithUnits.h"
#include "dialogs/GuiMessageBox.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QToolBar>
#include <algorithm>
#include <limits.h>

using namespace KaltrionApi;

namespace {

const char	titleError[] = "Error";
const char	textRunning[] = "Cannot change measurement configuration while measurement is running";

// Rate texts are read and written in the C locale's form ("4000.0") whatever
// the user's locale, which the application has set for the C library.
QString rateText(double rate){
	return QString::asprintf("%.1f", rate);
}

double rateValue(const BString& text){
	return QString(text.retStr()).toDouble();
}

}

WConfigMeasurement::WConfigMeasurement(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BGrid(2, Qt::Horizontal, parent), WConfigSubPage(page, control, host), ofactorsRate(-1.0),
	otMeasureMode(0), otTriggerMode(0), otTriggerChannel(0), otTriggerLevel(0), otSampleRate(0), otDuration(0){
	BGrid*	g = this;

	gridLayout()->setSizeConstraint(QLayout::SetFixedSize);
	title(g, "Measurement Configuration", "Measurement Configuration");
	new QLabel("Measure Mode", g);
	omMeasureMode = combo(g, "One Shot,Repeat,Continuous");
	new QLabel("Measure Options", g);
	omProcess = new QCheckBox("Process", g);
	new QLabel("Peak Filter", g);
	omPeakFilter = new QSpinBox(g);
	// What the record's 8-bit field holds.
	omPeakFilter->setRange(0, 255);
	new QLabel("Trigger Mode", g);
	omTriggerMode = combo(g, "None,Positive,Negitive");
	new QLabel("Trigger Channel", g);
	omTriggerChannel = new QSpinBox(g);
	new QLabel("Trigger Level", g);
	omTriggerLevel = levelBox(g);
	new QLabel("Trigger Delay (seconds)", g);
	omTriggerDelay = new QSpinBox(g);
	// What the record's signed 32-bit field holds.
	omTriggerDelay->setRange(INT_MIN, INT_MAX);
	new QLabel("Sample Rate (Hz)", g);
	omSampleRate = new BWEditComboBox(g, sampleRateList());
	new QLabel("Chunk Duration", g);
	omChunk = durationBox(g);
	new QLabel("Data Process Duration", g);
	omProcessDuration = durationBox(g);
	new QLabel("Capture Duration", g);
	omCapture = durationBox(g);
	new QLabel("Repeat Period", g);
	omPeriod = new QLineEdit(g);
	new QLabel("Description", g);
	omDescription = new QLineEdit(g);

	BHBox*	buttons = new BHBox(g);
	button(buttons, "Save", &WConfig::configSave);
	button(buttons, "Read", &WConfig::measurementRead);

	for(BWEditComboBox* c : { omMeasureMode, omTriggerMode, omSampleRate })
		QObject::connect(c, &BWEditComboBox::valueChanged, page, &WConfig::measurementChange);
	for(WEditNumberWithUnits* d : { omChunk, omProcessDuration, omCapture })
		QObject::connect(d, &WEditNumberWithUnits::valueChanged, page, &WConfig::measurementChange);
	QObject::connect(omProcess, &QCheckBox::stateChanged, page, &WConfig::measurementChange);
	for(QSpinBox* s : { omPeakFilter, omTriggerChannel, omTriggerDelay })
		QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), page, &WConfig::measurementChange);
	QObject::connect(omTriggerLevel, QOverload<double>::of(&QDoubleSpinBox::valueChanged), page, &WConfig::measurementChange);
	QObject::connect(omPeriod, &QLineEdit::textChanged, page, &WConfig::measurementChange);
	QObject::connect(omDescription, &QLineEdit::textChanged, page, &WConfig::measurementChange);
}

void WConfigMeasurement::measurementToolBar(QToolBar* toolBar){
	toolBar->addSeparator();

	otMeasureMode = combo(opage, "One Shot,Repeat,Continuous");
	otMeasureMode->setToolTip("Measure mode");
	otTriggerMode = combo(opage, "None,Positive,Negitive");
	otTriggerMode->setToolTip("Trigger mode");
	otTriggerChannel = new QSpinBox(opage);
	otTriggerChannel->setToolTip("Trigger channel");
	otTriggerLevel = levelBox(opage);
	otTriggerLevel->setFixedWidth(100);
	otTriggerLevel->setToolTip("Trigger level");
	otSampleRate = new BWEditComboBox(opage, sampleRateList());
	otSampleRate->setToolTip("Sample rate");
	otDuration = durationBox(opage);
	otDuration->setFixedSize(otDuration->sizeHint());
	otDuration->setToolTip("Duration");

	for(QWidget* w : std::initializer_list<QWidget*>{ otMeasureMode, otTriggerMode, otTriggerChannel, otTriggerLevel,
		otSampleRate, otDuration })
		toolBar->addWidget(w);
	// Twins of the measurement sub-page's fields: they take the focus by a
	// click, and Tab stays within the page shown.
	for(QWidget* w : std::initializer_list<QWidget*>{ otMeasureMode->comboBox(), otTriggerMode->comboBox(),
		otTriggerChannel, otTriggerLevel, otSampleRate->comboBox(), otDuration->lineEdit(), otDuration->unitBox() })
		w->setFocusPolicy(Qt::ClickFocus);

	QObject::connect(otMeasureMode, &BWEditComboBox::valueChanged, opage, &WConfig::measurementChangeToolbar);
	QObject::connect(otTriggerMode, &BWEditComboBox::valueChanged, opage, &WConfig::measurementChangeToolbar);
	QObject::connect(otTriggerChannel, QOverload<int>::of(&QSpinBox::valueChanged), opage, &WConfig::measurementChangeToolbar);
	QObject::connect(otTriggerLevel, QOverload<double>::of(&QDoubleSpinBox::valueChanged), opage,
		&WConfig::measurementChangeToolbar);
	QObject::connect(otSampleRate, &BWEditComboBox::valueChanged, opage, &WConfig::measurementChangeToolbar);
	QObject::connect(otDuration, &WEditNumberWithUnits::valueChanged, opage, &WConfig::measurementChangeToolbar);
}

/*******************************************************************************
 *	Values
 *******************************************************************************
 */
BList<BString> WConfigMeasurement::sampleRateList(){
	BList<BString>	l = items("0.01,0.1,1.0,10.0,100.0");

	for(int k = 0; k < 8; k++)
		l.append(BString(rateText(1000.0 * (1 << k))));
	return l;
}

double WConfigMeasurement::sampleRate(){
	if(omSampleRate->currentIndex() >= 0)
		return rateValue(omSampleRate->value());
	return ocontrol->omeasurementConfig.sampleRate;
}

int WConfigMeasurement::numSamples(){
	return omChunk->value();
}

void WConfigMeasurement::setUnitFactors(WEditNumberWithUnits* w){
	float	fs = float(ocontrol->omeasurementConfig.sampleRate);

	w->setUnitFactor("samples", 1.0f);
	w->setUnitFactor("micro seconds", fs * 0.000001f);
	w->setUnitFactor("seconds", fs);
	w->setUnitFactor("minutes", 60.0f * fs);
	w->setUnitFactor("hours", 3600.0f * fs);
	w->setUnitFactor("Hz", -fs);
	w->setUnitFactor("kHz", -0.001f * fs);
}

// The entry printed as the rate is; else (0.01 prints as "0.0") the entry of
// that very value; else none.
void WConfigMeasurement::showSampleRate(BWEditComboBox* w, double rate){
	BList<BString>	l = sampleRateList();
	BString		s(rateText(rate));
	BIter		i;
	int		index = -1;
	int		n = 0;

	if(!w)
		return;
	for(l.start(i); !l.isEnd(i); l.next(i), n++){
		if(l[i] == s){
			index = n;
			break;
		}
	}
	n = 0;
	for(l.start(i); (index < 0) && !l.isEnd(i); l.next(i), n++){
		if(rateValue(l[i]) == rate)
			index = n;
	}
	showIndex(w, index);
}

/*******************************************************************************
 *	The record into the widgets
 *******************************************************************************
 */
void WConfigMeasurement::showDurations(){
	const MeasurementConfig&	m = ocontrol->omeasurementConfig;

	for(WEditNumberWithUnits* w : { omChunk, omProcessDuration, omCapture, otDuration }){
		if(w)
			setUnitFactors(w);
	}
	if(m.sampleRate != ofactorsRate){
		ofactorsRate = m.sampleRate;
		for(WEditNumberWithUnits* w : { omChunk, omProcessDuration, omCapture, otDuration }){
			if(w)
				w->setValue(w->value());
		}
	}
}

// The trigger channel is one of the connected units' channels.
void WConfigMeasurement::triggerChannels(QSpinBox* w){
	if(w)
		w->setRange(0, std::max(int(ocontrol->numChannels()) - 1, 0));
}

void WConfigMeasurement::showRecord(){
	const MeasurementConfig&	m = ocontrol->omeasurementConfig;

	triggerChannels(omTriggerChannel);
	showIndex(omMeasureMode, int(m.measureMode) - 1);
	omProcess->setChecked(m.measureOptions & MeasureOptionProcess);
	showSpin(omPeakFilter, m.peakFilter);
	showIndex(omTriggerMode, m.triggerMode);
	showSpin(omTriggerChannel, m.triggerChannel);
	showLevel(omTriggerLevel, m.triggerLevel);
	showSpin(omTriggerDelay, m.triggerDelay);
	showSampleRate(omSampleRate, m.sampleRate);
	showCount(omChunk, m.numSamples0);
	showCount(omProcessDuration, m.numSamples1);
	showCount(omCapture, m.numSamples2);
	omPeriod->setText(QString::number(m.measurePeriod));
	omDescription->setText(fieldText(m.description));
}

void WConfigMeasurement::showToolBar(){
	const MeasurementConfig&	m = ocontrol->omeasurementConfig;

	triggerChannels(otTriggerChannel);
	showIndex(otMeasureMode, int(m.measureMode) - 1);
	showIndex(otTriggerMode, m.triggerMode);
	showSpin(otTriggerChannel, m.triggerChannel);
	showLevel(otTriggerLevel, m.triggerLevel);
	showSampleRate(otSampleRate, m.sampleRate);
	showCount(otDuration, m.numSamples0);
}

/*******************************************************************************
 *	The widgets into the record
 *******************************************************************************
 */
// While a capture runs the settings stay: the box, then the widgets show the
// record again.
Bool WConfigMeasurement::runningGuard(){
	if(!ohost->isRunning())
		return false;
	GuiMessageBox::critical(opage, titleError, textRunning);
	opage->update(0);
	return true;
}

void WConfigMeasurement::read(){
	MeasurementConfig	m = ocontrol->omeasurementConfig;

	// The record as the call leaves it, as if read in place.
	ohost->unitCall([this, &m](){ return ocontrol->getMeasurementConfig(false, m); });
	ocontrol->omeasurementConfig = m;
	opage->update(0);
}

void WConfigMeasurement::change(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	if(updating() || runningGuard())
		return;

	if(edited(omMeasureMode))
		m.measureMode = MeasureMode(omMeasureMode->currentIndex() + 1);
	m.measureOptions = BUInt8((m.measureOptions & ~MeasureOptionProcess) | (omProcess->isChecked() ? MeasureOptionProcess : 0));
	if(edited(omPeakFilter))
		m.peakFilter = BUInt8(omPeakFilter->value());
	if(edited(omTriggerMode))
		m.triggerMode = TriggerMode(omTriggerMode->currentIndex());
	if(edited(omTriggerChannel))
		m.triggerChannel = BUInt8(omTriggerChannel->value());
	if(edited(omTriggerLevel))
		m.triggerLevel = omTriggerLevel->value();
	if(edited(omTriggerDelay))
		m.triggerDelay = omTriggerDelay->value();
	if(edited(omSampleRate))
		m.sampleRate = rateValue(omSampleRate->value());
	if(edited(omChunk))
		m.numSamples0 = BUInt32(std::max(omChunk->value(), 0));
	if(edited(omProcessDuration))
		m.numSamples1 = BUInt32(std::max(omProcessDuration->value(), 0));
	if(edited(omCapture))
		m.numSamples2 = BUInt32(std::max(omCapture->value(), 0));
	if(omPeriod->isModified())
		m.measurePeriod = decimalOrZero(omPeriod->text());
	if(omDescription->isModified())
		fieldSet(m.description, omDescription->text());
	opage->update(2);
}

void WConfigMeasurement::changeToolBar(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	if(updating() || runningGuard())
		return;

	if(edited(otMeasureMode))
		m.measureMode = MeasureMode(otMeasureMode->currentIndex() + 1);
	if(edited(otTriggerMode))
		m.triggerMode = TriggerMode(otTriggerMode->currentIndex());
	if(edited(otTriggerChannel))
		m.triggerChannel = BUInt8(otTriggerChannel->value());
	if(edited(otTriggerLevel))
		m.triggerLevel = otTriggerLevel->value();
	if(edited(otSampleRate))
		m.sampleRate = rateValue(otSampleRate->value());
	if(edited(otDuration))
		m.numSamples0 = BUInt32(std::max(otDuration->value(), 0));
	opage->update(1);
}

void WConfigMeasurement::save(){
	BError	err;

	if(runningGuard())
		return;
	opage->configSaveGui();

	MeasurementConfig	m = ocontrol->omeasurementConfig;

	// The facade answers success when no unit is there to take the record.
	if(!ocontrol->unitsConnected())
		err = BError(ErrorMisc, "Not connected");
	else
		err = ohost->unitCall([this, m](){ return ocontrol->setMeasurementConfig(true, m); });
	if(err)
		GuiMessageBox::critical(opage, titleError, QString("Cannot set Measurement: ") + QString::fromLatin1(err.getString().retStr()));
}

void WConfigMeasurement::saveSettings(){
	QSettings&			s = ohost->settings();
	const MeasurementConfig&	m = ocontrol->omeasurementConfig;

	s.setValue("configMeasurement/measureMode", int(m.measureMode));
	s.setValue("configMeasurement/triggerMode", int(m.triggerMode));
	s.setValue("configMeasurement/triggerConfig", int(m.triggerConfig));
	s.setValue("configMeasurement/triggerChannel", int(m.triggerChannel));
	s.setValue("configMeasurement/triggerLevel", double(m.triggerLevel));
	s.setValue("configMeasurement/triggerDelay", int(m.triggerDelay));
	s.setValue("configMeasurement/sampleRate", double(m.sampleRate));
	s.setValue("configMeasurement/numSamples0", unsigned(m.numSamples0));
	s.setValue("configMeasurement/numSamples1", unsigned(m.numSamples1));
	s.setValue("configMeasurement/numSamples2", unsigned(m.numSamples2));
	s.setValue("configMeasurement/measurePeriod", unsigned(m.measurePeriod));
}
