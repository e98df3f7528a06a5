/*******************************************************************************
 *	WCaptureDemo.h	The "Capture Demo" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls (it exists
 * with -demo only): while shown it takes stream 0 through the window's drain
 * (which reports the end of a run); no plot yet.
 * Qt main thread only.
 */
#ifndef WCaptureDemo_h
#define WCaptureDemo_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;

class WCaptureDemo : public BVBox, public GuiPage {
	Q_OBJECT
public:
			WCaptureDemo(Control* control, Gui* gui, QWidget* parent);

	void		pageUpdate(bool all) override;
	bool		pageTakesData() override;

public slots:
	void		update();
	void		dataReady();			///< While shown: drains stream 0

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
