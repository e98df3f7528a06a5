// The console: bytes shown as a terminal shows them, keys signalled.
#include "controls/Console.h"
#include "QtTestEnv.h"
#include <QLineEdit>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

class TestConsole : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void construction();
	void putData_data();
	void putData();
	void lastHundredLines();
	void keys();
	void tabStaysInTheConsole();
	void pasteInsertsNothing();
	void followsOutput();
	void repaintsAreGathered();
	void picture();
};

void TestConsole::construction(){
	Console	c;

	QVERIFY(c.isReadOnly());
	QCOMPARE(c.lineWrapMode(), QPlainTextEdit::NoWrap);
	QCOMPARE(c.sizeHint(), QSize(50, 200));
	QCOMPARE(c.document()->maximumBlockCount(), 100);
	for(QPalette::ColorGroup g : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }){
		QCOMPARE(c.palette().color(g, QPalette::Base), QColor(Qt::black));
		QCOMPARE(c.palette().color(g, QPalette::Text), QColor(Qt::green));
	}
	QCOMPARE(c.font().family(), QString("Monospace"));
	QCOMPARE(c.font().pointSize(), 10);
	QVERIFY(c.font().fixedPitch());
	QCOMPARE(c.escapeState(), 0);
	QCOMPARE(c.column(), 0);
}

// Each row: the chunks given to putData one after another, then the text, the
// column and the escape state that follow.
void TestConsole::putData_data(){
	QTest::addColumn<QList<QByteArray>>("chunks");
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("column");
	QTest::addColumn<int>("state");

	typedef QList<QByteArray> C;
	QByteArray	longCsi = "\033[" + QByteArray(300, '1') + "Kxyz";
	QByteArray	longOsc = "\033]" + QByteArray(300, 'a') + "\007b";
	QByteArray	bounded = "\033[" + QByteArray(Console::sequenceMax, '2') + "K";

	QTest::newRow("plain") << C{ "hello" } << "hello" << 5 << 0;
	QTest::newRow("tab from 2") << C{ "ab\tc" } << "ab      c" << 9 << 0;
	QTest::newRow("tab from 7") << C{ "abcdefg\tx" } << "abcdefg x" << 9 << 0;
	QTest::newRow("tab from 8") << C{ "abcdefgh\t" } << "abcdefgh        " << 16 << 0;
	QTest::newRow("lf") << C{ "ab\ncd" } << "ab\ncd" << 2 << 0;
	QTest::newRow("cr lf") << C{ "ab\r\ncd\r\n" } << "ab\ncd\n" << 0 << 0;
	QTest::newRow("cr inserts at line start") << C{ "abc\rX" } << "Xabc" << 1 << 0;
	QTest::newRow("tab after lf") << C{ "abc\n\tx" } << "abc\n        x" << 9 << 0;
	QTest::newRow("bel ignored") << C{ "a\007b" } << "ab" << 2 << 0;
	QTest::newRow("bs") << C{ "abc\b" } << "ab" << 2 << 0;
	QTest::newRow("bs at column 0 joins lines") << C{ "ab\n\b" } << "ab" << 0 << 0;
	QTest::newRow("bs at start of text") << C{ "\b\bx" } << "x" << 1 << 0;
	QTest::newRow("erase to end") << C{ "line1\nline2\r\033[2K" } << "line1\n" << 0 << 0;
	QTest::newRow("erase after cr keeps nothing behind") << C{ "abcdef\r\033[Cx\033[K" } << "ax" << 2 << 0;
	QTest::newRow("cursor up changes nothing") << C{ "ab\033[5Acd" } << "abcd" << 4 << 0;
	QTest::newRow("cursor right at end") << C{ "ab\033[C" } << "ab" << 2 << 0;
	QTest::newRow("cursor right then insert") << C{ "abc\r\033[Cx" } << "axbc" << 2 << 0;
	QTest::newRow("title command") << C{ "\033]0;title\007ok" } << "ok" << 2 << 0;
	QTest::newRow("esc other dropped") << C{ "a\033Pb" } << "ab" << 2 << 0;
	QTest::newRow("split sequence") << C{ "abc\r", "\033", "[", "2", "K", "z" } << "z" << 1 << 0;
	QTest::newRow("open sequence") << C{ "ab\033[12" } << "ab" << 2 << 2;
	QTest::newRow("open command") << C{ "ab\033]title" } << "ab" << 2 << 3;
	QTest::newRow("longest sequence kept") << C{ "ab\r" + bounded } << "" << 0 << 0;
	QTest::newRow("overlong sequence dropped") << C{ longCsi } << QString(300 - Console::sequenceMax - 1, '1') + "Kxyz" << 47 << 0;
	QTest::newRow("overlong command dropped") << C{ longOsc } << QString(300 - Console::sequenceMax - 1, 'a') + "b" << 44 << 0;
	QTest::newRow("longest line kept") << C{ QByteArray(Console::lineMax, 'a') } << QString(Console::lineMax, 'a') << Console::lineMax << 0;
	QTest::newRow("longer line continues on the next") << C{ QByteArray(Console::lineMax, 'a'), "bc" } << QString(Console::lineMax, 'a') + "\nbc" << 2 << 0;
	QTest::newRow("latin-1") << C{ "caf\xe9" } << QString::fromLatin1("caf\xe9") << 4 << 0;
}

void TestConsole::putData(){
	QFETCH(QList<QByteArray>, chunks);
	QFETCH(QString, text);
	QFETCH(int, column);
	QFETCH(int, state);
	Console	c;

	for(const QByteArray& chunk : chunks)
		c.putData(chunk);
	QCOMPARE(c.toPlainText(), text);
	QCOMPARE(c.column(), column);
	QCOMPARE(c.escapeState(), state);
	QVERIFY(c.sequence().size() <= Console::sequenceMax);
}

void TestConsole::lastHundredLines(){
	Console		c;
	QByteArray	all;

	for(int n = 0; n < 150; n++)
		all += "line" + QByteArray::number(n) + "\r\n";
	c.putData(all.left(all.size() / 2));
	c.putData(all.mid(all.size() / 2));
	QCOMPARE(c.document()->blockCount(), 100);
	QCOMPARE(c.linesBegun(), quint64(150));
	QCOMPARE(c.document()->firstBlock().text(), QString("line51"));
	QCOMPARE(c.document()->lastBlock().previous().text(), QString("line149"));
	QCOMPARE(c.document()->lastBlock().text(), QString(""));
	c.putData("tail");
	QCOMPARE(c.document()->lastBlock().text(), QString("tail"));
	QVERIFY(!c.document()->isUndoAvailable());
}

void TestConsole::keys(){
	Console		c;
	QSignalSpy	spy(&c, SIGNAL(getData(const QByteArray&)));

	c.show();
	QVERIFY(QTest::qWaitForWindowExposed(&c));
	c.putData("prompt> ");
	QTest::keyClick(&c, Qt::Key_A);
	QTest::keyClick(&c, 'A');
	QTest::keyClick(&c, Qt::Key_Return);
	QTest::keyClick(&c, Qt::Key_Tab);
	QTest::keyClick(&c, Qt::Key_Space);
	QCOMPARE(spy.count(), 5);
	QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("a"));
	QCOMPARE(spy.at(1).at(0).toByteArray(), QByteArray("A"));
	QCOMPARE(spy.at(2).at(0).toByteArray(), QByteArray("\r"));
	QCOMPARE(spy.at(3).at(0).toByteArray(), QByteArray("\t"));
	QCOMPARE(spy.at(4).at(0).toByteArray(), QByteArray(" "));
	// Nothing typed is shown; Backspace deletes locally, Up and Down change
	// nothing, Left and Right are ignored; none of them is sent.
	QCOMPARE(c.toPlainText(), QString("prompt> "));
	QTest::keyClick(&c, Qt::Key_Backspace);
	QCOMPARE(c.toPlainText(), QString("prompt>"));
	QTest::keyClick(&c, Qt::Key_Up);
	QTest::keyClick(&c, Qt::Key_Down);
	QTest::keyClick(&c, Qt::Key_Left);
	QTest::keyClick(&c, Qt::Key_Right);
	QCOMPARE(c.toPlainText(), QString("prompt>"));
	QCOMPARE(c.escapeState(), 0);
	QCOMPARE(spy.count(), 5);
}

// Reaches the protected mime hooks, as a drop or a paste would.
class MimeConsole : public Console {
public:
	using Console::canInsertFromMimeData;
	using Console::insertFromMimeData;
};

// Beside other widgets Tab is still typed text; Shift+Tab and Ctrl+Tab are not.
void TestConsole::tabStaysInTheConsole(){
	QWidget		window;
	Console*	c = new Console(&window);
	QLineEdit*	edit = new QLineEdit(&window);
	QSignalSpy	spy(c, SIGNAL(getData(const QByteArray&)));

	edit->move(0, 210);
	window.show();
	QVERIFY(QTest::qWaitForWindowExposed(&window));
	c->setFocus();
	QTest::keyClick(c, Qt::Key_Tab);
	QCOMPARE(spy.count(), 1);
	QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\t"));
	QTest::keyClick(c, Qt::Key_Tab, Qt::ControlModifier);
	QCOMPARE(spy.count(), 1);
	QTest::keyClick(c, Qt::Key_Backtab, Qt::ShiftModifier);
	QCOMPARE(spy.count(), 1);
	QVERIFY(QTest::qWaitFor([&](){ return edit->hasFocus(); }, 5000));
}

void TestConsole::pasteInsertsNothing(){
	MimeConsole	c;
	QMimeData	mime;

	mime.setText("pasted");
	c.putData("x");
	c.paste();
	QVERIFY(c.canInsertFromMimeData(&mime));
	c.insertFromMimeData(&mime);
	QCOMPARE(c.toPlainText(), QString("x"));
}

void TestConsole::followsOutput(){
	Console		c;
	QScrollBar*	bar = c.verticalScrollBar();

	c.resize(300, 150);
	c.show();
	QVERIFY(QTest::qWaitForWindowExposed(&c));
	for(int n = 0; n < 60; n++)
		c.putData("line " + QByteArray::number(n) + "\r\n");
	QVERIFY(bar->maximum() > 0);
	QCOMPARE(bar->value(), bar->maximum());

	// Scrolled back, the view stays where the operator put it.
	bar->setValue(3);
	c.putData("more\r\n");
	QCOMPARE(bar->value(), 3);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
	int	opaints = 0;
	bool eventFilter(QObject*, QEvent* e) override {
		if(e->type() == QEvent::Paint)
			opaints++;
		return false;
	}
};

// Streaming text is gathered: many texts to one repaint, whatever the pace of
// the machine (the texts come in bursts, as a unit's do, so that even a slow
// event loop sees a burst per turn); the first text after a quiet spell and
// the last of a stream show; texts now and then each show. The repaints per
// second under a real stream are the console benchmark's figure.
void TestConsole::repaintsAreGathered(){
	const int	burst = 20;
	Console		c;
	PaintCounter	paints;
	QElapsedTimer	t;
	int		n = 0;

	c.resize(400, 300);
	c.show();
	QVERIFY(QTest::qWaitForWindowExposed(&c));
	QVERIFY(QTest::qWaitFor([&](){ return c.viewport()->updatesEnabled(); }, 5000));
	QTest::qWait(Console::repaintMs * 2);
	c.viewport()->installEventFilter(&paints);

	c.putData("first\r\n");
	QVERIFY(QTest::qWaitFor([&](){ return paints.opaints >= 1; }, 5000));

	paints.opaints = 0;
	int	afterLast = 0;
	t.start();
	while((t.elapsed() < Console::repaintMs * 5) || (n < 50 * burst)){
		for(int k = 0; k < burst; k++)
			c.putData("line " + QByteArray::number(n++) + "\r\n");
		afterLast = paints.opaints;
		QCoreApplication::processEvents();
	}
	// A burst never straddles a repaint window (no event is handled inside
	// it), and a window repaints only when it held texts: at most one
	// repaint per burst, however slow the machine.
	QVERIFY2(paints.opaints <= n / burst + 3,
		 qPrintable(QString("%1 paints for %2 texts in %3 ms").arg(paints.opaints).arg(n).arg(t.elapsed())));
	// The last text reaches the screen once the stream stops.
	QVERIFY(QTest::qWaitFor([&](){ return paints.opaints > afterLast; }, 5000));
	QVERIFY(QTest::qWaitFor([&](){ return c.viewport()->updatesEnabled(); }, 5000));
	QVERIFY(c.toPlainText().endsWith("line " + QString::number(n - 1) + "\n"));

	// Texts now and then (an echo of typing) each get a repaint of their own.
	for(int k = 0; k < 3; k++){
		int	before = paints.opaints;
		c.putData("x");
		QVERIFY(QTest::qWaitFor([&](){ return paints.opaints > before; }, 5000));
	}
}

void TestConsole::picture(){
	Console	c;

	c.resize(500, 260);
	c.putData("Kaltrion debug shell\r\n> wifitest\r\nloading...\tdone\r\n");
	c.putData("\033]0;title\007AT+CWLAP\r\n+CWLAP:(3,\"net\",-60)\r\nOK\r\nerased\033[2K\r\n> ");
	c.show();
	QVERIFY(QTest::qWaitForWindowExposed(&c));
	// The texts are held from the screen until the repaint window ends.
	QVERIFY(QTest::qWaitFor([&](){ return c.viewport()->updatesEnabled(); }, 5000));
	QImage	shot = c.grab().toImage();
	int	green = 0;
	for(int y = 0; y < shot.height(); y++)
		for(int x = 0; x < shot.width(); x++)
			green += (qGreen(shot.pixel(x, y)) > 128) && (qRed(shot.pixel(x, y)) < 100);
	QVERIFY2(green > 100, "no green text on the picture");
	QVERIFY(!testScreenshot(&c, "console").isEmpty());
}

KALTRION_QTEST_MAIN(TestConsole)
#include "tst_console.moc"
