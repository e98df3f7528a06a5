/*******************************************************************************
 *	WDebug.h	The "Debug" page: unit console and Wi-Fi test panel
 *******************************************************************************
 *
 * The page exists with -dev only. At the left a Console onto the unit's text
 * messages: keys typed into it go to the master unit as one-way messages
 * (sendMessage) on the source chosen in "Debug Source" (its index + 1: 1
 * Kaltrion, 2 Test, 3 WifiAT, 4 WifiRfTest); every text message a unit
 * pushes is shown there, whatever its source. At the right the controls:
 * buttons that send ready-made command lines to the unit's debug shell
 * (source 1), to the Wi-Fi module's RF test firmware (source 4) or as AT
 * commands to the Wi-Fi module (source 3), and a label with the unit's
 * clock, polled every second.
 *
 * Access-point password: the setting "debug/apPassword" (no default: the
 * code holds no password), read when the page is built and edited in the
 * password-echo field "AP Password"; it is stored when the field's editing
 * ends, and the settings file is then made readable by its owner only. With
 * no password, or one holding control characters, the AP buttons send
 * nothing and the status label says why. In the AT+CWSAP line a '"', ',' or
 * '\' of the password is escaped with a backslash, so no password can change
 * the command. The console shows the password, raw or escaped, as "********"
 * wherever a unit's text carries it (the Wi-Fi module echoes its commands);
 * a unit text that ends in what could begin the password is held back until
 * the next text, or 300 ms.
 *
 * Threads: Qt main thread only. Unit texts arrive through the controller's
 * queued hand-over (sendMessageServe). Every message is sent through the
 * controller's facade and does not wait for the unit; a button's messages,
 * with their pauses (200 ms for station mode, 2 × 2 s for an access point),
 * go in one call of the window's unit-call thread (GuiHost::unitCall), the
 * page waiting for them. The clock is a poll (the polls' short time-out,
 * skipped while another unit call is out).
 */
#ifndef WDebug_h
#define WDebug_h	1

#include "BTypes.h"
#include "BString.h"
#include "BWidgets.h"
#include "pages/SecretMask.h"
#include "GuiPage.h"
#include <QByteArray>
#include <QDateTime>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class Gui;
class Console;
class QLabel;
class QLineEdit;
class QSettings;
class QSpinBox;

class WDebug : public BHBox {
	Q_OBJECT
public:
	/// The settings key of the access-point password.
	static const char	passwordKey[];

			WDebug(Control* control, Gui* gui, QWidget* parent = 0);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WDebug(Control* control, GuiHost* host, QWidget* parent = 0);
			~WDebug();

	/// The text the console shows.
	QString		text() const;
	/// The text with a backslash before each '"', ',' and '\'.
	static BString	escapeAt(const BString& text);
	/// The AT+CWSAP line for the password and Wi-Fi channel.
	static BString	apLine(const BString& password, int channel);

	Console*		console() const { return oconsole; }
	BWEditComboBox*		sourceBox() const { return osource; }
	BWEditComboBox*		testBox() const { return otest; }
	BWEditComboBox*		rateBox() const { return orate; }
	BWEditComboBox*		bandwidthBox() const { return obandwidth; }
	QSpinBox*		channelBox() const { return ochannel; }
	QSpinBox*		attenuationBox() const { return oattenuation; }
	QLineEdit*		passwordEdit() const { return opasswordEdit; }
	QLabel*			statusLabel() const { return ostatusLabel; }

public slots:
	void		update();
	void		processControls();
	void		inputData(QByteArray data);
	void		outputData(QByteArray data);
	void		sendMessageServe(int source, QByteArray message);
	void		loadWifiTestFirmware();
	void		wifiReset();
	void		start();
	void		stop();
	void		startStationMode();
	void		startApMode1();
	void		startApMode7();
	void		startApMode13();
	void		status();

private slots:
	void		passwordEdited(const QString& text);
	void		passwordStore();
	void		maskFlush();

private:
	/// One message of a command: its source and text, and the pause before it.
	class Message {
	public:
		int		source;
		BString		text;
		int		pauseMs;
	};

	void		sendMessage(int source, BString text);
	/// A command's messages in order, with their pauses, in one unit call.
	void		sendMessages(const std::vector<Message>& messages);
	BError		unitCall(const std::function<BError()>& call, const UnitCallOptions& options = UnitCallOptions());
	void		startApMode(int channel);
	void		showText(const QByteArray& data);
	void		note(const QString& text);
	static void	pause(int ms);
	void		setPassword(const BString& password);
	QSettings&	settings();

	Control*		ocontrol;
	GuiHost*			ohost;
	BVBox*			oconsoleBox;
	BGrid*			ogrid;
	Console*		oconsole;
	BWEditComboBox*		osource;
	BWEditComboBox*		otest;
	BWEditComboBox*		orate;
	BWEditComboBox*		obandwidth;
	QSpinBox*		ochannel;
	QSpinBox*		oattenuation;
	QLineEdit*		opasswordEdit;
	QLabel*			ostatusLabel;
	QTimer			otimer;
	BString			oapPassword;
	SecretMask		omask;
	QTimer			omaskTimer;
	QDateTime		onoteUntil;		///< The status label keeps a note until then
	std::unique_ptr<QSettings> oownSettings;	///< Without a main window
};

#endif
