/*******************************************************************************
 *	WConfigAlarms.h	The Config page's "Kaltrion-407k Alarms"
 *******************************************************************************
 *
 * Rows for the controller's Configuration.alarms[0] to [7] (mode, low and
 * high levels, output mode and channel; alarms 8 to 15 are neither shown nor
 * changed). "Save" and "Cancel" press the page's configChange and update;
 * "Clear Alarms" clears every alarm on the units.
 *
 * Qt main thread only.
 */
#ifndef WConfigAlarms_h
#define WConfigAlarms_h

#include "pages/config/WConfigSubPage.h"
#include "pages/WConfig.h"

class WConfigAlarms : public BVBox, public WConfigSubPage {
public:
			WConfigAlarms(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The record into the rows.
	void		showRecord();
	/// The rows the operator edited into the record.
	void		write(KaltrionApi::Configuration& c);
	/// "Clear Alarms": all alarms of the units (bit set 0xFFFFFFFF).
	void		clear();

private:
	class AlarmRow {
	public:
		BWEditComboBox*	mode;
		DoubleSpinBox*	low;
		DoubleSpinBox*	high;
		BWEditComboBox*	output;
		QSpinBox*	channel;
	};

	AlarmRow	oalarms[WConfig::numAlarms];
};

#endif
