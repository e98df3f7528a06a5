/*******************************************************************************
 *	Control.cpp	kaltrion-cmd's controller
 *******************************************************************************
 */
#include "Control.h"
#include "BDebug.h"
#include "BTask.h"
#include "Dfu.h"
#include "KaltrionUnit.h"
#include <stdio.h>
#include <string.h>
#include <time.h>

using namespace KaltrionApi;

namespace KaltrionCmd {

static const BUInt	firmwareHardwareType = 0x21;

BString versionString(BUInt32 version, int num){
	BString	s;

	if(num == 3)
		s.printf("%u.%u.%u", (version >> 8) & 0xFF, (version >> 16) & 0xFF, (version >> 24) & 0xFF);
	else
		s.printf("%u.%u", (version >> 8) & 0xFF, (version >> 16) & 0xFF);
	return s;
}

static BUInt32 versionWord(const Version& v){
	return BUInt32(v.type) | (BUInt32(v.ver0) << 8) | (BUInt32(v.ver1) << 16) | (BUInt32(v.ver2) << 24);
}

Control::Control() : KaltrionUnits(true), overbose(false), ocapturing(false), ostatus(0), odataTimeout(0),
	ofileWriting(false), ounitLost(false), oblocks(0), olastBlockUs(0), osamples(0), omissing(0), orepeated(0),
	onextSequence(0), osequenceKnown(false){
}

Control::~Control(){
	// The processing thread writes odataFile and the receive threads call our
	// hooks: both must be gone before this object's members are.
	BTask::stop();
	clear();
	odataFile.close();
}

BError Control::init(){
	omeasurementConfig.measureMode = MeasureModeOneShot;
	omeasurementConfig.triggerMode = TriggerModeOff;
	omeasurementConfig.triggerConfig = TriggerConfig(0);
	omeasurementConfig.triggerChannel = 0;
	omeasurementConfig.triggerLevel = 0.0;
	omeasurementConfig.triggerDelay = 0;
	omeasurementConfig.sampleRate = 8000.0;
	omeasurementConfig.numSamples0 = 1000;
	omeasurementConfig.numSamples1 = 0;
	omeasurementConfig.numSamples2 = 0;
	omeasurementConfig.measurePeriod = 0;
	ostatus = 0;
	return BError();
}

BError Control::info(){
	BError	err;

	if(!unitsNum())
		return BError(ErrorMisc, "Control::info: No unit");
	if((err = unit(0).getInformation(oinformation)))
		return err;

	const NodeInfo&	n = oinformation.nodeInfo;
	char		serial[sizeof(n.serialNumber) + 1];

	memcpy(serial, n.serialNumber, sizeof(n.serialNumber));
	serial[sizeof(n.serialNumber)] = 0;

	printf("ApiVersion:       %d\n", int(n.apiVersion));
	printf("HardwareType:     %d\n", n.hardwareVersion.type);
	printf("HardwareVersion:  %d.%d.%d\n", n.hardwareVersion.ver0, n.hardwareVersion.ver1, n.hardwareVersion.ver2);
	printf("FpgaVersion:      %d.%d.%d\n", n.fpgaVersion.ver0, n.fpgaVersion.ver1, n.fpgaVersion.ver2);
	printf("SoftwareVersion:  %d.%d.%d\n", n.softwareVersion.ver0, n.softwareVersion.ver1, n.softwareVersion.ver2);
	printf("Serial Number:    %s\n", serial);
	printf("NumChannels:      %u\n", unsigned(oinformation.numChannels));
	return err;
}

BError Control::update(){
	BError	err;

	if((err = getNodeInfo(onodeInfo)))
		return err;
	if((err = getInformation(oinformation)))
		return err;
	if((err = getConfig(oconfig)))
		return err;

	// The record's 8-bit count saturates from 16 units on: the manager's own
	// count holds every channel.
	ochannelConfigs.clear();
	for(BUInt c = 0, n = numChannels(); c < n; c++){
		ChannelConfig	channelConfig;

		if((err = getChannelConfigAt(c, channelConfig)))
			return err;
		ochannelConfigs.push_back(channelConfig);
	}
	return err;
}

// The channel list of the merged blocks: at each of their channels the
// configuration of the unit channel that lies there, or an empty one
// numbered after it where a unit holds fewer configurations.
void Control::blockChannels(std::vector<ChannelConfig>& channels){
	BUInt	n = dataNumChannels();

	channels.clear();
	for(BUInt b = 0; b < n; b++){
		BInt		g = dataChannelNumber(b);
		ChannelConfig	c;

		if((g >= 0) && (BUInt(g) < ochannelConfigs.size()))
			c = ochannelConfigs[g];
		else
			c.number = BUInt8(b);
		channels.push_back(c);
	}
}

BError Control::measureStart(){
	BError	err;

	ounitLost = false;
	oblocks = 0;
	olockFile.lock();
	ofileError.clear();
	ofileWriting = false;
	osamples = 0;
	omissing = 0;
	orepeated = 0;
	onextSequence = 0;
	osequenceKnown = false;
	olockFile.unlock();

	if(ofileName.len()){
		InfoBlock			infoBlock;
		std::vector<ChannelConfig>	channels;

		if((err = getInfoBlock(infoBlock)))
			return err;

		// The header describes the merged blocks (16 channels per unit), not
		// the channel configurations the units hold: a unit may hold more.
		blockChannels(channels);
		infoBlock.numChannels = BUInt16(channels.size());

		if((err = odataFile.open(ofileName, "w", ofileFormat)))
			return BError(1, BString("Cannot open file: ") + ofileName + ": " + err.getString());
		if((err = odataFile.writeInfo(infoBlock, channels))){
			odataFile.close();
			return err;
		}
		olockFile.lock();
		ofileWriting = true;
		olockFile.unlock();
	}

	// A unit left running by an earlier program would end this capture with
	// the last block of its old run, which it sends after its answer to
	// ModeIdle: a running unit is stopped, that block is waited for, and
	// what it sent is dropped. An idle unit sends nothing: no wait.
	NodeStatus	status;
	BUInt		ends = dataRunEnds();

	if((err = getStatus(status)))
		return err;
	if((err = setMode(ModeIdle)))
		return err;
	if(status.status & StatusRun)
		dataWaitRunEnds(ends + unitsConnectedNum(), runEndWait());
	dataClear();

	if((err = sendDataEnable(DataSendRaw)))
		return err;
	if((err = setMeasurementConfig(false, omeasurementConfig)))
		return err;
	dataSetNumStreams(1);
	ocapturing = true;
	return setMode(ModeRun);
}

double Control::dataTimeout() const {
	double	rate = omeasurementConfig.sampleRate;
	double	t = 5.0;

	if(odataTimeout > 0)
		return odataTimeout;
	// A few block periods on top of a fixed margin, so slow sample rates
	// are not taken for a silent unit.
	if(rate > 0)
		t += 3.0 * KaltrionUnit::blockNumSamples.load() / rate;
	else
		t += 60.0;
	return t;
}

// How long a unit found running may take to send the block that ends its
// run: a little more than a block of the rate it runs at (read from it),
// at most 10 s.
BTimeout Control::runEndWait(){
	MeasurementConfig	m;
	double			t = 1.0;

	if(!getMeasurementConfig(false, m) && (m.sampleRate > 0))
		t = 0.5 + 2.0 * KaltrionUnit::blockNumSamples.load() / m.sampleRate;
	return BTimeout(1e6 * ((t < 10.0) ? t : 10.0));
}

// Main thread: sleeps until dataEvent or a hook reports something (oevents),
// or until the next time-out is due; no polling.
BError Control::waitEnd(){
	const BUInt64	checkPeriodUs = 5000000;
	const BUInt64	timeoutUs = BUInt64(dataTimeout() * 1e6);
	BUInt64		lastCheck = bMonotonicUs();
	Bool		trigger = (omeasurementConfig.triggerMode != TriggerModeOff);
	BError		err;

	olastBlockUs = lastCheck;
	while(ocapturing){
		// Read before the state it guards: a change after this ends the wait below.
		int	events = oevents.value();

		olockFile.lock();
		err = ofileError;
		olockFile.unlock();
		if(err){
			ocapturing = false;
			setMode(ModeIdle);
			return BError(err.getNumber(), BString("Cannot write file: ") + err.getString());
		}

		if(ounitLost){
			// Blocks received before the loss may still be on their way
			// through the processing thread: they are written first.
			dataWaitSettled(3000000);
			if(!ocapturing)
				break;
			ocapturing = false;
			return BError(ErrorNotAvailable, "Unit disconnected during the capture");
		}

		BUInt64	now = bMonotonicUs();
		BUInt64	due;

		if(!trigger){
			BUInt64	last = olastBlockUs;

			due = last + timeoutUs;
			if(now >= due){
				BString	reason;
				BUInt	dropped = dataDropped(reason);
				int	silent = int((now - last) / 1000000);

				ocapturing = false;
				if(dropped && !oblocks)
					return BError(ErrorData, BString::convert(dropped) + " blocks arrived from the unit and were all dropped: " + reason);
				if(dropped)
					return BError(ErrorData, BString("No usable data from the unit for ") + BString::convert(silent)
						+ " s: " + BString::convert(dropped) + " blocks arrived and were dropped: " + reason);
				return BError(ErrorTimeout, BString("No data from the unit for ") + BString::convert(silent) + " s");
			}
		}
		else {
			// A triggered capture may legitimately wait long; only make
			// sure that the unit still answers.
			due = lastCheck + checkPeriodUs;
			if(now >= due){
				NodeStatus	status;

				if((err = getStatus(status))){
					ocapturing = false;
					return BError(err.getNumber(), BString("Unit not answering: ") + err.getString());
				}
				lastCheck = bMonotonicUs();
				continue;
			}
		}

		BUInt64	wait = due - now;

		oevents.waitMoreThanOrEqual(events + 1, false, BTimeout((wait < 1000000000) ? wait : 1000000000));
	}
	return BError();
}

// Main thread, after the capture has ended: what came against what was asked.
BError Control::checkCapture(){
	BUInt64	samples;
	BUInt64	missing;
	BUInt64	repeated;
	BString	reason;
	BUInt	dropped = dataDropped(reason);
	Bool	counted = (omeasurementConfig.measureMode == MeasureModeOneShot);
	BUInt64	asked = omeasurementConfig.numSamples0;
	BString	what;

	olockFile.lock();
	samples = osamples;
	missing = omissing;
	repeated = orepeated;
	olockFile.unlock();

	if((!counted || (samples == asked)) && !missing && !repeated)
		return BError();

	what = BString("Capture does not match the request: ") + samples + " samples";
	if(counted)
		what = what + " of " + asked + " asked";
	if(missing)
		what = what + ", " + missing + " blocks missing";
	if(repeated)
		what = what + ", " + repeated + " blocks repeated or out of order";
	if(dropped)
		what = what + "; " + dropped + " blocks arrived from the unit and were dropped: " + reason;
	return BError(ErrorData, what);
}

BError Control::measureWait(){
	BError	err;
	BError	e;

	err = waitEnd();
	if(!err)
		err = checkCapture();

	// From here on dataEvent leaves the file alone.
	olockFile.lock();
	Bool	open = ofileWriting;
	ofileWriting = false;
	if(!err && ofileError)
		err = BError(ofileError.getNumber(), BString("Cannot write file: ") + ofileError.getString());
	olockFile.unlock();

	if(open || odataFile.isOpen()){
		if((e = odataFile.finish()) && !err)
			err = BError(e.getNumber(), BString("Cannot finish file: ") + e.getString());
		if((e = odataFile.close()) && !err)
			err = BError(e.getNumber(), BString("Cannot close file: ") + e.getString());
	}
	return err;
}

BError Control::measureStop(){
	ocapturing = false;
	return setMode(ModeIdle);
}

// Processing thread, olockFile held: the block's samples and sequence number.
void Control::checkBlock(const DataBlock& block){
	BInt32	step = BInt32(block.sequence - onextSequence);

	osamples += block.numSamples;
	if(osequenceKnown){
		if(step > 0)
			omissing += BUInt32(step);
		else if(step < 0)
			orepeated++;
	}
	onextSequence = block.sequence + 1;

	// Blocks between two triggered segments are left out by the trigger: the
	// next segment may start at any sequence number.
	osequenceKnown = !(block.status & StatusEnd0);
}

void Control::dataEvent(BUInt){
	// Progress over the whole process, not one capture.
	static double	startTime = 0.0;
	static BUInt64	total = 0;
	DataBlock*	blocks[64];
	BUInt		n;
	Bool		ended = false;
	Bool		failed = false;		///< A write failed

	if(startTime == 0.0)
		startTime = getTime();

	// The blocks on the stream are taken and given back in batches: one round
	// of the manager's locks for many blocks.
	while((n = dataReadBatch(0, blocks, 64))){
		// What waits behind this batch tells the file whether it falls behind.
		BUInt	waiting = dataAvailable(0);

		olockFile.lock();
		odataFile.setBacklog((waiting > n) ? waiting - n : 0);
		olockFile.unlock();

		for(BUInt i = 0; i < n; i++){
			DataBlock*	block = blocks[i];

			ostatus |= block->status;
			total += block->numSamples;
			if(block->numSamples && (total % 130000) == 0){
				const BFloat32*	values = dataBlockValues(block);
				double		dt = getTime() - startTime;

				printf("Control::dataEvent: len: %d rate: %f %f %f\n", int(block->numSamples),
					dt > 0 ? double(total) / dt : 0.0, (block->numChannels > 0) ? values[0] : 0.0f,
					(block->numChannels > 1) ? values[1] : 0.0f);
			}

			olockFile.lock();
			checkBlock(*block);
			if(ofileWriting && !ofileError){
				BError	err = odataFile.writeData(*block);

				if(err){
					ofileError = err;
					failed = true;
				}
			}
			olockFile.unlock();

			oblocks++;
			if(!(block->status & StatusRun))
				ended = true;
		}
		dataDoneBatch(0, n);
		olastBlockUs = bMonotonicUs();
	}

	// The main thread wakes only for what it acts on: the end of the run or
	// a file error.
	if(ended)
		ocapturing = false;
	if(ended || failed)
		oevents.increment();
}

void Control::disconnected(){
	ounitLost = true;
	oevents.increment();
}

BError Control::flash(Bool program){
	BError				err;
	Dfu				dfu;
	BList<KaltrionUnitDevice>	devices;
	KaltrionUnit			unit(false, 2048);
	BString				version;
	const BString			noUnits = "Error: no DFU or Kaltrion units present on the USB bus\n";

	if(program){
		if((err = dfu.checkFile(ofileName, firmwareHardwareType, version)))
			return err;
	}
	dfu.setVerbose(overbose);

	if(dfu.find()){
		NodeInfo	nodeInfo;

		if(KaltrionUnit::findDevicesUsb(devices) || (devices.number() == 0))
			return BError(1, noUnits);
		if(unit.connect(devices[0].device))
			return BError(1, noUnits);
		if(unit.getNodeInfo(nodeInfo))
			return BError(1, noUnits);

		printf("Updating existing: %s Kaltrion system with: %s\n",
			versionString(versionWord(nodeInfo.softwareVersion), 3).retStr(), version.retStr());
		fflush(stdout);

		if((err = dfu.restartUnit(unit)))
			return err;
	}

	if((err = dfu.open()))
		return err;
	if(program){
		if((err = dfu.upload(ofileName, firmwareHardwareType)))
			return err;
	}
	return dfu.close();
}

int Control::sendDebugMessageServe(BString str){
	printf("Control::sendDebugMessageServe: '%s'\n", str.retStr());
	return 0;
}

}
