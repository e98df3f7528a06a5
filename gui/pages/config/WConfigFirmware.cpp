/*******************************************************************************
 *	WConfigFirmware.cpp	The Config page's "Kaltrion-407k Firmware"
 *******************************************************************************
 */
#include "pages/config/WConfigFirmware.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "controls/TextBox.h"
#include "dialogs/GuiMessageBox.h"
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>

using namespace KaltrionApi;

namespace {

const char	titleGuiError[] = "Kaltrion-gui - Error";

}

WConfigFirmware::WConfigFirmware(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host), oversionsConnected(false), ofirmware(control){
	BGrid*		g = new BGrid(4, Qt::Horizontal, this);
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

	g = new BGrid(4, Qt::Horizontal, this);
	ofwSelect = button(g, "Firmware file", &WConfig::firmwareSelect);
	ofwFile = new TextBox("", g, 250);
	ofwFile->setMinimumWidth(250);
	ofwFile->setMaximumWidth(QWIDGETSIZE_MAX);
	ofwVersion = new TextBox("", g, 75);
	new QLabel(g);

	ofwForce = new QCheckBox("Force update when versions the same", this);
	note = new QLabel("Make sure unit is kept powered during the firmware install and once uploaded reboot the unit.", this);
	note->setWordWrap(true);
	ofwProgress = new QProgressBar(this);
	ofwProgress->setRange(0, 100);
	ofwProgress->setValue(0);
	ofwStatus = new TextBox("", this);
	ofwStatus->setMinimumWidth(0);
	ofwStatus->setMaximumWidth(QWIDGETSIZE_MAX);
	ofwStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

	buttons = new BHBox(this);
	ofwButtons.append(button(buttons, "Upload firmware", &WConfig::firmwareUploadAll));
	if(ohost->developerMode()){
		ofwButtons.append(button(buttons, "Upload Cpu firmware", &WConfig::firmwareUploadCpu));
		ofwButtons.append(button(buttons, "Upload Wifi firmware", &WConfig::firmwareUploadWifi));
		ofwButtons.append(button(buttons, "Upload Fpga firmware", &WConfig::firmwareUploadFpga));
	}
	ofwButtons.append(button(buttons, "Reboot", &WConfig::reboot));
	buttonsEnable(false);
	boxLayout()->addStretch(1);

	QObject::connect(&otimer, &QTimer::timeout, page, &WConfig::updateStatus);
	// The upload runs in the window's unit-call thread: what it shows goes
	// to the widgets in theirs, in the order it came.
	ofirmware.onStatus = [this](const BString& text){
		QString	t = QString::fromLatin1(text.retStr());

		oshow.post([this, t](){ ofwStatus->setText(t); });
	};
	ofirmware.onProgress = [this](int percent){
		oshow.post([this, percent](){ ofwProgress->setValue(percent); });
	};
}

void WConfigFirmware::buttonsEnable(Bool enable){
	BIter	i;

	for(ofwButtons.start(i); !ofwButtons.isEnd(i); ofwButtons.next(i))
		ofwButtons[i]->setEnabled(enable);
}

/*******************************************************************************
 *	Versions
 *******************************************************************************
 */
void WConfigFirmware::updateStatus(){
	NodeStatus	status;
	Information	info;
	QString		v[4];
	BError		err(ErrorNotAvailable, "Not connected");

	// A poll: while another unit call is out, it comes once that is back.
	if(ohost->pollWhenIdle(this, [this](){ updateStatus(); }))
		return;
	oversionsConnected = ohost->isConnected();
	if(ocontrol->unitsConnected()){
		err = ohost->unitCall([this, &status, &info](){
			BError	e = ocontrol->getStatus(status);

			if(!e)
				ocontrol->getInformation(info);
			return e;
		}, UnitCallOptions::poll());
	}
	if(!err){
		const Version*	versions[4] = { &info.nodeInfo.hardwareVersion, &info.nodeInfo.softwareVersion,
			&info.nodeInfo.fpgaVersion, &info.nodeInfo.wifiVersion };

		for(int k = 0; k < 4; k++)
			v[k] = QString::asprintf("%u.%u.%u", unsigned(versions[k]->ver0), unsigned(versions[k]->ver1),
				unsigned(versions[k]->ver2));
	}
	ofwHardware->setText(v[0]);
	ofwSoftware->setText(v[1]);
	ofwFpga->setText(v[2]);
	ofwWifi->setText(v[3]);
}

void WConfigFirmware::updateStatusOnConnection(){
	if(ohost->isConnected() != oversionsConnected)
		opage->updateStatus();
}

void WConfigFirmware::poll(Bool on){
	if(on)
		otimer.start(1000);
	else
		otimer.stop();
}

/*******************************************************************************
 *	Upload
 *******************************************************************************
 */
void WConfigFirmware::select(){
	QString	name;
	BString	version;

	buttonsEnable(false);
	ofwFile->setText("");
	ofwVersion->setText("");

	name = QFileDialog::getOpenFileName(ohost->hostWindow(), "Firmware browser", opage->dataFileDir(),
		"Firmware (kaltrion-407k-*.kimg)");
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
	buttonsEnable(true);
}

void WConfigFirmware::upload(BUInt platform){
	BError	err;
	QString	text;

	if(!ocontrol->unitsConnected()){
		GuiMessageBox::critical(opage, titleGuiError, "Not connected");
		return;
	}
	otimer.stop();
	ohost->unitCall([this](){ return ocontrol->measureStop(true); });
	QApplication::setOverrideCursor(Qt::WaitCursor);
	err = opage->firmwareFlash(ofirmwareFile, platform);
	if(err){
		text = (err.getNumber() == ErrorAccessDenied) ? QString("Access denied. You need to be logged in to upload new firmware.") :
			QString::fromLatin1(err.getString().retStr());
		ofwStatus->setText("Error: " + text);
	}
	else {
		ofwStatus->setText("Firmware upload complete, reboot to install");
	}
	QApplication::restoreOverrideCursor();
	opage->updateStatus();
	otimer.start(1000);
	if(err)
		GuiMessageBox::critical(opage, titleGuiError, "Error unable to upload firmware: " + text);
}

Bool WConfigFirmware::updateCheck(FirmwareImageHeader& header, Version& version){
	return FirmwareUpload::updateCheck(header, version, ofwForce->isChecked());
}

BError WConfigFirmware::flash(BString filename, BUInt platform){
	Bool	force = ofwForce->isChecked();

	return ohost->unitCall([&](){ return ofirmware.firmwareFlash(filename, platform, force); });
}

BError WConfigFirmware::uploadFirmware(BString filename, BUInt platform){
	return ohost->unitCall([&](){ return ofirmware.uploadFirmware(filename, platform); });
}

void WConfigFirmware::cpuUploadDfu(){
	KaltrionUnit1*	master = ocontrol->masterUnit();
	BError		err;

	if(!master){
		GuiMessageBox::critical(opage, titleGuiError, "Not connected");
		return;
	}
	if(master->device().subString(0, 8) != "vrexu://"){
		GuiMessageBox::critical(opage, titleGuiError, "Firmware updates can only be performed over the USB interface");
		return;
	}
	// The master's own unit is restarted into its loader, not the first
	// unit found on the bus: its URL is kept before the units go.
	odfuMaster = master->device();
	otimer.stop();
	ohost->unitCall([this](){ return ocontrol->measureStop(true); });
	ohost->unitsConnect(false);
	QApplication::setOverrideCursor(Qt::WaitCursor);
	err = opage->firmwareCpuFlashDfu(ofirmwareFile);
	QApplication::restoreOverrideCursor();
	if(err)
		GuiMessageBox::critical(opage, titleGuiError, "Error unable to upload firmware: " + QString::fromLatin1(err.getString().retStr()));
}

BError WConfigFirmware::cpuFlashDfu(BString filename){
	KaltrionUnit1*	master = ocontrol->masterUnit();

	if(master)
		odfuMaster = master->device();

	BString	device = odfuMaster;

	return ohost->unitCall([&](){ return FirmwareUpload::cpuFlashDfu(filename, device); });
}

/*******************************************************************************
 *	Unit commands
 *******************************************************************************
 */
void WConfigFirmware::startBootloader(){
	if(GuiMessageBox::question(opage, "Question", "Are you sure you want to set master unit into firmware update mode?"))
		ohost->unitCall([this](){
			ocontrol->unitStartBootloader();
			return BError();
		});
}

void WConfigFirmware::reboot(){
	// Without a unit nothing would be rebooted: the page says nothing either.
	if(!ocontrol->unitsConnected())
		return;
	buttonsEnable(false);
	ofwProgress->setValue(0);
	ofwStatus->setText("Rebooting Kaltrion unit. Reconnect once restarted");
	ohost->unitCall([this](){
		ocontrol->unitReboot();
		return BError();
	});
}
