/*******************************************************************************
 *	WConfigGeneral.cpp	The Config page's "Kaltrion-407k General Config"
 *******************************************************************************
 */
#include "pages/config/WConfigGeneral.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "dialogs/GuiMessageBox.h"
#include <QLabel>
#include <QLineEdit>
#include <sys/time.h>

using namespace KaltrionApi;

namespace {

// The "Autonomous Mode" entries (ModeInternal has none).
const Mode	autonomousModes[] = { ModeIdle, ModeRun, ModeRunProgram, ModeSleep, ModeDemo1 };
const int	numAutonomousModes = sizeof(autonomousModes) / sizeof(autonomousModes[0]);

}

WConfigGeneral::WConfigGeneral(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host){
	BGrid*	g = new BGrid(4, Qt::Horizontal, this);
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

	buttons = new BHBox(this);
	button(buttons, "Save", &WConfig::configChange);
	button(buttons, "Cancel", QOverload<>::of(&WConfig::update));
	buttons = new BHBox(this);
	button(buttons, "Start Autonomous", &WConfig::startAutonomous);
	button(buttons, "Set Time", &WConfig::setTime);
	button(buttons, "Calibrate DC", &WConfig::calibrateDc);
	button(buttons, "Factory Reset", &WConfig::factoryReset);
	boxLayout()->addStretch(1);
}

void WConfigGeneral::showRecord(){
	const Configuration&	c = ocontrol->oconfig;
	int			mode = -1;

	for(int k = 0; k < numAutonomousModes; k++){
		if(c.mode == autonomousModes[k])
			mode = k;
	}
	showIndex(ogMode, mode);
	ogName->setText(fieldText(c.name));
	ogLocation->setText(fieldText(c.location));
	showIndex(ogSecurity, c.securityMode);
	showIndex(ogDigital, c.digitalMode);
}

void WConfigGeneral::write(Configuration& c){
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
	if(c.mode == ModeDemo1){
		ocontrol->omeasurementConfig.measureMode = MeasureModeContinuous;
		ocontrol->omeasurementConfig.sampleRate = 4000.0;
	}
}

void WConfigGeneral::startAutonomous(){
	Mode	mode = ocontrol->oconfig.mode;

	ohost->unitCall([this, mode](){ return ocontrol->setMode(mode); });
}

void WConfigGeneral::setTime(){
	struct timeval	tv;

	gettimeofday(&tv, 0);

	BTimeUs	t(BUInt64(tv.tv_sec) * 1000000 + BUInt64(tv.tv_usec));

	ohost->unitCall([this, t](){
		ocontrol->sendTime(t);
		return BError();
	});
}

void WConfigGeneral::calibrateDc(){
	CalibrateInfo	info;

	if(!GuiMessageBox::question(opage, "Question", "Are you sure you want to calibrate the ADC offsets?"))
		return;
	info.stage = CalibrateStageAdcOffsets;
	info.calibrateFrequency = 100.0;
	info.calibrateTime = 1.0;
	ohost->unitCall([this, info](){
		ocontrol->unitCalibrate(info);
		return BError();
	});
}

void WConfigGeneral::factoryReset(){
	if(GuiMessageBox::question(opage, "Question", "Are you sure you want to factory reset the master unit?"))
		ohost->unitCall([this](){
			ocontrol->unitFactoryReset();
			return BError();
		});
}
