/*******************************************************************************
 *	DialogChangePassword.cpp	Dialog asking for a new password twice
 *******************************************************************************
 */
#include "dialogs/DialogChangePassword.h"
#include "dialogs/DialogLogin.h"
#include "dialogs/GuiMessageBox.h"
#include "BWidgets.h"
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DialogChangePassword::DialogChangePassword(QWidget* parent) : QDialog(parent), oaccepted(false){
	QVBoxLayout*	layout = new QVBoxLayout(this);
	BGrid*		grid = new BGrid(2, Qt::Horizontal, this);

	setFixedSize(400, 150);
	layout->addWidget(grid);
	new QLabel(tr("Password1"), grid);
	opassword1 = new QLineEdit(grid);
	opassword1->setEchoMode(QLineEdit::Password);
	new QLabel(tr("Password2"), grid);
	opassword2 = new QLineEdit(grid);
	opassword2->setEchoMode(QLineEdit::Password);
	obuttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, grid);
	obuttons->button(QDialogButtonBox::Ok)->setText(tr("Set Password"));
	obuttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
	connect(obuttons->button(QDialogButtonBox::Ok), SIGNAL(clicked()), this, SLOT(ok()));
	connect(obuttons->button(QDialogButtonBox::Cancel), SIGNAL(clicked()), this, SLOT(cancel()));
}

bool DialogChangePassword::getPassword(QString& password){
	oaccepted = false;
	exec();
	if(!oaccepted)
		return false;
	password = opassword1->text();
	return true;
}

void DialogChangePassword::ok(){
	if(opassword1->text() != opassword2->text()){
		GuiMessageBox::warning(this, "Kaltrion-gui - Error", "Passwords do not match");
		return;
	}
	if(!dialogTextLatin1(opassword1->text())){
		GuiMessageBox::warning(this, "Kaltrion-gui - Error", "The password may only hold Latin-1 characters");
		return;
	}
	oaccepted = true;
	close();
}

void DialogChangePassword::cancel(){
	close();
}
