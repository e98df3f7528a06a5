/*******************************************************************************
 *	WChannelControls.cpp	Control block of one channel on the Graphs page
 *******************************************************************************
 */
#include "controls/WChannelControls.h"
#include "Control.h"
#include "controls/WKnob.h"
#include <QColorDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <qwt_knob.h>
#include <algorithm>

using namespace KaltrionApi;

static QString tip(const char* format, double v){
	BString	s;

	s.printf(format, v);
	return QString(s);
}

void setLeastWidth(QPushButton* button, int least){
	QStyle*	style = button->style();
	int	need = button->fontMetrics().horizontalAdvance(button->text()) + style->pixelMetric(QStyle::PM_ButtonMargin, 0, button)
		+ 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, 0, button);

	button->setFixedWidth(std::max(least, need));
}

// A framed value: 80 pixels wide, or what the widest value the page writes
// ("%.6g": sign, six digits, a point and an exponent of three) needs.
static QLabel* valueLabel(QWidget* parent){
	QLabel*	l = new QLabel(parent);

	l->setFrameShape(QFrame::Panel);
	l->setFrameShadow(QFrame::Sunken);
	l->setLineWidth(1);
	l->setFixedWidth(std::max(80, l->fontMetrics().horizontalAdvance("-8.88888e-888") + 2 * l->frameWidth() + 4));
	return l;
}

WChannelControls::WChannelControls(Control* control, Gui* gui, QWidget* parent, BUInt chan)
	: BVBox(parent), ocontrol(control), ogui(gui), ochan(chan){
	BHBox*		row;
	QWidget*	fill;

	bwidgetsRegisterTypes();
	setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
	boxLayout()->setContentsMargins(3, 3, 3, 3);
	boxLayout()->setSpacing(3);

	row = new BHBox(this);
	row->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
	row->boxLayout()->setContentsMargins(0, 0, 0, 0);
	row->boxLayout()->setSpacing(0);
	onameLabel = new QLabel(row);
	osingleButton = new QPushButton("Single", row);
	setLeastWidth(osingleButton, 45);
	connect(osingleButton, &QPushButton::pressed, this, &WChannelControls::viewChan);
	oallButton = new QPushButton("All", row);
	setLeastWidth(oallButton, 45);
	connect(oallButton, &QPushButton::pressed, this, &WChannelControls::viewAll);

	row = new BHBox(this);
	row->boxLayout()->setContentsMargins(0, 0, 0, 0);
	row->boxLayout()->setSpacing(0);
	oyOffsetKnob = new WKnob("Y Offset", 0, row, -20.0, 20.0);
	oyOffsetKnob->setValue(0.0);
	connect(oyOffsetKnob, &WKnob::valueChanged, this, qOverload<double>(&WChannelControls::offsetChanged));
	oyOffsetKnob->setToolTip(tip("Y Offset: %f", 0.0));
	oyScaleKnob = new WKnob("Y Scale", 1, row, 0.01, 100000.0);
	// 150 pixels, or what the scale's widest label needs beside the knob.
	oyScaleKnob->setFixedWidth(std::max(150, oyScaleKnob->knob()->sizeHint().width()));
	oyScaleKnob->setValue(1.0);
	connect(oyScaleKnob, &WKnob::valueChanged, this, qOverload<double>(&WChannelControls::scaleChanged));
	oyScaleKnob->setToolTip(tip("Y Scale: %f", 1.0));

	row = new BHBox(this);
	new QLabel("Colour", row);
	ocolourButton = new QPushButton("Set Colour", row);
	connect(ocolourButton, &QPushButton::pressed, this, &WChannelControls::configColour);

	row = new BHBox(this);
	new QLabel("Units", row);
	ounitsLabel = valueLabel(row);
	row = new BHBox(this);
	new QLabel("RMS", row);
	ormsLabel = valueLabel(row);
	row = new BHBox(this);
	new QLabel("Mean", row);
	omeanLabel = valueLabel(row);
	row = new BHBox(this);
	new QLabel("P-P", row);
	oppLabel = valueLabel(row);

	fill = new QWidget(this);
	fill->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

	setYControlsEnabled(false);
}

void WChannelControls::update(){
	BUInt	n = 0;

	if(!ocontrol)
		return;
	for(const ChannelConfig& c : ocontrol->ochannelConfigs){
		if(!c.enabled)
			continue;
		if(n++ != ochan)
			continue;
		QString	name = QString(recordText(c.name));

		onameLabel->setText(name.isEmpty() ? QString(recordText(c.id)) : name);
		ounitsLabel->setText(QString(recordText(c.siUnits)));
		return;
	}
}

void WChannelControls::setColour(QColor col){
	ocolour = col;
	emit colourChanged(ochan, ocolour);
}

QColor WChannelControls::getColour(){
	return ocolour;
}

void WChannelControls::setOffset(double v){
	oyOffsetKnob->setValue(v);
}

double WChannelControls::getOffset(){
	return oyOffsetKnob->value();
}

void WChannelControls::setScale(double v){
	oyScaleKnob->setValue(v);
}

double WChannelControls::getScale(){
	return oyScaleKnob->value();
}

void WChannelControls::offsetChanged(double v){
	oyOffsetKnob->setToolTip(tip("Y Offset: %f", v));
	emit offsetChanged(ochan, v);
}

void WChannelControls::scaleChanged(double v){
	oyScaleKnob->setToolTip(tip("Y Scale: %f", v));
	emit scaleChanged(ochan, v);
}

void WChannelControls::configColour(){
	QPointer<WChannelControls>	self(this);
	QColor				col = QColorDialog::getColor(ocolour, 0, QString(), QColorDialog::ColorDialogOptions());

	// The dialog runs the event loop: the page may have rebuilt its channels
	// meanwhile (a unit lost), this block with them.
	if(!self)
		return;
	// Cancelled: the dialog gives an invalid colour, which would leave the curve without one.
	if(!col.isValid())
		return;
	ocolour = col;
	emit colourChanged(ochan, ocolour);
}

void WChannelControls::viewChan(){
	emit viewChannel(int(ochan));
}

void WChannelControls::viewAll(){
	emit viewChannel(-1);
}

void WChannelControls::setYControlsEnabled(Bool on){
	oyOffsetKnob->setEnabled(on);
	oyScaleKnob->setEnabled(on);
}
