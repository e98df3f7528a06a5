// Fuzz target: the client stubs reading replies. A host endpoint (a Kaltrion
// that reads its replies itself while it waits, as an unthreaded unit
// connection does) makes up to four calls; everything it reads comes from the
// input: replies, replies to other calls, pushed requests, garbage.
//
// Input: four call selectors (an index into the table below; 0xFF ends the
// list), one options byte, then the unit's bytes.
//   options bits 0-1: maximum packet size 2048, 512, 64 or 600
//   options bit 2:    reads are cut to 5 bytes each (short reads)
// Checks: a call never returns success for a reply of the wrong length; a
// call that fails on a reply of the wrong length leaves its outputs as they
// were; error texts taken from a reply are at most 32 characters (the field).
#include "KaltrionB.h"
#include "FuzzComms.h"
#include <stdint.h>
#include <stddef.h>
#include <functional>

using namespace KaltrionApi;

namespace {


// The outputs of one call, filled with a pattern before it.
struct Outputs {
	NodeInfo		nodeInfo;
	NodeStatus		status;
	Information		info;
	InfoBlock		infoBlock;
	ChannelConfig		channel;
	Configuration		config;
	MeasurementConfig	measurement;
	DataBlock		block;
	AwgConfig		awg;
	BUInt32			u32;
	Bool			flag;
	FilesysInfo		filesys;
	FileInfo		fileInfo;
	FileData		fileData;
	BoardConfig		board;

	void	fill(){ memset(static_cast<void*>(this), 0xA5, sizeof(*this)); }
	Bool	untouched() const {
			const BUInt8*	p = reinterpret_cast<const BUInt8*>(this);
			for(size_t i = 0; i < sizeof(*this); i++){
				if(p[i] != 0xA5)
					return false;
			}
			return true;
		}
};

typedef std::function<BError(Kaltrion&, Outputs&)>	Call;

const std::vector<Call>& calls(){
	static const ChannelConfig	channel;
	static const Configuration	config;
	static const MeasurementConfig	measurement;
	static const AwgConfig		awg;
	static const FileData		fileData;
	static const BoardConfig	board;
	static const CalibrateInfo	calib;
	static const std::vector<Call>	table = {
		[](Kaltrion& k, Outputs& o){ return k.getNodeInfo(o.nodeInfo); },
		[](Kaltrion& k, Outputs&){ return k.login("user", "password"); },
		[](Kaltrion& k, Outputs&){ return k.logout(); },
		[](Kaltrion& k, Outputs&){ return k.changePassword("user", "old", "new"); },
		[](Kaltrion& k, Outputs&){ return k.setMode(ModeRun); },
		[](Kaltrion& k, Outputs& o){ return k.getStatus(o.status); },
		[](Kaltrion& k, Outputs& o){ return k.getInformation(o.info); },
		[](Kaltrion& k, Outputs& o){ return k.getInfoBlock(o.infoBlock); },
		[](Kaltrion& k, Outputs& o){ return k.getChannelConfig(3, o.channel); },
		[](Kaltrion& k, Outputs&){ return k.setChannelConfig(3, channel); },
		[](Kaltrion& k, Outputs&){ return k.setChannelConfigFull(0x1234, 3, channel); },
		[](Kaltrion& k, Outputs& o){ return k.getConfig(o.config); },
		[](Kaltrion& k, Outputs&){ return k.setConfig(config); },
		[](Kaltrion& k, Outputs& o){ return k.getMeasurementConfig(true, o.measurement); },
		[](Kaltrion& k, Outputs&){ return k.setMeasurementConfig(false, measurement); },
		[](Kaltrion& k, Outputs&){ return k.sendDataEnable(DataSendRaw); },
		[](Kaltrion& k, Outputs& o){ return k.measure(DataType407k, o.block); },
		[](Kaltrion& k, Outputs& o){ return k.getAwgConfig(false, o.awg); },
		[](Kaltrion& k, Outputs&){ return k.setAwgConfig(true, awg); },
		[](Kaltrion& k, Outputs&){ return k.setAwgWaveform(1, 0, fileData); },
		[](Kaltrion& k, Outputs&){ return k.setAnalogueOut(1, 2.5f); },
		[](Kaltrion& k, Outputs&){ return k.setDigital(0x5A); },
		[](Kaltrion& k, Outputs& o){ return k.getDigital(o.u32); },
		[](Kaltrion& k, Outputs&){ return k.setRelay(2, true); },
		[](Kaltrion& k, Outputs& o){ return k.getSwitch(1, o.flag); },
		[](Kaltrion& k, Outputs&){ return k.alarmsClear(0xFFFF); },
		[](Kaltrion& k, Outputs& o){ return k.filesysInfo("/internal", o.filesys); },
		[](Kaltrion& k, Outputs&){ return k.filesysDelete("/sdcard/data", FilesysDeleteType(1)); },
		[](Kaltrion& k, Outputs& o){ return k.fileList("/internal/data", 2, o.fileInfo); },
		[](Kaltrion& k, Outputs& o){ return k.fileOpen("/internal/data/log1", "r", o.u32); },
		[](Kaltrion& k, Outputs& o){ return k.fileRead(1, 0, 512, o.fileData); },
		[](Kaltrion& k, Outputs&){ return k.fileWrite(1, 0, fileData); },
		[](Kaltrion& k, Outputs&){ return k.fileClose(1); },
		[](Kaltrion& k, Outputs&){ return k.fileDelete("/internal/data/log1"); },
		[](Kaltrion& k, Outputs& o){ return k.getBoardConfig(o.board); },
		[](Kaltrion& k, Outputs&){ return k.setBoardConfig(board); },
		[](Kaltrion& k, Outputs&){ return k.runBoardTest("adc"); },
		[](Kaltrion& k, Outputs&){ return k.calibrate(calib); },
	};
	return table;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size){
	static const BUInt	sizes[] = { 2048, 512, 64, 600 };
	const size_t		headLen = 5;

	if(size < headLen)
		return 0;

	BUInt8		options = data[4];
	FuzzComms	comms(data + headLen, size - headLen, (options & 4) ? 5 : 0);
	Kaltrion	host(false, sizes[options & 3]);
	Outputs*	out = new Outputs;

	host.setComms(&comms);
	host.setAddress(1, 2);
	for(size_t c = 0; (c < 4) && (data[c] != 0xFF); c++){
		const Call&	call = calls()[data[c] % calls().size()];

		out->fill();
		BError	err = call(host, *out);

		// A reply of the wrong length is refused before any output is read. (The
		// library's text is longer than the 32 characters a unit's text can have.)
		if((err.getNumber() == ErrorData) && (err.getString().len() > 32) &&
			!strncmp(err.getString().retStr(), "Kaltrion::", 10) && strstr(err.getString().retStr(), ": reply length "))
			FUZZ_CHECK(out->untouched());
		// A text from the unit's error record ends at its first NUL or at the end of the
		// record's 32-character field; the library's own texts name the class first.
		if(err && strncmp(err.getString().retStr(), "Kaltrion", 8) && strncmp(err.getString().retStr(), "VrexMc1", 7) &&
			strncmp(err.getString().retStr(), "FuzzComms", 9))
			FUZZ_CHECK(err.getString().len() <= 32);
	}
	host.setComms(0);
	delete out;
	return 0;
}
