/*******************************************************************************
 *	WConfig.cpp	The "Config" page
 *******************************************************************************
 */
#include "WConfig.h"
#include "PageStandIn.h"
#include <QLabel>
#include <QToolBar>

WConfig::WConfig(Control* control, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control), ogui(gui),
	ofirmwareEnabled(true){
	pageStandIn(this, tr("Measurement Config"));
}

void WConfig::measurementToolBar(QToolBar* toolBar){
	toolBar->addSeparator();
}

void WConfig::pageUpdate(bool){
	update();
}

void WConfig::pageFirmwareUpdate(bool updating){
	setFirmwareUpdate(!updating);
}

void WConfig::update(){
	update(0);
}

void WConfig::update(int){
}

void WConfig::configRead(){
}

void WConfig::configSaveGui(){
}

void WConfig::setFirmwareUpdate(Bool enable){
	ofirmwareEnabled = enable;
}
