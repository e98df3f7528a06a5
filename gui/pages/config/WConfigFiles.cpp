/*******************************************************************************
 *	WConfigFiles.cpp	The Config page's "Measurement File Save Config"
 *******************************************************************************
 */
#include "pages/config/WConfigFiles.h"
#include "pages/WConfig.h"
#include "Control.h"
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char	fileTypes[] = "kaltr,csv,csv_with_header,tdms";

// The names with which path texts reach the file system.
BString pathName(const QString& text){
	return BString(QFile::encodeName(text).constData());
}

}

WConfigFiles::WConfigFiles(WConfig* page, Control* control, GuiHost* host, QWidget* parent)
	: BGrid(2, Qt::Horizontal, parent), WConfigSubPage(page, control, host){
	BGrid*	g = this;
	BHBox*	dir;

	gridLayout()->setSizeConstraint(QLayout::SetFixedSize);
	title(g, "Measurement File Save Config", "Measurement File Save Config");
	new QLabel("File directory", g);
	dir = new BHBox(g);
	dir->boxLayout()->setContentsMargins(0, 0, 0, 0);
	ofileDir = new QLineEdit(dir);
	ofileDir->setMinimumWidth(200);
	button(dir, "Browse", &WConfig::fileBrowser);
	new QLabel("Save raw sample data to file", g);
	ofileRawSave = new QCheckBox(g);
	new QLabel("Raw File name", g);
	ofileRawName = new QLineEdit(g);
	new QLabel("Raw File type", g);
	ofileRawType = combo(g, fileTypes);
	new QLabel("Save processed data to file", g);
	ofileProcSave = new QCheckBox(g);
	new QLabel("Processed File name", g);
	ofileProcName = new QLineEdit(g);
	new QLabel("Processed File type", g);
	ofileProcType = combo(g, fileTypes);

	BHBox*	buttons = new BHBox(g);
	button(buttons, "Save", &WConfig::configSaveGui);

	QObject::connect(ofileDir, &QLineEdit::textChanged, page, &WConfig::fileRawChange);
	QObject::connect(ofileDir, &QLineEdit::textChanged, page, &WConfig::fileProcChange);
	QObject::connect(ofileRawSave, &QCheckBox::clicked, page, &WConfig::fileRawChange);
	QObject::connect(ofileRawName, &QLineEdit::textChanged, page, &WConfig::fileRawChange);
	QObject::connect(ofileRawType, &BWEditComboBox::valueChanged, page, &WConfig::fileRawChange);
	QObject::connect(ofileProcSave, &QCheckBox::clicked, page, &WConfig::fileProcChange);
	QObject::connect(ofileProcName, &QLineEdit::textChanged, page, &WConfig::fileProcChange);
	QObject::connect(ofileProcType, &BWEditComboBox::valueChanged, page, &WConfig::fileProcChange);
}

QString WConfigFiles::dir() const {
	return ofileDir->text();
}

// The save boxes as the controller has them: another page (the demo) may
// have switched saving off, and a box left checked would switch it on again
// at the next edit of the data-file rows.
void WConfigFiles::showRecord(){
	ofileRawSave->setChecked(ocontrol->ofileSaveRaw.save);
	ofileProcSave->setChecked(ocontrol->ofileSaveProc.save);
}

void WConfigFiles::rawChange(){
	FileSaveConfig	c;

	c.save = ofileRawSave->isChecked();
	c.dir = pathName(ofileDir->text());
	c.name = pathName(ofileRawName->text());
	c.type = ofileRawType->value();
	ocontrol->setFileSaveRaw(c);
}

void WConfigFiles::procChange(){
	FileSaveConfig	c;

	c.save = ofileProcSave->isChecked();
	c.dir = pathName(ofileDir->text());
	c.name = pathName(ofileProcName->text());
	c.type = ofileProcType->value();
	ocontrol->setFileSaveProc(c);
}

void WConfigFiles::browse(){
	QString	dir = QFileDialog::getExistingDirectory(ohost->hostWindow(), "Directory browser", ofileDir->text());

	if(!dir.isEmpty())
		ofileDir->setText(dir);
}

void WConfigFiles::read(){
	QSettings&	s = ohost->settings();

	ofileDir->setText(s.value("fileDir", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).toString());
	ofileRawSave->setChecked(s.value("fileRawSave", false).toBool());
	ofileRawName->setText(s.value("fileRawName", "kaltrion_data_%{datetime}").toString());
	ofileRawType->setValue(BString(s.value("fileRawType", "kaltr").toString()));
	ofileProcSave->setChecked(s.value("fileProcSave", false).toBool());
	ofileProcName->setText(s.value("fileProcName", "kaltrion_dataproc_%{datetime}").toString());
	ofileProcType->setValue(BString(s.value("fileProcType", "kaltr").toString()));
	rawChange();
	procChange();
}

void WConfigFiles::saveSettings(){
	QSettings&	s = ohost->settings();

	s.setValue("fileDir", ofileDir->text());
	s.setValue("fileRawSave", ofileRawSave->isChecked() ? 1 : 0);
	s.setValue("fileRawName", ofileRawName->text());
	s.setValue("fileRawType", QString(ofileRawType->value().retStr()));
	s.setValue("fileProcSave", ofileProcSave->isChecked() ? 1 : 0);
	s.setValue("fileProcName", ofileProcName->text());
	s.setValue("fileProcType", QString(ofileProcType->value().retStr()));
}
