// The Config page's firmware sub-page in the main window (offscreen), against
// kaltrion-sim programs on 127.29.x.y with a --files sandbox and their call logs:
// the image chosen in the "Firmware browser" dialog (images written by
// tests/gui/make_images.py), the buttons, the versions, each upload's status text,
// progress and message box, the unit files left in the sandbox byte for byte; the
// USB route refused over TCP; the keyboard order the end-to-end test counts on.
#include "Gui.h"
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "controls/TextBox.h"
#include "pages/WConfig.h"
#include "dialogs/WHelp.h"
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>

using namespace KaltrionApi;

namespace {

QString address(int test){
	return QString("127.29.%1.1").arg(40 + test);
}

std::unique_ptr<Gui> makeGui(const QStringList& units, bool dev, const QString& fileDir){
	QVariantMap	keys = unitKeys(units);

	keys["fileDir"] = fileDir;
	return guiOver(keys, false, dev);
}

QPushButton* firmwareButton(WConfig* page, const QString& text){
	BList<QPushButton*>	buttons = page->firmwareButtons();

	for(BUInt k = 0; k < buttons.number(); k++){
		if(buttons[k]->text() == text)
			return buttons[k];
	}
	return 0;
}

QByteArray readFile(const QString& path){
	QFile	f(path);

	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toLatin1() + ">");
}

// The unit files in a sandbox.
QStringList unitFiles(const QString& dir){
	return QDir(dir).entryList({ "Firmware*" }, QDir::Files, QDir::Name);
}

}

class TestFirmware : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void cleanup(){ ogui.reset(); osim.reset(); }
	void selection();
	void uploads_data();
	void uploads();
	void withoutUnit();
	void usbRouteOverTcp();
	void keyboardOrder();

private:
	// A window with -dev, the Config page's firmware sub-page shown, connected
	// to a unit serving the sandbox unless noUnit.
	WConfig*	start(int test, const QStringList& simArgs = {}, bool noUnit = false);
	// Chooses path in the "Firmware browser" dialog (empty: cancels it).
	void		choose(const QString& path);
	QString		image(const QString& name){ return oimages.path() + "/kaltrion-407k-" + name + ".kimg"; }

	QTemporaryDir			oimages;
	std::unique_ptr<QTemporaryDir>	osandbox;		///< The unit's files, one folder per test
	std::unique_ptr<QtTestSim>	osim;
	std::unique_ptr<Gui>		ogui;
	ModalWatcher*			owatcher = 0;
	QString				ocaption;
	QString				ofilter;
	QString				ofolder;
};

void TestFirmware::initTestCase(){
	QProcess	p;
	QString		made = oimages.path() + "/made";

	guiInitResources();
	failOnQtWarnings();
	p.start("/usr/bin/python3", { KALTRION_SOURCE_DIR "/tests/gui/make_images.py", made });
	QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
	// As the unit's images are named, so that the dialog's filter shows them.
	for(const QString& f : QDir(made).entryList(QDir::Files)){
		QString	to = f.endsWith(".kimg") ? "kaltrion-407k-" + f : f;

		QVERIFY(QFile::rename(made + "/" + f, oimages.path() + "/" + to));
	}
}

WConfig* TestFirmware::start(int test, const QStringList& simArgs, bool noUnit){
	QStringList	units;

	osandbox.reset(new QTemporaryDir());
	if(!noUnit){
		osim.reset(new QtTestSim());
		if(!osim->start(address(test), simArgs + QStringList({ "--files", osandbox->path(), "--log-calls" })))
			return 0;
		units << osim->url();
	}
	ogui = makeGui(units, true, oimages.path());
	if(!noUnit)
		ogui->unitsConnect(true);
	WConfig*	page = ogui->configPage();

	ogui->tabs()->setCurrentWidget(page);
	page->subPageList()->setCurrentRow(WConfig::PageFirmware);
	ogui->resize(1200, 820);
	ogui->show();
	return page;
}

void TestFirmware::choose(const QString& path){
	owatcher->answerWith([this, path](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		QVERIFY(d);
		ocaption = d->windowTitle();
		ofilter = d->nameFilters().join(";");
		ofolder = d->directory().absolutePath();
		if(path.isEmpty()){
			d->reject();
			return;
		}
		d->selectFile(path);
		static_cast<QDialog*>(d)->accept();
	});
}

void TestFirmware::selection(){
	WConfig*	page = start(1);
	ModalWatcher	watcher;

	owatcher = &watcher;
	QVERIFY(page);
	QVERIFY(page->firmwareSelectButton()->isEnabled());
	QCOMPARE(page->firmwareButtons().number(), BUInt(5));

	choose(image("update"));
	page->firmwareSelect();
	QCOMPARE(ocaption, QString("Firmware browser"));
	QCOMPARE(ofilter, QString("Firmware (kaltrion-407k-*.kimg)"));
	QCOMPARE(ofolder, QDir(oimages.path()).absolutePath());
	QCOMPARE(page->firmwareFileBox()->text(), QString("kaltrion-407k-update"));
	QCOMPARE(page->firmwareVersionBox()->text(), QString("3.4.5"));
	QCOMPARE(page->firmwareFile(), BString(QFile::encodeName(image("update")).constData()));
	for(const char* b : { "Upload firmware", "Upload Cpu firmware", "Upload Wifi firmware", "Upload Fpga firmware", "Reboot" })
		QVERIFY2(firmwareButton(page, b)->isEnabled(), b);

	// Another hardware type: "Invalid file", the buttons off again.
	choose(image("other_hardware"));
	page->firmwareSelect();
	QCOMPARE(page->firmwareFileBox()->text(), QString("kaltrion-407k-other_hardware"));
	QCOMPARE(page->firmwareVersionBox()->text(), QString("Invalid file"));
	for(const char* b : { "Upload firmware", "Upload Cpu firmware", "Reboot" })
		QVERIFY2(!firmwareButton(page, b)->isEnabled(), b);

	// Cancelled: nothing chosen, the boxes empty.
	choose(image("update"));
	page->firmwareSelect();
	choose("");
	page->firmwareSelect();
	QCOMPARE(page->firmwareFileBox()->text(), QString());
	QCOMPARE(page->firmwareVersionBox()->text(), QString());
	QCOMPARE(page->firmwareFile(), BString());
	QVERIFY(!firmwareButton(page, "Upload firmware")->isEnabled());
	QCOMPARE(watcher.unexpected(), 0);
}

void TestFirmware::uploads_data(){
	QTest::addColumn<QString>("file");
	QTest::addColumn<QString>("button");
	QTest::addColumn<QStringList>("simArgs");
	QTest::addColumn<QString>("status");
	QTest::addColumn<QStringList>("files");

	const QString	done = "Firmware upload complete, reboot to install";

	QTest::newRow("all equal sends nothing") << "equal" << "Upload firmware" << QStringList() << done << QStringList();
	QTest::newRow("newer CPU and FPGA") << "update" << "Upload firmware" << QStringList() << done
		<< QStringList({ "FirmwareCpu", "FirmwareFpga" });
	QTest::newRow("Wi-Fi alone, same version") << "update" << "Upload Wifi firmware" << QStringList() << done
		<< QStringList({ "FirmwareWifi" });
	QTest::newRow("no Wi-Fi section") << "no_wifi" << "Upload Wifi firmware" << QStringList()
		<< "Error: FirmwareWifi: firmware not found in file" << QStringList();
	QTest::newRow("corrupt second header") << "corrupt_second" << "Upload Cpu firmware" << QStringList()
		<< "Error: Currupt firmware file" << QStringList();
	QTest::newRow("not logged in") << "update" << "Upload Fpga firmware" << QStringList({ "--files-need-login" })
		<< "Error: Access denied. You need to be logged in to upload new firmware." << QStringList();
}

void TestFirmware::uploads(){
	QFETCH(QString, file);
	QFETCH(QString, button);
	QFETCH(QStringList, simArgs);
	QFETCH(QString, status);
	QFETCH(QStringList, files);
	WConfig*	page = start(2, simArgs);
	ModalWatcher	watcher;
	bool		failed = status.startsWith("Error: ");

	owatcher = &watcher;
	QVERIFY(page);
	choose(image(file));
	page->firmwareSelect();
	QVERIFY(firmwareButton(page, button)->isEnabled());
	if(failed)
		watcher.answer("OK");
	int	mark = osim->calls().size();

	QTest::mouseClick(firmwareButton(page, button), Qt::LeftButton);
	QCOMPARE(page->firmwareStatus()->text(), status);
	if(failed){
		QCOMPARE(watcher.count(), 2);
		QCOMPARE(watcher.box(1).title, QString("Kaltrion-gui - Error"));
		QCOMPARE(watcher.box(1).text, "Error unable to upload firmware: " + status.mid(7));
	}
	else {
		QCOMPARE(watcher.count(), 1);
		QCOMPARE(page->firmwareProgress()->value(), files.isEmpty() ? 1 : 100);
	}

	// The capture is stopped first, then the unit files, and the versions read again.
	QStringList	names;

	for(const QtTestSim::Call& c : osim->calls().mid(mark)){
		if(c.name != "getStatus" && c.name != "getInformation" && c.name != "fileWrite")
			names << c.name;
	}
	QCOMPARE(names.mid(0, 3), QStringList({ "setMode", "sendDataEnable", "getNodeInfo" }));
	QCOMPARE(unitFiles(osandbox->path()), files);
	for(const QString& f : files)
		QVERIFY2(readFile(osandbox->path() + "/" + f) == readFile(oimages.path() + "/" + file + "." + f), qPrintable(f));
	if(file == "update" && button == "Upload firmware"){
		QCOMPARE(page->uploadTotal(), BUInt32(1300 + 512));
		QCOMPARE(page->uploadSent(), BUInt32(1300 + 512));
		QVERIFY(!testScreenshot(ogui.get(), "after_upload").isEmpty());
	}
	QCOMPARE(watcher.unexpected(), 0);
}

void TestFirmware::withoutUnit(){
	WConfig*	page = start(3, {}, true);
	ModalWatcher	watcher;

	owatcher = &watcher;
	choose(image("update"));
	page->firmwareSelect();
	watcher.answer("OK");
	page->firmwareUploadAll();
	QCOMPARE(watcher.count(), 2);
	QCOMPARE(watcher.box(1).title, QString("Kaltrion-gui - Error"));
	QCOMPARE(watcher.box(1).text, QString("Not connected"));
	QCOMPARE(page->firmwareStatus()->text(), QString());
	watcher.answer("OK");
	page->firmwareCpuUploadDfu();
	QCOMPARE(watcher.box(2).text, QString("Not connected"));
	QCOMPARE(watcher.unexpected(), 0);
}

// The USB route on a master connected over TCP: refused, still connected.
void TestFirmware::usbRouteOverTcp(){
	WConfig*	page = start(4);
	ModalWatcher	watcher;

	watcher.answer("OK");
	page->firmwareCpuUploadDfu();
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).title, QString("Kaltrion-gui - Error"));
	QCOMPARE(watcher.box(0).text, QString("Firmware updates can only be performed over the USB interface"));
	QVERIFY(ogui->isConnected());
	QCOMPARE(osim->calls("factoryReset").size(), 0);
}

// Tab from the sub-page list once an image is chosen: the end-to-end test counts on it.
void TestFirmware::keyboardOrder(){
	WConfig*	page = start(5);
	ModalWatcher	watcher;
	QStringList	order;

	owatcher = &watcher;
	QVERIFY(QTest::qWaitForWindowExposed(ogui.get()));
	choose(image("update"));
	page->firmwareSelect();
	ogui->activateWindow();
	QVERIFY(QTest::qWaitForWindowActive(ogui.get()));
	page->subPageList()->setFocus();
	QCOMPARE(QApplication::focusWidget(), page->subPageList());
	order = tabOrder(8);
	QCOMPARE(order, QStringList({ "?", "Firmware file", "Force update when versions the same", "Upload firmware",
		"Upload Cpu firmware", "Upload Wifi firmware", "Upload Fpga firmware", "Reboot" }));
}

KALTRION_QTEST_MAIN(TestFirmware)
#include "tst_firmware.moc"
