/*******************************************************************************
 *	WKnob.cpp	Rotary knob with a title
 *******************************************************************************
 */
#include "controls/WKnob.h"
#include <QLabel>
#include <QResizeEvent>
#include <qwt_knob.h>
#include <qwt_round_scale_draw.h>
#include <qwt_scale_div.h>
#include <qwt_scale_engine.h>
#include <math.h>

WKnob::WKnob(QString title, int scaleType, QWidget* parent, double min, double max) : QWidget(parent), oscaleType(scaleType){
	QFont		font("Helvetica", 10);
	QwtScaleDiv	div;
	QList<double>	ticks;

	setFont(font);
	setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

	oknob = new QwtKnob(this);
	oknob->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
	oknob->setContentsMargins(0, 0, 0, 0);
	oknob->setFont(font);
	if(scaleType == 1)
		oknob->setScaleEngine(new QwtLogScaleEngine(10));

	// Both ends of the range carry a label, whatever ticks the engine chose.
	div = oknob->scaleEngine()->divideScale(min, max, 5, 3);
	ticks = div.ticks(QwtScaleDiv::MajorTick);
	if(!ticks.isEmpty() && (ticks.first() > min)){
		ticks.prepend(min);
		if(max > ticks.last())
			ticks.append(max);
		div.setTicks(QwtScaleDiv::MajorTick, ticks);
	}
	oknob->setScale(div);
	oknob->setKnobWidth(40);

	olabel = new QLabel(title, this);
	font.setWeight(75);
	olabel->setFont(font);
	olabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

	connect(oknob, SIGNAL(valueChanged(double)), this, SIGNAL(valueChanged(double)));
}

void WKnob::setValue(double value){
	oknob->setValue(value);
}

double WKnob::value() const {
	return oknob->value();
}

void WKnob::setTheme(QColor colour){
	oknob->setPalette(QPalette(colour));
}

QColor WKnob::theme() const {
	return oknob->palette().color(QPalette::Window);
}

int WKnob::scaleExtent() const {
	return int(ceil(oknob->scaleDraw()->extent(oknob->font())));
}

QSize WKnob::sizeHint() const {
	QSize	k = oknob->sizeHint();
	QSize	l = olabel->sizeHint();
	int	e = scaleExtent();

	return QSize(qMax(l.width(), k.width()) - e + 30, k.height() + l.height() - e + 5);
}

void WKnob::resizeEvent(QResizeEvent* event){
	int	w = event->size().width();
	int	h = event->size().height();
	QSize	k = oknob->sizeHint();
	QSize	l = olabel->sizeHint();
	int	e = scaleExtent();
	int	y;

	olabel->setGeometry(QRect(QPoint(0, h - l.height()), QPoint(w - 1, h - 1)));
	y = olabel->geometry().top();
	oknob->setGeometry(QRect(QPoint(0, y + e - k.height() - 15), QPoint(w - 1, y + e - 16)));
}
