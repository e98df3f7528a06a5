/*******************************************************************************
 *	QtTestEnv.h	Main function and private environment of Qt test programs
 *******************************************************************************
 *
 * KALTRION_QTEST_MAIN(TestClass) is QTEST_MAIN for the project's Qt tests: before
 * the application object exists it gives the program a private HOME and XDG
 * folders (so settings of one test never reach another or the user's own) and
 * picks the offscreen platform unless QT_QPA_PLATFORM says otherwise. The
 * folders are removed at exit; KALTRION_QTEST_KEEP=1 keeps them. Pictures that
 * testScreenshot saves stay in the build folder as test artefacts.
 */
#ifndef QTTESTENV_H
#define QTTESTENV_H	1

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryFile>
#include <QtTest>

class QtTestEnv {
public:
			QtTestEnv();
			~QtTestEnv();
	QString		root() const { return oroot; }		///< The private folder
private:
	QString		oroot;
};

/// A wait's deadline of ms milliseconds as this build needs it: three times as
/// long in sanitizer builds, which run the GUI several times slower. Deadlines
/// only guard against a hang; no test measures time with them.
constexpr int testDeadlineMs(int ms){
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	return 3 * ms;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
	return 3 * ms;
#else
	return ms;
#endif
#else
	return ms;
#endif
}

/// From the call on, every Qt warning or critical message fails the running test
/// function (the message is logged as usual), except the offscreen platform's
/// notes that it lacks window-manager features ("This plugin does not support
/// ..."). Call it from initTestCase(): QtTest installs its own message handler
/// when the run starts, and this one goes in front of it. Where a test must see
/// no window at all, QT_FATAL_WARNINGS=1 (kaltrion_qt_test FATAL_WARNINGS) ends
/// the program at the first warning instead.
void		failOnQtWarnings();

/// Saves a picture of the widget (QWidget::grab) as
/// <build>/test-artifacts/<program>/<name>.png and returns the path ("" on failure).
QString		testScreenshot(QWidget* widget, const QString& name);

/// What the program writes on standard output while it is alive (or until end()).
class StdoutCapture {
public:
			StdoutCapture();
			~StdoutCapture();
	/// Gives standard output back; all that was written to it meanwhile.
	QByteArray	end();
	/// end(), then the lines that contain text.
	QList<QByteArray>	lines(const char* text);
private:
	QTemporaryFile	ofile;
	int		osaved = -1;
};

#define KALTRION_QTEST_MAIN(TestObject) \
	int main(int argc, char** argv){ \
		QtTestEnv	env; \
		QApplication	app(argc, argv); \
		app.setAttribute(Qt::AA_Use96Dpi, true); \
		TestObject	test; \
		QTEST_SET_MAIN_SOURCE_PATH \
		return QTest::qExec(&test, argc, argv); \
	}

#endif
