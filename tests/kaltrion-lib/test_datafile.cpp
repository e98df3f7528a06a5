// DataFile: opening, the kaltr records (read back by read_kaltr.py), channel
// count checks, closed files and full file systems.
#include <gtest/gtest.h>
#include "DataFile.h"
#include "DataFileTestData.h"
#include "TestSkip.h"
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>
#include <type_traits>

using namespace dftest;

static_assert(!std::is_copy_constructible<DataFile>::value, "DataFile must not be copyable");
static_assert(!std::is_copy_assignable<DataFile>::value, "DataFile must not be assignable");

class DataFileTest : public testing::Test {
protected:
	void SetUp() override { dir = testDir("datafile_test"); }
	void TearDown() override {
		std::string	cmd = "rm -rf " + dir;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string path(const char* name){ return dir + "/" + name; }
	std::string	dir;
};

TEST_F(DataFileTest, OpenChecksTheFormatOnlyForW){
	DataFile	f;
	BError		err;

	for(const char* format : { "csv", "csv_with_header", "tdms", "kaltr" }){
		EXPECT_EQ(DataFile::checkFormat(format).getNumber(), 0) << format;
		err = f.open(path(format).c_str(), "w", format);
		EXPECT_EQ(err.getNumber(), 0) << format << ": " << err.str();
		EXPECT_TRUE(f.isOpen());
		EXPECT_EQ(f.fileName(), BString(path(format).c_str()));
		EXPECT_EQ(f.close().getNumber(), 0);
	}

	err = f.open(path("x.xml").c_str(), "w", "xml");
	EXPECT_EQ(err.getNumber(), 1);
	EXPECT_EQ(err.getString(), BString("Uknown format: xml"));
	EXPECT_FALSE(f.isOpen());
	EXPECT_NE(access(path("x.xml").c_str(), F_OK), 0);

	// Another mode opens the file and the format fails at the first write.
	ASSERT_EQ(f.open(path("a.xml").c_str(), "a", "xml").getNumber(), 0);
	err = f.writeInfo(makeInfo(1, KaltrFileTypeStream), makeChannels(1));
	EXPECT_EQ(err.getNumber(), 12);
	EXPECT_EQ(err.getString(), BString("DataFile::writeInfo: Unknown format: xml"));
	Block	b(1, 2);
	err = f.writeData(b.get());
	EXPECT_EQ(err.getNumber(), 12);
	EXPECT_EQ(err.getString(), BString("DataFile::writeData: Unknown format: xml"));
	f.close();

	err = f.open(path("none/dir/x.csv").c_str(), "w", "csv");
	EXPECT_EQ(err.getNumber(), -ENOENT);
	EXPECT_EQ(err.getString(), BString("Cannot open file: ") + path("none/dir/x.csv").c_str() + ": " + strerror(ENOENT));
}

// Writing, finishing or closing a file that is not open is an error (closing is harmless).
TEST_F(DataFileTest, ClosedFileOperations){
	DataFile	f;
	Block		b(2, 3);
	DataBlockProc	p = makeProc(16, 0);

	for(int round = 0; round < 2; round++){
		EXPECT_EQ(f.writeInfo(makeInfo(2, KaltrFileTypeStream), makeChannels(2)).getNumber(), ErrorFile);
		BError	err = f.writeData(b.get());
		EXPECT_EQ(err.getNumber(), ErrorFile);
		EXPECT_EQ(err.getString(), BString("DataFile::writeData: File not open"));
		EXPECT_EQ(f.writeData(&p).getNumber(), ErrorFile);
		EXPECT_EQ(f.finish().getNumber(), ErrorFile);
		EXPECT_EQ(f.close().getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);

		ASSERT_EQ(f.open(path("c.kaltr").c_str(), "w", "kaltr").getNumber(), 0);
		EXPECT_EQ(f.writeData(static_cast<const DataBlockProc*>(nullptr)).getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);
	}
	EXPECT_EQ(readFile(path("c.kaltr")), "");
}

struct KaltrCase { KaltrFileType type; const char* name; };

class DataFileKaltr : public DataFileTest, public testing::WithParamInterface<KaltrCase> {};

static std::string expectInfoLine(const InfoBlock& i, int at){
	char	buf[512];

	snprintf(buf, sizeof(buf), "info time=%llu source=%d numChannels=%d version=%d fileType=%d dataType=%d name=Bench 7 "
		"location=Lab, room 2 serial=K407-0042 triggerLevel=1.5 sampleRate=10000 description=Test run len=240 at=%d",
		(unsigned long long)i.time, i.source, i.numChannels, i.version, i.fileType, i.dataType, at);
	return buf;
}

static std::string expectDataLine(const DataBlock& b, int at){
	char		buf[256];
	std::string	s;
	int		n = b.numChannels * b.numSamples;

	snprintf(buf, sizeof(buf), "data time=%llu source=%d status=%d numChannels=%d numSamples=%d sequence=%u type=%d values=",
		(unsigned long long)b.time, b.source, b.status, b.numChannels, b.numSamples, b.sequence, b.type);
	s = buf;
	for(int i = 0; i < n; i++)
		s += (i ? " " : "") + fl(dataBlockValues(&b)[i]);
	return s + " len=" + std::to_string(44 + 4 * n) + " at=" + std::to_string(at);
}

TEST_P(DataFileKaltr, RecordsReadBackIndependently){
	const bool			pad = GetParam().type == KaltrFileTypeBlock512;
	std::string			file = path(GetParam().name);
	DataFile			f;
	InfoBlock			info = makeInfo(16, GetParam().type);
	std::vector<ChannelConfig>	channels = makeChannels(20);	// more than the header lists
	Block				b1(16, 13, 1), b2(16, 13, 2, 100.0f), empty(16, 0, 3);
	DataBlockProc			proc = makeProc(16, 0x05);

	ASSERT_EQ(f.open(file.c_str(), "w", "kaltr").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(info, channels).getNumber(), 0);
	EXPECT_EQ(f.writeData(b1.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(&proc).getNumber(), 0);
	EXPECT_EQ(f.writeData(b2.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(empty.get()).getNumber(), 0);
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	data = readFile(file);
	int		infoSize = pad ? 512 : 240, chanSize = pad ? 512 : 152;
	int		dataSize = pad ? 1024 : 876, procSize = pad ? 512 : 208, emptySize = pad ? 512 : 44;

	ASSERT_EQ(int(data.size()), infoSize + 16 * chanSize + 2 * dataSize + procSize + emptySize);
	EXPECT_EQ(BUInt8(data[2]) | (BUInt8(data[3]) << 8), 240);
	if(pad){
		EXPECT_EQ(data.substr(240, 272), std::string(272, '\0'));
	}
	int	d1 = infoSize + 16 * chanSize;
	EXPECT_EQ(BUInt8(data[d1 + 2]) | (BUInt8(data[d1 + 3]) << 8), 876);

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");

	std::string	out;
	ASSERT_EQ(runReader("read_kaltr.py", file, out), 0) << out;

	std::string	expect = expectInfoLine(info, 0) + "\n";
	int		at = infoSize;
	for(int i = 0; i < 16; i++){
		expect += "channel number=" + std::to_string(i) + " enabled=1 id=AI" + std::to_string(i) +
			" name=Input " + std::to_string(i) + " units=V len=152 at=" + std::to_string(at) + "\n";
		at += chanSize;
	}
	expect += expectDataLine(b1.get(), at) + "\n";
	at += dataSize;
	expect += "proc time=0 source=0 status=4 numChannels=16 numSamples=1 sequence=9 type=2 values=";
	for(int c = 0; c < 8; c++)
		expect += (c ? " " : "") + fl(c + 0.5) + "/" + fl(c + 0.75) + "/" + fl(c + 1.0) + "/" + fl(-c - 0.125) + "/" + (c == 3 ? "1" : "0");
	expect += " digital=5 len=208 at=" + std::to_string(at) + "\n";
	at += procSize;
	expect += expectDataLine(b2.get(), at) + "\n";
	at += dataSize;
	expect += expectDataLine(empty.get(), at) + "\n";
	expect += "end records=21 bytes=" + std::to_string(data.size()) + "\n";
	EXPECT_EQ(out, expect);
}

INSTANTIATE_TEST_SUITE_P(Padding, DataFileKaltr, testing::Values(
	KaltrCase{ KaltrFileTypeBlock512, "block512.kaltr" }, KaltrCase{ KaltrFileTypeStream, "stream.kaltr" }),
	[](const testing::TestParamInfo<KaltrCase>& i){ return std::string(i.param.type ? "Stream" : "Block512"); });

// The unit's own block of 117 values gives a 512-byte record, unpadded in either mode.
TEST_F(DataFileTest, KaltrUnitBlockIs512Bytes){
	DataFile	f;
	Block		b(9, 13);

	b.get().type = DataType407k;
	ASSERT_EQ(f.open(path("unit.kaltr").c_str(), "w", "kaltr").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(9, KaltrFileTypeBlock512), makeChannels(9)).getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	f.close();
	std::string	data = readFile(path("unit.kaltr"));
	ASSERT_EQ(data.size(), 10u * 512 + 512);
	EXPECT_EQ(BUInt8(data[5120 + 2]) | (BUInt8(data[5120 + 3]) << 8), 512);
	EXPECT_EQ(memcmp(data.data() + 5120 + 16, &b.get(), 496), 0);
}

// Header and blocks must agree on the channel count; nothing is written otherwise.
TEST_F(DataFileTest, ChannelCountsAreChecked){
	for(const char* format : { "kaltr", "csv", "csv_with_header", "tdms" }){
		DataFile	f, ref;
		std::string	file = path("count") + "." + format;
		std::string	refFile = path("ref") + "." + format;
		Block		wide(4, 2), narrow(2, 2), right(3, 2);
		DataBlockProc	p = makeProc(16, 1);

		ASSERT_EQ(f.open(file.c_str(), "w", format).getNumber(), 0);
		BError	err = f.writeInfo(makeInfo(4, KaltrFileTypeStream), makeChannels(3));
		EXPECT_EQ(err.getNumber(), ErrorParam) << format;
		EXPECT_EQ(err.getString(), BString("DataFile::writeInfo: The header lists 4 channels, the channel list holds 3"));

		ASSERT_EQ(f.writeInfo(makeInfo(3, KaltrFileTypeStream), makeChannels(3)).getNumber(), 0) << format;
		err = f.writeData(wide.get());
		EXPECT_EQ(err.getNumber(), ErrorParam) << format;
		EXPECT_EQ(err.getString(), BString("DataFile::writeData: Block has 4 channels, the file's header 3"));
		EXPECT_EQ(f.writeData(narrow.get()).getNumber(), ErrorParam) << format;
		if(format != std::string("tdms")){
			EXPECT_EQ(f.writeData(&p).getNumber(), ErrorParam) << format;
		}
		EXPECT_EQ(f.writeData(right.get()).getNumber(), 0) << format;
		EXPECT_EQ(f.finish().getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);

		// The same file without the refused calls.
		ASSERT_EQ(ref.open(refFile.c_str(), "w", format).getNumber(), 0);
		ASSERT_EQ(ref.writeInfo(makeInfo(3, KaltrFileTypeStream), makeChannels(3)).getNumber(), 0);
		EXPECT_EQ(ref.writeData(right.get()).getNumber(), 0);
		EXPECT_EQ(ref.finish().getNumber(), 0);
		EXPECT_EQ(ref.close().getNumber(), 0);
		EXPECT_EQ(readFile(file), readFile(refFile)) << format;
	}
}

// A block whose record length does not fit the 16-bit length field, or whose
// size does not fit one write, is refused, even where 32-bit sizes would wrap.
TEST_F(DataFileTest, BlockTooLarge){
	struct { const char* format; int channels; int samples; } cases[] = {
		{ "kaltr", 1000, 20 }, { "kaltr", 32768, 32768 }, { "tdms", 32768, 32768 },
	};

	for(auto& c : cases){
		DataFile	f;
		DataBlock	head;		// only the head is read before the refusal
		std::string	file = path("big") + "." + c.format;

		head.numChannels = c.channels;
		head.numSamples = c.samples;
		ASSERT_EQ(f.open(file.c_str(), "w", c.format).getNumber(), 0);
		ASSERT_EQ(f.writeInfo(makeInfo(c.channels, KaltrFileTypeStream), makeChannels(c.channels)).getNumber(), 0);
		BError	err = f.writeData(head);
		EXPECT_EQ(err.getNumber(), ErrorParam) << c.format << " " << c.channels;
		EXPECT_NE(strstr(err.str(), c.format == std::string("tdms") ? "Block too large" : "too long for a kaltr record"), nullptr) << err.str();
		f.close();

		// The same header alone.
		DataFile	ref;
		std::string	refFile = path("ref") + "." + c.format;
		ASSERT_EQ(ref.open(refFile.c_str(), "w", c.format).getNumber(), 0);
		ASSERT_EQ(ref.writeInfo(makeInfo(c.channels, KaltrFileTypeStream), makeChannels(c.channels)).getNumber(), 0);
		ref.close();
		EXPECT_EQ(readFile(file), readFile(refFile));
	}
}

// On a full file system every format reports the failure: at a write once stdio's
// buffer is full, and at finish and close for what was still buffered.
TEST_F(DataFileTest, FullFileSystem){
	if(access("/dev/full", W_OK))
		KALTRION_SKIP_MISSING("/dev/full is not available");

	for(const char* format : { "kaltr", "csv", "csv_with_header", "tdms" }){
		for(int closeOnly = 0; closeOnly < 2; closeOnly++){
			DataFile	f;
			Block		b(16, 13);
			int		failedAt = -1;

			ASSERT_EQ(f.open("/dev/full", "w", format).getNumber(), 0) << format;
			BError	err = f.writeInfo(makeInfo(16, KaltrFileTypeStream), makeChannels(16));
			// More blocks than the stream's buffer holds (256 KiB): a write reaches the device.
			for(int i = 0; !err && i < 2000; i++){
				if((err = f.writeData(b.get())))
					failedAt = i;
			}
			EXPECT_EQ(err.getNumber(), ErrorFile) << format;
			EXPECT_NE(strstr(err.str(), strerror(ENOSPC)), nullptr) << format << ": " << err.str() << " at " << failedAt;

			if(!closeOnly){
				EXPECT_EQ(f.finish().getNumber(), ErrorFile) << format;
			}
			// Data still buffered fails at close.
			f.writeData(b.get());
			EXPECT_EQ(f.close().getNumber(), ErrorFile) << format;
			EXPECT_FALSE(f.isOpen());
		}
	}
}

// A small write that stdio only buffered is reported by finish and close.
TEST_F(DataFileTest, FullFileSystemSmallWrite){
	if(access("/dev/full", W_OK))
		KALTRION_SKIP_MISSING("/dev/full is not available");

	DataFile	f;
	Block		b(2, 1);

	ASSERT_EQ(f.open("/dev/full", "w", "csv").getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);		// buffered
	BError	err = f.finish();
	EXPECT_EQ(err.getNumber(), ErrorFile);
	EXPECT_EQ(err.getString(), BString("DataFile::finish: ") + strerror(ENOSPC));

	ASSERT_EQ(f.open("/dev/full", "w", "csv").getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	err = f.close();
	EXPECT_EQ(err.getNumber(), ErrorFile);
	EXPECT_EQ(err.getString(), BString("DataFile::close: ") + strerror(ENOSPC));
}

// A file system that fills in the middle of a kaltr file (a file-size limit in
// a child process: writes past it are cut short, as on a full disk): the file
// is cut back to its last whole record, wherever the limit falls, and reads
// back cleanly with the independent reader.
struct FullDiskCase {
	KaltrFileType	type;
	int		limit;		///< File-size limit in bytes
	bool		finish;		///< finish before close (else the error shows at close)
	int		size;		///< Size the file must be cut back to
	const char*	name;
};

static void PrintTo(const FullDiskCase& c, std::ostream* o){ *o << c.name; }

class DataFileFullDisk : public DataFileTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(DataFileFullDisk, CutBackToTheLastWholeRecord){
	const FullDiskCase&	c = GetParam();
	std::string		file = path("full.kaltr");
	pid_t			pid = fork();

	ASSERT_GE(pid, 0);
	if(pid == 0){
		struct rlimit	limit = { rlim_t(c.limit), rlim_t(c.limit) };
		DataFile	f;
		Block		b(16, 13);
		int		failed = 0;

		signal(SIGXFSZ, SIG_IGN);
		if(setrlimit(RLIMIT_FSIZE, &limit) || f.open(file.c_str(), "w", "kaltr"))
			_exit(2);
		failed = f.writeInfo(makeInfo(16, c.type), makeChannels(16)).getNumber() != 0;
		for(int i = 0; !failed && (i < 40); i++)
			failed = f.writeData(b.get()).getNumber() != 0;
		if(c.finish && f.finish().getNumber())
			failed = 1;
		if(f.close().getNumber())
			failed = 1;
		_exit(failed ? 0 : 3);
	}
	int	status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	ASSERT_EQ(WEXITSTATUS(status), 0) << "2: set-up failed, 3: the full disk was not reported";

	std::string	data = readFile(file);
	EXPECT_EQ(int(data.size()), c.size) << "limit " << c.limit;

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	out;
	EXPECT_EQ(runReader("read_kaltr.py", file, out), 0) << out;
}

// Block512: info 512, 16 channel records of 512, data records of 1024 (8704 + k × 1024).
// Stream: info 240, 16 channel records of 152, data records of 876 (2672 + k × 876).
INSTANTIATE_TEST_SUITE_P(Limits, DataFileFullDisk, testing::Values(
	FullDiskCase{ KaltrFileTypeBlock512, 8704 + 2 * 1024 + 512, true, 8704 + 2 * 1024, "Block512InPadding" },
	FullDiskCase{ KaltrFileTypeBlock512, 8704 + 5 * 1024 + 10, true, 8704 + 5 * 1024, "Block512InHead" },
	FullDiskCase{ KaltrFileTypeBlock512, 8704 + 7 * 1024 + 300, false, 8704 + 7 * 1024, "Block512AtClose" },
	FullDiskCase{ KaltrFileTypeBlock512, 512 + 3 * 512 + 100, true, 512 + 3 * 512, "Block512InHeader" },
	FullDiskCase{ KaltrFileTypeStream, 2672 + 3 * 876 + 500, true, 2672 + 3 * 876, "StreamInBody" },
	FullDiskCase{ KaltrFileTypeStream, 2672 + 9 * 876 + 1, false, 2672 + 9 * 876, "StreamAtClose" },
	FullDiskCase{ KaltrFileTypeStream, 100, true, 0, "StreamInTheInfoRecord" }
), [](const testing::TestParamInfo<FullDiskCase>& i){ return std::string(i.param.name); });
