/*******************************************************************************
 *	WConfigAwg.h	The Config page's "Kaltrion-407k AWG Config"
 *******************************************************************************
 *
 * The waveform generator's settings in the controller's AwgConfig (output,
 * mode, track channel, frequency, amplitude, offset, duty); "Save" presses
 * the page's awgChange, which sends the record to be saved on the unit.
 *
 * Qt main thread only.
 */
#ifndef WConfigAwg_h
#define WConfigAwg_h

#include "pages/config/WConfigSubPage.h"

class QLineEdit;

class WConfigAwg : public BGrid, public WConfigSubPage {
public:
			WConfigAwg(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the widgets.
	void		showRecord();
	/// The widgets the operator edited into the record, the page's update,
	/// then the record sent (saved on the unit; the result is not shown).
	void		change();

private:
	BWEditComboBox*		oaOutput;
	BWEditComboBox*		oaMode;
	QSpinBox*		oaTrack;
	QLineEdit*		oaFrequency;
	QLineEdit*		oaAmplitude;
	QLineEdit*		oaOffset;
	QLineEdit*		oaDuty;
};

#endif
