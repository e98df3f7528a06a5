/*******************************************************************************
 *	WConfigWifi.h	The Config page's "Kaltrion-407k Wifi Config"
 *******************************************************************************
 *
 * The Wi-Fi settings of the controller's Configuration (mode, access point
 * name) and the access point's password, which is never read from the unit:
 * an edit of the password field marks it, and the page's configChange sends
 * it (sendPassword) before the configuration. It stays in its field, marked,
 * until a password change succeeds. "Save" and "Cancel" press the page's
 * configChange and update.
 *
 * Qt main thread only.
 */
#ifndef WConfigWifi_h
#define WConfigWifi_h

#include "pages/config/WConfigSubPage.h"

class QLineEdit;

class WConfigWifi : public BVBox, public WConfigSubPage {
public:
			WConfigWifi(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the widgets (the password field keeps its text).
	void		showRecord();
	/// The widgets the operator edited into the record.
	void		write(KaltrionApi::Configuration& c);

	/// The password field was edited (also while the page updates).
	void		passwordChange(){ opasswordEdited = true; }
	Bool		passwordEdited() const { return opasswordEdited; }
	/// When the password was edited: changes it on the units (user
	/// "wifiAp0"). A failure (also without a unit) shows the "Password: "
	/// box and returns false; success clears the field and the mark.
	Bool		sendPassword();

private:
	Bool			opasswordEdited;
	BWEditComboBox*		owMode;
	QLineEdit*		owAp;
	QLineEdit*		owPassword;
};

#endif
