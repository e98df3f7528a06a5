/*******************************************************************************
 *	WUnits.h	The "Units" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls: it restores
 * the stored unit list and the auto-connect setting (keys "units/...") into
 * the controller, and lists the units. Finding, adding, ordering, enabling
 * and storing units are not built yet.
 * Qt main thread only.
 */
#ifndef WUnits_h
#define WUnits_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;
class QLabel;

class WUnits : public BVBox, public GuiPage {
	Q_OBJECT
public:
			WUnits(Control* control, Gui* gui, QWidget* parent);

	/// The units in the controller's list, one line each.
	void		update();
	/// The stored "Auto connect" setting, as read by readSettings.
	bool		autoConnect();

	void		pageUpdate(bool all) override;

public slots:
	/// Adds the stored units (at most the manager's limit) to the controller,
	/// with their enable state and order, and reads the auto-connect setting.
	void		readSettings();

private:
	Control*	ocontrol;
	Gui*		ogui;
	bool		oautoConnect;
	QLabel*		olist;
};

#endif
