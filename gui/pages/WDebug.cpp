/*******************************************************************************
 *	WDebug.cpp	The "Debug" page: unit console and Wi-Fi test panel
 *******************************************************************************
 */
#include "pages/WDebug.h"
#include "controls/Console.h"
#include "Control.h"
#include "BStringUtils.h"
#include "KaltrionD.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KaltrionApi;

const char WDebug::passwordKey[] = "debug/apPassword";

namespace {

enum { SourceKaltrion = 1, SourceTest = 2, SourceWifiAt = 3, SourceWifiRfTest = 4 };

// RF test rate codes by the index of "Wifi rate": the 802.11b rates 0 to 3,
// the 802.11g rates by the RATE field of the OFDM SIGNAL field, the 802.11n
// rates 0x10 to 0x17 for MCS 0 to 7.
const int	rateCodes[] = { 0x0, 0x1, 0x2, 0x3, 0xB, 0xF, 0xA, 0xE, 0x9, 0xD, 0x8, 0xC,
				0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17 };
const int	rateCodesNum = int(sizeof(rateCodes) / sizeof(rateCodes[0]));

const int	noteMs = 5000;		// How long a note stays in the status label
const int	maskHoldMs = 300;	// How long a possible start of the password is held

void say(const char* text){
	fputs(text, stdout);
	fputc('\n', stdout);
	fflush(stdout);
}

}

WDebug::WDebug(Control* control, Gui* gui, QWidget* parent) : WDebug(control, guiHost(gui), parent){
}

WDebug::WDebug(Control* control, GuiHost* host, QWidget* parent) : BHBox(parent), ocontrol(control), ohost(host){
	QPushButton*	button;
	QLabel*		label;

	oconsoleBox = new BVBox(this);
	oconsole = new Console(oconsoleBox);

	ogrid = new BGrid(2, Qt::Horizontal, this);
	label = new QLabel("Debug Source", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	osource = new BWEditComboBox(ogrid, BString("Kaltrion,Test,WifiAT,WifiRfTest").split(','));
	label = new QLabel("Wifi Test", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	otest = new BWEditComboBox(ogrid, BString("TX Continuous,TX Packet,RX Packet,TX Tone").split(','));
	label = new QLabel("Wifi rate", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	orate = new BWEditComboBox(ogrid, BString("11b 1M,11b 2M,11b 5.5M,11b 11M,11g 6M,11g 9M,11g 12M,11g 18M,"
		"11g 24M,11g 36M,11g 48M,11g 54M,11n 6.5M,11n 13M,11n 19.5M,11n 26M,11n 39M,11n 52M,11n 58.5M,11n 65M").split(','));
	label = new QLabel("Wifi bandwidth Source", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	obandwidth = new BWEditComboBox(ogrid, BString("20 Mhz,40 MHz").split(','));
	label = new QLabel("Wifi Channel", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	ochannel = new QSpinBox(ogrid);
	ochannel->setRange(1, 14);
	label = new QLabel("Wifi Attenuation", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	oattenuation = new QSpinBox(ogrid);
	oattenuation->setRange(0, 20);
	label = new QLabel("AP Password", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	opasswordEdit = new QLineEdit(ogrid);
	opasswordEdit->setEchoMode(QLineEdit::Password);

	button = new QPushButton("Load Wifi Test Firmware", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(loadWifiTestFirmware()));
	button = new QPushButton("Wifi Reset", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(wifiReset()));
	button = new QPushButton("Start test", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(start()));
	button = new QPushButton("Stop test", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(stop()));
	button = new QPushButton("Start Station Mode", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(startStationMode()));
	button = new QPushButton("Start AP Mode 1", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(startApMode1()));
	button = new QPushButton("Start AP Mode 7", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(startApMode7()));
	button = new QPushButton("Start AP Mode 13", ogrid);
	connect(button, SIGNAL(pressed()), this, SLOT(startApMode13()));

	ostatusLabel = new QLabel("", ogrid);
	ostatusLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	label = new QLabel("", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	label = new QLabel("", ogrid);
	label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

	setPassword(BString(settings().value(passwordKey, QString()).toString()));
	opasswordEdit->setText(QString::fromLatin1(oapPassword.retStr()));
	if(oapPassword.len())
		passwordStore();

	connect(opasswordEdit, SIGNAL(textEdited(const QString&)), this, SLOT(passwordEdited(const QString&)));
	connect(opasswordEdit, SIGNAL(editingFinished()), this, SLOT(passwordStore()));
	connect(oconsole, SIGNAL(getData(const QByteArray&)), this, SLOT(inputData(QByteArray)));
	omaskTimer.setSingleShot(true);
	connect(&omaskTimer, SIGNAL(timeout()), this, SLOT(maskFlush()));
	connect(&otimer, SIGNAL(timeout()), this, SLOT(status()));
	otimer.start(1000);
}

WDebug::~WDebug(){
}

QSettings& WDebug::settings(){
	if(ohost)
		return ohost->settings();
	if(!oownSettings)
		oownSettings.reset(new QSettings("Tarq", "Kaltrion-gui"));
	return *oownSettings;
}

QString WDebug::text() const {
	return oconsole->toPlainText();
}

BString WDebug::escapeAt(const BString& text){
	BString		e;
	const char*	p = text.retStr();

	for(; *p; p++){
		if((*p == '"') || (*p == ',') || (*p == '\\'))
			e += "\\";
		e += BString(*p);
	}
	return e;
}

BString WDebug::apLine(const BString& password, int channel){
	BString	line;

	line.printf("AT+CWSAP=\"Kaltrion-407k\",\"%s\",%d,0\n", escapeAt(password).retStr(), channel);
	return line;
}

void WDebug::setPassword(const BString& password){
	oapPassword = password;
	omask.setSecrets({ QByteArray(password.retStr()), QByteArray(escapeAt(password).retStr()) });
}

void WDebug::passwordEdited(const QString& text){
	setPassword(BString(text));
}

// The settings file holds the password: it is made (and kept) readable by its
// owner only. The file is created with those rights before the password is
// first written, and Qt's atomic rewrite keeps the rights of the file it replaces.
void WDebug::passwordStore(){
	QSettings&	s = settings();
	QString		path = s.fileName();
	QByteArray	file = QFile::encodeName(path);
	int		fd;

	if(s.value(passwordKey, QString()).toString() != QString::fromLatin1(oapPassword.retStr())){
		QDir().mkpath(QFileInfo(path).path());
		if((fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) >= 0)
			::close(fd);
		::chmod(file.constData(), 0600);
		s.setValue(passwordKey, QString::fromLatin1(oapPassword.retStr()));
		s.sync();
	}
	if(QFileInfo::exists(path))
		::chmod(file.constData(), 0600);
}

void WDebug::update(){
}

void WDebug::processControls(){
	say("WDebug::processControls");
}

BError WDebug::unitCall(const std::function<BError()>& call, const UnitCallOptions& options){
	return ohost ? ohost->unitCall(call, options) : call();
}

void WDebug::sendMessage(int source, BString text){
	sendMessages({ { source, text, 0 } });
}

void WDebug::sendMessages(const std::vector<Message>& messages){
	if(!ocontrol)
		return;
	unitCall([this, messages](){
		for(const Message& m : messages){
			BUInt32	s = BUInt32(m.source);
			BString	t = m.text;

			pause(m.pauseMs);
			// Quit ends a command between its messages.
			if(unitCallCancelled())
				break;
			ocontrol->sendMessage(s, t);
		}
		return BError();
	});
}

void WDebug::inputData(QByteArray data){
	BString	text = data.constData();		// up to the first NUL
	int	source = osource->currentIndex() + 1;

	if(text.len() == 0)
		return;
	if((source != SourceWifiRfTest) && (text[0] == '\r'))
		text = BString("\n") + text.subString(1, -1);
	sendMessage(source, text);
}

void WDebug::showText(const QByteArray& data){
	QByteArray	shown = omask.filter(data);

	if(!shown.isEmpty())
		oconsole->putData(shown);
	if(omask.holding())
		omaskTimer.start(maskHoldMs);
	else
		omaskTimer.stop();
}

void WDebug::maskFlush(){
	QByteArray	held = omask.flush();

	if(!held.isEmpty())
		oconsole->putData(held);
}

void WDebug::outputData(QByteArray data){
	showText(data);
}

void WDebug::sendMessageServe(int, QByteArray message){
	showText(message);
}

void WDebug::loadWifiTestFirmware(){
	say("LoadWifiTestFirmware");
	sendMessage(SourceKaltrion, "wifitest\n");
}

void WDebug::wifiReset(){
	say("Wifi Reset");
	sendMessage(SourceKaltrion, "wifipower 1\n");
}

void WDebug::start(){
	int	index = orate->currentIndex();
	int	code = ((index >= 0) && (index < rateCodesNum)) ? rateCodes[index] : 0;
	int	ch = ochannel->value();
	int	att = 4 * oattenuation->value();
	BString	bandwidth = (obandwidth->currentIndex() == 1) ? "tx_cbw40m_en 1\r" : "tx_cbw40m_en 0\r";
	BString	line;

	std::vector<BString>	lines;

	say("Start");
	osource->setCurrentIndex(SourceWifiRfTest - 1);
	lines.push_back("cmdstop\r");
	lines.push_back(line.printf("wifiscwout %d %d %d\r", 0, ch, att));
	switch(otest->currentIndex()){
	case 0:
		lines.push_back("tx_contin_en 1\r");
		lines.push_back(bandwidth);
		lines.push_back(line.printf("wifitxout %d 0x%x %d\r", ch, code, att));
		break;
	case 1:
		lines.push_back("tx_contin_en 0\r");
		lines.push_back(bandwidth);
		lines.push_back(line.printf("wifitxout %d 0x%x %d\r", ch, code, att));
		break;
	case 2:
		lines.push_back(line.printf("esp_rx %d 0x%x\r", ch, code));
		break;
	case 3:
		lines.push_back(line.printf("wifiscwout %d %d %d\r", 1, ch, att));
		break;
	}

	std::vector<Message>	messages;

	for(const BString& l : lines)
		messages.push_back({ SourceWifiRfTest, l, 0 });
	sendMessages(messages);
}

void WDebug::stop(){
	say("Stop");
	osource->setCurrentIndex(SourceWifiRfTest - 1);
	sendMessage(SourceWifiRfTest, "cmdstop\r");
}

// The pause before a message, in the thread that sends it; Quit cuts it short.
void WDebug::pause(int ms){
	QElapsedTimer	t;

	t.start();
	while((t.elapsed() < ms) && !unitCallCancelled())
		QThread::msleep(std::min<qint64>(20, ms - t.elapsed()));
}

void WDebug::startStationMode(){
	say("startStationMode");
	osource->setCurrentIndex(SourceWifiAt - 1);
	sendMessages({ { SourceWifiAt, "AT+CWMODE=1\n", 0 }, { SourceWifiAt, "AT+CWLAP\n", 200 } });
}

void WDebug::startApMode1(){
	say("startApMode");
	startApMode(1);
}

void WDebug::startApMode7(){
	say("startApMode7");
	startApMode(7);
}

void WDebug::startApMode13(){
	say("startApMode13");
	startApMode(13);
}

void WDebug::startApMode(int channel){
	const char*	p;

	// The field's text is the password, whether or not its editing has ended.
	setPassword(BString(opasswordEdit->text()));
	passwordStore();
	if(oapPassword.len() == 0){
		note("No access point password set: enter it in \"AP Password\"");
		return;
	}
	for(p = oapPassword.retStr(); *p; p++){
		if((static_cast<unsigned char>(*p) < 0x20) || (*p == 0x7F)){
			note("The access point password holds control characters: nothing sent");
			return;
		}
	}

	osource->setCurrentIndex(SourceWifiAt - 1);
	sendMessages({ { SourceWifiAt, "AT+CWMODE=2\n", 0 }, { SourceWifiAt, apLine(oapPassword, channel), 2000 },
		{ SourceWifiAt, "AT+CIPAP=\"10.10.10.1\"\n", 2000 } });
}

void WDebug::note(const QString& text){
	ostatusLabel->setText(text);
	onoteUntil = QDateTime::currentDateTimeUtc().addMSecs(noteMs);
}

void WDebug::status(){
	NodeStatus	st;
	BString		t;

	if(onoteUntil.isValid() && (QDateTime::currentDateTimeUtc() < onoteUntil))
		return;
	onoteUntil = QDateTime();
	// A poll: while another unit call is out, it comes once that is back.
	if(ohost && ohost->pollWhenIdle(this, [this](){ status(); }))
		return;
	if(!ocontrol || unitCall([this, &st](){ return ocontrol->getStatus(st); }, UnitCallOptions::poll()))
		t = BString("Time: 0");
	else
		t.printf("Time: %llu", static_cast<unsigned long long>(st.time.getMicroSeconds()));
	ostatusLabel->setText(QString(t));
}
