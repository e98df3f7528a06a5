/*******************************************************************************
 *	DoubleSpinBox.cpp	Floating-point spin box with an optional logarithmic step
 *******************************************************************************
 */
#include "controls/DoubleSpinBox.h"
#include <math.h>

DoubleSpinBox::DoubleSpinBox(QWidget* parent, bool logStep) : QDoubleSpinBox(parent), ologStep(logStep){
	setRange(0, 1e16);
	setDecimals(3);
}

void DoubleSpinBox::stepBy(int steps){
	double	v = value();

	if(ologStep){
		// The grid is counted in tenths of a decade; the smallest number the
		// box can show (10^-decimals) stands in for 0 and below.
		double	scale = pow(10.0, decimals());
		double	smallest = 1.0 / scale;
		double	tenth = (v >= smallest) ? round(10.0 * log10(v)) : -10.0 * decimals() - 1;
		double	shown = v;

		tenth += steps;
		v = pow(10.0, tenth / 10.0);
		// Near the smallest number a tenth of a decade may round to the number
		// shown now: go on to the next grid point that shows a change.
		while(steps && (v >= smallest) && (v <= maximum()) && (round(v * scale) == round(shown * scale))){
			tenth += (steps > 0) ? 1 : -1;
			v = pow(10.0, tenth / 10.0);
		}
		if(v < smallest * 0.99)
			v = minimum();
	}
	else {
		v += steps * singleStep();
	}
	if(!(v >= minimum()))
		v = minimum();
	if(v > maximum())
		v = maximum();
	setValue(v);
}
