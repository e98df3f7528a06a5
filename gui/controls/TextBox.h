/*******************************************************************************
 *	TextBox.h	Framed read-only value label
 *******************************************************************************
 *
 * A QLabel of fixed width in a sunken styled panel (line width 2, margin 2),
 * used by the pages for values they show. Qt main thread only.
 */
#ifndef TextBox_h
#define TextBox_h	1

#include <QLabel>

class TextBox : public QLabel {
public:
			TextBox(QString text = QString(), QWidget* parent = 0, int width = 100);
};

#endif
