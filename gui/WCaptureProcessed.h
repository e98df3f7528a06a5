/*******************************************************************************
 *	WCaptureProcessed.h	The "Processed" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls: it takes
 * every processed block off the controller (so that they do not pile up)
 * and counts them; no table yet.
 * Qt main thread only.
 */
#ifndef WCaptureProcessed_h
#define WCaptureProcessed_h

#include "BTypes.h"
#include "BWidgets.h"

class Control;
class Gui;
class QLabel;

class WCaptureProcessed : public BHBox {
	Q_OBJECT
public:
			WCaptureProcessed(Control* control, Gui* gui, QWidget* parent);

	void		update(bool all);
	void		clear();			///< Forgets the blocks of the last run
	BUInt		blocks() const { return oblocks; }	///< Blocks taken since clear

public slots:
	void		dataReady();			///< Takes the queued processed blocks

private:
	Control*	ocontrol;
	Gui*		ogui;
	BUInt		oblocks;
	QLabel*		olabel;
};

#endif
