// Data-file writers against a plain write of the same bytes, in the same run.
//
// Each writer benchmark has a baseline that writes the bytes the writer produces
// (prepared beforehand) with one fwrite per block to the same destination, so
// that the ratio of the two rates is the writer's own cost. The destination is
// /dev/null: the figures are CPU cost, free of disk speed. Block geometry: the
// argument is the channel count (16 for one unit, 512 for 32 units), 13 samples.
#include <benchmark/benchmark.h>
#include "DataFile.h"
#include "BFormatFixed.h"
#include "DataFileCsvRows.h"
#include <stdio.h>
#include <string.h>
#include <locale.h>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

const int	numSamples = 13;

class Blocks {
public:
	// A few blocks of realistic values: scaled voltages with six significant
	// decimals; with units, laid out as the units' merged blocks are (per
	// unit 8 analogue channels, then 8 digital ones of 0 and 1).
	Blocks(int numChannels, bool units = false) : onumChannels(numChannels){
		size_t	words = (28 + 4 * numChannels * numSamples + sizeof(DataBlock) - 1) / sizeof(DataBlock) + 1;

		for(int k = 0; k < 4; k++){
			ostore.emplace_back(words);
			DataBlock&	b = ostore.back()[0];
			b.numChannels = numChannels;
			b.numSamples = numSamples;
			b.type = DataTypeFloat32;
			for(int i = 0; i < numChannels * numSamples; i++){
				if(units && ((i % numChannels) % 16 >= 8))
					b.data[i] = float(((i * 40503 + k) >> 5) & 1);
				else
					b.data[i] = ((i * 7919 + k * 104729) % 20001 - 10000) * 0.00123f;
			}
		}
	}
	const DataBlock&	get(int i) const { return ostore[i % ostore.size()][0]; }
	int			numChannels() const { return onumChannels; }
	size_t			values() const { return size_t(onumChannels) * numSamples; }
private:
	int					onumChannels;
	std::vector<std::vector<DataBlock>>	ostore;
};

InfoBlock info(int numChannels, KaltrFileType type){
	InfoBlock	i;

	i.numChannels = numChannels;
	i.fileType = type;
	return i;
}

std::vector<ChannelConfig> channels(int n){
	std::vector<ChannelConfig>	v(n);

	for(int i = 0; i < n; i++)
		snprintf(v[i].name, sizeof(v[i].name), "ch%d", i);
	return v;
}

void writer(benchmark::State& state, const char* format, KaltrFileType type, bool bytesRate, bool units = false, int csvWorkers = -1){
	Blocks		blocks(state.range(0), units);
	DataFile	f;
	size_t		n = 0;

	f.setCsvWorkers(csvWorkers);
	f.open("/dev/null", "w", format);
	f.writeInfo(info(blocks.numChannels(), type), channels(blocks.numChannels()));
	for(auto _ : state){
		if(f.writeData(blocks.get(n++)))
			state.SkipWithError("write failed");
	}
	// Rows still with csv workers are part of the work.
	f.finish();
	f.close();
	if(bytesRate)
		state.counters["bytes/s"] = benchmark::Counter(double(n) * (44 + 4 * blocks.values()), benchmark::Counter::kIsRate);
	state.counters["values/s"] = benchmark::Counter(double(n) * blocks.values(), benchmark::Counter::kIsRate);
}

// The bytes one block becomes in a file of this format, written by the writer itself.
std::vector<std::string> fileBytes(const Blocks& blocks, const char* format, KaltrFileType type){
	std::vector<std::string>	out;
	std::string			tmp = std::string("/tmp/bench_datafile_") + format;

	for(int k = 0; k < 4; k++){
		DataFile	f;

		// A tdms file holds the values as they are stored.
		if(std::string(format) == "tdms"){
			out.push_back(std::string(reinterpret_cast<const char*>(blocks.get(k).data), 4 * blocks.values()));
			continue;
		}

		f.open(tmp.c_str(), "w", format);
		f.writeData(blocks.get(k));	// no header: the data bytes alone
		f.close();

		FILE*		fp = fopen(tmp.c_str(), "rb");
		std::string	s;
		char		buf[65536];
		size_t		r;
		while((r = fread(buf, 1, sizeof(buf), fp)) > 0)
			s.append(buf, r);
		fclose(fp);
		out.push_back(s);
	}
	remove(tmp.c_str());
	(void)type;
	return out;
}

void plainWrite(benchmark::State& state, const char* format, bool bytesRate){
	Blocks				blocks(state.range(0));
	std::vector<std::string>	bytes = fileBytes(blocks, format, KaltrFileTypeStream);
	FILE*				fp = fopen("/dev/null", "w");
	size_t				n = 0, total = 0;

	for(auto _ : state){
		const std::string&	s = bytes[n++ % bytes.size()];
		total += fwrite(s.data(), 1, s.size(), fp);
	}
	fclose(fp);
	if(bytesRate)
		state.counters["bytes/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
	state.counters["values/s"] = benchmark::Counter(double(n) * blocks.values(), benchmark::Counter::kIsRate);
}

void BM_CsvWriter(benchmark::State& state){ writer(state, "csv", KaltrFileTypeStream, false, false, 0); }
void BM_CsvPlainWrite(benchmark::State& state){ plainWrite(state, "csv", false); }
// Blocks as the units make them: half the channels digital. In the writing
// thread alone, and with the csv workers (rows of 128 values and more); both
// rates over real time, since the workers' time is not the writer's CPU time.
void BM_CsvWriterUnits(benchmark::State& state){ writer(state, "csv", KaltrFileTypeStream, false, true, 0); }
void BM_CsvWriterUnitsWorkers(benchmark::State& state){ writer(state, "csv", KaltrFileTypeStream, false, true, -1); }

// The rows alone, formatted as they are written now and with the double
// formatter the writer used before (the same text).
void csvRows(benchmark::State& state, bool former){
	Blocks			blocks(state.range(0), true);
	const int		nc = blocks.numChannels();
	std::vector<char>	out(size_t(nc) * numSamples * csvValueMax + numSamples);
	size_t			n = 0;

	for(auto _ : state){
		const DataBlock&	b = blocks.get(n++);

		if(!former){
			benchmark::DoNotOptimize(csvFormatRows(out.data(), b.data, nc, numSamples));
			continue;
		}
		char*	p = out.data();
		for(int s = 0; s < numSamples; s++){
			for(int c = 0; c < nc; c++){
				if(c)
					*p++ = ',';
				p += formatFixed6(p, b.data[s * nc + c]);
			}
			*p++ = '\n';
		}
		benchmark::DoNotOptimize(p);
	}
	state.counters["values/s"] = benchmark::Counter(double(n) * blocks.values(), benchmark::Counter::kIsRate);
}
void BM_CsvRows(benchmark::State& state){ csvRows(state, false); }
void BM_CsvRowsFormerFormatter(benchmark::State& state){ csvRows(state, true); }
void BM_TdmsWriter(benchmark::State& state){ writer(state, "tdms", KaltrFileTypeStream, false); }
void BM_TdmsPlainWrite(benchmark::State& state){ plainWrite(state, "tdms", false); }
void BM_KaltrWriter(benchmark::State& state){ writer(state, "kaltr", KaltrFileTypeStream, true); }
void BM_KaltrPlainWrite(benchmark::State& state){ plainWrite(state, "kaltr", true); }
void BM_KaltrBlock512Writer(benchmark::State& state){ writer(state, "kaltr", KaltrFileTypeBlock512, true); }

// The plain memory copy of the block's values, for scale.
void BM_MemoryCopy(benchmark::State& state){
	Blocks			blocks(state.range(0));
	std::vector<float>	dst(blocks.values());
	size_t			n = 0;

	for(auto _ : state){
		memcpy(dst.data(), blocks.get(n++).data, 4 * blocks.values());
		benchmark::DoNotOptimize(dst.data());
	}
	state.counters["values/s"] = benchmark::Counter(double(n) * blocks.values(), benchmark::Counter::kIsRate);
	state.counters["bytes/s"] = benchmark::Counter(double(n) * 4 * blocks.values(), benchmark::Counter::kIsRate);
}

// One number: the formatter against the C library's "%f".
void BM_FormatFixed6(benchmark::State& state){
	Blocks	blocks(16);
	char	buf[formatFixedMax];
	size_t	n = 0;

	for(auto _ : state){
		const DataBlock&	b = blocks.get(n / 208);
		benchmark::DoNotOptimize(formatFixed6(buf, b.data[n % 208]));
		n++;
	}
	state.counters["values/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_FormatFixed6f(benchmark::State& state){
	Blocks	blocks(16);
	char	buf[formatFixedMax];
	size_t	n = 0;

	for(auto _ : state){
		const DataBlock&	b = blocks.get(n / 208);
		benchmark::DoNotOptimize(formatFixed6f(buf, b.data[n % 208]));
		n++;
	}
	state.counters["values/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void BM_SnprintfF(benchmark::State& state){
	Blocks	blocks(16);
	char	buf[formatFixedMax];
	size_t	n = 0;

	for(auto _ : state){
		const DataBlock&	b = blocks.get(n / 208);
		benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%f", b.data[n % 208]));
		n++;
	}
	state.counters["values/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

}

BENCHMARK(BM_CsvWriter)->Arg(16)->Arg(512);
BENCHMARK(BM_CsvWriterUnits)->Arg(16)->Arg(512)->UseRealTime();
BENCHMARK(BM_CsvWriterUnitsWorkers)->Arg(512)->UseRealTime();
BENCHMARK(BM_CsvRows)->Arg(16)->Arg(512);
BENCHMARK(BM_CsvRowsFormerFormatter)->Arg(16)->Arg(512);
BENCHMARK(BM_CsvPlainWrite)->Arg(16)->Arg(512);
BENCHMARK(BM_TdmsWriter)->Arg(16)->Arg(512);
BENCHMARK(BM_TdmsPlainWrite)->Arg(16)->Arg(512);
BENCHMARK(BM_KaltrWriter)->Arg(16)->Arg(512);
BENCHMARK(BM_KaltrBlock512Writer)->Arg(16)->Arg(512);
BENCHMARK(BM_KaltrPlainWrite)->Arg(16)->Arg(512);
BENCHMARK(BM_MemoryCopy)->Arg(16)->Arg(512);
BENCHMARK(BM_FormatFixed6);
BENCHMARK(BM_FormatFixed6f);
BENCHMARK(BM_SnprintfF);

BENCHMARK_MAIN();
