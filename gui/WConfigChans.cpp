/*******************************************************************************
 *	WConfigChans.cpp	The "Channel Config" page
 *******************************************************************************
 */
#include "WConfigChans.h"
#include "Control.h"
#include "PageStandIn.h"
#include <QLabel>

WConfigChans::WConfigChans(Control* control, Gui* gui, QWidget* parent) : BVBox(parent), ocontrol(control), ogui(gui){
	pageStandIn(this, tr("Channels Configuration"));
	olabel = new QLabel(this);
}

void WConfigChans::pageUpdate(bool){
	update();
}

void WConfigChans::update(){
	olabel->setText(tr("Channels: %1").arg(ocontrol->ochannelConfigs.size()));
}
