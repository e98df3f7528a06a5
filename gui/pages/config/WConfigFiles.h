/*******************************************************************************
 *	WConfigFiles.h	The Config page's "Measurement File Save Config"
 *******************************************************************************
 *
 * The two data files of a capture, raw and processed: a save box, a name
 * template (the controller replaces "%{datetime}") and a type ("kaltr",
 * "csv", "csv_with_header", "tdms") each, in one shared folder. Every edit
 * goes to the controller at once (Control::setFileSaveRaw, setFileSaveProc),
 * in the file system's encoding; the settings store only by "Save".
 *
 * Settings keys: read (at start) reads "fileDir", "fileRawSave",
 * "fileRawName", "fileRawType", "fileProcSave", "fileProcName",
 * "fileProcType" into the widgets, and hands them to the controller;
 * saveSettings writes them from the widgets.
 *
 * Qt main thread only.
 */
#ifndef WConfigFiles_h
#define WConfigFiles_h

#include "pages/config/WConfigSubPage.h"

class QCheckBox;
class QLineEdit;

class WConfigFiles : public BGrid, public WConfigSubPage {
public:
			WConfigFiles(WConfig* page, Control* control, GuiHost* host, QWidget* parent);

	/// The folder field's text (the firmware browser starts there).
	QString		dir() const;

	/// The save boxes as the controller has them.
	void		showRecord();
	/// The raw or processed file's settings to the controller.
	void		rawChange();
	void		procChange();
	/// "Browse": the "Directory browser" dialog; a folder chosen replaces the
	/// field's text (and so reaches both records).
	void		browse();
	/// The keys into the widgets, then to the controller.
	void		read();
	/// The keys from the widgets.
	void		saveSettings();

private:
	QLineEdit*		ofileDir;
	QCheckBox*		ofileRawSave;
	QLineEdit*		ofileRawName;
	BWEditComboBox*		ofileRawType;
	QCheckBox*		ofileProcSave;
	QLineEdit*		ofileProcName;
	BWEditComboBox*		ofileProcType;
};

#endif
