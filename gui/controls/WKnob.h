/*******************************************************************************
 *	WKnob.h		Rotary knob with a title
 *******************************************************************************
 *
 * A Qwt knob (QwtKnob) over a bold title. The knob's scale runs from min to
 * max, linear or (scale type 1) base-10 logarithmic, divided into at most 5
 * major and 3 minor steps, with min and max themselves always labelled. The
 * widget places the knob and the title itself (resizeEvent) so that the
 * knob's scale labels may reach into the title's margin. valueChanged is the
 * knob's own. Qt main thread only.
 */
#ifndef WKnob_h
#define WKnob_h	1

#include <QColor>
#include <QWidget>

class QLabel;
class QwtKnob;

class WKnob : public QWidget {
	Q_OBJECT
	Q_PROPERTY(QColor theme READ theme WRITE setTheme)
public:
			WKnob(QString title = QString(), int scaleType = 0, QWidget* parent = 0, double min = 0.0, double max = 1.0);

	void		setValue(double value);
	double		value() const;
	/// The knob's palette becomes one built from the colour.
	void		setTheme(QColor colour);
	/// The colour of the knob palette's Window brush.
	QColor		theme() const;

	QSize		sizeHint() const override;

	int		scaleType() const { return oscaleType; }
	QwtKnob*	knob() const { return oknob; }
	QLabel*		label() const { return olabel; }
	/// The knob's scale extent in its font, rounded up.
	int		scaleExtent() const;

signals:
	double		valueChanged(double value);

protected:
	void		resizeEvent(QResizeEvent* event) override;

private:
	int		oscaleType;
	QwtKnob*	oknob;
	QLabel*		olabel;
};

#endif
