// DataFile csv and csv_with_header: exact text, labels, processed lines, and the
// number form under a locale with a decimal comma. Files are also read back by
// read_csv.py (Python's csv module).
#include <gtest/gtest.h>
#include "DataFile.h"
#include "DataFileTestData.h"
#include "GermanLocale.h"
#include "TestSkip.h"
#include <locale.h>
#include <math.h>
#include <string.h>
#include <limits>
#include <algorithm>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <errno.h>

using namespace dftest;

class DataFileCsv : public testing::Test {
protected:
	void SetUp() override { dir = testDir("datafile_csv"); }
	void TearDown() override {
		resetLocale();
		std::string	cmd = "rm -rf " + dir;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string path(const char* name){ return dir + "/" + name; }

	// The C library's "%f", always in the C locale.
	static std::string cf(double v){
		locale_t	c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
		locale_t	old = uselocale(c);
		char		buf[400];

		snprintf(buf, sizeof(buf), "%f", v);
		uselocale(old);
		freelocale(c);
		return buf;
	}
	static std::string expectLines(Block& b){
		std::string	s;
		DataBlock&	d = b.get();

		for(int i = 0; i < d.numSamples; i++){
			for(int c = 0; c < d.numChannels; c++)
				s += (c ? "," : "") + cf(dataBlockValues(&d)[i * d.numChannels + c]);
			s += "\n";
		}
		return s;
	}
	static std::string expectProcLine(const DataBlockProc& p){
		std::string	s;

		for(int c = 0; c < 8; c++){
			const DataProc&	d = p.analogueData[c];
			s += (c ? "," : "") + cf(d.rms) + "," + cf(d.mean) + "," + cf(d.peakHigh) + "," + cf(d.peakLow) + "," + (d.alarm ? "1" : "0");
		}
		return s;
	}
	std::string	dir;
};

TEST_F(DataFileCsv, SampleLines){
	DataFile	f;
	Block		b(2, 3), none(2, 0);
	const float	inf = std::numeric_limits<float>::infinity();
	float		special[6] = { -0.0f, 0.0000005f, 1e20f, -inf, NAN, 123456.789f };

	ASSERT_EQ(f.open(path("s.csv").c_str(), "w", "csv").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(2, KaltrFileTypeStream), makeChannels(2)).getNumber(), 0);
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	EXPECT_EQ(f.writeData(none.get()).getNumber(), 0);
	std::string	expect = expectLines(b);
	memcpy(b.values(), special, sizeof(special));
	EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
	expect += expectLines(b);
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	EXPECT_EQ(readFile(path("s.csv")), expect);
	EXPECT_EQ(expect.substr(0, 20), "-1.000000,-0.750000\n");
	EXPECT_NE(expect.find("-0.000000,0.000000\n100000002004087734272.000000,-inf\nnan,123456.789062\n"), std::string::npos) << expect;
}

TEST_F(DataFileCsv, ProcessedLine){
	DataFile	f;
	DataBlockProc	p = makeProc(16, 0x05), none = makeProc(16, 0x05), high = makeProc(48, 0x80000001u);

	none.numSamples = 0;
	ASSERT_EQ(f.open(path("p.csv").c_str(), "w", "csv").getNumber(), 0);
	EXPECT_EQ(f.writeData(&p).getNumber(), 0);
	EXPECT_EQ(f.writeData(&none).getNumber(), 0);
	DataBlock	asBlock;						// as a unit pushes it: in a whole record
	memcpy(static_cast<void*>(&asBlock), &p, sizeof(p));
	EXPECT_EQ(f.writeData(asBlock).getNumber(), 0);				// routed by its type
	f.close();

	std::string	line = expectProcLine(p) + ",1,0,4,0,0,0,0,0\n";
	EXPECT_EQ(readFile(path("p.csv")), line + line);

	// Bit 31 reads as 2^31, and channels beyond the 32 digital lines as 0.
	ASSERT_EQ(f.open(path("h.csv").c_str(), "w", "csv").getNumber(), 0);
	EXPECT_EQ(f.writeData(&high).getNumber(), 0);
	f.close();
	std::string	digital = ",1";
	for(int c = 9; c < 48; c++)
		digital += (c == 39) ? ",2147483648" : ",0";
	EXPECT_EQ(readFile(path("h.csv")), expectProcLine(high) + digital + "\n");
}

static const char* headerKeys =
	"Unit serial number,K407-0042\n"
	"Unit firmware,1.12.3\n"
	"Unit name,Bench 7\n"
	"Unit location,\"Lab, room 2\"\n"
	"Time,2025-12-14T18:39:16\n"
	"NumChannels,3\n"
	"Description,Test run\n"
	"MeasureMode,1\n"
	"MeasureOptions,2\n"
	"TriggerConfig,1\n"
	"TriggerChannel,4\n"
	"TriggerLevel,1.500000\n"
	"TriggerDelay,4294967286\n"
	"SampleRate,10000.000000\n"
	"NumSamples0,100\n"
	"NumSamples1,200\n"
	"NumSamples2,300\n"
	"File DataType,0\n";

// Labels: one per data column, whatever texts are empty.
TEST_F(DataFileCsv, HeaderAndLabels){
	struct { const char* units[3]; const char* line; } cases[] = {
		{ { "V", "V", "" }, "V,V," },
		{ { "", "V", "V" }, ",V,V" },
		{ { "", "", "" }, ",," },
	};

	for(auto& c : cases){
		DataFile			f;
		std::vector<ChannelConfig>	ch = makeChannels(3);
		Block				b(3, 2);

		for(int i = 0; i < 3; i++)
			setText(ch[i].siUnits, c.units[i]);
		setText(ch[1].name, "");
		setText(ch[2].name, "x,\"y\"");
		ASSERT_EQ(f.open(path("h.csv").c_str(), "w", "csv_with_header").getNumber(), 0);
		ASSERT_EQ(f.writeInfo(makeInfo(3, KaltrFileTypeBlock512), ch).getNumber(), 0);
		EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);

		std::string	expect = std::string(headerKeys) + c.line + "\nAI0,AI1,AI2\nInput 0,AI1,\"x,\"\"y\"\"\"\n" + expectLines(b);
		EXPECT_EQ(readFile(path("h.csv")), expect);
	}

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", path("h.csv") + "' '18", out), 0) << out;
	EXPECT_NE(out.find("key Unit location=Lab, room 2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("label ||\nlabel AI0|AI1|AI2\nlabel Input 0|AI1|x,\"y\"\nrows=2 columns=3\n"), std::string::npos) << out;
}

TEST_F(DataFileCsv, ProcessedLabels){
	DataFile			f;
	std::vector<ChannelConfig>	ch = makeChannels(10);
	DataBlockProc			p = makeProc(10, 0x3);

	ASSERT_EQ(f.open(path("p.csv").c_str(), "w", "csv_with_header").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(10, KaltrFileTypeStream, DataTypeProc), ch).getNumber(), 0);
	EXPECT_EQ(f.writeData(&p).getNumber(), 0);
	f.close();

	std::string	units, ids, names;
	for(int i = 0; i < 8; i++){
		std::string	id = "AI" + std::to_string(i), n = "Input " + std::to_string(i);
		units += std::string(i ? "," : "") + "V,V,V,V,State";
		ids += std::string(i ? "," : "") + id + ".rms," + id + ".mean," + id + ".peakHigh," + id + ".peakLow," + id + ".alarm";
		names += std::string(i ? "," : "") + n + ".rms," + n + ".mean," + n + ".peakHigh," + n + ".peakLow," + n + ".alarm";
	}
	units += ",V,V";
	ids += ",AI8,AI9";
	names += ",Input 8,Input 9";

	std::string	text = readFile(path("p.csv"));
	std::string	tail = units + "\n" + ids + "\n" + names + "\n" + expectProcLine(p) + ",1,2\n";
	ASSERT_GE(text.size(), tail.size());
	EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
	EXPECT_NE(text.find("NumChannels,10\n"), std::string::npos);
	EXPECT_NE(text.find("File DataType,2\n"), std::string::npos);

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", path("p.csv") + "' '18", out), 0) << out;
	EXPECT_NE(out.find("rows=1 columns=42\n"), std::string::npos) << out;
}

// A GUI runs in the system's locale: the files must not change with it.
TEST_F(DataFileCsv, GermanLocaleKeepsTheDecimalPoint){
	std::string	why;
	Block		b(4, 13, 1, 1234.5f);
	DataBlockProc	p = makeProc(16, 0xFF);

	// The files in the C locale first.
	for(int german = 0; german < 2; german++){
		if(german && !setGermanLocale(why))
			KALTRION_SKIP_MISSING(why);
		for(const char* format : { "csv", "csv_with_header" }){
			DataFile	f;
			std::string	name = path(format) + (german ? ".de" : ".c");

			ASSERT_EQ(f.open(name.c_str(), "w", format).getNumber(), 0);
			ASSERT_EQ(f.writeInfo(makeInfo(4, KaltrFileTypeStream), makeChannels(4)).getNumber(), 0);
			EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
			EXPECT_EQ(f.close().getNumber(), 0);

			ASSERT_EQ(f.open((name + "p").c_str(), "w", format).getNumber(), 0);
			EXPECT_EQ(f.writeData(&p).getNumber(), 0);
			EXPECT_EQ(f.close().getNumber(), 0);
		}
	}
	EXPECT_EQ(localeconv()->decimal_point, std::string(","));
	for(const char* format : { "csv", "csv_with_header" }){
		std::string	c = readFile(path(format) + ".c"), de = readFile(path(format) + ".de");
		EXPECT_EQ(de, c) << format;
		EXPECT_EQ(readFile(path(format) + ".dep"), readFile(path(format) + ".cp")) << format;
		EXPECT_NE(de.find("1233.500000,1233.750000,1234.000000,1234.250000\n"), std::string::npos) << de;
	}
	std::string	header = readFile(path("csv_with_header") + ".de");
	EXPECT_NE(header.find("\nTriggerLevel,1.500000\n"), std::string::npos) << header;
	EXPECT_NE(header.find("\nSampleRate,10000.000000\n"), std::string::npos) << header;
	resetLocale();

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", path("csv") + ".de' '0", out), 0) << out;
	EXPECT_NE(out.find("rows=13 columns=4\n"), std::string::npos) << out;
	ASSERT_EQ(runReader("read_csv.py", path("csv_with_header") + ".de' '18", out), 0) << out;
	EXPECT_NE(out.find("rows=13 columns=4\n1233.5 1233.75 1234 1234.25\n"), std::string::npos) << out;
}

// The csv rows, formatted in the writing thread or on worker threads, against
// the C library's "%f" (the text the rows have always had): tables of edge
// values and random ones, in block geometries whose rows end batches inside a
// block, a row longer than a batch, and odd counts.
struct CsvRowsCase {
	const char*	name;
	int		channels;
	int		samples;
	int		blocks;
	int		workers;		// setCsvWorkers
};

// Not named after the library's DataFileCsvRows: a fixture of the same name
// is another class of that name, and the linker takes one's members for both.
class DataFileCsvGeometry : public DataFileCsv, public testing::WithParamInterface<CsvRowsCase> {
protected:
	// Fills a block: the edge values first, then random floats of four kinds.
	static void fill(Block& b, std::mt19937& rng, size_t& edge){
		static const float	inf = std::numeric_limits<float>::infinity();
		static const float	edges[] = {
			0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-6f, -1e-6f, 5e-7f, 4.76837158203125e-7f, 1.0f / 128, 3.0f / 128,
			0.1f, 123456.789f, 16777216.0f, 99999999.0f, 1099511627776.0f, 1e20f, -3.4028234663852886e38f,
			1.1754943508222875e-38f, 1.4e-45f, inf, -inf, NAN, -NAN, 65535.25f, 8388607.5f,
		};
		DataBlock&	d = b.get();

		for(int i = 0; i < d.numChannels * d.numSamples; i++){
			float	v;

			if(edge < sizeof(edges) / sizeof(edges[0])){
				v = edges[edge++];
			}
			else {
				switch(rng() % 4){
				case 0: {
					BUInt32	bits = rng();
					memcpy(&v, &bits, 4);
					break;
				}
				case 1: v = float(rng() & 1); break;
				case 2: v = (int(rng() % 2000001) - 1000000) * 0.0001f; break;
				default: v = (int(rng() % 20001) - 10000) / 128.0f; break;
				}
			}
			dataBlockValues(&d)[i] = v;
		}
	}
};

TEST_P(DataFileCsvGeometry, BytesAreThoseOfPrintf){
	const CsvRowsCase&	c = GetParam();
	DataFile		f;
	Block			b(c.channels, c.samples);
	std::mt19937		rng(c.channels * 1000 + c.workers);
	size_t			edge = 0;
	std::string		expect;

	f.setCsvWorkers(c.workers);
	ASSERT_EQ(f.open(path("rows.csv").c_str(), "w", "csv").getNumber(), 0);
	ASSERT_EQ(f.writeInfo(makeInfo(c.channels, KaltrFileTypeStream), makeChannels(c.channels)).getNumber(), 0);
	for(int k = 0; k < c.blocks; k++){
		fill(b, rng, edge);
		ASSERT_EQ(f.writeData(b.get()).getNumber(), 0) << k;
		expect += expectLines(b);
	}
	EXPECT_EQ(f.finish().getNumber(), 0);
	EXPECT_EQ(f.close().getNumber(), 0);

	std::string	got = readFile(path("rows.csv"));
	ASSERT_EQ(got.size(), expect.size());
	EXPECT_TRUE(got == expect) << "first difference at byte " << std::mismatch(got.begin(), got.end(), expect.begin()).first - got.begin();
}

INSTANTIATE_TEST_SUITE_P(Geometries, DataFileCsvGeometry, testing::Values(
	CsvRowsCase{"OneUnitInTheWritingThread", 16, 13, 300, 0},
	CsvRowsCase{"OneUnitOnOneWorker", 16, 13, 300, 1},
	CsvRowsCase{"EightUnitsAsChosen", 128, 13, 100, -1},
	CsvRowsCase{"ThirtyTwoUnitsOnThreeWorkers", 512, 13, 30, 3},
	CsvRowsCase{"OddRowsOnTwoWorkers", 7, 5, 3000, 2},
	CsvRowsCase{"RowLongerThanABatch", 40000, 1, 4, 2}),
	[](const testing::TestParamInfo<CsvRowsCase>& i){ return std::string(i.param.name); });

// Rows with the workers are written before a processed line that follows them,
// and close without finish (or the destructor) still writes every row.
TEST_F(DataFileCsv, WorkerRowsKeepTheirPlace){
	DataBlockProc	p = makeProc(16, 0x05);
	Block		b(16, 13);
	std::string	rows = expectLines(b);
	std::string	line = expectProcLine(p) + ",1,0,4,0,0,0,0,0\n";
	std::string	expect;

	for(int ending = 0; ending < 2; ending++){
		{
			DataFile	f;

			f.setCsvWorkers(2);
			ASSERT_EQ(f.open(path("o.csv").c_str(), "w", "csv").getNumber(), 0);
			expect.clear();
			for(int k = 0; k < 400; k++){
				EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
				expect += rows;
				if(k == 200){
					EXPECT_EQ(f.writeData(&p).getNumber(), 0);
					expect += line;
				}
			}
			if(ending == 0){
				EXPECT_EQ(f.close().getNumber(), 0);
			}
		}
		std::string	got = readFile(path("o.csv"));
		EXPECT_TRUE(got == expect) << (ending ? "destructor" : "close") << ": " << got.size() << " bytes of " << expect.size();
	}
}

// The file system refuses the rows the workers formatted: the failure comes
// back from writeData, finish or close, and nothing hangs.
TEST_F(DataFileCsv, WorkerRowsOnAFullFileSystem){
	if(access("/dev/full", W_OK))
		KALTRION_SKIP_MISSING("/dev/full is not available");

	DataFile	f;
	Block		b(512, 13);
	BError		err;

	f.setCsvWorkers(2);
	ASSERT_EQ(f.open("/dev/full", "w", "csv").getNumber(), 0);
	for(int k = 0; !err && (k < 200); k++)
		err = f.writeData(b.get());
	if(!err)
		err = f.finish();
	EXPECT_EQ(err.getNumber(), ErrorFile);
	EXPECT_NE(strstr(err.str(), strerror(ENOSPC)), nullptr) << err.str();
	EXPECT_EQ(f.finish().getNumber(), ErrorFile);		// the failure stays reported
	EXPECT_EQ(f.close().getNumber(), ErrorFile);
}

// Rows still with the workers when the next file is opened belong to the
// file before: when they cannot be written there, open says so, and none of
// them reach the next file. Their text either fits the stream's 256 KiB buffer
// (the drain fills it, open's flush of it fails) or does not (the drain's own
// write fails, and nothing is left to flush).
TEST_F(DataFileCsv, OpenReportsTheRowsTheFileBeforeCouldNotTake){
	if(access("/dev/full", W_OK))
		KALTRION_SKIP_MISSING("/dev/full is not available");

	const size_t	buffer = 256 * 1024;
	const struct {
		const char*	name;
		int		channels;
		bool		fits;
	} sizes[] = {
		{ "under the buffer", 512, true },
		{ "over the buffer", 2048, false },
	};

	for(const auto& size : sizes){
		SCOPED_TRACE(size.name);
		DataFile	f;
		Block		b(size.channels, 13), next(2, 3);

		ASSERT_EQ(expectLines(b).size() < buffer, size.fits) << expectLines(b).size() << " bytes";
		f.setCsvWorkers(2);
		ASSERT_EQ(f.open("/dev/full", "w", "csv").getNumber(), 0);
		// Less than a batch: the rows wait with the workers, nothing is written yet.
		EXPECT_EQ(f.writeData(b.get()).getNumber(), 0);
		BError	err = f.open(path("next.csv").c_str(), "w", "csv");
		EXPECT_EQ(err.getNumber(), ErrorFile);
		EXPECT_EQ(err.getString(), BString("DataFile::open: ") + strerror(ENOSPC));
		EXPECT_EQ(f.close().getNumber(), ErrorFile);		// and the file before stays incomplete

		ASSERT_EQ(f.open(path("next.csv").c_str(), "w", "csv").getNumber(), 0);
		EXPECT_EQ(f.writeData(next.get()).getNumber(), 0);
		EXPECT_EQ(f.close().getNumber(), 0);
		EXPECT_EQ(readFile(path("next.csv")), expectLines(next));
	}
}

// A 32-unit file written by the workers, read back by Python's csv module.
TEST_F(DataFileCsv, WorkerRowsReadBackIndependently){
	DataFile	f;
	Block		b(512, 13, 1, 3.0f);

	ASSERT_EQ(f.open(path("u32.csv").c_str(), "w", "csv").getNumber(), 0);
	for(int k = 0; k < 10; k++)
		ASSERT_EQ(f.writeData(b.get()).getNumber(), 0);
	ASSERT_EQ(f.finish().getNumber(), 0);
	ASSERT_EQ(f.close().getNumber(), 0);

	if(!havePython())
		KALTRION_SKIP_MISSING("python3 is not available for the independent reader");
	std::string	out;
	ASSERT_EQ(runReader("read_csv.py", path("u32.csv") + "' '0", out), 0) << out;
	EXPECT_NE(out.find("rows=130 columns=512\n2 2.25 2.5"), std::string::npos) << out.substr(0, 200);
}

namespace {

// Threads of this process, from /proc.
int threadCount(){
	std::string	s = readFile("/proc/self/status");
	size_t		p = s.find("\nThreads:");

	return (p == std::string::npos) ? -1 : atoi(s.c_str() + p + 9);
}

// Size of the file on disk (another descriptor's view: what reached the file system).
long long diskSize(const std::string& name){
	struct stat	st;

	return stat(name.c_str(), &st) ? -1 : (long long)st.st_size;
}

}

// One unit's rows (16 values) stay in the writing thread while it keeps up;
// once its backlog passes a batch of values, they go to worker threads for
// the rest of the file, and the bytes are those of the rows formatted inline.
TEST_F(DataFileCsv, RowsGoToWorkersOnceTheWriterFallsBehind){
	Block		b(16, 13, 1, 2.5f);
	std::string	expect;

	// A thread made and ended first: a runtime that starts a helper thread
	// of its own at the first thread (TSan) has it before the count.
	std::thread([]{}).join();
	int		threads0 = threadCount();

	for(int k = 0; k < 600; k++)
		expect += expectLines(b);

	for(BUInt backlog : { 0u, 157u, 158u, 5000u }){
		DataFile	f;
		int		threadsBehind = -1;

		ASSERT_EQ(f.open(path("behind.csv").c_str(), "w", "csv").getNumber(), 0);
		for(int k = 0; k < 600; k++){
			// Behind only for a while in the middle: the rows stay with the workers.
			f.setBacklog(((k >= 100) && (k < 110)) ? backlog : 0);
			ASSERT_EQ(f.writeData(b.get()).getNumber(), 0);
			if(k == 300)
				threadsBehind = threadCount();
		}
		ASSERT_EQ(f.finish().getNumber(), 0);
		ASSERT_EQ(f.close().getNumber(), 0);

		// 157 blocks of 208 values are 32656, short of a batch (32768).
		if(backlog >= 158)
			EXPECT_GT(threadsBehind, threads0) << backlog;
		else
			EXPECT_EQ(threadsBehind, threads0) << backlog;
		std::string	got = readFile(path("behind.csv"));
		EXPECT_TRUE(got == expect) << backlog << ": " << got.size() << " bytes of " << expect.size();
	}
	EXPECT_EQ(threadCount(), threads0);		// the workers end with the file
}

// Records and lines reach the file system in pieces of at least 64 KiB: the
// file seen from outside is empty or grows by 64 KiB or more at a time,
// until finish writes the rest.
TEST_F(DataFileCsv, WritesReachTheFileInLargePieces){
	for(const char* format : { "kaltr", "csv" }){
		DataFile	f;
		Block		b(16, 13);
		std::string	name = path((std::string("pieces.") + format).c_str());
		long long	last = 0;
		int		grew = 0;

		ASSERT_EQ(f.open(name.c_str(), "w", format).getNumber(), 0);
		ASSERT_EQ(f.writeInfo(makeInfo(16, KaltrFileTypeStream), makeChannels(16)).getNumber(), 0);
		for(int k = 0; k < 2000; k++){
			ASSERT_EQ(f.writeData(b.get()).getNumber(), 0);
			long long	size = diskSize(name);

			if(size != last){
				EXPECT_GE(size - last, 65536) << format << " block " << k;
				last = size;
				grew++;
			}
		}
		EXPECT_GE(grew, 2) << format;
		ASSERT_EQ(f.finish().getNumber(), 0);
		EXPECT_GT(diskSize(name), last) << format;
		ASSERT_EQ(f.close().getNumber(), 0);
	}
}
