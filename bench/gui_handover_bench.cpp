/*******************************************************************************
 *	gui_handover_bench.cpp	The main window under a full-rate capture
 *******************************************************************************
 *
 * One simulated unit at 128,000 samples/s, the main window (offscreen) draining
 * stream 0 itself (the Status tab is shown). Prints:
 *   - the main thread's event-loop latency (a queued call's wait, probed every
 *     2 ms) while connected and idle, and while the capture streams, with the
 *     ratio of their 99th percentiles;
 *   - the most queued hand-overs of each kind pending at once (sampled every
 *     50 µs from another thread);
 *   - with "sleep", the main thread's CPU time while the capture streams
 *     (draining and hand-overs), per second of capture;
 *   - blocks lost: the manager's overruns, and the samples the window drained
 *     against the samples the unit sent.
 * The main thread polls its event loop without pause, as a busy window does;
 * with "sleep" its loop sleeps while it has nothing to do, as an idle window's
 * does (the latency then includes the wake-up).
 * Run it in a private network namespace (it starts kaltrion-sim on 127.17.200.1):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_handover_bench [seconds [sleep]]'
 */
#include "Gui.h"
#include "GuiBench.h"
#include "BTask.h"
#include "GuiLatencyProbe.h"
#include "HandOverSampler.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <stdio.h>
#include <string.h>
#include <thread>
#include <unistd.h>

using namespace KaltrionApi;

// Runs the event loop for ms: polling it without pause (busy), or letting it
// sleep while it has nothing to do.
static void waitMs(int ms, bool busy){
	if(busy)
		spin(ms);
	else
		pump(ms);
}

int main(int argc, char** argv){
	const BUInt	rate = 128000;
	int		seconds = (argc > 1) ? atoi(argv[1]) : 5;
	bool		busyLoop = !((argc > 2) && !strcmp(argv[2], "sleep"));
	QTemporaryDir	home;
	QProcess	sim;

	guiBenchEnv(home);
	QApplication	app(argc, argv);

	if(!startSim(sim, "gui_handover_bench", "127.17.200.1"))
		return 1;
	storeUnits({ "vrexn://127.17.200.1" });

	Gui*		gui = new Gui();
	Control&	c = gui->control();
	Probe		idle;
	Probe		busy;

	gui->init("Kaltrion", "", false, false, "");
	if(!showConnected(gui, "gui_handover_bench"))
		return 1;

	idle.start();
	waitMs(3000, busyLoop);
	idle.stop();
	waitMs(50, busyLoop);

	HandOverSampler		sampler(c);

	c.omeasurementConfig.sampleRate = rate;
	c.omeasurementConfig.numSamples2 = rate * seconds;
	gui->run();
	busy.start();
	QElapsedTimer	t;
	double		cpu = threadCpu();
	t.start();
	if(busyLoop){
		while(gui->isRunning() && t.elapsed() < (seconds + 20) * 1000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
	}
	else
		waitFor([&](){ return !gui->isRunning(); }, (seconds + 20) * 1000, 20);
	cpu = threadCpu() - cpu;
	busy.stop();
	waitMs(200, busyLoop);
	sampler.stop();

	double	idle99 = percentile(idle.olatencies, 99);
	double	busy99 = percentile(busy.olatencies, 99);
	BUInt64	sent = BUInt64(rate) * seconds;
	BUInt64	drained = gui->samplesDrained();

	printf("gui_handover_bench: one unit at %u samples/s for %d s, the window draining stream 0, %s event loop\n",
		rate, seconds, busyLoop ? "busy" : "sleeping");
	printf("event-loop latency idle:      p50 %7.1f us  p99 %7.1f us  (%zu probes)\n",
		percentile(idle.olatencies, 50), idle99, idle.olatencies.size());
	printf("event-loop latency streaming: p50 %7.1f us  p99 %7.1f us  (%zu probes)\n",
		percentile(busy.olatencies, 50), busy99, busy.olatencies.size());
	printf("p99 streaming / p99 idle:     %.2f (target <= 2)\n", idle99 > 0 ? busy99 / idle99 : 0.0);
	if(!busyLoop)
		printf("main thread CPU streaming:    %.3f s, %.1f ms per second of capture\n", cpu, cpu * 1000.0 / seconds);
	printf("most pending hand-overs:      unitsDisconnected %u, dataReady %u, dataProcReady %u, messages %u (target <= 1)\n",
		sampler.most(0), sampler.most(1), sampler.most(2), sampler.most(3));
	printf("hand-overs run:               dataReady %u, dataProcReady %u for %llu blocks\n",
		c.handOversRun(Control::HandOverData), c.handOversRun(Control::HandOverProc), (unsigned long long)(sent / 13));
	printf("blocks lost:                  %u overruns, %llu of %llu samples drained, status 0x%x (target 0 lost)\n",
		c.dataOverruns(), (unsigned long long)drained, (unsigned long long)sent, unsigned(c.ostatus.load()));

	int	ret = (drained == sent && !c.dataOverruns()) ? 0 : 1;

	delete gui;
	stopSim(sim);
	return ret;
}

