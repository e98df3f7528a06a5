/*******************************************************************************
 *	QtTestEnv.cpp	Private environment of Qt test programs
 *******************************************************************************
 */
#include "QtTestEnv.h"
#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

QtTestEnv::QtTestEnv(){
	char		tmpl[] = "/tmp/kaltrion-qtest-XXXXXX";
	const char*	dirs[][2] = {
		{ "HOME", "/home" }, { "XDG_CONFIG_HOME", "/config" }, { "XDG_DATA_HOME", "/data" },
		{ "XDG_CACHE_HOME", "/cache" }, { "XDG_RUNTIME_DIR", "/runtime" }
	};

	if(!mkdtemp(tmpl)){
		perror("QtTestEnv: mkdtemp");
		abort();
	}
	oroot = tmpl;
	for(auto& d : dirs){
		QByteArray	path = (oroot + d[1]).toLocal8Bit();
		// The runtime folder must be the user's alone, or Qt warns.
		mkdir(path.constData(), 0700);
		setenv(d[0], path.constData(), 1);
	}
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

QtTestEnv::~QtTestEnv(){
	const char*	keep = getenv("KALTRION_QTEST_KEEP");

	if(!keep || strcmp(keep, "1"))
		QDir(oroot).removeRecursively();
}

QString testScreenshot(QWidget* widget, const QString& name){
	QString	dir = QString(KALTRION_BINARY_DIR "/test-artifacts/") + QCoreApplication::applicationName();
	QString	path = dir + "/" + name + ".png";

	if(!QDir().mkpath(dir) || !widget->grab().save(path))
		return QString();
	return path;
}

StdoutCapture::StdoutCapture(){
	ofile.open();
	fflush(stdout);
	osaved = dup(1);
	dup2(ofile.handle(), 1);
}

StdoutCapture::~StdoutCapture(){
	end();
}

QByteArray StdoutCapture::end(){
	if(osaved >= 0){
		fflush(stdout);
		dup2(osaved, 1);
		close(osaved);
		osaved = -1;
	}
	QFile	f(ofile.fileName());
	f.open(QIODevice::ReadOnly);
	return f.readAll();
}

QList<QByteArray> StdoutCapture::lines(const char* text){
	QList<QByteArray>	r;

	for(const QByteArray& l : end().split('\n')){
		if(l.contains(text))
			r << l;
	}
	return r;
}

static QtMessageHandler	previousHandler = 0;

static void failingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message){
	if(previousHandler)
		previousHandler(type, context, message);
	if(((type == QtWarningMsg) || (type == QtCriticalMsg))
	    && !message.startsWith("This plugin does not support"))
		QTest::qFail(qPrintable("Qt warning: " + message), context.file ? context.file : "", context.line);
}

void failOnQtWarnings(){
	QtMessageHandler	current = qInstallMessageHandler(failingHandler);

	if(current != failingHandler)
		previousHandler = current;
}
