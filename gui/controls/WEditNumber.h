/*******************************************************************************
 *	WEditNumber.h	Number editor with up and down buttons
 *******************************************************************************
 *
 * A line edit with a QDoubleValidator (standard notation) and, at its right,
 * two small stacked buttons that add or subtract 1. The number is shown with
 * "%.*e" (notation 1) or "%.*f", the decimals being the precision.
 * valueChanged is emitted for every change by the operator (typing, buttons);
 * setValue stays silent. Qt main thread only.
 */
#ifndef WEditNumber_h
#define WEditNumber_h	1

#include "BTypes.h"
#include "BString.h"
#include "BWidgets.h"

class QDoubleValidator;
class QPushButton;

class WEditNumber : public BHBox {
	Q_OBJECT
public:
			WEditNumber(QWidget* parent = 0, int notation = 0, int decimals = 3, double min = 0.0, double max = 1e99);

	/// Shows x (ignored while the typed text is being read).
	void		setValue(double x);
	/// The text read with strtod.
	void		setValue(BString text);
	double		value() const { return ovalue; }
	/// The line edit's text.
	BString		getString() const;
	/// The range of the validator; the decimals stay as set.
	void		setRange(double min, double max);
	void		setDecimals(int decimals);
	/// The line edit read-only and the buttons disabled.
	void		setReadOnly(bool readOnly);
	void		clear();

	QLineEdit*	lineEdit() const { return oline; }
	QDoubleValidator* validator() const { return ovalidator; }
	QPushButton*	upButton() const { return oup; }
	QPushButton*	downButton() const { return odown; }

signals:
	void		valueChanged(double value);

public slots:
	void		increment(int num);
	void		decrement(int num);

private slots:
	void		update();
	void		updateValue();

private:
	QLineEdit*		oline;
	QDoubleValidator*	ovalidator;
	int			onotation;
	double			ovalue;
	double			omin;
	double			omax;
	int			odecimals;
	bool			oupdating;
	QPushButton*		oup;
	QPushButton*		odown;
};

#endif
