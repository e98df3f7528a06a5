/*******************************************************************************
 *	WUnits.cpp	The "Units" page
 *******************************************************************************
 */
#include "WUnits.h"
#include "Control.h"
#include "Gui.h"
#include "PageStandIn.h"
#include <QLabel>

using namespace KaltrionApi;

WUnits::WUnits(Control* control, Gui* gui, QWidget* parent) : BVBox(parent), ocontrol(control), ogui(gui),
	oautoConnect(false){
	pageStandIn(this, tr("Units Configuration"));
	olist = new QLabel(this);
	olist->setTextFormat(Qt::PlainText);
	olist->setAlignment(Qt::AlignLeft | Qt::AlignTop);
	olist->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void WUnits::readSettings(){
	QSettings&	s = ogui->settings();

	oautoConnect = s.value("units/unitAutoConnect", false).toBool();
	s.value("units/unitsNum");

	// The settings file is outside input: never more units than the manager takes.
	for(BUInt i = 0; i < KaltrionUnits::maxUnits; i++){
		QString	key = QString("units/unit%1").arg(i);

		if(!s.contains(key + ".device"))
			break;
		ocontrol->unitAdd(BString(s.value(key + ".serialNumber", "").toString()), BString(s.value(key + ".device").toString()));
		ocontrol->unitSetEnabled(i, s.value(key + ".enabled", false).toBool());
		ocontrol->unitSetOrder(i, i, false);
	}
	update();
}

void WUnits::update(){
	QString	text;
	BUInt	n = ocontrol->unitsNum();

	for(BUInt i = 0; i < n; i++){
		KaltrionUnit1*	u = ocontrol->unitGet(i);

		if(!u)
			break;
		text += QString("%1  %2  %3  %4\n").arg(u->oenabled ? "enabled " : "disabled")
			.arg(u->oconnected ? "connected    " : "not connected")
			.arg(QString::fromLatin1(u->serialNumber().retStr()), -12)
			.arg(QString::fromLatin1(u->device().retStr()));
	}
	olist->setText(text.isEmpty() ? tr("No units") : text);
}

void WUnits::pageUpdate(bool){
	update();
}

bool WUnits::autoConnect(){
	return oautoConnect;
}
