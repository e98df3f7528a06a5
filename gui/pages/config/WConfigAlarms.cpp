/*******************************************************************************
 *	WConfigAlarms.cpp	The Config page's "Kaltrion-407k Alarms"
 *******************************************************************************
 */
#include "pages/config/WConfigAlarms.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "controls/DoubleSpinBox.h"
#include <QLabel>
#include <QSpinBox>
#include <stdio.h>

using namespace KaltrionApi;

WConfigAlarms::WConfigAlarms(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host){
	BHBox*	head = new BHBox(this);
	BGrid*	g;
	BHBox*	buttons;

	title(head, "Alarms Configuration", "Kaltrion-407k Alarms");
	for(int k = 0; k < 4; k++)
		new QLabel(head);
	head->boxLayout()->addStretch(1);

	g = new BGrid(6, Qt::Horizontal, this);
	g->gridLayout()->setSpacing(8);
	g->gridLayout()->setContentsMargins(0, 0, 0, 0);
	for(const char* h : { "Alarm", "Mode", "Level Low", "Level High", "Output Mode", "Output Channel" })
		new QLabel(QString("<b>%1</b>").arg(h), g);
	for(int a = 0; a < WConfig::numAlarms; a++){
		AlarmRow&	r = oalarms[a];

		new QLabel(QString::asprintf("Alarm%u", unsigned(a)), g);
		r.mode = combo(g, "Off,High,Low,Range");
		r.low = levelBox(g);
		r.high = levelBox(g);
		r.output = combo(g, "None,DIO High,DIO Low,Relay On,Relay Off");
		r.channel = new QSpinBox(g);
		r.channel->setRange(0, 7);
	}

	buttons = new BHBox(this);
	button(buttons, "Save", &WConfig::configChange);
	button(buttons, "Cancel", QOverload<>::of(&WConfig::update));
	button(buttons, "Clear Alarms", &WConfig::clearAlarms);
	boxLayout()->addStretch(1);
}

void WConfigAlarms::showRecord(){
	const Configuration&	c = ocontrol->oconfig;

	for(int a = 0; a < WConfig::numAlarms; a++){
		AlarmRow&	r = oalarms[a];

		showIndex(r.mode, c.alarms[a].mode);
		showLevel(r.low, c.alarms[a].levelLow);
		showLevel(r.high, c.alarms[a].levelHigh);
		showIndex(r.output, c.alarms[a].output);
		showSpin(r.channel, c.alarms[a].outputChannel);
	}
}

void WConfigAlarms::write(Configuration& c){
	for(int a = 0; a < WConfig::numAlarms; a++){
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
}

void WConfigAlarms::clear(){
	printf("WConfig::clearAlarms\n");
	fflush(stdout);
	ohost->unitCall([this](){ return ocontrol->alarmsClear(0xFFFFFFFF); });
}
