// The multi-unit manager against simulated units on loopback addresses of
// their own: connection, facade, a whole capture with every value checked,
// the API-version rules, a unit lost mid-capture and the host trigger.
#include "KaltrionUnits.h"
#include "SimUnit.h"
#include "ScriptedUnit.h"
#include "BTask.h"
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

// Each test program takes a 127.x.0.0/24 of its own (another one when a
// unit's address is taken by a program running at the same time).
int simNet = 40 + getpid() % 150;

std::string simAddress(int k){
	return "127." + std::to_string(simNet) + ".0." + std::to_string(2 + k);
}

struct Sims {
	std::vector<std::unique_ptr<SimUnit>>	units;

	// One unit per entry: its API version and the data blocks after which it
	// drops its connection (0: never).
	Sims(std::vector<BUInt32> apiVersions, std::vector<BUInt> disconnectAfter = {}, BUInt source = 1){
		BError	err;

		for(int attempt = 0; attempt < 20; attempt++){
			err = BError();
			units.clear();
			for(size_t k = 0; !err && (k < apiVersions.size()); k++){
				SimOptions	o;

				o.address = simAddress(k);
				o.pty = false;
				o.serialNumber = "SIM000" + std::to_string(k + 1);
				o.apiVersion = apiVersions[k];
				o.source = source;
				if(k < disconnectAfter.size())
					o.disconnectAfter = disconnectAfter[k];
				units.emplace_back(new SimUnit(o));
				err = units.back()->start();
			}
			if(!err)
				break;
			simNet = 40 + (simNet - 40 + 37) % 200;
		}
		EXPECT_FALSE(err) << err.getString().retStr();
	}
};

class Units : public KaltrionUnits {
public:
	~Units(){
		stop();
		clear();
	}
	void	disconnected(){ odisconnected++; }

	// Adds and enables one unit per simulated unit, in order.
	void	addAll(size_t n){
		for(size_t k = 0; k < n; k++){
			ASSERT_FALSE(unitAdd("", ("vrexn://" + simAddress(k)).c_str()));
			ASSERT_FALSE(unitSetEnabled(k, true));
		}
	}

	std::atomic<int>	odisconnected{0};
};

struct Block {
	BUInt32		sequence;
	BUInt16		status;
	BUInt		numChannels;
	BUInt		numSamples;
	std::vector<float> data;
};

// Reads stream 0 until a block without StatusRun or the time-out.
std::vector<Block> capture(KaltrionUnits& u, BTimeout timeoutUs = 20000000){
	std::vector<Block>	r;

	while(!u.dataWait(0, timeoutUs)){
		DataBlock*	b = u.dataRead(0);
		Block		g;

		g.sequence = b->sequence;
		g.status = b->status;
		g.numChannels = b->numChannels;
		g.numSamples = b->numSamples;
		g.data.assign(dataBlockValues(b), dataBlockValues(b) + b->numChannels * b->numSamples);
		r.push_back(g);
		u.dataDone(0);
		if(!(g.status & StatusRun))
			break;
	}
	return r;
}

// The value a unit of that source sends on channel c (0..15) of sample n.
float expected(BUInt source, BUInt64 n, BUInt c){
	if(c < 8)
		return simSampleValue(source, n, c);
	return (simDigitalWord(n) & (1u << (c - 8))) ? 1.0f : 0.0f;
}

MeasurementConfig plainRun(BUInt numSamples2){
	MeasurementConfig	m;

	m.measureMode = MeasureModeOneShot;
	m.sampleRate = 1000;
	m.numSamples2 = numSamples2;
	m.numSamplesBlock = 13;
	return m;
}

}

class UnitsCapture : public testing::TestWithParam<int> {};

// A capture of 20 blocks whose merged blocks carry 16 channels per unit, every
// value checked against what each unit sent.
TEST_P(UnitsCapture, EveryValueOfEveryUnit){
	const BUInt	n = GetParam();
	Sims		sims(std::vector<BUInt32>(n, 2));
	Units		u;

	u.addAll(n);
	ASSERT_FALSE(u.unitsConnect());
	EXPECT_EQ(u.unitsConnectedNum(), n);
	EXPECT_EQ(u.numChannels(), 16 * n);
	EXPECT_EQ(u.unitMasterNum(), 0);
	for(BUInt k = 0; k < n; k++)
		EXPECT_EQ(u.unit(k).osource, k + 1);

	ASSERT_FALSE(u.setMeasurementConfig(false, plainRun(260)));
	ASSERT_FALSE(u.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	ASSERT_FALSE(u.setMode(ModeRun));

	std::vector<Block> got = capture(u);
	BUInt samples = 0;
	ASSERT_EQ(got.size(), 20u);
	for(size_t b = 0; b < got.size(); b++){
		const Block& g = got[b];

		ASSERT_EQ(g.sequence, b);
		ASSERT_EQ(g.numChannels, 16 * n);
		ASSERT_EQ(g.numSamples, 13u);
		EXPECT_FALSE(g.status & StatusDataOverrun);
		EXPECT_EQ(bool(g.status & StatusRun), b + 1 < got.size());
		for(BUInt s = 0; s < g.numSamples; s++){
			BUInt64 sample = BUInt64(g.sequence) * 13 + s;
			for(BUInt source = 1; source <= n; source++)
				for(BUInt c = 0; c < 16; c++)
					ASSERT_EQ(g.data[s * g.numChannels + 16 * (source - 1) + c], expected(source, sample, c))
						<< "block " << b << " sample " << s << " source " << source << " channel " << c;
		}
		samples += g.numSamples;
	}
	EXPECT_EQ(samples, 260u);
	EXPECT_EQ(u.dataOverruns(), 0u);
	EXPECT_FALSE(u.unitsDisconnect());
	EXPECT_EQ(u.unitsConnectedNum(), 0u);
	EXPECT_EQ(u.numChannels(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Units, UnitsCapture, testing::Values(2, 3));

TEST(Units, NewerApiDisconnectsAll){
	Sims		sims({ 2, 3, 2 });
	Units		u;

	u.addAll(3);
	BError err = u.unitsConnect();
	EXPECT_EQ(err.getNumber(), ErrorApiVersion);
	EXPECT_EQ(err.getString(), "Unit: SIM0002 has future API, please update the host software");
	EXPECT_EQ(u.unitsConnectedNum(), 0u);
	EXPECT_EQ(u.numChannels(), 0u);
	EXPECT_EQ(u.unitMasterNum(), -1);
	for(BUInt k = 0; k < 3; k++)
		EXPECT_FALSE(u.unit(k).oconnected);
	NodeInfo info;
	EXPECT_EQ(u.getNodeInfo(info).getString(), "No master unit set");
}

TEST(Units, OlderApiStopsConnecting){
	Sims		sims({ 2, 1, 2 });
	Units		u;

	u.addAll(3);
	BError err = u.unitsConnect();
	EXPECT_EQ(err.getNumber(), ErrorWarning);
	EXPECT_EQ(err.getString(), "Unit: SIM0002 has old API, please update the unit's firmware or use older host software");
	EXPECT_EQ(u.unitsConnectedNum(), 2u);
	EXPECT_EQ(u.unitMasterNum(), 0);
	EXPECT_TRUE(u.unit(0).oconnected);
	EXPECT_TRUE(u.unit(1).oconnected);
	EXPECT_FALSE(u.unit(2).oconnected);
	EXPECT_EQ(u.numChannels(), 16u);		// the old unit takes no source

	// A second connect goes on from there and keeps what is connected.
	EXPECT_EQ(u.unitsConnect().getNumber(), ErrorOk);
	EXPECT_EQ(u.unitsConnectedNum(), 3u);
	EXPECT_EQ(u.unit(0).osource, 1u);
	EXPECT_EQ(u.unit(2).osource, 2u);
	EXPECT_EQ(u.numChannels(), 32u);
	EXPECT_EQ(u.unitMasterNum(), 0);
}

// A unit lost mid-capture: the others' data goes on, marked, with the lost
// unit's channels 0; the loss is reported once.
TEST(Units, UnitLostMidCapture){
	Sims		sims({ 2, 2, 2 }, { 0, 8, 0 });
	Units		u;

	u.addAll(3);
	ASSERT_FALSE(u.unitsConnect());
	u.dataSetInputLimits(0, 200);
	ASSERT_FALSE(u.setMeasurementConfig(false, plainRun(30 * 13)));
	ASSERT_FALSE(u.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	EXPECT_FALSE(u.setMode(ModeRun));

	std::vector<Block> got = capture(u);
	ASSERT_EQ(got.size(), 30u);
	for(size_t b = 0; b < got.size(); b++){
		const Block& g = got[b];
		Bool lost = (b >= 8);

		ASSERT_EQ(g.sequence, b);
		EXPECT_EQ(bool(g.status & StatusDataOverrun), lost) << "block " << b;
		for(BUInt s = 0; s < g.numSamples; s++){
			BUInt64 sample = BUInt64(g.sequence) * 13 + s;
			for(BUInt c = 0; c < 16; c++){
				ASSERT_EQ(g.data[s * 48 + c], expected(1, sample, c));
				ASSERT_EQ(g.data[s * 48 + 16 + c], lost ? 0.0f : expected(2, sample, c));
				ASSERT_EQ(g.data[s * 48 + 32 + c], expected(3, sample, c));
			}
		}
	}
	EXPECT_FALSE(got.back().status & StatusRun);
	for(int i = 0; (i < 500) && !u.odisconnected; i++)
		delayMs(10);
	EXPECT_EQ(u.odisconnected.load(), 1);

	// Calls that reach the lost unit fail; the manager keeps its mark until
	// unitsDisconnect.
	EXPECT_EQ(u.unitsConnectedNum(), 3u);
	EXPECT_TRUE(u.setMode(ModeIdle));
	EXPECT_FALSE(u.unitsDisconnect());
	EXPECT_EQ(u.unitsConnectedNum(), 0u);
}

// Host trigger over two units: the units stream without end, the host finds
// the crossing on unit 2's first channel, outputs one segment and idles them.
TEST(Units, HostTriggerOneShot){
	Sims			sims({ 2, 2 });
	Units			u;
	MeasurementConfig	m;
	MeasurementConfig	sent;

	u.addAll(2);
	ASSERT_FALSE(u.unitsConnect());
	m.measureMode = MeasureModeOneShot;
	m.sampleRate = 1000;
	m.triggerMode = TriggerModePositive;
	m.triggerChannel = 16;
	m.triggerLevel = 100.0;		// unit 2's channel 0 is n * 8 + 0.5: crossed at sample 13
	m.numSamples0 = 26;
	ASSERT_FALSE(u.setMeasurementConfig(false, m));
	ASSERT_FALSE(u.unit(1).getMeasurementConfig(false, sent));
	EXPECT_EQ(sent.measureMode, MeasureModeContinuous);
	EXPECT_EQ(sent.triggerMode, TriggerModeOff);
	EXPECT_EQ(sent.numSamples0, 0u);

	m.triggerChannel = 32;
	EXPECT_EQ(u.setMeasurementConfig(false, m).getNumber(), ErrorParam);
	m.triggerChannel = 16;
	ASSERT_FALSE(u.setMeasurementConfig(false, m));

	ASSERT_FALSE(u.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	ASSERT_FALSE(u.setMode(ModeRun));

	std::vector<Block> got = capture(u);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].sequence, 1u);
	EXPECT_EQ(got[0].numSamples, 13u);
	EXPECT_EQ(got[0].data[16], 104.5f);
	EXPECT_EQ(got[1].numSamples, 13u);
	EXPECT_EQ(got[1].status & (StatusEnd0 | StatusEnd1 | StatusRun), StatusEnd0 | StatusEnd1);

	// The processing thread sets the units idle.
	NodeStatus	status;
	for(int i = 0; i < 500; i++){
		ASSERT_FALSE(u.getStatus(status));
		if(status.mode == ModeIdle)
			break;
		delayMs(10);
	}
	EXPECT_EQ(status.mode, ModeIdle);
}

TEST(Units, FacadeRoutes){
	Sims		sims({ 2, 2 });
	Units		u;
	Information	info;
	ChannelConfig	cc;
	Configuration	config;

	u.addAll(2);
	ASSERT_FALSE(u.unitsConnect());

	ASSERT_FALSE(u.getInformation(info));
	EXPECT_EQ(info.numChannels, 32);

	ASSERT_FALSE(u.getChannelConfig(20, cc));
	EXPECT_EQ(cc.number, 4);
	EXPECT_EQ(std::string(cc.id, strnlen(cc.id, 16)).substr(0, 3), "U1.");
	EXPECT_EQ(cc.id[15], 0);
	EXPECT_EQ(u.getChannelConfig(32, cc).getString(), "Channel number out of range");

	// The wide lookup gives the id as the unit holds it beside the prefixed
	// one; the wide setter reaches the owner's local channel with the record
	// unchanged.
	BString		unitId;
	ChannelConfig	back;

	ASSERT_FALSE(u.getChannelConfigAt(20, cc, &unitId));
	EXPECT_EQ(std::string(unitId.retStr()), "AI4");
	EXPECT_EQ(std::string(cc.id), "U1.AI4");
	recordTextSet(cc.id, "ABCDEFGHIJKLMNO");
	recordTextSet(cc.name, "Wide");
	ASSERT_FALSE(u.setChannelConfigAt(20, cc));
	ASSERT_FALSE(u.unit(1).getChannelConfig(BUInt32(4), back));
	EXPECT_EQ(std::string(back.id), "ABCDEFGHIJKLMNO");
	EXPECT_EQ(std::string(back.name), "Wide");
	ASSERT_FALSE(u.getChannelConfigAt(20, cc, &unitId));
	EXPECT_EQ(std::string(unitId.retStr()), "ABCDEFGHIJKLMNO");
	EXPECT_EQ(std::string(cc.id), "U1.ABCDEFGHIJKL");
	ASSERT_FALSE(u.unit(0).getChannelConfig(BUInt32(4), back));
	EXPECT_EQ(std::string(back.name), "Channel 4");
	EXPECT_EQ(u.setChannelConfigAt(32, cc).getString(), "Channel number out of range");

	ASSERT_FALSE(u.getConfig(config));
	ASSERT_FALSE(u.setConfig(config));
	ASSERT_FALSE(u.unit(0).getConfig(config));
	EXPECT_EQ(config.digitalMode, DigitalModeSyncMaster);
	EXPECT_EQ(config.source, 1);
	ASSERT_FALSE(u.unit(1).getConfig(config));
	EXPECT_EQ(config.digitalMode, DigitalModeSyncSlave);
	EXPECT_EQ(config.source, 2);

	// No login configured on the units: the first refuses, its error returned.
	EXPECT_TRUE(u.login("user", "wrong"));
}

// Bookkeeping stays true when units are deleted; the master index follows
// its unit.
TEST(Units, DeleteKeepsCountsTrue){
	Sims		sims({ 2, 2, 2 });
	Units		u;

	u.addAll(3);
	ASSERT_FALSE(u.unitSetEnabled(0, false));
	ASSERT_FALSE(u.unitsConnect());
	EXPECT_EQ(u.unitMasterNum(), 1);
	EXPECT_EQ(u.unitsConnectedNum(), 2u);

	ASSERT_FALSE(u.unitDelete(("vrexn://" + simAddress(0)).c_str()));
	EXPECT_EQ(u.unitMasterNum(), 0);
	EXPECT_EQ(u.unitsConnectedNum(), 2u);
	EXPECT_EQ(u.numChannels(), 32u);

	ASSERT_FALSE(u.unitDelete(("vrexn://" + simAddress(2)).c_str()));
	EXPECT_EQ(u.unitMasterNum(), 0);
	EXPECT_EQ(u.unitsConnectedNum(), 1u);
	EXPECT_EQ(u.numChannels(), 16u);

	ASSERT_FALSE(u.unitDelete(("vrexn://" + simAddress(1)).c_str()));
	EXPECT_EQ(u.unitMasterNum(), -1);
	EXPECT_EQ(u.unitsConnectedNum(), 0u);
	EXPECT_EQ(u.numChannels(), 0u);
	EXPECT_EQ(u.unitDelete("vrexn://127.0.0.1").getString(), "Unit not found");
}

TEST(Units, ListManagement){
	Units		u;

	EXPECT_FALSE(u.unitsConnect());
	EXPECT_EQ(u.unitMasterNum(), -1);
	EXPECT_EQ(u.unitGet(0), nullptr);
	EXPECT_EQ(u.unitSetOrder(0, 0, false).getString(), "Unit number not present");
	EXPECT_EQ(u.unitSetEnabled(0, true).getString(), "Unit number not present");

	for(BUInt k = 0; k < KaltrionUnits::maxUnits; k++)
		ASSERT_FALSE(u.unitAdd(k < 2 ? "SAME" : "", ("vrexn://127.0.0." + std::to_string(200 + k / 20) + "/" + std::to_string(k)).c_str()));
	EXPECT_EQ(u.unitAdd("", "vrexn://127.0.0.254").getNumber(), ErrorResourceLimit);
	EXPECT_EQ(u.unitsNum(), 32u);

	ASSERT_FALSE(u.unitSetEnabled(0, true));
	ASSERT_FALSE(u.unitSetEnabled(1, true));
	EXPECT_FALSE(u.unit(0).oenabled);
	EXPECT_TRUE(u.unit(1).oenabled);

	// Moving the last unit one place up swaps the two.
	KaltrionUnit1* last = u.unitGet(31);
	ASSERT_FALSE(u.unitSetOrder(31, 30, true));
	EXPECT_EQ(u.unitGet(30), last);
	EXPECT_EQ(u.unit(31).oorder, 31u);
	u.clear();
	EXPECT_EQ(u.unitsNum(), 0u);
}

// Units connect in the order of their order keys, take sources 1, 2, ... in
// that order (a disabled unit takes none), and the first becomes the master.
TEST(Units, ConnectOrderAndSources){
	Sims		sims({ 2, 2, 2, 2 });
	Units		u;
	Configuration	config;

	u.addAll(4);
	// Orders 3, 0, 2, 1 for the units added as sims 0 to 3 (the list is
	// sorted after each change, so each is looked up by its device).
	const BUInt orders[] = { 3, 0, 2, 1 };
	for(BUInt sim = 0; sim < 4; sim++){
		for(BUInt k = 0; k < 4; k++){
			if(std::string(u.unit(k).device().retStr()) == "vrexn://" + simAddress(sim)){
				ASSERT_FALSE(u.unitSetOrder(k, orders[sim], false));
				break;
			}
		}
	}
	for(BUInt k = 0; k < 4; k++){
		if(std::string(u.unit(k).device().retStr()) == "vrexn://" + simAddress(2)){
			ASSERT_FALSE(u.unitSetEnabled(k, false));
		}
	}
	ASSERT_FALSE(u.unitsConnect());

	// List order: sims 1, 3, 2 (disabled), 0.
	const int simAt[] = { 1, 3, 2, 0 };
	for(BUInt k = 0; k < 4; k++){
		EXPECT_EQ(std::string(u.unit(k).device().retStr()), "vrexn://" + simAddress(simAt[k]));
		EXPECT_EQ(u.unit(k).oorder, k);
	}
	EXPECT_EQ(u.unit(0).osource, 1u);
	EXPECT_EQ(u.unit(1).osource, 2u);
	EXPECT_EQ(u.unit(2).osource, 0u);
	EXPECT_EQ(u.unit(3).osource, 3u);
	EXPECT_EQ(u.unitMasterNum(), 0);
	EXPECT_EQ(u.unitsConnectedNum(), 3u);
	EXPECT_EQ(u.numChannels(), 48u);
	ASSERT_FALSE(u.unit(3).getConfig(config));
	EXPECT_EQ(config.source, 3);
	EXPECT_EQ(u.unit(1).serialNumber(), "SIM0004");

	// setMode: slaves first, then the master; all of them run, then idle.
	NodeStatus	status;
	ASSERT_FALSE(u.setMode(ModeDemo1));
	for(BUInt k : { 0u, 1u, 3u }){
		ASSERT_FALSE(u.unit(k).getStatus(status));
		EXPECT_EQ(status.mode, ModeDemo1);
	}
	ASSERT_FALSE(u.setMode(ModeIdle));
	ASSERT_FALSE(u.unit(3).getStatus(status));
	EXPECT_EQ(status.mode, ModeIdle);
}

// With one unit in the list no source is sent; with two in the list, one of
// them disabled, the enabled one is told source 1.
TEST(Units, SourceSentOnlyWithSeveralUnitsListed){
	Sims		sims({ 2, 2 }, {}, 5);
	Configuration	config;
	{
		Units	u;
		u.addAll(1);
		ASSERT_FALSE(u.unitsConnect());
		ASSERT_FALSE(u.unit(0).getConfig(config));
		EXPECT_EQ(config.source, 5);
		EXPECT_EQ(u.unit(0).osource, 1u);
	}
	{
		Units	u;
		u.addAll(2);
		ASSERT_FALSE(u.unitSetEnabled(0, false));
		ASSERT_FALSE(u.unitsConnect());
		ASSERT_FALSE(u.unit(1).getConfig(config));
		EXPECT_EQ(config.source, 1);
		EXPECT_EQ(u.unitMasterNum(), 1);
	}
}

// A manager that keeps a copy of each processed block as the hook sees it.
class ProcUnits : public Units {
public:
	// The units' threads end before the hook's list goes.
	~ProcUnits(){
		stop();
		clear();
	}
	void	dataProcEvent(BUInt){
		DataBlockProc*	p;

		while((p = dataProcRead(0))){
			std::lock_guard<std::mutex>	l(olock);
			oblocks.push_back(*p);
			dataProcDone(0);
		}
	}
	std::vector<DataBlockProc> blocks(){
		std::lock_guard<std::mutex>	l(olock);
		return oblocks;
	}
private:
	std::mutex			olock;
	std::vector<DataBlockProc>	oblocks;
};

// A unit left with source 3 (as a slave of an earlier instrument) and listed
// alone gets no configuration call, yet its blocks are placed as source 1:
// the capture holds every value and nothing is dropped; its processed blocks
// come as from source 1 too, with source 3's values.
TEST(Units, UnitLeftWithSource3CapturedAlone){
	Sims		sims({ 2 }, {}, 3);
	ProcUnits	u;
	Configuration	config;
	BString		why;

	u.addAll(1);
	ASSERT_FALSE(u.unitsConnect());
	ASSERT_FALSE(u.unit(0).getConfig(config));
	EXPECT_EQ(config.source, 3);
	EXPECT_EQ(u.unit(0).osource, 1u);

	ASSERT_FALSE(u.setMeasurementConfig(false, plainRun(260)));
	ASSERT_FALSE(u.sendDataEnable(DataSend(DataSendRaw | DataSendProcessed)));
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	ASSERT_FALSE(u.setMode(ModeRun));

	std::vector<Block> got = capture(u);
	ASSERT_EQ(got.size(), 20u);
	for(size_t b = 0; b < got.size(); b++){
		const Block& g = got[b];

		ASSERT_EQ(g.sequence, b);
		ASSERT_EQ(g.numChannels, 16u);
		EXPECT_FALSE(g.status & StatusDataOverrun);
		for(BUInt s = 0; s < g.numSamples; s++)
			for(BUInt c = 0; c < 16; c++)
				ASSERT_EQ(g.data[s * 16 + c], expected(3, BUInt64(g.sequence) * 13 + s, c)) << "block " << b;
	}
	EXPECT_EQ(u.dataDropped(why), 0u) << why.retStr();

	// The processed block of each raw block (the last one may trail the raw end).
	std::vector<DataBlockProc>	proc;
	for(int k = 0; (k < 200) && ((proc = u.blocks()).size() < 20); k++)
		delayMs(10);
	ASSERT_EQ(proc.size(), 20u);
	for(size_t b = 0; b < proc.size(); b++){
		EXPECT_EQ(proc[b].source, 1u) << "block " << b;
		EXPECT_EQ(proc[b].sequence, b);
		EXPECT_EQ(proc[b].analogueData[2].peakLow, expected(3, BUInt64(b) * 13, 2));
		EXPECT_EQ(proc[b].analogueData[2].peakHigh, expected(3, BUInt64(b) * 13 + 12, 2));
	}
}

// The pushes of processed blocks from..from + n - 1 as a unit sends them (a
// 496-byte record of type DataTypeProc behind the head), in writes of many.
void pushProcessed(ScriptedUnit& unit, uint32_t from, uint32_t n){
	VrexBytes	bytes;

	for(uint32_t k = 0; k < n; k++){
		VrexBytes	block(496, 0);

		block[8] = 1;				// source
		block[10] = ScriptedUnit::StatusRun;
		block[12] = 16;				// numChannels
		block[14] = 13;				// numSamples
		for(int i = 0; i < 4; i++)
			block[16 + i] = uint8_t((from + k) >> (8 * i));	// sequence
		block[20] = 2;				// type DataTypeProc
		VrexBytes	p = ScriptedUnit::push(block);
		bytes.insert(bytes.end(), p.begin(), p.end());
		if((bytes.size() >= 256 * p.size()) || (k + 1 == n)){
			ASSERT_TRUE(unit.send(bytes));
			bytes.clear();
		}
	}
}

// A unit that pushes processed blocks as fast as the connection takes, more
// than the processed list holds: with nobody reading, the list keeps the
// first dataProcMax blocks in order and counts the rest; a reader that keeps
// up gets every block and the count stays 0.
TEST(Units, ProcessedListLongRun){
	const BUInt	blocks = KaltrionUnits::dataProcMax + 3000;

	auto run = [&](Units& u){
		ScriptedUnit	unit;

		unit.on(ScriptedUnit::CallSetMode, [&](ScriptedUnit& su, const VrexPeerPacket& r){
			su.answer(r);
			if(su.lastMode() == ScriptedUnit::ModeRun)
				pushProcessed(su, 0, blocks);
			return true;
		});
		for(int attempt = 0; !unit.startTcp(simAddress(0)) && (attempt < 20); attempt++)
			simNet = 40 + (simNet - 40 + 37) % 200;
		u.addAll(1);
		ASSERT_FALSE(u.unitsConnect());
		ASSERT_FALSE(u.sendDataEnable(DataSend(DataSendRaw | DataSendProcessed)));
		ASSERT_FALSE(u.setMode(ModeRun));
		// A call answered after the pushes: every block has been served.
		NodeStatus	status;
		ASSERT_FALSE(u.getStatus(status));
		u.unitsDisconnect();
	};
	{
		Units	u;

		run(u);
		EXPECT_EQ(u.dataProcOverruns(), blocks - KaltrionUnits::dataProcMax);

		BUInt		n = 0;
		DataBlockProc*	p;
		for(; (p = u.dataProcRead(0)); n++){
			ASSERT_EQ(p->sequence, n);
			u.dataProcDone(0);
		}
		EXPECT_EQ(n, KaltrionUnits::dataProcMax);
	}
	{
		ProcUnits	u;

		run(u);
		std::vector<DataBlockProc> got = u.blocks();
		ASSERT_EQ(got.size(), blocks);
		for(BUInt n = 0; n < blocks; n++)
			ASSERT_EQ(got[n].sequence, n);
		EXPECT_EQ(u.dataProcOverruns(), 0u);
	}
}

// The largest instrument: 32 units for a few seconds, 512 channels. The
// facade's 8-bit channel count saturates, the wide lookup reaches every
// channel, and every block that comes out is in order with each unit's values
// in its place (a block given up on a loaded machine carries zeros for the
// units that were late, and is marked).
TEST(Units, ThirtyTwoUnits){
	const BUInt	n = 32;
	const BUInt	blocks = 300;
	Sims		sims(std::vector<BUInt32>(n, 2));
	Units		u;
	Information	info;
	ChannelConfig	channel;

	u.addAll(n);
	ASSERT_FALSE(u.unitsConnect());
	ASSERT_EQ(u.unitsConnectedNum(), n);
	EXPECT_EQ(u.numChannels(), 16 * n);
	ASSERT_FALSE(u.getInformation(info));
	EXPECT_EQ(info.numChannels, 255);
	ASSERT_FALSE(u.getChannelConfigAt(16 * 31 + 5, channel));
	EXPECT_EQ(std::string(channel.id).substr(0, 4), "U31.");
	EXPECT_EQ(u.getChannelConfigAt(16 * n, channel).getString(), "Channel number out of range");
	// Channel 256 is the 17th unit's channel 0, not the first unit's.
	ASSERT_FALSE(u.getChannelConfigAt(256, channel));
	recordTextSet(channel.name, "Unit 16");
	ASSERT_FALSE(u.setChannelConfigAt(256, channel));
	ASSERT_FALSE(u.getChannelConfigAt(256, channel));
	EXPECT_EQ(std::string(channel.name), "Unit 16");
	ASSERT_FALSE(u.getChannelConfigAt(0, channel));
	EXPECT_EQ(std::string(channel.name), "Channel 0");

	MeasurementConfig	m = plainRun(13 * blocks);

	m.sampleRate = 1300;				// 100 blocks a second from each unit
	ASSERT_FALSE(u.setMeasurementConfig(false, m));
	ASSERT_FALSE(u.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(u.dataSetNumStreams(1));
	ASSERT_FALSE(u.start());
	ASSERT_FALSE(u.setMode(ModeRun));

	std::vector<Block> got = capture(u, 60000000);
	ASSERT_FALSE(got.empty());
	EXPECT_FALSE(got.back().status & StatusRun);
	EXPECT_EQ(got.back().sequence, blocks - 1);
	BUInt	marked = 0;
	for(size_t b = 0; b < got.size(); b++){
		const Block& g = got[b];

		if(b){
			ASSERT_GT(g.sequence, got[b - 1].sequence);
		}
		ASSERT_EQ(g.numChannels, 16 * n);
		if(g.status & StatusDataOverrun)
			marked++;
		for(BUInt source = 1; source <= n; source++){
			// Channel 0 of a unit is never 0 in its first sample.
			Bool	zero = (g.status & StatusDataOverrun) && (g.data[16 * (source - 1)] == 0.0f);

			for(BUInt s = 0; s < g.numSamples; s++)
				for(BUInt c = 0; c < 16; c++)
					ASSERT_EQ(g.data[s * g.numChannels + 16 * (source - 1) + c],
						zero ? 0.0f : expected(source, BUInt64(g.sequence) * 13 + s, c))
						<< "block " << b << " sample " << s << " source " << source << " channel " << c;
		}
	}
	EXPECT_LE(got.size(), blocks);
	EXPECT_LE(marked, got.size());
	EXPECT_FALSE(u.unitsDisconnect());
}
