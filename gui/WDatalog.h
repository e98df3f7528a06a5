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

class Control;
class Gui;

class WDatalog : public BVBox {
	Q_OBJECT
public:
			WDatalog(Control* control, Gui* gui, QWidget* parent);


public slots:
	void		update();

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
