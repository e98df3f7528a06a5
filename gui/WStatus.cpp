/*******************************************************************************
 *	WStatus.cpp	The "Status" page
 *******************************************************************************
 */
#include "WStatus.h"
#include "PageStandIn.h"
#include <QLabel>

WStatus::WStatus(Control* control, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control), ogui(gui){
	pageStandIn(this, tr("Kaltrion Status"));
}
