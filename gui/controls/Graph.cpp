/*******************************************************************************
 *	Graph.cpp	Plot widget of the GUI: scaled, offset and stacked curves
 *******************************************************************************
 */
#include "controls/Graph.h"
#include "BWidgets.h"
#include <QWheelEvent>
#include <string.h>
#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_legenditem.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>
#include <qwt_point_mapper.h>
#include <qwt_series_data.h>
#include <algorithm>
#include <cmath>

namespace {

// A curve's points, shared with its GraphCurve record rather than copied, with
// the bounding rectangle worked out while they were computed: Qwt's autoscale
// then costs nothing per replot.
class GraphSeries : public QwtSeriesData<QPointF> {
public:
	size_t		size() const override { return size_t(opoints.size()); }
	QPointF		sample(size_t i) const override { return opoints.at(int(i)); }
	const QPointF*	points() const { return opoints.constData(); }
	QRectF		boundingRect() const override { return obounds; }

	void		set(const QVector<QPointF>& points, const QRectF& bounds){ opoints = points; obounds = bounds; }
	/// Drops the shared reference, so that the record's buffer can be refilled in place.
	void		release(){ opoints = QVector<QPointF>(); obounds = QRectF(1.0, 1.0, -2.0, -2.0); }

private:
	QVector<QPointF>	opoints;
	QRectF			obounds = QRectF(1.0, 1.0, -2.0, -2.0);
};

// A curve drawn as lines from the points columnPoints keeps (Graph.h): its
// paint costs what the canvas shows, not what the curve holds. It keeps the
// points of its last paint (the buffer is reused from paint to paint).
class GraphPlotCurve : public QwtPlotCurve {
public:
			GraphPlotCurve(const QString& title) : QwtPlotCurve(title){}

	const QVector<QPointF>&	drawn() const { return odrawn; }

protected:
	void		drawLines(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
				const QRectF& canvasRect, int from, int to) const override;

private:
	mutable QVector<QPointF>	odrawn;
};

// As QwtPlotCurve draws plain lines (no brush, no curve fitter), from the
// points columnPoints keeps of the curve's own point buffer. Anything else
// (a brush, a fitter, a series set from outside) is drawn as Qwt draws it.
void GraphPlotCurve::drawLines(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
	const QRectF& canvasRect, int from, int to) const {
	const GraphSeries*	series = dynamic_cast<const GraphSeries*>(data());

	if(from > to)
		return;
	if(!series || ((brush().style() != Qt::NoBrush) && brush().color().alpha()) ||
		(testCurveAttribute(Fitted) && curveFitter())){
		odrawn.resize(0);
		QwtPlotCurve::drawLines(painter, xMap, yMap, canvasRect, from, to);
		return;
	}
	const QPointF*		points = series->points() + from;

	Graph::columnPoints(points, to - from + 1, xMap, canvasRect, odrawn);

	QwtPointSeriesData	kept(odrawn);
	QwtPointMapper		mapper;
	QPolygonF		line;

	mapper.setFlag(QwtPointMapper::RoundPoints, QwtPainter::roundingAlignment(painter));
	mapper.setFlag(QwtPointMapper::WeedOutPoints, testPaintAttribute(FilterPoints));
	mapper.setBoundingRect(canvasRect);
	line = mapper.toPolygonF(xMap, yMap, &kept, 0, int(kept.size()) - 1);
	if(testPaintAttribute(ClipPolygons)){
		qreal	pw = qMax(qreal(1.0), painter->pen().widthF());

		line = QwtClipper::clipPolygonF(canvasRect.adjusted(-pw, -pw, pw, pw), line);
	}
	QwtPainter::drawPolyline(painter, line);
}

GraphSeries* seriesOf(QwtPlotCurve* curve){
	return static_cast<GraphSeries*>(curve->data());
}

// The rectangle of points with x from x0 to x1 and y from y0 to y1.
QRectF pointsRect(double x0, double x1, double y0, double y1){
	return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

}

Graph::Graph(QWidget* parent) : QwtPlot(parent), oxStep(1.0), oxMin(0.0), oxMax(0.0), oxZoom(1.0),
	oselectedCurve(0), oautoScale(false), oyMin(0.0), oyMax(0.0){
	bwidgetsRegisterTypes();
}

Graph::~Graph(){
	// The plot deletes the curve items it holds.
	ocurves.clear();
}

GraphCurve* Graph::curveAt(int n){
	if((n < 0) || (n >= numCurves()))
		return 0;
	return &ocurves[n];
}

const GraphCurve* Graph::curveAt(int n) const {
	if((n < 0) || (n >= numCurves()))
		return 0;
	return &ocurves[n];
}

BError Graph::noCurve(int n) const {
	return BError(ErrorMisc, BString("No such curve: ") + BString::convert(n));
}

QwtPlotCurve* Graph::plotCurve(int n) const {
	const GraphCurve*	c = curveAt(n);

	return c ? c->curve : 0;
}

const GraphCurve* Graph::curve(int n) const {
	return curveAt(n);
}

QVector<QPointF> Graph::drawnPoints(int n) const {
	const GraphCurve*	c = curveAt(n);

	return c ? static_cast<const GraphPlotCurve*>(c->curve)->drawn() : QVector<QPointF>();
}

void Graph::columnPoints(const QPointF* points, int count, const QwtScaleMap& xMap, const QRectF& canvasRect,
	QVector<QPointF>& out){
	// Columns from left to right - 1; whatever lies beyond the canvas falls in
	// one column on either side (x not a number counts as the left side).
	const double	left = std::floor(canvasRect.left());
	const double	right = std::floor(canvasRect.right());

	out.resize(0);
	if(count <= 0)
		return;
	if(count <= int(right - left)){
		out.resize(count);
		std::copy(points, points + count, out.begin());
		return;
	}
	auto column = [&](double x){
		double	px = xMap.transform(x);

		return (px >= left) ? ((px < right) ? std::floor(px) : right) : left - 1.0;
	};

	int	first = 0;
	int	low = 0;
	int	high = 0;
	double	col = column(points[0].x());
	double	lowY = points[0].y();
	double	highY = points[0].y();

	out.reserve(4 * int(right - left + 3));
	for(int i = 1; i <= count; i++){
		double	c = 0.0;

		if(i < count){
			const QPointF&	p = points[i];

			c = column(p.x());
			if(c == col){
				// (A run that begins with a value that is no number takes the next that is one.)
				if((p.y() < lowY) || (lowY != lowY)){
					lowY = p.y();
					low = i;
				}
				if((p.y() > highY) || (highY != highY)){
					highY = p.y();
					high = i;
				}
				continue;
			}
		}
		// The column's run first..i - 1: its first, lowest, highest and last
		// point, each once, in their order.
		int	keep[4] = { first, std::min(low, high), std::max(low, high), i - 1 };

		for(int k = 0; k < 4; k++){
			if(!k || (keep[k] != keep[k - 1]))
				out.append(points[keep[k]]);
		}
		if(i < count){
			first = low = high = i;
			col = c;
			lowY = highY = points[i].y();
		}
	}
}

BError Graph::setStyle(){
	QwtPlotGrid*	grid = new QwtPlotGrid;

	setCanvasBackground(QBrush(QColor(0, 0, 0, 255)));
	grid->setPen(QColor(Qt::white), 0.0, Qt::DotLine);
	grid->attach(this);
	return BError();
}

void Graph::addLegend(){
	QwtPlotLegendItem*	legend = new QwtPlotLegendItem;

	legend->setTextPen(QPen(Qt::white));
	legend->setMaxColumns(1);
	legend->setAlignment(Qt::AlignRight | Qt::AlignTop);
	legend->setLegendIconSize(QSize(20, 20));
	legend->attach(this);
}

BError Graph::setAxis(int axis, const BString& title, bool autoScale, double min, double max){
	if((axis < 0) || (axis >= QwtPlot::axisCnt))
		return BError(ErrorParam, BString("Graph::setAxis: No such axis: ") + BString::convert(axis));

	setAxisTitle(axis, QString(title));
	setAxisAutoScale(axis, autoScale);
	if(!autoScale)
		setAxisScale(axis, min, max, 0);
	if(axis != QwtPlot::xBottom){
		oyMin = min;
		oyMax = max;
	}
	return BError();
}

void Graph::setAxisLabels(int axis, bool on){
	if((axis < 0) || (axis >= QwtPlot::axisCnt))
		return;
	axisScaleDraw(axis)->enableComponent(QwtAbstractScaleDraw::Labels, on);
}

void Graph::clearCurves(){
	detachItems(QwtPlotItem::Rtti_PlotCurve, true);
	ocurves.clear();
}

BError Graph::addCurve(const BString& title, const QPen& pen){
	GraphCurve	c;

	c.curve = new GraphPlotCurve(QString(title));
	c.curve->setPen(pen);
	c.curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
	c.curve->setData(new GraphSeries);
	c.curve->attach(this);
	ocurves.append(c);
	return BError();
}

void Graph::setCurveTitle(int n, const BString& title){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return;
	c->curve->setTitle(QString(title));
	c->curve->setLegendAttribute(QwtPlotCurve::LegendShowLine, true);
	c->curve->setLegendAttribute(QwtPlotCurve::LegendShowSymbol, true);
}

BError Graph::setData(int n, const QVector<double>& data){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return noCurve(n);
	c->data = data;
	updateCurve(n);
	return BError();
}

BError Graph::setData(int n, const double* data, int count){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return noCurve(n);
	if((count < 0) || (count && !data))
		return BError(ErrorParam, BString("Graph::setData: No values at a count of ") + BString::convert(count));
	c->data.resize(count);
	if(count)
		memcpy(c->data.data(), data, sizeof(double) * size_t(count));
	updateCurve(n);
	return BError();
}

BError Graph::setPoints(int n, const QVector<QPointF>& points){
	GraphCurve*	c = curveAt(n);
	double		x0 = 0, x1 = -1, y0 = 0, y1 = -1;
	bool		first = true;

	if(!c)
		return noCurve(n);
	for(const QPointF& p : points){
		if(!qIsFinite(p.x()) || !qIsFinite(p.y()))
			continue;
		if(first){
			x0 = x1 = p.x();
			y0 = y1 = p.y();
			first = false;
			continue;
		}
		x0 = qMin(x0, p.x());
		x1 = qMax(x1, p.x());
		y0 = qMin(y0, p.y());
		y1 = qMax(y1, p.y());
	}
	seriesOf(c->curve)->set(points, first ? QRectF(1.0, 1.0, -2.0, -2.0) : pointsRect(x0, x1, y0, y1));
	c->curve->itemChanged();
	return BError();
}

void Graph::reservePoints(int count){
	for(int n = 0; n < numCurves(); n++){
		GraphCurve*	c = curveAt(n);

		if(count <= c->points.capacity())
			continue;
		int		size = c->points.size();
		GraphSeries*	series = seriesOf(c->curve);
		QRectF		bounds = series->boundingRect();

		// The series shares the buffer: it lets go, the buffer grows (its
		// points copied, the rest written once, so that the pages are the
		// process's now, not at the first update), and the series takes it
		// back as it was.
		series->release();
		c->points.resize(count);
		c->points.resize(size);
		series->set(c->points, bounds);
	}
}

double Graph::curveOffset(int n) const {
	const GraphCurve*	c = curveAt(n);

	return c ? c->offset : 0.0;
}

double Graph::curveScale(int n) const {
	const GraphCurve*	c = curveAt(n);

	return c ? c->scale : 1.0;
}

BError Graph::setCurveOffset(int n, double offset){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return noCurve(n);
	c->offset = offset;
	return BError();
}

BError Graph::setCurveScale(int n, double scale){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return noCurve(n);
	c->scale = scale;
	return BError();
}

BError Graph::setCurveColour(int n, QColor colour){
	GraphCurve*	c = curveAt(n);

	if(!c)
		return noCurve(n);
	c->curve->setPen(QPen(colour));
	return BError();
}

BError Graph::curveYRange(int n, double& min, double& max){
	GraphCurve*	c = curveAt(n);
	QRectF		r;

	if(!c)
		return noCurve(n);
	r = c->curve->boundingRect();
	min = r.top();
	max = r.top() + r.height();
	return BError();
}

void Graph::setXStep(double step){
	oxStep = step;
}

void Graph::selectCurve(int n){
	oselectedCurve = n;
}

BError Graph::setAutoScale(bool on){
	oautoScale = on;
	if(numCurves() <= 1){
		setAxisAutoScale(QwtPlot::yLeft, on);
		if(!on)
			setAxisScale(QwtPlot::yLeft, oyMin, oyMax);
	}
	return BError();
}

void Graph::xInterval(double& min, double& max){
	// Qwt works a range given to an axis into its scale at the next replot.
	updateAxes();
	const QwtScaleDiv&	div = axisScaleDiv(QwtPlot::xBottom);

	min = div.lowerBound();
	max = div.upperBound();
}

void Graph::setXInterval(double min, double max){
	setAxisScale(QwtPlot::xBottom, min, max, 0);
}

void Graph::setXWidth(double w){
	double	lo, hi;

	xInterval(lo, hi);
	setXInterval(lo, lo + w);
}

void Graph::setXZoom(double z){
	double	lo, hi;

	// Also keeps a zero, negative or undefined zoom from making an empty or
	// undefined axis.
	oxZoom = (z >= 1.0) ? z : 1.0;
	xInterval(lo, hi);
	setXInterval(lo, lo + oxMax / oxZoom);
}

void Graph::setXPosition(double x){
	double	lo, hi, w;

	xInterval(lo, hi);
	w = hi - lo;
	if(x < oxMin)
		setXInterval(oxMin, oxMin + w);
	else if(x > oxMax)
		setXInterval(oxMax - w, oxMax);
	else
		setXInterval(lo, hi);
}

void Graph::updateCurve(int n){
	GraphCurve*	c = curveAt(n);
	GraphSeries*	series;
	int		num;
	int		numCurves = this->numCurves();
	double		base;
	double		ymin, ymax;

	if(!c)
		return;
	series = seriesOf(c->curve);
	num = c->data.size();
	if(!num){
		// No values: no points (the old ones would show a picture of nothing).
		series->release();
		c->points.clear();
		c->curve->itemChanged();
		replot();
		return;
	}

	const double*	v = c->data.constData();

	if(oautoScale){
		if(numCurves > 1){
			double	min = v[0], max = v[0], sum = 0.0;

			for(int i = 0; i < num; i++){
				if(v[i] < min)
					min = v[i];
				if(v[i] > max)
					max = v[i];
				sum += v[i];
			}
			if(max != min){
				c->scale = 1.0 / (max - min);
				c->offset = -(sum / num) * c->scale;
			}
			else if(max != 0.0){
				// Flat: drawn half a unit above its base line.
				c->scale = 0.5 / max;
				c->offset = 0.0;
			}
			else {
				// All zero: 0.5 / 0 would give no line at all; the same flat line.
				c->scale = 1.0;
				c->offset = 0.5;
			}
		}
		else {
			c->scale = 1.0;
			c->offset = 0.0;
		}
	}

	base = c->offset;
	if(numCurves > 1)
		base += numCurves - 1 - n;

	// The series shares the point buffer: let go of it so the buffer is
	// refilled in place, not copied.
	series->release();
	c->points.resize(num);

	QPointF*	p = c->points.data();
	const double	scale = c->scale;
	const double	step = oxStep;

	ymin = ymax = scale * v[0] + base;
	for(int i = 0; i < num; i++){
		double	y = scale * v[i] + base;

		p[i] = QPointF(i * step, y);
		if(y < ymin)
			ymin = y;
		if(y > ymax)
			ymax = y;
	}
	series->set(c->points, pointsRect(qMin(0.0, (num - 1) * step), qMax(0.0, (num - 1) * step), ymin, ymax));
	c->curve->itemChanged();
	oxMin = 0.0;
	oxMax = num * oxStep;
	replot();
}

void Graph::wheelEvent(QWheelEvent* event){
	QPoint	delta = event->angleDelta();
	int	dx = delta.x();
	int	dy = delta.y();
	bool	shift = event->modifiers() & Qt::ShiftModifier;

	if(dx && (oselectedCurve >= 0)){
		GraphCurve*	c = curveAt(oselectedCurve);

		if(!c){
			event->ignore();
			return;
		}
		if(shift)
			c->scale = (dx > 0) ? c->scale * 2.0 : c->scale / 2.0;
		else
			c->offset += dx * 0.001;
		updateCurve(oselectedCurve);
		replot();
		return;
	}
	// Nothing to move, or no data range to move over (a zoom would make an
	// empty axis): the wheel is left to the parent.
	if(!dy || (oxMax <= oxMin)){
		event->ignore();
		return;
	}

	double	lo, hi, w, step;

	xInterval(lo, hi);
	w = hi - lo;
	step = dy * 0.25 * w / 120;
	if(shift){
		oxZoom = (step > 0) ? oxZoom * 2.0 : oxZoom / 2.0;
		if(oxZoom < 1.0)
			oxZoom = 1.0;
		hi = lo + oxMax / oxZoom;
	}
	else if(lo + step < 0){
		lo = 0;
		hi = w;
	}
	else if(hi + step > oxMax){
		lo = oxMax - w;
		hi = oxMax;
	}
	else {
		lo += step;
		hi += step;
	}
	setXInterval(lo, hi);
	replot();
	event->accept();
	emit xOffsetChanged(lo);
}
