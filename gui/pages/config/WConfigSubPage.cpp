/*******************************************************************************
 *	WConfigSubPage.cpp	What the Config page's sub-pages share
 *******************************************************************************
 */
#include "pages/config/WConfigSubPage.h"
#include "pages/WConfig.h"
#include "controls/DoubleSpinBox.h"
#include "controls/WEditNumberWithUnits.h"
#include "dialogs/WHelp.h"
#include "BStringUtils.h"
#include <QLabel>
#include <QSpinBox>
#include <math.h>

namespace {

const char	durationUnits[] = "samples,micro seconds,seconds,minutes,hours,Hz,kHz";

// The level boxes hold signed levels: the value widget's own range starts at 0.
const double	levelMax = 1e16;

}

WConfigSubPage::WConfigSubPage(WConfig* page, Control* control, GuiHost* host) : opage(page), ocontrol(control),
	ohost(host){
}

WConfigSubPage::~WConfigSubPage(){
}

BList<BString> WConfigSubPage::items(const char* list){
	return bstringToList(list);
}

BUInt32 WConfigSubPage::decimalOrZero(const QString& text){
	bool		ok = false;
	qulonglong	v = text.trimmed().toULongLong(&ok, 10);

	return (ok && (v <= 0xFFFFFFFFull)) ? BUInt32(v) : 0;
}

double WConfigSubPage::numberOrZero(const QString& text){
	bool	ok = false;
	double	v = text.trimmed().toDouble(&ok);

	return ok ? v : 0.0;
}

void WConfigSubPage::title(QWidget* parent, QString text, QString anchor){
	new QLabel("<b>" + text + "</b>", parent);
	new WHelpButton(ohost ? ohost->helpWindow() : 0, anchor, parent);
}

BWEditComboBox* WConfigSubPage::combo(QWidget* parent, const char* list){
	return new BWEditComboBox(parent, items(list));
}

DoubleSpinBox* WConfigSubPage::levelBox(QWidget* parent){
	DoubleSpinBox*	b = new DoubleSpinBox(parent);

	// Not as wide as the longest number of the range: levels are short.
	b->setRange(-levelMax, levelMax);
	b->setMaximumWidth(150);
	return b;
}

WEditNumberWithUnits* WConfigSubPage::durationBox(QWidget* parent){
	return new WEditNumberWithUnits(parent, items(durationUnits), true);
}

Bool WConfigSubPage::updating() const {
	return opage->updating();
}

void WConfigSubPage::showIndex(BWEditComboBox* w, int index){
	if(!w)
		return;
	w->setCurrentIndex(((index >= 0) && (index < w->comboBox()->count())) ? index : -1);
	oshown[w] = w->currentIndex();
}

void WConfigSubPage::showSpin(QSpinBox* w, double value){
	if(!w)
		return;
	w->setValue(int(fmax(fmin(value, double(w->maximum())), double(w->minimum()))));
	oshown[w] = w->value();
}

void WConfigSubPage::showLevel(DoubleSpinBox* w, double value){
	if(!w)
		return;
	// A level the box cannot take (NaN, beyond its range) shows as 0.
	w->setValue(((value >= w->minimum()) && (value <= w->maximum())) ? value : 0.0);
	oshown[w] = w->value();
}

void WConfigSubPage::showCount(WEditNumberWithUnits* w, BUInt32 value){
	BString	s;

	if(!w)
		return;
	s.printf("%u", unsigned(value));
	w->setValue(s);
	oshown[w] = w->value();
}

bool WConfigSubPage::edited(QWidget* w, double value) const {
	auto	i = oshown.find(w);

	return (i == oshown.end()) || (i->second != value);
}

bool WConfigSubPage::edited(BWEditComboBox* w) const {
	return w && (w->currentIndex() >= 0) && edited(static_cast<QWidget*>(w), w->currentIndex());
}

bool WConfigSubPage::edited(QSpinBox* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}

bool WConfigSubPage::edited(DoubleSpinBox* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}

bool WConfigSubPage::edited(WEditNumberWithUnits* w) const {
	return w && edited(static_cast<QWidget*>(w), w->value());
}
