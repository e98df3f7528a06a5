/*******************************************************************************
 *	WStatus.cpp	The "Status" page
 *******************************************************************************
 */
#include "pages/WStatus.h"
#include "Control.h"
#include "controls/TextBox.h"
#include "pages/AddressText.h"
#include "dialogs/WHelp.h"
#include "BTime.h"
#include <QLabel>
#include <QScrollArea>

using namespace KaltrionApi;

const char* WStatus::rowLabels[WStatus::numRows] = {
	"Unit Status", "Unit Mode", "Unit Time", "Network Mode", "Network MAC", "Network Address",
	"Network Netmask", "Network Gateway", "Network NameServer", "Network TimeServer", "Wifi Mode",
	"Wifi MAC", "Wifi Address", "Wifi Netmask", "Wifi Gateway", "Calibration Date"
};

namespace {

// Item n of "Off,DHCP,Manual"; empty for any other value.
BString networkModeString(BUInt32 mode){
	static const char*	modes[] = { "Off", "DHCP", "Manual" };

	return (mode < 3) ? BString(modes[mode]) : BString();
}

BString modeString(Mode mode){
	static const char*	modes[] = { "Idle", "Run", "RunProgram", "Internal", "Sleep", "Demo" };

	return (BUInt(mode) < 6) ? BString(modes[mode]) : BString("Uknown");
}

QString text(const BString& s){
	return QString::fromLatin1(s.retStr());
}

}

WStatus::WStatus(Control* control, Gui* gui, QWidget* parent) : WStatus(control, guiHost(gui), parent){
}

WStatus::WStatus(Control* control, GuiHost* host, QWidget* parent) : BHBox(parent), ocontrol(control), ohost(host){
	// The rows scroll in a window lower than they are: sixteen rows must not
	// set the main window's least height.
	QScrollArea*	scroll = new QScrollArea(this);

	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	scroll->setFocusPolicy(Qt::NoFocus);
	obox = new BVBox(scroll);
	obox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	scroll->setWidget(obox);
	// The tab's own background shows through.
	obox->setAutoFillBackground(false);
	scroll->viewport()->setAutoFillBackground(false);
	ogrid = new BGrid(2, Qt::Horizontal, obox);
	ogrid->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

	new QLabel(tr("<b>Kaltrion Status</b>"), ogrid);
	new WHelpButton(host ? host->helpWindow() : 0, "Kaltrion Status", ogrid);
	for(int r = 0; r < numRows; r++){
		new QLabel(rowLabels[r], ogrid);
		ovalues.append(new TextBox("", ogrid, valueWidth));
	}
	new BVBox(obox);

	connect(&otimer, &QTimer::timeout, this, &WStatus::update);
	update();
}

TextBox* WStatus::valueBox(int row){
	if((row < 0) || (row >= int(ovalues.number())))
		return 0;
	return ovalues[row];
}

void WStatus::showEvent(QShowEvent* event){
	BHBox::showEvent(event);
	otimer.start(1000);
}

void WStatus::hideEvent(QHideEvent* event){
	otimer.stop();
	BHBox::hideEvent(event);
}

void WStatus::notConnected(){
	for(int r = 0; r < numRows; r++)
		ovalues[r]->setText("");
	ovalues[0]->setText("Not Connected");
}

void WStatus::update(){
	NodeStatus	status;
	Information	info;

	if(!ohost || !ohost->isConnected() || !ocontrol->unitsConnected()){
		notConnected();
		return;
	}
	// A poll: while another unit call is out, it comes once that is back.
	if(ohost->pollWhenIdle(this, [this](){ update(); }))
		return;
	// The facade answers "No master unit set" when the master is gone: that
	// ends the poll like a lost unit.
	BError	err = ohost->unitCall([this, &status, &info](){
		BError	e = ocontrol->getStatus(status);

		// The information's error leaves the record zero.
		if(!e && ocontrol->getInformation(info))
			info = Information();
		return e;
	}, UnitCallOptions::poll());

	if(err){
		otimer.stop();
		notConnected();
		ohost->unitsConnectionGone();
		return;
	}

	int	r = 0;
	ovalues[r++]->setText(text(ohost->statusString(status)));
	ovalues[r++]->setText(text(modeString(status.mode)));
	ovalues[r++]->setText(text(status.time.getString("isoSpace")));
	ovalues[r++]->setText(text(networkModeString(info.networkMode)));
	ovalues[r++]->setText(text(macAddressString(info.networkMacAddress)));
	ovalues[r++]->setText(text(ipAddressString(info.networkAddress)));
	ovalues[r++]->setText(text(ipAddressString(info.networkMask)));
	ovalues[r++]->setText(text(ipAddressString(info.networkGateway)));
	ovalues[r++]->setText(text(ipAddressString(info.networkNameServer0)));
	ovalues[r++]->setText(text(ipAddressString(info.networkTimeServer)));
	ovalues[r++]->setText(text(networkModeString(info.wifiMode)));
	ovalues[r++]->setText(text(macAddressString(info.wifiMacAddress)));
	ovalues[r++]->setText(text(ipAddressString(info.wifiAddress)));
	ovalues[r++]->setText(text(ipAddressString(info.wifiMask)));
	ovalues[r++]->setText(text(ipAddressString(info.wifiGateway)));
	ovalues[r++]->setText(text(info.calibTime.getString("isoSpace")));
}
