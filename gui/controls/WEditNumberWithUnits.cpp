/*******************************************************************************
 *	WEditNumberWithUnits.cpp	Integer quantity shown in a selectable unit
 *******************************************************************************
 */
#include "controls/WEditNumberWithUnits.h"
#include <QDoubleValidator>
#include <limits.h>
#include <cmath>
#include <math.h>
#include <stdlib.h>

// A double made an int: rounded, and clamped to the int range (never an
// undefined conversion of an infinite or out-of-range number).
static int roundClamp(double x){
	x = round(x);
	if(x >= double(INT_MAX))
		return INT_MAX;
	if(x <= double(INT_MIN))
		return INT_MIN;
	return int(x);
}

WEditNumberWithUnits::WEditNumberWithUnits(QWidget* parent, BList<BString> units, bool editable)
	: BHBox(parent), omin(0.0), omax(1e99), odecimals(3), ovalue(0), oupdating(false){
	BIter	i;

	bwidgetsRegisterTypes();
	oline = new QLineEdit(this);
	oline->setFixedWidth(100);
	oline->setReadOnly(!editable);
	ovalidator = new QDoubleValidator(omin, omax, odecimals, oline);
	ovalidator->setNotation(QDoubleValidator::ScientificNotation);
	oline->setValidator(ovalidator);

	ounits = new QComboBox(this);
	ounits->setEditable(false);
	for(units.start(i); !units.isEnd(i); units.next(i)){
		ounits->addItem(QString(units[i]));
		ofactors[units[i]] = 1.0f;
	}
	boxLayout()->setContentsMargins(0, 0, 0, 0);
	boxLayout()->setSpacing(0);

	connect(oline, SIGNAL(textEdited(const QString&)), this, SLOT(updateValue()));
	// activated() comes from the operator only, never from setCurrentIndex.
	connect(ounits, SIGNAL(activated(int)), this, SLOT(update()));
}

BString WEditNumberWithUnits::format(int v, float f, int decimals){
	BString	t;
	float	s;

	if(f == 0.0f)
		return t;
	if(f < 0.0f){
		if(v == 0)
			return "0";
		s = fabsf(f) / float(v);
	}
	else {
		s = float(v) / f;
	}
	if(!std::isfinite(s))
		t.printf("%f", double(s));
	else if(fabs(double(s) - round(double(s))) <= 1e-12)
		t.printf("%.0f", round(double(s)));
	else if(s < 0.001f)
		t.printf("%.*e", decimals, double(s));
	else
		t.printf("%.*f", decimals, double(s));
	return t;
}

void WEditNumberWithUnits::setValue(int v){
	bool	updating = oupdating;

	oupdating = true;
	ovalue = v;
	oline->setText(QString(format(v, unitFactor(unit()), odecimals)));
	oupdating = updating;
}

void WEditNumberWithUnits::setValue(BString text){
	long	v = strtol(text.retStr(), 0, 0);
	bool	updating = oupdating;

	oupdating = true;
	setValue((v > INT_MAX) ? INT_MAX : (v < INT_MIN) ? INT_MIN : int(v));
	oupdating = updating;
}

void WEditNumberWithUnits::setUnit(BString name){
	bool	updating = oupdating;
	int	index = ounits->findText(QString(name));

	oupdating = true;
	if(index >= 0){
		ounits->setCurrentIndex(index);
		update();
	}
	oupdating = updating;
}

BString WEditNumberWithUnits::unit() const {
	return BString(ounits->currentText());
}

void WEditNumberWithUnits::setUnitFactor(BString unit, float factor){
	ofactors[unit] = factor;
}

float WEditNumberWithUnits::unitFactor(BString unit) const {
	BIter	i;

	if(ofactors.find(unit, i))
		return ofactors.get(i).value;
	return 1.0f;
}

BString WEditNumberWithUnits::getString() const {
	return BString(oline->text()) + unit();
}

void WEditNumberWithUnits::setReadOnly(bool readOnly){
	oline->setReadOnly(readOnly);
	ounits->setEnabled(!readOnly);
}

void WEditNumberWithUnits::clear(){
	oline->clear();
	ounits->clear();
}

void WEditNumberWithUnits::update(){
	setValue(ovalue);
	if(!oupdating)
		emit valueChanged(getString());
}

void WEditNumberWithUnits::updateValue(){
	float	f = unitFactor(unit());
	double	s = strtod(BString(oline->text()).retStr(), 0);
	double	v;

	if((f == 0.0f) || !std::isfinite(s))
		return;
	if(f < 0.0f){
		// No period belongs to a frequency of 0.
		if(s == 0.0)
			return;
		v = double(-f) / s;
	}
	else {
		v = double(f) * s;
	}
	if(std::isnan(v))
		return;
	ovalue = roundClamp(v);
	if(!oupdating)
		emit valueChanged(getString());
}
