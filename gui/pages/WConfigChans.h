/*******************************************************************************
 *	WConfigChans.h	The "Channel Config" page
 *******************************************************************************
 *
 * A table with one row per channel of the connected units (global channel
 * order, as the controller caches the records), showing and editing the
 * cached channel configurations: Enable, Attenuator, PgaGain ("1", "2", "4",
 * "8"), Type (shown only), ID (shown only), Name, Units, Scale, Offset and
 * Process. "Save" writes the table into the cached records and sends each
 * record to its unit as its local channel, with the id the unit itself holds
 * (the cached id carries the "U<k>." prefix); then the main window refreshes
 * every page. "Cancel" rebuilds the table from the cached records.
 *
 * What Save keeps: a Scale or Offset cell whose text is still the one shown
 * keeps the record's exact value (the cell shows 6 significant digits); a
 * Process text the combo does not offer stays; Name and Units are cut to 15
 * and 7 Latin-1 characters. A text that is no number stores 0. A record a
 * unit refuses is not reported.
 *
 * Qt main thread only; Save makes one unit call per channel, all in one
 * call of the window's unit-call thread (GuiHost::unitCall), the page
 * waiting for it.
 */
#ifndef WConfigChans_h
#define WConfigChans_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Gui;
class QTableWidget;

class WConfigChans : public BVBox, public GuiPage {
	Q_OBJECT
public:
	/// The table's columns.
	enum Column { ColEnable, ColAttenuator, ColPgaGain, ColType, ColId, ColName, ColUnits, ColScale, ColOffset,
		ColProcess, ColNum };

			WConfigChans(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WConfigChans(Control* control, GuiHost* host, QWidget* parent);

	void		pageUpdate(bool all) override;

	QTableWidget*	table() const { return otable; }

public slots:
	/// Rebuilds every row from the cached records ("Cancel").
	void		update();
	/// Table to the cached records, each sent to its unit; then the main
	/// window's update of all pages.
	void		save();

private:
	Control*	ocontrol;
	GuiHost*		ohost;
	QTableWidget*	otable;
};

#endif
