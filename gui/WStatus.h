/*******************************************************************************
 *	WStatus.h	The "Status" page
 *******************************************************************************
 *
 * For now a stand-in: the page itself (the master's status and network
 * values, polled while shown) is not built yet. The main window creates it
 * and calls nothing on it.
 * Qt main thread only.
 */
#ifndef WStatus_h
#define WStatus_h

#include "BTypes.h"
#include "BWidgets.h"

class Control;
class Gui;

class WStatus : public BHBox {
	Q_OBJECT
public:
			WStatus(Control* control, Gui* gui, QWidget* parent);



private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
