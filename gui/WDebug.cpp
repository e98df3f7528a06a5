/*******************************************************************************
 *	WDebug.cpp	The "Debug" page
 *******************************************************************************
 */
#include "WDebug.h"
#include <QPlainTextEdit>

WDebug::WDebug(Control* control, Gui* gui, QWidget* parent) : BHBox(parent), ocontrol(control), ogui(gui){
	oconsole = new QPlainTextEdit(this);
	oconsole->setReadOnly(true);
	oconsole->setMaximumBlockCount(100);
}

QString WDebug::text() const {
	return oconsole->toPlainText();
}

void WDebug::sendMessageServe(int, QByteArray message){
	// Unit text is Latin-1 and shown as it is, never as markup.
	oconsole->moveCursor(QTextCursor::End);
	oconsole->insertPlainText(QString::fromLatin1(message));
}
