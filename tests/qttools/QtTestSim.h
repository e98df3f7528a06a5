/*******************************************************************************
 *	QtTestSim.h	A kaltrion-sim program for the GUI's QtTest programs
 *******************************************************************************
 *
 * The program on a loopback address of the test's choosing (run the tests in a
 * network namespace of their own or on addresses no one else uses), reached
 * over TCP; the destructor ends it. Started with "--log-messages" it prints
 * each text message it receives: messages() and wait() read them. Started
 * with "--log-calls" it prints every call it serves: calls() and waitCalls()
 * read them (the line format is simCallLogLine's in sim/SimTexts.h). Only
 * whole lines are read: a line the program is still writing is not seen yet.
 *
 * The program's output goes to a temporary file, not a pipe: a page test that
 * blocks the event loop through many unit calls (a long download) would let
 * a pipe fill, and the program writes a call's line before its reply. Its
 * standard error goes to a second one: errors() reads it, and the destructor
 * prints it on standard error when the test function that ends it failed
 * (a sim that refused its options or ended early says why there) or when it
 * holds a sanitizer's report (the test's output is where such reports are
 * looked for).
 */
#ifndef QtTestSim_h
#define QtTestSim_h

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QtTest/QtTest>
#include "QtTestEnv.h"
#include <signal.h>
#include <stdio.h>

class QtTestSim {
public:
	/// One served call: "call <time> <name> <result> <arguments>".
	struct Call {
		double		time = 0;	///< When it was served: seconds on CLOCK_MONOTONIC
		QString		name;
		QString		result;		///< The reply's error number, "0" for success; "-" for a one-way call
		bool		served = false;	///< A handler ran (false: refused before it, arguments unknown)
		QJsonObject	args;		///< The inputs by name (records as objects, passwords masked)
	};

	~QtTestSim(){
		freeze(false);
		if(oprocess.state() != QProcess::NotRunning){
			oprocess.terminate();
			if(!oprocess.waitForFinished(10000))
				oprocess.kill();
			oprocess.waitForFinished(10000);
		}
		QByteArray	e = errors();

		if(QTest::currentTestFailed() || sanitizerReport(e)){
			if(!e.isEmpty()){
				// Not through qWarning: a test run with QT_FATAL_WARNINGS would end here.
				fprintf(stderr, "kaltrion-sim on %s, its standard error:\n%s%s", qPrintable(oaddress),
					e.constData(), e.endsWith('\n') ? "" : "\n");
				fflush(stderr);
			}
		}
	}

	/// Starts the program with these extra arguments and environment entries
	/// ("NAME=value"); waits up to 10 s (testDeadlineMs) for its "tcp" line.
	/// The waits below take their deadlines through testDeadlineMs too.
	bool start(const QString& address, QStringList args = {}, const QStringList& env = {}){
		QProcessEnvironment	e = QProcessEnvironment::systemEnvironment();

		for(const QString& kv : env)
			e.insert(kv.section('=', 0, 0), kv.section('=', 1));
		oaddress = address;
		args << "--address" << address << "--no-pty";
		if(!olog.open() || !oerrLog.open())
			return false;
		oprocess.setProcessEnvironment(e);
		oprocess.setStandardOutputFile(olog.fileName());
		oprocess.setStandardErrorFile(oerrLog.fileName());
		oprocess.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", args);
		if(!oprocess.waitForStarted(testDeadlineMs(10000)))
			return false;
		return QTest::qWaitFor([&](){
			lines();
			return oout.contains("tcp ") || (oprocess.state() == QProcess::NotRunning);
		}, testDeadlineMs(10000)) && oout.contains("tcp ");
	}
	QString url() const { return "vrexn://" + oaddress; }

	/// Stops the program (SIGSTOP: its connections stay open, nothing is
	/// answered) or lets it go on (SIGCONT).
	void freeze(bool frozen){
		if((frozen == ofrozen) || (oprocess.state() == QProcess::NotRunning))
			return;
		::kill(pid_t(oprocess.processId()), frozen ? SIGSTOP : SIGCONT);
		ofrozen = frozen;
	}

	/// The texts received so far, as "<source> <text>" with the program's \xHH escapes.
	QStringList messages(){
		QStringList	r;

		for(const QByteArray& line : lines()){
			if(line.startsWith("message "))
				r << QString::fromLatin1(line.mid(8));
		}
		return r;
	}
	/// The calls served so far, all or those of one name.
	QList<Call> calls(const QString& name = QString()){
		QList<Call>	r;

		for(const QByteArray& line : lines()){
			if(!line.startsWith("call "))
				continue;
			QList<QByteArray>	parts = line.split(' ');
			Call			c;
			int			start;

			if(parts.size() < 5)
				continue;
			c.name = QString::fromLatin1(parts[2]);
			if(!name.isEmpty() && (c.name != name))
				continue;
			c.time = parts[1].toDouble();
			c.result = QString::fromLatin1(parts[3]);
			start = 5 + parts[1].size() + 1 + parts[2].size() + 1 + parts[3].size() + 1;
			QJsonDocument d = QJsonDocument::fromJson(line.mid(start));
			c.served = d.isObject();
			c.args = d.object();
			r << c;
		}
		return r;
	}
	/// Waits until the calls of that name (all calls when empty) since the mark include count more.
	bool waitCalls(const QString& name, int mark, int count, int timeoutMs = 10000){
		return QTest::qWaitFor([&](){ return calls(name).size() >= mark + count; }, testDeadlineMs(timeoutMs));
	}
	/// Waits until the texts since the mark include count more.
	bool wait(int mark, int count, int timeoutMs = 10000){
		return QTest::qWaitFor([&](){ return messages().size() >= mark + count; }, testDeadlineMs(timeoutMs));
	}

	/// Whether the text holds the first line of a sanitizer's report.
	static bool sanitizerReport(const QByteArray& text){
		for(const char* mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
					"WARNING: ThreadSanitizer", "Sanitizer:"}){
			if(text.contains(mark))
				return true;
		}
		return false;
	}

	/// What the program has written on its standard error so far.
	QByteArray errors(){
		if(!oerrLog.isOpen())
			return QByteArray();
		oerrLog.seek(0);
		return oerrLog.readAll();
	}

	/// The whole lines the program has printed so far.
	QList<QByteArray> lines(){
		QList<QByteArray>	r;

		// The file is read where the last read ended; a call's line is there once its reply is.
		oout += olog.readAll();
		r = oout.split('\n');
		r.removeLast();		// empty, or a line not yet ended
		return r;
	}

	QProcess	oprocess;
	bool		ofrozen = false;
	QString		oaddress;
	QTemporaryFile	olog;			///< The program's standard output
	QTemporaryFile	oerrLog;		///< Its standard error
	QByteArray	oout;			///< What was read of it
};

#endif
