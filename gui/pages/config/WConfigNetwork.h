/*******************************************************************************
 *	WConfigNetwork.h	The Config page's "Kaltrion-407k Network Config"
 *******************************************************************************
 *
 * The Ethernet settings of the controller's Configuration: the mode and five
 * IPv4 addresses as dotted text. "Save" and "Cancel" press the page's
 * configChange and update.
 *
 * Qt main thread only.
 */
#ifndef WConfigNetwork_h
#define WConfigNetwork_h

#include "pages/config/WConfigSubPage.h"

class QLineEdit;

class WConfigNetwork : public BVBox, public WConfigSubPage {
public:
			WConfigNetwork(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the widgets.
	void		showRecord();
	/// The widgets the operator edited into the record. An address that does
	/// not parse keeps the old value; for the network address a diagnostic
	/// line "Error: SetAddress: ..." goes to standard output.
	void		write(KaltrionApi::Configuration& c);

private:
	BWEditComboBox*		onMode;
	QLineEdit*		onAddress;
	QLineEdit*		onMask;
	QLineEdit*		onNameServer;
	QLineEdit*		onGateway;
	QLineEdit*		onTimeServer;
};

#endif
