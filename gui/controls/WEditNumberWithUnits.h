/*******************************************************************************
 *	WEditNumberWithUnits.h	Integer quantity shown in a selectable unit
 *******************************************************************************
 *
 * The value is an int in base units (for instance a number of samples); the
 * line edit shows it in the unit chosen in the combo box. Each unit has a
 * factor (1.0 until setUnitFactor): a positive factor f is a size unit,
 * value = f × shown (samples per second for "seconds"); a negative factor -g
 * is a rate unit, value = g / shown (the sample rate for "Hz": the shown
 * frequency's period in samples). A unit whose factor is 0 shows nothing
 * and takes nothing typed.
 *
 * Display: the shown number is computed in single precision; a whole number
 * is printed whole ("%.0f", so 4000000000 stays 4000000000), one below 0.001
 * with "%.3e", any other with "%.3f". A rate unit shows a value of 0 as "0".
 * Typing: the number typed is converted back and rounded to the nearest int,
 * clamped to the int range; a 0 (or no number) typed for a rate unit changes
 * nothing. valueChanged(getString()) is emitted for each change by the
 * operator (typing, choosing a unit); setValue, setUnit and setUnitFactor
 * stay silent. Qt main thread only.
 */
#ifndef WEditNumberWithUnits_h
#define WEditNumberWithUnits_h	1

#include "BTypes.h"
#include "BString.h"
#include "BList.h"
#include "BDict.h"
#include "BWidgets.h"

class QDoubleValidator;

class WEditNumberWithUnits : public BHBox {
	Q_OBJECT
public:
			WEditNumberWithUnits(QWidget* parent = 0, BList<BString> units = BList<BString>(), bool editable = true);

	/// Shows v in the current unit; emits nothing.
	void		setValue(int v);
	/// The text read with strtol (clamped to the int range); emits nothing.
	void		setValue(BString text);
	int		value() const { return ovalue; }
	/// Selects the unit of that name and shows the value in it; emits nothing.
	void		setUnit(BString name);
	BString		unit() const;
	void		setUnitFactor(BString unit, float factor);
	/// The factor of a unit; 1.0 for a name that is no unit.
	float		unitFactor(BString unit) const;
	/// The line edit's text followed directly by the unit name.
	BString		getString() const;
	/// The line edit read-only and the unit box disabled.
	void		setReadOnly(bool readOnly);
	/// Empties the line edit and the unit box.
	void		clear();

	QLineEdit*	lineEdit() const { return oline; }
	QComboBox*	unitBox() const { return ounits; }

	/// The text shown for value v with factor f (see the file comment).
	static BString	format(int v, float f, int decimals = 3);

signals:
	void		valueChanged(BString str);

private slots:
	void		update();
	void		updateValue();

private:
	QLineEdit*		oline;
	QDoubleValidator*	ovalidator;
	QComboBox*		ounits;
	BDict<float>		ofactors;
	double			omin;
	double			omax;
	int			odecimals;
	int			ovalue;
	bool			oupdating;
};

#endif
