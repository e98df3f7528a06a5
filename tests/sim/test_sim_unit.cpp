// The host's unit connection against the kaltrion-sim program, reached by device URL like a real
// unit: "vrexn://" on TCP port 40358 of a 127.0.0.x address, and "vrexs://" on its pty.
#include "KaltrionUnit.h"
#include "KaltrionLoopback.h"
#include "SimUnit.h"
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <mutex>

using namespace KaltrionApi;

namespace {

// Keeps every converted block's values and its head, for checks after the run.
class CaptureUnit : public KaltrionUnit {
public:
	CaptureUnit() : KaltrionUnit(true, 2048){}
	~CaptureUnit(){ stop(); }

	void sendDataServe1(const DataBlock& b) override {
		std::lock_guard<std::mutex> l(olock);
		// Copies numChannels × numSamples floats, laid out sample by sample.
		oblocks.push_back(std::vector<float>(dataBlockValues(&b), dataBlockValues(&b) + b.numChannels * b.numSamples));
		oheads.push_back(b);
	}
	// Waits up to 2000 × 10 ms for a last block without StatusRun.
	bool waitEnd(){
		for(int i = 0; i < 2000; i++){
			{
				std::lock_guard<std::mutex> l(olock);
				if(!oheads.empty() && !(oheads.back().status & StatusRun))
					return true;
			}
			usleep(10000);
		}
		return false;
	}

	std::mutex			olock;
	std::vector<std::vector<float>>	oblocks;
	std::vector<DataBlock>		oheads;		// heads only: the data of a converted block is longer
};

void captureAndCheck(CaptureUnit& unit, unsigned int source){
	MeasurementConfig mc;
	ASSERT_FALSE(unit.getMeasurementConfig(false, mc));
	mc.sampleRate = 5000;
	// 53 samples give four blocks of 13 and a last block of 1, so five in all.
	mc.numSamples2 = 13 * 4 + 1;
	ASSERT_FALSE(unit.setMeasurementConfig(false, mc));
	ASSERT_FALSE(unit.sendDataEnable(DataSendRaw));
	ASSERT_FALSE(unit.setMode(ModeRun));
	ASSERT_TRUE(unit.waitEnd());

	std::lock_guard<std::mutex> l(unit.olock);
	ASSERT_EQ(unit.oblocks.size(), 5u);
	unsigned long n = 0;
	for(size_t i = 0; i < unit.oblocks.size(); i++){
		const DataBlock& h = unit.oheads[i];
		EXPECT_EQ(h.sequence, i);
		EXPECT_EQ(h.numChannels, 16);
		EXPECT_EQ(h.source, source);
		// The values are sample-major, with 16 per sample: the first 8 are analogue values, and
		// the next 8 are the bits of the digital word as 1.0 or 0.0.
		for(unsigned int s = 0; s < h.numSamples; s++, n++){
			for(unsigned int c = 0; c < 8; c++)
				ASSERT_EQ(unit.oblocks[i][s * 16 + c], simSampleValue(source, n, c));
			for(unsigned int b = 0; b < 8; b++)
				ASSERT_EQ(unit.oblocks[i][s * 16 + 8 + b], (simDigitalWord(n) >> b) & 1 ? 1.0f : 0.0f);
		}
	}
	EXPECT_EQ(n, 13u * 4 + 1);
}

TEST(SimUnitUrl, NetworkUrl){
	// The unit's own port on an address of its own.
	std::string address = "127.0.77." + std::to_string(20 + getpid() % 200);
	SimProcess sim;
	// No --port is given, so the URL without a port reaches the program's own default.
	ASSERT_TRUE(sim.start(simProgramPath(), { "--no-pty", "--address", address, "--serial", "NET0007" }));
	CaptureUnit unit;
	ASSERT_FALSE(unit.start());
	ASSERT_FALSE(unit.connect(("vrexn://" + address).c_str()));
	EXPECT_EQ(unit.serialNumber(), "NET0007");
	EXPECT_EQ(unit.numChannels(), 16u);
	captureAndCheck(unit, 1);
	unit.disconnect();
}

TEST(SimUnitUrl, SerialUrl){
	SimProcess sim;
	// --no-tcp leaves only the pty, whose path the URL names.
	ASSERT_TRUE(sim.start(simProgramPath(), { "--no-tcp", "--source", "3" }));
	CaptureUnit unit;
	ASSERT_FALSE(unit.start());
	ASSERT_FALSE(unit.connect(("vrexs://" + sim.ptyPath).c_str()));
	// No --serial is given, so the default serial number is read.
	EXPECT_EQ(unit.serialNumber(), "SIM0001");
	captureAndCheck(unit, 3);
	unit.disconnect();
}

}
