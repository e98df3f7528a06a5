/*******************************************************************************
 *	KaltrionUnit.cpp	One host-side connection to one Kaltrion-407k unit
 *******************************************************************************
 */
#include "KaltrionUnit.h"
#include "BDiagnostic.h"
#include "CommsNet.h"
#include "CommsSerial.h"
#include "CommsUsb.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace KaltrionApi {

static const BTimeout	unitTimeout = 20000000;		///< Reply and transport time-out, µs
static const BUInt16	unitPort = 40358;

// ---------------------------------------------------------------------------
// KaltrionUnitComms

namespace {

// The transport a thread is bound to (see KaltrionUnitComms::Bind): its gate
// and the generation that attached it. Gate 0: not bound.
struct Binding {
	const KaltrionUnitComms*	gate;
	BUInt				gen;
};

thread_local Binding	tBinding = { 0, 0 };

}

KaltrionUnitComms::Bind::Bind(const KaltrionUnitComms& gate, BUInt gen) : ogate(tBinding.gate), ogen(tBinding.gen){
	tBinding.gate = &gate;
	tBinding.gen = gen;
}

KaltrionUnitComms::Bind::~Bind(){
	tBinding.gate = ogate;
	tBinding.gen = ogen;
}

// Raised before the transport pointer is read, so detach() followed by
// waitUnused() either sees this thread or this thread sees no transport.
// olinks moves on before a new transport is stored: a thread that finds the
// new transport also finds the new count, so a thread bound to the
// generation before never uses it.
class KaltrionUnitComms::Use {
public:
			Use(KaltrionUnitComms& g) : og(g){
				og.ousers.enter();
				ocomms = og.ocomms.load();
				if(ocomms && (tBinding.gate == &og) && (og.olinks.load() != tBinding.gen))
					ocomms = 0;
			}
			~Use(){ og.ousers.leave(); }
	BComms*		comms() const { return ocomms; }
private:
	KaltrionUnitComms&	og;
	BComms*			ocomms;
};

static const BError	errNoConnection(ErrorNotAvailable, "No connection");

KaltrionUnitComms::KaltrionUnitComms() : ocomms(0), olinks(0), ogeneration(0), odropping(0){
}

KaltrionUnitComms::~KaltrionUnitComms(){
}

void KaltrionUnitComms::attach(BComms* comms){
	waitDropped();

	// The transport is stored before the count moves on: a thread that reads
	// the new count also finds the new transport. olinks, which binds, moves
	// on before it (see Use).
	BMutexLock	lock(olock);
	olinks.store(ogeneration.value() + 1);
	ocomms.store(comms);
	oconnected = (comms != 0);
	ogeneration.increment();
}

BComms* KaltrionUnitComms::detach(){
	return detach(ogeneration.value());
}

BComms* KaltrionUnitComms::detach(BUInt gen){
	BMutexLock	lock(olock);
	BComms*		comms;

	if(gen != ogeneration.value())
		return 0;
	oconnected = false;
	if((comms = ocomms.exchange(0)))
		odropping.setValue(1);
	return comms;
}

BUInt KaltrionUnitComms::generation() const {
	return ogeneration.value();
}

void KaltrionUnitComms::dropped(){
	odropping.setValue(0);
}

void KaltrionUnitComms::waitDropped(){
	odropping.waitLessThanOrEqual(0);
}

void KaltrionUnitComms::waitUnused(){
	ousers.waitIdle();
}

void KaltrionUnitComms::waitAttached(BUInt gen){
	ogeneration.waitMoreThanOrEqual(gen + 1);
}

Bool KaltrionUnitComms::attached() const {
	return ocomms.load() != 0;
}

Bool KaltrionUnitComms::isConnected(){
	Use	use(*this);
	return use.comms() && use.comms()->isConnected();
}

BError KaltrionUnitComms::setTimeout(BTimeout timeout){
	Use	use(*this);

	otimeout = timeout;
	if(use.comms())
		return use.comms()->setTimeout(timeout);
	return BError();
}

Bool KaltrionUnitComms::packetMode(){
	Use	use(*this);
	return use.comms() && use.comms()->packetMode();
}

BUInt KaltrionUnitComms::writeAvailable(){
	Use	use(*this);
	return use.comms() ? use.comms()->writeAvailable() : 0;
}

BError KaltrionUnitComms::write(const void* data, BUInt nBytes, BUInt& nWritten){
	Use	use(*this);

	if(!use.comms()){
		nWritten = 0;
		return errNoConnection;
	}
	return use.comms()->write(data, nBytes, nWritten);
}

BError KaltrionUnitComms::writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten){
	Use	use(*this);

	if(!use.comms()){
		nWritten = 0;
		return errNoConnection;
	}
	return use.comms()->writeChunks(chunks, nChunks, nWritten);
}

BUInt KaltrionUnitComms::readAvailable(){
	Use	use(*this);
	return use.comms() ? use.comms()->readAvailable() : 0;
}

BError KaltrionUnitComms::read(void* data, BUInt nBytes, BUInt& nRead){
	Use	use(*this);

	if(!use.comms()){
		nRead = 0;
		return errNoConnection;
	}
	return use.comms()->read(data, nBytes, nRead);
}

BError KaltrionUnitComms::wait(BUInt eventSet, BTimeout timeout, BUInt count){
	Use	use(*this);

	if(!use.comms())
		return errNoConnection;
	return use.comms()->wait(eventSet, timeout, count);
}

// ---------------------------------------------------------------------------
// KaltrionUnit

std::atomic<int>	KaltrionUnit::blockNumChannels(16);
std::atomic<int>	KaltrionUnit::blockNumSamples(13);

KaltrionUnit::KaltrionUnit(Bool threaded, BUInt reqSize)
	: Kaltrion(threaded, reqSize), BTask("KaltrionUnit", 0, 1), otestWaitFailed(0),
	  odataBlock(0), odisconnecting(false), odataBlockSize(0), ochannelsNum(0), ostopping(false){
	const int	samples = blockNumSamples;
	BUInt		size = convertedBlockSize((samples > 0) ? BUInt(samples) : 0, blockNumChannels);

	// The buffer also takes whole 496-byte blocks that are passed through.
	if(size < sizeof(DataBlock))
		size = sizeof(DataBlock);
	if(!(odataBlock = static_cast<DataBlock*>(calloc(1, size)))){
		size = sizeof(DataBlock);
		odataBlock = static_cast<DataBlock*>(calloc(1, size));
	}
	odataBlockSize = odataBlock ? size : 0;

	setComms(&ocommsGate);
}

KaltrionUnit::~KaltrionUnit(){
	stop();
	disconnect();
	free(odataBlock);
	odataBlock = 0;
}

void KaltrionUnit::stop(){
	ostopping = true;
	disconnect();
	BTask::stop();
	ostopping = false;
}

void KaltrionUnit::run(){
	while(!stopRequested() && !ostopping){
		BError		err;
		const BUInt	gen = ocommsGate.generation();

		// A packet this thread has begun to read, and the answer to a request
		// it has read, belong to this transport: should disconnect() and
		// connect() replace it meanwhile, the rest of the packet must not be
		// read from the new connection (the reply to the connect's first call
		// would be taken for it) nor the answer written to it.
		KaltrionUnitComms::Bind	bind(ocommsGate, gen);

		// Without a transport the thread sleeps until connect() attaches
		// one: the reply to the first call is read at once.
		if(!ocommsGate.isConnected()){
			BTaskCancelScope	scope;
			ocommsGate.waitAttached(gen);
			continue;
		}

		if(!(err = ocommsGate.wait(BEventWaitAny, BTimeoutForever, 1))){
			while(!stopRequested() && !ostopping && ocommsGate.readAvailable())
				processRx();
			receiveDone();
			continue;
		}

		// The wait failed: a disconnect in progress has taken the transport
		// already (and a connect may have attached the next one); otherwise
		// the unit went away and this thread drops it.
		if(auto hook = otestWaitFailed.load())
			hook(*this);
		if(BComms* comms = ocommsGate.detach(gen)){
			// A caller waiting for a reply would otherwise wait out its time-out.
			dropComms(comms, BError(ErrorComms, "KaltrionUnit: Connection to the unit lost"));
			if(!odisconnecting && !ostopping)
				disconnected();
		}
	}
}

void KaltrionUnit::disconnected(){
}

void KaltrionUnit::sendDataServe1(const DataBlock&){
}

void KaltrionUnit::receiveDone(){
}

BComms* KaltrionUnit::createComms(BString device, BError& err){
	BString	prefix;
	BString	rest;

	if(device.len() < 8){
		err = BError(ErrorMisc, BString("Invalid device name: ") + device);
		return 0;
	}
	prefix = device.subString(0, 8);
	rest = device.subString(8, device.len() - 8);

	if(prefix == "vrexn://"){
		CommsNet*	comms = new CommsNet(1024, 1024);

		comms->init();
		comms->setTimeout(unitTimeout);
		err = comms->connect(rest, unitPort);
		return comms;
	}
	else if(prefix == "vrexs://"){
		CommsSerial*	comms = new CommsSerial();

		comms->setTimeout(unitTimeout);
		err = comms->connect(rest);
		return comms;
	}
	else if(prefix == "vrexu://"){
		CommsUsb*	comms = new CommsUsb();

		comms->setTimeout(unitTimeout);
		if((err = comms->connect(rest.retStr())))
			bDiagnosticPrintf(BDiagnosticOut, "Connect error: %d,%s\n", err.getNumber(), err.getString().retStr());
		return comms;
	}

	err = BError(ErrorMisc, BString("Invalid device name: ") + device);
	return 0;
}

BError KaltrionUnit::connect(BString device){
	BMutexLock	lock(olockConnect);
	BError		err;
	BComms*		comms;
	BUInt32		channel;

	disconnectLocked();
	odevice = device;
	odrops.restart();

	// Until identification has succeeded a failing transport is dropped by
	// the receive thread without reporting a lost unit: connect reports it.
	odisconnecting = true;

	if(!(comms = createComms(device, err)))
		return err;
	if(err){
		delete comms;
		return BError(ErrorMisc, "No connection\n");
	}

	// Calls of other threads read the time-out while they hold the call lock.
	// Taking it also lets a call that began on the old transport end before
	// the new one is attached: no call spans two transports.
	{
		BMutexLock	lockCall(olockCall);
		Kaltrion::setTimeout(unitTimeout);
	}
	comms->setTimeout(unitTimeout);
	ocommsGate.attach(comms);

	if((err = getNodeInfo(onodeInfo)) || (err = getInformation(oinfo))){
		disconnectLocked();
		return err;
	}

	ochannels.clear();
	ochannelsNum = 0;
	for(channel = 0; channel < oinfo.numChannels; channel++){
		ChannelConfig	channelConfig;

		if((err = getChannelConfig(channel, channelConfig))){
			disconnectLocked();
			return err;
		}
		ochannels.append(channelConfig);
		ochannelsNum = ochannels.size();
	}

	odisconnecting = false;
	return err;
}

void KaltrionUnit::disconnect(){
	BMutexLock	lock(olockConnect);
	disconnectLocked();
}

void KaltrionUnit::disconnectLocked(){
	BComms*	comms;

	odisconnecting = true;
	if((comms = ocommsGate.detach()))
		dropComms(comms, BError(ErrorNotAvailable, "No connection"));
	else
		ocommsGate.waitDropped();	// the receive thread is dropping a lost transport
	dataDropReport();
}

// For a transport just taken out of the gate: ends the call in flight with
// why, then wakes the threads blocked in the transport (its disconnect) and
// deletes it once the last has left.
void KaltrionUnit::dropComms(BComms* comms, const BError& why){
	packetAbort(why);
	comms->disconnect();
	ocommsGate.waitUnused();
	delete comms;
	ocommsGate.dropped();
}

BString KaltrionUnit::device(){
	return odevice;
}

BString KaltrionUnit::serialNumber(){
	return BString(onodeInfo.serialNumber, strnlen(onodeInfo.serialNumber, sizeof(onodeInfo.serialNumber)));
}

BUInt KaltrionUnit::numChannels(){
	return oinfo.numChannels;
}

BString KaltrionUnit::info(){
	BString	s;

	s.printf("Type: %d Api: %d FVer: %d.%d.%d", onodeInfo.hardwareVersion.type, int(onodeInfo.apiVersion),
		onodeInfo.softwareVersion.ver0, onodeInfo.softwareVersion.ver1, onodeInfo.softwareVersion.ver2);
	return s;
}

BError KaltrionUnit::setMeasurementConfig(const Bool& save, const MeasurementConfig& configMeasurement){
	BError	err;

	if(!(err = Kaltrion::setMeasurementConfig(save, configMeasurement)))
		oconfigMeasurement = configMeasurement;
	return err;
}

BError KaltrionUnit::setChannelConfig(const BUInt8& channelNumber, const ChannelConfig& channelConfig){
	BError	err;
	BUInt32	channel = channelNumber;

	if(!(err = Kaltrion::setChannelConfig(channel, channelConfig)) && (channelNumber < ochannels.size()))
		ochannels[channelNumber] = channelConfig;
	return err;
}

void KaltrionUnit::sendDataServe(const DataBlock& dataBlock){
	const int	channels = blockNumChannels;
	const int	samples = blockNumSamples;

	// A unit may stream hundreds of blocks a second: drops are counted and
	// reported once per run, not printed per block.
	if((channels < 0) || (ochannelsNum.load() < BUInt(channels))){
		odrops.add(KaltrionDropCount::ReasonChannels);
		return;
	}

	// The second test covers blocks that are malformed or do not fit the
	// buffer, which the geometry may have outgrown since it was made. A block
	// that is passed through unconverted carries at most the record's words.
	if((dataBlock.numSamples > samples) || convertBlock(dataBlock, odataBlock, odataBlockSize, channels) ||
		((dataBlock.type != DataType407k) && (dataBlock.type != DataTypeProc) &&
		 (BUInt(dataBlock.numChannels) * dataBlock.numSamples > DataBlockNumWords))){
		odrops.add(KaltrionDropCount::ReasonSamples);
		return;
	}

	sendDataServe1(*odataBlock);
}

BUInt KaltrionUnit::dataDropped(BString& reason){
	KaltrionDropCount::Reason	r = odrops.mostFrequent();

	reason = (r == KaltrionDropCount::ReasonNum) ? "" : KaltrionDropCount::text(r);
	return odrops.total();
}

void KaltrionUnit::dataDropReport(){
	odrops.report();
}

void KaltrionUnit::dataDropRestart(){
	odrops.restart();
}

BString channelTypeString(ChannelType type){
	switch(type){
	case ChannelTypeAnalogueIn:	return "Ain";
	case ChannelTypeAnalogueOut:	return "Aout";
	case ChannelTypeDigitalIn:	return "Din";
	case ChannelTypeDigitalOut:	return "Dout";
	default:			return "";
	}
}

BString sampleTypeString(SampleType type){
	switch(type){
	case SampleTypeBool:		return "Bool";
	case SampleTypeInt8:		return "Int8";
	case SampleTypeInt16:		return "Int16";
	case SampleTypeInt32:		return "Int32";
	case SampleTypeFloat32:		return "Float32";
	case SampleTypeFloat64:		return "Float64";
	default:			return "";
	}
}

}
