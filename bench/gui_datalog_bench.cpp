/*******************************************************************************
 *	gui_datalog_bench.cpp	Log download and firmware upload through the file calls
 *******************************************************************************
 *
 * The main window (offscreen unless QT_QPA_PLATFORM says otherwise) against a
 * simulated unit whose --files sandbox holds a log file of the given size (10
 * MB by default: an info record, 16 channel records and raw data records),
 * reached over TCP on loopback and over its pty. For each transport, over the
 * runs, min / median / max of:
 *   - the Data Log page's download (the "Download" slot, its save dialog
 *     answered at once) into a kaltr file: bytes per second of the whole slot,
 *     and of its reads alone (the slot's time less that of converting the
 *     same file alone);
 *   - the longest stall of the GUI thread while the slot runs (queued calls
 *     posted every 2 ms, each timed from posting to running; GuiLatencyProbe.h),
 *     for a kaltr and for a csv output;
 *   - the firmware upload of a 1 MiB CPU section (FirmwareUpload::firmwareFlash)
 *     in bytes per second.
 * The transports' own read rate, which the download is compared with, comes
 * from bench_transports (BM_NetRead, BM_SerialRead).
 * Run it in a private network namespace (it starts kaltrion-sim on 127.29.200.1):
 *   unshare -n sh -c 'ip link set lo up && build/bench/gui_datalog_bench [megabytes [runs]]'
 */
#include "FirmwareUpload.h"
#include "Gui.h"
#include "GuiBench.h"
#include "GuiLatencyProbe.h"
#include "pages/WDatalog.h"
#include "VrexMc1.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <vector>

using namespace KaltrionApi;

namespace {

QByteArray record(BUInt16 cmd, const void* body, BUInt16 size){
	VrexMc1PacketHead	head = {};
	QByteArray		r;

	head.magic = VrexMc1Magic;
	head.length = BUInt16(sizeof(head) + size);
	head.cmd = cmd;
	r.append(reinterpret_cast<const char*>(&head), sizeof(head));
	r.append(static_cast<const char*>(body), size);
	return r;
}

// A stream log of about megabytes MB of raw blocks.
bool writeLog(const QString& path, int megabytes){
	QFile		f(path);
	InfoBlock	info;
	DataBlock	block;
	long		n = long(megabytes) * 1000000L / 512;

	if(!f.open(QIODevice::WriteOnly))
		return false;
	info.numChannels = 16;
	info.fileType = KaltrFileTypeStream;
	info.dataType = DataType407k;
	f.write(record(30, &info, sizeof(info)));
	for(int c = 0; c < 16; c++){
		ChannelConfig	cc;

		cc.number = BUInt8(c);
		snprintf(cc.id, sizeof(cc.id), "C%d", c);
		f.write(record(32, &cc, sizeof(cc)));
	}
	block.type = DataType407k;
	block.numChannels = 9;
	block.numSamples = 13;
	block.status = StatusRun;
	for(long k = 0; k < n; k++){
		block.sequence = BUInt32(k);
		for(unsigned w = 0; w < DataBlockNumWords; w++)
			block.data[w] = float(k + w);
		f.write(record(31, &block, sizeof(block)));
	}
	return f.error() == QFile::NoError;
}

// A firmware image with one CPU section of size bytes.
bool writeImage(const QString& path, BUInt32 size){
	QFile			f(path);
	FirmwareImageHeader	h = {};
	FirmwareSectionHeader	s = {};
	QByteArray		data(int(size), 'f');

	if(!f.open(QIODevice::WriteOnly))
		return false;
	h.magic = s.magic = firmwareMagic;
	h.type = firmwareHardwareType;
	h.sections = 1;
	h.length = sizeof(s) + size;
	h.versionMajor = 9;
	s.length = size;
	s.platform = FirmwarePlatformCpu;
	s.versionMajor = 9;
	f.write(reinterpret_cast<const char*>(&h), sizeof(h));
	f.write(reinterpret_cast<const char*>(&s), sizeof(s));
	f.write(data);
	return f.error() == QFile::NoError;
}

std::unique_ptr<Gui> window(const QString& url){
	storeUnits({ url });
	std::unique_ptr<Gui>	gui(new Gui());
	gui->init("Kaltrion", "", false, false, "");
	return gui;
}

void print(const char* what, const char* unit, const std::vector<double>& v, double scale = 1.0){
	Spread	s = spread(v);

	printf("  %-44s %10.3f %10.3f %10.3f %s\n", what, s.min * scale, s.median * scale, s.max * scale, unit);
}

}

int main(int argc, char** argv){
	int		megabytes = (argc > 1) ? atoi(argv[1]) : 10;
	int		runs = (argc > 2) ? atoi(argv[2]) : 5;
	QTemporaryDir	home;
	QTemporaryDir	sandbox;
	QTemporaryDir	out;

	guiBenchEnv(home);
	qputenv("TMPDIR", out.path().toLocal8Bit());
	QApplication	app(argc, argv);
	QString		log = sandbox.path() + "/internal/data/big.kaltr";
	QString		image = out.path() + "/kaltrion-407k-big.kimg";
	const BUInt32	imageBytes = 1 << 20;

	QDir().mkpath(sandbox.path() + "/internal/data");
	if(!writeLog(log, megabytes) || !writeImage(image, imageBytes)){
		fprintf(stderr, "gui_datalog_bench: cannot write the test files\n");
		return 1;
	}

	QTemporaryFile	simOut;
	QProcess	sim;
	QString		ptyPath;

	simOut.open();
	sim.setStandardOutputFile(simOut.fileName());
	sim.start(KALTRION_BINARY_DIR "/sim/kaltrion-sim", { "--address", "127.29.200.1", "--files", sandbox.path() });
	for(int i = 0; i < 1000 && ptyPath.isEmpty(); i++){
		QFile	f(simOut.fileName());

		QThread::msleep(10);
		if(f.open(QIODevice::ReadOnly)){
			for(const QByteArray& line : f.readAll().split('\n')){
				if(line.startsWith("pty "))
					ptyPath = QString::fromLatin1(line.mid(4));
			}
		}
	}
	if(ptyPath.isEmpty()){
		fprintf(stderr, "gui_datalog_bench: kaltrion-sim did not start (run in a network namespace, see the file comment)\n");
		return 1;
	}

	// The save dialog is answered as soon as it shows.
	QString		target;
	QTimer		answer;

	QObject::connect(&answer, &QTimer::timeout, [&](){
		if(QFileDialog* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())){
			d->selectFile(target);
			static_cast<QDialog*>(d)->accept();
		}
	});
	answer.start(5);

	qint64	size = QFileInfo(log).size();

	printf("gui_datalog_bench: log of %lld bytes, image section of %u bytes, %d runs (%s)\n", (long long)size,
		imageBytes, runs, qgetenv("QT_QPA_PLATFORM").constData());
	printf("  %-44s %10s %10s %10s\n", "", "min", "median", "max");
	for(const QString& url : { QString("vrexn://127.29.200.1"), "vrexs://" + ptyPath }){
		std::unique_ptr<Gui>	gui = window(url);
		WDatalog*		page = pageTitled<WDatalog>(gui.get(), "Data Log");
		std::vector<double>	whole, reads, stall, stallCsv, upload;

		gui->unitsConnect(true);
		if(!gui->isConnected()){
			fprintf(stderr, "gui_datalog_bench: not connected to %s\n", qPrintable(url));
			return 1;
		}
		gui->tabs()->setCurrentWidget(page);
		gui->show();
		page->refresh();
		page->table()->selectRow(0);

		// One download into target; its seconds, and the longest stall (ms).
		auto	download = [&](const QString& file, double& seconds, double& longest) -> bool {
			Probe		probe;
			QElapsedTimer	t;
			bool		done = false;

			target = file;
			probe.start();
			pump(50);
			QTimer::singleShot(0, [&](){
				t.start();
				page->download();
				seconds = t.nsecsElapsed() / 1e9;
				done = true;
			});
			while(!done)
				pump(10);
			pump(50);
			probe.stop();
			pump(10);
			longest = *std::max_element(probe.olatencies.begin(), probe.olatencies.end()) / 1000.0;
			return QFileInfo(target).size() > 0;
		};

		for(int r = 0; r < runs; r++){
			QElapsedTimer	t;
			double		downloadSeconds = 0;
			double		convertSeconds;
			double		longest = 0;
			double		csvSeconds = 0;
			double		csvLongest = 0;

			if(!download(out.path() + QString("/run%1.kaltr").arg(r), downloadSeconds, longest) ||
					!download(out.path() + QString("/run%1.csv").arg(r), csvSeconds, csvLongest)){
				fprintf(stderr, "gui_datalog_bench: the download wrote nothing\n");
				return 1;
			}
			QFile::remove(target);
			target = out.path() + QString("/run%1.kaltr").arg(r);

			t.start();
			if(page->convertFile(BString(QFile::encodeName(log).constData()), BString(QFile::encodeName(target + ".2.kaltr").constData()))){
				fprintf(stderr, "gui_datalog_bench: the conversion failed\n");
				return 1;
			}
			convertSeconds = t.nsecsElapsed() / 1e9;
			whole.push_back(size / downloadSeconds);
			reads.push_back(size / (downloadSeconds - convertSeconds));
			stall.push_back(longest);
			stallCsv.push_back(csvLongest);
			QFile::remove(target);
			QFile::remove(target + ".2.kaltr");

			FirmwareUpload	fw(&gui->control());

			t.start();
			if(fw.firmwareFlash(BString(QFile::encodeName(image).constData()), FirmwarePlatformCpu, true)){
				fprintf(stderr, "gui_datalog_bench: the firmware upload failed\n");
				return 1;
			}
			upload.push_back(imageBytes / (t.nsecsElapsed() / 1e9));
		}
		printf("%s\n", url.startsWith("vrexn") ? "TCP (loopback)" : "pty");
		print("download, whole slot", "MB/s", whole, 1e-6);
		print("download, reads alone", "MB/s", reads, 1e-6);
		print("longest GUI-thread stall, download to kaltr", "ms", stall);
		print("longest GUI-thread stall, download to csv", "ms", stallCsv);
		print("firmware upload", "MB/s", upload, 1e-6);
	}
	stopSim(sim);
	return 0;
}
