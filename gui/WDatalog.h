/*******************************************************************************
 *	WDatalog.h	The "Data Log" page
 *******************************************************************************
 *
 * For now a stand-in: the unit's logging settings and log files are not
 * built yet.
 * Qt main thread only.
 */
#ifndef WDatalog_h
#define WDatalog_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;

class WDatalog : public BVBox, public GuiPage {
	Q_OBJECT
public:
			WDatalog(Control* control, Gui* gui, QWidget* parent);

	void		pageUpdate(bool all) override;

public slots:
	void		update();

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
