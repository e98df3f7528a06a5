/*******************************************************************************
 *	DoubleSpinBox.h	Floating-point spin box with an optional logarithmic step
 *******************************************************************************
 *
 * Range 0 to 1e16 with 3 decimals. With the logarithmic step every step moves
 * the value by a tenth of a decade on the grid of tenth decades (1000 steps up
 * to 10^3.1, down to 10^2.9); otherwise a step is QDoubleSpinBox's single step.
 * The result is kept within the minimum and maximum. From 0 (no logarithm) a
 * logarithmic step up goes to the smallest number shown (10^-decimals) and on
 * up the grid; a step down below that number goes to the minimum. Where a
 * tenth of a decade would not change the number shown (near 10^-decimals) the
 * step goes on to the next grid point that does.
 * Qt main thread only.
 */
#ifndef DoubleSpinBox_h
#define DoubleSpinBox_h	1

#include <QDoubleSpinBox>

class DoubleSpinBox : public QDoubleSpinBox {
public:
			DoubleSpinBox(QWidget* parent = 0, bool logStep = false);

	bool		logStep() const { return ologStep; }
	void		stepBy(int steps) override;

private:
	bool		ologStep;
};

#endif
