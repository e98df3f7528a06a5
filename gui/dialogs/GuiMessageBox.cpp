/*******************************************************************************
 *	GuiMessageBox.cpp	The GUI's modal message boxes
 *******************************************************************************
 */
#include "dialogs/GuiMessageBox.h"

namespace {

bool	quittingNow = false;

}

void GuiMessageBox::setQuitting(bool quitting){
	quittingNow = quitting;
}

void GuiMessageBox::show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool richText){
	if(quittingNow)
		return;

	QMessageBox	box(icon, title, text, QMessageBox::Ok, parent);

	box.setTextFormat(richText ? Qt::RichText : Qt::PlainText);
	box.exec();
}

void GuiMessageBox::critical(QWidget* parent, const QString& title, const QString& text){
	show(parent, QMessageBox::Critical, title, text);
}

void GuiMessageBox::warning(QWidget* parent, const QString& title, const QString& text){
	show(parent, QMessageBox::Warning, title, text);
}

void GuiMessageBox::information(QWidget* parent, const QString& title, const QString& text){
	show(parent, QMessageBox::Information, title, text);
}

bool GuiMessageBox::question(QWidget* parent, const QString& title, const QString& text){
	if(quittingNow)
		return false;

	QMessageBox	box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);

	box.setTextFormat(Qt::PlainText);
	box.setEscapeButton(QMessageBox::No);
	return box.exec() == QMessageBox::Yes;
}
