/*******************************************************************************
 *	WCaptureDemo.cpp	The "Capture Demo" page
 *******************************************************************************
 */
#include "WCaptureDemo.h"
#include "Gui.h"
#include "PageStandIn.h"
#include <QLabel>

WCaptureDemo::WCaptureDemo(Control* control, Gui* gui, QWidget* parent) : BVBox(parent), ocontrol(control), ogui(gui){
	pageStandIn(this, tr("Capture Demo"));
}

void WCaptureDemo::update(){
}

void WCaptureDemo::pageUpdate(bool){
	update();
}

bool WCaptureDemo::pageTakesData(){
	return true;
}

void WCaptureDemo::dataReady(){
	if(isVisible())
		ogui->dataDrain(this);
}
