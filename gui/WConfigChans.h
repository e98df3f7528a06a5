/*******************************************************************************
 *	WConfigChans.h	The "Channel Config" page
 *******************************************************************************
 *
 * For now a stand-in: update() shows the number of cached channel
 * configurations; editing them is not built yet.
 * Qt main thread only.
 */
#ifndef WConfigChans_h
#define WConfigChans_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;
class QLabel;

class WConfigChans : public BVBox, public GuiPage {
	Q_OBJECT
public:
			WConfigChans(Control* control, Gui* gui, QWidget* parent);

	void		pageUpdate(bool all) override;

public slots:
	void		update();

private:
	Control*	ocontrol;
	Gui*		ogui;
	QLabel*		olabel;
};

#endif
