/*******************************************************************************
 *	WCaptureProcessed.h	The "Processed" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls: it takes
 * every processed block (from the window's drain, so that they do not pile
 * up) and counts them; no table yet.
 * Qt main thread only.
 */
#ifndef WCaptureProcessed_h
#define WCaptureProcessed_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;
class QLabel;

class WCaptureProcessed : public BHBox, public GuiPage {
	Q_OBJECT
public:
			WCaptureProcessed(Control* control, Gui* gui, QWidget* parent);

	void		update(bool all);
	void		clear();			///< Forgets the blocks of the last run
	BUInt		blocks() const { return oblocks; }	///< Blocks taken since clear

	/// update(all).
	void		pageUpdate(bool all) override;
	bool		pageTakesProc() override;
	void		pageProcBlock(const KaltrionApi::DataBlockProc& block) override;
	/// Shows the count while the page is shown.
	void		pageProcBatch() override;

public slots:
	void		dataReady();			///< Takes the queued processed blocks (the window's drain)

private:
	Control*	ocontrol;
	Gui*		ogui;
	BUInt		oblocks;
	QLabel*		olabel;
};

#endif
