/*******************************************************************************
 *	WUnits.h	The "Units" page
 *******************************************************************************
 *
 * The list of units that the controller's manager holds: per row an "Enable"
 * check box, "Up" and "Down" buttons, the connection icon, the serial
 * number, the device URL and the unit's identity line. From here the
 * operator finds units (USB and multicast DNS), adds one by its device URL,
 * deletes one, reorders and enables them, connects or disconnects, and
 * stores the list in the settings ("units/...") so that the next start
 * restores it and, with "Auto connect", connects it.
 *
 * The page keeps no unit data of its own: every row is rebuilt from the
 * manager by update(). A row's widgets carry the dynamic property "row"
 * (their row number), which the row slots read from the sender; the rebuild
 * they end with replaces the sender itself, which Qt deletes once the signal
 * has returned.
 *
 * Channel numbers follow the order of the connected units: moving a unit
 * while connected reads the channel records afresh in the new order, so that
 * the Channel Config page never saves a unit's channels to another unit.
 *
 * Deleting a connected unit disconnects all units first (the main window's
 * unitsConnect(false)): the window would otherwise stay connected without
 * the unit, or without any master. Stored slots: "units/unit<i>.device",
 * ".serialNumber", ".enabled"; readSettings restores at most the manager's
 * limit of units and stops at the first slot without a device; save and
 * clear clean up the slots up to that limit (clear keeps the serial numbers).
 *
 * Qt main thread only; finding, connecting, reading the channel records,
 * deleting and clearing run in the window's unit-call thread
 * (GuiHost::unitCall), the page waiting for them.
 */
#ifndef WUnits_h
#define WUnits_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Gui;
class QCheckBox;
class QTableWidget;

class WUnits : public BVBox, public GuiPage {
	Q_OBJECT
public:
	/// The table's columns.
	enum Column { ColEnable, ColUp, ColDown, ColConnected, ColSerialNumber, ColUnit, ColInfo, ColNum };

			WUnits(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WUnits(Control* control, GuiHost* host, QWidget* parent);

	/// Rebuilds the table from the manager's unit list.
	void		update();
	/// "Auto connect" is checked.
	bool		autoConnect();

	void		pageUpdate(bool all) override;

	QTableWidget*	table() const { return otable; }
	QCheckBox*	autoConnectBox() const { return oautoConnect; }

public slots:
	void		unitMoveUp();
	void		unitMoveDown();
	void		unitEnabled(bool on);
	/// Stores "units/unitAutoConnect".
	void		setAutoConnect(bool on);
	/// Adds the stored units to the manager (see the file comment) and
	/// restores "Auto connect". Called once, at start.
	void		readSettings();
	void		findUnits();
	/// Asks for a device URL ("vrexn://" to start with) and adds the unit.
	void		addUnit();
	/// Deletes the selected unit; "No unit selected" when none is.
	void		deleteUnit();
	/// The main window's connect/disconnect toggle.
	void		connectUnits();
	/// Stores the unit list.
	void		save();
	/// Disconnects and forgets all units, and the stored list.
	void		clear();

private:
	int		senderRow();
	void		reordered();

	Control*	ocontrol;
	GuiHost*		ohost;
	QTableWidget*	otable;
	QCheckBox*	oautoConnect;
};

#endif
