/*******************************************************************************
 *	WCaptureDemo.h	The "Capture Demo" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls (it exists
 * with -demo only): while shown it takes stream 0 and reports the end of a
 * run; no plot yet.
 * Qt main thread only.
 */
#ifndef WCaptureDemo_h
#define WCaptureDemo_h

#include "BTypes.h"
#include "BWidgets.h"

class Control;
class Gui;

class WCaptureDemo : public BVBox {
	Q_OBJECT
public:
			WCaptureDemo(Control* control, Gui* gui, QWidget* parent);


public slots:
	void		update();
	void		dataReady();			///< Drains stream 0

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
