/*******************************************************************************
 *	WConfigMeasurement.h	The Config page's "Measurement Config" and its tool bar
 *******************************************************************************
 *
 * The sub-page edits the controller's MeasurementConfig, the record the next
 * capture sends; six of its fields have a twin in the main window's tool bar
 * (measure mode, trigger mode, trigger channel, trigger level, sample rate,
 * duration), which this sub-page makes and keeps in step: an edit on either
 * side goes into the record, and the page's update then shows the record on
 * the other side. Neither side sends anything to the units: the record goes
 * to them when a capture starts, or by "Save".
 *
 * While a capture runs the record keeps its values: an edit, on either side,
 * or "Save" shows the "Cannot change measurement configuration while
 * measurement is running" box (title "Error") and the record again. "Save"
 * without a connected unit says "Cannot set Measurement: Not connected".
 *
 * The fields take what their record fields hold: the trigger channel a
 * channel of the connected units (0 to their channel count less 1; 0 alone
 * without units), the peak filter 0 to 255, the trigger delay any 32-bit
 * signed number.
 *
 * Settings keys: saveSettings writes "configMeasurement/..." from the record
 * (nothing reads them back).
 *
 * Qt main thread only.
 */
#ifndef WConfigMeasurement_h
#define WConfigMeasurement_h

#include "pages/config/WConfigSubPage.h"

class QCheckBox;
class QLineEdit;
class QToolBar;

class WConfigMeasurement : public BGrid, public WConfigSubPage {
public:
			WConfigMeasurement(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// Adds a separator and the six tool-bar twins (made as children of the
	/// page) to the main window's tool bar; once, before the first update.
	void		measurementToolBar(QToolBar* toolBar);

	/// The sample rates offered: "0.01", "0.1", "1.0", "10.0", "100.0", then
	/// 1000 × 2^k for k = 0 to 7 printed with "%.1f".
	static BList<BString>	sampleRateList();
	/// The entry the sub-page shows, or the record's rate when it shows none.
	double		sampleRate();
	/// "Chunk Duration" in samples, at most the largest int.
	int		numSamples();
	/// The unit factors of a duration widget for the record's sample rate.
	void		setUnitFactors(WEditNumberWithUnits* widget);

	/// The page's update: the duration widgets' unit factors for the
	/// record's rate (a new rate shows each duration again in its unit;
	/// otherwise a duration being typed keeps its text); the sub-page; the
	/// tool bar.
	void		showDurations();
	void		showRecord();
	void		showToolBar();

	/// "Read": the unit's measurement settings into the record (no message
	/// on failure), then the page's update.
	void		read();
	/// The sub-page into the record, then the page's update of the tool bar.
	void		change();
	/// The tool bar into the record, then the page's update of the sub-page.
	void		changeToolBar();
	/// "Save": the page's settings keys, then the record saved on the units
	/// ("Cannot set Measurement: " and the error on failure).
	void		save();
	/// Writes the "configMeasurement/" keys from the record.
	void		saveSettings();

private:
	Bool		runningGuard();
	void		triggerChannels(QSpinBox* widget);
	void		showSampleRate(BWEditComboBox* w, double rate);

	double			ofactorsRate;		///< The rate the duration factors were set for

	BWEditComboBox*		omMeasureMode;
	QCheckBox*		omProcess;
	QSpinBox*		omPeakFilter;
	BWEditComboBox*		omTriggerMode;
	QSpinBox*		omTriggerChannel;
	DoubleSpinBox*		omTriggerLevel;
	QSpinBox*		omTriggerDelay;
	BWEditComboBox*		omSampleRate;
	WEditNumberWithUnits*	omChunk;
	WEditNumberWithUnits*	omProcessDuration;
	WEditNumberWithUnits*	omCapture;
	QLineEdit*		omPeriod;
	QLineEdit*		omDescription;

	BWEditComboBox*		otMeasureMode;
	BWEditComboBox*		otTriggerMode;
	QSpinBox*		otTriggerChannel;
	DoubleSpinBox*		otTriggerLevel;
	BWEditComboBox*		otSampleRate;
	WEditNumberWithUnits*	otDuration;
};

#endif
