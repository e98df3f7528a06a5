/*******************************************************************************
 *	WConfigMqtt.h	The Config page's "Kaltrion-407k MQTT"
 *******************************************************************************
 *
 * The MQTT settings of the controller's Configuration (mode, server, port).
 * "Save" and "Cancel" press the page's configChange and update.
 *
 * Qt main thread only.
 */
#ifndef WConfigMqtt_h
#define WConfigMqtt_h

#include "pages/config/WConfigSubPage.h"

class QLineEdit;

class WConfigMqtt : public BVBox, public WConfigSubPage {
public:
			WConfigMqtt(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the widgets.
	void		showRecord();
	/// The widgets the operator edited into the record (a port that is no
	/// number is 0).
	void		write(KaltrionApi::Configuration& c);

private:
	BWEditComboBox*		oqMode;
	QLineEdit*		oqServer;
	QLineEdit*		oqPort;
};

#endif
