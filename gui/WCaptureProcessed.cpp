/*******************************************************************************
 *	WCaptureProcessed.cpp	The "Processed" page
 *******************************************************************************
 */
#include "WCaptureProcessed.h"
#include "Control.h"
#include "Gui.h"
#include "PageStandIn.h"
#include <QLabel>

WCaptureProcessed::WCaptureProcessed(Control* control, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control),
	ogui(gui), oblocks(0){
	pageStandIn(this, tr("Processed Data"));
	olabel = new QLabel(this);
}

void WCaptureProcessed::update(bool){
	olabel->setText(tr("Processed blocks: %1").arg(oblocks));
}

void WCaptureProcessed::clear(){
	oblocks = 0;
}

void WCaptureProcessed::pageUpdate(bool all){
	update(all);
}

bool WCaptureProcessed::pageTakesProc(){
	return true;
}

void WCaptureProcessed::pageProcBlock(const KaltrionApi::DataBlockProc&){
	oblocks++;
}

void WCaptureProcessed::pageProcBatch(){
	if(isVisible())
		update(false);
}

void WCaptureProcessed::dataReady(){
	ogui->dataProcReady();
}
