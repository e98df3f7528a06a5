/*******************************************************************************
 *	QtTestSim.h	A kaltrion-sim program for the GUI's QtTest programs
 *******************************************************************************
 *
 * The program on a loopback address of the test's choosing (run the tests in a
 * network namespace of their own or on addresses no one else uses), reached
 * over TCP; the destructor ends it. Started with "--log-messages" it prints
 * each text message it receives: messages() and wait() read them.
 */
#ifndef QtTestSim_h
#define QtTestSim_h

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest/QtTest>

class QtTestSim {
public:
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

		oout += oprocess.readAllStandardOutput();
		for(const QByteArray& line : oout.split('\n')){
			if(line.startsWith("message "))
				r << QString::fromLatin1(line.mid(8));
		}
		return r;
	}
	/// Waits until the texts since the mark include count more.
	bool wait(int mark, int count, int timeoutMs = 10000){
		return QTest::qWaitFor([&](){ return messages().size() >= mark + count; }, timeoutMs);
	}

	QProcess	oprocess;
	QString		oaddress;
	QByteArray	oout;
};

#endif
