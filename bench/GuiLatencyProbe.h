/*******************************************************************************
 *	GuiLatencyProbe.h	Event-loop latency of the GUI benchmarks
 *******************************************************************************
 */
#ifndef GuiLatencyProbe_h
#define GuiLatencyProbe_h

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

// Queued calls into the main thread, each timed from its posting to its run.
class Probe : public QObject {
	Q_OBJECT
public:
	std::vector<double>	olatencies;			///< µs
	bool			orunning = false;

	void start(){ orunning = true; post(); }
	void stop(){ orunning = false; }

public slots:
	void arrived(){
		olatencies.push_back(otimer.nsecsElapsed() / 1000.0);
		if(orunning)
			QTimer::singleShot(2, this, &Probe::post);
	}

private:
	void post(){
		otimer.start();
		QMetaObject::invokeMethod(this, "arrived", Qt::QueuedConnection);
	}
	QElapsedTimer	otimer;
};

/// The p-th percentile (0 to 100) of v; 0 when v is empty.
inline double percentile(std::vector<double> v, double p){
	if(v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, size_t(p / 100.0 * v.size()))];
}

#endif
