// The Config page in the main window on the offscreen platform.
#include "Gui.h"
#include "GuiResources.h"
#include "QtTestEnv.h"
#include "WConfig.h"
#include <QSettings>
#include <limits.h>
#include <memory>

using namespace KaltrionApi;

namespace {

// A window built as main() builds it, over an empty settings store.
std::unique_ptr<Gui> makeGui(){
	QSettings	s("Tarq", "Kaltrion-gui");

	s.clear();
	s.sync();

	std::unique_ptr<Gui>	gui(new Gui());
	gui->init("Kaltrion", "", false, false, "x");
	return gui;
}

}

class TestConfig : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void sampleRateAndChunkForTheGraphs();
};

void TestConfig::initTestCase(){
	guiInitResources();
}

void TestConfig::sampleRateAndChunkForTheGraphs(){
	std::unique_ptr<Gui>	gui = makeGui();
	WConfig*		page = gui->configPage();
	MeasurementConfig&	m = gui->control().omeasurementConfig;

	// The controller's defaults: 4000 samples/s, chunks of 1000.
	QCOMPARE(page->sampleRate(), 4000.0);
	QCOMPARE(page->numSamples(), 1000);
	m.sampleRate = 128000.0;
	m.numSamples0 = 3000000000u;
	page->update();
	QCOMPARE(page->sampleRate(), 128000.0);
	QCOMPARE(page->numSamples(), INT_MAX);
}

KALTRION_QTEST_MAIN(TestConfig)
#include "tst_config.moc"
