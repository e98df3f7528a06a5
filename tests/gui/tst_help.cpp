// The on-line manual: the help window reads the built collection beside the program (this test
// program has a folder of its own, into which it copies the built manual), opens the pages'
// sections from their help buttons, keeps links inside the manual in the window and hands other
// links to the system; a missing collection is not created.
#include "GuiResources.h"
#include "dialogs/WHelp.h"
#include "QtTestEnv.h"
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

const QStringList	anchors = {
	"Kaltrion Status", "Units Configuration", "Measurement Configuration",
	"Measurement File Save Config", "Kaltrion-407k General Configuration", "AWG Config",
	"Kaltrion-407k Alarms", "Kaltrion-407k MQTT", "Kaltrion-407k Network Config",
	"Kaltrion-407k Wifi Config", "Kaltrion-407k Firmware", "Channels Configuration",
	"Data Logging", "Graphs", "Processed Data",
};

QString besideProgram(const QString& name){
	return QCoreApplication::applicationDirPath() + "/" + name;
}

}

// Takes the URLs the window hands to the system.
class UrlCatcher : public QObject {
	Q_OBJECT
public:
	QList<QUrl>	urls;
public slots:
	void		open(const QUrl& url){ urls << url; }
};

class TestHelp : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void missingCollectionIsNotCreated();
	void readsTheManual();
	void helpButtonsOpenTheirSections();
	void linksInsideStayOthersGoOut();
	void doesNotKeepTheProgramAlive();
};

void TestHelp::initTestCase(){
	guiInitResources();
	QFile::remove(besideProgram("kaltrion.qhc"));
	QFile::remove(besideProgram("kaltrion.qch"));
}

void TestHelp::missingCollectionIsNotCreated(){
	WHelp	help(0);

	help.init();
	QVERIFY(!QFile::exists(WHelp::collectionFile()));
	QCOMPARE(WHelp::collectionFile(), besideProgram("kaltrion.qhc"));
	QCOMPARE(QString(help.homePage().retStr()), QString("qthelp://" KALTRION_HELP_NAMESPACE "/doc/Kaltrion-gui-manual.html"));
	QCOMPARE(help.toPlainText(), QString());
	QCOMPARE(help.size(), QSize(800, 600));
	QCOMPARE(help.windowTitle(), QString("Kaltrion-gui - Help"));
	// A section of no page leaves an empty window, nothing worse.
	help.showPage("Units Configuration");
	QVERIFY(help.isVisible());
}

void TestHelp::readsTheManual(){
	for(const char* f : { "kaltrion.qhc", "kaltrion.qch" })
		QVERIFY(QFile::copy(QString(KALTRION_BINARY_DIR "/gui/") + f, besideProgram(f)));
	WHelp	help(0);

	help.init();
	QCOMPARE(help.source().toString(), QString(help.homePage().retStr()));
	QVERIFY2(help.toPlainText().startsWith("Kaltrion-gui manual"), qPrintable(help.toPlainText().left(80)));
	for(const QString& a : anchors)
		QVERIFY2(help.toPlainText().contains(a), qPrintable(a));
}

void TestHelp::helpButtonsOpenTheirSections(){
	WHelp	help(0);
	QWidget	page;
	int	last = 0;

	help.init();
	for(const QString& a : anchors){
		WHelpButton	button(&help, a, &page);

		QCOMPARE(button.size(), QSize(18, 18));
		QVERIFY(button.text().isEmpty());
		QVERIFY(!button.icon().isNull());
		help.hide();
		QTest::mousePress(&button, Qt::LeftButton);
		QTest::mouseRelease(&button, Qt::LeftButton);
		QVERIFY(help.isVisible());
		QCOMPARE(help.source().adjusted(QUrl::RemoveFragment).toString(), QString(help.homePage().retStr()));
		QCOMPARE(help.source().fragment(), a);
		// Sections follow each other down the page: the window scrolls on.
		int	at = help.verticalScrollBar()->value();
		QVERIFY2(at > 0 && at >= last, qPrintable(QString("%1 at %2 after %3").arg(a).arg(at).arg(last)));
		last = at;
	}
	help.showPage("Units Configuration");
	testScreenshot(&help, "units_configuration");
}

void TestHelp::linksInsideStayOthersGoOut(){
	WHelp		help(0);
	UrlCatcher	catcher;
	QString		home;

	QDesktopServices::setUrlHandler("https", &catcher, "open");
	QDesktopServices::setUrlHandler("qthelp", &catcher, "open");
	help.init();
	help.show();
	home = help.homePage().retStr();

	// The contents list at the top links to the sections with "#" links.
	emit help.anchorClicked(QUrl(home + "#AWG Config"));
	QCOMPARE(help.source().fragment(), QString("AWG Config"));
	QVERIFY(help.verticalScrollBar()->value() > 0);
	emit help.anchorClicked(QUrl("#Graphs"));
	QCOMPARE(help.source().fragment(), QString("Graphs"));
	QCOMPARE(help.source().scheme(), QString("qthelp"));

	// A web link goes to the system's browser and leaves the window as it was.
	emit help.anchorClicked(QUrl("https://example.org/kaltrion"));
	QCOMPARE(catcher.urls, QList<QUrl>{ QUrl("https://example.org/kaltrion") });
	QCOMPARE(help.source().fragment(), QString("Graphs"));
	QDesktopServices::unsetUrlHandler("https");
	QDesktopServices::unsetUrlHandler("qthelp");
}

void TestHelp::doesNotKeepTheProgramAlive(){
	WHelp	help(0);

	QVERIFY(!help.testAttribute(Qt::WA_QuitOnClose));
	QVERIFY(!help.openExternalLinks());
}

KALTRION_QTEST_MAIN(TestHelp)
#include "tst_help.moc"
