/*******************************************************************************
 *	WDatalog.h	The "Data Log" page: the unit's logging and its log files
 *******************************************************************************
 *
 * The page edits the master unit's own data-logging settings (Configuration
 * logData, logDataMode, logDataDevice, each sent at once with setConfig), lists
 * the log files the master keeps under root + "/data" (root "/internal", or
 * "/sdcard" for any other "Logging Device" entry), downloads one into a
 * temporary file in 512-byte reads and converts it into a data file on the
 * host (kaltr, csv, csv_with_header or tdms, by the suffix chosen), deletes
 * one file or all data files, and formats the unit's file system. It works on
 * the master only, through its file calls.
 *
 * Log files hold kaltr records: a 16-byte head (magic 0x5542, length of the
 * record with its head, cmd = type 30 info, 31 data, 32 channel
 * configuration, 33 skipped) and a body. With an info record of fileType
 * Block512 every record is padded with zeros to a multiple of 512 bytes.
 *
 * What comes from the unit is bounded before it is used: the listing stops
 * after listMax entries; a name is at most its 128-byte field, kept as the
 * unit's bytes for the unit calls, and names that are empty, "." or ".." or
 * hold a "/" are not listed; a read that claims more bytes than asked, or
 * that would take the position past 4 GiB, fails the download. The download
 * and the delete use the root the table was listed from.
 *
 * A download goes by the size the listing gave the file: a progress bar
 * shows the bytes read of it, and a "Cancel" button beside it ends the
 * download (so does Quit); a file that ends short of that size (the unit's
 * end of file, or a read of 0 bytes, before it) or runs more than
 * readPastMax bytes past it fails with "Cannot read file on Kaltrion: " and
 * what happened. Nothing but a whole file is converted; the temporary file
 * is removed whatever happens, and the output is written only by the
 * conversion of a whole file.
 *
 * Conversion (convertFile): records of 16 to 4096 bytes; an info or channel
 * record shorter than its record, or a data record shorter than the block it
 * describes, is refused. Raw blocks become blockNumChannels float channels;
 * the file's header gets its channel count from the first block as written
 * (the unit's description counts its raw words), channel records the log
 * lacks for it are made up ("AI<n>", "DI<n>" or "Ch<n>", named "Channel <n>").
 * A log without data records still gives a whole file: its header.
 *
 * Threads: Qt main thread only. The unit calls run in the window's
 * unit-call thread while the page waits for them (GuiHost::unitCall): a
 * listing and a download's reads (one call per 512 bytes, written to the
 * temporary file there) are one call each, which the page's progress follows;
 * the window repaints, polls and drains meanwhile. The conversion lets the
 * event loop run what is queued (but no user input) every 256 records. A
 * lost link ends the download as a failed read.
 */
#ifndef WDatalog_h
#define WDatalog_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BFile.h"
#include "BWidgets.h"
#include "DataFile.h"
#include "GuiPage.h"
#include "KaltrionD.h"
#include <QByteArray>
#include <atomic>
#include <memory>
#include <vector>

class Gui;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTemporaryFile;

namespace KaltrionApi { class KaltrionUnit1; }

class WDatalog : public BVBox, public GuiPage {
	Q_OBJECT
public:
	/// Most entries one refresh lists.
	static constexpr BUInt	listMax = 10000;
	/// Bytes asked of each read of a download.
	static constexpr BUInt	readLength = 512;
	/// Largest record of a log file.
	static constexpr BUInt	recordMax = 4096;
	/// Most channel records one conversion keeps.
	static constexpr BUInt	channelsMax = 65535;
	/// Bytes a download reads past the size listed before it fails.
	static constexpr BUInt	readPastMax = 65536;

			WDatalog(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WDatalog(Control* control, GuiHost* host, QWidget* parent);
			~WDatalog();

	void		pageUpdate(bool all) override;

	/// Converts the log file inputName into outputName, in the format of its
	/// suffix ("csv" with "CSV format" "With Header": csv_with_header).
	/// Errors: 1 "No output file given", 1 "Unable to open file: ...",
	/// readPacket's and DataFile's.
	BError		convertFile(BString inputName, BString outputName);
	/// Reads the next record of the conversion's input into the record buffer.
	/// 14 "File read end" at the end of the file; 15 "File read error" for a
	/// record cut short; 1 for a bad head.
	BError		readPacket();

	/// One read's step of a download: the position after data, which came
	/// for a read of requested bytes at pos. ErrorData when the length is
	/// above what was asked (or what FileData holds), or the position would
	/// pass 4 GiB.
	static BError	readNext(BUInt32 pos, BUInt32 requested, const KaltrionApi::FileData& data, BUInt32& next);
	/// Whether a name from the unit may be used in a path: not empty, not
	/// "." or "..", no "/".
	static Bool	nameUsable(const QByteArray& name);

	/// "/internal" for the first "Logging Device" entry, else "/sdcard".
	BString		root();
	/// The root of the table's listing ("" before the first).
	BString		listedRoot() const { return olistRoot; }

	// For tests and the manual's pictures.
	BWEditComboBox*	logDataBox() const { return ologData; }
	BWEditComboBox*	logModeBox() const { return ologMode; }
	BWEditComboBox*	logDeviceBox() const { return ologDevice; }
	BWEditComboBox*	csvFormatBox() const { return ocsvFormat; }
	QTableWidget*	table() const { return otable; }
	QLabel*		storageLabel() const { return ostorage; }
	/// The download's progress and its "Cancel" (shown while it runs).
	QProgressBar*	downloadProgress() const { return oprogress; }
	QPushButton*	cancelButton() const { return ocancel; }

public slots:
	void		logDataChanged();
	void		logModeChanged();
	void		logDeviceChanged();
	void		csvFormatChanged();
	void		update();
	void		refresh();
	void		download();
	void		deleteFile();
	void		deleteAllFiles();
	void		format();

private:
	/// How a download's reads ended.
	enum ReadEnd { ReadWhole, ReadFailed, ReadShort, ReadLong, ReadWriteFailed, ReadCancelled };

	BError		unitCall(const std::function<BError()>& call, const UnitCallOptions& options = UnitCallOptions());
	void		sendConfig();
	Bool		selected(QByteArray& name, BUInt64* size = 0);
	ReadEnd		readLog(KaltrionApi::KaltrionUnit1* master, BUInt32 handle, BFile& file, BUInt64 listed,
				std::atomic<BUInt64>& progress);
	void		showProgress(BUInt64 done, BUInt64 listed);
	void		filesysDelete(BUInt type, const QString& question, const QString& failure);
	BError		convert();
	BError		writeHeader(const KaltrionApi::DataBlock* first);
	BError		writeBlock(const KaltrionApi::DataBlock& block, BUInt bodyLength, Bool& first);

	Control*		ocontrol;
	GuiHost*			ohost;
	BWEditComboBox*		ologData;
	BWEditComboBox*		ologMode;
	BWEditComboBox*		ologDevice;
	BWEditComboBox*		ocsvFormat;
	QTableWidget*		otable;
	QLabel*			ostorage;
	QProgressBar*		oprogress;
	QPushButton*		ocancel;
	BString			olistRoot;

	// Conversion state, reset by each conversion.
	BString			oinputName;
	BString			ooutputName;
	BString			oformat;
	BFile			oinput;
	DataFile		ooutput;
	KaltrionApi::InfoBlock	oinfo;
	std::vector<KaltrionApi::ChannelConfig>	ochannels;
	std::vector<BUInt64>	orecord;		///< recordMax bytes, aligned for the records
	std::vector<BUInt64>	oconverted;		///< A converted raw block; grows as needed
	std::unique_ptr<QTemporaryFile>	otempFile;	///< The download's input, while one runs
};

#endif
