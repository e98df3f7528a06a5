/*******************************************************************************
 *	WCapture.h	The "Graphs" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls: while it is
 * shown it takes stream 0 and reports the end of a run (as the window does
 * for a hidden page); no graphs yet.
 * Qt main thread only.
 */
#ifndef WCapture_h
#define WCapture_h

#include "BTypes.h"
#include "BWidgets.h"

class Control;
class Gui;

class WCapture : public BHBox {
	Q_OBJECT
public:
			WCapture(Control* control, Gui* gui, QWidget* parent);

	/// Rebuilds the channel set (all: also the per-channel settings).
	void		setupChannels(bool all);
	/// Forgets the samples of the last run.
	void		clear();

public slots:
	/// Drains stream 0 (queued by the window while the page is shown).
	void		dataReady();

private:
	Control*	ocontrol;
	Gui*		ogui;
};

#endif
