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

void WCaptureProcessed::dataReady(){
	BUInt	n = 0;

	while(ocontrol->dataProcRead(0)){
		// A long queue in parts, with the event loop free between them.
		if(n++ == Gui::drainMax){
			ocontrol->handOverMore(Control::HandOverProc);
			break;
		}
		oblocks++;
		ocontrol->dataProcDone(0);
	}
	if(isVisible())
		update(false);
}
