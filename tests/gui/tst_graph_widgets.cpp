// The widgets of the Graphs page: the plot (Graph) and a channel's control
// block (WChannelControls).
#include "Control.h"
#include "controls/Graph.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "controls/WChannelControls.h"
#include "controls/WKnob.h"
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <math.h>
#include <qwt_knob.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_legenditem.h>
#include <qwt_scale_map.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_engine.h>
#include <string.h>

using namespace KaltrionApi;

typedef QVector<double>	Values;

class TestGraphWidgets : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void bands_data();
	void bands();
	void noSuchCurve();
	void pointsAndRawValues();
	void autoScaleAndAxes();
	void wheel_data();
	void wheel();
	void wheelAdjustsSelectedCurve();
	void xWindow_data();
	void xWindow();
	void styleAndCurves();
	void updatesInPlace();
	void threeCurvesPicture();
	void columnReduction();

	void controlsButtons();
	void controlsKnobs();
	void controlsNames();
	void controlsColourDialog();
	void controlsPicture();
};

// The points a curve draws (its Qwt series).
static QVector<QPointF> drawn(const Graph& g, int n){
	QVector<QPointF>	p;
	QwtPlotCurve*		c = g.plotCurve(n);

	for(size_t i = 0; c && (i < c->dataSize()); i++)
		p.append(c->sample(int(i)));
	return p;
}

static Values ramp(int n, double from, double to){
	Values	v;

	for(int i = 0; i < n; i++)
		v.append(from + (to - from) * i / (n - 1));
	return v;
}

static void addCurves(Graph& g, int num){
	for(int i = 0; i < num; i++)
		QCOMPARE(g.addCurve(BString::convert(i), QPen(Qt::blue)).getNumber(), 0);
}

void TestGraphWidgets::bands_data(){
	QTest::addColumn<int>("numCurves");
	QTest::addColumn<int>("n");
	QTest::addColumn<bool>("autoScale");
	QTest::addColumn<Values>("values");
	QTest::addColumn<double>("scale");		// stored before, and expected after
	QTest::addColumn<double>("offset");
	QTest::addColumn<double>("low");		// the lowest and highest point drawn
	QTest::addColumn<double>("high");

	QTest::newRow("one curve unscaled") << 1 << 0 << true << Values{ -3, 0, 7, 2 } << 1.0 << 0.0 << -3.0 << 7.0;
	QTest::newRow("0 to 10 on curve 0 of 3") << 3 << 0 << true << ramp(11, 0, 10) << 0.1 << -0.5 << 1.5 << 2.5;
	QTest::newRow("0 to 10 on curve 1 of 3") << 3 << 1 << true << ramp(11, 0, 10) << 0.1 << -0.5 << 0.5 << 1.5;
	QTest::newRow("0 to 10 on curve 2 of 3") << 3 << 2 << true << ramp(11, 0, 10) << 0.1 << -0.5 << -0.5 << 0.5;
	QTest::newRow("uneven mean") << 2 << 1 << true << Values{ 0, 0, 0, 4 } << 0.25 << -0.25 << -0.25 << 0.75;
	QTest::newRow("all 4 of two curves") << 2 << 0 << true << Values{ 4, 4, 4 } << 0.125 << 0.0 << 1.5 << 1.5;
	QTest::newRow("all 4 on band 0") << 2 << 1 << true << Values{ 4, 4, 4 } << 0.125 << 0.0 << 0.5 << 0.5;
	QTest::newRow("all -4") << 2 << 1 << true << Values{ -4, -4 } << -0.125 << 0.0 << 0.5 << 0.5;
	// 0.5 / 0 would draw no line at all: the same flat line as other constants.
	QTest::newRow("all 0 finite") << 3 << 0 << true << Values{ 0, 0, 0 } << 1.0 << 0.5 << 2.5 << 2.5;
	QTest::newRow("one value of two curves") << 2 << 0 << true << Values{ 2 } << 0.25 << 0.0 << 1.5 << 1.5;
	// Without autoscale the stored transform is used, still in the curve's band.
	QTest::newRow("manual on curve 0 of 3") << 3 << 0 << false << Values{ -1, 1 } << 2.0 << 0.25 << 0.25 << 4.25;
	QTest::newRow("manual single curve") << 1 << 0 << false << Values{ -1, 1 } << 0.1 << 5.0 << 4.9 << 5.1;
}

void TestGraphWidgets::bands(){
	QFETCH(int, numCurves);
	QFETCH(int, n);
	QFETCH(bool, autoScale);
	QFETCH(Values, values);
	QFETCH(double, scale);
	QFETCH(double, offset);
	QFETCH(double, low);
	QFETCH(double, high);
	Graph	g;

	addCurves(g, numCurves);
	g.setXStep(0.5);
	QCOMPARE(g.setAutoScale(autoScale).getNumber(), 0);
	if(!autoScale){
		g.setCurveScale(n, scale);
		g.setCurveOffset(n, offset);
	}
	QCOMPARE(g.setData(n, values).getNumber(), 0);

	QVector<QPointF>	p = drawn(g, n);
	double			base = (numCurves > 1) ? numCurves - 1 - n : 0;

	QCOMPARE(g.curveScale(n), scale);
	QCOMPARE(g.curveOffset(n), offset);
	QCOMPARE(p.size(), values.size());
	for(int i = 0; i < p.size(); i++){
		QVERIFY(qIsFinite(p[i].y()));
		QCOMPARE(p[i].x(), i * 0.5);
		QVERIFY2(qAbs(p[i].y() - (scale * values[i] + offset + base)) < 1e-12, qPrintable(QString::number(i)));
	}
	double	min, max;

	QCOMPARE(g.curveYRange(n, min, max).getNumber(), 0);
	QVERIFY2(qAbs(min - low) < 1e-12 && qAbs(max - high) < 1e-12, qPrintable(QString("%1 %2").arg(min).arg(max)));
	QCOMPARE(g.xMin(), 0.0);
	QCOMPARE(g.xMax(), values.size() * 0.5);
	QCOMPARE(g.curve(n)->data, values);
	QCOMPARE(g.curve(n)->points, p);
}

void TestGraphWidgets::noSuchCurve(){
	Graph		g;
	double		min = 7, max = 8;
	double		raw[2] = { 1, 2 };

	addCurves(g, 3);
	g.setCurveScale(0, 3.0);
	g.setCurveOffset(0, 4.0);

	for(int n : { 5, 3, -1 }){
		QString		text = QString("No such curve: %1").arg(n);
		BError		errs[] = {
			g.setCurveScale(n, 2.0), g.setCurveOffset(n, 2.0), g.setData(n, Values{ 1, 2 }),
			g.setData(n, raw, 2), g.setPoints(n, QVector<QPointF>{ QPointF(0, 0) }),
			g.setCurveColour(n, Qt::red), g.curveYRange(n, min, max)
		};
		for(const BError& e : errs){
			QCOMPARE(e.getNumber(), 1);
			QCOMPARE(QString(e.getString()), text);
		}
		QCOMPARE(g.curveScale(n), 1.0);
		QCOMPARE(g.curveOffset(n), 0.0);
		g.setCurveTitle(n, "x");
	}
	// Nothing changed.
	QCOMPARE(g.numCurves(), 3);
	QCOMPARE(min, 7.0);
	QCOMPARE(max, 8.0);
	QCOMPARE(g.curveScale(0), 3.0);
	QCOMPARE(g.curveOffset(0), 4.0);
	for(int n = 0; n < 3; n++){
		QVERIFY(g.curve(n)->data.isEmpty());
		QCOMPARE(g.plotCurve(n)->dataSize(), size_t(0));
		QCOMPARE(g.plotCurve(n)->pen().color(), QColor(Qt::blue));
	}
	QCOMPARE(g.xMax(), 0.0);
	QCOMPARE(g.setData(0, raw, -1).getNumber(), int(ErrorParam));
	QCOMPARE(g.setData(0, 0, 2).getNumber(), int(ErrorParam));
	QVERIFY(g.curve(0)->data.isEmpty());
}

void TestGraphWidgets::pointsAndRawValues(){
	Graph			g;
	double			raw[3] = { 1, 2, 3 };
	QVector<QPointF>	spectrum{ QPointF(0, -20), QPointF(4, -150), QPointF(8, -3) };
	double			min, max;

	addCurves(g, 1);
	g.setCurveScale(0, 2.0);
	QCOMPARE(g.setData(0, raw, 3).getNumber(), 0);
	raw[0] = 100;					// copied, not referred to
	QCOMPARE(drawn(g, 0), (QVector<QPointF>{ QPointF(0, 2), QPointF(1, 4), QPointF(2, 6) }));

	// Points go in as they are: no scale, and the values stay.
	QCOMPARE(g.setPoints(0, spectrum).getNumber(), 0);
	QCOMPARE(drawn(g, 0), spectrum);
	QCOMPARE(g.curve(0)->data, (Values{ 1, 2, 3 }));
	QCOMPARE(g.curveYRange(0, min, max).getNumber(), 0);
	QCOMPARE(min, -150.0);
	QCOMPARE(max, -3.0);
	QCOMPARE(g.plotCurve(0)->boundingRect().right(), 8.0);

	// No values: no points (not the old ones).
	QCOMPARE(g.setData(0, Values()).getNumber(), 0);
	QCOMPARE(g.plotCurve(0)->dataSize(), size_t(0));
	QCOMPARE(g.setData(0, raw, 0).getNumber(), 0);
	QCOMPARE(g.plotCurve(0)->dataSize(), size_t(0));
}

void TestGraphWidgets::autoScaleAndAxes(){
	Graph	one;
	Graph	three;

	addCurves(one, 1);
	QCOMPARE(one.setAxis(QwtPlot::yLeft, "dB", false, -160.0, 0.0).getNumber(), 0);
	QCOMPARE(QString(one.axisTitle(QwtPlot::yLeft).text()), QString("dB"));
	QVERIFY(!one.axisAutoScale(QwtPlot::yLeft));
	// The bottom axis' range is not the one autoscale-off goes back to.
	QCOMPARE(one.setAxis(QwtPlot::xBottom, "Frequency", false, 0, 2000).getNumber(), 0);
	one.replot();
	QCOMPARE(one.axisScaleDiv(QwtPlot::xBottom).upperBound(), 2000.0);
	one.setAutoScale(true);
	QVERIFY(one.axisAutoScale(QwtPlot::yLeft));
	one.setAxisScale(QwtPlot::yLeft, 3, 4);
	one.setAutoScale(false);
	one.replot();
	QVERIFY(!one.axisAutoScale(QwtPlot::yLeft));
	QCOMPARE(one.axisScaleDiv(QwtPlot::yLeft).lowerBound(), -160.0);
	QCOMPARE(one.axisScaleDiv(QwtPlot::yLeft).upperBound(), 0.0);
	// Remembered also with autoscale on.
	one.setAxis(QwtPlot::yLeft, "Amplitude", true, -1.0, 1.0);
	QVERIFY(one.axisAutoScale(QwtPlot::yLeft));
	one.setAutoScale(false);
	one.replot();
	QCOMPARE(one.axisScaleDiv(QwtPlot::yLeft).lowerBound(), -1.0);
	QCOMPARE(one.axisScaleDiv(QwtPlot::yLeft).upperBound(), 1.0);
	QCOMPARE(one.setAxis(7, "x", true, 0, 1).getNumber(), int(ErrorParam));
	QCOMPARE(one.setAxis(-1, "x", true, 0, 1).getNumber(), int(ErrorParam));

	// Several curves: the owner sets the y axis for the bands.
	addCurves(three, 3);
	three.setAxis(QwtPlot::yLeft, "Amplitude", false, -1.0, 3.0);
	three.setAutoScale(true);
	three.replot();
	QVERIFY(three.autoScale());
	QVERIFY(!three.axisAutoScale(QwtPlot::yLeft));
	QCOMPARE(three.axisScaleDiv(QwtPlot::yLeft).upperBound(), 3.0);

	three.setAxisLabels(QwtPlot::yLeft, false);
	QVERIFY(!three.axisScaleDraw(QwtPlot::yLeft)->hasComponent(QwtAbstractScaleDraw::Labels));
	QVERIFY(three.axisScaleDraw(QwtPlot::yLeft)->hasComponent(QwtAbstractScaleDraw::Ticks));
	three.setAxisLabels(QwtPlot::yLeft, true);
	QVERIFY(three.axisScaleDraw(QwtPlot::yLeft)->hasComponent(QwtAbstractScaleDraw::Labels));
}

// A wheel turn over the plot. The canvas leaves real ones to the plot; Qt
// passes a made one to no parent, so it goes to the plot itself.
static void turnWheel(Graph& g, QPoint delta, bool shift){
	QPoint		pos(g.canvas()->width() / 2, g.canvas()->height() / 2);
	QWheelEvent	e(pos, g.canvas()->mapToGlobal(pos), QPoint(), delta, Qt::NoButton,
			  shift ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);

	QApplication::sendEvent(&g, &e);
}

void TestGraphWidgets::wheel_data(){
	QTest::addColumn<double>("lo");			// window before
	QTest::addColumn<double>("hi");
	QTest::addColumn<double>("zoom");
	QTest::addColumn<int>("dy");
	QTest::addColumn<bool>("shift");
	QTest::addColumn<double>("newLo");		// after; data range 0 to 100
	QTest::addColumn<double>("newHi");
	QTest::addColumn<double>("newZoom");

	QTest::newRow("scroll right") << 0.0 << 40.0 << 1.0 << 120 << false << 10.0 << 50.0 << 1.0;
	QTest::newRow("scroll left") << 20.0 << 60.0 << 1.0 << -120 << false << 10.0 << 50.0 << 1.0;
	QTest::newRow("two notches") << 20.0 << 60.0 << 1.0 << 240 << false << 40.0 << 80.0 << 1.0;
	QTest::newRow("left past 0 stops at 0") << 5.0 << 45.0 << 1.0 << -120 << false << 0.0 << 40.0 << 1.0;
	QTest::newRow("right past the end stops there") << 55.0 << 95.0 << 1.0 << 120 << false << 60.0 << 100.0 << 1.0;
	QTest::newRow("zoom in") << 10.0 << 50.0 << 1.0 << 120 << true << 10.0 << 60.0 << 2.0;
	QTest::newRow("zoom in again") << 10.0 << 60.0 << 2.0 << 120 << true << 10.0 << 35.0 << 4.0;
	QTest::newRow("zoom out") << 10.0 << 35.0 << 4.0 << -120 << true << 10.0 << 60.0 << 2.0;
	QTest::newRow("zoom out at 1 stays 1") << 0.0 << 100.0 << 1.0 << -120 << true << 0.0 << 100.0 << 1.0;
}

void TestGraphWidgets::wheel(){
	QFETCH(double, lo);
	QFETCH(double, hi);
	QFETCH(double, zoom);
	QFETCH(int, dy);
	QFETCH(bool, shift);
	QFETCH(double, newLo);
	QFETCH(double, newHi);
	QFETCH(double, newZoom);
	Graph		g;
	QSignalSpy	offset(&g, SIGNAL(xOffsetChanged(double)));
	QSignalSpy	xScale(&g, SIGNAL(xScaleChanged(double)));
	QSignalSpy	yOffset(&g, SIGNAL(yOffsetChanged(BUInt, double)));
	QSignalSpy	yScale(&g, SIGNAL(yScaleChanged(BUInt, double)));
	double		a, b;

	g.resize(400, 300);
	addCurves(g, 1);
	g.setXStep(0.5);
	g.setData(0, ramp(200, 0, 1));		// data range 0 to 100
	QCOMPARE(g.xMax(), 100.0);
	if(zoom != 1.0)
		g.setXZoom(zoom);
	g.setAxisScale(QwtPlot::xBottom, lo, hi);

	turnWheel(g, QPoint(0, dy), shift);
	g.xInterval(a, b);
	QCOMPARE(a, newLo);
	QCOMPARE(b, newHi);
	QCOMPARE(g.xZoom(), newZoom);
	QCOMPARE(offset.count(), 1);
	QCOMPARE(offset.at(0).at(0).toDouble(), newLo);
	for(QSignalSpy* s : { &xScale, &yOffset, &yScale }){
		QVERIFY(s->isValid());
		QCOMPARE(s->count(), 0);
	}
}

void TestGraphWidgets::wheelAdjustsSelectedCurve(){
	Graph		g;
	Graph		empty;
	QSignalSpy	spy(&g, SIGNAL(xOffsetChanged(double)));
	double		a, b;

	g.resize(400, 300);
	addCurves(g, 2);
	g.setData(0, Values{ 1, 2 });
	g.setData(1, Values{ 1, 2 });
	g.setAxisScale(QwtPlot::xBottom, 0, 2);
	g.selectCurve(1);

	struct Turn { int dx; bool shift; double scale; double offset; };
	const Turn	turns[] = {
		{ 120, false, 1.0, 0.12 }, { -240, false, 1.0, -0.12 }, { 120, true, 2.0, -0.12 }, { -120, true, 1.0, -0.12 },
		{ -120, true, 0.5, -0.12 }
	};
	for(const Turn& t : turns){
		turnWheel(g, QPoint(t.dx, 0), t.shift);
		QCOMPARE(g.curveScale(1), t.scale);
		QVERIFY(qAbs(g.curveOffset(1) - t.offset) < 1e-12);
		// Curve 1 of 2: base line 0.
		QVERIFY(qAbs(drawn(g, 1)[1].y() - (t.scale * 2 + t.offset)) < 1e-12);
	}
	QCOMPARE(g.curveScale(0), 1.0);
	QCOMPARE(g.curveOffset(0), 0.0);

	// None selected, or one that does not exist: nothing moves.
	for(int n : { -1, 5 }){
		g.selectCurve(n);
		turnWheel(g, QPoint(120, 0), false);
		QCOMPARE(g.curveOffset(1), -0.12);
	}
	g.xInterval(a, b);
	QCOMPARE(a, 0.0);
	QCOMPARE(b, 2.0);
	QCOMPARE(spy.count(), 0);

	// Without data there is no range to move over: the axis stays as it is.
	QSignalSpy	emptySpy(&empty, SIGNAL(xOffsetChanged(double)));

	addCurves(empty, 1);
	empty.setAxisScale(QwtPlot::xBottom, 0, 10);
	turnWheel(empty, QPoint(0, 120), true);
	turnWheel(empty, QPoint(0, -120), false);
	empty.xInterval(a, b);
	QCOMPARE(a, 0.0);
	QCOMPARE(b, 10.0);
	QCOMPARE(empty.xZoom(), 1.0);
	QCOMPARE(emptySpy.count(), 0);
}

void TestGraphWidgets::xWindow_data(){
	QTest::addColumn<int>("op");			// 0 width, 1 zoom, 2 position
	QTest::addColumn<double>("arg");
	QTest::addColumn<double>("newLo");		// from 20 to 40, data range 0 to 100
	QTest::addColumn<double>("newHi");

	QTest::newRow("width") << 0 << 50.0 << 20.0 << 70.0;
	QTest::newRow("zoom 4") << 1 << 4.0 << 20.0 << 45.0;
	QTest::newRow("zoom 0 counts as 1") << 1 << 0.0 << 20.0 << 120.0;
	QTest::newRow("position before the data") << 2 << -5.0 << 0.0 << 20.0;
	QTest::newRow("position beyond the data") << 2 << 150.0 << 80.0 << 100.0;
	QTest::newRow("position inside keeps the window") << 2 << 50.0 << 20.0 << 40.0;
}

void TestGraphWidgets::xWindow(){
	QFETCH(int, op);
	QFETCH(double, arg);
	QFETCH(double, newLo);
	QFETCH(double, newHi);
	Graph	g;
	double	a, b;

	addCurves(g, 1);
	g.setData(0, ramp(100, 0, 1));
	g.setAxisScale(QwtPlot::xBottom, 20, 40);
	if(op == 0)
		g.setXWidth(arg);
	else if(op == 1)
		g.setXZoom(arg);
	else
		g.setXPosition(arg);
	g.xInterval(a, b);
	QCOMPARE(a, newLo);
	QCOMPARE(b, newHi);
	QVERIFY(g.xZoom() >= 1.0);
}

void TestGraphWidgets::styleAndCurves(){
	Graph			g;
	QwtPlotGrid*		grid = 0;
	QwtPlotLegendItem*	legend = 0;

	QCOMPARE(g.setStyle().getNumber(), 0);
	g.addLegend();
	QCOMPARE(g.canvasBackground(), QBrush(QColor(0, 0, 0, 255)));
	for(QwtPlotItem* i : g.itemList()){
		if(i->rtti() == QwtPlotItem::Rtti_PlotGrid)
			grid = static_cast<QwtPlotGrid*>(i);
		if(i->rtti() == QwtPlotItem::Rtti_PlotLegend)
			legend = static_cast<QwtPlotLegendItem*>(i);
	}
	QVERIFY(grid && legend);
	QCOMPARE(grid->majorPen().color(), QColor(Qt::white));
	QCOMPARE(grid->majorPen().style(), Qt::DotLine);
	QCOMPARE(grid->majorPen().widthF(), 0.0);
	QCOMPARE(legend->textPen().color(), QColor(Qt::white));
	QCOMPARE(legend->maxColumns(), 1u);
	QCOMPARE(legend->alignment(), Qt::AlignRight | Qt::AlignTop);
	QCOMPARE(legend->legendIconSize(), QSize(20, 20));

	QCOMPARE(g.addCurve("0", QPen(QColor(0, 0, 255, 255))).getNumber(), 0);
	QCOMPARE(g.addCurve("1", QPen(Qt::red, 3)).getNumber(), 0);
	QwtPlotCurve*	c = g.plotCurve(1);
	QCOMPARE(c->title().text(), QString("1"));
	QCOMPARE(c->pen(), QPen(Qt::red, 3));
	QVERIFY(c->testRenderHint(QwtPlotItem::RenderAntialiased));
	QCOMPARE(c->plot(), static_cast<QwtPlot*>(&g));
	QVERIFY(!c->testLegendAttribute(QwtPlotCurve::LegendShowLine));
	g.setCurveTitle(1, "Volts A");
	QCOMPARE(c->title().text(), QString("Volts A"));
	QVERIFY(c->testLegendAttribute(QwtPlotCurve::LegendShowLine));
	QVERIFY(c->testLegendAttribute(QwtPlotCurve::LegendShowSymbol));
	QCOMPARE(g.setCurveColour(1, QColor(0, 255, 255)).getNumber(), 0);
	QCOMPARE(c->pen(), QPen(QColor(0, 255, 255)));

	// Clearing takes the curves off the plot; grid and legend stay.
	g.selectCurve(1);
	g.clearCurves();
	QCOMPARE(g.numCurves(), 0);
	QVERIFY(g.itemList(QwtPlotItem::Rtti_PlotCurve).isEmpty());
	QCOMPARE(g.itemList().size(), 2);
	QVERIFY(!g.plotCurve(0));
	QCOMPARE(g.addCurve("again", QPen(Qt::green)).getNumber(), 0);
	QCOMPARE(g.plotCurve(0)->title().text(), QString("again"));
	QCOMPARE(g.setData(0, Values{ 1 }).getNumber(), 0);
	QCOMPARE(g.itemList(QwtPlotItem::Rtti_PlotCurve).size(), 1);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
	int	paints = 0;
protected:
	bool	eventFilter(QObject*, QEvent* e) override {
		if(e->type() == QEvent::Paint)
			paints++;
		return false;
	}
};

// Updates refill each curve's point buffer, and several updates are painted once.
void TestGraphWidgets::updatesInPlace(){
	Graph		g;
	PaintCounter	counter;
	Values		v[3];
	const QPointF*	buffers[3];

	addCurves(g, 3);
	g.setAutoScale(true);
	g.resize(500, 300);
	g.show();
	QVERIFY(QTest::qWaitForWindowExposed(&g));
	for(int n = 0; n < 3; n++){
		v[n] = ramp(4000, -n, n + 1);
		g.setData(n, v[n]);
		buffers[n] = g.curve(n)->points.constData();
	}
	QApplication::processEvents();
	QVERIFY(!static_cast<QwtPlotCanvas*>(g.canvas())->testPaintAttribute(QwtPlotCanvas::ImmediatePaint));
	g.canvas()->installEventFilter(&counter);

	for(int n = 0; n < 3; n++){
		v[n][17] = 100;
		g.setData(n, v[n]);
		QCOMPARE(g.curve(n)->points.constData(), buffers[n]);
		QCOMPARE(g.plotCurve(n)->dataSize(), size_t(4000));
	}
	QCOMPARE(counter.paints, 0);
	QTRY_VERIFY(counter.paints > 0);
	QApplication::processEvents();
	QCOMPARE(counter.paints, 1);
	QCOMPARE(drawn(g, 2)[17].y(), g.curveScale(2) * 100 + g.curveOffset(2));

	// Room made beforehand: the curves keep their points and bounds, and updates of up to
	// that many values take the new buffers in place.
	const QVector<QPointF>	points(g.curve(1)->points.begin(), g.curve(1)->points.end());
	const QRectF		bounds = g.plotCurve(1)->boundingRect();

	g.reservePoints(6000);
	for(int n = 0; n < 3; n++){
		QVERIFY(g.curve(n)->points.capacity() >= 6000);
		QCOMPARE(g.plotCurve(n)->dataSize(), size_t(4000));
		buffers[n] = g.curve(n)->points.constData();
	}
	QCOMPARE(g.curve(1)->points, points);
	QCOMPARE(g.plotCurve(1)->boundingRect(), bounds);
	QCOMPARE(g.plotCurve(1)->sample(17), points[17]);
	for(int n = 0; n < 3; n++){
		g.setData(n, ramp(6000, -n, n + 1));
		QCOMPARE(g.curve(n)->points.constData(), buffers[n]);
		QCOMPARE(g.plotCurve(n)->dataSize(), size_t(6000));
	}
}

static Values wave(int n, int kind){
	Values	v;

	for(int i = 0; i < n; i++){
		double	t = double(i) / n;

		if(kind == 0)
			v.append(2.0 * sin(2 * M_PI * 3 * t));
		else if(kind == 1)
			v.append(((i / 50) % 2) ? 5.0 : -5.0);
		else
			v.append(0.01 * (i % 200));
	}
	return v;
}

// Three stacked channels as the Graphs page draws them, for the eye.
void TestGraphWidgets::threeCurvesPicture(){
	Graph	g;
	QColor	colours[] = { QColor(0, 0, 255), QColor(0, 255, 255), QColor(0, 255, 0) };
	const char*	names[] = { "Volts A", "Pressure", "AI3" };

	g.setStyle();
	g.addLegend();
	g.setAxis(QwtPlot::yLeft, "Amplitude", false, -1.0, 3.0);
	g.setAxisLabels(QwtPlot::yLeft, false);
	g.setAxis(QwtPlot::xBottom, "Time (Seconds)", false, 0.0, 0.25);
	g.setXStep(1.0 / 4000);
	g.setAutoScale(true);
	// Bands need every curve in place first, as the page builds them.
	for(int n = 0; n < 3; n++){
		g.addCurve(BString::convert(n), QPen(colours[n]));
		g.setCurveTitle(n, names[n]);
	}
	for(int n = 0; n < 3; n++)
		g.setData(n, wave(1000, n));
	g.resize(640, 400);
	g.show();
	QVERIFY(QTest::qWaitForWindowExposed(&g));
	g.replot();
	QVERIFY(!testScreenshot(&g, "graph_three_curves").isEmpty());
}

// A plot of one curve as the page's graphs draw it, its canvas w x 300 pixels: x from 0 to
// count - 1, y from -3 to 3.
static void columnPlot(Graph& g, int w, int count){
	g.setStyle();
	g.setAxis(QwtPlot::yLeft, "Amplitude", false, -3.0, 3.0);
	g.setAxis(QwtPlot::xBottom, "Time (Samples)", false, 0.0, count - 1);
	g.resize(w + 100, 400);
	g.show();
	QVERIFY(QTest::qWaitForWindowExposed(&g));
	// The layout gives the canvas what the axes leave (their labels as drawn).
	g.updateAxes();
	g.updateLayout();
	g.resize(g.width() + w - g.canvas()->width(), g.height() + 300 - g.canvas()->height());
	QApplication::processEvents();
	QCOMPARE(g.canvas()->width(), w);
}

// A noisy sine with spikes of one point each: every column of a narrow canvas holds many
// points, and a spike is its column's extreme.
static Values noisySine(int n){
	Values		v;
	BUInt32		r = 12345;

	for(int i = 0; i < n; i++){
		r = r * 1103515245u + 12345u;
		v.append(1.5 * sin(2 * M_PI * 7 * i / n) + 0.4 * ((r >> 16) % 1000) / 1000.0);
	}
	v[5000] = 2.9;
	v[9001] = -2.9;
	return v;
}

// A curve of 13,000 points on a canvas 600 pixel columns wide is drawn from each column's first,
// lowest, highest and last point: the drawn points are points of the curve, in their order, and
// keep every column's minimum and maximum and the points where the line crosses from one column
// to the next; the picture is that of the whole line, drawn here by a plain Qwt curve. A curve
// of fewer points than columns is drawn as it is.
void TestGraphWidgets::columnReduction(){
	Graph		g;
	Graph		whole;
	const Values	v = noisySine(13000);

	columnPlot(g, 600, 13000);
	g.addCurve("0", QPen(Qt::yellow));
	g.setData(0, v);
	g.replot();
	g.grab();
	const QVector<QPointF>	points = drawn(g, 0);
	const QVector<QPointF>	kept = g.drawnPoints(0);
	const QwtScaleMap	xMap = g.canvasMap(QwtPlot::xBottom);

	QCOMPARE(points.size(), 13000);
	QVERIFY2(kept.size() <= 4 * 600, qPrintable(QString::number(kept.size())));
	QVERIFY(kept.size() >= 2 * 600);
	// Points of the curve, in their order, with each column's first, last, lowest and highest.
	int	k = 0;
	for(int i = 0; i < points.size(); ){
		int	col = int(floor(xMap.transform(points[i].x())));
		int	end = i;
		double	lo = points[i].y(), hi = points[i].y();
		QVector<QPointF>	mine;

		while((end < points.size()) && (int(floor(xMap.transform(points[end].x()))) == col)){
			lo = qMin(lo, points[end].y());
			hi = qMax(hi, points[end].y());
			end++;
		}
		for(; (k < kept.size()) && (int(floor(xMap.transform(kept[k].x()))) == col); k++)
			mine.append(kept[k]);
		QVERIFY2(!mine.isEmpty(), qPrintable(QString("column %1").arg(col)));
		QCOMPARE(mine.first(), points[i]);
		QCOMPARE(mine.last(), points[end - 1]);
		int	j = i;
		double	mlo = mine[0].y(), mhi = mine[0].y();
		for(const QPointF& p : mine){
			while((j < end) && (points[j] != p))
				j++;
			QVERIFY2(j < end, qPrintable(QString("column %1: a point not of the curve, or out of order").arg(col)));
			mlo = qMin(mlo, p.y());
			mhi = qMax(mhi, p.y());
		}
		QCOMPARE(mlo, lo);
		QCOMPARE(mhi, hi);
		i = end;
	}
	QCOMPARE(k, kept.size());
	QVERIFY(kept.contains(QPointF(5000, 2.9)));
	QVERIFY(kept.contains(QPointF(9001, -2.9)));

	// The same line whole, from a plain curve on a plot of the same size.
	QwtPlotCurve*	plain = new QwtPlotCurve;
	columnPlot(whole, 600, 13000);
	plain->setPen(QPen(Qt::yellow));
	plain->setRenderHint(QwtPlotItem::RenderAntialiased, true);
	plain->setSamples(points);
	plain->attach(&whole);
	whole.replot();
	QImage	a = g.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
	QImage	b = whole.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
	QCOMPARE(a.size(), b.size());
	testScreenshot(&g, "graph_columns_reduced");
	testScreenshot(&whole, "graph_columns_whole");
	// The pixels the line lights (yellow on black: red and green, no blue), each one also lit
	// in the other picture or next to a pixel lit there: the same shape, whatever the shades
	// of the antialiased edges.
	auto	lit = [](const QImage& i, int x, int y){
		QRgb	p = i.pixel(qBound(0, x, i.width() - 1), qBound(0, y, i.height() - 1));

		return (qRed(p) + qGreen(p) > 128) && (qBlue(p) < 64);
	};
	auto	alone = [&](const QImage& i, const QImage& other){
		int	n = 0, all = 0;

		for(int y = 0; y < i.height(); y++){
			for(int x = 0; x < i.width(); x++){
				bool	near = false;

				if(!lit(i, x, y))
					continue;
				all++;
				for(int dy = -1; dy <= 1; dy++){
					for(int dx = -1; dx <= 1; dx++)
						near = near || lit(other, x + dx, y + dy);
				}
				n += !near;
			}
		}
		return qMakePair(n, all);
	};
	QPair<int, int>	ra = alone(a, b), rb = alone(b, a);
	QVERIFY2(ra.first * 1000 < ra.second, qPrintable(QString("%1 of %2 lit pixels only in the reduced picture").arg(ra.first).arg(ra.second)));
	QVERIFY2(rb.first * 1000 < rb.second, qPrintable(QString("%1 of %2 lit pixels only in the whole picture").arg(rb.first).arg(rb.second)));
	qInfo("lit pixels: %d reduced, %d whole; alone: %d, %d", ra.second, rb.second, ra.first, rb.first);

	// Fewer points than columns: as they are.
	Values	shortOne = noisySine(13000).mid(0, 599);
	g.setAxis(QwtPlot::xBottom, "Time (Samples)", false, 0.0, 598);
	g.setData(0, shortOne);
	g.replot();
	g.grab();
	QCOMPARE(g.drawnPoints(0), drawn(g, 0));
	QCOMPARE(g.drawnPoints(0).size(), 599);
	QVERIFY(g.drawnPoints(1).isEmpty());
}

// A controller with channels 0, 2, 3 and 4 enabled (1 is not).
class ChannelsFixture {
public:
	ChannelsFixture() : control(0){
		const char*	ids[] = { "AI0", "AI1", "AI2", "AI3xxxxxxxxxxxxx", "AI4" };
		const char*	names[] = { "Volts A", "Off", "", "Sixteen chars ok", "" };
		const char*	units[] = { "V", "V", "mA", "12345678", "" };

		for(int i = 0; i < 5; i++){
			ChannelConfig	c;

			c.number = BUInt8(i);
			c.enabled = (i != 1);
			// Full fields carry no terminating zero.
			memcpy(c.id, ids[i], qMin(strlen(ids[i]), sizeof(c.id)));
			memcpy(c.name, names[i], qMin(strlen(names[i]), sizeof(c.name)));
			memcpy(c.siUnits, units[i], qMin(strlen(units[i]), sizeof(c.siUnits)));
			control.ochannelConfigs.push_back(c);
		}
	}
	Control		control;
};

void TestGraphWidgets::controlsButtons(){
	ChannelsFixture		f;
	WChannelControls	w(&f.control, 0, 0, 2);
	QSignalSpy		view(&w, SIGNAL(viewChannel(int)));

	w.show();
	QVERIFY(QTest::qWaitForWindowExposed(&w));

	QCOMPARE(w.singleButton()->text(), QString("Single"));
	QCOMPARE(w.allButton()->text(), QString("All"));
	QCOMPARE(w.colourButton()->text(), QString("Set Colour"));
	// 45 pixels at least, and room for the text inside the style's margins and frame.
	for(QPushButton* b : { w.singleButton(), w.allButton() }){
		int	frame = b->style()->pixelMetric(QStyle::PM_ButtonMargin, 0, b) + 2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, 0, b);

		QVERIFY(b->width() >= 45);
		QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + frame, qPrintable(b->text()));
	}
	QCOMPARE(w.allButton()->width(), 45);

	// Pressing is enough: the page switches at once.
	QTest::mousePress(w.allButton(), Qt::LeftButton);
	QTest::mouseRelease(w.allButton(), Qt::LeftButton);
	QTest::mousePress(w.singleButton(), Qt::LeftButton);
	QCOMPARE(view.count(), 2);
	QCOMPARE(view.at(0).at(0).toInt(), -1);
	QCOMPARE(view.at(1).at(0).toInt(), 2);
	QTest::mouseRelease(w.singleButton(), Qt::LeftButton);
	QCOMPARE(view.count(), 2);
}

void TestGraphWidgets::controlsKnobs(){
	WChannelControls	w(0, 0, 0, 2);
	QSignalSpy		offset(&w, SIGNAL(offsetChanged(BUInt, double)));
	QSignalSpy		scale(&w, SIGNAL(scaleChanged(BUInt, double)));
	QSignalSpy		colour(&w, SIGNAL(colourChanged(BUInt, QColor)));

	QVERIFY(offset.isValid() && scale.isValid() && colour.isValid());
	QCOMPARE(w.channel(), 2u);
	// A fresh block: knobs at 0 and 1, disabled.
	QVERIFY(!w.offsetKnob()->isEnabled());
	QVERIFY(!w.scaleKnob()->isEnabled());
	QCOMPARE(w.getOffset(), 0.0);
	QCOMPARE(w.getScale(), 1.0);
	QCOMPARE(w.offsetKnob()->toolTip(), QString("Y Offset: 0.000000"));
	QCOMPARE(w.scaleKnob()->toolTip(), QString("Y Scale: 1.000000"));
	QCOMPARE(w.offsetKnob()->label()->text(), QString("Y Offset"));
	QCOMPARE(w.scaleKnob()->label()->text(), QString("Y Scale"));
	QCOMPARE(w.offsetKnob()->knob()->lowerBound(), -20.0);
	QCOMPARE(w.offsetKnob()->knob()->upperBound(), 20.0);
	QCOMPARE(w.scaleKnob()->knob()->lowerBound(), 0.01);
	QCOMPARE(w.scaleKnob()->knob()->upperBound(), 100000.0);
	QCOMPARE(w.scaleKnob()->scaleType(), 1);
	QCOMPARE(w.offsetKnob()->scaleType(), 0);
	// 150 pixels at least, and the knob's own room for its widest label ("10,000").
	QVERIFY(w.scaleKnob()->width() >= 150);
	QVERIFY(w.scaleKnob()->width() >= w.scaleKnob()->knob()->sizeHint().width());
	QVERIFY(!w.getColour().isValid());

	w.setOffset(3.5);
	QCOMPARE(w.offsetKnob()->toolTip(), QString("Y Offset: 3.500000"));
	QCOMPARE(offset.count(), 1);
	QCOMPARE(offset.at(0).at(0).value<BUInt>(), 2u);
	QCOMPARE(offset.at(0).at(1).toDouble(), 3.5);
	w.setOffset(3.5);				// unchanged: nothing
	QCOMPARE(offset.count(), 1);
	w.setOffset(50.0);				// the knob's range
	QCOMPARE(w.getOffset(), 20.0);
	QCOMPARE(offset.last().at(1).toDouble(), 20.0);

	w.setScale(0.1);
	QCOMPARE(w.getScale(), 0.1);
	QCOMPARE(w.scaleKnob()->toolTip(), QString("Y Scale: 0.100000"));
	QCOMPARE(scale.count(), 1);
	QCOMPARE(scale.at(0).at(0).value<BUInt>(), 2u);
	QCOMPARE(scale.at(0).at(1).toDouble(), 0.1);

	// The page sets the colour: signalled every time.
	w.setColour(QColor(255, 0, 255));
	w.setColour(QColor(255, 0, 255));
	QCOMPARE(colour.count(), 2);
	QCOMPARE(colour.at(0).at(0).value<BUInt>(), 2u);
	QCOMPARE(colour.at(0).at(1).value<QColor>(), QColor(255, 0, 255));
	QCOMPARE(w.getColour(), QColor(255, 0, 255));

	w.setYControlsEnabled(true);
	QVERIFY(w.offsetKnob()->isEnabled() && w.scaleKnob()->isEnabled());
	w.setYControlsEnabled(false);
	QVERIFY(!w.offsetKnob()->isEnabled() && !w.scaleKnob()->isEnabled());
}

void TestGraphWidgets::controlsNames(){
	ChannelsFixture		f;
	// position: the enabled entry it stands for; "" for none
	struct Row { BUInt pos; const char* name; const char* units; };
	const Row		rows[] = {
		{ 0, "Volts A", "V" },
		{ 1, "AI2", "mA" },				// empty name: the id
		{ 2, "Sixteen chars ok", "12345678" },		// full fields, no zero byte
		{ 3, "AI4", "" },
		{ 4, "", "" }, { 40, "", "" }
	};

	for(const Row& r : rows){
		WChannelControls	w(&f.control, 0, 0, r.pos);

		w.update();
		QCOMPARE(w.nameLabel()->text(), QString(r.name));
		QCOMPARE(w.unitsLabel()->text(), QString(r.units));
	}
	WChannelControls	none(0, 0, 0, 0);
	none.update();
	QCOMPARE(none.nameLabel()->text(), QString());

	WChannelControls	w(&f.control, 0, 0, 0);
	for(QLabel* l : { w.unitsLabel(), w.rmsLabel(), w.meanLabel(), w.ppLabel() }){
		QVERIFY(l->text().isEmpty());
		// 80 pixels at least, and room for the widest value the page writes there.
		QVERIFY(l->width() >= 80);
		QVERIFY(l->width() >= l->fontMetrics().horizontalAdvance("-8.88888e-888") + 2 * l->frameWidth());
		QCOMPARE(l->frameShape(), QFrame::Panel);
		QCOMPARE(l->frameShadow(), QFrame::Sunken);
		QCOMPARE(l->lineWidth(), 1);
	}
}

static void clickDialogButton(QWidget* w, QDialogButtonBox::StandardButton which){
	QDialogButtonBox*	box = w->findChild<QDialogButtonBox*>();

	QVERIFY(box && box->button(which));
	box->button(which)->click();
}

void TestGraphWidgets::controlsColourDialog(){
	WChannelControls	w(0, 0, 0, 1);
	ModalWatcher		watcher;
	QColor			seen;

	w.setColour(QColor(0, 255, 255));
	w.show();
	QVERIFY(QTest::qWaitForWindowExposed(&w));
	QSignalSpy		colour(&w, SIGNAL(colourChanged(BUInt, QColor)));

	// Cancelled: the colour stays and nothing is signalled.
	watcher.answerWith([&](QWidget* d){
		seen = static_cast<QColorDialog*>(d)->currentColor();
		clickDialogButton(d, QDialogButtonBox::Cancel);
	});
	QTest::mouseClick(w.colourButton(), Qt::LeftButton);
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).className, QString("QColorDialog"));
	QCOMPARE(seen, QColor(0, 255, 255));
	QCOMPARE(w.getColour(), QColor(0, 255, 255));
	QCOMPARE(colour.count(), 0);

	// A colour chosen.
	watcher.answerWith([&](QWidget* d){
		static_cast<QColorDialog*>(d)->setCurrentColor(QColor(10, 20, 30));
		clickDialogButton(d, QDialogButtonBox::Ok);
	});
	QTest::mouseClick(w.colourButton(), Qt::LeftButton);
	QCOMPARE(watcher.count(), 2);
	QCOMPARE(watcher.unexpected(), 0);
	QCOMPARE(w.getColour(), QColor(10, 20, 30));
	QCOMPARE(colour.count(), 1);
	QCOMPARE(colour.at(0).at(0).value<BUInt>(), 1u);
	QCOMPARE(colour.at(0).at(1).value<QColor>(), QColor(10, 20, 30));
}

void TestGraphWidgets::controlsPicture(){
	ChannelsFixture		f;
	WChannelControls	w(&f.control, 0, 0, 0);

	w.update();
	w.setColour(QColor(0, 0, 255));
	w.rmsLabel()->setText("0.707107");
	w.meanLabel()->setText("1.2e-05");
	w.ppLabel()->setText("2");
	w.setYControlsEnabled(true);
	w.setOffset(-2.5);
	w.setScale(10);
	w.show();
	QVERIFY(QTest::qWaitForWindowExposed(&w));
	QVERIFY(!testScreenshot(&w, "channel_controls").isEmpty());
}

KALTRION_QTEST_MAIN(TestGraphWidgets)
#include "tst_graph_widgets.moc"
