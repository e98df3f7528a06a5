// The shared value widgets: DoubleSpinBox, WEditNumber, WEditNumberWithUnits,
// TextBox, WKnob and WValue.
#include "controls/DoubleSpinBox.h"
#include "GuiResources.h"
#include "QtTestEnv.h"
#include "controls/TextBox.h"
#include "controls/WEditNumber.h"
#include "controls/WEditNumberWithUnits.h"
#include "controls/WKnob.h"
#include "controls/WValue.h"
#include <QDoubleValidator>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <limits.h>
#include <qwt_knob.h>
#include <qwt_round_scale_draw.h>
#include <qwt_scale_div.h>
#include <qwt_scale_engine.h>

class TestValueWidgets : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ guiInitResources(); bwidgetsRegisterTypes(); failOnQtWarnings(); }
	void spinBoxSteps_data();
	void spinBoxSteps();
	void editNumber();
	void editNumberRangeKeepsDecimals();
	void unitsShow_data();
	void unitsShow();
	void unitsTyping_data();
	void unitsTyping();
	void unitsSignals();
	void unitsTextAndReadOnly();
	void textBox();
	void knobScale_data();
	void knobScale();
	void knobSizes();
	void knobThemeAndSignal();
	void value();
	void picture();
};

static BList<BString> units(){
	BList<BString>	l;
	l.append("seconds");
	l.append("Hz");
	return l;
}

// The factors of a 4000 Hz sample rate.
static void rate4000(WEditNumberWithUnits& w){
	w.setUnitFactor("seconds", 4000);
	w.setUnitFactor("Hz", -4000);
}

void TestValueWidgets::spinBoxSteps_data(){
	QTest::addColumn<bool>("logStep");
	QTest::addColumn<double>("min");
	QTest::addColumn<double>("max");
	QTest::addColumn<double>("start");
	QTest::addColumn<int>("steps");
	QTest::addColumn<double>("expected");

	QTest::newRow("log up") << true << 0.0 << 1e16 << 1000.0 << 1 << 1258.925;
	QTest::newRow("log down") << true << 0.0 << 1e16 << 1000.0 << -1 << 794.328;
	QTest::newRow("log 3 up on grid") << true << 0.0 << 1e16 << 1258.925 << 3 << 2511.886;
	QTest::newRow("log 10 up") << true << 0.0 << 1e16 << 1.0 << 10 << 10.0;
	QTest::newRow("log at max") << true << 0.0 << 1e16 << 1e16 << 1 << 1e16;
	QTest::newRow("log past max") << true << 1.0 << 100.0 << 90.0 << 5 << 100.0;
	QTest::newRow("log past min") << true << 1.0 << 100.0 << 1.1 << -5 << 1.0;
	QTest::newRow("log from 0 up") << true << 0.0 << 1e16 << 0.0 << 1 << 0.001;
	QTest::newRow("log from 0 down") << true << 0.0 << 1e16 << 0.0 << -1 << 0.0;
	QTest::newRow("log smallest up") << true << 0.0 << 1e16 << 0.001 << 1 << 0.002;
	QTest::newRow("log smallest down") << true << 0.0 << 1e16 << 0.001 << -1 << 0.0;
	QTest::newRow("linear up") << false << 0.0 << 1e16 << 5.0 << 2 << 7.0;
	QTest::newRow("linear at min") << false << 0.0 << 1e16 << 0.0 << -1 << 0.0;
	QTest::newRow("linear at max") << false << 0.0 << 10.0 << 10.0 << 3 << 10.0;
}

void TestValueWidgets::spinBoxSteps(){
	QFETCH(bool, logStep);
	QFETCH(double, min);
	QFETCH(double, max);
	QFETCH(double, start);
	QFETCH(int, steps);
	QFETCH(double, expected);
	DoubleSpinBox	box(0, logStep);

	QCOMPARE(box.decimals(), 3);
	QCOMPARE(box.minimum(), 0.0);
	QCOMPARE(box.maximum(), 1e16);
	box.setRange(min, max);
	box.setValue(start);
	box.stepBy(steps);
	QVERIFY(qIsFinite(box.value()));
	QVERIFY2(qAbs(box.value() - expected) <= 0.0005 + qAbs(expected) * 1e-12,
		 qPrintable(QString::number(box.value(), 'f', 6)));
}

void TestValueWidgets::editNumber(){
	WEditNumber	e(0, 0, 2, -100, 100);
	WEditNumber	x(0, 1, 3, 0, 1e9);
	QSignalSpy	spy(&e, SIGNAL(valueChanged(double)));

	e.setValue(12.346);
	QCOMPARE(e.getString(), BString("12.35"));
	x.setValue(BString("12346"));
	QCOMPARE(x.getString(), BString("1.235e+04"));
	QCOMPARE(x.value(), 12346.0);
	QCOMPARE(spy.count(), 0);

	// The buttons step by 1 and show the result.
	QTest::mousePress(e.upButton(), Qt::LeftButton);
	QTest::mouseRelease(e.upButton(), Qt::LeftButton);
	QCOMPARE(e.value(), 13.346);
	QCOMPARE(e.getString(), BString("13.35"));
	QTest::mousePress(e.downButton(), Qt::LeftButton);
	QTest::mouseRelease(e.downButton(), Qt::LeftButton);
	e.decrement(2);
	QCOMPARE(e.value(), 10.346);
	QCOMPARE(spy.count(), 2 + 0 + 1);

	// Typing: the text is the value; the text stays as typed.
	spy.clear();
	e.lineEdit()->clear();
	QTest::keyClicks(e.lineEdit(), "-7.5");
	QCOMPARE(e.value(), -7.5);
	QCOMPARE(e.getString(), BString("-7.5"));
	QCOMPARE(spy.count(), 4);
	QCOMPARE(spy.last().at(0).toDouble(), -7.5);

	e.setReadOnly(true);
	QVERIFY(e.lineEdit()->isReadOnly());
	QVERIFY(!e.upButton()->isEnabled());
	e.clear();
	QCOMPARE(e.getString(), BString(""));
	QCOMPARE(e.upButton()->iconSize(), QSize(8, 8));
	QCOMPARE(e.downButton()->iconSize(), QSize(8, 8));
	QCOMPARE(e.upButton()->styleSheet(), QString("QPushButton { padding: 0px; }"));
	QCOMPARE(e.downButton()->styleSheet(), QString("QPushButton { padding: 0px; }"));
}

void TestValueWidgets::editNumberRangeKeepsDecimals(){
	WEditNumber	e(0, 0, 3, 0, 10);

	e.setRange(-5, 5);
	QCOMPARE(e.validator()->bottom(), -5.0);
	QCOMPARE(e.validator()->top(), 5.0);
	QCOMPARE(e.validator()->decimals(), 3);
	e.setDecimals(1);
	QCOMPARE(e.validator()->decimals(), 1);
	e.setValue(2.25);
	QCOMPARE(e.getString(), BString("2.2"));
}

void TestValueWidgets::unitsShow_data(){
	QTest::addColumn<float>("factor");
	QTest::addColumn<int>("value");
	QTest::addColumn<QString>("shown");

	QTest::newRow("4000 in seconds") << 4000.0f << 4000 << "1";
	QTest::newRow("4000 in Hz") << -4000.0f << 4000 << "1";
	QTest::newRow("1000 in seconds") << 4000.0f << 1000 << "0.250";
	QTest::newRow("1000 in Hz") << -4000.0f << 1000 << "4";
	QTest::newRow("below 0.001") << 4000.0f << 1 << "2.500e-04";
	QTest::newRow("0 in Hz") << -4000.0f << 0 << "0";
	QTest::newRow("0 in seconds") << 4000.0f << 0 << "0";
	QTest::newRow("unit factor") << 1.0f << 123456 << "123456";
	QTest::newRow("beyond int printed whole") << 0.5f << 2000000000 << "4000000000";
	QTest::newRow("int max") << 1.0f << INT_MAX << "2147483648";	// single precision
	QTest::newRow("negative") << 1.0f << -20 << "-20";
	QTest::newRow("factor 0 shows nothing") << 0.0f << 100 << "";
}

void TestValueWidgets::unitsShow(){
	QFETCH(float, factor);
	QFETCH(int, value);
	QFETCH(QString, shown);
	WEditNumberWithUnits	w(0, units(), true);

	w.setUnitFactor("seconds", factor);
	w.setValue(value);
	QCOMPARE(QString(w.lineEdit()->text()), shown);
	QCOMPARE(w.value(), value);
	QCOMPARE(WEditNumberWithUnits::format(value, factor), BString(shown));
}

void TestValueWidgets::unitsTyping_data(){
	QTest::addColumn<QString>("unit");
	QTest::addColumn<QString>("typed");
	QTest::addColumn<int>("value");
	QTest::addColumn<int>("count");

	// The widget holds 777 before each row; factors of 4000 Hz.
	QTest::newRow("0.5 seconds") << "seconds" << "0.5" << 2000 << 3;
	QTest::newRow("4 Hz") << "Hz" << "4" << 1000 << 1;
	QTest::newRow("3 Hz rounds") << "Hz" << "3" << 1333 << 1;
	QTest::newRow("0 Hz changes nothing") << "Hz" << "0" << 777 << 0;
	QTest::newRow("0.0 Hz changes nothing") << "Hz" << "0.0" << 777 << 0;
	QTest::newRow("0 seconds") << "seconds" << "0" << 0 << 1;
	QTest::newRow("seconds beyond int") << "seconds" << "1e9" << INT_MAX << 3;
	QTest::newRow("Hz beyond int") << "Hz" << "1e-9" << INT_MAX << 4;
}

void TestValueWidgets::unitsTyping(){
	QFETCH(QString, unit);
	QFETCH(QString, typed);
	QFETCH(int, value);
	QFETCH(int, count);
	WEditNumberWithUnits	w(0, units(), true);

	rate4000(w);
	w.setValue(777);
	w.setUnit(BString(unit));
	QSignalSpy	spy(&w, SIGNAL(valueChanged(BString)));

	w.lineEdit()->clear();
	QTest::keyClicks(w.lineEdit(), typed);
	QCOMPARE(w.value(), value);
	QCOMPARE(spy.count(), count);
	if(count)
		QCOMPARE(spy.last().at(0).value<BString>(), BString(typed + unit));
}

void TestValueWidgets::unitsSignals(){
	WEditNumberWithUnits	w(0, units(), true);
	QSignalSpy		spy(&w, SIGNAL(valueChanged(BString)));

	rate4000(w);
	// The page's calls stay silent.
	w.setValue(1000);
	w.setUnit("Hz");
	QCOMPARE(w.unit(), BString("Hz"));
	QCOMPARE(w.getString(), BString("4Hz"));
	w.setValue(BString("8000"));
	QCOMPARE(w.getString(), BString("0.500Hz"));
	w.setValue(BString("99999999999"));
	QCOMPARE(w.value(), INT_MAX);
	w.setValue(1000);
	w.setUnit("no such unit");
	QCOMPARE(w.unit(), BString("Hz"));
	QCOMPARE(spy.count(), 0);

	// The operator choosing a unit: one signal with the new text.
	w.unitBox()->setFocus();
	QTest::keyClick(w.unitBox(), Qt::Key_Up);
	QCOMPARE(w.unit(), BString("seconds"));
	QCOMPARE(spy.count(), 1);
	QCOMPARE(spy.at(0).at(0).value<BString>(), BString("0.250seconds"));
	QCOMPARE(w.value(), 1000);
}

void TestValueWidgets::unitsTextAndReadOnly(){
	WEditNumberWithUnits	ro(0, units(), false);
	WEditNumberWithUnits	w(0, units(), true);

	QVERIFY(ro.lineEdit()->isReadOnly());
	QVERIFY(!w.lineEdit()->isReadOnly());
	QCOMPARE(w.lineEdit()->width(), 100);
	QCOMPARE(w.unitFactor("seconds"), 1.0f);
	QCOMPARE(w.unitFactor("Hz"), 1.0f);
	QCOMPARE(w.unitBox()->count(), 2);
	w.setReadOnly(true);
	QVERIFY(w.lineEdit()->isReadOnly());
	QVERIFY(!w.unitBox()->isEnabled());
	w.setValue(5);
	w.clear();
	QCOMPARE(w.getString(), BString(""));
	QCOMPARE(w.unitBox()->count(), 0);
	// With no unit left the value shows with factor 1.
	w.setValue(42);
	QCOMPARE(w.getString(), BString("42"));
	QCOMPARE(w.unitFactor(""), 1.0f);
}

void TestValueWidgets::textBox(){
	TextBox	t("1.5 V", 0, 160);

	QCOMPARE(t.text(), QString("1.5 V"));
	QCOMPARE(t.minimumWidth(), 160);
	QCOMPARE(t.maximumWidth(), 160);
	QCOMPARE(t.frameShape(), QFrame::StyledPanel);
	QCOMPARE(t.frameShadow(), QFrame::Sunken);
	QCOMPARE(t.lineWidth(), 2);
	QCOMPARE(t.margin(), 2);
}

void TestValueWidgets::knobScale_data(){
	QTest::addColumn<int>("scaleType");
	QTest::addColumn<double>("min");
	QTest::addColumn<double>("max");

	QTest::newRow("0 to 10") << 0 << 0.0 << 10.0;
	QTest::newRow("-20 to 20") << 0 << -20.0 << 20.0;
	QTest::newRow("0.3 to 7") << 0 << 0.3 << 7.0;
	QTest::newRow("log 1 to 100") << 1 << 1.0 << 100.0;
	QTest::newRow("log 0.01 to 100000") << 1 << 0.01 << 100000.0;
	QTest::newRow("log 3 to 70") << 1 << 3.0 << 70.0;
}

void TestValueWidgets::knobScale(){
	QFETCH(int, scaleType);
	QFETCH(double, min);
	QFETCH(double, max);
	WKnob			knob("Y Scale", scaleType, 0, min, max);
	QwtLinearScaleEngine	linear;
	QwtLogScaleEngine	log(10);
	QwtScaleDiv		engine = (scaleType == 1) ? log.divideScale(min, max, 5, 3) : linear.divideScale(min, max, 5, 3);
	QList<double>		expected = engine.ticks(QwtScaleDiv::MajorTick);
	QList<double>		major = knob.knob()->scaleDiv().ticks(QwtScaleDiv::MajorTick);

	QVERIFY(!expected.isEmpty());
	if(expected.first() > min){
		expected.prepend(min);
		if(max > expected.last())
			expected.append(max);
	}
	QCOMPARE(major, expected);
	QCOMPARE(knob.knob()->scaleDiv().ticks(QwtScaleDiv::MinorTick), engine.ticks(QwtScaleDiv::MinorTick));
	QCOMPARE(dynamic_cast<QwtLogScaleEngine*>(knob.knob()->scaleEngine()) != nullptr, scaleType == 1);
	QCOMPARE(knob.knob()->knobWidth(), 40);
	if((min == 0.0) && (max == 10.0))
		QCOMPARE(major, engine.ticks(QwtScaleDiv::MajorTick));
}

void TestValueWidgets::knobSizes(){
	WKnob	knob("X Offset", 0, 0, 0.0, 1.0);
	QSize	k = knob.knob()->sizeHint();
	QSize	l = knob.label()->sizeHint();
	int	e = int(ceil(knob.knob()->scaleDraw()->extent(knob.knob()->font())));

	QCOMPARE(knob.knob()->font().family(), QString("Helvetica"));
	QCOMPARE(knob.label()->font().weight(), 75);
	QCOMPARE(knob.scaleExtent(), e);
	QVERIFY(e > 0);
	QCOMPARE(knob.sizeHint(), QSize(qMax(l.width(), k.width()) - e + 30, k.height() + l.height() - e + 5));

	knob.resize(200, 180);
	knob.show();
	QVERIFY(QTest::qWaitForWindowExposed(&knob));
	QCOMPARE(knob.label()->geometry(), QRect(QPoint(0, 180 - l.height()), QPoint(199, 179)));
	int	y = 180 - l.height();
	QCOMPARE(knob.knob()->geometry(), QRect(QPoint(0, y + e - k.height() - 15), QPoint(199, y + e - 16)));
}

void TestValueWidgets::knobThemeAndSignal(){
	WKnob		knob("Y Offset", 0, 0, -20.0, 20.0);
	QSignalSpy	spy(&knob, SIGNAL(valueChanged(double)));

	knob.setTheme(QColor(0x20, 0x40, 0x80));
	QCOMPARE(knob.theme(), QColor(0x20, 0x40, 0x80));
	QCOMPARE(knob.property("theme").value<QColor>(), QColor(0x20, 0x40, 0x80));
	knob.setProperty("theme", QColor(Qt::red));
	QCOMPARE(knob.theme(), QColor(Qt::red));

	knob.setValue(5.0);
	QCOMPARE(knob.value(), 5.0);
	QCOMPARE(spy.count(), 1);
	QCOMPARE(spy.at(0).at(0).toDouble(), 5.0);
	knob.setValue(50.0);			// the knob keeps to its range
	QCOMPARE(knob.value(), 20.0);
}

void TestValueWidgets::value(){
	WValue		lin("Level", 0, 0, -5.0, 5.0);
	WValue		log("Rate", 1, 0, 1.0, 1e6);
	QSignalSpy	spy(&log, SIGNAL(valueChanged(double)));

	QVERIFY(!lin.spinBox()->logStep());
	QVERIFY(log.spinBox()->logStep());
	QCOMPARE(lin.spinBox()->minimum(), -5.0);
	QCOMPARE(lin.spinBox()->maximum(), 5.0);
	QCOMPARE(log.label()->text(), QString("Rate"));
	QCOMPARE(log.boxLayout()->spacing(), 2);
	log.setValue(1000);
	log.spinBox()->stepBy(1);
	QCOMPARE(log.value(), 1258.925);
	QCOMPARE(spy.count(), 2);
	QCOMPARE(spy.at(1).at(0).toDouble(), 1258.925);
}

// All the widgets in one window, for the eye.
void TestValueWidgets::picture(){
	BVBox			box;
	DoubleSpinBox*		spin = new DoubleSpinBox(&box, true);
	WEditNumber*		number = new WEditNumber(&box, 0, 3, -10, 10);
	WEditNumberWithUnits*	duration = new WEditNumberWithUnits(&box, units(), true);
	TextBox*		text = new TextBox("3.300 V", &box, 160);
	BHBox*			knobs = new BHBox(&box);
	WKnob*			offset = new WKnob("Y Offset", 0, knobs, -20.0, 20.0);
	WKnob*			scale = new WKnob("Y Scale", 1, knobs, 0.01, 100000.0);
	WValue*			value = new WValue("Trigger level", 0, &box, -10, 10);

	spin->setValue(1258.925);
	number->setValue(2.5);
	rate4000(*duration);
	duration->setValue(1000);
	offset->setValue(5.0);
	scale->setValue(1.0);
	value->setValue(1.25);
	(void)text;
	box.resize(420, 520);
	box.show();
	QVERIFY(QTest::qWaitForWindowExposed(&box));
	QVERIFY(!testScreenshot(&box, "value_widgets").isEmpty());
}

KALTRION_QTEST_MAIN(TestValueWidgets)
#include "tst_value_widgets.moc"
