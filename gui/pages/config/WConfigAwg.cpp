/*******************************************************************************
 *	WConfigAwg.cpp	The Config page's "Kaltrion-407k AWG Config"
 *******************************************************************************
 */
#include "pages/config/WConfigAwg.h"
#include "pages/WConfig.h"
#include "Control.h"
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace KaltrionApi;

WConfigAwg::WConfigAwg(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BGrid(2, Qt::Horizontal, parent), WConfigSubPage(page, control, host){
	BGrid*	g = this;

	gridLayout()->setSizeConstraint(QLayout::SetFixedSize);
	title(g, "AWG", "AWG Config");
	new QLabel("Output", g);
	oaOutput = combo(g, "None,AO 0,AO 1,AO 0&1");
	oaOutput->setCurrentIndex(AwgOutputAO01);
	new QLabel("Mode", g);
	oaMode = combo(g, "None,DC,Sine,Square,Triangle,Noise,TrackRms,TrackMean");
	new QLabel("Track Channel", g);
	oaTrack = new QSpinBox(g);
	oaTrack->setRange(0, 7);
	new QLabel("Frequency", g);
	oaFrequency = new QLineEdit("100.0", g);
	new QLabel("Amplitude", g);
	oaAmplitude = new QLineEdit("5.0", g);
	new QLabel("Offset", g);
	oaOffset = new QLineEdit("0.0", g);
	new QLabel("Duty", g);
	oaDuty = new QLineEdit("0.5", g);

	BHBox*	buttons = new BHBox(g);
	button(buttons, "Save", &WConfig::awgChange);
}

void WConfigAwg::showRecord(){
	const AwgConfig&	a = ocontrol->oawgConfig;

	showIndex(oaOutput, a.output);
	showIndex(oaMode, a.mode);
	showSpin(oaTrack, a.trackChannel);
	oaFrequency->setText(QString::asprintf("%f", double(a.frequency)));
	oaAmplitude->setText(QString::asprintf("%f", double(a.amplitude)));
	oaOffset->setText(QString::asprintf("%f", double(a.offset)));
	oaDuty->setText(QString::asprintf("%f", double(a.duty)));
}

void WConfigAwg::change(){
	AwgConfig&	a = ocontrol->oawgConfig;

	if(updating())
		return;
	if(edited(oaOutput))
		a.output = AwgOutput(oaOutput->currentIndex());
	if(edited(oaMode))
		a.mode = AwgMode(oaMode->currentIndex());
	if(edited(oaTrack))
		a.trackChannel = BUInt8(oaTrack->value());
	if(oaFrequency->isModified())
		a.frequency = BFloat32(numberOrZero(oaFrequency->text()));
	if(oaAmplitude->isModified())
		a.amplitude = BFloat32(numberOrZero(oaAmplitude->text()));
	if(oaOffset->isModified())
		a.offset = BFloat32(numberOrZero(oaOffset->text()));
	if(oaDuty->isModified())
		a.duty = BFloat32(numberOrZero(oaDuty->text()));
	opage->update(0);

	AwgConfig	sent = a;

	ohost->unitCall([this, sent](){ return ocontrol->setAwgConfig(true, sent); });
}
