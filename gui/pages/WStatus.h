/*******************************************************************************
 *	WStatus.h	The "Status" page
 *******************************************************************************
 *
 * The first tab of the main window: while it is shown it asks the master
 * unit every second for its status and its information record and shows
 * sixteen values in framed boxes: the main window's status line, the unit's
 * mode and clock, the addresses of its Ethernet and Wi-Fi interfaces and its
 * calibration date.
 *
 * Each refresh while connected reads the status once (the first row is the
 * main window's status line of that same status, which also sets the
 * window's running flag and light) and the information once. A failing
 * status read stops the poll, shows "Not Connected" and gives the connection
 * up through the main window (unitsConnectionGone, which asks once per loss).
 * Without a connection the page shows "Not Connected" and keeps polling.
 *
 * Qt main thread only. Each refresh's two unit calls are one poll of the
 * window's (GuiHost::unitCall with the polls' short time-out: a silent unit
 * fails it after about 2 s); a tick while another unit call is out is
 * skipped.
 */
#ifndef WStatus_h
#define WStatus_h

#include "BTypes.h"
#include "BList.h"
#include "BWidgets.h"
#include "GuiPage.h"
#include <QTimer>

class Gui;
class TextBox;
class QHideEvent;
class QShowEvent;

class WStatus : public BHBox {
	Q_OBJECT
public:
	/// The rows: labels in order, and the width of the value boxes.
	static const int	numRows = 16;
	static const char*	rowLabels[numRows];
	static const int	valueWidth = 350;

			WStatus(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WStatus(Control* control, GuiHost* host, QWidget* parent);

	/// The value box of a row, 0 to numRows - 1 (null outside).
	TextBox*	valueBox(int row);
	/// The one-second poll runs (only while the page is shown).
	bool		polling() const { return otimer.isActive(); }

public slots:
	/// Fills the sixteen boxes from the master (see the file comment).
	void		update();
	/// Starts the one-second poll.
	void		showEvent(QShowEvent* event) override;
	/// Stops it.
	void		hideEvent(QHideEvent* event) override;

private:
	void		notConnected();

	Control*	ocontrol;
	GuiHost*		ohost;
	BVBox*		obox;
	BGrid*		ogrid;
	BList<TextBox*>	ovalues;
	QTimer		otimer;
};

#endif
