/*******************************************************************************
 *	WConfigGeneral.h	The Config page's "Kaltrion-407k General Config"
 *******************************************************************************
 *
 * The master's general settings in the controller's Configuration (the
 * autonomous mode, name, location, security and digital modes; "Autonomous
 * Program" is shown but tied to no field) and the unit commands "Start
 * Autonomous", "Set Time", "Calibrate DC" and "Factory Reset" (the last two
 * after a question). "Save" and "Cancel" press the page's configChange and
 * update.
 *
 * Qt main thread only; each command's unit call runs in the window's
 * unit-call thread, the page waiting for it (GuiHost::unitCall).
 */
#ifndef WConfigGeneral_h
#define WConfigGeneral_h

#include "pages/config/WConfigSubPage.h"

class QLineEdit;

class WConfigGeneral : public BVBox, public WConfigSubPage {
public:
			WConfigGeneral(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the widgets.
	void		showRecord();
	/// The widgets the operator edited into the record; the "Demo" mode also
	/// makes the controller's measurement continuous at 4000 samples/s.
	void		write(KaltrionApi::Configuration& c);

	/// The configured mode of the cached record (not the combo's choice).
	void		startAutonomous();
	/// The host's time (UTC, microseconds).
	void		setTime();
	void		calibrateDc();
	void		factoryReset();

private:
	BWEditComboBox*		ogMode;
	QLineEdit*		ogProgram;
	QLineEdit*		ogName;
	QLineEdit*		ogLocation;
	BWEditComboBox*		ogSecurity;
	BWEditComboBox*		ogDigital;
};

#endif
