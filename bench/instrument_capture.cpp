// instrument_capture: one capture of several units through one KaltrionUnits
// instrument into a data file, as the command-line tool captures one unit, with
// the figures of the run on one line. Driven by bench/instrument_bench.sh.
//
// Usage: instrument_capture [-f format] [-o file] [-s rate] [-t seconds] [--hold] [--rss-limit MiB]
//	[--reader-mbps MB/s] URL...
//   -f	kaltr (default), csv, csv_with_header or tdms
//   -o	the file (default /dev/null: the figures are then the host's CPU
//	path, free of disk speed)
//   -s	samples a second per unit (default 128000)
//   -t	seconds of data (default 10)
//   --hold	print "ready" once connected and wait for a line on standard
//	input before starting (a profiler can attach in between)
//   --rss-limit MiB  stop when the process grows past this (default 4096), so
//	that an instrument that falls behind cannot take the machine's memory
//   --reader-mbps MB/s  a slow reader: the writer keeps to this many MB a
//	second of block data, as a slow disk would (default: as fast as it can)
//
// The capture runs until a merged block without StatusRun has been written, or
// until three times the data time and 30 s more have passed, or the memory
// limit is reached (then "complete=0").
// Figures: elapsed (from setMode(ModeRun) to the last block written) over the
// data time, process CPU time over the same span (all threads: receive threads,
// processing thread, writer), blocks given up (dataOverruns), resident memory
// at the start, at its peak during the capture and at the end, samples written.
#include "KaltrionUnits.h"
#include "DataFile.h"
#include "BTask.h"
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

double cpuSeconds(){
	struct rusage	u;

	getrusage(RUSAGE_SELF, &u);
	return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double rssMiB(){
	long	pages = 0;
	long	resident = 0;
	FILE*	f = fopen("/proc/self/statm", "r");

	if(f){
		if(fscanf(f, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		fclose(f);
	}
	return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class Capture : public KaltrionUnits {
public:
	Capture() : KaltrionUnits(true), osamples(0), oblocks(0), ostatus(0), odone(false), oendUs(0), owriteErrors(0), oabandon(false),
		oreaderBytesPerUs(0), oreaderBytes(0), oreaderStartUs(0){}
	~Capture(){ stop(); }

	// Processing thread: drains stream 0 into the file. After a limit the
	// blocks still queued are let go unwritten, so that the run ends now.
	// Blocks are taken and given back in batches, one round of each lock.
	void dataEvent(BUInt){
		DataBlock*	blocks[64];
		BUInt		n;

		while((n = dataReadBatch(0, blocks, 64))){
			BUInt	waiting = dataAvailable(0);

			ofile.setBacklog((waiting > n) ? waiting - n : 0);
			for(BUInt i = 0; !oabandon && (i < n); i++){
				DataBlock*	b = blocks[i];

				ostatus |= b->status;
				osamples += b->numSamples;
				oblocks++;
				if(ofile.isOpen() && ofile.writeData(*b))
					owriteErrors++;
				if(!(b->status & StatusRun) && !odone){
					oendUs = bMonotonicUs();
					odone = true;
				}
				slowReader(*b);
			}
			dataDoneBatch(0, n);
		}
	}

	// A slow disk: after each block, wait until the data written so far is
	// due at the reader's rate.
	void slowReader(const DataBlock& b){
		if(oreaderBytesPerUs <= 0)
			return;
		if(!oreaderStartUs)
			oreaderStartUs = bMonotonicUs();
		oreaderBytes += 28.0 + 4.0 * b.numChannels * b.numSamples;
		double	due = oreaderStartUs + oreaderBytes / oreaderBytesPerUs;
		double	now = bMonotonicUs();

		if(due > now)
			usleep(useconds_t(due - now));
	}

	DataFile		ofile;
	std::atomic<BUInt64>	osamples;
	std::atomic<BUInt64>	oblocks;
	std::atomic<BUInt>	ostatus;
	std::atomic<bool>	odone;
	std::atomic<BUInt64>	oendUs;
	std::atomic<BUInt>	owriteErrors;
	std::atomic<bool>	oabandon;
	double			oreaderBytesPerUs;
	double			oreaderBytes;
	BUInt64			oreaderStartUs;
};

int usage(){
	fprintf(stderr, "Usage: instrument_capture [-f format] [-o file] [-s rate] [-t seconds] [--hold] [--rss-limit MiB]"
		" [--reader-mbps MB/s] URL...\n");
	return 2;
}

}

int main(int argc, char** argv){
	std::string			format = "kaltr";
	std::string			fileName = "/dev/null";
	double				rate = 128000;
	double				seconds = 10;
	bool				hold = false;
	double				rssLimit = 4096;
	double				readerMBps = 0;
	std::vector<std::string>	urls;
	BError				err;

	for(int a = 1; a < argc; a++){
		std::string	o = argv[a];

		if((o == "-f") && (a + 1 < argc))
			format = argv[++a];
		else if((o == "-o") && (a + 1 < argc))
			fileName = argv[++a];
		else if((o == "-s") && (a + 1 < argc))
			rate = atof(argv[++a]);
		else if((o == "-t") && (a + 1 < argc))
			seconds = atof(argv[++a]);
		else if(o == "--hold")
			hold = true;
		else if((o == "--rss-limit") && (a + 1 < argc))
			rssLimit = atof(argv[++a]);
		else if((o == "--reader-mbps") && (a + 1 < argc))
			readerMBps = atof(argv[++a]);
		else if(o.size() && (o[0] == '-'))
			return usage();
		else
			urls.push_back(o);
	}
	if(urls.empty() || (rate <= 0) || (seconds <= 0))
		return usage();

	Capture		cap;
	BUInt32		numSamples = BUInt32(rate * seconds);

	cap.oreaderBytesPerUs = readerMBps;		// MB/s is bytes/µs

	for(auto& u : urls){
		if((err = cap.unitAdd("", u.c_str()))){
			fprintf(stderr, "unitAdd %s: %s\n", u.c_str(), err.str());
			return 1;
		}
	}
	for(BUInt u = 0; u < cap.unitsNum(); u++)
		cap.unitSetEnabled(u, true);
	if((err = cap.unitsConnect())){
		fprintf(stderr, "unitsConnect: %s\n", err.str());
		return 1;
	}
	if(cap.unitsConnectedNum() != urls.size()){
		fprintf(stderr, "only %u of %zu units connected\n", cap.unitsConnectedNum(), urls.size());
		return 1;
	}

	// The header: the merged channel count, not Information's 8-bit field.
	InfoBlock			info;
	std::vector<ChannelConfig>	channels(cap.numChannels());

	if((err = cap.getInfoBlock(info))){
		fprintf(stderr, "getInfoBlock: %s\n", err.str());
		return 1;
	}
	info.numChannels = cap.numChannels();
	for(BUInt c = 0; c < channels.size(); c++){
		channels[c].number = c;
		snprintf(channels[c].name, sizeof(channels[c].name), "ch%u", c);
	}
	if((err = cap.ofile.open(fileName.c_str(), "w", format.c_str())) || (err = cap.ofile.writeInfo(info, channels))){
		fprintf(stderr, "file %s: %s\n", fileName.c_str(), err.str());
		return 1;
	}

	MeasurementConfig	mc;

	mc.measureMode = MeasureModeOneShot;
	mc.triggerMode = TriggerModeOff;
	mc.sampleRate = rate;
	mc.numSamples0 = numSamples;
	mc.numSamples2 = numSamples;
	if((err = cap.sendDataEnable(DataSendRaw)) || (err = cap.setMeasurementConfig(false, mc))){
		fprintf(stderr, "set-up: %s\n", err.str());
		return 1;
	}
	cap.dataSetNumStreams(1);
	cap.start();

	if(hold){
		char	line[16];

		printf("ready\n");
		fflush(stdout);
		if(!fgets(line, sizeof(line), stdin))
			return 1;
	}

	double		rssStart = rssMiB();
	double		rssPeak = rssStart;
	double		cpu0 = cpuSeconds();
	BUInt64		t0 = bMonotonicUs();
	BUInt64		limitUs = BUInt64((3 * seconds + 30) * 1e6);

	if((err = cap.setMode(ModeRun))){
		fprintf(stderr, "setMode: %s\n", err.str());
		return 1;
	}
	while(!cap.odone && (bMonotonicUs() - t0 < limitUs) && (rssPeak < rssLimit)){
		double	r = rssMiB();

		if(r > rssPeak)
			rssPeak = r;
		usleep(20000);
	}

	bool		complete = cap.odone;
	BUInt64		t1 = complete ? BUInt64(cap.oendUs) : bMonotonicUs();
	double		cpu = cpuSeconds() - cpu0;
	double		elapsed = (t1 - t0) * 1e-6;
	double		rssEnd = rssMiB();

	if(!complete){
		cap.oabandon = true;
		cap.setMode(ModeIdle);
	}
	cap.BTask::stop();
	cap.ofile.finish();
	cap.ofile.close();

	printf("units=%zu format=%s rate=%.0f data_s=%.2f elapsed_s=%.2f ratio=%.3f cpu_s=%.2f cores=%.2f"
		" overruns=%u blocks=%llu samples=%llu expected=%u status=0x%x write_errors=%u"
		" rss_start_mib=%.1f rss_peak_mib=%.1f rss_end_mib=%.1f complete=%d\n",
		urls.size(), format.c_str(), rate, seconds, elapsed, elapsed / seconds, cpu, cpu / elapsed,
		cap.dataOverruns(), (unsigned long long)cap.oblocks.load(), (unsigned long long)cap.osamples.load(), numSamples,
		unsigned(cap.ostatus.load()), unsigned(cap.owriteErrors.load()),
		rssStart, rssPeak, rssEnd, complete ? 1 : 0);
	fflush(stdout);
	cap.unitsDisconnect();
	return complete ? 0 : 1;
}
