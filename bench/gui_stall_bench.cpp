/*******************************************************************************
 *	gui_stall_bench.cpp	The main window against a unit that stops answering
 *******************************************************************************
 *
 * The main window (offscreen) connected to one kaltrion-sim, which is then
 * stopped with SIGSTOP (its connection stays up, nothing is answered): for
 * each row (nothing done with the Units page, the Status page or the Config
 * page shown; Run pressed; Stop pressed during a run; the measurement "Save")
 * the longest gap between two turns of the main thread's event loop over a
 * window of seconds, and when the window gave the units up, the seconds from
 * the silence to that. A thread of its own lets the unit go on (SIGCONT) at the
 * window's end, so that a window blocked in a unit call comes back then: a
 * stall as long as the window is cut by it. Prints min / median / max over
 * the repetitions.
 * Run it in a private network namespace (it starts kaltrion-sim on 127.35.200.1):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_stall_bench [repetitions] [window-seconds]'
 */
#include "Gui.h"
#include "GuiBench.h"
#include "pages/WConfig.h"
#include "pages/WStatus.h"
#include "pages/WUnits.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <signal.h>
#include <stdio.h>
#include <thread>
#include <vector>

namespace {

const char	bench[] = "gui_stall_bench";

enum Row { Idle, StatusShown, ConfigShown, RunPressed, StopPressed, SavePressed, rowsNum };
const char*	rowNames[rowsNum] = { "nothing, Units page shown", "Status page shown", "Config page shown",
	"Run pressed", "Stop pressed during a run", "measurement Save" };

template <class T> T* pageOf(Gui* gui){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(T* p = qobject_cast<T*>(gui->tabs()->widget(i)))
			return p;
	}
	return 0;
}

QPushButton* measurementButton(Gui* gui, const QString& text){
	for(QPushButton* b : gui->configPage()->subPages()->widget(0)->findChildren<QPushButton*>()){
		if(b->text() == text)
			return b;
	}
	return 0;
}

// A unit call of the window's is out.
bool callOut(Gui* gui){
	return gui->unitCallOut();
}

class Result {
public:
	double		stallMs = 0;
	double		givenUpS = -1;		///< -1: not given up in the window
};

// One row: a fresh window and unit.
Result runRow(Row row, int windowMs){
	QProcess		sim;
	Result			r;

	if(!startSim(sim, bench, "127.35.200.1"))
		return r;
	storeUnits({ "vrexn://127.35.200.1" }, true);

	std::unique_ptr<Gui>	gui(new Gui());
	Gui*			g = gui.get();

	gui->init("Kaltrion", "", false, false, "");
	gui->show();
	pump(300);
	if(!gui->isConnected()){
		fprintf(stderr, "%s: not connected\n", bench);
		stopSim(sim);
		return r;
	}
	if(row == StatusShown)
		gui->tabs()->setCurrentWidget(pageOf<WStatus>(g));
	if(row == ConfigShown || row == SavePressed)
		gui->tabs()->setCurrentWidget(gui->configPage());
	if(row == StopPressed)
		gui->run(false);
	pump(1500);

	QElapsedTimer	clock;
	qint64		last = 0;
	qint64		longest = 0;
	QTimer		probe;
	pid_t		pid = pid_t(sim.processId());
	bool		done = (row < RunPressed);

	QObject::connect(&probe, &QTimer::timeout, [&](){
		qint64	now = clock.elapsed();

		longest = std::max(longest, now - last);
		last = now;
		if((r.givenUpS < 0) && !g->isConnected())
			r.givenUpS = now / 1000.0;
	});
	// Boxes (the lost-unit box, a failed Run's) are answered at once.
	QTimer		boxes;

	QObject::connect(&boxes, &QTimer::timeout, [](){
		if(QWidget* w = QApplication::activeModalWidget())
			QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
	});
	boxes.start(100);

	std::thread	release;

	// The unit falls silent; an action is taken just after, once no poll is
	// out, as a click would be (the window holds input until then).
	auto	silence = [&](){
		kill(pid, SIGSTOP);
		clock.start();
		probe.start(10);
		release = std::thread([pid, windowMs](){
			std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
			kill(pid, SIGCONT);
		});
	};
	QTimer	act;

	QObject::connect(&act, &QTimer::timeout, g, [&, g](){
		if(callOut(g))
			return;
		act.stop();
		silence();
		switch(row){
		case RunPressed:	g->run(false);	break;
		case StopPressed:	g->doStop();	break;
		case SavePressed:	measurementButton(g, "Save")->click();	break;
		default:		break;
		}
		done = true;
	});
	if(row < RunPressed)
		silence();
	else
		act.start(5);
	waitFor([&](){ return clock.isValid(); }, 10000);
	while(clock.elapsed() < windowMs)
		pump(50);
	waitFor([&](){ return done; }, 120000);
	release.join();
	probe.stop();
	r.stallMs = double(longest);
	if(gui->isRunning())
		gui->doStop();
	gui.reset();
	stopSim(sim);
	return r;
}

}

int main(int argc, char** argv){
	QTemporaryDir	home;

	guiBenchEnv(home);

	QApplication	app(argc, argv);
	int		reps = (argc > 1) ? std::max(1, atoi(argv[1])) : 3;
	int		windowS = (argc > 2) ? std::max(3, atoi(argv[2])) : 12;

	printf("%s: the unit stopped for %d s; longest main-thread stall in ms (min / median / max of %d),\n"
		"seconds from the silence to the units given up\n", bench, windowS, reps);
	printf("%-30s %9s %9s %9s   %s\n", "row", "min", "median", "max", "given up (s)");
	for(int row = 0; row < rowsNum; row++){
		std::vector<double>	stalls;
		std::vector<double>	givenUp;

		for(int k = 0; k < reps; k++){
			Result	r = runRow(Row(row), windowS * 1000);

			stalls.push_back(r.stallMs);
			if(r.givenUpS >= 0)
				givenUp.push_back(r.givenUpS);
		}

		Spread	s = spread(stalls);

		printf("%-30s %9.0f %9.0f %9.0f   ", rowNames[row], s.min, s.median, s.max);
		if(givenUp.empty())
			printf("not in the window\n");
		else {
			Spread	u = spread(givenUp);

			printf("%.1f / %.1f / %.1f (%zu of %d)\n", u.min, u.median, u.max, givenUp.size(), reps);
		}
		fflush(stdout);
	}
	return 0;
}
