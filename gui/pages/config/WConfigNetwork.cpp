/*******************************************************************************
 *	WConfigNetwork.cpp	The Config page's "Kaltrion-407k Network Config"
 *******************************************************************************
 */
#include "pages/config/WConfigNetwork.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "pages/AddressText.h"
#include <QLabel>
#include <QLineEdit>
#include <stdio.h>

using namespace KaltrionApi;

WConfigNetwork::WConfigNetwork(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host){
	BGrid*	g = new BGrid(4, Qt::Horizontal, this);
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

	buttons = new BHBox(this);
	button(buttons, "Save", &WConfig::configChange);
	button(buttons, "Cancel", QOverload<>::of(&WConfig::update));
	boxLayout()->addStretch(1);
}

void WConfigNetwork::showRecord(){
	const Configuration&	c = ocontrol->oconfig;

	showIndex(onMode, c.networkMode);
	onAddress->setText(QString(ipAddressString(c.networkAddress).retStr()));
	onMask->setText(QString(ipAddressString(c.networkMask).retStr()));
	onNameServer->setText(QString(ipAddressString(c.networkNameServer0).retStr()));
	onGateway->setText(QString(ipAddressString(c.networkGateway).retStr()));
	onTimeServer->setText(QString(ipAddressString(c.networkTimeServer).retStr()));
}

void WConfigNetwork::write(Configuration& c){
	BError	err;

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
}
