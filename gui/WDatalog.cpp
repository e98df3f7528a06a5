/*******************************************************************************
 *	WDatalog.cpp	The "Data Log" page
 *******************************************************************************
 */
#include "WDatalog.h"
#include "PageStandIn.h"
#include <QLabel>

WDatalog::WDatalog(Control* control, Gui* gui, QWidget* parent) : BVBox(parent), ocontrol(control), ogui(gui){
	pageStandIn(this, tr("Data Logging"));
}

void WDatalog::pageUpdate(bool){
	update();
}

void WDatalog::update(){
}
