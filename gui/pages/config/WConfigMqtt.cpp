/*******************************************************************************
 *	WConfigMqtt.cpp	The Config page's "Kaltrion-407k MQTT"
 *******************************************************************************
 */
#include "pages/config/WConfigMqtt.h"
#include "pages/WConfig.h"
#include "Control.h"
#include <QLabel>
#include <QLineEdit>

using namespace KaltrionApi;

WConfigMqtt::WConfigMqtt(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host){
	BHBox*	head = new BHBox(this);
	BGrid*	g;
	BHBox*	buttons;

	title(head, "MQTT Configuration", "Kaltrion-407k MQTT");
	head->boxLayout()->addStretch(1);
	g = new BGrid(2, Qt::Horizontal, this);
	g->gridLayout()->setContentsMargins(0, 0, 0, 0);
	new QLabel("MQTT Mode", g);
	oqMode = combo(g, "Off,On Alarm,On Data");
	new QLabel("MQTT Server", g);
	oqServer = new QLineEdit(g);
	new QLabel("MQTT Server Port", g);
	oqPort = new QLineEdit(g);
	oqPort->setFixedWidth(75);

	buttons = new BHBox(this);
	button(buttons, "Save", &WConfig::configChange);
	button(buttons, "Cancel", QOverload<>::of(&WConfig::update));
	boxLayout()->addStretch(1);
}

void WConfigMqtt::showRecord(){
	const Configuration&	c = ocontrol->oconfig;

	showIndex(oqMode, c.mqttMode);
	oqServer->setText(fieldText(c.mqttServer));
	oqPort->setText(QString::number(c.mqttPort));
}

void WConfigMqtt::write(Configuration& c){
	if(edited(oqMode))
		c.mqttMode = EventMode(oqMode->currentIndex());
	if(oqServer->isModified())
		fieldSet(c.mqttServer, oqServer->text());
	if(oqPort->isModified())
		c.mqttPort = decimalOrZero(oqPort->text());
}
