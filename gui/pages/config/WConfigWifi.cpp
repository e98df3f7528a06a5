/*******************************************************************************
 *	WConfigWifi.cpp	The Config page's "Kaltrion-407k Wifi Config"
 *******************************************************************************
 */
#include "pages/config/WConfigWifi.h"
#include "pages/WConfig.h"
#include "Control.h"
#include "dialogs/GuiMessageBox.h"
#include <QLabel>
#include <QLineEdit>

using namespace KaltrionApi;

WConfigWifi::WConfigWifi(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BVBox(parent), WConfigSubPage(page, control, host), opasswordEdited(false){
	BGrid*	g = new BGrid(2, Qt::Horizontal, this);
	BHBox*	buttons;

	title(g, "Wifi Config", "Kaltrion-407k Wifi Config");
	new QLabel("Wifi Mode", g);
	owMode = combo(g, "Off,Client");
	new QLabel("Wifi Access Point Name", g);
	owAp = new QLineEdit(g);
	new QLabel("Wifi Access Point Password", g);
	owPassword = new QLineEdit(g);
	owPassword->setEchoMode(QLineEdit::Password);
	QObject::connect(owPassword, &QLineEdit::textChanged, page, &WConfig::wifiPasswordChange);

	buttons = new BHBox(this);
	button(buttons, "Save", &WConfig::configChange);
	button(buttons, "Cancel", QOverload<>::of(&WConfig::update));
	boxLayout()->addStretch(1);
}

void WConfigWifi::showRecord(){
	const Configuration&	c = ocontrol->oconfig;

	showIndex(owMode, c.wifiMode);
	owAp->setText(fieldText(c.wifiAp0));
}

void WConfigWifi::write(Configuration& c){
	if(edited(owMode))
		c.wifiMode = WifiMode(owMode->currentIndex());
	if(owAp->isModified())
		fieldSet(c.wifiAp0, owAp->text());
}

Bool WConfigWifi::sendPassword(){
	BError	err;

	if(!opasswordEdited)
		return true;
	// The facade reports success when no unit is there to take it.
	if(!ocontrol->unitsConnected())
		err = BError(ErrorMisc, "Not connected");
	else {
		BString	password(owPassword->text());

		err = ohost->unitCall([this, password](){ return ocontrol->changePassword("wifiAp0", "", password); });
	}
	if(err){
		GuiMessageBox::critical(opage, "Error", QString("Password: ") + QString::fromLatin1(err.getString().retStr()));
		return false;
	}
	owPassword->clear();
	opasswordEdited = false;
	return true;
}
