/*******************************************************************************
 *	GuiBench.h	What the GUI benchmarks share
 *******************************************************************************
 *
 * The program's environment, kaltrion-sim programs beside it, the window's
 * stored units and its connection, a page found by its tab, event-loop waits,
 * paint counts, the main thread's CPU time and the spread of a series of
 * figures. Qt main thread only.
 */
#ifndef GuiBench_h
#define GuiBench_h

#include "Gui.h"
#include "GuiResources.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <stdio.h>
#include <sys/resource.h>
#include <vector>

/// Before the QApplication is made: the offscreen platform unless
/// QT_QPA_PLATFORM says otherwise, the settings store in home, the GUI's
/// compiled-in resources.
inline void guiBenchEnv(const QTemporaryDir& home){
	if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
	guiInitResources();
}

/// Starts kaltrion-sim on address over TCP alone (its error output on ours),
/// with more arguments, and waits up to 10 s for its first line. On failure
/// notes it on stderr under the benchmark's name.
inline bool startSim(QProcess& sim, const char* bench, const QString& address, const QStringList& more = {}){
	sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	sim.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", QStringList({ "--address", address, "--no-pty" }) + more);
	if(sim.waitForReadyRead(10000))
		return true;
	fprintf(stderr, "%s: kaltrion-sim did not start (run in a network namespace, see the file comment)\n", bench);
	return false;
}

inline void stopSim(QProcess& sim){
	sim.terminate();
	sim.waitForFinished(10000);
}

/// One kaltrion-sim over TCP with --log-calls: its output (a line per served
/// call) goes to a temporary file, so that it never waits for this program.
class CallLogSim {
public:
	~CallLogSim(){ stopSim(oprocess); }

	/// Starts it on address and waits up to 10 s for its "tcp" line.
	bool start(const QString& address){
		oaddress = address;
		if(!olog.open())
			return false;
		oprocess.setStandardOutputFile(olog.fileName());
		oprocess.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", { "--address", address, "--no-pty", "--log-calls" });
		if(!oprocess.waitForStarted(10000))
			return false;
		for(int i = 0; i < 1000 && !oout.contains("tcp "); i++){
			QThread::msleep(10);
			oout += olog.readAll();
		}
		return oout.contains("tcp ");
	}
	QString url() const { return "vrexn://" + oaddress; }

	/// The calls served so far, by name.
	std::map<QString, int> calls(){
		std::map<QString, int>	r;

		oout += olog.readAll();
		for(const QByteArray& line : oout.split('\n')){
			if(line.startsWith("call "))
				r[QString::fromLatin1(line.split(' ').value(2))]++;
		}
		return r;
	}
	/// The number of calls served since the last look.
	int callsSince(){
		int	all = 0;
		int	n;

		for(const auto& c : calls())
			all += c.second;
		n = all - olooked;
		olooked = all;
		return n;
	}

	QProcess	oprocess;
	QString		oaddress;
	QTemporaryFile	olog;
	QByteArray	oout;			///< What was read of the log
	int		olooked = 0;		///< Calls counted at the last look
};

/// Fills the window's settings store with exactly these units (each device
/// in its slot, enabled), and "units/unitAutoConnect" when autoConnect.
inline void storeUnits(const QStringList& urls, bool autoConnect = false){
	QSettings	s("Tarq", "Kaltrion-gui");

	s.clear();
	if(autoConnect)
		s.setValue("units/unitAutoConnect", true);
	for(int i = 0; i < urls.size(); i++){
		s.setValue(QString("units/unit%1.device").arg(i), urls[i]);
		s.setValue(QString("units/unit%1.enabled").arg(i), true);
	}
	s.sync();
}

/// Shows the window and connects its units; false, noted on stderr under the
/// benchmark's name, when none connected.
inline bool showConnected(Gui* gui, const char* bench){
	gui->show();
	gui->unitsConnect(true);
	if(gui->isConnected())
		return true;
	fprintf(stderr, "%s: no unit connected\n", bench);
	return false;
}

/// The window's page of class P with that tab title, or null.
template <class P> P* pageTitled(Gui* gui, const QString& title){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(gui->tabs()->tabText(i) == title)
			return qobject_cast<P*>(gui->tabs()->widget(i));
	}
	return 0;
}

/// Runs the event loop for ms, letting it sleep while it has nothing to do.
inline void pump(int ms){
	QEventLoop	loop;

	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

/// Runs the event loop for ms, polling it without pause as a busy window does.
inline void spin(int ms){
	QElapsedTimer	t;

	t.start();
	while(t.elapsed() < ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/// Runs the event loop (sleeping while it has nothing to do) until the
/// condition holds, checked every pollMs, or ms have passed; the condition then.
template <class Cond> bool waitFor(Cond cond, int ms, int pollMs = 10){
	QEventLoop	loop;
	QTimer		check;
	QElapsedTimer	t;

	t.start();
	QObject::connect(&check, &QTimer::timeout, [&](){
		if(cond() || (t.elapsed() >= ms))
			loop.quit();
	});
	check.start(pollMs);
	if(!cond())
		loop.exec();
	return cond();
}

/// Counts the paint events of the widgets it filters.
class PaintCounter : public QObject {
public:
	quint64		opaints = 0;
protected:
	bool eventFilter(QObject*, QEvent* e) override {
		if(e->type() == QEvent::Paint)
			opaints++;
		return false;
	}
};

/// CPU seconds the calling thread has used.
inline double threadCpu(){
	struct rusage	r;

	getrusage(RUSAGE_THREAD, &r);
	return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

/// The least, middle (the upper one of an even count) and greatest of a series; zeros when empty.
struct Spread {
	double	min, median, max;
};

inline Spread spread(std::vector<double> v){
	if(v.empty())
		return { 0, 0, 0 };
	std::sort(v.begin(), v.end());
	return { v.front(), v[v.size() / 2], v.back() };
}

#endif
