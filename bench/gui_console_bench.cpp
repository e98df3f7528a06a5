/*******************************************************************************
 *	gui_console_bench.cpp	The Debug page's console under a stream of unit texts
 *******************************************************************************
 *
 * One simulated unit pushing text messages (default 1,000 a second of 80 bytes,
 * each one line with control sequences: colour, TAB, erase to the end of the
 * line, CR LF) to the main window built with -dev, its Debug page shown
 * (offscreen unless QT_QPA_PLATFORM says otherwise). Prints:
 *   - console lines shown per second against messages pushed per second, and
 *     messages the controller dropped;
 *   - the main thread's event-loop latency (a queued call's wait, probed every
 *     2 ms) while connected and idle, and while the texts stream, with the
 *     ratio of their 99th percentiles;
 *   - what the main thread spends on them, measured on the shown page before
 *     the stream: one putData of such a text (100 lines kept, the oldest
 *     dropped), and one repaint of the console.
 * Run it in a private network namespace (it starts kaltrion-sim on 127.18.200.1):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_console_bench [seconds [rate [length]]]'
 */
#include "controls/Console.h"
#include "Gui.h"
#include "GuiBench.h"
#include "pages/WDebug.h"
#include "GuiLatencyProbe.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <stdio.h>
#include <vector>

// A text like the simulated unit's pushed ones: colour, TAB, letters, reset,
// erase to the end of the line, CR LF; length bytes in all.
static QByteArray pushedLike(int length){
	QByteArray	t = "\033[32msim 0000000001\t";
	QByteArray	end = "\033[0m\033[K\r\n";

	while(t.size() + end.size() < length)
		t.append(char('a' + t.size() % 26));
	return t + end;
}

int main(int argc, char** argv){
	int		seconds = (argc > 1) ? atoi(argv[1]) : 10;
	int		rate = (argc > 2) ? atoi(argv[2]) : 1000;
	int		length = (argc > 3) ? atoi(argv[3]) : 80;
	const int	idleMs = seconds * 1000;
	QTemporaryDir	home;
	QProcess	sim;

	guiBenchEnv(home);
	QApplication	app(argc, argv);

	// The texts begin well after the window has connected and measured idle.
	if(!startSim(sim, "gui_console_bench", "127.18.200.1", { "--message-rate", QString::number(rate),
			"--message-length", QString::number(length), "--message-after-ms", QString::number(idleMs + 4000) }))
		return 1;
	storeUnits({ "vrexn://127.18.200.1" });

	Gui*		gui = new Gui();
	Control&	c = gui->control();
	Probe		idle;
	Probe		busy;

	gui->init("Kaltrion", "", false, true, "x");
	WDebug*		page = qobject_cast<WDebug*>(gui->debugPage());
	Console*	console = page->console();

	gui->resize(1100, 750);
	if(!showConnected(gui, "gui_console_bench"))
		return 1;
	gui->tabs()->setCurrentWidget(page);
	waitFor([&](){ return console->isVisible() && console->viewport()->updatesEnabled(); }, 5000);

	// The work of one text and of one repaint, alone.
	std::vector<double>	putCosts;
	std::vector<double>	paintCosts;
	QByteArray		text = pushedLike(length);
	for(int i = 0; i < 2000; i++){
		QElapsedTimer	p;
		p.start();
		console->putData(text);
		putCosts.push_back(p.nsecsElapsed() / 1000.0);
	}
	waitFor([&](){ return console->viewport()->updatesEnabled(); }, 5000);
	for(int i = 0; i < 100; i++){
		QElapsedTimer	p;
		p.start();
		console->viewport()->repaint();
		paintCosts.push_back(p.nsecsElapsed() / 1000.0);
	}
	console->clear();
	quint64		calibrated = console->linesBegun();

	PaintCounter	paints;
	console->viewport()->installEventFilter(&paints);

	idle.start();
	waitFor([&](){ return false; }, idleMs);
	idle.stop();
	if(!waitFor([&](){ return console->linesBegun() > calibrated; }, 20000)){
		fprintf(stderr, "gui_console_bench: no text came\n");
		return 1;
	}

	quint64		lines0 = console->linesBegun();
	quint64		paints0 = paints.opaints;
	BUInt		dropped0 = c.messagesDropped();
	QElapsedTimer	t;

	busy.start();
	t.start();
	waitFor([&](){ return false; }, seconds * 1000);
	double		elapsed = t.nsecsElapsed() / 1e9;
	quint64		lines = console->linesBegun() - lines0;
	quint64		painted = paints.opaints - paints0;
	busy.stop();
	waitFor([&](){ return false; }, 50);

	double	idle99 = percentile(idle.olatencies, 99);
	double	busy99 = percentile(busy.olatencies, 99);

	printf("gui_console_bench: one unit pushing %d texts/s of %d bytes for %d s to the Debug page (%s)\n",
		rate, length, seconds, qgetenv("QT_QPA_PLATFORM").constData());
	printf("console lines shown:          %.0f/s of %d/s pushed (%llu lines in %.2f s; target all)\n",
		lines / elapsed, rate, (unsigned long long)lines, elapsed);
	printf("texts dropped by the window:  %u\n", c.messagesDropped() - dropped0);
	printf("console repaints:             %.1f/s\n", painted / elapsed);
	printf("event-loop latency idle:      p50 %7.1f us  p99 %7.1f us  (%zu probes)\n",
		percentile(idle.olatencies, 50), idle99, idle.olatencies.size());
	printf("event-loop latency streaming: p50 %7.1f us  p99 %7.1f us  max %7.1f us  (%zu probes)\n",
		percentile(busy.olatencies, 50), busy99, percentile(busy.olatencies, 100), busy.olatencies.size());
	printf("p99 streaming / p99 idle:     %.2f (target <= 2)\n", idle99 > 0 ? busy99 / idle99 : 0.0);
	printf("one putData of such a text:   p50 %7.1f us  p99 %7.1f us\n", percentile(putCosts, 50), percentile(putCosts, 99));
	printf("one repaint of the console:   p50 %7.1f us  p99 %7.1f us\n", percentile(paintCosts, 50), percentile(paintCosts, 99));

	delete gui;
	stopSim(sim);
	return 0;
}

