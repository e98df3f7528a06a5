/*******************************************************************************
 *	QtTestSim.h	A kaltrion-sim program for the GUI's QtTest programs
 *******************************************************************************
 *
 * The program on a loopback address of the test's choosing (run the tests in a
 * network namespace of their own or on addresses no one else uses), reached
 * over TCP; the destructor ends it. Started with "--log-messages" it prints
 * each text message it receives: messages() and wait() read them. Started
 * with "--log-calls" it prints every call it serves: calls() and waitCalls()
 * read them (the line format is simCallLogLine's in sim/SimUnit.h). Only
 * whole lines are read: a line the program is still writing is not seen yet.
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
#include <QtTest/QtTest>

class QtTestSim {
public:
	/// One served call: "call <name> <result> <arguments>".
	struct Call {
		QString		name;
		QString		result;		///< The reply's error number, "0" for success; "-" for a one-way call
		bool		served = false;	///< A handler ran (false: refused before it, arguments unknown)
		QJsonObject	args;		///< The inputs by name (records as objects, passwords masked)
	};

	~QtTestSim(){
		if(oprocess.state() != QProcess::NotRunning){
			oprocess.terminate();
			if(!oprocess.waitForFinished(10000))
				oprocess.kill();
			oprocess.waitForFinished(10000);
		}
	}

	/// Starts the program with these extra arguments and environment entries
	/// ("NAME=value"); waits up to 10 s for its "tcp" line.
	bool start(const QString& address, QStringList args = {}, const QStringList& env = {}){
		QProcessEnvironment	e = QProcessEnvironment::systemEnvironment();

		for(const QString& kv : env)
			e.insert(kv.section('=', 0, 0), kv.section('=', 1));
		oaddress = address;
		args << "--address" << address << "--no-pty";
		oprocess.setProcessEnvironment(e);
		oprocess.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", args);
		for(int i = 0; i < 100 && !oout.contains("tcp "); i++){
			oprocess.waitForReadyRead(100);
			oout += oprocess.readAllStandardOutput();
			if(oprocess.state() == QProcess::NotRunning)
				return false;
		}
		return oout.contains("tcp ");
	}
	QString url() const { return "vrexn://" + oaddress; }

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

			if(parts.size() < 4)
				continue;
			c.name = QString::fromLatin1(parts[1]);
			c.result = QString::fromLatin1(parts[2]);
			start = 5 + parts[1].size() + 1 + parts[2].size() + 1;
			QJsonDocument d = QJsonDocument::fromJson(line.mid(start));
			c.served = d.isObject();
			c.args = d.object();
			if(name.isEmpty() || (c.name == name))
				r << c;
		}
		return r;
	}
	/// Waits until the calls of that name (all calls when empty) since the mark include count more.
	bool waitCalls(const QString& name, int mark, int count, int timeoutMs = 10000){
		return QTest::qWaitFor([&](){ return calls(name).size() >= mark + count; }, timeoutMs);
	}
	/// Waits until the texts since the mark include count more.
	bool wait(int mark, int count, int timeoutMs = 10000){
		return QTest::qWaitFor([&](){ return messages().size() >= mark + count; }, timeoutMs);
	}

	/// The whole lines the program has printed so far.
	QList<QByteArray> lines(){
		QList<QByteArray>	r;

		// What the program has written so far, also when no event loop ran since: a call's
		// line is written before its reply leaves.
		while(oprocess.waitForReadyRead(0))
			;
		oout += oprocess.readAllStandardOutput();
		r = oout.split('\n');
		r.removeLast();		// empty, or a line not yet ended
		return r;
	}

	QProcess	oprocess;
	QString		oaddress;
	QByteArray	oout;
};

#endif
