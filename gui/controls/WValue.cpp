/*******************************************************************************
 *	WValue.cpp	Spin box with a title
 *******************************************************************************
 */
#include "controls/WValue.h"
#include "controls/DoubleSpinBox.h"
#include <QLabel>

WValue::WValue(QString title, int scaleType, QWidget* parent, double min, double max) : BVBox(parent), oscaleType(scaleType){
	QFont	font("Helvetica", 10);

	boxLayout()->setContentsMargins(0, 0, 0, 0);
	boxLayout()->setSpacing(2);
	ospin = new DoubleSpinBox(this, scaleType == 1);
	ospin->setMinimum(min);
	ospin->setMaximum(max);

	olabel = new QLabel(title, this);
	font.setWeight(75);
	olabel->setFont(font);
	olabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
	setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

	connect(ospin, SIGNAL(valueChanged(double)), this, SLOT(valueChangedLocal(double)));
}

void WValue::setValue(double value){
	ospin->setValue(value);
}

double WValue::value() const {
	return ospin->value();
}

void WValue::valueChangedLocal(double value){
	emit valueChanged(value);
}
