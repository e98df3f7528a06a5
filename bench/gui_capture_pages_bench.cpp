/*******************************************************************************
 *	gui_capture_pages_bench.cpp	The Processed and Capture Demo pages under a capture
 *******************************************************************************
 *
 * The main window (offscreen) against one simulated unit, its event loop
 * sleeping while idle and probed every 2 ms (a queued call's wait: the longest is the longest stall of
 * the main thread). Modes:
 *   processed [seconds]  the Processed tab shown while the unit sends 128,000
 *                        samples/s, a processed block per raw block: rows
 *                        added per second, blocks kept, main-thread CPU, the
 *                        process's resident memory before and after;
 *   show [seconds]       the same run with the Status tab shown, then the
 *                        Processed tab shown: the time it takes to fill the
 *                        table with the blocks kept;
 *   demo [seconds]       "Start demo" on the Capture Demo tab (16 kHz, 1000
 *                        samples a segment): drawings and canvas paints per
 *                        second, throttles.
 * Run it in a private network namespace (it starts kaltrion-sim on 127.28.200.1):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_capture_pages_bench processed 10'
 */
#include "controls/Graph.h"
#include "Gui.h"
#include "GuiBench.h"
#include "GuiLatencyProbe.h"
#include "pages/WCaptureDemo.h"
#include "pages/WCaptureProcessed.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <qwt_plot_canvas.h>
#include <stdio.h>

using namespace KaltrionApi;

// Resident memory of the process in MiB.
static double rssMiB(){
	QFile	f("/proc/self/status");

	f.open(QIODevice::ReadOnly);
	for(const QByteArray& line : f.readAll().split('\n')){
		if(line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
	}
	return 0;
}

int main(int argc, char** argv){
	const BUInt	rate = 128000;
	QString		mode = (argc > 1) ? argv[1] : "processed";
	int		seconds = (argc > 2) ? atoi(argv[2]) : 5;
	QTemporaryDir	home;
	QProcess	sim;

	guiBenchEnv(home);
	QApplication	app(argc, argv);

	if((mode != "processed") && (mode != "show") && (mode != "demo")){
		fprintf(stderr, "Usage: gui_capture_pages_bench processed|show|demo [seconds]\n");
		return 1;
	}
	if(!startSim(sim, "gui_capture_pages_bench", "127.28.200.1"))
		return 1;
	storeUnits({ "vrexn://127.28.200.1" });

	Gui*			gui = new Gui();
	Control&		c = gui->control();
	Probe			probe;
	WCaptureProcessed*	proc;
	WCaptureDemo*		demo;
	PaintCounter		paints;

	gui->init("Kaltrion", "", mode == "demo", false, "");
	gui->resize(1200, 800);
	if(!showConnected(gui, "gui_capture_pages_bench"))
		return 1;
	proc = pageTitled<WCaptureProcessed>(gui, "Processed");
	demo = pageTitled<WCaptureDemo>(gui, "Capture Demo");
	pump(500);

	double		rss0 = rssMiB();
	double		cpu;
	QElapsedTimer	t;
	int		ret = 0;

	if(mode == "demo"){
		gui->tabs()->setCurrentWidget(demo);
		demo->graph()->canvas()->installEventFilter(&paints);
		pump(200);
		demo->configDemo();
		probe.start();
		cpu = threadCpu();
		t.start();
		BUInt	calls0 = demo->calls();
		BUInt	paints0 = paints.opaints;
		// Polled every 20 ms as the processed run's wait is, so that the CPU figures compare.
		waitFor([](){ return false; }, seconds * 1000, 20);
		double	s = t.elapsed() / 1000.0;
		BUInt	calls = demo->calls() - calls0;
		BUInt	painted = paints.opaints - paints0;

		cpu = threadCpu() - cpu;
		probe.stop();
		gui->doStop();
		printf("gui_capture_pages_bench demo: \"Start demo\" (16000 samples/s, 1000 a segment) for %.1f s, the Capture Demo tab shown\n", s);
		printf("drawings:            %u (%.1f per second; segments sent: %.1f per second)\n", calls, calls / s, 16.0);
		printf("canvas paints:       %u (%.1f per second)\n", painted, painted / s);
		printf("event-loop latency:  p50 %.1f us  p99 %.1f us  longest %.1f ms  (%zu probes)\n",
			percentile(probe.olatencies, 50), percentile(probe.olatencies, 99),
			percentile(probe.olatencies, 100) / 1000.0, probe.olatencies.size());
		printf("main thread CPU:     %.1f ms per second\n", cpu * 1000.0 / s);
		printf("throttles:           %u, overruns %u\n", gui->dataThrottles(), c.dataOverruns());
	}
	else {
		BUInt64	blocks = (BUInt64(rate) * seconds + 12) / 13;

		gui->tabs()->setCurrentWidget((mode == "processed") ? static_cast<QWidget*>(proc) : gui->tabs()->widget(0));
		pump(200);
		c.omeasurementConfig.measureMode = MeasureModeContinuous;
		c.omeasurementConfig.sampleRate = rate;
		c.omeasurementConfig.numSamples2 = rate * seconds;
		gui->run();
		probe.start();
		cpu = threadCpu();
		t.start();
		waitFor([&](){ return proc->blocks() >= blocks; }, (seconds + 20) * 1000, 20);
		double	s = t.elapsed() / 1000.0;

		cpu = threadCpu() - cpu;
		pump(200);
		probe.stop();
		printf("gui_capture_pages_bench %s: one unit at %u samples/s for %d s, %s tab shown\n", qPrintable(mode), rate, seconds,
			(mode == "processed") ? "the Processed" : "the Status");
		printf("processed blocks:    %u of %llu taken in %.2f s (%.0f per second), %u dropped by the controller\n",
			proc->blocks(), (unsigned long long)blocks, s, proc->blocks() / s, c.dataProcDropped());
		printf("table rows:          %d (at most %u kept)\n", proc->table()->rowCount(), WCaptureProcessed::rowsMax);
		printf("rows added:          %.0f per second\n", (mode == "processed") ? proc->blocks() / s : 0.0);
		printf("event-loop latency:  p50 %.1f us  p99 %.1f us  longest %.1f ms  (%zu probes)\n",
			percentile(probe.olatencies, 50), percentile(probe.olatencies, 99),
			percentile(probe.olatencies, 100) / 1000.0, probe.olatencies.size());
		printf("main thread CPU:     %.1f ms per second\n", cpu * 1000.0 / s);
		if(mode == "show"){
			QElapsedTimer	show;

			show.start();
			gui->tabs()->setCurrentWidget(proc);
			QCoreApplication::processEvents();
			printf("tab shown:           %d rows in %.1f ms\n", proc->table()->rowCount(), show.nsecsElapsed() / 1e6);
		}
		printf("resident memory:     %.1f MiB before the run, %.1f MiB after\n", rss0, rssMiB());
		ret = (proc->blocks() == blocks) ? 0 : 1;
	}

	delete gui;
	stopSim(sim);
	return ret;
}
