/*******************************************************************************
 *	WValue.h	Spin box with a title
 *******************************************************************************
 *
 * A DoubleSpinBox (logarithmic step for scale type 1) over a bold title.
 * valueChanged re-emits the spin box's. Qt main thread only.
 */
#ifndef WValue_h
#define WValue_h	1

#include "BWidgets.h"

class QLabel;
class DoubleSpinBox;

class WValue : public BVBox {
	Q_OBJECT
public:
			WValue(QString title = QString(), int scaleType = 0, QWidget* parent = 0, double min = 0.0, double max = 1e16);

	void		setValue(double value);
	double		value() const;

	int		scaleType() const { return oscaleType; }
	DoubleSpinBox*	spinBox() const { return ospin; }
	QLabel*		label() const { return olabel; }

signals:
	double		valueChanged(double value);

public slots:
	void		valueChangedLocal(double value);

private:
	int		oscaleType;
	DoubleSpinBox*	ospin;
	QLabel*		olabel;
};

#endif
