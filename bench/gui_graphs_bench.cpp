/*******************************************************************************
 *	gui_graphs_bench.cpp	The Graphs page under full-rate captures
 *******************************************************************************
 *
 *   gui_graphs_bench stream <units> [seconds [segment [single]]]
 *	1 to 4 simulated units at 128,000 samples/s each, in repeat segments of
 *	segment samples (1000), the main window (offscreen unless QT_QPA_PLATFORM
 *	says otherwise) showing the Graphs page, all channels or (single) channel
 *	0 over its spectrum. Prints the drawings and the canvas paints per second,
 *	the main thread's longest stall and 99th percentile (a call queued from
 *	another thread every ms; also GuiLatencyProbe's figures), the drain's "Throttle" drops (and when), the most blocks
 *	queued on stream 0 at once, the manager's overruns, the
 *	samples drained against those sent, and the boxes the window showed
 *	(closed at once: "Capture error: Overrun" when stream 0 overflowed).
 *   gui_graphs_bench single [repeats]
 *	processDataSingle (the single view's trace and spectrum) on 1000, 13000
 *	and 131072 samples: the call alone, and the call with the paint it asks
 *	for; min / median / max in microseconds. The same for processData in the
 *	all-channel view (16 curves of that many samples).
 *   gui_graphs_bench paint [repeats [points]]
 *	4 units, the all-channel view of 64 curves of points (13000) samples
 *	each: processData, processData with its paint, and one paint of the plot
 *	alone; min / median / max in microseconds.
 * Run it in a private network namespace (the units are on 127.27.200.x):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_graphs_bench stream 4'
 */
#include "Gui.h"
#include "GuiBench.h"
#include "GuiLatencyProbe.h"
#include "pages/WCapture.h"
#include "pages/WConfig.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <qwt_plot_canvas.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <cmath>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <vector>

using namespace KaltrionApi;

static const BUInt	rate = 128000;

// The main thread's stalls as another thread sees them: every millisecond it
// queues a call into the main thread and the call notes how long it waited.
// (GuiLatencyProbe posts from the main thread itself after a 2 ms timer, so it
// misses a stall that begins while its timer runs.)
class StallProbe {
public:
	void start(){
		orunning = true;
		othread = std::thread([this](){
			while(orunning){
				QElapsedTimer	posted;

				posted.start();
				QMetaObject::invokeMethod(qApp, [this, posted](){ olatencies.push_back(posted.nsecsElapsed() / 1000.0); },
					Qt::QueuedConnection);
				usleep(1000);
			}
		});
	}
	void stop(){
		orunning = false;
		othread.join();
	}
	std::vector<double>	olatencies;		///< us, main thread
private:
	std::atomic<bool>	orunning{ false };
	std::thread		othread;
};

static bool startUnits(std::vector<std::unique_ptr<QProcess>>& sims, int units){
	QStringList	urls;

	for(int k = 0; k < units; k++){
		QString	address = QString("127.27.200.%1").arg(k + 1);

		sims.emplace_back(new QProcess());
		if(!startSim(*sims.back(), "gui_graphs_bench", address, { "--serial", QString("BENCH%1").arg(k) }))
			return false;
		urls << "vrexn://" + address;
	}
	storeUnits(urls);
	return true;
}

static void stopUnits(std::vector<std::unique_ptr<QProcess>>& sims){
	for(auto& p : sims)
		stopSim(*p);
}

// The Graphs page, its tab shown.
static WCapture* graphsPage(Gui* gui){
	WCapture*	page = pageTitled<WCapture>(gui, "Graphs");

	gui->tabs()->setCurrentWidget(page);
	return page;
}

static int stream(int units, int seconds, int segment, bool single){
	std::vector<std::unique_ptr<QProcess>>	sims;

	if(!startUnits(sims, units))
		return 1;

	Gui*		gui = new Gui();
	Control&	c = gui->control();
	Probe		probe;
	StallProbe	stalls;
	PaintCounter	paints;
	QStringList	boxes;
	QTimer		closer;

	gui->init("Kaltrion", "", false, false, "");
	gui->resize(1280, 900);
	if(!showConnected(gui, "gui_graphs_bench"))
		return 1;
	WCapture*	page = graphsPage(gui);
	CaptureGraph*	graph = single ? page->graphSingle() : page->graphTime();

	graph->canvas()->installEventFilter(&paints);
	if(single)
		page->viewChannel(0);
	// A box the window shows (a capture error) is noted and closed.
	QObject::connect(&closer, &QTimer::timeout, [&](){
		if(QMessageBox* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())){
			boxes << b->text().trimmed();
			b->reject();
		}
	});
	closer.start(20);
	spin(1000);

	c.omeasurementConfig.sampleRate = rate;
	c.omeasurementConfig.measureMode = MeasureModeRepeat;
	c.omeasurementConfig.numSamples0 = BUInt32(segment);
	c.omeasurementConfig.numSamples2 = BUInt32(rate) * BUInt32(seconds);
	// The Config page shows them, as after an operator's edit: the Graphs
	// page reads the segment length there at the run's start.
	gui->configPage()->update();

	BUInt		draws = graph->replots();
	BUInt		painted = paints.opaints;
	BUInt		throttles = gui->dataThrottles();
	BUInt64		drained = gui->samplesDrained();
	BUInt		turns = c.handOversRun(Control::HandOverData);
	QElapsedTimer	t;

	// The stream-0 backlog, sampled every 200 us from another thread.
	std::atomic<bool>	sampling(true);
	BUInt			most = 0;
	std::thread		sampler([&](){
		while(sampling){
			most = std::max(most, c.dataAvailable(0));
			usleep(200);
		}
	});

	gui->run();
	probe.start();
	stalls.start();
	t.start();
	QStringList	dropTimes;
	BUInt		seen = throttles;
	while(gui->isRunning() && (t.elapsed() < (seconds + 20) * 1000)){
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
		for(; seen < gui->dataThrottles(); seen++)
			dropTimes << QString::number(t.elapsed());
	}
	double	elapsed = t.elapsed() / 1000.0;
	probe.stop();
	stalls.stop();
	sampling = false;
	sampler.join();
	spin(500);

	BUInt64	sent = BUInt64(rate) * seconds;

	draws = graph->replots() - draws;
	painted = paints.opaints - painted;
	drained = gui->samplesDrained() - drained;
	turns = c.handOversRun(Control::HandOverData) - turns;
	printf("gui_graphs_bench: %d unit(s) at %u samples/s, repeat segments of %d samples, %d s, %s view, %d channels\n",
		units, rate, segment, seconds, single ? "single" : "all-channel", int(page->numChannels()));
	printf("capture took:                 %.2f s\n", elapsed);
	printf("drawings:                     %u, %.1f per second (segments sent: %.1f per second)\n",
		draws, draws / elapsed, double(rate) / segment);
	printf("canvas paints:                %u, %.1f per second\n", painted, painted / elapsed);
	printf("main thread, longest stall:   %.1f ms (p99 %.2f ms, p50 %.3f ms: a call queued from another thread every ms, %zu calls)\n",
		percentile(stalls.olatencies, 100) / 1000.0, percentile(stalls.olatencies, 99) / 1000.0,
		percentile(stalls.olatencies, 50) / 1000.0, stalls.olatencies.size());
	printf("event loop latency probe:     max %.1f ms (p99 %.2f ms, p50 %.3f ms, %zu probes; GuiLatencyProbe)\n",
		percentile(probe.olatencies, 100) / 1000.0, percentile(probe.olatencies, 99) / 1000.0,
		percentile(probe.olatencies, 50) / 1000.0, probe.olatencies.size());
	printf("drain turns (dataReady):      %u, %.0f per second, %.1f blocks each\n", turns, turns / elapsed,
		turns ? double(drained) / 13.0 / turns : 0.0);
	printf("throttle drops:               %u%s%s\n", gui->dataThrottles() - throttles,
		dropTimes.isEmpty() ? "" : ", at ms ", qPrintable(dropTimes.join(" ")));
	printf("most blocks on stream 0:      %u (stream bound %u)\n", most, c.dataOutputLimit());
	printf("manager overruns:             %u\n", c.dataOverruns());
	printf("samples drained:              %llu of %llu, status 0x%x\n", (unsigned long long)drained,
		(unsigned long long)sent, unsigned(c.ostatus.load()));
	printf("boxes:                        %s\n", boxes.isEmpty() ? "none" : qPrintable(boxes.join(" | ")));
	delete gui;
	stopUnits(sims);
	return 0;
}

static void stats(const char* what, const std::vector<double>& v){
	Spread	s = spread(v);

	printf("  %-28s min %9.1f  median %9.1f  max %9.1f us\n", what, s.min, s.median, s.max);
}

// One segment of n samples from every unit through the manager's merge and the
// window's drain, in parts below the throttle: a sine in noise on every channel.
// False (noted on stderr) when the page did not get it whole.
static bool feedSegment(Gui* gui, WCapture* page, int units, BUInt n){
	Control&	c = gui->control();
	BUInt64		drained = gui->samplesDrained();

	page->setupChannels(false);
	page->clear();
	c.dataClear();
	c.dataSetNumStreams(2);
	c.dataStreamEnable(true);
	for(BUInt32 seq = 0; seq * 13 < n; ){
		std::vector<BUInt64>	mem((offsetof(DataBlock, data) + 16 * 13 * sizeof(float)) / 8 + 1);
		DataBlock*		b = reinterpret_cast<DataBlock*>(mem.data());
		BFloat32*		v = dataBlockValues(b);
		BUInt32			part = seq + 900;

		for(; (seq < part) && (seq * 13 < n); seq++){
			BUInt	k = std::min<BUInt>(13, n - seq * 13);

			for(int u = 1; u <= units; u++){
				b->source = BUInt16(u);
				b->sequence = seq;
				b->numChannels = 16;
				b->numSamples = BUInt16(k);
				b->status = (seq * 13 + k >= n) ? (StatusRun | StatusEnd0) : StatusRun;
				for(BUInt j = 0; j < k; j++){
					BUInt	i = seq * 13 + j;

					for(BUInt ch = 0; ch < 16; ch++)
						v[j * 16 + ch] = float(std::sin(2 * M_PI * (100 + ch + 16 * u) * i / 4000.0) + 0.001 * (i * 7919 % 1000));
				}
				c.sendDataQueue(*b);
			}
		}
		QElapsedTimer	t;
		t.start();
		while((gui->samplesDrained() - drained < std::min<BUInt64>(n, BUInt64(seq) * 13)) && (t.elapsed() < 10000))
			QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
	}
	if(page->samples()[0].size() != int(n)){
		fprintf(stderr, "gui_graphs_bench: the page holds %d samples, not %u\n", page->samples()[0].size(), n);
		return false;
	}
	return true;
}

static int single(int repeats){
	std::vector<std::unique_ptr<QProcess>>	sims;

	if(!startUnits(sims, 1))
		return 1;

	Gui*		gui = new Gui();
	Control&	c = gui->control();

	gui->init("Kaltrion", "", false, false, "");
	gui->resize(1280, 900);
	if(!showConnected(gui, "gui_graphs_bench"))
		return 1;
	WCapture*	page = graphsPage(gui);

	printf("gui_graphs_bench: processDataSingle at 4000 samples/s, %d repeats each\n", repeats);
	for(BUInt n : { 1000u, 13000u, 131072u }){
		std::vector<double>	call, painted;

		c.omeasurementConfig.sampleRate = 4000;
		c.omeasurementConfig.numSamples0 = n;
		if(!feedSegment(gui, page, 1, n))
			return 1;
		// The all-channel view of the same: 16 curves of N points.
		std::vector<double>	all, allPainted;

		page->viewChannel(-1);
		spin(200);
		for(int r = 0; r < repeats; r++){
			QElapsedTimer	t;

			t.start();
			page->processData();
			all.push_back(t.nsecsElapsed() / 1000.0);
			QCoreApplication::processEvents();
			allPainted.push_back(t.nsecsElapsed() / 1000.0);
		}
		page->viewChannel(0);
		spin(200);
		for(int r = 0; r < repeats; r++){
			QElapsedTimer	t;
			double		a;

			t.start();
			page->processDataSingle(0);
			a = t.nsecsElapsed() / 1000.0;
			QCoreApplication::processEvents();
			call.push_back(a);
			painted.push_back(t.nsecsElapsed() / 1000.0);
		}
		printf("N = %u\n", n);
		stats("processDataSingle", call);
		stats("processDataSingle + paint", painted);
		stats("processData, 16 channels", all);
		stats("processData + paint", allPainted);
	}
	delete gui;
	stopUnits(sims);
	return 0;
}

// The all-channel view of 4 units (64 curves) holding one segment of n samples:
// processData alone, processData and the paint it asks for, and a paint of the
// plot alone (the canvas repainted at once from a replot).
static int paint(int repeats, BUInt n){
	std::vector<std::unique_ptr<QProcess>>	sims;
	const int				units = 4;

	if(!startUnits(sims, units))
		return 1;

	Gui*		gui = new Gui();
	Control&	c = gui->control();

	gui->init("Kaltrion", "", false, false, "");
	gui->resize(1280, 900);
	if(!showConnected(gui, "gui_graphs_bench"))
		return 1;
	WCapture*	page = graphsPage(gui);
	CaptureGraph*	graph = page->graphTime();

	c.omeasurementConfig.sampleRate = 4000;
	c.omeasurementConfig.numSamples0 = n;
	if(!feedSegment(gui, page, units, n))
		return 1;
	page->viewChannel(-1);
	spin(200);

	std::vector<double>	call, painted, alone;

	for(int r = 0; r < repeats; r++){
		QElapsedTimer	t;

		// The canvas's paint interval over: the replot is painted at once.
		spin(CaptureGraph::paintIntervalMs + 10);
		t.start();
		page->processData();
		call.push_back(t.nsecsElapsed() / 1000.0);
		QCoreApplication::processEvents();
		painted.push_back(t.nsecsElapsed() / 1000.0);
	}
	for(int r = 0; r < repeats; r++){
		QElapsedTimer	t;

		graph->replot();
		t.start();
		graph->canvas()->repaint();
		alone.push_back(t.nsecsElapsed() / 1000.0);
	}
	printf("gui_graphs_bench: %d curves of %u points, canvas %d x %d pixels, %d repeats each\n",
		graph->numCurves(), n, graph->canvas()->width(), graph->canvas()->height(), repeats);
	stats("processData", call);
	stats("processData + paint", painted);
	stats("paint of the plot alone", alone);
	delete gui;
	stopUnits(sims);
	return 0;
}

int main(int argc, char** argv){
	QTemporaryDir	home;

	guiBenchEnv(home);
	QApplication	app(argc, argv);

	if((argc > 1) && !strcmp(argv[1], "stream") && (argc > 2))
		return stream(atoi(argv[2]), (argc > 3) ? atoi(argv[3]) : 5, (argc > 4) ? atoi(argv[4]) : 1000,
			(argc > 5) && !strcmp(argv[5], "single"));
	if((argc > 1) && !strcmp(argv[1], "single"))
		return single((argc > 2) ? atoi(argv[2]) : 20);
	if((argc > 1) && !strcmp(argv[1], "paint"))
		return paint((argc > 2) ? atoi(argv[2]) : 20, (argc > 3) ? BUInt(atoi(argv[3])) : 13000u);
	fprintf(stderr, "usage: gui_graphs_bench stream <units> [seconds [segment [single]]] | single [repeats]"
		" | paint [repeats [points]]\n");
	return 1;
}
