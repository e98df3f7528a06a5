/*******************************************************************************
 *	WConfigFirmware.h	The Config page's "Kaltrion-407k Firmware"
 *******************************************************************************
 *
 * The master's four versions (hardware, software, FPGA, Wi-Fi), read once a
 * second while the page is shown and whenever the window's connection
 * changed since they were read; the firmware upload: "Firmware file" chooses
 * and checks an image ("kimg"), the upload buttons send its sections to the
 * master through its file calls (FirmwareUpload does the work; this sub-page
 * shows its status text and progress), "Reboot" restarts the unit, which
 * then installs them. The CPU firmware can also go through the USB boot
 * loader (cpuUploadDfu, on no button), and the master can be restarted into
 * that loader (startBootloader, on no button). During an upload the
 * versions' timer is stopped and so is any capture.
 *
 * Qt main thread only. The unit calls, the whole upload and the boot-loader
 * route (which sleeps up to about 5 s) run in the window's unit-call thread
 * (GuiHost::unitCall), the page waiting for them; the upload's status texts
 * and progress come to the widgets in their order. The versions are a poll
 * (the polls' short time-out; skipped while another unit call is out).
 */
#ifndef WConfigFirmware_h
#define WConfigFirmware_h

#include "pages/config/WConfigSubPage.h"
#include "FirmwareUpload.h"
#include "ThreadPost.h"
#include <QTimer>
#include <algorithm>

class QCheckBox;
class QProgressBar;
class TextBox;

class WConfigFirmware : public BVBox, public WConfigSubPage {
public:
			WConfigFirmware(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The versions into their boxes (empty without a unit).
	void		updateStatus();
	/// The versions again when the window connected or disconnected since
	/// they were read (two unit calls; never for an edit).
	void		updateStatusOnConnection();
	/// The versions' one-second poll on or off.
	void		poll(Bool on);

	/// Chooses an image ("Firmware browser") and checks its header: the
	/// upload buttons are enabled for a good one ("Invalid file" otherwise).
	void		select();
	/// The upload of the chosen image with its messages (platform 0: every
	/// platform that needs it).
	void		upload(BUInt platform);
	Bool		updateCheck(FirmwareImageHeader& header, KaltrionApi::Version& version);
	BError		flash(BString filename, BUInt platform);
	BError		uploadFirmware(BString filename, BUInt platform);
	/// The CPU firmware through the USB boot loader, with its messages: only
	/// for a master connected over USB; disconnects the units first.
	void		cpuUploadDfu();
	BError		cpuFlashDfu(BString filename);
	/// Restarts the master into its boot loader after a question.
	void		startBootloader();
	/// "Reboot": the buttons off, then the master restarted.
	void		reboot();

	TextBox*	status() const { return ofwStatus; }
	QProgressBar*	progress() const { return ofwProgress; }
	QPushButton*	selectButton() const { return ofwSelect; }
	TextBox*	fileBox() const { return ofwFile; }
	TextBox*	versionBox() const { return ofwVersion; }
	QCheckBox*	forceBox() const { return ofwForce; }
	BList<QPushButton*>	buttons() const { return ofwButtons; }
	BString		file() const { return ofirmwareFile; }
	BUInt32		uploadTotal() const { return BUInt32(std::min(ofirmware.total(), BUInt64(0xFFFFFFFFu))); }
	BUInt32		uploadSent() const { return BUInt32(std::min(ofirmware.sent(), BUInt64(0xFFFFFFFFu))); }

private:
	void		buttonsEnable(Bool enable);

	Bool			oversionsConnected;	///< The window's connection when the versions were read
	QTimer			otimer;			///< The versions, while shown
	TextBox*		ofwHardware;
	TextBox*		ofwSoftware;
	TextBox*		ofwFpga;
	TextBox*		ofwWifi;
	QPushButton*		ofwSelect;
	TextBox*		ofwFile;
	TextBox*		ofwVersion;
	QCheckBox*		ofwForce;
	QProgressBar*		ofwProgress;
	TextBox*		ofwStatus;
	BList<QPushButton*>	ofwButtons;		///< The upload buttons, "Reboot" included
	BString			ofirmwareFile;
	FirmwareUpload		ofirmware;
	ThreadPost		oshow;			///< The upload's texts and progress, to the widgets' thread
	BString			odfuMaster;		///< The master's device URL for the USB route
};

#endif
