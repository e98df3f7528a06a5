/*******************************************************************************
 *	Graph.h		Plot widget of the GUI: scaled, offset and stacked curves
 *******************************************************************************
 *
 * A QwtPlot with a list of curves addressed by their index (creation order;
 * indices stay stable until clearCurves). Each curve keeps the values it was
 * last given and draws the points scale × value + offset at x = i × xStep.
 * With autoscale on and more than one curve, each curve is normalised to its
 * own range and drawn in a band of its own: curve n of C around C − 1 − n
 * (curve 0 in the top band), so a y axis from -1 to C shows them all.
 *
 * The mouse wheel: vertical scrolls the time (xBottom) axis, with Shift it
 * zooms (xOffsetChanged tells the new left end); horizontal moves the selected
 * curve, with Shift it doubles or halves its scale.
 *
 * Curve points are updated in place: a curve's point buffer and its Qwt
 * series are made once and refilled, and every update asks for a replot,
 * which Qt paints once when the event loop next runs. Every point is kept;
 * a curve with more points than the canvas has pixel columns is drawn from
 * each column's first, lowest, highest and last point (columnPoints), which
 * gives the same picture: a paint costs what the canvas shows.
 *
 * Operations that return a BError fail with number 1 and "No such curve: "
 * followed by the index for an index not below the number of curves, and
 * then change nothing. Qt main thread only.
 */
#ifndef Graph_h
#define Graph_h	1

#include "BError.h"
#include "BList.h"
#include "BString.h"
#include "BTypes.h"
#include <QColor>
#include <QPen>
#include <QPointF>
#include <QVector>
#include <qwt_plot.h>

class QWheelEvent;
class QwtPlotCurve;
class QwtScaleMap;

/// One curve of a Graph.
class GraphCurve {
public:
			GraphCurve() : scale(1.0), offset(0.0), curve(0){}

	double			scale;		///< Drawn value = scale × value + offset
	double			offset;
	QVector<double>		data;		///< The values last given
	QVector<QPointF>	points;		///< The points last computed from them
	QwtPlotCurve*		curve;		///< Attached to the plot, which deletes it
};

class Graph : public QwtPlot {
	Q_OBJECT
public:
			Graph(QWidget* parent = 0);
			~Graph();

	/// Black canvas and a dotted white grid.
	BError		setStyle();
	/// A legend on the canvas, top right, one column, white text.
	void		addLegend();
	/// An axis (QwtPlot::yLeft, yRight, xBottom or xTop): title, autoscale,
	/// and without autoscale the range min to max. The range of every axis
	/// but xBottom is also kept for setAutoScale(false). ErrorParam for an
	/// axis id that is none of the four.
	BError		setAxis(int axis, const BString& title, bool autoScale, double min, double max);
	/// The axis' tick labels on or off.
	void		setAxisLabels(int axis, bool on);

	/// Removes every curve.
	void		clearCurves();
	/// Appends a curve (scale 1, offset 0, no values), antialiased.
	BError		addCurve(const BString& title, const QPen& pen);
	/// Title of curve n, and its legend entry shows line and symbol. Nothing
	/// for an index out of range.
	void		setCurveTitle(int n, const BString& title);

	/// Curve n's values (a shared copy): its points are computed and replotted.
	/// No values leave the curve without points.
	BError		setData(int n, const QVector<double>& data);
	/// The same from count values at data; ErrorParam for a negative count.
	BError		setData(int n, const double* data, int count);
	/// Curve n shows these points as they are (no scale, offset or band; the
	/// values stay). No replot.
	BError		setPoints(int n, const QVector<QPointF>& points);
	/// Room for count points in every curve's point buffer, its memory
	/// touched: updates of up to count values then neither allocate nor
	/// fault pages in. The curves and their points stay as they are.
	void		reservePoints(int count);

	/// Stored offset and scale of curve n (0.0 and 1.0 out of range).
	double		curveOffset(int n) const;
	double		curveScale(int n) const;
	/// Stored for the next update of curve n (its next setData or wheel step).
	BError		setCurveOffset(int n, double offset);
	BError		setCurveScale(int n, double scale);
	/// Curve n's pen becomes a plain pen of that colour.
	BError		setCurveColour(int n, QColor colour);
	/// The y range of curve n's points as drawn (an empty curve gives
	/// min 1 and max -1).
	BError		curveYRange(int n, double& min, double& max);

	/// x distance of consecutive values (default 1.0); used from the next update.
	void		setXStep(double step);
	/// The curve the horizontal wheel adjusts (negative: none).
	void		selectCurve(int n);
	/// Autoscale of the curves. With at most one curve the y axis follows it:
	/// Qwt's autoscale on, or off with the range last given to setAxis.
	BError		setAutoScale(bool on);

	/// The current xBottom interval.
	void		xInterval(double& min, double& max);
	/// xBottom from its current minimum over w.
	void		setXWidth(double w);
	/// Zoom z (at least 1): xBottom from its current minimum over the data
	/// range / z.
	void		setXZoom(double z);
	/// Keeps the xBottom width; an x before the data range puts the window at
	/// its start, one beyond it at its end.
	void		setXPosition(double x);

	// State, for the owner and tests.
	int		numCurves() const { return int(ocurves.size()); }
	QwtPlotCurve*	plotCurve(int n) const;			///< Null out of range
	const GraphCurve* curve(int n) const;			///< Null out of range
	/// The points the last paint of curve n drew (empty out of range).
	QVector<QPointF> drawnPoints(int n) const;

	/// The points of points[0..count - 1] that a paint draws as lines on
	/// canvasRect, where xMap gives a point's x pixel: all of them when they
	/// are no more than the canvas has pixel columns; else, of each run of
	/// consecutive points in one column, its first, lowest, highest and last
	/// point, each once, in their order (points beyond the canvas share a
	/// column on their side). The line then reaches every column's lowest and
	/// highest point and joins the columns as the whole line does. Into out
	/// (its buffer is reused).
	static void	columnPoints(const QPointF* points, int count, const QwtScaleMap& xMap, const QRectF& canvasRect,
				QVector<QPointF>& out);
	double		xStep() const { return oxStep; }
	double		xMin() const { return oxMin; }
	double		xMax() const { return oxMax; }		///< Data range of the last update
	double		xZoom() const { return oxZoom; }
	int		selectedCurve() const { return oselectedCurve; }
	bool		autoScale() const { return oautoScale; }

signals:
	/// The vertical wheel moved the time window: its new left end.
	void		xOffsetChanged(double v);
	// Declared for owners; the graph emits none of these three.
	void		xScaleChanged(double v);
	void		yOffsetChanged(BUInt chan, double v);
	void		yScaleChanged(BUInt chan, double v);

public slots:
	void		wheelEvent(QWheelEvent* event) override;

private:
	GraphCurve*	curveAt(int n);
	const GraphCurve* curveAt(int n) const;
	BError		noCurve(int n) const;
	void		updateCurve(int n);
	void		setXInterval(double min, double max);

	BList<GraphCurve>	ocurves;
	double			oxStep;
	double			oxMin;
	double			oxMax;
	double			oxZoom;
	int			oselectedCurve;
	Bool			oautoScale;
	double			oyMin;
	double			oyMax;
};

#endif
