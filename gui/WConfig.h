/*******************************************************************************
 *	WConfig.h	The "Config" page
 *******************************************************************************
 *
 * For now a stand-in with the operations the main window calls; the
 * measurement, data-file and unit settings are not built yet (file saving is
 * therefore off: the controller's settings keep their defaults).
 * Qt main thread only.
 */
#ifndef WConfig_h
#define WConfig_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"

class Control;
class Gui;
class QToolBar;

class WConfig : public BHBox, public GuiPage {
	Q_OBJECT
public:
			WConfig(Control* control, Gui* gui, QWidget* parent);

	/// Adds the page's measurement controls to the main window's tool bar;
	/// called once, after the status light. The stand-in adds a separator.
	void		measurementToolBar(QToolBar* toolBar);

	void		pageUpdate(bool all) override;
	/// setFirmwareUpdate(!updating).
	void		pageFirmwareUpdate(bool updating) override;
	/// The sample rate of the next capture (samples per second), as the
	/// measurement settings show it; the Graphs page scales its time axis by it.
	double		sampleRate();
	/// The samples of one captured segment ("Chunk Duration"), at most the
	/// largest int.
	int		numSamples();

public slots:
	void		update();
	void		update(int type);
	void		configRead();			///< Reads the page's settings
	void		configSaveGui();		///< Writes the page's settings
	/// false: the firmware-update state (only firmware work), true: normal.
	void		setFirmwareUpdate(Bool enable);

private:
	Control*	ocontrol;
	Gui*		ogui;
	Bool		ofirmwareEnabled;
};

#endif
