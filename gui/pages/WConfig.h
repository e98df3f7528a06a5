/*******************************************************************************
 *	WConfig.h	The "Config" page
 *******************************************************************************
 *
 * WConfig is the "Config" tab of the main window: a list of nine sub-pages on
 * its left and the chosen one beside it:
 *	0 "Measurement Config"			the next capture's MeasurementConfig
 *	1 "Measurement File Save Config"	the two data files of a capture
 *	2 "Kaltrion-407k General Config"	Configuration, unit commands
 *	3 "Kaltrion-407k AWG Config"		AwgConfig
 *	4 "Kaltrion-407k Alarms"		Configuration.alarms[0..7]
 *	5 "Kaltrion-407k MQTT"			Configuration.mqtt*
 *	6 "Kaltrion-407k Network Config"	Configuration.network*
 *	7 "Kaltrion-407k Wifi Config"		Configuration.wifi*, the access point's password
 *	8 "Kaltrion-407k Firmware"		the master's versions, firmware upload, reboot
 * and six measurement controls in the main window's tool bar, which edit the
 * same record as sub-page 0 and are kept in step with it (they take the
 * focus by a click only: Tab stays within the page shown).
 *
 * Each sub-page is a class of its own in pages/config/ (WConfigMeasurement,
 * WConfigFiles, WConfigGeneral, WConfigAwg, WConfigAlarms, WConfigMqtt,
 * WConfigNetwork, WConfigWifi, WConfigFirmware); the page holds the list,
 * the stack and the sub-pages, and its slots (the Part's, in its order)
 * forward to the sub-page that does the work. update() and configChange()
 * span several sub-pages: the records into all of them, and the unit
 * settings of five sub-pages into the one Configuration record.
 *
 * The page keeps no unit state: it edits the controller's cached records
 * (Control::oconfig, omeasurementConfig, oawgConfig) and sends them through
 * the manager's facade. update() fills the widgets from the records; the
 * change slots write the widgets back. Edits stay in the widgets until a
 * "Save"; "Cancel" and every update show the records again (the Wi-Fi
 * password excepted, which stays until a password change succeeds).
 *
 * What the operator did not change keeps the record's value exactly: a
 * value that a widget cannot hold (a sample rate or a mode that has no entry,
 * a level finer than the level boxes' 3 decimals, a count above the largest
 * int, a spin-box value outside its range) stays in the record until that
 * widget is edited.
 *
 * Unit calls: typing, choosing and switching sub-pages make none. The
 * versions of the firmware sub-page (updateStatus: getStatus and
 * getInformation) are read once a second while the page is shown, and by the
 * first update after the window connected (after it disconnected the boxes
 * empty without a call); no other update calls a unit. Every call runs in
 * the window's unit-call thread while the page waits for it
 * (GuiHost::unitCall); the versions are a poll, with the polls' short
 * time-out.
 *
 * Settings keys (the main window's store): configSaveGui writes
 * "configMeasurement/..." (the record, written only) and the data-file keys
 * "fileDir", "fileRawSave", "fileRawName", "fileRawType", "fileProcSave",
 * "fileProcName", "fileProcType", which configRead reads at start. Folder and
 * file names reach the controller in the file system's encoding. The
 * records' character fields are shown and written back byte for byte
 * (Latin-1), cut to their size less one.
 *
 * Firmware (sub-page 8): "Firmware file" chooses and checks an image
 * ("kimg"); the upload buttons send its sections to the master through its
 * file calls (FirmwareUpload does the work, the page shows its status text
 * and progress); "Reboot" restarts the unit, which then installs them. The
 * CPU firmware can also go through the USB boot loader
 * (firmwareCpuUploadDfu, not on a button). During an upload the status
 * timer is stopped and so is any capture.
 *
 * Qt main thread only.
 */
#ifndef WConfig_h
#define WConfig_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BList.h"
#include "BWidgets.h"
#include "GuiPage.h"
#include "FirmwareUpload.h"
#include "KaltrionD.h"

class Gui;
class QCheckBox;
class QHideEvent;
class QListWidget;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QToolBar;
class TextBox;
class WEditNumberWithUnits;
class WConfigMeasurement;
class WConfigFiles;
class WConfigGeneral;
class WConfigAwg;
class WConfigAlarms;
class WConfigMqtt;
class WConfigNetwork;
class WConfigWifi;
class WConfigFirmware;

class WConfig : public BHBox, public GuiPage {
	Q_OBJECT
public:
	/// The sub-pages, in list order.
	enum SubPage { PageMeasurement, PageFiles, PageGeneral, PageAwg, PageAlarms, PageMqtt, PageNetwork, PageWifi,
		PageFirmware, PageNum };
	/// Alarm rows shown (Configuration.alarms[0..7]; the others are kept).
	static const int	numAlarms = 8;

			WConfig(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WConfig(Control* control, GuiHost* host, QWidget* parent);
			~WConfig();

	/// Adds a separator and the six measurement controls to the main
	/// window's tool bar; called once, after the page is built and before
	/// its first update.
	void		measurementToolBar(QToolBar* toolBar);

	/// The window's refresh: update().
	void		pageUpdate(bool all) override;
	/// The window's firmware-update state: setFirmwareUpdate(!updating).
	void		pageFirmwareUpdate(bool updating) override;
	/// Set while update writes the widgets: the change slots then do nothing.
	Bool		updating() const { return oupdating; }

	/// The sample rate of the next capture (samples per second): the entry
	/// the measurement sub-page shows, or the record's rate when it shows
	/// none (a rate not in the list). The Graphs page scales its time axis
	/// by it (through the window).
	double		sampleRate();
	/// The samples of one captured segment ("Chunk Duration"), at most the
	/// largest int.
	int		numSamples();

	/// The sample rates offered: "0.01", "0.1", "1.0", "10.0", "100.0", then
	/// 1000 × 2^k for k = 0 to 7 printed with "%.1f".
	static BList<BString>	sampleRateList();
	/// Sets the unit factors of a duration widget for the record's sample rate.
	void		setUnitFactors(WEditNumberWithUnits* widget);

	/// The page's address conversions (AddressText.h).
	static BString	ipAddressString(BUInt32 address);
	static BError	ipAddressFromString(BString text, BUInt32& address);

	QListWidget*	subPageList() const { return olist; }
	QStackedWidget*	subPages() const { return ostack; }
	/// The data-file folder field's text.
	QString		dataFileDir() const;
	/// The firmware sub-page's status box and progress bar.
	TextBox*	firmwareStatus() const;
	QProgressBar*	firmwareProgress() const;
	/// Whether the Wi-Fi password was edited and not yet sent.
	Bool		wifiPasswordEdited() const;
	/// The firmware sub-page's widgets.
	QPushButton*	firmwareSelectButton() const;
	TextBox*	firmwareFileBox() const;
	TextBox*	firmwareVersionBox() const;
	QCheckBox*	firmwareForceBox() const;
	/// The upload buttons, "Reboot" last.
	BList<QPushButton*>	firmwareButtons() const;
	/// The image chosen by firmwareSelect (in the file system's encoding).
	BString		firmwareFile() const;
	/// The byte counters of the last upload: bytes to send, bytes sent.
	BUInt32		uploadTotal() const;
	BUInt32		uploadSent() const;

	/// A stand-alone check of an image file (FirmwareUpload::checkFile).
	static BError	checkFirmwareFile(BString fileName, BUInt platform, BString& version);

public slots:
	void		update();
	/// The master's four versions into the firmware sub-page (empty without
	/// a unit).
	void		updateStatus();
	/// The records into the widgets: type 0 everything, 1 all but the tool
	/// bar, 2 the tool bar (and the alarms and MQTT) only.
	void		update(int type);
	void		measurementRead();		///< "Read": the unit's measurement settings
	void		measurementChange();		///< The measurement sub-page into the record
	void		measurementChangeToolbar();	///< The tool bar into the record
	void		wifiPasswordChange();
	void		configChange();			///< The unit settings into Configuration, sent
	void		awgChange();			///< The AWG sub-page into AwgConfig, sent
	void		fileBrowser();
	void		fileRawChange();		///< Raw data-file settings to the controller
	void		fileProcChange();		///< Processed data-file settings to the controller
	void		configRead();			///< The data-file settings from the store
	void		configSave();			///< Store, then save the measurement on the units
	void		configSaveGui();		///< Writes the page's settings keys
	void		reboot();
	void		factoryReset();
	void		startBootloader();
	void		calibrateDc();
	void		setTime();
	void		startAutonomous();
	/// Chooses an image ("Firmware browser") and checks its header: the
	/// upload buttons are enabled for a good one ("Invalid file" otherwise).
	void		firmwareSelect();
	void		firmwareUploadAll();		///< firmwareUpload(0): each platform that needs it
	void		firmwareUploadCpu();		///< firmwareUpload(0x22)
	void		firmwareUploadWifi();		///< firmwareUpload(0x24)
	void		firmwareUploadFpga();		///< firmwareUpload(0x23)
	/// The upload of the chosen image with its messages.
	void		firmwareUpload(BUInt platform);
	/// Whether a section of this version is sent (the force box, or a
	/// version other than the unit's).
	Bool		firmwareUpdateCheck(FirmwareImageHeader& header, KaltrionApi::Version& version);
	/// FirmwareUpload::firmwareFlash with the force box; sets the counters.
	BError		firmwareFlash(BString filename, BUInt platform);
	/// FirmwareUpload::uploadFirmware.
	BError		uploadFirmware(BString filename, BUInt platform);
	/// The CPU firmware through the USB boot loader, with its messages:
	/// only for a master connected over USB; disconnects the units first.
	void		firmwareCpuUploadDfu();
	/// FirmwareUpload::cpuFlashDfu for the master the route started with.
	BError		firmwareCpuFlashDfu(BString filename);
	void		clearAlarms();
	void		showEvent(QShowEvent* event) override;
	void		hideEvent(QHideEvent* event) override;
	/// false: the firmware-update state (the list locked on the firmware
	/// sub-page); true: normal.
	void		setFirmwareUpdate(Bool enable);

private:
	void		buildUi();

	Control*		ocontrol;
	GuiHost*		ohost;
	Bool			oupdating;		///< Set while update writes the widgets

	QListWidget*		olist;
	QStackedWidget*		ostack;
	WConfigMeasurement*	omeasurement;
	WConfigFiles*		ofiles;
	WConfigGeneral*		ogeneral;
	WConfigAwg*		oawg;
	WConfigAlarms*		oalarms;
	WConfigMqtt*		omqtt;
	WConfigNetwork*		onetwork;
	WConfigWifi*		owifi;
	WConfigFirmware*	ofirmware;
};

#endif
