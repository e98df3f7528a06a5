/*******************************************************************************
 *	DataFile.h	Measurement data files: kaltr, csv, csv_with_header, tdms
 *******************************************************************************
 *
 * A DataFile writes one measurement to one file in the format named when it is
 * opened:
 *   "kaltr"		records of a 16-byte VrexMc1PacketHead (addresses, error and
 *			checksum 0; cmd 30 info, 32 channel configuration, 31 data
 *			or processed data) and the record's memory image. With an
 *			InfoBlock fileType of KaltrFileTypeBlock512 every record is
 *			padded with zeros to a multiple of 512 bytes; with
 *			KaltrFileTypeStream records follow each other directly.
 *   "csv"		one line per sample, values as "%f" in the C locale's form
 *			(always a decimal point), separated by ",".
 *   "csv_with_header"	18 "key,value" lines and three label lines (units, ids,
 *			names; one column per data column), then the csv lines.
 *   "tdms"		a TDMS 2.0 file of one segment: group "Group", one float
 *			channel per header channel, interleaved raw data. finish
 *			stores the segment length; an unfinished file reads as a
 *			segment that runs to the end of the file.
 *
 * Calling order: open, writeInfo once, writeData for every block, finish,
 * close. Every operation reports failure: writes, finish and close return
 * ErrorFile (15) with the system's text when the file system refuses data (a
 * write that stdio buffered is reported by a later write, finish or close).
 * A "kaltr" file is then cut back to its last whole record (what stdio still
 * holds is dropped), so that it never ends in a torn record;
 * writeInfo, writeData and finish on a file that is not open return ErrorFile
 * "... File not open". A failure leaves the file open; the caller decides
 * whether to go on, finish or close. Closing a closed file succeeds.
 *
 * Channel counts: writeInfo needs at least info.numChannels channel records and
 * stores info.numChannels as the file's channel count; every block written
 * afterwards must carry that count (ErrorParam otherwise, nothing written), so
 * that the header always describes the data. Callers that merge several units
 * set info.numChannels to the merged block's channel count.
 *
 * csv rows are formatted on worker threads of the DataFile (setCsvWorkers)
 * when they hold 128 values or more (8 units and up), and rows of any length
 * once the writer has fallen behind (setBacklog: more than a batch of rows
 * waits for it), and written in order by the writing thread: writeData
 * copies the rows, writes the text of earlier rows that is ready (one write
 * per batch of rows) and returns; finish and close write the rest. A write
 * that fails is reported by the writeData, finish or close that made it. The
 * bytes are those of the same rows formatted in the writing thread.
 *
 * Writes reach the file system in pieces of at least 64 KiB: the stream has a
 * buffer of 256 KiB; finish and close flush it (and report its failure).
 *
 * Threads: no lock. One DataFile is used by one thread at a time; the caller
 * keeps the thread that writes blocks apart from the one that opens, finishes
 * and closes. Every operation blocks for the stdio calls it makes (one write
 * per header record, data record or csv line, which usually only fill the
 * stream's buffer); with csv workers, writeData also blocks while every batch
 * of rows is in use, until the oldest is formatted.
 */
#ifndef DataFile_h
#define DataFile_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BFile.h"
#include "KaltrionD.h"
#include <deque>
#include <memory>
#include <vector>

class DataFileCsvRows;

class DataFile {
public:
			DataFile();
			~DataFile();			///< close, result discarded
			DataFile(const DataFile&) = delete;
	DataFile&	operator=(const DataFile&) = delete;

	/// Stores the three values; with mode exactly "w" the format is checked first
	/// (nothing is opened when it is unknown). "kaltr" and "tdms" files are opened
	/// with "b" appended to the mode. A "tdms" file cannot be opened for
	/// appending (its lead-in must be patched by finish). A file still open is
	/// closed first.
	BError		open(BString fileName, BString mode, BString format);
	/// Success for "csv", "csv_with_header", "tdms" and "kaltr"; anything else
	/// error 1, "Uknown format: " + format.
	static BError	checkFormat(BString format);
	/// Closes the file; a failure to write buffered data is ErrorFile.
	BError		close();
	/// Completes the file before close: "tdms" stores the segment length in the
	/// lead-in; every format flushes its buffered data and reports a failure.
	BError		finish();
	BString		fileName() const;
	Bool		isOpen() const;

	/// Writes the header of the format.
	BError		writeInfo(const KaltrionApi::InfoBlock& info, const std::vector<KaltrionApi::ChannelConfig>& channels);
	/// Writes one block of numChannels × numSamples floats (sample-major). A
	/// block of type DataTypeProc is written as the DataBlockProc it holds.
	BError		writeData(const KaltrionApi::DataBlock& block);
	/// Writes one processed block; a null pointer writes nothing and succeeds.
	/// Refused (error 12) in a "tdms" file.
	BError		writeData(const KaltrionApi::DataBlockProc* block);

	/// Worker threads that format csv rows: -1 (the default) uses them for
	/// rows of 128 values or more, and for rows of any length once the writer
	/// has fallen behind (setBacklog), half the machine's threads (1 to 4);
	/// 0 formats every row in the writing thread; n > 0 uses n workers for
	/// rows of any length. Takes effect with the next block.
	void		setCsvWorkers(BInt workers);
	/// The writing thread tells how many blocks wait behind those it writes
	/// now (its reader's queue). With more than a batch of csv values
	/// waiting (32768) the writer has fallen behind: under the default of
	/// setCsvWorkers the rows of this file go to worker threads from the next
	/// block on, until it is closed.
	void		setBacklog(BUInt blocks);

private:
	enum Format { FormatNone, FormatKaltr, FormatCsv, FormatCsvHeader, FormatTdms };

	BError		writeInfoKaltr(const KaltrionApi::InfoBlock& info, const std::vector<KaltrionApi::ChannelConfig>& channels);
	BError		writeInfoCsvHeader(const KaltrionApi::InfoBlock& info, const std::vector<KaltrionApi::ChannelConfig>& channels);
	BError		writeInfoTdms(const KaltrionApi::InfoBlock& info, const std::vector<KaltrionApi::ChannelConfig>& channels);
	BError		writeDataTdms(const KaltrionApi::DataBlock& block);
	BError		finishTdms();
	BError		writeKaltrRecord(BUInt16 cmd, const void* body, BUInt64 bodySize, const char* op);
	BError		writeAll(const void* data, BUInt32 n, const char* op);
	void		recordEnd();
	void		cutToLastRecord();
	BError		checkChannels(BUInt numChannels, const char* op) const;
	char*		lineBuffer(BUInt32 size);
	BError		writeCsvRows(const KaltrionApi::DataBlock& block);
	BError		writeCsvText(const char* text, size_t length, Bool whole, const char* op);
	BError		csvDrain(const char* op);

	BString		ofileName;
	BString		omode;
	BString		oformat;
	std::unique_ptr<char[]> obuffer;	///< The stream's buffer (outlives ofile)
	BFile		ofile;
	std::vector<BUInt8> orecord;		///< Scratch buffer for the kaltr header records
	std::vector<char> oline;		///< Scratch buffer for csv lines
	KaltrionApi::KaltrFileType ofileType;	///< Padding of the kaltr records
	Format		oformatId;
	Bool		oheader;		///< writeInfo succeeded since open
	BUInt		onumChannels;		///< The header's channel count
	Bool		ofinished;		///< A "tdms" segment was closed by finish
	int		owriteErrno;		///< errno of the first failed write
	BUInt64		owritten;		///< File offset after the bytes handed to the stream
	std::deque<BUInt64> orecordEnds;	///< Offsets after the latest whole kaltr records
	BUInt64		orecordEndOld;		///< The latest record end no longer in orecordEnds
	BInt		ocsvWorkers;		///< setCsvWorkers
	BUInt		obacklog;		///< setBacklog
	Bool		obehind;		///< The writer fell behind since open
	Bool		odirectFailed;		///< A write past the stream's buffer failed since open
	DataFileCsvRows* ocsvRows;		///< Owned: the csv workers while rows go to them
};

#endif
