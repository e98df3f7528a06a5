/*******************************************************************************
 *	WEditNumber.cpp	Number editor with up and down buttons
 *******************************************************************************
 */
#include "controls/WEditNumber.h"
#include <QDoubleValidator>
#include <QIcon>
#include <QPushButton>
#include <stdlib.h>

WEditNumber::WEditNumber(QWidget* parent, int notation, int decimals, double min, double max)
	: BHBox(parent), onotation(notation), ovalue(0.0), omin(min), omax(max), odecimals(decimals), oupdating(false){
	BVBox*	buttons;

	boxLayout()->setContentsMargins(0, 0, 0, 0);
	boxLayout()->setSpacing(0);

	oline = new QLineEdit(this);
	oline->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	ovalidator = new QDoubleValidator(min, max, decimals, oline);
	ovalidator->setNotation(QDoubleValidator::StandardNotation);
	oline->setValidator(ovalidator);

	buttons = new BVBox(this);
	buttons->setFrameStyle(QFrame::StyledPanel);
	buttons->setLineWidth(2);
	buttons->boxLayout()->setContentsMargins(0, 0, 0, 0);
	buttons->boxLayout()->setSpacing(0);
	oup = new QPushButton(buttons);
	oup->setIcon(QIcon(":/images/up.svg"));
	oup->setIconSize(QSize(8, 8));
	oup->setStyleSheet("QPushButton { padding: 0px; }");
	odown = new QPushButton(buttons);
	odown->setIcon(QIcon(":/images/down.svg"));
	odown->setIconSize(QSize(8, 8));
	odown->setStyleSheet("QPushButton { padding: 0px; }");

	connect(oup, &QPushButton::pressed, this, [this](){ increment(1); });
	connect(odown, &QPushButton::pressed, this, [this](){ decrement(1); });
	connect(oline, SIGNAL(textEdited(const QString&)), this, SLOT(updateValue()));
}

void WEditNumber::setValue(double x){
	BString	s;

	if(oupdating)
		return;
	ovalue = x;
	if(onotation == 1)
		s.printf("%.*e", odecimals, x);
	else
		s.printf("%.*f", odecimals, x);
	oline->setText(QString(s));
}

void WEditNumber::setValue(BString text){
	setValue(strtod(text.retStr(), 0));
}

BString WEditNumber::getString() const {
	return BString(oline->text());
}

void WEditNumber::setRange(double min, double max){
	omin = min;
	omax = max;
	// QDoubleValidator::setRange would otherwise reset the decimals to 0.
	ovalidator->setRange(min, max, odecimals);
}

void WEditNumber::setDecimals(int decimals){
	odecimals = decimals;
	ovalidator->setDecimals(decimals);
}

void WEditNumber::setReadOnly(bool readOnly){
	oline->setReadOnly(readOnly);
	oup->setEnabled(!readOnly);
	odown->setEnabled(!readOnly);
}

void WEditNumber::clear(){
	oline->clear();
}

void WEditNumber::increment(int num){
	ovalue += num;
	update();
}

void WEditNumber::decrement(int num){
	ovalue -= num;
	update();
}

void WEditNumber::update(){
	setValue(ovalue);
	emit valueChanged(ovalue);
}

void WEditNumber::updateValue(){
	oupdating = true;
	ovalue = strtod(BString(oline->text()).retStr(), 0);
	emit valueChanged(ovalue);
	oupdating = false;
}
