/*******************************************************************************
 *	WConfig.cpp	The "Config" page
 *******************************************************************************
 */
#include "WConfig.h"
#include "Control.h"
#include "PageStandIn.h"
#include <limits.h>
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

double WConfig::sampleRate(){
	return ocontrol->omeasurementConfig.sampleRate;
}

int WConfig::numSamples(){
	BUInt32	n = ocontrol->omeasurementConfig.numSamples0;

	return (n > BUInt32(INT_MAX)) ? INT_MAX : int(n);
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
