/*******************************************************************************
 *	gui_config_bench.cpp	The Config page's unit calls and its "Save"
 *******************************************************************************
 *
 * The main window (offscreen unless QT_QPA_PLATFORM says otherwise) against
 * simulated units that log their calls. Prints:
 *   - unit calls per character typed into the measurement sub-page's
 *     "Description" (the window's own 1 Hz status poll left out; target 0),
 *     with the Config page shown and hidden, and the main thread's time per
 *     character;
 *   - what one read of the versions costs (updateStatus, two calls);
 *   - one "Save" of the unit settings (configChange: the widgets into the
 *     record, the refresh, setConfig to every unit) with 1 and with 4 units,
 *     min / median / max over the runs, and the calls it made.
 * Run it in a private network namespace (it starts kaltrion-sim on 127.22.200.x):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_config_bench [characters [saves]]'
 */
#include "Gui.h"
#include "GuiBench.h"
#include "pages/WConfig.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <stdio.h>
#include <vector>

static double percentile(std::vector<double> v, double p){
	if(v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, size_t(p / 100.0 * (v.size() - 1) + 0.5))];
}

// The difference of two call counts, by name.
static std::map<QString, int> since(std::map<QString, int> now, const std::map<QString, int>& before){
	for(const auto& b : before)
		now[b.first] -= b.second;
	for(auto i = now.begin(); i != now.end();)
		i = (i->second == 0) ? now.erase(i) : std::next(i);
	return now;
}

static QString callText(const std::map<QString, int>& calls){
	QString	s;

	for(const auto& c : calls)
		s += QString("%1 %2  ").arg(c.first).arg(c.second);
	return s.isEmpty() ? "none" : s;
}

static std::unique_ptr<Gui> window(const QStringList& urls){
	storeUnits(urls);
	std::unique_ptr<Gui>	gui(new Gui());
	gui->init("Kaltrion", "", false, false, "x");
	gui->show();
	gui->unitsConnect(true);
	return gui;
}

static QLineEdit* fieldAfter(WConfig* page, int subPage, const QString& label){
	for(QLabel* l : page->subPages()->widget(subPage)->findChildren<QLabel*>()){
		if(l->text() != label)
			continue;
		QGridLayout*	g = static_cast<QGridLayout*>(l->parentWidget()->layout());
		int		row, col, rs, cs;

		g->getItemPosition(g->indexOf(l), &row, &col, &rs, &cs);
		return qobject_cast<QLineEdit*>(g->itemAtPosition(row, col + 1)->widget());
	}
	return 0;
}

int main(int argc, char** argv){
	int		characters = (argc > 1) ? atoi(argv[1]) : 2000;
	int		saves = (argc > 2) ? atoi(argv[2]) : 200;
	QTemporaryDir	home;

	guiBenchEnv(home);
	QApplication	app(argc, argv);
	CallLogSim	sims[4];
	QStringList	urls;

	for(int i = 0; i < 4; i++){
		QString	a = QString("127.22.200.%1").arg(i + 1);
		if(!sims[i].start(a)){
			fprintf(stderr, "gui_config_bench: kaltrion-sim did not start (run in a network namespace, see the file comment)\n");
			return 1;
		}
		urls << sims[i].url();
	}

	printf("gui_config_bench (%s)\n", qgetenv("QT_QPA_PLATFORM").constData());

	// Typing into "Description", the page hidden and shown.
	{
		std::unique_ptr<Gui>	gui = window(urls.mid(0, 1));
		WConfig*		page = gui->configPage();
		QLineEdit*		description = fieldAfter(page, WConfig::PageMeasurement, "Description");

		if(!gui->isConnected() || !description){
			fprintf(stderr, "gui_config_bench: no unit connected\n");
			return 1;
		}
		for(bool shown : { false, true }){
			gui->tabs()->setCurrentWidget(shown ? static_cast<QWidget*>(page) : gui->tabs()->widget(0));
			pump(200);
			std::map<QString, int>	before = sims[0].calls();
			std::vector<double>	costs;
			QElapsedTimer		t;

			t.start();
			for(int i = 0; i < characters; i++){
				QKeyEvent	press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
				QKeyEvent	release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
				QElapsedTimer	k;

				if(description->text().size() >= 63)
					description->clear();
				k.start();
				QApplication::sendEvent(description, &press);
				QApplication::sendEvent(description, &release);
				costs.push_back(k.nsecsElapsed() / 1000.0);
				// The event loop runs between the keys, as it does for a typist.
				if(i % 20 == 19)
					pump(1);
			}
			double			seconds = t.nsecsElapsed() / 1e9;
			std::map<QString, int>	calls = since(sims[0].calls(), before);
			// The timed polls: the window's getStatus once a second, and while
			// the page is shown its getStatus and getInformation once a second.
			int			allowed = int(seconds) + 2;
			int			excess = 0;

			for(const auto& c : calls){
				if(c.first == "getStatus")
					excess += std::max(0, c.second - allowed * (shown ? 2 : 1));
				else if(c.first == "getInformation")
					excess += std::max(0, c.second - (shown ? allowed : 0));
				else
					excess += c.second;
			}
			printf("typing %d characters, Config page %s (%.2f s):\n", characters, shown ? "shown" : "hidden", seconds);
			printf("  calls: %s\n", qPrintable(callText(calls)));
			printf("  unit calls per character beyond the timed polls: %.4f (target 0)\n", double(excess) / characters);
			printf("  main thread per character: p50 %.1f us  p99 %.1f us  max %.1f us\n",
				percentile(costs, 50), percentile(costs, 99), percentile(costs, 100));
		}
	}

	// What a version read costs (the refresh's two calls that typing no longer makes).
	{
		std::unique_ptr<Gui>	gui = window(urls.mid(0, 1));
		std::vector<double>	ms;

		for(int i = 0; i < saves; i++){
			QElapsedTimer	t;

			t.start();
			gui->configPage()->updateStatus();
			ms.push_back(t.nsecsElapsed() / 1e6);
		}
		printf("one version read (updateStatus, 2 calls) (%d runs): min %.3f ms  median %.3f ms  max %.3f ms\n",
			saves, percentile(ms, 0), percentile(ms, 50), percentile(ms, 100));
	}

	// One "Save" of the unit settings with 1 and 4 units.
	for(int n : { 1, 4 }){
		std::unique_ptr<Gui>	gui = window(urls.mid(0, n));
		WConfig*		page = gui->configPage();
		std::vector<double>	ms;

		if(gui->control().unitsConnectedNum() != BUInt(n)){
			fprintf(stderr, "gui_config_bench: %u of %d units connected\n", gui->control().unitsConnectedNum(), n);
			return 1;
		}
		gui->tabs()->setCurrentWidget(gui->tabs()->widget(0));
		page->subPageList()->setCurrentRow(WConfig::PageGeneral);
		pump(200);
		std::vector<std::map<QString, int>>	before;
		for(int u = 0; u < n; u++)
			before.push_back(sims[u].calls());
		for(int i = 0; i < saves; i++){
			QElapsedTimer	t;

			t.start();
			page->configChange();
			ms.push_back(t.nsecsElapsed() / 1e6);
			if(i % 10 == 9)
				pump(1);
		}
		int	setConfigs = 0;
		for(int u = 0; u < n; u++)
			setConfigs += since(sims[u].calls(), before[u])["setConfig"];
		printf("configChange with %d unit%s (%d runs): min %.3f ms  median %.3f ms  max %.3f ms; setConfig per run %.2f\n",
			n, n > 1 ? "s" : "", saves, percentile(ms, 0), percentile(ms, 50), percentile(ms, 100), double(setConfigs) / saves);
	}
	return 0;
}
