/*******************************************************************************
 *	TextBox.cpp	Framed read-only value label
 *******************************************************************************
 */
#include "controls/TextBox.h"

TextBox::TextBox(QString text, QWidget* parent, int width) : QLabel(text, parent){
	setFixedWidth(width);
	setFrameShape(QFrame::StyledPanel);
	setFrameShadow(QFrame::Sunken);
	setLineWidth(2);
	setMargin(2);
}
