// The Data Log page in the main window (offscreen): the conversion of log files
// written by an independent script (tests/gui/make_logs.py), its outputs read back
// by the independent readers of tests/kaltrion-lib; the logging settings, the
// listing, the download, the deletes and the format against kaltrion-sim programs
// on 127.29.x.y with a --files sandbox and their call logs; names a unit may send
// that no file system holds, from a unit scripted from the call tables.
#include "Gui.h"
#include "GuiResources.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include "QtTestGui.h"
#include "QtTestSim.h"
#include "ScriptedUnit.h"
#include "pages/WDatalog.h"
#include "dialogs/WHelp.h"
#include <QTabBar>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <string.h>

using namespace KaltrionApi;

namespace {

QString address(int test){
	return QString("127.29.%1.1").arg(10 + test);
}

// The window as main() builds it, over a settings store holding the units.
std::unique_ptr<Gui> makeGui(const QStringList& units = {}, const QVariantMap& keys = {}){
	QVariantMap	all = unitKeys(units);

	for(auto k = keys.begin(); k != keys.end(); ++k)
		all[k.key()] = k.value();
	return guiOver(all);
}

WDatalog* page(Gui* gui){
	return pageTitled<WDatalog>(gui, "Data Log");
}

// The user picks entry index of a combo.
void activate(BWEditComboBox* c, int index){
	c->comboBox()->setCurrentIndex(index);
	emit c->comboBox()->activated(index);
}

// Runs a script under Debian's Python; its exit status and output.
int python(const QStringList& args, QString& out){
	QProcess	p;

	p.setProcessChannelMode(QProcess::MergedChannels);
	p.start("/usr/bin/python3", args);
	if(!p.waitForFinished(60000))
		return -1;
	out = QString::fromLatin1(p.readAll());
	return (p.exitStatus() == QProcess::NormalExit) ? p.exitCode() : -1;
}

int reader(const QString& script, const QStringList& args, QString& out){
	return python(QStringList({ QString(KALTRION_SOURCE_DIR "/tests/kaltrion-lib/") + script }) + args, out);
}

QStringList linesStarting(const QString& text, const QString& prefix){
	QStringList	r;

	for(const QString& l : text.split('\n')){
		if(l.startsWith(prefix))
			r << l;
	}
	return r;
}

// The numbers of a "values=a b c len=" section of a read_kaltr.py line.
QStringList kaltrValues(const QString& line){
	int	p = line.indexOf("values=");
	int	e = line.indexOf(" len=");

	return line.mid(p + 7, e - p - 7).split(' ', Qt::SkipEmptyParts);
}

// "key=value" of a reader's line.
QString field(const QString& line, const QString& key){
	int	p = line.indexOf(" " + key + "=");

	if(p < 0)
		return QString();
	int	e = line.indexOf(' ', p + key.size() + 2);

	return line.mid(p + key.size() + 2, (e < 0) ? -1 : e - p - key.size() - 2);
}

// The data rows of a converted file, each "%.9g" value of a row separated by one
// space, as the readers print them.
QStringList dataRows(const QString& file, const QString& format, QString& out){
	QStringList	rows;

	if(format == "csv" || format == "csv_with_header"){
		if(reader("read_csv.py", { file, (format == "csv") ? "0" : "18" }, out))
			return { "read_csv failed" };
		bool	data = false;

		for(const QString& l : out.split('\n', Qt::SkipEmptyParts)){
			if(data)
				rows << l;
			else if(l.startsWith("rows="))
				data = true;
		}
	}
	else if(format == "tdms"){
		if(reader("read_tdms.py", { file }, out))
			return { "read_tdms failed" };
		QList<QStringList>	columns;

		for(const QString& l : linesStarting(out, "channel "))
			columns << l.section(": ", 1).split(' ', Qt::SkipEmptyParts);
		for(int s = 0; !columns.isEmpty() && s < columns[0].size(); s++){
			QStringList	row;

			for(const QStringList& c : columns)
				row << c.value(s);
			rows << row.join(' ');
		}
	}
	else {
		if(reader("read_kaltr.py", { file }, out))
			return { "read_kaltr failed" };
		for(const QString& l : linesStarting(out, "data ")){
			QStringList	v = kaltrValues(l);
			int		n = field(l, "numChannels").toInt();

			for(int k = 0; n > 0 && k + n <= v.size(); k += n)
				rows << QStringList(v.mid(k, n)).join(' ');
		}
	}
	return rows;
}

QStringList fileLines(const QString& path){
	QFile	f(path);

	if(!f.open(QIODevice::ReadOnly))
		return { "cannot read " + path };
	return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void writeFile(const QString& path, const QByteArray& data){
	QFile	f(path);

	QVERIFY(f.open(QIODevice::WriteOnly));
	QCOMPARE(f.write(data), qint64(data.size()));
}

QByteArray readFile(const QString& path){
	QFile	f(path);

	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}

class TestDatalog : public QObject {
	Q_OBJECT
private slots:
	void initTestCase();
	void cleanupTestCase(){ oplain.reset(); }
	void layout();
	void keyboardOrder();
	void convert_data();
	void convert();
	void readNext_data();
	void readNext();
	void loggingSettings();
	void listing();
	void namesFromTheUnit();
	void endlessListing();
	void download();
	void downloadFaults_data();
	void downloadFaults();
	void deletes();
	void withoutUnit();
	// Last: Quit ends the application's event loops, and every modal box
	// after it would close at once.
	void downloadCancelled_data();
	void downloadCancelled();

private:
	QString		logPath(const QString& name){ return ologs.path() + "/" + name + ".log"; }
	/// The page's temporary files left in its folder.
	QStringList	temporaryFiles(){ return QDir(otmp.path()).entryList({ "kaltrion-log-*" }, QDir::Files | QDir::Hidden); }

	QTemporaryDir	ologs;		///< The script's log files
	QTemporaryDir	otmp;		///< The page's temporary folder (TMPDIR)
	QTemporaryDir	oout;		///< Converted files
	std::unique_ptr<Gui>	oplain;	///< A window without units, for the conversions
};

void TestDatalog::initTestCase(){
	QString	out;

	guiInitResources();
	failOnQtWarnings();
	QVERIFY(ologs.isValid() && otmp.isValid() && oout.isValid());
	QCOMPARE(python({ KALTRION_SOURCE_DIR "/tests/gui/make_logs.py", ologs.path() }, out), 0);
	qputenv("TMPDIR", QFile::encodeName(otmp.path()));
	oplain = makeGui();
}

void TestDatalog::layout(){
	std::unique_ptr<Gui>	gui = makeGui({}, { { "dataLog/csvFormat", "With Header" } });
	WDatalog*		p = page(gui.get());
	const QMetaObject*	mo = p->metaObject();
	QStringList		slotNames;
	QStringList		headers;

	QVERIFY(p);
	for(int i = mo->methodOffset(); i < mo->methodCount(); i++){
		if(mo->method(i).methodType() == QMetaMethod::Slot)
			slotNames << QString(mo->method(i).name());
	}
	QCOMPARE(slotNames, QStringList({ "logDataChanged", "logModeChanged", "logDeviceChanged", "csvFormatChanged", "update",
		"refresh", "download", "deleteFile", "deleteAllFiles", "format" }));
	QCOMPARE(comboItems(p->logDataBox()), QStringList({ "Off", "Data", "Processed Data", "Both" }));
	QCOMPARE(comboItems(p->logModeBox()), QStringList({ "Normal", "Delete old" }));
	QCOMPARE(comboItems(p->logDeviceBox()), QStringList({ "Internal" }));
	QCOMPARE(comboItems(p->csvFormatBox()), QStringList({ "Normal", "With Header" }));
	// The stored CSV format is selected when the page is built.
	QCOMPARE(p->csvFormatBox()->currentIndex(), 1);
	for(int c = 0; c < p->table()->columnCount(); c++)
		headers << p->table()->horizontalHeaderItem(c)->text();
	QCOMPARE(headers, QStringList({ "Name", "Time", "Type", "Size" }));
	QCOMPARE(p->table()->columnWidth(0), 400);
	QCOMPARE(p->table()->columnWidth(1), 200);
	QCOMPARE(p->table()->selectionBehavior(), QAbstractItemView::SelectRows);
	QCOMPARE(p->table()->selectionMode(), QAbstractItemView::SingleSelection);
	QCOMPARE(p->storageLabel()->text(), QString("Click on the Refresh button to update"));
	for(const char* b : { "Refresh", "Download", "Delete File", "Delete All Data", "Format" })
		QVERIFY2(button(p, b), b);
	QCOMPARE(p->root(), BString("/internal"));

	// An unknown stored text selects the first entry; a change is stored.
	gui.reset();
	gui = makeGui({}, { { "dataLog/csvFormat", "Fancy" } });
	p = page(gui.get());
	QCOMPARE(p->csvFormatBox()->currentIndex(), 0);
	activate(p->csvFormatBox(), 1);
	QCOMPARE(gui->settings().value("dataLog/csvFormat").toString(), QString("With Header"));
}

// The order in which Tab reaches the page's controls from the tab bar: the end
// to end test drives the page by keys alone and counts on it.
void TestDatalog::keyboardOrder(){
	std::unique_ptr<Gui>	gui = makeGui();
	WDatalog*		p = page(gui.get());
	QStringList		order;
	QTabBar*		bar = gui->tabs()->tabBar();

	// Rows in the table: Tab still leaves it.
	for(int r = 0; r < 2; r++){
		p->table()->insertRow(r);
		for(int c = 0; c < 4; c++)
			p->table()->setItem(r, c, new QTableWidgetItem("x"));
	}
	gui->show();
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	gui->tabs()->setCurrentIndex(0);
	bar->setFocus();
	QCOMPARE(QApplication::focusWidget(), bar);
	for(int k = 0; k < 6; k++)
		QTest::keyClick(bar, Qt::Key_Right);
	QCOMPARE(gui->tabs()->currentWidget(), p);
	order = tabOrder(11, [&](QWidget* f){
		if(f->parentWidget() == p->logDataBox())
			return QString("Enable Logging");
		if(f->parentWidget() == p->csvFormatBox())
			return QString("CSV format");
		return QString();
	});
	QCOMPARE(order, QStringList({ "Enable Logging", "QComboBox", "QComboBox", "CSV format", "?", "QTableWidget", "Refresh",
		"Download", "Delete File", "Delete All Data", "Format" }));

	// In a narrow window the settings row scrolls; the rest keeps its place.
	gui->resize(800, 560);
	QTRY_COMPARE(gui->size(), QSize(800, 560));
	QVERIFY(!testScreenshot(gui.get(), "narrow").isEmpty());
}

void TestDatalog::convert_data(){
	QTest::addColumn<QString>("log");
	QTest::addColumn<QString>("suffix");
	QTest::addColumn<bool>("withHeader");
	QTest::addColumn<QString>("error");

	// Logs that convert: every row back as the script wrote it.
	QTest::newRow("stream kaltr") << "stream" << "kaltr" << false << "";
	QTest::newRow("stream csv") << "stream" << "csv" << false << "";
	QTest::newRow("stream csv with header") << "stream" << "csv" << true << "";
	QTest::newRow("stream tdms") << "stream" << "tdms" << false << "";
	QTest::newRow("block512 kaltr") << "block512" << "kaltr" << false << "";
	QTest::newRow("block512 tdms") << "block512" << "tdms" << false << "";
	QTest::newRow("type 33 skipped") << "skip33" << "csv" << false << "";
	QTest::newRow("type 33 skipped, block512") << "skip33_block512" << "kaltr" << false << "";
	QTest::newRow("data block first, kaltr") << "data_first" << "kaltr" << false << "";
	QTest::newRow("data block first, csv with header") << "data_first" << "csv" << true << "";
	QTest::newRow("float blocks tdms") << "float" << "tdms" << false << "";
	QTest::newRow("float blocks csv") << "float" << "csv" << false << "";
	QTest::newRow("processed csv") << "processed" << "csv" << false << "";
	QTest::newRow("processed kaltr") << "processed" << "kaltr" << false << "";
	QTest::newRow("nine channels described, tdms") << "nine_channels" << "tdms" << false << "";
	QTest::newRow("nine channels described, csv with header") << "nine_channels" << "csv" << true << "";
	QTest::newRow("no data kaltr") << "no_data" << "kaltr" << false << "";
	QTest::newRow("no data tdms") << "no_data" << "tdms" << false << "";
	QTest::newRow("empty log tdms") << "empty" << "tdms" << false << "";

	// Logs and outputs that do not.
	QTest::newRow("processed tdms") << "processed" << "tdms" << false << "DataFile::writeData: TDMS format not supported";
	QTest::newRow("unknown suffix") << "stream" << "xml" << false << "Unable to open file: %1: Uknown format: xml";
	QTest::newRow("no suffix") << "stream" << "" << false << "Unable to open file: %1: Uknown format: ";
	QTest::newRow("length 4097") << "length_4097" << "kaltr" << false << "Excesive packet length";
	QTest::newRow("length 15") << "length_15" << "kaltr" << false << "Packet length too short: 15";
	QTest::newRow("data shorter than its block") << "short_data" << "csv" << false
		<< "Data record of 476 bytes too short for a block of 9 x 13 values";
	QTest::newRow("geometry beyond the record") << "huge_geometry" << "tdms" << false
		<< "Data record of 108 bytes too short for a block of 65535 x 65535 values";
	QTest::newRow("raw block beyond its record's words") << "raw_too_many_words" << "csv" << false
		<< "KaltrionUnit::processdataBlock: invalid raw block geometry";
	QTest::newRow("short processed record") << "short_processed" << "csv" << false << "Processed data record too short: 116";
	QTest::newRow("short info record") << "short_info" << "kaltr" << false << "Info record too short: 116";
	QTest::newRow("truncated") << "truncated" << "kaltr" << false << "File read error";
	QTest::newRow("bad magic") << "bad_magic" << "kaltr" << false << "Magic number incorrect";
	QTest::newRow("unknown record type") << "unknown_type" << "kaltr" << false << "Unkown data packet: 29";
}

void TestDatalog::convert(){
	QFETCH(QString, log);
	QFETCH(QString, suffix);
	QFETCH(bool, withHeader);
	QFETCH(QString, error);
	WDatalog*		p = page(oplain.get());
	QString			output = oout.path() + "/" + QTest::currentDataTag() + (suffix.isEmpty() ? "" : "." + suffix);
	QString			format = (suffix == "csv" && withHeader) ? "csv_with_header" : suffix;
	QString			out;

	p->csvFormatBox()->setCurrentIndex(withHeader ? 1 : 0);
	BError	err = p->convertFile(BString(QFile::encodeName(logPath(log)).constData()), BString(QFile::encodeName(output).constData()));

	if(!error.isEmpty()){
		QCOMPARE(QString::fromLatin1(err.getString().retStr()), error.contains("%1") ? error.arg(output) : error);
		QVERIFY(err.getNumber() != 0);
		return;
	}
	QVERIFY2(!err, err.getString().retStr());

	QStringList	rows = dataRows(output, format, out);

	if(log == "processed" && format == "kaltr"){
		// Each processed record as it was: three of them, the digital word kept.
		QStringList	proc = linesStarting(out, "proc ");

		QCOMPARE(proc.size(), 3);
		QCOMPARE(field(proc[2], "digital"), QString("7"));
		QCOMPARE(field(linesStarting(out, "info ")[0], "dataType"), QString("2"));
		return;
	}
	QCOMPARE(rows, fileLines(ologs.path() + "/" + log + ".rows"));

	// The header describes the data: 16 converted channels for a raw log,
	// whatever its description says.
	int	channels = (log == "float") ? 4 : (log == "empty") ? 0 : 16;

	if(format == "kaltr"){
		QStringList	info = linesStarting(out, "info ");

		QCOMPARE(info.size(), 1);
		QCOMPARE(field(info[0], "numChannels").toInt(), channels);
		QCOMPARE(linesStarting(out, "channel ").size(), channels);
		// Block512 logs stay Block512; a log without description becomes a stream file.
		QCOMPARE(field(info[0], "fileType"), QString((log == "block512" || log == "skip33_block512" || log == "no_data") ? "0" : "1"));
		if(log == "data_first")
			QCOMPARE(linesStarting(out, "channel ")[9], QString("channel number=9 enabled=0 id=DI1 name=Channel 9 units= len=152 at=%1")
				.arg(240 + 9 * 152));
	}
	else if(format == "tdms"){
		QCOMPARE(linesStarting(out, "object /'Group'/").size(), channels);
		QVERIFY2(out.contains("leadin toc=") && !out.contains("unfinished"), qPrintable(out));
		if(log == "nine_channels"){
			// The log's own nine channels by name, the rest made up.
			QVERIFY2(out.contains("object /'Group'/'Log 8' "), qPrintable(out));
			QVERIFY2(out.contains("object /'Group'/'Channel 9' "), qPrintable(out));
		}
	}
	else if(format == "csv_with_header"){
		QStringList	keys = linesStarting(out, "key ");

		QCOMPARE(keys.size(), 18);
		QCOMPARE(linesStarting(out, "key NumChannels=")[0], QString("key NumChannels=%1").arg(channels));
		if(log == "stream")
			QCOMPARE(linesStarting(out, "key Unit firmware=")[0], QString("key Unit firmware=2.5.7"));
		if(log == "nine_channels")
			QCOMPARE(linesStarting(out, "label AI0")[0],
				QString("label AI0|AI1|AI2|AI3|AI4|AI5|AI6|AI7|DI0|DI1|DI2|DI3|DI4|DI5|DI6|DI7"));
	}
}

void TestDatalog::readNext_data(){
	QTest::addColumn<uint>("pos");
	QTest::addColumn<uint>("requested");
	QTest::addColumn<uint>("length");
	QTest::addColumn<bool>("good");
	QTest::addColumn<uint>("next");

	QTest::newRow("full read") << 1024u << 512u << 512u << true << 1536u;
	QTest::newRow("last piece") << 1024u << 512u << 276u << true << 1300u;
	QTest::newRow("empty read") << 1024u << 512u << 0u << true << 1024u;
	QTest::newRow("above the record") << 0u << 512u << 513u << false << 0u;
	QTest::newRow("above the request") << 0u << 100u << 101u << false << 0u;
	QTest::newRow("far above") << 0u << 512u << 0xFFFFFFFFu << false << 0u;
	QTest::newRow("up to 4 GiB") << 0xFFFFFE00u << 512u << 511u << true << 0xFFFFFFFFu;
	QTest::newRow("past 4 GiB") << 0xFFFFFE00u << 512u << 512u << false << 0u;
}

void TestDatalog::readNext(){
	QFETCH(uint, pos);
	QFETCH(uint, requested);
	QFETCH(uint, length);
	QFETCH(bool, good);
	QFETCH(uint, next);
	FileData	data;
	BUInt32		n = 77;

	data.length = length;
	BError	err = WDatalog::readNext(pos, requested, data, n);

	QCOMPARE(!err, good);
	QCOMPARE(n, good ? BUInt32(next) : BUInt32(77));
}

// The logging combos against the unit's configuration; the SD card's entry.
void TestDatalog::loggingSettings(){
	for(bool sd : { true, false }){
		QtTestSim	sim;
		QTemporaryDir	files;
		QStringList	args = { "--files", files.path(), "--log-calls", "--set", "Configuration.logData=2",
					"--set", "Configuration.logDataMode=1", "--set", "Configuration.logDataDevice=1" };

		if(!sd)
			args << "--no-sdcard";
		QVERIFY(sim.start(address(1), args));
		std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
		WDatalog*		p = page(gui.get());

		gui->unitsConnect(true);
		QVERIFY(gui->isConnected());
		QCOMPARE(comboItems(p->logDeviceBox()), sd ? QStringList({ "Internal", "SD Card" }) : QStringList({ "Internal" }));
		QCOMPARE(p->logDataBox()->currentIndex(), 2);
		QCOMPARE(p->logModeBox()->currentIndex(), 1);
		// A stored SD card without one: no entry, and the page's root is the card's.
		QCOMPARE(p->logDeviceBox()->currentIndex(), sd ? 1 : -1);
		QCOMPARE(p->root(), BString("/sdcard"));

		// Each choice sends the whole cached configuration.
		struct { BWEditComboBox* box; int index; const char* field; } steps[] = {
			{ p->logDataBox(), 3, "logData" }, { p->logModeBox(), 0, "logDataMode" }, { p->logDeviceBox(), 0, "logDataDevice" } };

		for(auto& s : steps){
			int	mark = sim.calls("setConfig").size();

			activate(s.box, s.index);
			QVERIFY(sim.waitCalls("setConfig", mark, 1));
			QJsonObject	c = sim.calls("setConfig")[mark].args["config"].toObject();

			QCOMPARE(c[s.field].toInt(), s.index);
			QCOMPARE(c["mode"].toInt(), int(gui->control().oconfig.mode));
		}
		QJsonObject	c = sim.calls("setConfig").last().args["config"].toObject();

		QCOMPARE(c["logData"].toInt(), 3);
		QCOMPARE(c["logDataMode"].toInt(), 0);
		QCOMPARE(p->root(), BString("/internal"));
	}
}

void TestDatalog::listing(){
	QtTestSim	sim;
	QTemporaryDir	files;

	QVERIFY(QDir().mkpath(files.path() + "/internal/data/sub"));
	QVERIFY(QDir().mkpath(files.path() + "/sdcard/data"));
	writeFile(files.path() + "/internal/data/b.kaltr", QByteArray(1300, 'x'));
	writeFile(files.path() + "/internal/data/a.kaltr", QByteArray(20, 'x'));
	writeFile(files.path() + "/internal/data/c.kaltr", QByteArray(100000, 'x'));
	writeFile(files.path() + "/sdcard/data/card.kaltr", QByteArray(7, 'x'));
	QVERIFY(sim.start(address(2), { "--files", files.path(), "--log-calls" }));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDatalog*		p = page(gui.get());
	QTableWidget*		t = p->table();

	gui->unitsConnect(true);
	p->refresh();
	QCOMPARE(t->rowCount(), 4);
	t->sortItems(0);
	QStringList	names;

	for(int r = 0; r < t->rowCount(); r++)
		names << t->item(r, 0)->text() + " " + t->item(r, 2)->text() + " " + t->item(r, 3)->text();
	QCOMPARE(names, QStringList({ "a.kaltr file 20", "b.kaltr file 1300", "c.kaltr file 100000", "sub dir 0" }));
	QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(t->item(0, 1)->text()).hasMatch());
	// Sizes sort as numbers.
	t->sortItems(3, Qt::DescendingOrder);
	QCOMPARE(t->item(0, 0)->text(), QString("c.kaltr"));
	QVERIFY(QRegularExpression("^Storage size: \\d+ MBytes, Free: \\d+ MBytes$").match(p->storageLabel()->text()).hasMatch());

	// Every entry, then the one that ends the listing.
	QList<QtTestSim::Call>	list = sim.calls("fileList");

	QCOMPARE(list.size(), 5);
	QCOMPARE(list[4].args["path"].toString(), QString("/internal/data"));
	QCOMPARE(list[4].args["pos"].toInt(), 4);
	QCOMPARE(list[4].result, QString("20"));

	// The device chosen after the listing: delete and download still go to the
	// listed root; the next refresh lists the card.
	gui->control().oconfig.logDataDevice = 1;
	p->update();
	QCOMPARE(p->root(), BString("/sdcard"));
	QCOMPARE(p->listedRoot(), BString("/internal"));
	t->selectRow(0);
	ModalWatcher	watcher;

	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		d->selectFile(oout.path() + "/listed.kaltr");
		static_cast<QDialog*>(d)->accept();
	});
	watcher.answer("OK");
	// The window's queued work runs while the 196 reads go on, not only after them.
	bool	returned = false;
	bool	during = false;
	QTimer	tick;

	connect(&tick, &QTimer::timeout, [&](){
		int	reads = sim.calls("fileRead").size();

		if(!returned && reads > 0 && reads < 197)
			during = true;
	});
	tick.start(0);
	p->download();
	returned = true;
	tick.stop();
	QVERIFY(during);
	QCOMPARE(sim.calls("fileRead").size(), 197);
	QCOMPARE(sim.calls("fileOpen").last().args["name"].toString(), QString("/internal/data/c.kaltr"));
	watcher.clear();
	watcher.answer("Yes");
	p->deleteFile();
	QCOMPARE(watcher.box(0).text, QString("Are you sure you want to delete /internal/c.kaltr on Kaltrion ?"));
	QCOMPARE(sim.calls("fileDelete").last().args["name"].toString(), QString("/internal/data/c.kaltr"));
	QVERIFY(!QFile::exists(files.path() + "/internal/data/c.kaltr"));
	// The refresh after the delete lists the card.
	QCOMPARE(t->rowCount(), 1);
	QCOMPARE(t->item(0, 0)->text(), QString("card.kaltr"));
	QCOMPARE(p->listedRoot(), BString("/sdcard"));
}

// Names as a unit may send them: a full field without NUL, and names that are
// no file's. The unit is scripted: no file system holds such names.
void TestDatalog::namesFromTheUnit(){
	ScriptedUnit			unit;
	std::mutex			lock;
	std::vector<std::string>	opened;
	std::vector<std::string>	deleted;
	const std::string		full(128, 'n');
	const std::vector<std::string>	names = { "good.kaltr", full, "a/b", ".", "..", "", "../x" };

	// String arguments: the characters, a NUL, zero bytes to a multiple of 4.
	auto	text = [](const VrexPeerPacket& r, size_t at){
		return std::string(reinterpret_cast<const char*>(r.payload.data()) + at);
	};
	auto	reply = [](ScriptedUnit& u, const VrexPeerPacket& r, const VrexBytes& results){
		u.send(vrexReply(r.addressFrom, r.addressTo, r.cmd, results));
	};
	auto	refuse = [](ScriptedUnit& u, const VrexPeerPacket& r, int number, const char* why){
		u.send(vrexErrorReply(r.addressFrom, r.addressTo, r.cmd, number, why));
	};
	unit.on(50, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		VrexBytes	info(144, 0);

		info[128 + 3] = 0x40;		// 1 GiB
		info[136 + 3] = 0x10;
		reply(u, r, info);
		return true;
	});
	unit.on(52, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		BUInt32		pos;
		VrexBytes	f(144, 0);

		memcpy(&pos, r.payload.data() + r.payload.size() - 4, 4);
		if(pos >= names.size()){
			refuse(u, r, 20, "No more entries");
			return true;
		}
		memcpy(f.data(), names[pos].data(), names[pos].size());
		// A time with no zero byte right behind the name field.
		f[128] = 0x41; f[129] = 0x42; f[130] = 0x43; f[131] = 0x44;
		f[132] = 1;
		reply(u, r, f);
		return true;
	});
	unit.on(53, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		std::lock_guard<std::mutex>	l(lock);

		opened.push_back(text(r, 0));
		refuse(u, r, 12, "Refused");
		return true;
	});
	unit.on(57, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		std::lock_guard<std::mutex>	l(lock);

		deleted.push_back(text(r, 0));
		reply(u, r, VrexBytes());
		return true;
	});
	QVERIFY(unit.startTcp(address(3).toStdString()));

	std::unique_ptr<Gui>	gui = makeGui({ QString::fromStdString(unit.url()) });
	WDatalog*		p = page(gui.get());
	QTableWidget*		t = p->table();
	ModalWatcher		watcher;

	gui->unitsConnect(true);
	QVERIFY(gui->isConnected());
	p->refresh();
	QCOMPARE(p->storageLabel()->text(), QString("Storage size: 1024 MBytes, Free: 256 MBytes"));
	QCOMPARE(t->rowCount(), 2);
	t->sortItems(0);
	QCOMPARE(t->item(0, 0)->text(), QString("good.kaltr"));
	QCOMPARE(t->item(1, 0)->text(), QString::fromStdString(full));

	// The 128 bytes, and no more, go back to the unit.
	t->selectRow(1);
	watcher.answer("Yes");
	p->deleteFile();
	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		QVERIFY(d);
		QCOMPARE(QFileInfo(d->selectedFiles().value(0)).fileName(), QString::fromStdString(full) + ".kaltr");
		d->selectFile(oout.path() + "/full.kaltr");
		static_cast<QDialog*>(d)->accept();
	});
	watcher.answer("OK");
	t->selectRow(1);
	p->download();
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(watcher.box(2).text, QString("Cannot open file on Kaltrion"));
	std::lock_guard<std::mutex>	l(lock);

	QCOMPARE(deleted, std::vector<std::string>({ "/internal/data/" + full }));
	QCOMPARE(opened, std::vector<std::string>({ "/internal/data/" + full }));
	QVERIFY(temporaryFiles().isEmpty());
}

// A unit whose listing never ends: the page stops at its bound and says so.
void TestDatalog::endlessListing(){
	QtTestSim	sim;
	QTemporaryDir	files;

	QVERIFY(QDir().mkpath(files.path() + "/internal/data"));
	QVERIFY(sim.start(address(4), { "--files", files.path(), "--file-list-endless" }));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDatalog*		p = page(gui.get());

	gui->unitsConnect(true);
	p->refresh();
	QCOMPARE(p->table()->rowCount(), int(WDatalog::listMax));
	QVERIFY2(p->storageLabel()->text().endsWith(" (the first 10000 entries)"), qPrintable(p->storageLabel()->text()));
}

// A log file downloaded in 512-byte reads to the end and converted.
void TestDatalog::download(){
	QtTestSim	sim;
	QTemporaryDir	files;
	QByteArray	logData = readFile(logPath("stream"));
	QString		output = oout.path() + "/downloaded.csv";

	QVERIFY(QDir().mkpath(files.path() + "/internal/data"));
	writeFile(files.path() + "/internal/data/unit log.kaltr", logData);
	QVERIFY(logData.size() > 1024 && logData.size() % 512);
	QVERIFY(sim.start(address(5), { "--files", files.path(), "--log-calls" }));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() }, { { "dataLog/format", "csv" } });
	WDatalog*		p = page(gui.get());
	ModalWatcher		watcher;
	QFileDialog*		seen = 0;
	QStringList		filters;
	QString			selectedFilter;
	QString			proposed;
	QString			suffix;
	QString			folder;

	gui->control().ofileSaveRaw.dir = BString(QFile::encodeName(oout.path()).constData());
	gui->unitsConnect(true);
	p->refresh();
	p->table()->selectRow(0);
	watcher.answerWith([&](QWidget* w){
		seen = qobject_cast<QFileDialog*>(w);
		QVERIFY(seen);
		filters = seen->nameFilters();
		selectedFilter = seen->selectedNameFilter();
		proposed = QFileInfo(seen->selectedFiles().value(0)).fileName();
		suffix = seen->defaultSuffix();
		folder = seen->directory().absolutePath();
		seen->selectFile(output);
		static_cast<QDialog*>(seen)->accept();
	});
	p->download();
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(filters, QStringList({ "Kaltrion raw data [*.kaltr] (*.kaltr)", "Comma seperated values [*.csv] (*.csv)",
		"NI Labview [*.tdms] (*.tdms)", "Any file [*] (*)" }));
	QCOMPARE(selectedFilter, filters[1]);
	QCOMPARE(proposed, QString("unit log.csv"));
	QCOMPARE(suffix, QString("csv"));
	QCOMPARE(folder, QDir(oout.path()).absolutePath());

	// 512 bytes a read from 0 to the end, which the unit reports.
	QList<QtTestSim::Call>	reads = sim.calls("fileRead");
	int			n = (logData.size() + 511) / 512;

	QCOMPARE(reads.size(), n + 1);
	for(int k = 0; k <= n; k++){
		QCOMPARE(reads[k].args["pos"].toInt(), qMin(k * 512, logData.size()));
		QCOMPARE(reads[k].args["len"].toInt(), 512);
		QCOMPARE(reads[k].result, QString(k < n ? "0" : "14"));
	}
	QCOMPARE(sim.calls("fileOpen").last().args["name"].toString(), QString("/internal/data/unit log.kaltr"));
	QCOMPARE(sim.calls("fileOpen").last().args["mode"].toString(), QString("r"));
	QCOMPARE(sim.calls("fileClose").size(), 1);

	QString	out;

	QCOMPARE(dataRows(output, "csv", out), fileLines(ologs.path() + "/stream.rows"));
	QCOMPARE(gui->settings().value("dataLog/format").toString(), QString("csv"));
	QVERIFY(temporaryFiles().isEmpty());

	// The suffix chosen is proposed next time, its filter selected.
	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		d->selectFile(oout.path() + "/downloaded.tdms");
		static_cast<QDialog*>(d)->accept();
	});
	p->download();
	QCOMPARE(gui->settings().value("dataLog/format").toString(), QString("tdms"));
	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		selectedFilter = d->selectedNameFilter();
		proposed = QFileInfo(d->selectedFiles().value(0)).fileName();
		d->reject();
	});
	int	opens = sim.calls("fileOpen").size();

	p->download();
	QCOMPARE(selectedFilter, filters[2]);
	QCOMPARE(proposed, QString("unit log.tdms"));
	// Cancelled: nothing asked of the unit.
	QCOMPARE(sim.calls("fileOpen").size(), opens);
	QCOMPARE(dataRows(oout.path() + "/downloaded.tdms", "tdms", out), fileLines(ologs.path() + "/stream.rows"));
	QCOMPARE(watcher.unexpected(), 0);
}

void TestDatalog::downloadFaults_data(){
	QTest::addColumn<QStringList>("simArgs");
	QTest::addColumn<QString>("logName");
	QTest::addColumn<QString>("box");
	QTest::addColumn<int>("reads");

	QTest::newRow("read longer than a FileData") << QStringList({ "--file-read-length", "513" }) << "stream"
		<< "Cannot read file on Kaltrion" << 1;
	QTest::newRow("read longer than asked") << QStringList({ "--file-read-length", "600" }) << "stream"
		<< "Cannot read file on Kaltrion" << 1;
	// A read of nothing ends the file, short of the size the listing gave it.
	QTest::newRow("empty reads") << QStringList({ "--file-read-length", "0" }) << "stream"
		<< QString("Cannot read file on Kaltrion: it ended after 0 of its %1 bytes").arg(readFile(logPath("stream")).size()) << 1;
	QTest::newRow("read error") << QStringList({ "--file-read-error-after", "2" }) << "stream"
		<< "Cannot read file on Kaltrion" << 3;
	// A file that never ends is read up to a little past its listed size, no further.
	int	listed = readFile(logPath("stream")).size();

	QTest::newRow("file that never ends") << QStringList({ "--file-read-endless" }) << "stream"
		<< QString("Cannot read file on Kaltrion: it is longer than the %1 bytes listed").arg(listed)
		<< int((listed + WDatalog::readPastMax) / 512 + 1);
	QTest::newRow("open refused") << QStringList({ "--error-text", "53" }) << "stream" << "Cannot open file on Kaltrion" << 0;
	QTest::newRow("log that does not convert") << QStringList() << "length_4097"
		<< "Cannot convert data format: Excesive packet length" << 8;
}

void TestDatalog::downloadFaults(){
	QFETCH(QStringList, simArgs);
	QFETCH(QString, logName);
	QFETCH(QString, box);
	QFETCH(int, reads);
	QtTestSim	sim;
	QTemporaryDir	files;
	QString		output = oout.path() + "/fault_" + QString::number(qHash(QString(QTest::currentDataTag()))) + ".kaltr";

	QVERIFY(QDir().mkpath(files.path() + "/internal/data"));
	writeFile(files.path() + "/internal/data/x.kaltr", readFile(logPath(logName)));
	QVERIFY(sim.start(address(6), simArgs + QStringList({ "--files", files.path(), "--log-calls" })));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDatalog*		p = page(gui.get());
	ModalWatcher		watcher;

	gui->unitsConnect(true);
	p->refresh();
	p->table()->selectRow(0);
	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		d->selectFile(output);
		static_cast<QDialog*>(d)->accept();
	});
	if(!box.isEmpty())
		watcher.answer("OK");
	p->download();
	QCOMPARE(watcher.count(), box.isEmpty() ? 1 : 2);
	if(!box.isEmpty()){
		QCOMPARE(watcher.box(1).title, QString("Error"));
		QCOMPARE(watcher.box(1).text, box);
	}
	QCOMPARE(sim.calls("fileRead").size(), reads);
	QCOMPARE(sim.calls("fileClose").size(), (logName == "stream" && simArgs.contains("53")) ? 0 : 1);
	QVERIFY(temporaryFiles().isEmpty());
	// What was not read whole is never converted.
	if(!box.startsWith("Cannot convert"))
		QVERIFY(!QFile::exists(output));
	QCOMPARE(watcher.unexpected(), 0);
}

void TestDatalog::downloadCancelled_data(){
	QTest::addColumn<bool>("quit");

	QTest::newRow("Cancel") << false;
	QTest::newRow("Quit") << true;
}

// A download from a unit whose file never ends, slowly: its progress shows,
// and the operator's Cancel or Quit ends it, with no box, no file and no
// temporary file left.
void TestDatalog::downloadCancelled(){
	QFETCH(bool, quit);
	QtTestSim	sim;
	QTemporaryDir	files;
	QString		output = oout.path() + (quit ? "/quit.kaltr" : "/cancelled.kaltr");

	QVERIFY(QDir().mkpath(files.path() + "/internal/data"));
	writeFile(files.path() + "/internal/data/x.kaltr", readFile(logPath("stream")));
	QVERIFY(sim.start(address(6), { "--files", files.path(), "--log-calls", "--file-read-endless", "--delay-ms", "20" }));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDatalog*		p = page(gui.get());
	ModalWatcher		watcher;
	bool			done = false;

	gui->show();
	gui->tabs()->setCurrentWidget(p);
	QVERIFY(QTest::qWaitForWindowExposed(gui.get()));
	gui->unitsConnect(true);
	p->refresh();
	p->table()->selectRow(0);
	watcher.answerWith([&](QWidget* w){
		QFileDialog*	d = qobject_cast<QFileDialog*>(w);

		d->selectFile(output);
		static_cast<QDialog*>(d)->accept();
	});
	// The download waits in the page while the test's timer, turned by its
	// wait, acts once the reads have begun.
	QTimer		act;
	bool		shown = false;
	int		readsAtAct = 0;

	QObject::connect(&act, &QTimer::timeout, [&](){
		if(sim.calls("fileRead").size() < 20)
			return;
		act.stop();
		shown = p->cancelButton()->isVisible();
		readsAtAct = sim.calls("fileRead").size();
		if(quit)
			gui->quit();
		else
			QTest::mouseClick(p->cancelButton(), Qt::LeftButton);
	});
	act.start(20);
	QTimer::singleShot(0, p, [&](){
		p->download();
		done = true;
	});
	QVERIFY(QTest::qWaitFor([&](){ return done; }, 20000));
	QVERIFY(shown);
	// Ended at once: a read or two after the act, far short of the file's end.
	QVERIFY2(sim.calls("fileRead").size() <= readsAtAct + 3, qPrintable(QString::number(sim.calls("fileRead").size())));
	QVERIFY(!p->cancelButton()->isVisible());
	QCOMPARE(watcher.count(), 1);
	QVERIFY(!QFile::exists(output));
	QVERIFY(temporaryFiles().isEmpty());
}

void TestDatalog::deletes(){
	QtTestSim	sim;
	QTemporaryDir	files;

	QVERIFY(QDir().mkpath(files.path() + "/internal/data"));
	QVERIFY(QDir().mkpath(files.path() + "/sdcard/data"));
	for(const char* n : { "one.kaltr", "two.kaltr", "three.kaltr" })
		writeFile(files.path() + "/internal/data/" + n, "x");
	writeFile(files.path() + "/sdcard/data/card.kaltr", "x");
	writeFile(files.path() + "/sdcard/other", "x");
	QVERIFY(sim.start(address(7), { "--files", files.path(), "--log-calls" }));

	std::unique_ptr<Gui>	gui = makeGui({ sim.url() });
	WDatalog*		p = page(gui.get());
	QTableWidget*		t = p->table();
	ModalWatcher		watcher;
	auto			unitCalls = [&](){
		QStringList	r;

		for(const QtTestSim::Call& c : sim.calls()){
			if(QStringList({ "fileOpen", "fileRead", "fileDelete", "filesysDelete" }).contains(c.name))
				r << c.name;
		}
		return r;
	};

	gui->unitsConnect(true);
	// Nothing selected: a warning, no call.
	watcher.answer("OK");
	p->deleteFile();
	QCOMPARE(watcher.box(0).title, QString("Warning"));
	QCOMPARE(watcher.box(0).text, QString("No files selected"));
	watcher.answer("OK");
	p->download();
	QCOMPARE(watcher.box(1).text, QString("No files selected"));
	QCOMPARE(unitCalls(), QStringList());

	p->refresh();
	t->sortItems(0);
	t->selectRow(0);
	watcher.clear();
	watcher.answer("No");
	p->deleteFile();
	QCOMPARE(watcher.box(0).title, QString("Question"));
	QCOMPARE(watcher.box(0).text, QString("Are you sure you want to delete /internal/one.kaltr on Kaltrion ?"));
	QCOMPARE(watcher.box(0).buttons, QStringList({ "Yes", "No" }));
	QCOMPARE(unitCalls(), QStringList());
	watcher.answer("Yes");
	p->deleteFile();
	QCOMPARE(unitCalls(), QStringList({ "fileDelete" }));
	QCOMPARE(t->rowCount(), 2);

	// Delete all, format: No sends nothing; Yes the call for the root shown.
	watcher.clear();
	watcher.answer("No");
	p->deleteAllFiles();
	watcher.answer("No");
	p->format();
	QCOMPARE(watcher.box(0).text, QString("Are you sure you want to delete all data files on Kaltrion: /internal ?"));
	QCOMPARE(watcher.box(1).text, QString("Are you sure you want to format file system on Kaltrion /internal ?"));
	QCOMPARE(sim.calls("filesysDelete").size(), 0);
	watcher.answer("Yes");
	p->deleteAllFiles();
	QCOMPARE(sim.calls("filesysDelete").size(), 1);
	QCOMPARE(sim.calls("filesysDelete")[0].args["path"].toString(), QString("/internal"));
	QCOMPARE(sim.calls("filesysDelete")[0].args["deleteType"].toInt(), 1);
	QCOMPARE(t->rowCount(), 0);

	gui->control().oconfig.logDataDevice = 1;
	p->update();
	watcher.answer("Yes");
	p->format();
	QCOMPARE(watcher.box(3).text, QString("Are you sure you want to format file system on Kaltrion /sdcard ?"));
	QCOMPARE(sim.calls("filesysDelete")[1].args["path"].toString(), QString("/sdcard"));
	QCOMPARE(sim.calls("filesysDelete")[1].args["deleteType"].toInt(), 2);
	QVERIFY(!QFile::exists(files.path() + "/sdcard/other"));
	QVERIFY(QDir(files.path() + "/sdcard/data").exists());
	QCOMPARE(watcher.unexpected(), 0);
}

// Without a unit nothing is asked; the label empties.
void TestDatalog::withoutUnit(){
	std::unique_ptr<Gui>	gui = makeGui();
	WDatalog*		p = page(gui.get());
	ModalWatcher		watcher;

	p->refresh();
	QCOMPARE(p->storageLabel()->text(), QString());
	QCOMPARE(p->table()->rowCount(), 0);
	p->download();
	watcher.answer("Yes");
	watcher.answer("Yes");
	p->deleteAllFiles();
	p->format();
	QCOMPARE(watcher.count(), 2);
	QCOMPARE(watcher.unexpected(), 0);
	// The page is locked in the firmware-update state.
	gui->firmwareUpdate();
	QVERIFY(!p->isEnabled());
	gui->firmwareUpdateEnd();
	QVERIFY(p->isEnabled());
}

KALTRION_QTEST_MAIN(TestDatalog)
#include "tst_datalog.moc"
