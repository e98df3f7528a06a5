/*******************************************************************************
 *	GuiMessageBox.h	The GUI's modal message boxes
 *******************************************************************************
 *
 * Modal message boxes with one OK button, or Yes and No for a question, whose
 * text is always shown as plain text: error texts come from units and files,
 * and a text that happens to look like markup must be shown as it is, not
 * interpreted. Qt main thread only; each call blocks in the box's own event
 * loop until it is answered. Once the program quits (setQuitting) no box is
 * shown: each returns at once as if it had been closed (a question: No), so
 * that what Quit interrupted ends without waiting for an answer.
 */
#ifndef GuiMessageBox_h
#define GuiMessageBox_h

#include <QMessageBox>
#include <QString>

class GuiMessageBox {
public:
	static void	critical(QWidget* parent, const QString& title, const QString& text);
	static void	warning(QWidget* parent, const QString& title, const QString& text);
	static void	information(QWidget* parent, const QString& title, const QString& text);
	/// A question with the buttons Yes and No: true for Yes; No, Escape and
	/// closing the box give false.
	static bool	question(QWidget* parent, const QString& title, const QString& text);
	/// A box of the given icon; richText: the text is the program's own markup.
	static void	show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool richText = false);
	/// The program quits: no box from now on.
	static void	setQuitting(bool quitting);
};

#endif
