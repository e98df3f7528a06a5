/*******************************************************************************
 *	Control.cpp	The GUI's controller: the multi-unit manager of the window
 *******************************************************************************
 */
#include "Control.h"
#include "BTask.h"
#include <QMetaType>
#include <QTimer>
#include <algorithm>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

using namespace KaltrionApi;

namespace KaltrionGui {

namespace {

// The application thread's hold of a file lock that the processing thread
// keeps over a batch: it says that it waits, so that the batch lets it in.
class MainLock {
public:
			MainLock(BMutex& lock, std::atomic<int>& waiting) : olock(lock){
				waiting++;
				olock.lock();
				waiting--;
			}
			~MainLock(){ olock.unlock(); }
			MainLock(const MainLock&) = delete;
	MainLock&	operator=(const MainLock&) = delete;
private:
	BMutex&		olock;
};

}

Control::Control(Gui* gui) : ogui(gui), ostatus(0), orawWaiting(0), orawWriting(false), oprocWriting(false),
	oprocDropped(0), omessageBytes(0), omessagesDropped(0), omessagesShown(gui == 0), ohandOverAgent(new ControlHandOver()){
	oinformation.time = BTimeUs(0);
	oinformation.calibTime = BTime(0);
	for(int k = 0; k < HandOverNum; k++){
		opending[k] = false;
		onow[k] = false;
		oqueued[k] = 0;
		orun[k] = 0;
		olastRun[k] = 0;
	}
	// A queued run finds nothing to do when another run has emitted the
	// signal first (handOverMore's, see there).
	QObject::connect(ohandOverAgent, &ControlHandOver::asked, ohandOverAgent, [this](int kind){
		if(opending[kind])
			handOverRun(HandOver(kind), onow[kind].exchange(false));
	}, Qt::QueuedConnection);
}

Control::~Control(){
	// The hooks use this object: no thread may run them once its members go.
	BTask::stop();
	clear();
	ofileRaw.close();
	ofileProc.close();
	delete ohandOverAgent;
}

BError Control::init(){
	oconfig = Configuration();
	omeasurementConfig = MeasurementConfig();
	omeasurementConfig.measureMode = MeasureModeOneShot;
	omeasurementConfig.sampleRate = 4000.0;
	omeasurementConfig.numSamples0 = 1000;
	qRegisterMetaType<DataBlock>("DataBlock");
	BTask::start();
	return BError();
}

BError Control::readUnitConfig(){
	UnitRecords	r = unitRecords();
	BError		err = readUnitRecords(r);

	setUnitRecords(r);
	return err;
}

BError Control::readUnitRecords(UnitRecords& r){
	BError	err;

	if(!unitsConnected())
		return err;
	if((err = getConfig(r.config)))
		return err;
	if((err = getInformation(r.information)))
		return err;
	if((err = readChannelRecords(r.channelConfigs, r.channelIds)))
		return err;
	if((err = getMeasurementConfig(false, r.measurementConfig)))
		return err;
	return getAwgConfig(false, r.awgConfig);
}

Control::UnitRecords Control::unitRecords() const {
	UnitRecords	r;

	r.config = oconfig;
	r.information = oinformation;
	r.channelConfigs = ochannelConfigs;
	r.channelIds = ochannelIds;
	r.measurementConfig = omeasurementConfig;
	r.awgConfig = oawgConfig;
	return r;
}

void Control::setUnitRecords(const UnitRecords& r){
	oconfig = r.config;
	oinformation = r.information;
	ochannelConfigs = r.channelConfigs;
	ochannelIds = r.channelIds;
	omeasurementConfig = r.measurementConfig;
	oawgConfig = r.awgConfig;
}

BError Control::readChannelConfigs(){
	return readChannelRecords(ochannelConfigs, ochannelIds);
}

BError Control::readChannelRecords(std::vector<ChannelConfig>& configs, std::vector<BString>& ids){
	BError	err;

	// The record's 8-bit count saturates from 16 units on: the manager's own
	// count holds every channel.
	configs.clear();
	ids.clear();
	for(BUInt c = 0, n = numChannels(); c < n; c++){
		ChannelConfig	cc;
		BString		id;

		if((err = getChannelConfigAt(c, cc, &id)))
			return err;
		configs.push_back(cc);
		ids.push_back(id);
	}
	return err;
}

// The path of one data file of a capture, checked before anything is asked of
// the units or opened: the type and the folder.
BError Control::filePath(const FileSaveConfig& c, BTime start, BString& path){
	static const char	placeholder[] = "%{datetime}";
	BString			name = c.name;
	BString			ext = (c.type == "csv_with_header") ? BString("csv") : c.type;
	int			p;

	if((p = name.find(placeholder)) >= 0)
		name = name.subString(0, p) + start.getString("filename") + name.subString(p + strlen(placeholder), -1);

	// The type names the extension: only the four formats may reach the path.
	if(DataFile::checkFormat(c.type))
		return BError(ErrorParam, BString("Unknown data file type: ") + c.type);

	path = c.dir + "/" + name + "." + ext;
	if(access(c.dir.retStr(), X_OK))
		return BError(ErrorNotAvailable, BString("Unable to access directory: ") + c.dir);
	return BError();
}

// Opens one data file of a capture at its checked path and writes its header
// from the unit's information. Application thread, the file's lock held (no
// unit call here: the unit's receive thread may need that lock); the file's
// hook writes nothing until the caller marks it writing.
BError Control::fileOpen(DataFile& file, const FileSaveConfig& c, const BString& path, InfoBlock info, Bool proc){
	BString	mode = ((c.type == "csv") || (c.type == "csv_with_header")) ? "w" : "wb";
	BError	err;

	if(proc){
		info.fileType = KaltrFileTypeStream;
		info.dataType = DataTypeProc;
	}
	else if(ochannelConfigs.size()){
		// The raw file holds merged blocks: its header counts the channels
		// of every connected unit, not the master's own.
		info.numChannels = BUInt16(ochannelConfigs.size());
	}

	if((err = file.open(path, mode, c.type)))
		return BError(ErrorFile, BString("Unable to create file: ") + path + ", " + err.getString());
	if((err = file.writeInfo(info, ochannelConfigs))){
		file.close();
		return err;
	}
	return err;
}

// Application thread, the file's lock held: finish and close; the first error.
BError Control::fileEnd(DataFile& file){
	BError	err;
	BError	e;

	if(!file.isOpen())
		return err;
	err = file.finish();
	if((e = file.close()) && !err)
		err = e;
	return err;
}

BError Control::measureStart(bool demo){
	BTime			start(BUInt32(time(0)));
	BError			err;
	MeasurementConfig	mc = omeasurementConfig;

	BString			rawPath;
	BString			procPath;
	InfoBlock		info;

	dataClear();
	ostatus = 0;

	// Each path is checked, and the unit asked for its information (once),
	// before the file's lock is taken: the unit's receive thread may need it.
	Bool			haveInfo = false;
	auto			prepare = [&](const FileSaveConfig& c, BString& path) -> BError {
		BError	e = filePath(c, start, path);

		if(!e && !haveInfo && !(e = getInfoBlock(info)))
			haveInfo = true;
		return e;
	};

	if(ofileSaveRaw.save && (err = prepare(ofileSaveRaw, rawPath)))
		return err;
	{
		MainLock	lock(olockRaw, orawWaiting);

		orawWriting = false;
		fileEnd(ofileRaw);
		if(ofileSaveRaw.save){
			if((err = fileOpen(ofileRaw, ofileSaveRaw, rawPath, info, false)))
				return err;
			orawWriting = true;
		}
	}
	if(ofileSaveProc.save)
		err = prepare(ofileSaveProc, procPath);
	{
		BMutexLock	lock(olockProc);

		oprocWriting = false;
		fileEnd(ofileProc);
		if(ofileSaveProc.save && !err){
			err = fileOpen(ofileProc, ofileSaveProc, procPath, info, true);
			if(!err)
				oprocWriting = true;
		}
	}

	if(!err){
		dataSetNumStreams(2);
		mc.numSamplesBlock = (mc.sampleRate < 10.0) ? 1 : 0;
		if(!(err = setMeasurementConfig(false, mc)) && !(err = sendDataEnable(DataSend(DataSendRaw | DataSendProcessed))))
			err = setMode(demo ? ModeDemo1 : ModeRun);
	}

	if(err){
		// A capture that did not start leaves no file open.
		{
			MainLock	lock(olockRaw, orawWaiting);
			orawWriting = false;
			fileEnd(ofileRaw);
		}
		{
			BMutexLock	lock(olockProc);
			oprocWriting = false;
			fileEnd(ofileProc);
		}
	}
	return err;
}

BError Control::measureStop(bool idle){
	BError	err;
	BError	e;

	setMode(idle ? ModeIdle : oconfig.mode);
	delayMs(200);
	err = sendDataEnable(DataSendOff);

	// The files are finished whatever the unit said: a lost unit must not
	// leave a capture file open.
	{
		MainLock	lock(olockRaw, orawWaiting);

		orawWriting = false;
		if((e = fileEnd(ofileRaw)) && !err)
			err = e;
	}
	{
		BMutexLock	lock(olockProc);

		oprocWriting = false;
		if((e = fileEnd(ofileProc)) && !err)
			err = e;
	}
	return err;
}

BError Control::setFileSaveRaw(const FileSaveConfig& config){
	ofileSaveRaw = config;
	return BError();
}

BError Control::setFileSaveProc(const FileSaveConfig& config){
	ofileSaveProc = config;
	return BError();
}

KaltrionUnit1* Control::masterUnit(){
	BInt		m = unitMasterNum();
	KaltrionUnit1*	u = (m >= 0) ? unitGet(BUInt(m)) : 0;

	return (u && u->oconnected) ? u : 0;
}

void Control::maintenance(Bool bootLoader, Bool resetConfig){
	KaltrionUnit1*	master;

	if(!unitsConnected())
		return;
	measureStop(true);
	if((master = masterUnit()))
		master->factoryReset(bootLoader, resetConfig);
	// The window gives the connection up in the main thread.
	omainThread.post([agent = ohandOverAgent](){ emit agent->connectionGivenUp(); });
}

void Control::unitReboot(){
	maintenance(false, false);
}

void Control::unitFactoryReset(){
	maintenance(false, true);
}

void Control::unitStartBootloader(){
	maintenance(true, false);
}

void Control::unitCalibrate(CalibrateInfo info){
	KaltrionUnit1*	master;

	if(!unitsConnected())
		return;
	measureStop(true);
	if((master = masterUnit()))
		master->calibrate(info);
}

std::vector<int> Control::configBlockChannels(){
	std::vector<int>	where(ochannelConfigs.size(), -1);

	for(BUInt b = 0, n = dataNumChannels(); b < n; b++){
		BInt	e = dataChannelNumber(b);

		if((e >= 0) && (BUInt(e) < where.size()) && (where[e] < 0))
			where[e] = int(b);
	}
	return where;
}

double Control::channelScale(BUInt channel){
	double	v;

	if(channel >= ochannelConfigs.size())
		return 1.0;

	const ChannelConfig&	c = ochannelConfigs[channel];

	if(c.pgaGain == 0.0)
		return 1.0;
	v = c.scale * c.calibScale / c.pgaGain;
	if(c.attenuator)
		v *= c.calibScaleAtten1;
	return v;
}

/*******************************************************************************
 *	Hooks and hand-over
 *******************************************************************************
 */
// Any thread: queue the kind's hand-over into the main thread unless one is
// pending already.
void Control::handOver(HandOver kind){
	if(opending[kind].exchange(true))
		return;
	oqueued[kind]++;
	emit ohandOverAgent->asked(kind, ControlHandOver::QPrivateSignal());
}

// The next part at once, also when a hand-over is pending already: that one
// may be waiting out the interval, and a reader taking its parts one interval
// apart would fall behind a full-rate stream.
void Control::handOverMore(HandOver kind){
	onow[kind] = true;
	if(!opending[kind].exchange(true))
		oqueued[kind]++;
	emit ohandOverAgent->asked(kind, ControlHandOver::QPrivateSignal());
}

// Main thread. A kind's signal goes at most once per its interval: data that
// comes sooner waits (still pending) for the rest of it, and is then taken in
// one batch, so a full-rate capture does not keep the main thread busy.
void Control::handOverRun(HandOver kind, Bool now){
	static const BUInt64	intervalUs[HandOverNum] = { 0, 10000, 10000, 0 };
	BUInt64			t = bMonotonicUs();

	if(!now && olastRun[kind] && (t - olastRun[kind] < intervalUs[kind])){
		int	waitMs = int((intervalUs[kind] - (t - olastRun[kind]) + 999) / 1000);

		QTimer::singleShot(waitMs, ohandOverAgent, [this, kind]{
			if(opending[kind])
				handOverRun(kind, onow[kind].exchange(false));
		});
		return;
	}
	olastRun[kind] = t;
	// Counted before the flag is cleared: a hand-over queued in between is
	// never seen as a second one pending. Cleared before the signal goes:
	// whatever comes while its receivers work is announced again.
	orun[kind]++;
	opending[kind] = false;
	switch(kind){
	case HandOverDisconnected:
		emit ohandOverAgent->unitsDisconnected();
		break;
	case HandOverData:
		emit ohandOverAgent->dataReady();
		break;
	case HandOverProc:
		emit ohandOverAgent->dataProcReady();
		break;
	default: {
		// Every message queued so far, in order.
		std::deque<Message>	messages;

		{
			BMutexLock	lock(olockMessages);
			messages.swap(omessages);
			omessageBytes = 0;
		}
		for(const Message& m : messages)
			emit ohandOverAgent->unitMessage(m.source, m.text);
		break;
	}
	}
}

void Control::disconnected(){
	handOver(HandOverDisconnected);
}

void Control::dataEvent(BUInt){
	DataBlock*	block;
	BMutexLock	lock(olockRaw);

	// A writer that has fallen behind the stream formats csv rows on the
	// file's worker threads from now on.
	if(orawWriting)
		ofileRaw.setBacklog(dataAvailable(1));

	// dataRead answers null on an empty stream: no separate look per block.
	while((block = dataRead(1))){
		ostatus.fetch_or(block->status);
		if(orawWriting){
			// A write error loses this block only; the capture goes on.
			ofileRaw.writeData(*block);
			if(!(block->status & StatusRun)){
				fileEnd(ofileRaw);
				orawWriting = false;
			}
		}
		dataDone(1);
		// A long batch must not hold off the main thread, which waits to
		// open or close the file.
		if(orawWaiting.load(std::memory_order_relaxed)){
			lock.unlock();
			sched_yield();
			lock.lock();
		}
	}
	lock.unlock();
	handOver(HandOverData);
}

void Control::dataProcEvent(BUInt){
	DataBlockProc*	p;
	BMutexLock	lock(olockProc);

	// One drain at a time, in the list's order: every block is written once.
	while((p = KaltrionUnits::dataProcRead(0))){
		DataBlockProc	block = *p;

		KaltrionUnits::dataProcDone(0);
		fixBools(block);
		if(oprocWriting){
			ofileProc.writeData(&block);
			if(!(block.status & StatusRun)){
				fileEnd(ofileProc);
				oprocWriting = false;
			}
		}

		BMutexLock	lockQueue(olockProcQueue);

		if(oprocQueue.size() < procQueueMax)
			oprocQueue.push_back(block);
		else
			oprocDropped++;
	}
	lock.unlock();
	handOver(HandOverProc);
}

DataBlockProc* Control::procQueueRead(BUInt){
	BMutexLock	lock(olockProcQueue);

	// A deque keeps its elements in place while others are added behind them.
	return oprocQueue.empty() ? 0 : &oprocQueue.front();
}

void Control::procQueueDone(BUInt){
	BMutexLock	lock(olockProcQueue);

	if(!oprocQueue.empty())
		oprocQueue.pop_front();
}

BUInt Control::procQueueReadBatch(BUInt, DataBlockProc** blocks, BUInt max){
	BMutexLock	lock(olockProcQueue);
	BUInt		n = 0;

	if(!blocks)
		return 0;
	for(auto i = oprocQueue.begin(); (n < max) && (i != oprocQueue.end()); ++i)
		blocks[n++] = &*i;
	return n;
}

void Control::procQueueDoneBatch(BUInt, BUInt n){
	BMutexLock	lock(olockProcQueue);

	n = std::min(n, BUInt(oprocQueue.size()));
	oprocQueue.erase(oprocQueue.begin(), oprocQueue.begin() + n);
}

void Control::sendMessageServe(const BUInt32& source, const BString& message){
	// A window without the Debug page shows no message.
	if(!omessagesShown)
		return;
	{
		BMutexLock	lock(olockMessages);
		Message		m;

		// Each message is charged its bookkeeping too: many empty texts
		// are bounded as well as a few long ones.
		BUInt		cost = BUInt(message.len()) + sizeof(Message);

		if(omessageBytes + cost > messageBytesMax){
			omessagesDropped++;
			return;
		}
		m.source = int(source);
		m.text = QByteArray(message.retStr(), message.len());
		omessageBytes += cost;
		omessages.push_back(m);
	}
	handOver(HandOverMessage);
}

}
