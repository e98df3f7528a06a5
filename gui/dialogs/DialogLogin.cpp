/*******************************************************************************
 *	DialogLogin.cpp	Dialog asking for a user id and a password
 *******************************************************************************
 */
#include "dialogs/DialogLogin.h"
#include "dialogs/GuiMessageBox.h"
#include "BWidgets.h"
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool dialogTextLatin1(const QString& text){
	for(QChar c : text){
		if((c.unicode() > 0xFF) || (c.unicode() == 0))
			return false;
	}
	return true;
}

DialogLogin::DialogLogin(QWidget* parent) : QDialog(parent), oaccepted(false){
	QVBoxLayout*	layout = new QVBoxLayout(this);
	BGrid*		grid = new BGrid(2, Qt::Horizontal, this);

	setFixedSize(400, 150);
	layout->addWidget(grid);
	new QLabel(tr("Userid"), grid);
	ouserid = new QLineEdit(grid);
	new QLabel(tr("Password"), grid);
	opassword = new QLineEdit(grid);
	opassword->setEchoMode(QLineEdit::Password);
	obuttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, grid);
	obuttons->button(QDialogButtonBox::Ok)->setText(tr("Login"));
	obuttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
	connect(obuttons->button(QDialogButtonBox::Ok), SIGNAL(clicked()), this, SLOT(ok()));
	connect(obuttons->button(QDialogButtonBox::Cancel), SIGNAL(clicked()), this, SLOT(cancel()));
}

bool DialogLogin::getLogin(QString& userid, QString& password){
	oaccepted = false;
	exec();
	if(!oaccepted)
		return false;
	userid = ouserid->text();
	password = opassword->text();
	return true;
}

void DialogLogin::ok(){
	if(!dialogTextLatin1(ouserid->text()) || !dialogTextLatin1(opassword->text())){
		GuiMessageBox::warning(this, "Kaltrion-gui - Error", "The user id and the password may only hold Latin-1 characters");
		return;
	}
	oaccepted = true;
	close();
}

void DialogLogin::cancel(){
	close();
}
