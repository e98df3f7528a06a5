/*******************************************************************************
 *	WCapture.h	The "Graphs" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls: while it is
 * shown it takes stream 0 through the window's drain (which reports the end
 * of a run) and does nothing with the blocks; no graphs yet.
 * Qt main thread only.
 */
#ifndef WCapture_h
#define WCapture_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;

class WCapture : public BHBox, public GuiPage {
	Q_OBJECT
public:
			WCapture(Control* control, Gui* gui, QWidget* parent);

	/// Rebuilds the channel set (all: also the per-channel settings).
	void		setupChannels(bool all);
	/// Forgets the samples of the last run.
	void		clear();

	/// setupChannels(all).
	void		pageUpdate(bool all) override;
	bool		pageTakesData() override;

public slots:
	/// While shown: drains stream 0 (the window's drain, to this page).
	void		dataReady();

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
