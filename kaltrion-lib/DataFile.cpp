/*******************************************************************************
 *	DataFile.cpp	Measurement data files: kaltr, csv and csv_with_header
 *******************************************************************************
 */
#include "DataFile.h"
#include "VrexMc1.h"
#include "BFormatFixed.h"
#include "DataFileCsvRows.h"
#include <errno.h>
#include <string.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <new>
#include <string>
#include <thread>

using namespace KaltrionApi;

static const BUInt8	zeros[512] = {};

// The stream's buffer: writes reach the file system in pieces at least this
// large (less only at a flush).
static const size_t	bufferSize = 256 * 1024;

// Record ends kept for cutting a file back after a write error: more than the
// stream's buffer holds, even of the shortest records (152 bytes).
static const size_t	recordEndsMax = 16384;
static_assert(bufferSize / 152 < recordEndsMax, "record ends for a whole buffer");

// csv values waiting for the writer beyond which it has fallen behind: a
// worker's batch.
static const BUInt	csvBehindValues = 32768;

// The text of a fixed-size character field: up to its first NUL, never past its width.
template <size_t N> static std::string fieldText(const BChar (&field)[N]){
	return std::string(field, strnlen(field, N));
}

// A csv field: quoted only when it holds a separator, a quote or a line end, so
// that a text can never shift the columns of its line.
static std::string csvField(const std::string& s){
	if(s.find_first_of(",\"\r\n") == std::string::npos)
		return s;

	std::string	r = "\"";

	for(char c : s){
		if(c == '"')
			r += '"';
		r += c;
	}
	return r + "\"";
}

static std::string fixed6(double v){
	char	buf[formatFixedMax];

	return std::string(buf, formatFixed6(buf, v));
}

static BError notOpen(const char* op){
	return BError(ErrorFile, BString("DataFile::") + op + ": File not open");
}

DataFile::DataFile() : ofileType(KaltrFileTypeBlock512), oformatId(FormatNone), oheader(false), onumChannels(0), ofinished(false), owriteErrno(0),
	owritten(0), orecordEndOld(0), ocsvWorkers(-1), obacklog(0), obehind(false), odirectFailed(false), ocsvRows(0){
}

DataFile::~DataFile(){
	close();
	delete ocsvRows;
}

void DataFile::setCsvWorkers(BInt workers){
	ocsvWorkers = workers;
}

void DataFile::setBacklog(BUInt blocks){
	obacklog = blocks;
}

BError DataFile::checkFormat(BString format){
	if(format == "csv" || format == "csv_with_header" || format == "tdms" || format == "kaltr")
		return BError();
	return BError(ErrorMisc, BString("Uknown format: ") + format);
}

BError DataFile::open(BString fileName, BString mode, BString format){
	BError	err;
	BString	m = mode;

	// Rows still with the csv workers belong to the file open now: when they
	// cannot be written that loss is reported, not left behind unseen.
	if((err = csvDrain("open")))
		return err;
	// So are the rows and records still in the stream's buffer, unless a
	// write failed (and said so) before: the file stays open, for close to
	// report it incomplete.
	if(ofile.isOpen() && !ofile.isError() && !odirectFailed && (err = ofile.flush()))
		return BError(ErrorFile, BString("DataFile::open: ") + err.getString());

	ofileName = fileName;
	omode = mode;
	oformat = format;
	ofileType = KaltrFileTypeBlock512;
	oheader = false;
	onumChannels = 0;
	ofinished = false;
	owriteErrno = 0;
	odirectFailed = false;
	obacklog = 0;
	obehind = false;

	if(format == "kaltr")
		oformatId = FormatKaltr;
	else if(format == "csv")
		oformatId = FormatCsv;
	else if(format == "csv_with_header")
		oformatId = FormatCsvHeader;
	else if(format == "tdms")
		oformatId = FormatTdms;
	else
		oformatId = FormatNone;

	if(mode == "w" && (err = checkFormat(format)))
		return err;

	// Writes in append mode ignore seeks: finish could not patch the lead-in.
	if(oformatId == FormatTdms && mode.find('a') >= 0)
		return BError(ErrorParam, "DataFile::open: A tdms file cannot be opened for appending");

	if(oformatId != FormatCsv && oformatId != FormatCsvHeader)
		m = m + "b";

	if((err = ofile.open(fileName, m)))
		return err;

	// Before the first write: the stream then writes in large pieces.
	if(!obuffer)
		obuffer.reset(new (std::nothrow) char[bufferSize]);
	if(obuffer)
		ofile.setVBuf(obuffer.get(), _IOFBF, bufferSize);

	// Records are appended after what the file already holds.
	BInt64	length = (mode.find('a') >= 0) ? ofile.length() : 0;

	owritten = (length > 0) ? BUInt64(length) : 0;
	orecordEnds.clear();
	orecordEndOld = owritten;
	return err;
}

// A whole kaltr record has been handed to the stream.
void DataFile::recordEnd(){
	if(orecordEnds.size() >= recordEndsMax){
		orecordEndOld = orecordEnds.front();
		orecordEnds.pop_front();
	}
	orecordEnds.push_back(owritten);
}

// After a write error in a kaltr file: what stdio still holds is dropped (it
// would reach the file at the next flush, at close at the latest, as part of
// a record), and the file is cut back to the end of the last record that
// reached it whole. Later writes fail; the stream keeps its error.
void DataFile::cutToLastRecord(){
	FILE*	f = ofile.getFile();
	BInt64	disk;
	BUInt64	cut;

	if(!f || (oformatId != FormatKaltr))
		return;
	__fpurge(f);
	if((disk = ofile.length()) < 0)
		return;
	while(!orecordEnds.empty() && (orecordEnds.back() > BUInt64(disk)))
		orecordEnds.pop_back();
	cut = orecordEnds.empty() ? orecordEndOld : orecordEnds.back();
	if(cut > BUInt64(disk))
		return;

	// A device such as /dev/full has no length to cut.
	if((BUInt64(disk) != cut) && ftruncate(fileno(f), off_t(cut)) != 0)
		return;
	fseeko(f, off_t(cut), SEEK_SET);
	owritten = cut;
}

BError DataFile::close(){
	BError	drained = csvDrain("close");

	// The last buffered records of a kaltr file are flushed here, so that a
	// failure still leaves the file at a record's end.
	if(ofile.isOpen() && (oformatId == FormatKaltr) && (ofile.flush() || ofile.isError()))
		cutToLastRecord();

	// A write that failed earlier leaves an incomplete file, even when the last
	// flush succeeds.
	int	failed = ofile.isOpen() && (ofile.isError() || odirectFailed);
	BError	err = ofile.close();

	delete ocsvRows;
	ocsvRows = 0;
	oheader = false;
	ofinished = false;
	if(drained && !err && !failed)
		return drained;
	if(err)
		return BError(ErrorFile, BString("DataFile::close: ") + err.getString());
	if(failed)
		return BError(ErrorFile, BString("DataFile::close: ") + strerror(owriteErrno ? owriteErrno : EIO));
	return err;
}

BError DataFile::finish(){
	BError	err;

	if(!ofile.isOpen())
		return notOpen("finish");

	if((err = csvDrain("finish")))
		return err;
	if(oformatId == FormatTdms && (err = finishTdms()))
		return err;

	if((err = ofile.flush())){
		cutToLastRecord();
		return BError(ErrorFile, BString("DataFile::finish: ") + err.getString());
	}
	if(ofile.isError() || odirectFailed){
		cutToLastRecord();
		return BError(ErrorFile, "DataFile::finish: An earlier write failed");
	}
	return err;
}

BString DataFile::fileName() const {
	return ofileName;
}

Bool DataFile::isOpen() const {
	return ofile.isOpen();
}

// One write of n bytes; a short write, or an earlier buffered write that failed,
// is ErrorFile with the system's text.
BError DataFile::writeAll(const void* data, BUInt32 n, const char* op){
	errno = 0;
	if(BUInt32(ofile.write(data, n)) != n || ofile.isError()){
		int	e = errno;

		// Once a write failed stdio may accept more without a new system error.
		if(e)
			owriteErrno = e;
		else
			e = owriteErrno;
		return BError(ErrorFile, BString("DataFile::") + op + ": " + (e ? strerror(e) : "Write failed"));
	}
	owritten += n;
	return BError();
}

BError DataFile::checkChannels(BUInt numChannels, const char* op) const {
	if(oheader && numChannels != onumChannels)
		return BError(ErrorParam, BString("DataFile::") + op + ": Block has " + numChannels +
			" channels, the file's header " + onumChannels);
	return BError();
}

char* DataFile::lineBuffer(BUInt32 size){
	if(oline.size() < size)
		oline.resize(size);
	return oline.data();
}

BError DataFile::writeInfo(const InfoBlock& info, const std::vector<ChannelConfig>& channels){
	BError	err;

	if(!ofile.isOpen())
		return notOpen("writeInfo");
	if(info.numChannels > channels.size())
		return BError(ErrorParam, BString("DataFile::writeInfo: The header lists ") + BUInt(info.numChannels) +
			" channels, the channel list holds " + BUInt(channels.size()));

	switch(oformatId){
	case FormatCsv:		break;
	case FormatCsvHeader:	err = writeInfoCsvHeader(info, channels); break;
	case FormatTdms:	err = writeInfoTdms(info, channels); break;
	case FormatKaltr:	err = writeInfoKaltr(info, channels); break;
	default:
		return BError(ErrorNotImplemented, BString("DataFile::writeInfo: Unknown format: ") + oformat);
	}

	if(!err){
		oheader = true;
		onumChannels = info.numChannels;
	}
	return err;
}

BError DataFile::writeInfoKaltr(const InfoBlock& info, const std::vector<ChannelConfig>& channels){
	BError			err;
	BUInt32			size = info.fileType ? 240 : 512;
	VrexMc1PacketHead	head = {};

	ofileType = info.fileType;
	if(orecord.size() < 512)
		orecord.resize(512);

	memset(orecord.data(), 0, size);
	head.magic = VrexMc1Magic;
	head.length = 16 + sizeof(InfoBlock);
	head.cmd = 30;
	memcpy(orecord.data(), &head, sizeof(head));
	memcpy(orecord.data() + 16, &info, sizeof(InfoBlock));
	if((err = writeAll(orecord.data(), size, "writeInfo"))){
		cutToLastRecord();
		return err;
	}
	recordEnd();

	size = info.fileType ? 152 : 512;
	memset(orecord.data(), 0, size);
	head.length = 16 + sizeof(ChannelConfig);
	head.cmd = 32;
	memcpy(orecord.data(), &head, sizeof(head));
	for(BUInt i = 0; i < info.numChannels; i++){
		memcpy(orecord.data() + 16, &channels[i], sizeof(ChannelConfig));
		if((err = writeAll(orecord.data(), size, "writeInfo"))){
			cutToLastRecord();
			return err;
		}
		recordEnd();
	}
	return err;
}

BError DataFile::writeInfoCsvHeader(const InfoBlock& info, const std::vector<ChannelConfig>& channels){
	const MeasurementConfig&	m = info.measureConfig;
	const NodeInfo&			n = info.nodeInfo;
	BTimeUs				time(static_cast<unsigned long>(info.time));
	std::string			h;
	char				buf[64];

	auto num = [&](const char* key, unsigned long v){
		snprintf(buf, sizeof(buf), "%lu", v);
		h += std::string(key) + "," + buf + "\n";
	};
	auto text = [&](const char* key, const std::string& v){
		h += std::string(key) + "," + csvField(v) + "\n";
	};

	text("Unit serial number", fieldText(n.serialNumber));
	snprintf(buf, sizeof(buf), "%d.%d.%d", n.softwareVersion.ver0, n.softwareVersion.ver1, n.softwareVersion.ver2);
	text("Unit firmware", buf);
	text("Unit name", fieldText(info.name));
	text("Unit location", fieldText(info.location));
	text("Time", time.getString("isoT").retStr());
	num("NumChannels", info.numChannels);
	text("Description", fieldText(m.description));
	num("MeasureMode", m.measureMode);
	num("MeasureOptions", m.measureOptions);
	num("TriggerConfig", m.triggerConfig);
	num("TriggerChannel", m.triggerChannel);
	text("TriggerLevel", fixed6(m.triggerLevel));
	num("TriggerDelay", BUInt32(m.triggerDelay));
	text("SampleRate", fixed6(m.sampleRate));
	num("NumSamples0", m.numSamples0);
	num("NumSamples1", m.numSamples1);
	num("NumSamples2", m.numSamples2);
	num("File DataType", info.dataType);

	// Each channel gives exactly the columns its data has, so that every label
	// sits above its own column: five per analogue channel of a processed file.
	static const char*	procNames[] = { ".rms", ".mean", ".peakHigh", ".peakLow", ".alarm" };
	std::string		lines[3];

	for(BUInt i = 0; i < info.numChannels; i++){
		const ChannelConfig&	c = channels[i];
		std::string		units = csvField(fieldText(c.siUnits));
		std::string		id = fieldText(c.id);
		std::string		name = fieldText(c.name);

		if(name.empty())
			name = id;
		for(int l = 0; l < 3; l++){
			if(i)
				lines[l] += ",";
		}
		if(info.dataType == DataTypeProc && i < 8){
			lines[0] += units + "," + units + "," + units + "," + units + ",State";
			for(int k = 0; k < 5; k++){
				lines[1] += std::string(k ? "," : "") + csvField(id + procNames[k]);
				lines[2] += std::string(k ? "," : "") + csvField(name + procNames[k]);
			}
		}
		else {
			lines[0] += units;
			lines[1] += csvField(id);
			lines[2] += csvField(name);
		}
	}
	for(int l = 0; l < 3; l++)
		h += lines[l] + "\n";

	return writeAll(h.data(), h.size(), "writeInfo");
}

BError DataFile::writeKaltrRecord(BUInt16 cmd, const void* body, BUInt64 bodySize, const char* op){
	BError			err;
	VrexMc1PacketHead	head = {};
	BUInt64			length = 16 + bodySize;

	// The length field has 16 bits: a longer record cannot be described.
	if(length > 0xFFFF)
		return BError(ErrorParam, BString("DataFile::") + op + ": Block of " + length + " bytes is too long for a kaltr record");

	head.magic = VrexMc1Magic;
	head.length = length;
	head.cmd = cmd;
	if(!(err = writeAll(&head, sizeof(head), op)) && !(err = writeAll(body, bodySize, op)) &&
		(ofileType == KaltrFileTypeBlock512) && (length % 512))
		err = writeAll(zeros, 512 - (length % 512), op);

	if(err)
		cutToLastRecord();
	else
		recordEnd();
	return err;
}

BError DataFile::writeData(const DataBlock& block){
	BError	err;

	if(block.type == DataTypeProc)
		return writeData(reinterpret_cast<const DataBlockProc*>(&block));

	if(!ofile.isOpen())
		return notOpen("writeData");
	if((err = checkChannels(block.numChannels, "writeData")))
		return err;

	BUInt64	numValues = BUInt64(block.numChannels) * block.numSamples;

	switch(oformatId){
	case FormatKaltr:
		return writeKaltrRecord(31, &block, 28 + 4 * numValues, "writeData");

	case FormatCsv:
	case FormatCsvHeader: {
		BUInt	nc = block.numChannels;

		if(block.numSamples == 0)
			return err;
		err = writeCsvRows(block);
		if(ocsvRows)
			return err;

		char*	line = lineBuffer(nc * csvValueMax + 1);

		for(BUInt s = 0; s < block.numSamples; s++){
			BError	e;
			size_t	n = csvFormatRows(line, dataBlockValues(&block) + size_t(s) * nc, nc, 1);

			if((e = writeAll(line, n, "writeData")))
				err = e;
		}
		return err;
	}

	case FormatTdms:
		return writeDataTdms(block);

	default:
		return BError(ErrorNotImplemented, BString("DataFile::writeData: Unknown format: ") + oformat);
	}
}

BError DataFile::writeData(const DataBlockProc* block){
	BError	err;

	if(!block)
		return err;
	if(!ofile.isOpen())
		return notOpen("writeData");
	if((err = checkChannels(block->numChannels, "writeData")))
		return err;

	switch(oformatId){
	case FormatKaltr:
		return writeKaltrRecord(31, block, sizeof(DataBlockProc), "writeData");

	case FormatCsv:
	case FormatCsvHeader: {
		if(block->numSamples < 1)
			return err;
		// Rows with the csv workers go first.
		if((err = csvDrain("writeData")))
			return err;

		BUInt	nc = block->numChannels;
		char*	line = lineBuffer(8 * (4 * formatFixedMax + 8) + 12 * nc + 2);
		char*	p = line;

		for(int c = 0; c < 8; c++){
			const DataProc&	d = block->analogueData[c];
			BUInt8		alarm;

			// The alarm byte comes from outside: print what it holds.
			memcpy(&alarm, &d.alarm, 1);
			if(c)
				*p++ = ',';
			p += formatFixed6(p, d.rms);
			*p++ = ',';
			p += formatFixed6(p, d.mean);
			*p++ = ',';
			p += formatFixed6(p, d.peakHigh);
			*p++ = ',';
			p += formatFixed6(p, d.peakLow);
			p += sprintf(p, ",%u", alarm);
		}
		// The digital word has 32 lines: channels beyond them show 0.
		for(BUInt c = 8; c < nc; c++){
			BUInt32	bit = (c - 8 < 32) ? (block->digitalData & (BUInt32(1) << (c - 8))) : 0;

			p += sprintf(p, ",%u", bit);
		}
		*p++ = '\n';
		return writeAll(line, p - line, "writeData");
	}

	case FormatTdms:
		return BError(ErrorNotImplemented, "DataFile::writeData: TDMS format not supported");

	default:
		return BError(ErrorNotImplemented, BString("DataFile::writeData: Unknown format: ") + oformat);
	}
}

// The csv rows of a block to the workers, when rows of its length go there
// (ocsvRows is then set on return); else the rows with the workers are written
// and ocsvRows is left 0, so that the caller formats the block itself.
BError DataFile::writeCsvRows(const DataBlock& block){
	BError		err;
	BError		e;
	BUInt		nc = block.numChannels;
	BUInt		workers = 0;
	const char*	text;
	size_t		length;
	Bool		whole;

	if(BUInt64(obacklog) * block.numSamples * nc >= csvBehindValues)
		obehind = true;

	if(nc == 0){
		workers = 0;
	}
	else if(ocsvWorkers > 0){
		workers = ocsvWorkers;
	}
	else if((ocsvWorkers < 0) && ((nc >= 128) || obehind)){
		// Asked once: the C library reads a system file for it each time.
		static const BUInt	half = std::thread::hardware_concurrency() / 2;

		workers = (half < 1) ? 1 : ((half > 4) ? 4 : half);
	}

	if(ocsvRows && (!workers || (ocsvRows->numValues() != nc))){
		err = csvDrain("writeData");
		delete ocsvRows;
		ocsvRows = 0;
	}
	if(!workers)
		return err;
	if(!ocsvRows){
		ocsvRows = new (std::nothrow) DataFileCsvRows(workers, nc);
		if(ocsvRows && !ocsvRows->workers()){
			delete ocsvRows;
			ocsvRows = 0;
		}
		if(!ocsvRows){
			// No worker could be started: rows are formatted in the writing
			// thread from now on.
			ocsvWorkers = 0;
			return err;
		}
	}

	for(BUInt s = 0; s < block.numSamples; ){
		s += ocsvRows->put(dataBlockValues(&block) + size_t(s) * nc, block.numSamples - s);

		// Every batch in use: the oldest text is written first.
		if((s < block.numSamples) && ocsvRows->waitOldest(text, length, whole)){
			if((e = writeCsvText(text, length, whole, "writeData")))
				err = e;
			ocsvRows->release();
		}
	}
	while(ocsvRows->oldestReady(text, length, whole)){
		if((e = writeCsvText(text, length, whole, "writeData")))
			err = e;
		ocsvRows->release();
	}
	return err;
}

// One batch's text: a write failure, or rows missing from the text, is ErrorFile.
BError DataFile::writeCsvText(const char* text, size_t length, Bool whole, const char* op){
	BError	err;

	// A batch of text larger than the stream's buffer goes to the file in
	// system calls of its own once the buffer is flushed, instead of being
	// copied through the buffer first.
	if((length >= bufferSize) && !ofile.isError() && !odirectFailed){
		FILE*	f = ofile.getFile();

		if((err = ofile.flush()))
			return BError(ErrorFile, BString("DataFile::") + op + ": " + err.getString());
		while(length){
			ssize_t	n = ::write(fileno(f), text, (length > 0x40000000) ? 0x40000000 : length);

			if(n < 0){
				if(errno == EINTR)
					continue;
				owriteErrno = errno;
				odirectFailed = true;
				return BError(ErrorFile, BString("DataFile::") + op + ": " + strerror(errno));
			}
			text += n;
			length -= n;
			owritten += n;
		}
	}
	while(length && !err){
		BUInt32	n = (length > 0x40000000) ? 0x40000000 : BUInt32(length);

		err = writeAll(text, n, op);
		text += n;
		length -= n;
	}
	if(!err && !whole)
		err = BError(ErrorFile, BString("DataFile::") + op + ": No memory to format the csv rows: rows are missing");
	return err;
}

// Writes every row with the csv workers, in order; the last error.
BError DataFile::csvDrain(const char* op){
	BError		err;
	BError		e;
	const char*	text;
	size_t		length;
	Bool		whole;

	if(!ocsvRows)
		return err;
	ocsvRows->submit();
	while(ocsvRows->waitOldest(text, length, whole)){
		if(ofile.isOpen() && (e = writeCsvText(text, length, whole, op)))
			err = e;
		ocsvRows->release();
	}
	return err;
}
