/*******************************************************************************
 *	WDatalog.cpp	The "Data Log" page: the unit's logging and its log files
 *******************************************************************************
 */
#include "pages/WDatalog.h"
#include "Control.h"
#include "dialogs/GuiMessageBox.h"
#include "KaltrionUnit.h"
#include "VrexMc1.h"
#include "dialogs/WHelp.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <string.h>

using namespace KaltrionApi;

namespace {

const char	titleError[] = "Error";
const char	titleWarning[] = "Warning";
const char	keyCsvFormat[] = "dataLog/csvFormat";
const char	keyFormat[] = "dataLog/format";
const BUInt	recordHead = sizeof(VrexMc1PacketHead);
const BUInt	blockHead = offsetof(DataBlock, data);
const BUInt	convertEventsEvery = 256;	// Records of a conversion between two turns of the event loop
const int	progressEveryMs = 100;		// A download's progress is shown this often
const char	textCannotRead[] = "Cannot read file on Kaltrion";

// The wait cursor while the page waits for the unit; restored on every path.
class WaitCursor {
public:
			WaitCursor(){ QApplication::setOverrideCursor(Qt::WaitCursor); }
			~WaitCursor(){ QApplication::restoreOverrideCursor(); }
			WaitCursor(const WaitCursor&) = delete;
	WaitCursor&	operator=(const WaitCursor&) = delete;
};

QString qtext(const BString& s){
	return QString::fromUtf8(s.retStr());
}

BString btext(const QByteArray& raw){
	return BString(raw.constData(), raw.size());
}

// A label that keeps its size.
QLabel* fixedLabel(const QString& text, QWidget* parent){
	QLabel*	l = new QLabel(text, parent);

	l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	return l;
}

}

WDatalog::WDatalog(Control* control, Gui* gui, QWidget* parent) : WDatalog(control, guiHost(gui), parent){
}

WDatalog::WDatalog(Control* control, GuiHost* host, QWidget* parent) : BVBox(parent), ocontrol(control), ohost(host),
	oprogress(0), ocancel(0), orecord(recordMax / sizeof(BUInt64)){
	QScrollArea*	area;
	BGrid*		grid;
	BHBox*		box;
	QWidget*	w;

	// The settings row keeps its size; in a narrow window it scrolls rather
	// than hold the whole window wide.
	area = new QScrollArea(this);
	grid = new BGrid(9, Qt::Horizontal);
	grid->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	fixedLabel("Enable Logging", grid);
	ologData = new BWEditComboBox(grid, BString("Off,Data,Processed Data,Both").split(','));
	fixedLabel("Logging Mode", grid);
	ologMode = new BWEditComboBox(grid, BString("Normal,Delete old").split(','));
	fixedLabel("Logging Device", grid);
	ologDevice = new BWEditComboBox(grid, BString("Internal").split(','));
	fixedLabel("CSV format", grid);
	ocsvFormat = new BWEditComboBox(grid, BString("Normal,With Header").split(','));
	new WHelpButton(ohost ? ohost->helpWindow() : 0, "Data Logging", grid);
	area->setWidget(grid);
	area->setFrameShape(QFrame::NoFrame);
	area->setFocusPolicy(Qt::NoFocus);
	area->viewport()->setAutoFillBackground(false);
	grid->setAutoFillBackground(false);
	area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	area->setFixedHeight(grid->sizeHint().height() + area->horizontalScrollBar()->sizeHint().height());

	otable = new QTableWidget(this);
	otable->setColumnCount(4);
	otable->setHorizontalHeaderLabels({ "Name", "Time", "Type", "Size" });
	otable->setColumnWidth(0, 400);
	otable->setColumnWidth(1, 200);
	otable->setSelectionBehavior(QAbstractItemView::SelectRows);
	otable->setSelectionMode(QAbstractItemView::SingleSelection);
	otable->setEditTriggers(QAbstractItemView::NoEditTriggers);
	otable->verticalHeader()->hide();
	// Tab leaves the table for the buttons: its rows are picked whole.
	otable->setTabKeyNavigation(false);
	otable->setSortingEnabled(true);

	box = new BHBox(this);
	ostorage = new QLabel("Click on the Refresh button to update", box);
	// A download's progress and its Cancel, shown while it runs.
	oprogress = new QProgressBar(box);
	oprogress->setRange(0, 1000);
	oprogress->hide();
	ocancel = new QPushButton("Cancel", box);
	ocancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	ocancel->hide();
	connect(ocancel, &QPushButton::clicked, this, [this](){
		if(ohost)
			ohost->unitCallCancel();
	});

	box = new BHBox(this);
	struct { const char* text; void (WDatalog::*slot)(); } buttons[] = {
		{ "Refresh", &WDatalog::refresh }, { "Download", &WDatalog::download }, { "Delete File", &WDatalog::deleteFile },
		{ "Delete All Data", &WDatalog::deleteAllFiles }, { "Format", &WDatalog::format }
	};
	for(const auto& b : buttons){
		QPushButton*	button = new QPushButton(b.text, box);

		button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
		connect(button, &QPushButton::pressed, this, b.slot);
	}
	w = new QWidget(box);
	w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

	connect(ologData, &BWEditComboBox::valueChanged, this, &WDatalog::logDataChanged);
	connect(ologMode, &BWEditComboBox::valueChanged, this, &WDatalog::logModeChanged);
	connect(ologDevice, &BWEditComboBox::valueChanged, this, &WDatalog::logDeviceChanged);
	connect(ocsvFormat, &BWEditComboBox::valueChanged, this, &WDatalog::csvFormatChanged);

	if(ohost)
		ocsvFormat->setValue(BString(ohost->settings().value(keyCsvFormat, "Normal").toString()));
}

WDatalog::~WDatalog(){
	ooutput.close();
	oinput.close();
	if(otempFile)
		otempFile->remove();
}

void WDatalog::pageUpdate(bool){
	update();
}

/*******************************************************************************
 *	Logging settings
 *******************************************************************************
 */
BError WDatalog::unitCall(const std::function<BError()>& call, const UnitCallOptions& options){
	return ohost ? ohost->unitCall(call, options) : call();
}

void WDatalog::sendConfig(){
	Configuration	sent = ocontrol->oconfig;

	if(ocontrol->unitsConnected())
		unitCall([this, sent](){ return ocontrol->setConfig(sent); });
}

void WDatalog::logDataChanged(){
	ocontrol->oconfig.logData = BUInt8(ologData->currentIndex());
	sendConfig();
}

void WDatalog::logModeChanged(){
	ocontrol->oconfig.logDataMode = BUInt8(ologMode->currentIndex());
	sendConfig();
}

void WDatalog::logDeviceChanged(){
	ocontrol->oconfig.logDataDevice = BUInt8(ologDevice->currentIndex());
	sendConfig();
}

void WDatalog::csvFormatChanged(){
	if(ohost)
		ohost->settings().setValue(keyCsvFormat, QString::fromLatin1(ocsvFormat->value().retStr()));
}

void WDatalog::update(){
	KaltrionUnit1*	master = ocontrol->masterUnit();

	if(master){
		FilesysInfo	info;

		if(unitCall([master, &info](){ return master->filesysInfo("/sdcard", info); }))
			ologDevice->setItems(BString("Internal").split(','));
		else
			ologDevice->setItems(BString("Internal,SD Card").split(','));
	}
	ologData->setCurrentIndex(ocontrol->oconfig.logData);
	ologMode->setCurrentIndex(ocontrol->oconfig.logDataMode);
	ologDevice->setCurrentIndex(ocontrol->oconfig.logDataDevice);
}

BString WDatalog::root(){
	return (ologDevice->currentIndex() == 0) ? "/internal" : "/sdcard";
}

/*******************************************************************************
 *	Files on the unit
 *******************************************************************************
 */
Bool WDatalog::nameUsable(const QByteArray& name){
	return !name.isEmpty() && (name != ".") && (name != "..") && !name.contains('/');
}

void WDatalog::refresh(){
	KaltrionUnit1*		master = ocontrol->masterUnit();
	FilesysInfo		info;
	BString			dir;
	BUInt			n;
	QString			label;
	std::vector<FileInfo>	files;

	otable->setRowCount(0);
	if(!master){
		ostorage->setText("");
		return;
	}
	olistRoot = root();
	if(unitCall([master, &info, this](){ return master->filesysInfo(olistRoot, info); }))
		return;

	WaitCursor	wait;

	dir = olistRoot + "/data";
	// The listing ends where the unit says, or at the bound: a unit that
	// never ends it must not hold the window.
	unitCall([master, dir, &files](){
		for(BUInt k = 0; (k < listMax) && !unitCallCancelled(); k++){
			FileInfo	f;

			if(master->fileList(dir, k, f))
				break;
			files.push_back(f);
		}
		return BError();
	});

	otable->setSortingEnabled(false);
	for(n = 0; n < files.size(); n++){
		const FileInfo&	f = files[n];
		QByteArray	name;
		int		row;

		name = QByteArray(f.name, int(strnlen(f.name, sizeof(f.name))));
		if(!nameUsable(name))
			continue;

		row = otable->rowCount();
		otable->insertRow(row);
		QTableWidgetItem*	item = new QTableWidgetItem(QString::fromUtf8(name));

		item->setData(Qt::UserRole, name);
		otable->setItem(row, 0, item);
		otable->setItem(row, 1, new QTableWidgetItem(qtext(BTime(f.time).getString("isoSpace"))));
		otable->setItem(row, 2, new QTableWidgetItem((f.fileType == FileTypeFile) ? "file" :
			(f.fileType == FileTypeDir) ? "dir" : "unknown"));
		item = new QTableWidgetItem();
		item->setData(Qt::DisplayRole, qulonglong(f.fileLength));
		otable->setItem(row, 3, item);
	}
	otable->setSortingEnabled(true);

	label = QString::asprintf("Storage size: %u MBytes, Free: %u MBytes", unsigned(info.size >> 20), unsigned(info.free >> 20));
	if(n >= listMax)
		label += QString::asprintf(" (the first %u entries)", unsigned(listMax));
	ostorage->setText(label);
}

// The unit's bytes of the selected row's name, and the size listed for it;
// false (after the warning) without a selection.
Bool WDatalog::selected(QByteArray& name, BUInt64* size){
	QList<QTableWidgetItem*>	items = otable->selectedItems();

	for(QTableWidgetItem* i : items){
		if(i->column() == 0){
			QTableWidgetItem*	s = otable->item(i->row(), 3);

			name = i->data(Qt::UserRole).toByteArray();
			if(size)
				*size = s ? s->data(Qt::DisplayRole).toULongLong() : 0;
			return true;
		}
	}
	GuiMessageBox::warning(this, titleWarning, "No files selected");
	return false;
}

BError WDatalog::readNext(BUInt32 pos, BUInt32 requested, const FileData& data, BUInt32& next){
	if((data.length > requested) || (data.length > FileDataMaxLength))
		return BError(ErrorData, BString("WDatalog::download: The unit sent ") + data.length +
			" bytes for a read of " + requested);
	if(BUInt64(pos) + data.length > 0xFFFFFFFFu)
		return BError(ErrorData, "WDatalog::download: The file is longer than 4 GiB");
	next = pos + data.length;
	return BError();
}

// A download's reads, in the unit-call thread: from position 0 into file, until
// the unit ends the file, something fails, or the file runs past the listed
// size. progress: the bytes read so far, for the page.
WDatalog::ReadEnd WDatalog::readLog(KaltrionUnit1* master, BUInt32 handle, BFile& file, BUInt64 listed,
	std::atomic<BUInt64>& progress){
	FileData	data;
	BUInt32		pos = 0;
	BError		err;

	for(;;){
		BUInt32	next = pos;

		if(unitCallCancelled())
			return ReadCancelled;
		if((err = master->fileRead(handle, pos, readLength, data))){
			if(err.getNumber() == ErrorEndOfFile)
				return (pos >= listed) ? ReadWhole : ReadShort;
			return unitCallCancelled() ? ReadCancelled : ReadFailed;
		}
		if(readNext(pos, readLength, data, next))
			return ReadFailed;
		// An empty read ends the file; one that never ends it would hold
		// the download for ever.
		if(data.length == 0)
			return (pos >= listed) ? ReadWhole : ReadShort;
		if(file.write(data.data, int(data.length)) != int(data.length))
			return ReadWriteFailed;
		pos = next;
		progress = pos;
		// A file that never ends must not fill the disk.
		if(pos > listed + readPastMax)
			return ReadLong;
	}
}

void WDatalog::showProgress(BUInt64 done, BUInt64 listed){
	oprogress->setValue(listed ? int(std::min<BUInt64>(done, listed) * 1000 / listed) : 0);
	oprogress->setFormat(QString("%1 of %2 bytes").arg(done).arg(listed));
}

void WDatalog::download(){
	KaltrionUnit1*	master = ocontrol->masterUnit();
	QByteArray	name;
	BUInt64		listed = 0;
	BString		ext;
	QString		proposed;
	QString		output;
	BString		path;
	BFile		file;
	BUInt32		handle = 0;

	if(!master)
		return;
	if(!selected(name, &listed))
		return;
	if(!nameUsable(name))
		return;

	ext = BString(ohost ? ohost->settings().value(keyFormat, "kaltr").toString() : QString("kaltr"));
	proposed = QString::fromUtf8(btext(name).basename().retStr()) + "." + qtext(ext);

	// The controller keeps the folder in the file system's encoding.
	QFileDialog	dialog(0, QString(), QFile::decodeName(ocontrol->ofileSaveRaw.dir.retStr()));
	QStringList	filters = { "Kaltrion raw data [*.kaltr] (*.kaltr)", "Comma seperated values [*.csv] (*.csv)",
				"NI Labview [*.tdms] (*.tdms)", "Any file [*] (*)" };

	dialog.setFileMode(QFileDialog::AnyFile);
	dialog.setNameFilters(filters);
	dialog.selectNameFilter((ext == "csv") ? filters[1] : (ext == "tdms") ? filters[2] : filters[0]);
	dialog.setAcceptMode(QFileDialog::AcceptSave);
	dialog.selectFile(proposed);
	dialog.setDefaultSuffix(qtext(ext));
	if(!dialog.exec() || dialog.selectedFiles().isEmpty())
		return;
	output = dialog.selectedFiles().first();
	if(ohost)
		ohost->settings().setValue(keyFormat, QFileInfo(output).suffix());

	// The unit may have gone while the dialog was up.
	if(!(master = ocontrol->masterUnit()))
		return;

	// The temporary file exists for this download only, on every path.
	otempFile.reset(new QTemporaryFile(QDir::tempPath() + "/kaltrion-log-XXXXXX"));
	if(!otempFile->open()){
		otempFile.reset();
		GuiMessageBox::critical(this, titleError, "Cannot create file");
		return;
	}
	oinputName = BString(QFile::encodeName(otempFile->fileName()).constData());
	otempFile->close();

	auto	finished = [this](){
		if(otempFile){
			otempFile->remove();
			otempFile.reset();
		}
	};

	if(file.open(oinputName, "wb")){
		finished();
		GuiMessageBox::critical(this, titleError, "Cannot create file");
		return;
	}

	path = olistRoot + "/data/" + btext(name);
	if(unitCall([master, path, &handle](){ return master->fileOpen(path, "r", handle); })){
		file.close();
		finished();
		GuiMessageBox::critical(this, titleError, "Cannot open file on Kaltrion");
		return;
	}

	// What went wrong, if anything: told once the cursor is back.
	QString		failure;

	{
		WaitCursor		wait;
		std::atomic<BUInt64>	progress(0);
		QTimer			shown;
		ReadEnd			end = ReadFailed;
		UnitCallOptions		closing;

		// The reads go on in the unit-call thread; the page shows how far
		// they came, and Cancel (or Quit) ends them.
		showProgress(0, listed);
		oprogress->show();
		ocancel->show();
		connect(&shown, &QTimer::timeout, this, [&](){ showProgress(progress, listed); });
		shown.start(progressEveryMs);
		unitCall([&](){
			end = readLog(master, handle, file, listed, progress);
			return BError();
		}, UnitCallOptions::cancellable(ocancel));
		shown.stop();
		oprogress->hide();
		ocancel->hide();

		// A cancelled download does not wait long for a unit that may have
		// stopped answering.
		if(end == ReadCancelled)
			closing.timeoutMs = UnitCallOptions::pollTimeoutMs;
		unitCall([master, handle](){ return master->fileClose(handle); }, closing);

		switch(end){
		case ReadWhole:
			// A write stdio held back fails at the close.
			if(file.close())
				failure = "Cannot write to file";
			else if(BError err = convertFile(oinputName, BString(QFile::encodeName(output).constData())))
				failure = QString("Cannot convert data format: ") + QString::fromLatin1(err.getString().retStr());
			break;
		case ReadWriteFailed:
			failure = "Cannot write to file";
			break;
		case ReadShort:
			failure = QString("%1: it ended after %2 of its %3 bytes").arg(textCannotRead).arg(BUInt64(progress)).arg(listed);
			break;
		case ReadLong:
			failure = QString("%1: it is longer than the %2 bytes listed").arg(textCannotRead).arg(listed);
			break;
		case ReadCancelled:
			break;
		default:
			failure = textCannotRead;
			break;
		}
		file.close();
		finished();
	}
	if(!failure.isEmpty())
		GuiMessageBox::critical(this, titleError, failure);
}

void WDatalog::deleteFile(){
	QByteArray	name;
	BString		r = olistRoot;

	if(!selected(name))
		return;
	if(!nameUsable(name))
		return;
	if(!GuiMessageBox::question(this, "Question", QString("Are you sure you want to delete %1 on Kaltrion ?").arg(qtext(r + "/" + btext(name)))))
		return;

	KaltrionUnit1*	master = ocontrol->masterUnit();

	if(master){
		BError	err;

		{
			WaitCursor	wait;
			BString		path = r + "/data/" + btext(name);

			err = unitCall([master, path](){ return master->fileDelete(path); });
		}
		if(err){
			GuiMessageBox::critical(this, titleError, "Cannot delete file on Kaltrion");
			return;
		}
	}
	update();
	refresh();
}

void WDatalog::filesysDelete(BUInt type, const QString& question, const QString& failure){
	BString	r = root();

	if(!GuiMessageBox::question(this, "Question", question + qtext(r) + " ?"))
		return;

	KaltrionUnit1*	master = ocontrol->masterUnit();

	if(master){
		BError	err;

		{
			WaitCursor	wait;
			err = unitCall([master, r, type](){ return master->filesysDelete(r, FilesysDeleteType(type)); });
		}
		if(err){
			GuiMessageBox::critical(this, titleError, failure + QString::fromLatin1(err.getString().retStr()));
			return;
		}
	}
	update();
	refresh();
}

void WDatalog::deleteAllFiles(){
	filesysDelete(FilesysDeleteTypeData, "Are you sure you want to delete all data files on Kaltrion: ",
		"Cannot delete all data files on Kaltrion: ");
}

void WDatalog::format(){
	filesysDelete(FilesysDeleteTypeFormat, "Are you sure you want to format file system on Kaltrion ",
		"Cannot format file system on Kaltrion: ");
}

/*******************************************************************************
 *	Conversion of a log file
 *******************************************************************************
 */
BError WDatalog::readPacket(){
	BUInt8*			buf = reinterpret_cast<BUInt8*>(orecord.data());
	VrexMc1PacketHead	head;
	int			n;
	BUInt			body;

	n = oinput.read(buf, recordHead);
	if(n <= 0)
		return BError(ErrorEndOfFile, "File read end");
	if(n < int(recordHead))
		return BError(ErrorFile, "File read error");
	memcpy(&head, buf, sizeof(head));
	if(head.magic != VrexMc1Magic)
		return BError(ErrorMisc, "Magic number incorrect");
	if(head.length > recordMax)
		return BError(ErrorMisc, "Excesive packet length");
	// A length shorter than the head would make the body's size negative.
	if(head.length < recordHead)
		return BError(ErrorMisc, BString("Packet length too short: ") + BUInt(head.length));
	if((head.cmd < 30) || (head.cmd > 33))
		return BError(ErrorMisc, BString("Unkown data packet: ") + BUInt(head.cmd));

	if(oinfo.fileType == KaltrFileTypeBlock512)
		body = ((head.length + 511u) & ~511u) - recordHead;
	else
		body = head.length - recordHead;
	if(!body)
		return BError();
	n = oinput.read(buf + recordHead, int(body));
	if(n == int(body))
		return BError();
	if(n <= 0)
		return BError(ErrorEndOfFile, "File read end");
	return BError(ErrorFile, "File read error");
}

BError WDatalog::convertFile(BString inputName, BString outputName){
	BError	err;
	BError	e;

	oinputName = inputName;
	ooutputName = outputName;
	if(ooutputName.len() == 0)
		return BError(ErrorMisc, "No output file given");
	if(oinput.open(oinputName, "rb"))
		return BError(ErrorMisc, BString("Unable to open file: ") + oinputName);

	oinfo = InfoBlock();
	oinfo.fileType = KaltrFileTypeStream;
	ochannels.clear();

	oformat = BString(QFileInfo(QFile::decodeName(ooutputName.retStr())).suffix().toLatin1().constData());
	if((oformat == "csv") && (ocsvFormat->value() == "With Header"))
		oformat = BString("csv_with_header");

	if((err = ooutput.open(ooutputName, "w", oformat)))
		err = BError(ErrorMisc, BString("Unable to open file: ") + ooutputName + ": " + err.getString());
	else if((err = convert())){
		// The error comes first; the file is closed all the same.
		ooutput.close();
	}
	else if((err = ooutput.finish())){
		ooutput.close();
	}
	else {
		err = ooutput.close();
	}
	oinput.close();
	return err;
}

// The records of the input into the open output.
BError WDatalog::convert(){
	const BUInt8*	buf = reinterpret_cast<const BUInt8*>(orecord.data());
	BError		err;
	Bool		first = true;

	for(BUInt n = 1;; n++){
		VrexMc1PacketHead	head;
		BUInt			length;

		// A long conversion lets the window repaint and poll, as the reads do.
		if(!(n % convertEventsEvery))
			QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

		if((err = readPacket())){
			if(err.getNumber() != ErrorEndOfFile)
				return err;
			// A log without data still becomes a whole file: its header.
			if(first)
				return writeHeader(0);
			return BError();
		}
		memcpy(&head, buf, sizeof(head));
		length = head.length - recordHead;

		switch(head.cmd){
		case 30: {
			if(length < sizeof(InfoBlock))
				return BError(ErrorData, BString("Info record too short: ") + BUInt(head.length));
			memcpy(static_cast<void*>(&oinfo), buf + recordHead, sizeof(InfoBlock));
			if(oinfo.fileType == KaltrFileTypeBlock512){
				BInt64	pos = oinput.position();

				if((pos < 0) || oinput.seek((pos + 511) & ~BInt64(511)))
					return BError(ErrorFile, "File read error");
			}
			break;
		}
		case 32: {
			ChannelConfig	c;

			if(length < sizeof(ChannelConfig))
				return BError(ErrorData, BString("Channel record too short: ") + BUInt(head.length));
			if(ochannels.size() >= channelsMax)
				return BError(ErrorData, "Too many channel records");
			memcpy(static_cast<void*>(&c), buf + recordHead, sizeof(ChannelConfig));
			ochannels.push_back(c);
			break;
		}
		case 31:
			if((err = writeBlock(*reinterpret_cast<const DataBlock*>(buf + recordHead), length, first)))
				return err;
			break;
		default:
			break;
		}
	}
}

// The header from the description and the channel records, its channel count
// that of the first block as it is written (none: the description's).
BError WDatalog::writeHeader(const DataBlock* block){
	InfoBlock	info = oinfo;

	if(block){
		info.numChannels = block->numChannels;
		if(block->type == DataTypeProc)
			info.dataType = DataTypeProc;
		else if(info.dataType == DataTypeProc)
			info.dataType = DataTypeFloat32;
	}
	// Channels the log does not describe get records of their own, so that
	// the header names every column the data has.
	while(ochannels.size() < info.numChannels){
		ChannelConfig	c;
		BUInt		n = BUInt(ochannels.size());
		BString		id;
		BString		name;

		if(n < 8)
			id = BString("AI") + n;
		else if(n < 16)
			id = BString("DI") + (n - 8);
		else
			id = BString("Ch") + n;
		name = BString("Channel ") + n;
		c.number = BUInt8(n);
		strncpy(c.id, id.retStr(), sizeof(c.id) - 1);
		strncpy(c.name, name.retStr(), sizeof(c.name) - 1);
		ochannels.push_back(c);
	}
	return ooutput.writeInfo(info, ochannels);
}

// One data record: its block checked against the record's length, converted
// when raw, written (the header first).
BError WDatalog::writeBlock(const DataBlock& block, BUInt bodyLength, Bool& first){
	BError		err;
	const DataBlock* out = &block;

	if(bodyLength < blockHead)
		return BError(ErrorData, BString("Data record too short: ") + (bodyLength + recordHead));
	if(block.type == DataTypeProc){
		if(bodyLength < sizeof(DataBlockProc))
			return BError(ErrorData, BString("Processed data record too short: ") + (bodyLength + recordHead));
	}
	else if(blockHead + BUInt64(4) * block.numChannels * block.numSamples > bodyLength){
		return BError(ErrorData, BString("Data record of ") + (bodyLength + recordHead) + " bytes too short for a block of " +
			BUInt(block.numChannels) + " x " + BUInt(block.numSamples) + " values");
	}

	if(block.type == DataType407k){
		BUInt	size = KaltrionUnit::convertedBlockSize(block.numSamples);

		if(oconverted.size() * sizeof(BUInt64) < size)
			oconverted.resize((size + sizeof(BUInt64) - 1) / sizeof(BUInt64));
		out = reinterpret_cast<const DataBlock*>(oconverted.data());
		if((err = KaltrionUnit::processdataBlock(block, reinterpret_cast<DataBlock*>(oconverted.data()),
				BUInt(oconverted.size() * sizeof(BUInt64)))))
			return err;
	}
	if(first){
		if((err = writeHeader(out)))
			return err;
		first = false;
	}
	return ooutput.writeData(*out);
}
