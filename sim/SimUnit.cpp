/*******************************************************************************
 *	SimUnit.cpp	The simulated Kaltrion-407k unit
 *******************************************************************************
 */
#include "SimUnit.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace KaltrionApi;

namespace {

const BUInt	rawWords = 9;
const BUInt64	pacePeriodNs = 2000000;		///< Least time between two writes of a paced run
const size_t	batchMax = 128;			///< Most blocks in one write of a paced run
const size_t	batchFast = 64;			///< Blocks in one write with --fast

// Sample n's time after the start of a run at rate, in 1/perSecond s; past
// 2^64 of them (the least rates a host may set) the largest value.
BUInt64 sampleTime(BUInt64 n, double perSecond, double rate){
	double	t = double(n) * perSecond / rate;

	return (t < 18446744073709551616.0) ? BUInt64(t) : ~BUInt64(0);
}

}

SimUnit::SimUnit(const SimOptions& options) : ooptions(options), oquit(false), olistenFd(-1), olistenPort(0), optyMaster(-1), optySlave(-1){
	opassword = ooptions.password;
	std::lock_guard<std::mutex> l(olock);
	defaults();
}

SimUnit::~SimUnit(){
	stop();
}

void SimUnit::defaults(){
	onodeInfo = NodeInfo();
	onodeInfo.apiVersion = ooptions.apiVersion;
	onodeInfo.hardwareVersion.type = 0x21;
	onodeInfo.hardwareVersion.ver0 = 1;
	onodeInfo.fpgaVersion.ver0 = 1;
	onodeInfo.wifiVersion.ver0 = 1;
	onodeInfo.softwareVersion.ver0 = 2;
	onodeInfo.softwareVersion.ver1 = 0;
	onodeInfo.softwareVersion.ver2 = 0;
	recordTextSet(onodeInfo.variant, "407k-sim");
	recordTextSet(onodeInfo.serialNumber, ooptions.serialNumber.c_str());
	onodeInfo.securityMode = SecurityModeBasic;

	oinformation = Information();
	oinformation.numChannels = ooptions.numChannels;
	oinformation.networkAddress = 0x7F000001;
	oinformation.networkMask = 0xFF000000;

	oconfig = Configuration();
	oconfig.version = 1;
	recordTextSet(oconfig.name, "Simulated");
	recordTextSet(oconfig.location, "Host");
	oconfig.source = ooptions.source;
	oconfig.digitalMode = DigitalModeInput;

	omeasure = MeasurementConfig();
	omeasure.measureMode = MeasureModeContinuous;
	omeasure.sampleRate = 1000;
	omeasure.numSamples0 = 0;
	omeasure.numSamples2 = 0;
	omeasure.numSamplesBlock = blockSamplesMax;
	omeasureSaved = omeasure;

	oawg = AwgConfig();
	oawgSaved = oawg;

	oboard = BoardConfig();
	oboard.hardwareVersion = onodeInfo.hardwareVersion;
	recordTextSet(oboard.serialNumber, ooptions.serialNumber.c_str());

	ochannels.assign(ooptions.numChannels, ChannelConfig());
	for(BUInt c = 0; c < ochannels.size(); c++){
		ChannelConfig& ch = ochannels[c];
		ch.number = c;
		ch.enabled = 1;
		ch.type = (c < 8) ? ChannelTypeAnalogueIn : ChannelTypeDigitalIn;
		ch.sampleType = (c < 8) ? SampleTypeFloat32 : SampleTypeBool;
		ch.dataChannel = c;
		recordTextSet(ch.id, BString((c < 8) ? "AI" : "DI") + BUInt(c < 8 ? c : c - 8));
		recordTextSet(ch.name, BString("Channel ") + BUInt(c));
		recordTextSet(ch.siUnits, (c < 8) ? "V" : "");
		ch.calibScale = 1;
		ch.calibScaleAtten1 = 1;
		ch.pgaGain = 1;
		ch.scale = 1;
	}

	ostatusSeed = NodeStatus();
	ostatusSeed.ethernetStatus = 1;

	for(const SimFieldSet& set : ooptions.fieldSets){
		const std::string& r = set.record;
		if(r == "NodeInfo") simFieldSetApply(set, onodeInfo);
		else if(r == "NodeStatus") simFieldSetApply(set, ostatusSeed);
		else if(r == "Information") simFieldSetApply(set, oinformation);
		else if(r == "Configuration") simFieldSetApply(set, oconfig);
		else if(r == "BoardConfig") simFieldSetApply(set, oboard);
		else if(r == "MeasurementConfigSaved") simFieldSetApply(set, omeasureSaved);
		else if(r == "AwgConfigSaved") simFieldSetApply(set, oawgSaved);
		else if(r == "MeasurementConfig"){
			simFieldSetApply(set, omeasure);
			simFieldSetApply(set, omeasureSaved);
		}
		else if(r == "AwgConfig"){
			simFieldSetApply(set, oawg);
			simFieldSetApply(set, oawgSaved);
		}
		else if(r == "ChannelConfig"){
			for(BUInt c = 0; c < ochannels.size(); c++){
				if((set.index == SimFieldSet::IndexAll) || (BUInt(set.index) == c))
					simFieldSetApply(set, ochannels[c]);
			}
		}
	}

	omode = ModeIdle;
	odigital = 0;
	orelays = 0;
	oalarms = ooptions.alarm ? 1 : 0;
	oclockOffset = 0;
	orunRequest = false;
	ostopRequest = false;
	ostatusPush = false;
	otriggerWait = false;
	omeasureCount = 0;
}

BUInt64 SimUnit::realtimeUs(){
	struct timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

BUInt64 SimUnit::clockUs() const {
	return BUInt64(BInt64(realtimeUs()) + oclockOffset);
}

std::string SimUnit::wifiPassword() const {
	std::lock_guard<std::mutex> l(olock);
	return owifiPassword;
}

// One write per line: lines of several threads never mix.
void SimUnit::logLine(const std::string& line){
	fwrite(line.data(), 1, line.size(), stdout);
	fflush(stdout);
}

void SimUnit::logCall(BUInt16 cmd, const std::string& result, const std::string& arguments){
	struct timespec	t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	logLine(simCallLogLine(BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000, simCallName(cmd), result, arguments.empty() ? "null" : arguments));
}

BError SimUnit::start(){
	if(!ooptions.fileRoot.empty()){
		std::error_code ec;
		std::filesystem::create_directories(std::filesystem::path(ooptions.fileRoot) / "internal" / "data", ec);
		if(!ooptions.noSdcard)
			std::filesystem::create_directories(std::filesystem::path(ooptions.fileRoot) / "sdcard" / "data", ec);
	}

	if(ooptions.tcp){
		struct sockaddr_in a;
		int one = 1;

		memset(&a, 0, sizeof(a));
		a.sin_family = AF_INET;
		a.sin_port = htons(ooptions.port);
		if((inet_pton(AF_INET, ooptions.address.c_str(), &a.sin_addr) != 1) || ((ntohl(a.sin_addr.s_addr) >> 24) != 127))
			return BError(ErrorParam, "SimUnit::start: the address must lie in 127.0.0.0/8");
		if((olistenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
			return BError(-errno, BString("SimUnit::start: socket: ") + strerror(errno));
		setsockopt(olistenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		if(bind(olistenFd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) < 0){
			BError err(-errno, BString("SimUnit::start: bind: ") + strerror(errno));
			::close(olistenFd);
			olistenFd = -1;
			return err;
		}
		socklen_t len = sizeof(a);
		getsockname(olistenFd, reinterpret_cast<struct sockaddr*>(&a), &len);
		olistenPort = ntohs(a.sin_port);
		listen(olistenFd, 8);
	}

	if(ooptions.pty){
		if((optyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0)
			return BError(-errno, BString("SimUnit::start: posix_openpt: ") + strerror(errno));
		char name[128];
		if(grantpt(optyMaster) || unlockpt(optyMaster) || ptsname_r(optyMaster, name, sizeof(name)))
			return BError(-errno, BString("SimUnit::start: pty: ") + strerror(errno));
		optyPath = name;
		// Holding the slave open keeps the master readable across host connections, and its raw
		// mode means no echo or line editing before the host sets its own.
		if((optySlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) >= 0){
			struct termios t;
			if(tcgetattr(optySlave, &t) == 0){
				cfmakeraw(&t);
				tcsetattr(optySlave, TCSANOW, &t);
			}
		}
		addConnection(optyMaster, false);
		optyMaster = -1;	// owned by its connection now
	}

	if(olistenFd >= 0)
		oacceptThread = std::thread(&SimUnit::acceptLoop, this);
	orunThread = std::thread(&SimUnit::runLoop, this);
	if(ooptions.messageRate)
		omessageThread = std::thread(&SimUnit::messageLoop, this);
	return BError();
}

void SimUnit::stop(){
	std::vector<std::shared_ptr<SimConnection>> conns;

	{
		std::lock_guard<std::mutex> l(olock);
		if(oquit)
			return;
		oquit = true;
		ocond.notify_all();
	}
	if(olistenFd >= 0)
		::shutdown(olistenFd, SHUT_RDWR);
	if(oacceptThread.joinable())
		oacceptThread.join();
	if(orunThread.joinable())
		orunThread.join();
	if(omessageThread.joinable())
		omessageThread.join();
	{
		std::lock_guard<std::mutex> l(olock);
		conns.swap(oconnections);
	}
	for(auto& c : conns)
		c->close();
	conns.clear();
	if(olistenFd >= 0)
		::close(olistenFd);
	olistenFd = -1;
	if(optySlave >= 0)
		::close(optySlave);
	optySlave = -1;
	for(int fd : ofiles){
		if(fd >= 0)
			::close(fd);
	}
	ofiles.clear();
	ofileReads.clear();
}

BString SimUnit::tcpAddress() const {
	if(!ooptions.tcp)
		return BString();
	return BString(ooptions.address.c_str()) + ":" + BUInt(olistenPort);
}

BString SimUnit::ptyPath() const {
	return BString(optyPath.c_str());
}

void SimUnit::addConnection(int fd, Bool isSocket){
	auto c = std::make_shared<SimConnection>(*this, new SimComms(fd, isSocket));
	std::lock_guard<std::mutex> l(olock);
	// Connections that ended are dropped here, outside their own threads.
	std::vector<std::shared_ptr<SimConnection>> keep;
	for(auto& o : oconnections){
		if(o->alive())
			keep.push_back(o);
	}
	oconnections.swap(keep);
	oconnections.push_back(c);
	c->start();
}

void SimUnit::acceptLoop(){
	while(!oquit){
		int fd = accept4(olistenFd, 0, 0, SOCK_CLOEXEC);
		if(fd < 0){
			if(oquit)
				break;
			if((errno == EINTR) || (errno == ECONNABORTED))
				continue;
			usleep(100000);
			continue;
		}
		addConnection(fd, true);
	}
}

void SimUnit::syncWake(){
	std::lock_guard<std::mutex> l(olock);
	ocond.notify_all();
}

void SimUnit::setMode(Mode mode){
	std::lock_guard<std::mutex> l(olock);
	Bool run = (mode == ModeRun) || (mode == ModeDemo1);

	if(orunRequest && !run)
		ostopRequest = true;
	// Set here, not by the run thread, so that a status asked for at once sees it.
	if(run && !orunRequest)
		otriggerWait = (ooptions.triggerWaitMs > 0);
	if(!run)
		otriggerWait = false;
	if(run)
		ostopRequest = false;
	orunRequest = run;
	omode = mode;
	oconfig.mode = mode;
	ostatusPush = true;
	ocond.notify_all();
}

void SimUnit::statusGet(NodeStatus& status){
	std::lock_guard<std::mutex> l(olock);
	status = ostatusSeed;
	status.time = BTimeUs(clockUs());
	status.status = ostatusSeed.status | (orunRequest ? StatusRun : StatusNone);
	if(orunRequest && otriggerWait)
		status.status |= StatusTriggerWait;
	if(oalarms)
		status.status |= StatusAlarm;
	status.mode = omode;
}

void SimUnit::makeRaw(DataBlock& block, BUInt64 n, BUInt k, BUInt32 sequence, BUInt16 status, BUInt64 start){
	BUInt	words = ooptions.blockWords ? ooptions.blockWords : rawWords;
	BUInt	source;
	double	rate;

	{
		std::lock_guard<std::mutex> l(olock);
		source = oconfig.source;
		rate = omeasure.sampleRate > 0 ? omeasure.sampleRate : 1000;
	}
	block = DataBlock();
	block.time = start + sampleTime(n, 1e6, rate);
	block.source = source;
	block.status = status;
	block.numChannels = words;
	block.numSamples = ooptions.blockSamples ? ooptions.blockSamples : k;
	block.sequence = sequence;
	block.type = DataType407k;
	for(BUInt s = 0; s < k; s++){
		for(BUInt w = 0; w < words; w++){
			BUInt i = s * words + w;
			if(i >= DataBlockNumWords)
				break;
			if(w < 8)
				block.data[i] = simSampleValue(source, n + s, w);
			else if(w == 8){
				BUInt32 d = simDigitalWord(n + s);
				memcpy(&block.data[i], &d, sizeof(d));
			}
		}
	}
}

void SimUnit::makeProc(const DataBlock& raw, DataBlock& proc){
	DataBlockProc	p;
	BUInt		words = raw.numChannels;
	BUInt		k = raw.numSamples;

	p.time = raw.time;
	p.source = raw.source;
	p.status = raw.status;
	// The unit's channels (8 analogue, then the digital lines), as the
	// header of a processed data file counts them.
	{
		std::lock_guard<std::mutex> l(olock);
		p.numChannels = std::max<BUInt>(8, oinformation.numChannels);
	}
	p.numSamples = k;
	p.sequence = raw.sequence;
	p.type = DataTypeProc;
	if(words * k > DataBlockNumWords)
		k = words ? DataBlockNumWords / words : 0;
	for(BUInt c = 0; (c < 8) && (c < words); c++){
		double sum = 0, sumSq = 0;
		float hi = 0, lo = 0;
		for(BUInt s = 0; s < k; s++){
			float v = raw.data[s * words + c];
			sum += v;
			sumSq += double(v) * v;
			if((s == 0) || (v > hi)) hi = v;
			if((s == 0) || (v < lo)) lo = v;
		}
		if(k){
			p.analogueData[c].mean = float(sum / k);
			p.analogueData[c].rms = float(sqrt(sumSq / k));
		}
		p.analogueData[c].peakHigh = hi;
		p.analogueData[c].peakLow = lo;
	}
	if(k && (words > 8))
		memcpy(&p.digitalData, &raw.data[(k - 1) * words + 8], sizeof(p.digitalData));
	proc = DataBlock();
	memcpy(static_cast<void*>(&proc), &p, sizeof(p));
}

void SimUnit::pushAll(const DataBlock& raw, const DataBlock* proc){
	std::vector<std::shared_ptr<SimConnection>> conns;
	{
		std::lock_guard<std::mutex> l(olock);
		conns = oconnections;
	}
	for(auto& c : conns){
		if(!c->alive())
			continue;
		if(c->sendSet() & DataSendRaw){
			c->push(raw);
			BUInt n = ++c->oblocksPushed;
			if(ooptions.disconnectAfter && (n >= ooptions.disconnectAfter) && c->comms().fd() >= 0 && (raw.status & StatusRun)){
				c->close();
				continue;
			}
		}
		if(proc && (c->sendSet() & DataSendProcessed))
			c->push(*proc);
	}
}

// A run's blocks, several in one write per connection: each connection gets
// the raw blocks it enabled and, after each, its processed block when it
// enabled those (computed only then), as pushAll sends them one by one.
void SimUnit::pushBatch(const std::vector<DataBlock>& raws){
	std::vector<std::shared_ptr<SimConnection>> conns;
	std::vector<DataBlock>	procs;
	std::vector<char>	bytes;
	Bool			anyProc = false;

	{
		std::lock_guard<std::mutex> l(olock);
		conns = oconnections;
	}
	for(auto& c : conns)
		anyProc = anyProc || (c->alive() && (c->sendSet() & DataSendProcessed));
	if(anyProc){
		procs.resize(raws.size());
		for(size_t i = 0; i < raws.size(); i++)
			makeProc(raws[i], procs[i]);
	}

	for(auto& c : conns){
		Bool	raw = c->sendSet() & DataSendRaw;
		Bool	proc = anyProc && (c->sendSet() & DataSendProcessed);
		Bool	closed = false;

		if(!c->alive() || (!raw && !proc))
			continue;
		bytes.clear();
		for(size_t i = 0; (i < raws.size()) && !closed; i++){
			if(raw){
				SimConnection::frameData(bytes, raws[i]);
				BUInt n = ++c->oblocksPushed;
				if(ooptions.disconnectAfter && (n >= ooptions.disconnectAfter) && c->comms().fd() >= 0 && (raws[i].status & StatusRun))
					closed = true;
			}
			if(proc && !closed)
				SimConnection::frameData(bytes, procs[i]);
		}
		c->pushBytes(bytes);
		if(closed)
			c->close();
	}
}

void SimUnit::pushStatusAll(){
	NodeStatus	status;
	std::vector<std::shared_ptr<SimConnection>> conns;

	statusGet(status);
	{
		std::lock_guard<std::mutex> l(olock);
		conns = oconnections;
	}
	for(auto& c : conns){
		if(c->alive() && (c->sendSet() & DataSendStatus))
			c->pushStatus(status);
	}
}

// The run thread: it pushes the status once a second and on each mode
// change, and a run's blocks as they fall due.
void SimUnit::runLoop(){
	Run	run;

	clock_gettime(CLOCK_MONOTONIC, &run.nextStatus);
	while(!oquit){
		RunEvents	events;

		if(!runWait(run, events))
			break;
		runStatus(run, events.status);
		if(events.stop){
			runStop(run);
			continue;
		}
		if(events.start && !runStart(run))
			continue;
		if(run.running)
			runBlocks(run);
	}
}

// Sleeps, while no run goes and nothing is asked for, until the next status
// push is due; then takes what was asked for. False when the unit ends.
Bool SimUnit::runWait(Run& run, RunEvents& events){
	std::unique_lock<std::mutex> l(olock);

	if(!run.running && !orunRequest && !ostatusPush && !ostopRequest){
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		BInt64 waitNs = (BInt64(run.nextStatus.tv_sec) - now.tv_sec) * 1000000000 + (run.nextStatus.tv_nsec - now.tv_nsec);
		if(waitNs > 0)
			ocond.wait_for(l, std::chrono::nanoseconds(waitNs));
	}
	if(oquit)
		return false;
	events.status = ostatusPush;
	ostatusPush = false;
	if(run.running && ostopRequest){
		events.stop = true;
		ostopRequest = false;
	}
	else if(!run.running && ostopRequest && !orunRequest){
		// A run stopped before this thread started it ends the same way.
		events.stop = true;
		ostopRequest = false;
		run.n = 0;
		run.blockNum = 0;
		run.startUs = clockUs();
	}
	else if(!run.running && orunRequest){
		events.start = true;
		ostopRequest = false;
		run.rate = omeasure.sampleRate > 0 ? omeasure.sampleRate : 1000;
		run.total = omeasure.numSamples2;
		run.oneShot = (omeasure.measureMode == MeasureModeOneShot);
		run.segment = (run.oneShot || (omeasure.measureMode == MeasureModeRepeat)) ? omeasure.numSamples0 : 0;
	}
	return true;
}

// The status goes out when asked for, and at the latest a second after the last.
void SimUnit::runStatus(Run& run, Bool now){
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	if(now || (t.tv_sec > run.nextStatus.tv_sec) || ((t.tv_sec == run.nextStatus.tv_sec) && (t.tv_nsec >= run.nextStatus.tv_nsec))){
		pushStatusAll();
		run.nextStatus = t;
		run.nextStatus.tv_sec += 1;
	}
}

// A stopped run ends with a block of 0 samples without StatusRun.
void SimUnit::runStop(Run& run){
	DataBlock	raw;

	makeRaw(raw, run.n, 0, run.blockNum, StatusNone, run.startUs);
	raw.numSamples = 0;
	pushAll(raw, 0);
	runOver(run);
}

void SimUnit::runOver(Run& run){
	run.running = false;
	if(run.syncMaster)
		osync->masterStopped();
	run.syncMaster = false;
}

// A run starts after its trigger wait and, on a sync slave, with its master.
// False when a stop or the unit's end came first (the next turn sends the
// end block).
Bool SimUnit::runStart(Run& run){
	std::vector<std::shared_ptr<SimConnection>> conns;
	{
		std::lock_guard<std::mutex> l(olock);
		conns = oconnections;
	}
	for(auto& c : conns)
		c->oblocksPushed = 0;
	run.running = true;
	run.n = 0;
	run.seg = 0;
	run.blockNum = 0;
	if(ooptions.triggerWaitMs){
		std::unique_lock<std::mutex> l(olock);

		otriggerWait = true;
		ocond.wait_for(l, std::chrono::milliseconds(ooptions.triggerWaitMs), [this]{ return oquit || ostopRequest; });
		otriggerWait = false;
		ostatusPush = true;
		if(oquit || ostopRequest)
			return false;
	}
	BUInt	role;
	{
		std::lock_guard<std::mutex> l(olock);
		role = oconfig.digitalMode;
	}
	run.syncMaster = osync && (role == DigitalModeSyncMaster);
	if(osync && (role == DigitalModeSyncSlave)){
		// A slave samples from its master's start on.
		std::unique_lock<std::mutex> l(olock);

		ocond.wait(l, [this]{ return oquit || ostopRequest || osync->masterRunning(); });
		if(oquit || ostopRequest)
			return false;
		l.unlock();
		if(!osync->masterStart(run.start, run.startUs)){
			clock_gettime(CLOCK_MONOTONIC, &run.start);
			run.startUs = clockUs();
		}
	}
	else {
		clock_gettime(CLOCK_MONOTONIC, &run.start);
		run.startUs = clockUs();
		if(run.syncMaster)
			osync->masterStarted(run.start, run.startUs);
	}
	run.lastWriteNs = 0;
	return true;
}

// A segment never straddles two blocks: the block that completes it is
// shortened.
BUInt SimUnit::Run::blockSize(BUInt64 at, BUInt64 atSeg, Bool& isLast, Bool& isSegEnd) const {
	BUInt	size = blockSamplesMax;

	isLast = false;
	isSegEnd = false;
	if(segment && (atSeg + size >= segment)){
		size = BUInt(segment - atSeg);
		isSegEnd = true;
	}
	if(total && (at + size >= total)){
		size = BUInt(total - at);
		isLast = true;
		isSegEnd = segment && (atSeg + size == segment);
	}
	if(oneShot && isSegEnd)
		isLast = true;
	return size;
}

BUInt64 SimUnit::Run::dueNs(BUInt64 samples) const {
	return sampleTime(samples, 1e9, rate);
}

// The blocks due leave together: when the next is not due yet the thread
// sleeps until it is, but no less than the pacing period after the last
// write, so that one write carries several blocks.
void SimUnit::runBlocks(Run& run){
	Bool	last = false;
	Bool	segEnd = false;
	BUInt	k = run.blockSize(run.n, run.seg, last, segEnd);
	BUInt64	elapsedNs = 0;

	if(!ooptions.fast && !runDue(run, k, elapsedNs))
		return;
	last = runBatch(run, k, last, segEnd, elapsedNs);
	// The unit is idle before its last block leaves: a status read after
	// that block sees ModeIdle, and a stop sent after it finds no run to end
	// (it would add a second end block).
	if(last){
		std::lock_guard<std::mutex> l(olock);
		orunRequest = false;
		omode = ModeIdle;
		oconfig.mode = ModeIdle;
		ostatusPush = true;
	}
	pushBatch(run.batch);
	run.lastWriteNs = elapsedNs;
	if(last)
		runOver(run);
}

// Whether the next block, of samples samples, is due (elapsedNs: the time
// since the run's start); when not, sleeps towards it and returns false.
Bool SimUnit::runDue(Run& run, BUInt samples, BUInt64& elapsedNs){
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	elapsedNs = BUInt64(BInt64(t.tv_sec - run.start.tv_sec) * 1000000000 + (t.tv_nsec - run.start.tv_nsec));
	if(run.dueNs(run.n + samples) <= elapsedNs)
		return true;

	BUInt64	wake = run.dueNs(run.n + samples);

	if(wake < run.lastWriteNs + pacePeriodNs)
		wake = run.lastWriteNs + pacePeriodNs;
	// A stop, a status to push or the unit's end wakes the thread sooner;
	// so does the next status push, due at most a second on, however slow
	// the rate.
	BUInt64	sleepNs = wake - elapsedNs;
	BInt64	statusNs = (BInt64(run.nextStatus.tv_sec) - t.tv_sec) * 1000000000 + (run.nextStatus.tv_nsec - t.tv_nsec);

	if(statusNs < BInt64(sleepNs))
		sleepNs = (statusNs > 0) ? BUInt64(statusNs) : 0;
	std::unique_lock<std::mutex> l(olock);
	ocond.wait_for(l, std::chrono::nanoseconds(sleepNs), [this]{ return oquit || ostopRequest || ostatusPush; });
	return false;
}

// Fills run.batch with the blocks due from the first, of samples samples
// (last and segEnd: whether it ends the run or its segment), up to a
// write's worth. Returns whether the batch ends the run.
Bool SimUnit::runBatch(Run& run, BUInt samples, Bool last, Bool segEnd, BUInt64 elapsedNs){
	BUInt		k = samples;
	DataBlock	raw;

	run.batch.clear();
	for(;;){
		BUInt16	status = last ? StatusNone : StatusRun;

		if(segEnd)
			status |= StatusEnd0;
		if(last && run.segment)
			status |= StatusEnd1;
		makeRaw(raw, run.n, k, run.blockNum, status, run.startUs);
		run.blockNum++;
		if(ooptions.overrunFrom && (run.blockNum >= ooptions.overrunFrom))
			raw.status |= StatusDataOverrun;
		run.batch.push_back(raw);
		run.n += k;
		run.seg = segEnd ? 0 : run.seg + k;
		if(last || (run.batch.size() >= (ooptions.fast ? batchFast : batchMax)))
			break;

		Bool	nextLast = false;
		Bool	nextSegEnd = false;
		BUInt	nextK = run.blockSize(run.n, run.seg, nextLast, nextSegEnd);

		if(!ooptions.fast && (run.dueNs(run.n + nextK) > elapsedNs))
			break;
		k = nextK;
		last = nextLast;
		segEnd = nextSegEnd;
	}
	return last;
}

// Pushes text messages at the configured rate, paced on the monotonic clock
// from the start (a late message is sent at once, none is skipped).
void SimUnit::messageLoop(){
	auto		start = std::chrono::steady_clock::now() + std::chrono::milliseconds(ooptions.messageAfterMs);
	BUInt64		n = 0;
	BString		text;

	while(true){
		auto	due = start + std::chrono::nanoseconds(BUInt64(n * 1e9 / ooptions.messageRate));
		std::vector<std::shared_ptr<SimConnection>> conns;
		{
			std::unique_lock<std::mutex> l(olock);
			ocond.wait_until(l, due, [this](){ return oquit.load(); });
			if(oquit)
				break;
			conns = oconnections;
		}
		text = simPushedMessage(n, ooptions.messageLength).c_str();
		for(auto& c : conns){
			if(c->alive() && c->hostSeen())
				c->sendMessage(MessageSourceDebug, text);
		}
		n++;
	}
}

BError SimUnit::filePath(const BString& name, std::string& path, Bool rootOnly){
	std::string		s = name.retStr();
	std::vector<std::string> parts;
	size_t			i = 0;

	if(ooptions.fileRoot.empty())
		return BError(ErrorNotAvailable, "No file system");
	if(s.empty())
		return BError(ErrorParam, "Empty file name");
	while(i <= s.size()){
		size_t j = s.find('/', i);
		if(j == std::string::npos)
			j = s.size();
		std::string p = s.substr(i, j - i);
		if(p == "..")
			return BError(ErrorParam, "Invalid file name");
		if(!p.empty() && (p != "."))
			parts.push_back(p);
		i = j + 1;
	}
	if(s[0] == '/'){
		if(parts.empty() || ((parts[0] != "internal") && (parts[0] != "sdcard")))
			return BError(ErrorParam, "Invalid file name");
		if(ooptions.noSdcard && (parts[0] == "sdcard"))
			return BError(ErrorNotAvailable, "No SD card");
	}
	else if(rootOnly)
		return BError(ErrorParam, "Invalid file system");
	if(rootOnly && (parts.size() != 1))
		return BError(ErrorParam, "Invalid file system");
	if(parts.empty())
		return BError(ErrorParam, "Invalid file name");
	path = ooptions.fileRoot;
	for(auto& p : parts)
		path += "/" + p;
	return BError();
}
