// The GUI's compiled-in images: present, and drawn (an SVG icon without Qt's
// SVG plugins is silently blank).
#include "GuiResources.h"
#include "QtTestEnv.h"
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

class TestGuiResources : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); guiInitResources(); }
	void images_data();
	void images();
	void sheet();
};

static const char* const imageNames[] = { "connect_off.svg", "connect_on.svg", "run.svg", "stop.svg", "help.svg",
	"up.svg", "down.svg", "test1.svg" };

void TestGuiResources::images_data(){
	QTest::addColumn<QString>("name");

	for(const char* n : imageNames)
		QTest::newRow(n) << QString(n);
}

void TestGuiResources::images(){
	QFETCH(QString, name);
	QString	path = ":/images/" + name;
	QImage	image = QIcon(path).pixmap(32, 32).toImage();
	int	drawn = 0;

	QVERIFY(QFile(path).exists());
	QVERIFY2(!image.isNull(), "no SVG plugin: install libqt5svg5");
	for(int y = 0; y < image.height(); y++){
		for(int x = 0; x < image.width(); x++)
			drawn += qAlpha(image.pixel(x, y)) ? 1 : 0;
	}
	// At least a tenth of the icon is painted.
	QVERIFY2(drawn > image.width() * image.height() / 10, qPrintable(QString("%1 pixels").arg(drawn)));
	QString	dir = KALTRION_BINARY_DIR "/test-artifacts/tst_gui_resources";
	QVERIFY(QDir().mkpath(dir));
	QVERIFY(image.save(dir + "/" + QString(name).replace(".svg", ".png")));
}

void TestGuiResources::sheet(){
	// All images side by side at 64 pixels, on white: the picture to look at.
	QImage		sheet(8 * 72, 72, QImage::Format_RGB32);
	QPainter	p(&sheet);
	int		x = 4;

	sheet.fill(Qt::white);
	for(const char* n : imageNames){
		p.drawPixmap(x, 4, QIcon(QString(":/images/") + n).pixmap(64, 64));
		x += 72;
	}
	p.end();
	QVERIFY(sheet.save(KALTRION_BINARY_DIR "/test-artifacts/tst_gui_resources/sheet.png"));
}

KALTRION_QTEST_MAIN(TestGuiResources)
#include "tst_gui_resources.moc"
