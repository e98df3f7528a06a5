/*******************************************************************************
 *	KaltrionUnits.cpp	Multi-unit manager: units, connection and facade
 *******************************************************************************
 */
#include "KaltrionUnits.h"
#include "BDiagnostic.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace KaltrionApi {

// Set only by the processing thread around its capture-end setMode(ModeIdle):
// that call is skipped when the application has changed the mode since.
static thread_local Bool	tCaptureEnd = false;
static thread_local BUInt	tCaptureEndEpoch = 0;

KaltrionUnit1::KaltrionUnit1(KaltrionUnits& manager, BString device, Bool threaded, BUInt reqSize)
	: KaltrionUnit(threaded, reqSize), omanager(manager), oenabled(false), oconnected(false),
	oorder(0), osource(0), omergeSource(0){
	odevice = device;
}

KaltrionUnit1::~KaltrionUnit1(){
	stop();
}

BString KaltrionUnit1::serialNumber(){
	return oserialNumber;
}

void KaltrionUnit1::setSerialNumber(BString serialNumber){
	oserialNumber = serialNumber;
}

void KaltrionUnit1::sendMessageServe(const BUInt32& source, const BString& message){
	omanager.sendMessageServe(source, message);
}

void KaltrionUnit1::disconnected(){
	omanager.disconnected();
}

void KaltrionUnit1::sendDataServe1(const DataBlock& dataBlock){
	if(dataBlock.type == DataTypeProc)
		omanager.sendDataProcQueue(dataBlock, omergeSource);
	else
		omanager.mergeBlock(dataBlock, omergeSource, true);
}

void KaltrionUnit1::receiveDone(){
	omanager.mergeFlush();
}

int unitSort(KaltrionUnit1*& u1, KaltrionUnit1*& u2){
	if(u1->oorder < u2->oorder)
		return -1;
	if(u1->oorder > u2->oorder)
		return 1;
	return 0;
}

KaltrionUnits::KaltrionUnits(Bool) : BTask("KaltrionUnits", 0, 1), olockUnits(BMutex::Normal),
	ounitMaster(-1), onumConnected(0), onumChannels(0), odataStreamNum(0), ofill(0),
	odataBlocksProcessNum(0), odataProcGap(false), odataProcOverruns(0), odataProcReported(0), otriggered(false), ostartSample(0), omergeChannels(0), ounitChannels(0),
	oinputMax(0), oinputTimeoutUs(1000000), otrigFirst(true), otrigPrev(0.0),
	opendingOverrun(false), ooverruns(0), ogateEpoch(0), orunEpoch(0), olimit(0), ooutLimit(0), ooutputMax(0), oinBase(0), oinBaseKnown(false), oinClosed(false),
	oprocGap(false), opool(0), owakeReason(WakeClear), oprocPending(0){
	olent[0] = olent[1] = 0;
	ooutGap[0] = ooutGap[1] = false;
	BMutexLock	lock(olockInput);
	limitsLocked();
}

KaltrionUnits::~KaltrionUnits(){
	BTask::stop();
	clear();

	// Blocks that a reader took off a stream with dataClear but never
	// released go with their pools.
	BMutexLock	lock(olockInput);
	BMutexLock	lockOutput(olockOutput);

	for(int s = 0; s < 2; s++){
		while(odetached[s].number()){
			KaltrionUnitsDataBlock*	b = odetached[s].queueGet();

			if(b->oinUse)
				b->oinUse--;
			if(!b->oinUse && !b->opool)
				delete b;
		}
	}
	delete opool;
	opool = 0;
	for(size_t i = 0; i < opoolsOld.size(); i++)
		delete opoolsOld[i];
	opoolsOld.clear();
}

void KaltrionUnits::run(){
	sendDataProcess();
}

void KaltrionUnits::disconnected(){
}

void KaltrionUnits::dataEvent(BUInt){
}

void KaltrionUnits::dataProcEvent(BUInt){
}

void KaltrionUnits::sendMessageServe(const BUInt32&, const BString&){
}

void KaltrionUnits::sendDataServe1(const DataBlock&){
}

KaltrionUnit1* KaltrionUnits::unitAt(BUInt u){
	if(u >= ounits.number())
		return 0;
	return ounits[int(u)];
}

// Units lock held: counts, channels, sources and merge geometry from the
// units' own marks, so that they stay true whatever changed the list.
void KaltrionUnits::recount(){
	BUInt	numConnected = 0;
	BUInt	numChannels = 0;
	BIter	i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		// The unit's blocks are placed by the source given here, whatever
		// source the unit itself was left with.
		u->omergeSource = u->oconnected ? u->osource : 0;
		if(!u->oconnected)
			continue;
		numConnected++;
		if(u->osource)
			numChannels += u->numChannels();
	}
	onumConnected = numConnected;
	onumChannels = numChannels;
	setGeometry();
}

void KaltrionUnits::setGeometry(){
	BUInt32	fill = 0;
	BUInt	maxSource = 0;
	BIter	i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		if(u->oconnected && u->osource && (u->osource <= 32)){
			fill |= BUInt32(1) << (u->osource - 1);
			if(u->osource > maxSource)
				maxSource = u->osource;
		}
	}

	const int	bn = KaltrionUnit::blockNumChannels;
	BMutexLock	lock(olockInput);

	geometryLocked(fill, (bn > 0) ? BUInt(bn) : 0, ((bn > 0) ? BUInt(bn) : 0) * maxSource);
}

// Input lock held: the merge's geometry. When it changes, what the merge holds
// is given up (it cannot complete in the new geometry), and the window and
// the block pool are sized afresh.
void KaltrionUnits::geometryLocked(BUInt32 fill, BUInt unitChannels, BUInt mergeChannels){
	if((fill == ofill) && (unitChannels == ounitChannels) && (mergeChannels == omergeChannels) && opool)
		return;
	giveUpIncoming();
	ofill = fill;
	ounitChannels = unitChannels;
	omergeChannels = mergeChannels;
	limitsLocked();
}

void KaltrionUnits::dataSetSources(BUInt32 fill, BUInt numChannels){
	const int	bn = KaltrionUnit::blockNumChannels;
	BMutexLock	lockUnits(olockUnits);
	BMutexLock	lock(olockInput);

	geometryLocked(fill, (bn > 0) ? BUInt(bn) : 0, numChannels);
	onumChannels = numChannels;
}

BUInt KaltrionUnits::dataNumChannels(){
	return omergeChannels;
}

BInt KaltrionUnits::dataChannelNumber(BUInt blockChannel){
	BMutexLock	lock(olockUnits);
	BUInt		bn = ounitChannels;
	BUInt		base = 0;
	BIter		i;

	if(!bn || (blockChannel >= omergeChannels))
		return -1;

	// Channel numbers count the connected units' configurations in list
	// order; the merged blocks place each unit by its source number.
	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		if(!u->oconnected)
			continue;
		if(u->osource == (blockChannel / bn) + 1)
			return ((blockChannel % bn) < u->numChannels()) ? BInt(base + blockChannel % bn) : -1;
		base += u->numChannels();
	}
	return -1;
}

BUInt KaltrionUnits::dataDropped(BString& reason){
	BMutexLock			lock(olockUnits);
	BUInt				counts[KaltrionDropCount::ReasonNum] = {};
	BUInt				total = 0;
	BUInt				most = 0;
	BIter				i;

	reason = "";
	for(int r = 0; r < KaltrionDropCount::ReasonNum; r++)
		counts[r] = odrops.count(KaltrionDropCount::Reason(r));
	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		for(int r = 0; r < KaltrionDropCount::ReasonNum; r++)
			counts[r] += ounits[i]->dropCount().count(KaltrionDropCount::Reason(r));
	}
	for(int r = 0; r < KaltrionDropCount::ReasonNum; r++){
		total += counts[r];
		if(counts[r] > most){
			most = counts[r];
			reason = KaltrionDropCount::text(KaltrionDropCount::Reason(r));
		}
	}
	return total;
}

void KaltrionUnits::dataDropReport(){
	BMutexLock	lock(olockUnits);
	dropReportLocked();
}

// Units lock held.
void KaltrionUnits::dropReportLocked(){
	BIter	i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i))
		ounits[i]->dataDropReport();
	odrops.report();
	procOverrunReport();
}

// Units lock held: a run starts. What the merge holds came before it (late
// blocks of an earlier run, blocks of a unit left running while the gate was
// closed): it is dropped, not passed to the run's streams.
void KaltrionUnits::runStartLocked(){
	BIter	i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i))
		ounits[i]->dataDropRestart();
	odrops.restart();

	BMutexLock	lock(olockInput);
	while(odataBlocksIn.number())
		odataBlocksFree.append(takeIncoming());
	oindex.clear();
	oinBaseKnown = false;
	while(odataBlocksProcess.number())
		odataBlocksFree.append(odataBlocksProcess.queueGet());
	oprocPending = 0;
	odataBlocksProcessNum.setValue(0);
	opendingOverrun = false;
	oprocGap = false;
	orunEpoch++;
}

void KaltrionUnits::dataSetTrigger(const MeasurementConfig& trigger){
	BMutexLock	lock(olockInput);
	olocalTrigger = trigger;
}

// Units lock held.
BError KaltrionUnits::addUnit(BString serialNumber, BString device){
	KaltrionUnit1*	u;

	if(ounits.number() >= maxUnits)
		return BError(ErrorResourceLimit, "KaltrionUnits::unitAdd: At most 32 units");

	u = new KaltrionUnit1(*this, device, true, 2048);
	u->setSerialNumber(serialNumber);
	u->setAddress(1, 2);
	u->oorder = ounits.number();
	ounits.append(u);
	return u->start();
}

BError KaltrionUnits::unitAdd(BString serialNumber, BString device){
	BMutexLock	lock(olockUnits);
	return addUnit(serialNumber, device);
}

BError KaltrionUnits::unitDelete(BString device){
	KaltrionUnit1*	gone = 0;
	{
		BMutexLock	lock(olockUnits);
		KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;
		BIter		i;

		for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
			if(ounits[i]->device() == device){
				gone = ounits[i];
				ounits.del(i);
				break;
			}
		}
		if(!gone)
			return BError(ErrorMisc, "Unit not found");

		ounitMaster = -1;
		if(master && (master != gone)){
			for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
				if(ounits[i] == master)
					ounitMaster = ounits.position(i);
			}
		}
		gone->oconnected = false;
		recount();
	}

	// Destroyed outside the lock: its receive thread may be in a hook that
	// takes the units lock.
	delete gone;
	return BError();
}

BError KaltrionUnits::unitSetOrder(BUInt u, BUInt order, Bool move){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	unit = unitAt(u);
	KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;
	BIter		i;

	if(!unit)
		return BError(ErrorMisc, "Unit number not present");

	if(move && (order < ounits.number())){
		KaltrionUnit1*	other = unitAt(order);

		if(unit->oorder < order)
			other->oorder--;
		else if(unit->oorder > order)
			other->oorder++;
	}
	unit->oorder = order;
	ounits.sort(unitSort);

	// The master index follows its unit.
	if(master){
		for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
			if(ounits[i] == master)
				ounitMaster = ounits.position(i);
		}
	}
	return BError();
}

BError KaltrionUnits::unitSetEnabled(BUInt u, Bool enable){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	unit = unitAt(u);
	BIter		i;

	if(!unit)
		return BError(ErrorMisc, "Unit number not present");

	// An empty serial number is not yet known: it names no physical unit.
	unit->oenabled = enable;
	if(enable && unit->serialNumber().len()){
		for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
			if((ounits[i] != unit) && (ounits[i]->serialNumber() == unit->serialNumber()))
				ounits[i]->oenabled = false;
		}
	}
	return BError();
}

KaltrionUnit1& KaltrionUnits::unit(BUInt u){
	KaltrionUnit1*	p = unitGet(u);

	if(!p){
		bDiagnostic(BDiagnosticErr, "Error: Unit number not present\n");
		exit(1);
	}
	return *p;
}

KaltrionUnit1& KaltrionUnits::unitMaster(){
	KaltrionUnit1*	p = 0;
	{
		BMutexLock	lock(olockUnits);
		if(ounitMaster >= 0)
			p = unitAt(ounitMaster);
	}
	if(!p){
		bDiagnostic(BDiagnosticErr, "Error: No master unit\n");
		exit(1);
	}
	return *p;
}

KaltrionUnit1* KaltrionUnits::unitGet(BUInt u){
	BMutexLock	lock(olockUnits);
	return unitAt(u);
}

BInt KaltrionUnits::unitMasterNum(){
	BMutexLock	lock(olockUnits);
	return ounitMaster;
}

BUInt KaltrionUnits::unitsNum(){
	BMutexLock	lock(olockUnits);
	return ounits.number();
}

BUInt KaltrionUnits::unitsConnectedNum(){
	return onumConnected;
}

Bool KaltrionUnits::unitsConnected(){
	return onumConnected != 0;
}

BUInt KaltrionUnits::numChannels(){
	return onumChannels;
}

BError KaltrionUnits::unitsFind(){
	BMutexLock			lock(olockUnits);
	BList<KaltrionUnitDevice>	devices;
	BIter				i;
	BIter				j;

	KaltrionUnit::findDevicesUsb(devices);
	KaltrionUnit::findDevicesNetwork(devices);

	for(devices.start(i); !devices.isEnd(i); devices.next(i)){
		BString		url = devices[i].device;
		Bool		found = false;
		BError		err;

		for(ounits.start(j); !ounits.isEnd(j); ounits.next(j)){
			if(ounits[j]->device() == url)
				found = true;
		}
		if(found)
			continue;

		if((err = addUnit(devices[i].serialNumber, url)))
			return err;
	}
	return BError();
}

// Units lock held.
void KaltrionUnits::disconnectAll(){
	BIter	i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		if(u->oconnected){
			u->disconnect();
			u->oconnected = false;
		}
		u->osource = 0;
	}
	ounitMaster = -1;
	recount();
}

BError KaltrionUnits::unitsConnect(){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;
	BUInt		nextSource = 1;
	BError		err;
	BIter		i;

	ounits.sort(unitSort);

	// Units still connected from before keep their source and their place
	// in the counts; the master stays if it is one of them.
	ounitMaster = -1;
	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		if(!u->oconnected)
			u->osource = 0;
		else if(u->osource >= nextSource)
			nextSource = u->osource + 1;
		if(u->oconnected && (u == master))
			ounitMaster = ounits.position(i);
	}
	recount();

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];
		NodeInfo	nodeInfo;
		Configuration	config;

		if(u->oconnected || !u->oenabled)
			continue;

		if(nextSource > maxUnits)
			return BError(ErrorResourceLimit, "KaltrionUnits::unitsConnect: At most 32 units");

		if((err = u->connect(u->device())))
			return err;
		if((err = u->getNodeInfo(nodeInfo))){
			u->disconnect();
			return err;
		}
		u->setSerialNumber(BString(nodeInfo.serialNumber, strnlen(nodeInfo.serialNumber, sizeof(nodeInfo.serialNumber))));

		if(nodeInfo.apiVersion > u->getApiVersion()){
			BString	serial = u->serialNumber();

			u->disconnect();
			disconnectAll();
			return BError(ErrorApiVersion, BString("Unit: ") + serial + " has future API, please update the host software");
		}
		if(nodeInfo.apiVersion < u->getApiVersion()){
			u->oconnected = true;
			if(ounitMaster < 0)
				ounitMaster = ounits.position(i);
			recount();
			return BError(ErrorWarning, BString("Unit: ") + u->serialNumber() + " has old API, please update the unit's firmware or use older host software");
		}

		if((err = u->getConfig(config))){
			u->disconnect();
			return err;
		}
		config.source = nextSource;
		u->osource = nextSource++;

		if(ounits.number() > 1){
			if((err = u->Kaltrion::setConfig(config))){
				u->osource = 0;
				u->disconnect();
				return err;
			}
		}

		u->oconnected = true;
		if(ounitMaster < 0)
			ounitMaster = ounits.position(i);
		recount();
	}
	return BError();
}

BError KaltrionUnits::unitsDisconnect(){
	{
		BMutexLock	lock(olockUnits);

		disconnectAll();
	}
	dataWake(WakeDisconnect);
	return BError();
}

void KaltrionUnits::clear(){
	BList<KaltrionUnit1*>	gone;
	{
		BMutexLock	lock(olockUnits);
		gone = ounits;
		ounits.clear();
		ounitMaster = -1;
		recount();
	}

	BIter	i;
	for(gone.start(i); !gone.isEnd(i); gone.next(i))
		delete gone[i];

	odrops.report();
	procOverrunReport();
	dataClear();
}

/*******************************************************************************
 *	Facade
 *******************************************************************************
 */
#define MASTER_OR_FAIL(m)	KaltrionUnit1* m = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0; \
				if(!m) return BError(ErrorMisc, "No master unit set")

BError KaltrionUnits::getNodeInfo(NodeInfo& nodeInfo){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getNodeInfo(nodeInfo);
}

BError KaltrionUnits::login(const BString& userid, const BString& password){
	BMutexLock	lock(olockUnits);
	BError		err;
	BIter		i;

	if(!onumConnected)
		return BError(ErrorMisc, "Not connected");
	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->login(userid, password)))
			return err;
	}
	return err;
}

BError KaltrionUnits::logout(){
	BMutexLock	lock(olockUnits);
	BError		err;
	BIter		i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->logout()))
			return err;
	}
	return err;
}

BError KaltrionUnits::changePassword(const BString& userid, const BString& oldPassword, const BString& newPassword){
	BMutexLock	lock(olockUnits);
	BError		err;
	BIter		i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->changePassword(userid, oldPassword, newPassword)))
			return err;
	}
	return err;
}

void KaltrionUnits::gateSet(Bool open){
	BMutexLock	lock(olockGate);

	ogateEpoch++;
	oprocEnable.set(open);
	odataBlocksProcessNum.wake();
}

Bool KaltrionUnits::gateCloseIf(BUInt epoch){
	BMutexLock	lock(olockGate);

	if(ogateEpoch.load() != epoch)
		return false;
	oprocEnable.set(false);
	return true;
}

BError KaltrionUnits::setMode(const Mode& mode){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;
	BError		err;
	BIter		i;

	const Bool	run = (mode == ModeRun) || (mode == ModeDemo1);

	// The capture end of the processing thread does not idle a run that the
	// application started (or any mode it set) after that capture ended.
	if(tCaptureEnd && (ogateEpoch.load() != tCaptureEndEpoch))
		return BError();

	dropReportLocked();
	if(run)
		runStartLocked();
	{
		BMutexLock	lockInput(olockInput);
		otriggered = false;
		ostartSample = 0;
	}
	gateSet(run);

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (ounits[i] != master) && (err = ounits[i]->setMode(mode)))
			return err;
	}
	if(onumConnected > 1)
		delayUs(100000);
	if(!master)
		return BError(ErrorMisc, "No master unit set");
	return master->setMode(mode);
}

BError KaltrionUnits::getStatus(NodeStatus& nodeStatus){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getStatus(nodeStatus);
}

void KaltrionUnits::sendTime(const BTimeUs& time){
	BMutexLock	lock(olockUnits);
	BIter		i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected)
			ounits[i]->sendTime(time);
	}
}

BError KaltrionUnits::getInformation(Information& info){
	BMutexLock	lock(olockUnits);
	BError		err;
	MASTER_OR_FAIL(m);

	// From 16 units on the count does not fit the record's 8 bits: it
	// saturates rather than wraps (a wrapped count reads as no channels).
	if(!(err = m->getInformation(info)))
		info.numChannels = BUInt8((onumChannels.load() > 255) ? 255 : onumChannels.load());
	return err;
}

BError KaltrionUnits::getInfoBlock(InfoBlock& infoBlock){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getInfoBlock(infoBlock);
}

// Units lock held.
BError KaltrionUnits::channelOwner(BUInt g, KaltrionUnit1*& owner, BUInt& local, BUInt& k){
	BUInt	base = 0;
	BIter	i;

	owner = 0;
	k = 0;
	if(ounitMaster < 0)
		return BError(ErrorMisc, "No master unit set");
	if(g >= onumChannels)
		return BError(ErrorMisc, "Channel number out of range");

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];
		BUInt		n;

		if(!u->oconnected)
			continue;
		n = u->numChannels();
		if(g < base + n){
			owner = u;
			local = g - base;
			return BError();
		}
		base += n;
		k++;
	}
	return BError(ErrorMisc, "Channel number out of range");
}

BError KaltrionUnits::getChannelConfig(const BUInt8& channelNumber, ChannelConfig& channelConfig){
	return getChannelConfigAt(channelNumber, channelConfig);
}

BError KaltrionUnits::getChannelConfigAt(BUInt channelNumber, ChannelConfig& channelConfig, BString* unitId){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	owner;
	BUInt		local = 0;
	BUInt		k = 0;
	BError		err;
	char		id[sizeof(channelConfig.id) + 16];

	if((err = channelOwner(channelNumber, owner, local, k)))
		return err;
	if((err = owner->getChannelConfig(BUInt32(local), channelConfig)))
		return err;
	if(unitId)
		*unitId = recordText(channelConfig.id);

	snprintf(id, sizeof(id), "U%u.%.*s", k, int(strnlen(channelConfig.id, sizeof(channelConfig.id))), channelConfig.id);
	// At most 15 characters, so that the field ends in a zero.
	size_t	len = strnlen(id, sizeof(channelConfig.id) - 1);
	memset(channelConfig.id, 0, sizeof(channelConfig.id));
	memcpy(channelConfig.id, id, len);
	return err;
}

BError KaltrionUnits::setChannelConfig(const BUInt8& channelNumber, const ChannelConfig& channelConfig){
	return setChannelConfigAt(channelNumber, channelConfig);
}

BError KaltrionUnits::setChannelConfigAt(BUInt channelNumber, const ChannelConfig& channelConfig){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	owner;
	BUInt		local = 0;
	BUInt		k = 0;
	BError		err;

	if((err = channelOwner(channelNumber, owner, local, k)))
		return err;
	return owner->setChannelConfig(BUInt8(local), channelConfig);
}

BError KaltrionUnits::getConfig(Configuration& config){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getConfig(config);
}

BError KaltrionUnits::setConfig(const Configuration& config){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;
	Configuration	c = config;
	BUInt		n = onumConnected;
	BError		err;
	BIter		i;

	if(n > 1)
		c.digitalMode = DigitalModeSyncSlave;
	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		KaltrionUnit1*	u = ounits[i];

		if(!u->oconnected || (u == master))
			continue;
		c.source = BUInt8(u->osource);
		if((err = u->Kaltrion::setConfig(c)))
			return err;
	}
	if(!master)
		return BError(ErrorMisc, "No master unit set");
	c.source = BUInt8(master->osource);
	if(n > 1)
		c.digitalMode = DigitalModeSyncMaster;
	return master->Kaltrion::setConfig(c);
}

BError KaltrionUnits::getMeasurementConfig(const Bool& saved, MeasurementConfig& measurement){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getMeasurementConfig(saved, measurement);
}

BError KaltrionUnits::setMeasurementConfig(const Bool& save, const MeasurementConfig& measurement){
	BMutexLock		lock(olockUnits);
	MeasurementConfig	m = measurement;
	MeasurementConfig	local = measurement;
	BError			err;
	BIter			i;

	if(onumConnected < 2){
		local.triggerMode = TriggerModeOff;
	}
	else if(measurement.triggerMode != TriggerModeOff){
		// The host searches the merged blocks: the channel must be one of them.
		if(measurement.triggerChannel >= onumChannels)
			return BError(ErrorParam, "KaltrionUnits::setMeasurementConfig: Trigger channel out of range");
		m.measureMode = MeasureModeContinuous;
		m.triggerMode = TriggerModeOff;
		m.numSamples0 = m.numSamples1 = m.numSamples2 = 0;
	}
	{
		BMutexLock	lockInput(olockInput);
		olocalTrigger = local;
	}

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->setMeasurementConfig(save, m)))
			return err;
	}
	return err;
}

BError KaltrionUnits::sendDataEnable(const DataSend& dataSend){
	BMutexLock	lock(olockUnits);
	BError		err;
	BIter		i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->sendDataEnable(BUInt8(dataSend))))
			return err;
	}
	return err;
}

BError KaltrionUnits::getAwgConfig(const Bool& saved, AwgConfig& awgConfig){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->getAwgConfig(saved, awgConfig);
}

BError KaltrionUnits::setAwgConfig(const Bool& save, const AwgConfig& awgConfig){
	BMutexLock	lock(olockUnits);
	MASTER_OR_FAIL(m);
	return m->setAwgConfig(save, awgConfig);
}

BError KaltrionUnits::alarmsClear(const BUInt32& bits){
	BMutexLock	lock(olockUnits);
	BError		err;
	BIter		i;

	for(ounits.start(i); !ounits.isEnd(i); ounits.next(i)){
		if(ounits[i]->oconnected && (err = ounits[i]->alarmsClear(bits)))
			return err;
	}
	return err;
}

void KaltrionUnits::sendMessage(BUInt32& source, BString& message){
	BMutexLock	lock(olockUnits);
	KaltrionUnit1*	master = (ounitMaster >= 0) ? unitAt(ounitMaster) : 0;

	if(master)
		master->sendMessage(source, message);
}

// Processing thread, no lock held: the capture has ended with the gate epoch
// given; idle the units unless the application has set a mode since.
void KaltrionUnits::captureEndIdle(BUInt epoch){
	tCaptureEnd = true;
	tCaptureEndEpoch = epoch;
	setMode(ModeIdle);
	tCaptureEnd = false;
}

}
