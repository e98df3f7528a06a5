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
#include "GuiBench.h"
#include "pages/WConfigChans.h"
#include "pages/WStatus.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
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

void report(const char* what, const std::vector<double>& ms, double calls){
	Spread	s = spread(ms);

	printf("%-38s %9.2f %9.2f %9.2f   %6.1f\n", what, s.min, s.median, s.max, calls);
}

}

int main(int argc, char** argv){
	int		reps = (argc > 1) ? atoi(argv[1]) : 20;
	QTemporaryDir	home;
	std::vector<std::unique_ptr<CallLogSim>>	sims;

	guiBenchEnv(home);
	QApplication	app(argc, argv);

	for(int k = 0; k < 8; k++){
		sims.emplace_back(new CallLogSim());
		if(!sims.back()->start(QString("127.21.200.%1").arg(k + 1))){
			fprintf(stderr, "gui_pages_bench: kaltrion-sim did not start (run in a network namespace, see the file comment)\n");
			return 1;
		}
	}

	printf("%-38s %9s %9s %9s   %6s\n", "(ms, over repetitions)", "min", "median", "max", "calls");
	for(int units : { 2, 8 }){
		QStringList	urls;

		for(int k = 0; k < units; k++)
			urls << sims[k]->url();
		storeUnits(urls, true);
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
			s->callsSince();
		for(int r = 0; r < reps; r++){
			t.start();
			chans->save();
			save.push_back(t.nsecsElapsed() / 1e6);
		}
		for(auto& s : sims)
			saveCalls += s->callsSince();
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
			tickCalls += s->callsSince();

		snprintf(name, sizeof(name), "Channel Config Save, %d units (%d ch)", units, int(gui->control().ochannelConfigs.size()));
		report(name, save, double(saveCalls) / reps);
		snprintf(name, sizeof(name), "  of it: the table rebuilt (Cancel)");
		report(name, rebuild, 0);
		snprintf(name, sizeof(name), "Status tick, %d units", units);
		report(name, tick, double(tickCalls) / reps);
	}
	return 0;
}
