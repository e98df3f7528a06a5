/*******************************************************************************
 *	WChannelControls.h	Control block of one channel on the Graphs page
 *******************************************************************************
 *
 * Shows a displayed channel's name and units and the RMS, Mean and P-P values
 * the page writes into its labels, and offers the channel's Y offset and Y
 * scale knobs, its curve colour and the buttons "Single" (this channel alone)
 * and "All" (every channel). Each change goes out through a signal carrying
 * the block's display position. The knobs start disabled; the page enables
 * them when it does not scale the curves itself. Qt main thread only.
 */
#ifndef WChannelControls_h
#define WChannelControls_h	1

#include "BTypes.h"
#include "BWidgets.h"
#include <QColor>

namespace KaltrionGui { class Control; }
using KaltrionGui::Control;
class Gui;
class QLabel;
class QPushButton;
class WKnob;

/// The button's fixed width: least pixels, or what its text needs when that
/// is more (the style's margins and frame around it).
void		setLeastWidth(QPushButton* button, int least);

class WChannelControls : public BVBox {
	Q_OBJECT
public:
	/// chan: the channel's display position on the Graphs page, i.e. the
	/// chan-th enabled entry of the controller's channel configurations.
			WChannelControls(Control* control, Gui* gui, QWidget* parent, BUInt chan);

	/// Name (its id when the name is empty) and units from the channel's
	/// configuration; nothing when the position has no enabled entry.
	void		update();

	BUInt		channel() const { return ochan; }
	// The widgets, for the page (value labels) and tests.
	QLabel*		nameLabel() const { return onameLabel; }
	QLabel*		unitsLabel() const { return ounitsLabel; }
	QLabel*		rmsLabel() const { return ormsLabel; }
	QLabel*		meanLabel() const { return omeanLabel; }
	QLabel*		ppLabel() const { return oppLabel; }
	WKnob*		offsetKnob() const { return oyOffsetKnob; }
	WKnob*		scaleKnob() const { return oyScaleKnob; }
	QPushButton*	singleButton() const { return osingleButton; }
	QPushButton*	allButton() const { return oallButton; }
	QPushButton*	colourButton() const { return ocolourButton; }

signals:
	void		colourChanged(BUInt chan, QColor col);
	void		offsetChanged(BUInt chan, double v);
	void		scaleChanged(BUInt chan, double v);
	/// Show this channel alone (its position) or every channel (-1).
	void		viewChannel(int chan);

public slots:
	/// Sets the colour and signals it (also when it is the same).
	void		setColour(QColor col);
	QColor		getColour();
	/// Knob values (limited to the knob's range); a change signals.
	void		setOffset(double v);
	double		getOffset();
	void		setScale(double v);
	double		getScale();
	/// The knobs moved: tool tip, then the signal with the position.
	void		offsetChanged(double v);
	void		scaleChanged(double v);
	/// The colour dialog; a cancelled dialog keeps the colour and signals nothing.
	void		configColour();
	void		viewChan();
	void		viewAll();
	void		setYControlsEnabled(Bool on);

private:
	QColor		ocolour;
	QLabel*		onameLabel;
	QLabel*		ounitsLabel;
	QLabel*		ormsLabel;
	QLabel*		oppLabel;
	QLabel*		omeanLabel;
	WKnob*		oyOffsetKnob;
	WKnob*		oyScaleKnob;
	Control*	ocontrol;
	Gui*		ogui;
	BUInt		ochan;
	QPushButton*	osingleButton;
	QPushButton*	oallButton;
	QPushButton*	ocolourButton;
};

#endif
