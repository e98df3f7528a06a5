/*******************************************************************************
 *	gui_pages_bench.cpp	The Channel Config page's Save and the Status page's tick
 *******************************************************************************
 *
 * The main window (offscreen) against 2 and then 8 simulated units: the time
 * of the Channel Config page's "Save" (one call per channel, then the window's
 * update of every page, which rebuilds the table; the rebuild alone is
 * timed too), and of one refresh of the
 * Status page, with the unit calls each makes (counted from the units' call
 * logs). Prints min / median / max in ms over the repetitions.
 * Run it in a private network namespace (it starts kaltrion-sim on 127.21.200.x):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_pages_bench [repetitions]'
 */
#include "Gui.h"
#include "GuiResources.h"
#include "WConfigChans.h"
#include "WStatus.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <stdio.h>
#include <vector>

using namespace KaltrionApi;

namespace {

template <class T> T* pageOf(Gui* gui){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(T* p = qobject_cast<T*>(gui->tabs()->widget(i)))
			return p;
	}
	return 0;
}

// One kaltrion-sim; its output (one line per served call) goes to a file, so
// that it never waits for this program to read.
class Sim {
public:
	~Sim(){
		oprocess.terminate();
		oprocess.waitForFinished(10000);
	}
	bool start(const QString& address, const QString& log){
		oaddress = address;
		olog.setFileName(log);
		oprocess.setStandardOutputFile(log);
		oprocess.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", { "--address", address, "--no-pty", "--log-calls" });
		if(!olog.open(QIODevice::ReadOnly))
			return false;
		for(int i = 0; i < 100 && !oout.contains("tcp "); i++){
			oprocess.waitForFinished(100);
			oout += olog.readAll();
		}
		return oout.contains("tcp ");
	}
	/// Calls served since the last look (their log lines).
	int calls(){
		int	n;

		oout += olog.readAll();
		n = oout.count("\ncall ");
		oout = oout.mid(oout.lastIndexOf('\n'));
		return n;
	}
	QProcess	oprocess;
	QString		oaddress;
	QFile		olog;
	QByteArray	oout;
};

void report(const char* what, std::vector<double> ms, double calls){
	std::sort(ms.begin(), ms.end());
	printf("%-38s %9.2f %9.2f %9.2f   %6.1f\n", what, ms.front(), ms[ms.size() / 2], ms.back(), calls);
}

}

int main(int argc, char** argv){
	int		reps = (argc > 1) ? atoi(argv[1]) : 20;
	QTemporaryDir	home;
	std::vector<std::unique_ptr<Sim>>	sims;

	if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
	guiInitResources();
	QApplication	app(argc, argv);

	for(int k = 0; k < 8; k++){
		sims.emplace_back(new Sim());
		if(!sims.back()->start(QString("127.21.200.%1").arg(k + 1), home.filePath(QString("sim%1.log").arg(k)))){
			fprintf(stderr, "gui_pages_bench: kaltrion-sim did not start (run in a network namespace, see the file comment)\n");
			return 1;
		}
	}

	printf("%-38s %9s %9s %9s   %6s\n", "(ms, over repetitions)", "min", "median", "max", "calls");
	for(int units : { 2, 8 }){
		{
			QSettings	s("Tarq", "Kaltrion-gui");

			s.clear();
			s.setValue("units/unitAutoConnect", true);
			for(int k = 0; k < units; k++){
				s.setValue(QString("units/unit%1.device").arg(k), "vrexn://" + sims[k]->oaddress);
				s.setValue(QString("units/unit%1.enabled").arg(k), true);
			}
		}
		std::unique_ptr<Gui>	gui(new Gui());

		gui->init("Kaltrion", "", false, false, "");
		if(!gui->isConnected()){
			fprintf(stderr, "gui_pages_bench: the units did not connect\n");
			return 1;
		}
		WConfigChans*		chans = pageOf<WConfigChans>(gui.get());
		WStatus*		status = pageOf<WStatus>(gui.get());
		std::vector<double>	save;
		std::vector<double>	tick;
		std::vector<double>	rebuild;
		int			saveCalls = 0;
		int			tickCalls = 0;
		QElapsedTimer		t;
		char			name[64];

		for(auto& s : sims)
			s->calls();
		for(int r = 0; r < reps; r++){
			t.start();
			chans->save();
			save.push_back(t.nsecsElapsed() / 1e6);
		}
		for(auto& s : sims)
			saveCalls += s->calls();
		for(int r = 0; r < reps; r++){
			t.start();
			chans->update();
			rebuild.push_back(t.nsecsElapsed() / 1e6);
		}
		for(int r = 0; r < reps; r++){
			t.start();
			status->update();
			tick.push_back(t.nsecsElapsed() / 1e6);
		}
		for(auto& s : sims)
			tickCalls += s->calls();

		snprintf(name, sizeof(name), "Channel Config Save, %d units (%d ch)", units, int(gui->control().ochannelConfigs.size()));
		report(name, save, double(saveCalls) / reps);
		snprintf(name, sizeof(name), "  of it: the table rebuilt (Cancel)");
		report(name, rebuild, 0);
		snprintf(name, sizeof(name), "Status tick, %d units", units);
		report(name, tick, double(tickCalls) / reps);
	}
	return 0;
}
