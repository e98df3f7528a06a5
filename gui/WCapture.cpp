/*******************************************************************************
 *	WCapture.cpp	The "Graphs" page
 *******************************************************************************
 */
#include "WCapture.h"
#include "Gui.h"
#include "PageStandIn.h"
#include <QLabel>

WCapture::WCapture(Control* control, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control), ogui(gui){
	pageStandIn(this, tr("Graphs"));
}

void WCapture::setupChannels(bool){
}

void WCapture::clear(){
}

void WCapture::pageUpdate(bool all){
	setupChannels(all);
}

bool WCapture::pageTakesData(){
	return true;
}

void WCapture::dataReady(){
	if(isVisible())
		ogui->dataDrain(this);
}
