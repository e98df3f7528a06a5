/*******************************************************************************
 *	WConfig.cpp	The "Config" page
 *******************************************************************************
 */
#include "pages/WConfig.h"
#include "Control.h"
#include "controls/DoubleSpinBox.h"
#include "dialogs/GuiMessageBox.h"
#include "controls/TextBox.h"
#include "controls/WEditNumberWithUnits.h"
#include "dialogs/WHelp.h"
#include "BStringUtils.h"
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolBar>
#include <algorithm>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <sys/time.h>

using namespace KaltrionApi;

namespace {

const char*	subPageNames[WConfig::PageNum] = {
	"Measurement Config", "Measurement File Save Config", "Kaltrion-407k General Config",
	"Kaltrion-407k AWG Config", "Kaltrion-407k Alarms", "Kaltrion-407k MQTT", "Kaltrion-407k Network Config",
	"Kaltrion-407k Wifi Config", "Kaltrion-407k Firmware"
};

const char	durationUnits[] = "samples,micro seconds,seconds,minutes,hours,Hz,kHz";
const char	fileTypes[] = "kaltr,csv,csv_with_header,tdms";
const char	titleError[] = "Error";
const char	textRunning[] = "Cannot change measurement configuration while measurement is running";

// The "Autonomous Mode" entries (ModeInternal has none).
const Mode	autonomousModes[] = { ModeIdle, ModeRun, ModeRunProgram, ModeSleep, ModeDemo1 };
const int	numAutonomousModes = sizeof(autonomousModes) / sizeof(autonomousModes[0]);

// The level boxes hold signed levels: the value widget's own range starts at 0.
const double	levelMax = 1e16;

BList<BString> items(const char* list){
	return bstringToList(list);
}

// A fixed-size character field as text (recordText), as Latin-1: byte for
// byte, so that an unchanged text goes back unchanged.
template <unsigned int N> QString fieldText(const BChar (&field)[N]){
	return QString::fromLatin1(recordText(field).retStr());
}

// Text into a fixed-size character field as Latin-1 (recordTextSet: cut to the
// size less one, the rest of the field zeroed).
template <unsigned int N> void fieldSet(BChar (&field)[N], const QString& text){
	recordTextSet(field, BString(text.toLatin1().constData()));
}

// A decimal unsigned 32-bit number, or 0 when the text holds none.
BUInt32 decimalOrZero(const QString& text){
	bool		ok = false;
	qulonglong	v = text.trimmed().toULongLong(&ok, 10);

	return (ok && (v <= 0xFFFFFFFFull)) ? BUInt32(v) : 0;
}

// A number typed into an AWG field, or 0 when it is none.
double numberOrZero(const QString& text){
	bool	ok = false;
	double	v = text.trimmed().toDouble(&ok);

	return ok ? v : 0.0;
}

// The names with which path texts reach the file system.
BString pathName(const QString& text){
	return BString(QFile::encodeName(text).constData());
}

}

WConfig::WConfig(Control* control, Gui* gui, QWidget* parent) : WConfig(control, guiHost(gui), parent){
}

WConfig::WConfig(Control* control, GuiHost* host, QWidget* parent) : BHBox(parent), ocontrol(control), ohost(host),
	oupdating(false), owifiPasswordEdited(false), oversionsConnected(false), ofactorsRate(-1.0), olist(0), ostack(0),
	otMeasureMode(0), otTriggerMode(0), otTriggerChannel(0), otTriggerLevel(0), otSampleRate(0), otDuration(0),
	ofirmware(control){
	buildUi();
	ofirmware.onStatus = [this](const BString& text){ ofwStatus->setText(QString::fromLatin1(text.retStr())); };
	ofirmware.onProgress = [this](int percent){ ofwProgress->setValue(percent); };
}

WConfig::~WConfig(){
}

/*******************************************************************************
 *	Building the page
 *******************************************************************************
 */
void WConfig::buildUi(){
	BVBox*	right;

	olist = new QListWidget(this);
	olist->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
	right = new BVBox(this);
	right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	ostack = new QStackedWidget(right);

	// Each sub-page scrolls in a window smaller than it: the largest must not
	// set the main window's smallest size.
	for(int p = 0; p < PageNum; p++){
		QScrollArea*	scroll = new QScrollArea(ostack);

		scroll->setWidgetResizable(true);
		scroll->setFrameShape(QFrame::NoFrame);
		scroll->setFocusPolicy(Qt::NoFocus);
		olist->addItem(subPageNames[p]);
		scroll->setWidget(subPageFrame(SubPage(p), scroll));
		// The tab's own background shows through.
		scroll->widget()->setAutoFillBackground(false);
		scroll->viewport()->setAutoFillBackground(false);
		ostack->addWidget(scroll);
	}

	olist->setFixedWidth(olist->sizeHintForColumn(0) + 2 * olist->frameWidth());
	olist->setCurrentRow(0);
	ostack->setCurrentIndex(0);
	connect(olist, SIGNAL(currentRowChanged(int)), ostack, SLOT(setCurrentIndex(int)));
	connect(olist, SIGNAL(currentRowChanged(int)), this, SLOT(update()));
	connect(&otimer, SIGNAL(timeout()), this, SLOT(updateStatus()));
}

// One sub-page: its frame, filled before it is shown (a grid places children
// by the child events it receives).
QWidget* WConfig::subPageFrame(SubPage page, QWidget* parent){
	BGrid*	grid = 0;
	BVBox*	box = 0;

	switch(page){
	case PageMeasurement:
	case PageFiles:
	case PageAwg:
		grid = new BGrid(2, Qt::Horizontal, parent);
		grid->gridLayout()->setSizeConstraint(QLayout::SetFixedSize);
		if(page == PageMeasurement)
			buildMeasurement(grid);
		else if(page == PageFiles)
			buildFiles(grid);
		else
			buildAwg(grid);
		return grid;
	default:
		box = new BVBox(parent);
		break;
	}
	switch(page){
	case PageGeneral:	buildGeneral(box); break;
	case PageAlarms:	buildAlarms(box); break;
	case PageMqtt:		buildMqtt(box); break;
	case PageNetwork:	buildNetwork(box); break;
	case PageWifi:		buildWifi(box); break;
	default:		buildFirmware(box); break;
	}
	box->boxLayout()->addStretch(1);
	return box;
}

void WConfig::title(QWidget* parent, QString text, QString anchor){
	new QLabel("<b>" + text + "</b>", parent);
	new WHelpButton(ohost->helpWindow(), anchor, parent);
}

QPushButton* WConfig::button(QWidget* parent, QString text, const char* slot){
	QPushButton*	b = new QPushButton(text, parent);

	if(slot)
		connect(b, SIGNAL(pressed()), this, slot);
	return b;
}

BWEditComboBox* WConfig::combo(QWidget* parent, const char* list){
	return new BWEditComboBox(parent, items(list));
}

DoubleSpinBox* WConfig::levelBox(QWidget* parent){
	DoubleSpinBox*	b = new DoubleSpinBox(parent);

	// Not as wide as the longest number of the range: levels are short.
	b->setRange(-levelMax, levelMax);
	b->setMaximumWidth(150);
	return b;
}

WEditNumberWithUnits* WConfig::durationBox(QWidget* parent){
	return new WEditNumberWithUnits(parent, items(durationUnits), true);
}

void WConfig::buildMeasurement(BGrid* g){
	title(g, "Measurement Configuration", "Measurement Configuration");
	new QLabel("Measure Mode", g);
	omMeasureMode = combo(g, "One Shot,Repeat,Continuous");
	new QLabel("Measure Options", g);
	omProcess = new QCheckBox("Process", g);
	new QLabel("Peak Filter", g);
	omPeakFilter = new QSpinBox(g);
	new QLabel("Trigger Mode", g);
	omTriggerMode = combo(g, "None,Positive,Negitive");
	new QLabel("Trigger Channel", g);
	omTriggerChannel = new QSpinBox(g);
	new QLabel("Trigger Level", g);
	omTriggerLevel = levelBox(g);
	new QLabel("Trigger Delay (seconds)", g);
	omTriggerDelay = new QSpinBox(g);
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
	button(buttons, "Save", SLOT(configSave()));
	button(buttons, "Read", SLOT(measurementRead()));

	for(BWEditComboBox* c : { omMeasureMode, omTriggerMode, omSampleRate })
		connect(c, SIGNAL(valueChanged(BString)), this, SLOT(measurementChange()));
	for(WEditNumberWithUnits* d : { omChunk, omProcessDuration, omCapture })
		connect(d, SIGNAL(valueChanged(BString)), this, SLOT(measurementChange()));
	connect(omProcess, SIGNAL(stateChanged(int)), this, SLOT(measurementChange()));
	for(QSpinBox* s : { omPeakFilter, omTriggerChannel, omTriggerDelay })
		connect(s, SIGNAL(valueChanged(int)), this, SLOT(measurementChange()));
	connect(omTriggerLevel, SIGNAL(valueChanged(double)), this, SLOT(measurementChange()));
	connect(omPeriod, SIGNAL(textChanged(const QString&)), this, SLOT(measurementChange()));
	connect(omDescription, SIGNAL(textChanged(const QString&)), this, SLOT(measurementChange()));
}

void WConfig::buildFiles(BGrid* g){
	BHBox*	dir;

	title(g, "Measurement File Save Config", "Measurement File Save Config");
	new QLabel("File directory", g);
	dir = new BHBox(g);
	dir->boxLayout()->setContentsMargins(0, 0, 0, 0);
	ofileDir = new QLineEdit(dir);
	ofileDir->setMinimumWidth(200);
	button(dir, "Browse", SLOT(fileBrowser()));
	new QLabel("Save raw sample data to file", g);
	ofileRawSave = new QCheckBox(g);
	new QLabel("Raw File name", g);
	ofileRawName = new QLineEdit(g);
	new QLabel("Raw File type", g);
	ofileRawType = combo(g, fileTypes);
	new QLabel("Save processed data to file", g);
	ofileProcSave = new QCheckBox(g);
	new QLabel("Processed File name", g);
	ofileProcName = new QLineEdit(g);
	new QLabel("Processed File type", g);
	ofileProcType = combo(g, fileTypes);

	BHBox*	buttons = new BHBox(g);
	button(buttons, "Save", SLOT(configSaveGui()));

	connect(ofileDir, SIGNAL(textChanged(const QString&)), this, SLOT(fileRawChange()));
	connect(ofileDir, SIGNAL(textChanged(const QString&)), this, SLOT(fileProcChange()));
	connect(ofileRawSave, SIGNAL(clicked()), this, SLOT(fileRawChange()));
	connect(ofileRawName, SIGNAL(textChanged(const QString&)), this, SLOT(fileRawChange()));
	connect(ofileRawType, SIGNAL(valueChanged(BString)), this, SLOT(fileRawChange()));
	connect(ofileProcSave, SIGNAL(clicked()), this, SLOT(fileProcChange()));
	connect(ofileProcName, SIGNAL(textChanged(const QString&)), this, SLOT(fileProcChange()));
	connect(ofileProcType, SIGNAL(valueChanged(BString)), this, SLOT(fileProcChange()));
}

void WConfig::buildGeneral(BVBox* box){
	BGrid*	g = new BGrid(4, Qt::Horizontal, box);
	BHBox*	buttons;

	title(g, "General Configuration", "Kaltrion-407k General Configuration");
	new QLabel(g);
	new QLabel(g);
	new QLabel("Autonomous Mode", g);
	ogMode = combo(g, "Idle,Run,Program,Sleep,Demo");
	new QLabel("Autonomous Program", g);
	ogProgram = new QLineEdit(g);
	new QLabel("Unit Name", g);
	ogName = new QLineEdit(g);
	new QLabel("Unit Location", g);
	ogLocation = new QLineEdit(g);
	new QLabel("Security Mode", g);
	ogSecurity = combo(g, "Basic");
	new QLabel("Digital Mode", g);
	ogDigital = combo(g, "Input,Output,InOut,SyncMaster,SyncSlave");

	buttons = new BHBox(box);
	button(buttons, "Save", SLOT(configChange()));
	button(buttons, "Cancel", SLOT(update()));
	buttons = new BHBox(box);
	button(buttons, "Start Autonomous", SLOT(startAutonomous()));
	button(buttons, "Set Time", SLOT(setTime()));
	button(buttons, "Calibrate DC", SLOT(calibrateDc()));
	button(buttons, "Factory Reset", SLOT(factoryReset()));
}

void WConfig::buildAwg(BGrid* g){
	title(g, "AWG", "AWG Config");
	new QLabel("Output", g);
	oaOutput = combo(g, "None,AO 0,AO 1,AO 0&1");
	oaOutput->setCurrentIndex(AwgOutputAO01);
	new QLabel("Mode", g);
	oaMode = combo(g, "None,DC,Sine,Square,Triangle,Noise,TrackRms,TrackMean");
	new QLabel("Track Channel", g);
	oaTrack = new QSpinBox(g);
	oaTrack->setRange(0, 7);
	new QLabel("Frequency", g);
	oaFrequency = new QLineEdit("100.0", g);
	new QLabel("Amplitude", g);
	oaAmplitude = new QLineEdit("5.0", g);
	new QLabel("Offset", g);
	oaOffset = new QLineEdit("0.0", g);
	new QLabel("Duty", g);
	oaDuty = new QLineEdit("0.5", g);

	BHBox*	buttons = new BHBox(g);
	button(buttons, "Save", SLOT(awgChange()));
}

void WConfig::buildAlarms(BVBox* box){
	BHBox*	head = new BHBox(box);
	BGrid*	g;
	BHBox*	buttons;

	title(head, "Alarms Configuration", "Kaltrion-407k Alarms");
	for(int k = 0; k < 4; k++)
		new QLabel(head);
	head->boxLayout()->addStretch(1);

	g = new BGrid(6, Qt::Horizontal, box);
	g->gridLayout()->setSpacing(8);
	g->gridLayout()->setContentsMargins(0, 0, 0, 0);
	for(const char* h : { "Alarm", "Mode", "Level Low", "Level High", "Output Mode", "Output Channel" })
		new QLabel(QString("<b>%1</b>").arg(h), g);
	for(int a = 0; a < numAlarms; a++){
		AlarmRow&	r = oalarms[a];

		new QLabel(QString::asprintf("Alarm%u", unsigned(a)), g);
		r.mode = combo(g, "Off,High,Low,Range");
		r.low = levelBox(g);
		r.high = levelBox(g);
		r.output = combo(g, "None,DIO High,DIO Low,Relay On,Relay Off");
		r.channel = new QSpinBox(g);
		r.channel->setRange(0, 7);
	}

	buttons = new BHBox(box);
	button(buttons, "Save", SLOT(configChange()));
	button(buttons, "Cancel", SLOT(update()));
	button(buttons, "Clear Alarms", SLOT(clearAlarms()));
}

void WConfig::buildMqtt(BVBox* box){
	BHBox*	head = new BHBox(box);
	BGrid*	g;
	BHBox*	buttons;

	title(head, "MQTT Configuration", "Kaltrion-407k MQTT");
	head->boxLayout()->addStretch(1);
	g = new BGrid(2, Qt::Horizontal, box);
	g->gridLayout()->setContentsMargins(0, 0, 0, 0);
	new QLabel("MQTT Mode", g);
	oqMode = combo(g, "Off,On Alarm,On Data");
	new QLabel("MQTT Server", g);
	oqServer = new QLineEdit(g);
	new QLabel("MQTT Server Port", g);
	oqPort = new QLineEdit(g);
	oqPort->setFixedWidth(75);

	buttons = new BHBox(box);
	button(buttons, "Save", SLOT(configChange()));
	button(buttons, "Cancel", SLOT(update()));
}

void WConfig::buildNetwork(BVBox* box){
	BGrid*	g = new BGrid(4, Qt::Horizontal, box);
	BHBox*	buttons;

	title(g, "Ethernet", "Kaltrion-407k Network Config");
	new QLabel(g);
	new QLabel(g);
	new QLabel("Network Mode", g);
	onMode = combo(g, "Off,DHCP,Manual");
	new QLabel("Network Address", g);
	onAddress = new QLineEdit(g);
	new QLabel("Network Mask", g);
	onMask = new QLineEdit(g);
	new QLabel("Network Name Server", g);
	onNameServer = new QLineEdit(g);
	new QLabel("Network Gateway", g);
	onGateway = new QLineEdit(g);
	new QLabel("Network Time Server", g);
	onTimeServer = new QLineEdit(g);
	new QLabel(g);
	new QLabel(g);

	buttons = new BHBox(box);
	button(buttons, "Save", SLOT(configChange()));
	button(buttons, "Cancel", SLOT(update()));
}

void WConfig::buildWifi(BVBox* box){
	BGrid*	g = new BGrid(2, Qt::Horizontal, box);
	BHBox*	buttons;

	title(g, "Wifi Config", "Kaltrion-407k Wifi Config");
	new QLabel("Wifi Mode", g);
	owMode = combo(g, "Off,Client");
	new QLabel("Wifi Access Point Name", g);
	owAp = new QLineEdit(g);
	new QLabel("Wifi Access Point Password", g);
	owPassword = new QLineEdit(g);
	owPassword->setEchoMode(QLineEdit::Password);
	connect(owPassword, SIGNAL(textChanged(const QString&)), this, SLOT(wifiPasswordChange()));

	buttons = new BHBox(box);
	button(buttons, "Save", SLOT(configChange()));
	button(buttons, "Cancel", SLOT(update()));
}

void WConfig::buildFirmware(BVBox* box){
	BGrid*		g = new BGrid(4, Qt::Horizontal, box);
	BHBox*		buttons;
	QLabel*		note;

	title(g, "Firmware", "Kaltrion-407k Firmware");
	new QLabel(g);
	new QLabel(g);
	new QLabel("Hardware Version", g);
	ofwHardware = new TextBox("", g, 160);
	new QLabel("Software Version", g);
	ofwSoftware = new TextBox("", g, 160);
	new QLabel("Fpga Version", g);
	ofwFpga = new TextBox("", g, 160);
	new QLabel("Wifi Version", g);
	ofwWifi = new TextBox("", g, 160);
	new QLabel("<b>Firmware upload</b>", g);
	new QLabel(g);
	new QLabel(g);
	new QLabel(g);

	g = new BGrid(4, Qt::Horizontal, box);
	ofwSelect = new QPushButton("Firmware file", g);
	connect(ofwSelect, &QPushButton::pressed, this, &WConfig::firmwareSelect);
	ofwFile = new TextBox("", g, 250);
	ofwFile->setMinimumWidth(250);
	ofwFile->setMaximumWidth(QWIDGETSIZE_MAX);
	ofwVersion = new TextBox("", g, 75);
	new QLabel(g);

	ofwForce = new QCheckBox("Force update when versions the same", box);
	note = new QLabel("Make sure unit is kept powered during the firmware install and once uploaded reboot the unit.", box);
	note->setWordWrap(true);
	ofwProgress = new QProgressBar(box);
	ofwProgress->setRange(0, 100);
	ofwProgress->setValue(0);
	ofwStatus = new TextBox("", box);
	ofwStatus->setMinimumWidth(0);
	ofwStatus->setMaximumWidth(QWIDGETSIZE_MAX);
	ofwStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

	buttons = new BHBox(box);
	ofwButtons.append(button(buttons, "Upload firmware", 0));
	connect(ofwButtons[0], &QPushButton::pressed, this, &WConfig::firmwareUploadAll);
	if(ohost->developerMode()){
		ofwButtons.append(button(buttons, "Upload Cpu firmware", 0));
		connect(ofwButtons[1], &QPushButton::pressed, this, &WConfig::firmwareUploadCpu);
		ofwButtons.append(button(buttons, "Upload Wifi firmware", 0));
		connect(ofwButtons[2], &QPushButton::pressed, this, &WConfig::firmwareUploadWifi);
		ofwButtons.append(button(buttons, "Upload Fpga firmware", 0));
		connect(ofwButtons[3], &QPushButton::pressed, this, &WConfig::firmwareUploadFpga);
	}
	ofwButtons.append(button(buttons, "Reboot", SLOT(reboot())));
	firmwareButtonsEnable(false);
}

void WConfig::measurementToolBar(QToolBar* toolBar){
	toolBar->addSeparator();

	otMeasureMode = combo(this, "One Shot,Repeat,Continuous");
	otMeasureMode->setToolTip("Measure mode");
	otTriggerMode = combo(this, "None,Positive,Negitive");
	otTriggerMode->setToolTip("Trigger mode");
	otTriggerChannel = new QSpinBox(this);
	otTriggerChannel->setToolTip("Trigger channel");
	otTriggerLevel = levelBox(this);
	otTriggerLevel->setFixedWidth(100);
	otTriggerLevel->setToolTip("Trigger level");
	otSampleRate = new BWEditComboBox(this, sampleRateList());
	otSampleRate->setToolTip("Sample rate");
	otDuration = durationBox(this);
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

	connect(otMeasureMode, SIGNAL(valueChanged(BString)), this, SLOT(measurementChangeToolbar()));
	connect(otTriggerMode, SIGNAL(valueChanged(BString)), this, SLOT(measurementChangeToolbar()));
	connect(otTriggerChannel, SIGNAL(valueChanged(int)), this, SLOT(measurementChangeToolbar()));
	connect(otTriggerLevel, SIGNAL(valueChanged(double)), this, SLOT(measurementChangeToolbar()));
	connect(otSampleRate, SIGNAL(valueChanged(BString)), this, SLOT(measurementChangeToolbar()));
	connect(otDuration, SIGNAL(valueChanged(BString)), this, SLOT(measurementChangeToolbar()));
}

/*******************************************************************************
 *	Measurement values
 *******************************************************************************
 */
// Rate texts are read and written in the C locale's form ("4000.0") whatever
// the user's locale, which the application has set for the C library.
static QString rateText(double rate){
	return QString::asprintf("%.1f", rate);
}

static double rateValue(const BString& text){
	return QString(text.retStr()).toDouble();
}

BList<BString> WConfig::sampleRateList(){
	BList<BString>	l = items("0.01,0.1,1.0,10.0,100.0");

	for(int k = 0; k < 8; k++)
		l.append(BString(rateText(1000.0 * (1 << k))));
	return l;
}

double WConfig::sampleRate(){
	if(omSampleRate->currentIndex() >= 0)
		return rateValue(omSampleRate->value());
	return ocontrol->omeasurementConfig.sampleRate;
}

int WConfig::numSamples(){
	return omChunk->value();
}

void WConfig::setUnitFactors(WEditNumberWithUnits* w){
	float	fs = float(ocontrol->omeasurementConfig.sampleRate);

	w->setUnitFactor("samples", 1.0f);
	w->setUnitFactor("micro seconds", fs * 0.000001f);
	w->setUnitFactor("seconds", fs);
	w->setUnitFactor("minutes", 60.0f * fs);
	w->setUnitFactor("hours", 3600.0f * fs);
	w->setUnitFactor("Hz", -fs);
	w->setUnitFactor("kHz", -0.001f * fs);
}

BString WConfig::ipAddressString(BUInt32 a){
	BString	s;

	s.printf("%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF), int(a & 0xFF));
	return s;
}

BError WConfig::ipAddressFromString(BString text, BUInt32& address){
	const char*	p = text.retStr();
	BUInt32		v = 0;

	for(int part = 0; part < 4; part++){
		unsigned	n = 0;
		int		digits = 0;

		if(part && (*p++ != '.'))
			return BError(ErrorParam, "network address incorrect");
		// Digits only, each number at most 255: no sign, space or overflow.
		while((*p >= '0') && (*p <= '9')){
			n = n * 10 + unsigned(*p++ - '0');
			if(++digits > 3 || n > 255)
				return BError(ErrorParam, "network address incorrect");
		}
		if(!digits)
			return BError(ErrorParam, "network address incorrect");
		v = (v << 8) | n;
	}
	if(*p)
		return BError(ErrorParam, "network address incorrect");
	address = v;
	return BError();
}

/*******************************************************************************
 *	What update showed
 *******************************************************************************
 */
void WConfig::showIndex(BWEditComboBox* w, int index){
	if(!w)
		return;
	w->setCurrentIndex(((index >= 0) && (index < w->comboBox()->count())) ? index : -1);
	oshown[w] = w->currentIndex();
}

void WConfig::showSpin(QSpinBox* w, double value){
	if(!w)
		return;
	w->setValue(int(fmax(fmin(value, double(w->maximum())), double(w->minimum()))));
	oshown[w] = w->value();
}

void WConfig::showLevel(DoubleSpinBox* w, double value){
	if(!w)
		return;
	// A level the box cannot take (NaN, beyond its range) shows as 0.
	w->setValue(((value >= w->minimum()) && (value <= w->maximum())) ? value : 0.0);
	oshown[w] = w->value();
}

void WConfig::showCount(WEditNumberWithUnits* w, BUInt32 value){
	BString	s;

	if(!w)
		return;
	s.printf("%u", unsigned(value));
	w->setValue(s);
	oshown[w] = w->value();
}

// The entry printed as the rate is; else (0.01 prints as "0.0") the entry of
// that very value; else none.
void WConfig::showSampleRate(BWEditComboBox* w, double rate){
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

bool WConfig::edited(QWidget* w, double value) const {
	auto	i = oshown.find(w);

	return (i == oshown.end()) || (i->second != value);
}

bool WConfig::edited(BWEditComboBox* w) const {
	return w && (w->currentIndex() >= 0) && edited(static_cast<QWidget*>(w), w->currentIndex());
}

bool WConfig::edited(QSpinBox* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}

bool WConfig::edited(DoubleSpinBox* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}

bool WConfig::edited(WEditNumberWithUnits* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}

/*******************************************************************************
 *	Refresh
 *******************************************************************************
 */
void WConfig::pageUpdate(bool){
	update();
}

void WConfig::pageFirmwareUpdate(bool updating){
	setFirmwareUpdate(!updating);
}

void WConfig::update(){
	update(0);
}

void WConfig::update(int type){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	oupdating = true;

	// The versions are two unit calls: read after the window connected or
	// disconnected (and by the timer), never for an edit.
	if(ohost->isConnected() != oversionsConnected)
		updateStatus();

	// A new rate shows every duration again in its unit; otherwise a
	// duration being typed keeps its text.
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

	if(type != 2){
		showConfiguration();
		showMeasurement();
		showAwg();
		showFileSave();
	}
	if(type != 1)
		showToolBar();
	showAlarmsAndMqtt();
	oupdating = false;
}

// The save boxes as the controller has them: another page (the demo) may
// have switched saving off, and a box left checked would switch it on again
// at the next edit of the data-file rows.
void WConfig::showFileSave(){
	ofileRawSave->setChecked(ocontrol->ofileSaveRaw.save);
	ofileProcSave->setChecked(ocontrol->ofileSaveProc.save);
}

void WConfig::showMeasurement(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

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

void WConfig::showToolBar(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	showIndex(otMeasureMode, int(m.measureMode) - 1);
	showIndex(otTriggerMode, m.triggerMode);
	showSpin(otTriggerChannel, m.triggerChannel);
	showLevel(otTriggerLevel, m.triggerLevel);
	showSampleRate(otSampleRate, m.sampleRate);
	showCount(otDuration, m.numSamples0);
}

void WConfig::showConfiguration(){
	Configuration&	c = ocontrol->oconfig;
	int		mode = -1;

	for(int k = 0; k < numAutonomousModes; k++){
		if(c.mode == autonomousModes[k])
			mode = k;
	}
	showIndex(ogMode, mode);
	ogName->setText(fieldText(c.name));
	ogLocation->setText(fieldText(c.location));
	showIndex(ogSecurity, c.securityMode);
	showIndex(ogDigital, c.digitalMode);

	showIndex(onMode, c.networkMode);
	onAddress->setText(QString(ipAddressString(c.networkAddress).retStr()));
	onMask->setText(QString(ipAddressString(c.networkMask).retStr()));
	onNameServer->setText(QString(ipAddressString(c.networkNameServer0).retStr()));
	onGateway->setText(QString(ipAddressString(c.networkGateway).retStr()));
	onTimeServer->setText(QString(ipAddressString(c.networkTimeServer).retStr()));

	showIndex(owMode, c.wifiMode);
	owAp->setText(fieldText(c.wifiAp0));
}

void WConfig::showAwg(){
	AwgConfig&	a = ocontrol->oawgConfig;

	showIndex(oaOutput, a.output);
	showIndex(oaMode, a.mode);
	showSpin(oaTrack, a.trackChannel);
	oaFrequency->setText(QString::asprintf("%f", double(a.frequency)));
	oaAmplitude->setText(QString::asprintf("%f", double(a.amplitude)));
	oaOffset->setText(QString::asprintf("%f", double(a.offset)));
	oaDuty->setText(QString::asprintf("%f", double(a.duty)));
}

void WConfig::showAlarmsAndMqtt(){
	Configuration&	c = ocontrol->oconfig;

	for(int a = 0; a < numAlarms; a++){
		AlarmRow&	r = oalarms[a];

		showIndex(r.mode, c.alarms[a].mode);
		showLevel(r.low, c.alarms[a].levelLow);
		showLevel(r.high, c.alarms[a].levelHigh);
		showIndex(r.output, c.alarms[a].output);
		showSpin(r.channel, c.alarms[a].outputChannel);
	}
	showIndex(oqMode, c.mqttMode);
	oqServer->setText(fieldText(c.mqttServer));
	oqPort->setText(QString::number(c.mqttPort));
}

void WConfig::updateStatus(){
	NodeStatus	status;
	Information	info;
	QString		v[4];

	oversionsConnected = ohost->isConnected();
	if(ocontrol->unitsConnected() && !ocontrol->getStatus(status)){
		const Version*	versions[4] = { &info.nodeInfo.hardwareVersion, &info.nodeInfo.softwareVersion,
			&info.nodeInfo.fpgaVersion, &info.nodeInfo.wifiVersion };

		ocontrol->getInformation(info);
		for(int k = 0; k < 4; k++)
			v[k] = QString::asprintf("%u.%u.%u", unsigned(versions[k]->ver0), unsigned(versions[k]->ver1),
				unsigned(versions[k]->ver2));
	}
	ofwHardware->setText(v[0]);
	ofwSoftware->setText(v[1]);
	ofwFpga->setText(v[2]);
	ofwWifi->setText(v[3]);
}

/*******************************************************************************
 *	Measurement settings
 *******************************************************************************
 */
// While a capture runs the settings stay: the box, then the widgets show the
// record again.
Bool WConfig::runningGuard(){
	if(!ohost->isRunning())
		return false;
	GuiMessageBox::critical(this, titleError, textRunning);
	update(0);
	return true;
}

void WConfig::measurementRead(){
	ocontrol->getMeasurementConfig(false, ocontrol->omeasurementConfig);
	update(0);
}

void WConfig::measurementChange(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	if(oupdating || runningGuard())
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
	update(2);
}

void WConfig::measurementChangeToolbar(){
	MeasurementConfig&	m = ocontrol->omeasurementConfig;

	if(oupdating || runningGuard())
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
	update(1);
}

void WConfig::configSave(){
	BError	err;

	if(runningGuard())
		return;
	configSaveGui();
	if((err = ocontrol->setMeasurementConfig(true, ocontrol->omeasurementConfig)))
		GuiMessageBox::critical(this, titleError, QString("Cannot set Measurement: ") + QString::fromLatin1(err.getString().retStr()));
}

/*******************************************************************************
 *	Data files and settings
 *******************************************************************************
 */
void WConfig::fileRawChange(){
	FileSaveConfig	c;

	c.save = ofileRawSave->isChecked();
	c.dir = pathName(ofileDir->text());
	c.name = pathName(ofileRawName->text());
	c.type = ofileRawType->value();
	ocontrol->setFileSaveRaw(c);
}

void WConfig::fileProcChange(){
	FileSaveConfig	c;

	c.save = ofileProcSave->isChecked();
	c.dir = pathName(ofileDir->text());
	c.name = pathName(ofileProcName->text());
	c.type = ofileProcType->value();
	ocontrol->setFileSaveProc(c);
}

void WConfig::fileBrowser(){
	QString	dir = QFileDialog::getExistingDirectory(ohost->hostWindow(), "Directory browser", ofileDir->text());

	if(!dir.isEmpty())
		ofileDir->setText(dir);
}

void WConfig::configRead(){
	QSettings&	s = ohost->settings();

	ofileDir->setText(s.value("fileDir", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).toString());
	ofileRawSave->setChecked(s.value("fileRawSave", false).toBool());
	ofileRawName->setText(s.value("fileRawName", "kaltrion_data_%{datetime}").toString());
	ofileRawType->setValue(BString(s.value("fileRawType", "kaltr").toString()));
	ofileProcSave->setChecked(s.value("fileProcSave", false).toBool());
	ofileProcName->setText(s.value("fileProcName", "kaltrion_dataproc_%{datetime}").toString());
	ofileProcType->setValue(BString(s.value("fileProcType", "kaltr").toString()));
	fileRawChange();
	fileProcChange();
}

void WConfig::configSaveGui(){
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
	s.setValue("fileDir", ofileDir->text());
	s.setValue("fileRawSave", ofileRawSave->isChecked() ? 1 : 0);
	s.setValue("fileRawName", ofileRawName->text());
	s.setValue("fileRawType", QString(ofileRawType->value().retStr()));
	s.setValue("fileProcSave", ofileProcSave->isChecked() ? 1 : 0);
	s.setValue("fileProcName", ofileProcName->text());
	s.setValue("fileProcType", QString(ofileProcType->value().retStr()));
}

/*******************************************************************************
 *	Unit settings
 *******************************************************************************
 */
void WConfig::wifiPasswordChange(){
	owifiPasswordEdited = true;
}

void WConfig::configChange(){
	Configuration&	c = ocontrol->oconfig;
	BError		err;

	if(oupdating)
		return;

	if(ogName->isModified())
		fieldSet(c.name, ogName->text());
	if(ogLocation->isModified())
		fieldSet(c.location, ogLocation->text());
	if(edited(ogMode))
		c.mode = autonomousModes[ogMode->currentIndex()];
	if(edited(ogSecurity))
		c.securityMode = SecurityMode(ogSecurity->currentIndex());
	if(edited(ogDigital))
		c.digitalMode = DigitalMode(ogDigital->currentIndex());
	if(edited(onMode))
		c.networkMode = NetworkMode(onMode->currentIndex());

	const struct { QLineEdit* edit; BUInt32* field; } addresses[] = {
		{ onAddress, &c.networkAddress }, { onMask, &c.networkMask }, { onNameServer, &c.networkNameServer0 },
		{ onGateway, &c.networkGateway }, { onTimeServer, &c.networkTimeServer }
	};
	for(const auto& a : addresses){
		if(!a.edit->isModified())
			continue;
		if((err = ipAddressFromString(BString(a.edit->text()), *a.field)) && (a.edit == onAddress)){
			printf("Error: SetAddress: %s %s %8.8x\n", err.getString().retStr(), a.edit->text().toLatin1().constData(),
				unsigned(*a.field));
			fflush(stdout);
		}
	}
	if(edited(owMode))
		c.wifiMode = WifiMode(owMode->currentIndex());
	if(owAp->isModified())
		fieldSet(c.wifiAp0, owAp->text());

	if(c.mode == ModeDemo1){
		ocontrol->omeasurementConfig.measureMode = MeasureModeContinuous;
		ocontrol->omeasurementConfig.sampleRate = 4000.0;
	}

	for(int a = 0; a < numAlarms; a++){
		AlarmRow&	r = oalarms[a];
		AlarmConfig&	ac = c.alarms[a];

		if(edited(r.mode))
			ac.mode = AlarmMode(r.mode->currentIndex());
		if(edited(r.low))
			ac.levelLow = BFloat32(r.low->value());
		if(edited(r.high))
			ac.levelHigh = BFloat32(r.high->value());
		if(edited(r.output))
			ac.output = AlarmOutput(r.output->currentIndex());
		if(edited(r.channel))
			ac.outputChannel = BUInt8(r.channel->value());
	}
	if(edited(oqMode))
		c.mqttMode = EventMode(oqMode->currentIndex());
	if(oqServer->isModified())
		fieldSet(c.mqttServer, oqServer->text());
	if(oqPort->isModified())
		c.mqttPort = decimalOrZero(oqPort->text());

	update(0);

	if(owifiPasswordEdited){
		// The facade reports success when no unit is there to take it.
		if(!ocontrol->unitsConnected())
			err = BError(ErrorMisc, "Not connected");
		else
			err = ocontrol->changePassword("wifiAp0", "", BString(owPassword->text()));
		if(err){
			GuiMessageBox::critical(this, titleError, QString("Password: ") + QString::fromLatin1(err.getString().retStr()));
			return;
		}
		owPassword->clear();
		owifiPasswordEdited = false;
	}
	ocontrol->setConfig(c);
}

void WConfig::awgChange(){
	AwgConfig&	a = ocontrol->oawgConfig;

	if(oupdating)
		return;
	if(edited(oaOutput))
		a.output = AwgOutput(oaOutput->currentIndex());
	if(edited(oaMode))
		a.mode = AwgMode(oaMode->currentIndex());
	if(edited(oaTrack))
		a.trackChannel = BUInt8(oaTrack->value());
	if(oaFrequency->isModified())
		a.frequency = BFloat32(numberOrZero(oaFrequency->text()));
	if(oaAmplitude->isModified())
		a.amplitude = BFloat32(numberOrZero(oaAmplitude->text()));
	if(oaOffset->isModified())
		a.offset = BFloat32(numberOrZero(oaOffset->text()));
	if(oaDuty->isModified())
		a.duty = BFloat32(numberOrZero(oaDuty->text()));
	update(0);
	ocontrol->setAwgConfig(true, a);
}

/*******************************************************************************
 *	Unit commands
 *******************************************************************************
 */
void WConfig::reboot(){
	// Without a unit nothing would be rebooted: the page says nothing either.
	if(!ocontrol->unitsConnected())
		return;
	firmwareButtonsEnable(false);
	ofwProgress->setValue(0);
	ofwStatus->setText("Rebooting Kaltrion unit. Reconnect once restarted");
	ocontrol->unitReboot();
}

/*******************************************************************************
 *	Firmware upload
 *******************************************************************************
 */
void WConfig::firmwareButtonsEnable(Bool enable){
	BIter	i;

	for(ofwButtons.start(i); !ofwButtons.isEnd(i); ofwButtons.next(i))
		ofwButtons[i]->setEnabled(enable);
}

BError WConfig::checkFirmwareFile(BString fileName, BUInt platform, BString& version){
	return FirmwareUpload::checkFile(fileName, platform, version);
}

void WConfig::firmwareSelect(){
	QString	name;
	BString	version;

	firmwareButtonsEnable(false);
	ofwFile->setText("");
	ofwVersion->setText("");

	name = QFileDialog::getOpenFileName(ohost->hostWindow(), "Firmware browser", ofileDir->text(), "Firmware (kaltrion-407k-*.kimg)");
	// A path goes to the file system in its own encoding, not Latin-1.
	ofirmwareFile = BString(QFile::encodeName(name).constData());
	if(name.isEmpty())
		return;

	ofwFile->setText(QFile::decodeName(ofirmwareFile.basename().retStr()));
	if(FirmwareUpload::selectCheck(ofirmwareFile, version)){
		ofwVersion->setText("Invalid file");
		return;
	}
	ofwVersion->setText(QString::fromLatin1(version.retStr()));
	firmwareButtonsEnable(true);
}

void WConfig::firmwareUploadAll(){
	firmwareUpload(FirmwarePlatformAll);
}

void WConfig::firmwareUploadCpu(){
	firmwareUpload(FirmwarePlatformCpu);
}

void WConfig::firmwareUploadWifi(){
	firmwareUpload(FirmwarePlatformWifi);
}

void WConfig::firmwareUploadFpga(){
	firmwareUpload(FirmwarePlatformFpga);
}

void WConfig::firmwareUpload(BUInt platform){
	BError	err;
	QString	text;

	if(!ocontrol->unitsConnected()){
		GuiMessageBox::critical(this, "Kaltrion-gui - Error", "Not connected");
		return;
	}
	otimer.stop();
	ocontrol->measureStop(true);
	QApplication::setOverrideCursor(Qt::WaitCursor);
	err = firmwareFlash(ofirmwareFile, platform);
	if(err){
		text = (err.getNumber() == ErrorAccessDenied) ? QString("Access denied. You need to be logged in to upload new firmware.") :
			QString::fromLatin1(err.getString().retStr());
		ofwStatus->setText("Error: " + text);
	}
	else {
		ofwStatus->setText("Firmware upload complete, reboot to install");
	}
	QApplication::restoreOverrideCursor();
	updateStatus();
	otimer.start(1000);
	if(err)
		GuiMessageBox::critical(this, "Kaltrion-gui - Error", "Error unable to upload firmware: " + text);
}

Bool WConfig::firmwareUpdateCheck(FirmwareImageHeader& header, Version& version){
	return FirmwareUpload::updateCheck(header, version, ofwForce->isChecked());
}

BError WConfig::firmwareFlash(BString filename, BUInt platform){
	return ofirmware.firmwareFlash(filename, platform, ofwForce->isChecked());
}

BError WConfig::uploadFirmware(BString filename, BUInt platform){
	return ofirmware.uploadFirmware(filename, platform);
}

void WConfig::firmwareCpuUploadDfu(){
	KaltrionUnit1*	master = ocontrol->masterUnit();
	BError		err;

	if(!master){
		GuiMessageBox::critical(this, "Kaltrion-gui - Error", "Not connected");
		return;
	}
	if(master->device().subString(0, 8) != "vrexu://"){
		GuiMessageBox::critical(this, "Kaltrion-gui - Error", "Firmware updates can only be performed over the USB interface");
		return;
	}
	// The master's own unit is restarted into its loader, not the first
	// unit found on the bus: its URL is kept before the units go.
	odfuMaster = master->device();
	otimer.stop();
	ocontrol->measureStop(true);
	ohost->unitsConnect(false);
	QApplication::setOverrideCursor(Qt::WaitCursor);
	err = firmwareCpuFlashDfu(ofirmwareFile);
	QApplication::restoreOverrideCursor();
	if(err)
		GuiMessageBox::critical(this, "Kaltrion-gui - Error", "Error unable to upload firmware: " + QString::fromLatin1(err.getString().retStr()));
}

BError WConfig::firmwareCpuFlashDfu(BString filename){
	KaltrionUnit1*	master = ocontrol->masterUnit();

	if(master)
		odfuMaster = master->device();
	return FirmwareUpload::cpuFlashDfu(filename, odfuMaster);
}

void WConfig::factoryReset(){
	if(GuiMessageBox::question(this, "Question", "Are you sure you want to factory reset the master unit?"))
		ocontrol->unitFactoryReset();
}

void WConfig::startBootloader(){
	if(GuiMessageBox::question(this, "Question", "Are you sure you want to set master unit into firmware update mode?"))
		ocontrol->unitStartBootloader();
}

void WConfig::calibrateDc(){
	CalibrateInfo	info;

	if(!GuiMessageBox::question(this, "Question", "Are you sure you want to calibrate the ADC offsets?"))
		return;
	info.stage = CalibrateStageAdcOffsets;
	info.calibrateFrequency = 100.0;
	info.calibrateTime = 1.0;
	ocontrol->unitCalibrate(info);
}

void WConfig::setTime(){
	struct timeval	tv;

	gettimeofday(&tv, 0);
	ocontrol->sendTime(BTimeUs(BUInt64(tv.tv_sec) * 1000000 + BUInt64(tv.tv_usec)));
}

void WConfig::startAutonomous(){
	ocontrol->setMode(ocontrol->oconfig.mode);
}

void WConfig::clearAlarms(){
	printf("WConfig::clearAlarms\n");
	fflush(stdout);
	ocontrol->alarmsClear(0xFFFFFFFF);
}

/*******************************************************************************
 *	Shown and hidden, firmware-update state
 *******************************************************************************
 */
void WConfig::showEvent(QShowEvent* event){
	BHBox::showEvent(event);
	otimer.start(1000);
}

void WConfig::hideEvent(QHideEvent* event){
	otimer.stop();
	BHBox::hideEvent(event);
}

void WConfig::setFirmwareUpdate(Bool enable){
	olist->setEnabled(enable);
	if(!enable)
		olist->setCurrentRow(PageFirmware);
}
