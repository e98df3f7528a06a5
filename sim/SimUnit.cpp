/*******************************************************************************
 *	SimUnit.cpp	The simulated Kaltrion-407k unit
 *******************************************************************************
 */
#include "SimUnit.h"
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace KaltrionApi;

namespace {

const BUInt	rawWords = 9;
const BUInt	blockSamplesMax = 13;
const BUInt	fileHandlesMax = 8;
const BUInt64	pacePeriodNs = 2000000;		///< Least time between two writes of a paced run
const size_t	batchMax = 128;			///< Most blocks in one write of a paced run
const size_t	batchFast = 64;			///< Blocks in one write with --fast

// Packet addresses of a connection: to the host 2, from the unit 1.
const BUInt16	simAddressTo = 2;
const BUInt16	simAddressFrom = 1;

BUInt64 realtimeUs(){
	struct timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Sample n's time after the start of a run at rate, in 1/perSecond s; past
// 2^64 of them (the least rates a host may set) the largest value.
BUInt64 sampleTime(BUInt64 n, double perSecond, double rate){
	double	t = double(n) * perSecond / rate;

	return (t < 18446744073709551616.0) ? BUInt64(t) : ~BUInt64(0);
}

Bool parseUInt(const char* s, BUInt& v){
	char* end = 0;
	if(!s || !*s)
		return false;
	errno = 0;
	unsigned long n = strtoul(s, &end, 0);
	if(errno || *end || (n > 0xFFFFFFFFul))
		return false;
	v = BUInt(n);
	return true;
}

Bool isArgOption(const std::string& o){
	static const char* names[] = { "--address", "--port", "--serial", "--api-version", "--channels", "--source",
		"--user", "--password", "--files", "--delay-ms", "--stray", "--truncate", "--error-text",
		"--disconnect-after", "--block-samples", "--block-words", "--overrun-from", "--trigger-wait-ms",
		"--message-rate", "--message-length", "--message-after-ms", 0 };
	for(int i = 0; names[i]; i++){
		if(o == names[i])
			return true;
	}
	return false;
}

}

const char* simUsage(){
	return
		"Usage: kaltrion-sim [options]\n"
		"  --address A         listen address in 127.0.0.0/8 (default 127.0.0.1)\n"
		"  --units N           serve N units (1 to 255) on N addresses from A up,\n"
		"                      serial numbers counting up from S\n"
		"  --port P            TCP port (default 40358, 0: any free port)\n"
		"  --no-tcp            do not serve TCP\n"
		"  --no-pty            do not serve a pseudo-terminal\n"
		"  --serial S          serial number (default SIM0001)\n"
		"  --api-version V     API version reported (default 2)\n"
		"  --channels N        channel configurations reported (default 16)\n"
		"  --source N          initial source number (default 1)\n"
		"  --user U            login user (or KALTRION_SIM_USER)\n"
		"  --password P        login password (or KALTRION_SIM_PASSWORD, preferred)\n"
		"  --files DIR         sandbox folder of the file calls\n"
		"  --fast              push data as fast as the connection takes\n"
		"  --delay-ms N        wait N ms before serving each request\n"
		"  --stray N           send N stray bytes before every packet\n"
		"  --truncate ID       send the reply to call ID 8 bytes short\n"
		"  --error-text ID     refuse call ID with a 32-character error text\n"
		"  --disconnect-after N  drop a TCP connection after N blocks of a run\n"
		"  --block-samples N   raw blocks claim N samples\n"
		"  --block-words N     raw blocks carry N words per sample\n"
		"  --overrun-from N    blocks of a run from the Nth on carry StatusDataOverrun\n"
		"  --alarm             raise an alarm (StatusAlarm) until alarmsClear\n"
		"  --trigger-wait-ms N a run first waits N ms in StatusTriggerWait\n"
		"  --message-rate N    push N text messages a second\n"
		"  --message-length L  bytes of each pushed message, 32 to 1024 (default 80)\n"
		"  --message-after-ms N  push the first message N ms after the start\n"
		"  --log-messages      print the text messages received (passwords included)\n"
		"  --mdns              answer the multicast DNS query for units\n"
		"  Test aids:\n"
		"  --set R.f=V         seed field f of record R (repeatable), e.g.\n"
		"                      Information.networkMacAddress=00:1A:2B:3C:4D:5E,\n"
		"                      Information.networkAddress=192.168.0.1,\n"
		"                      ChannelConfig[3].id=ABCDEFGHIJKLMNO, ChannelConfig[*].scale=1.5,\n"
		"                      MeasurementConfig.measureMode=Repeat (sim/SimFields.h)\n"
		"  --log-calls         print every served call: call <time> <name> <error|-> <json>\n"
		"                      (passwords masked)\n"
		"  --no-sdcard         no /sdcard file system\n"
		"  --file-read-length N  fileRead replies claim N bytes\n"
		"  --file-list-endless fileList never reaches its end\n"
		"  --file-read-endless fileRead never reaches a file's end: past it, zeros\n"
		"  --file-read-error-after N  reads after the Nth on an open file fail\n"
		"  --files-need-login  file writes need a login (else ErrorAccessDenied)\n"
		"  --help              this text\n";
}

BError simParseArgs(int argc, char** argv, SimOptions& o){
	const char* env;

	if((env = getenv("KALTRION_SIM_USER")))
		o.user = env;
	if((env = getenv("KALTRION_SIM_PASSWORD")))
		o.password = env;

	for(int a = 1; a < argc; a++){
		std::string	opt = argv[a];
		const char*	arg = (a + 1 < argc) ? argv[a + 1] : 0;
		BUInt		v = 0;
		Bool		num = parseUInt(arg, v);
		Bool		used = true;

		if(opt == "--no-tcp"){ o.tcp = false; used = false; }
		else if(opt == "--no-pty"){ o.pty = false; used = false; }
		else if(opt == "--fast"){ o.fast = true; used = false; }
		else if(opt == "--alarm"){ o.alarm = true; used = false; }
		else if(opt == "--log-messages"){ o.logMessages = true; used = false; }
		else if(opt == "--help" || opt == "-h")
			return BError(ErrorParam, "help");
		// Test aids of the GUI pages
		else if(opt == "--log-calls"){ o.logCalls = true; used = false; }
		else if(opt == "--no-sdcard"){ o.noSdcard = true; used = false; }
		else if(opt == "--file-list-endless"){ o.fileListEndless = true; used = false; }
		else if(opt == "--file-read-endless"){ o.fileReadEndless = true; used = false; }
		else if(opt == "--files-need-login"){ o.filesNeedLogin = true; used = false; }
		else if((opt == "--set") || (opt == "--file-read-length") || (opt == "--file-read-error-after")){
			if(!arg)
				return BError(ErrorParam, BString("kaltrion-sim: option needs an argument: ") + opt.c_str());
			if(opt == "--set"){
				SimFieldSet	set;
				BError		err;
				if((err = simFieldSetParse(arg, set)))
					return err;
				o.fieldSets.push_back(set);
			}
			else if(!num)
				return BError(ErrorParam, BString("kaltrion-sim: option needs a number: ") + opt.c_str());
			else if(opt == "--file-read-length")
				o.fileReadLength = v;
			else
				o.fileReadErrorAfter = v;
		}
		else if(!isArgOption(opt))
			return BError(ErrorParam, BString("kaltrion-sim: unknown option: ") + opt.c_str());
		else if(!arg)
			return BError(ErrorParam, BString("kaltrion-sim: option needs an argument: ") + opt.c_str());
		else if(opt == "--address"){
			struct in_addr in;
			if((inet_pton(AF_INET, arg, &in) != 1) || ((ntohl(in.s_addr) >> 24) != 127))
				return BError(ErrorParam, "kaltrion-sim: --address must be an address in 127.0.0.0/8");
			o.address = arg;
		}
		else if(opt == "--serial") o.serialNumber = arg;
		else if(opt == "--user") o.user = arg;
		else if(opt == "--password") o.password = arg;
		else if(opt == "--files") o.fileRoot = arg;
		else if(!num)
			return BError(ErrorParam, BString("kaltrion-sim: option needs a number: ") + opt.c_str());
		else if(opt == "--port" && v <= 65535) o.port = v;
		else if(opt == "--api-version") o.apiVersion = v;
		else if(opt == "--channels" && v <= 255) o.numChannels = v;
		else if(opt == "--source" && v <= 255) o.source = v;
		else if(opt == "--delay-ms") o.delayMs = v;
		else if(opt == "--stray" && v <= 65536) o.strayBytes = v;
		else if(opt == "--truncate" && v <= 0x7FFF) o.truncateCall = v;
		else if(opt == "--error-text" && v <= 0x7FFF) o.errorTextCall = v;
		else if(opt == "--disconnect-after") o.disconnectAfter = v;
		else if(opt == "--block-samples" && v <= 0xFFFF) o.blockSamples = v;
		else if(opt == "--block-words" && v >= 1 && v <= 0xFFFF) o.blockWords = v;
		else if(opt == "--overrun-from") o.overrunFrom = v;
		else if(opt == "--trigger-wait-ms" && v <= 3600000) o.triggerWaitMs = v;
		else if(opt == "--message-rate" && v <= 100000) o.messageRate = v;
		else if(opt == "--message-length" && v >= 32 && v <= 1024) o.messageLength = v;
		else if(opt == "--message-after-ms") o.messageAfterMs = v;
		else
			return BError(ErrorParam, BString("kaltrion-sim: unknown option or bad value: ") + opt.c_str());
		if(used)
			a++;
	}
	for(auto& set : o.fieldSets){
		if((set.record == "ChannelConfig") && (set.index >= 0) && (BUInt(set.index) >= o.numChannels))
			return BError(ErrorParam, BString("kaltrion-sim: --set ") + set.setting.c_str() + ": the unit has " + o.numChannels + " channels (--channels)");
	}
	return BError();
}

std::string simPushedMessage(BUInt64 n, BUInt length){
	static const char	end[] = "\033[0m\033[K\r\n";
	char			head[32];
	std::string		m;

	snprintf(head, sizeof(head), "\033[32msim %010llu\t", static_cast<unsigned long long>(n % 10000000000ull));
	m = head;
	while(m.size() + sizeof(end) - 1 < length)
		m += char('a' + (m.size() % 26));
	return m + end;
}

std::string simMessageLogLine(BUInt32 source, const BString& text){
	std::string	line = "message " + std::to_string(source) + " ";
	char		hex[8];

	for(int i = 0; i < text.len(); i++){
		unsigned char c = static_cast<unsigned char>(text[i]);
		if((c < 0x20) || (c > 0x7E) || (c == '\\')){
			snprintf(hex, sizeof(hex), "\\x%02X", c);
			line += hex;
		}
		else
			line += char(c);
	}
	return line + "\n";
}

std::string simCallLogLine(BUInt64 monotonicUs, const char* name, const std::string& result, const std::string& arguments){
	char	t[32];

	snprintf(t, sizeof(t), "%llu.%06llu", static_cast<unsigned long long>(monotonicUs / 1000000), static_cast<unsigned long long>(monotonicUs % 1000000));
	return std::string("call ") + t + " " + name + " " + result + " " + arguments + "\n";
}

std::string simMaskSecret(const BString& secret){
	return secret.len() ? "********" : "";
}

namespace {

const char* callName(BUInt16 cmd){
	static const struct { BUInt16 cmd; const char* name; } names[] = {
		{ KaltrionCallGetNodeInfo, "getNodeInfo" }, { KaltrionCallLogin, "login" }, { KaltrionCallLogout, "logout" },
		{ KaltrionCallChangePassword, "changePassword" }, { KaltrionCallFactoryReset, "factoryReset" },
		{ KaltrionCallSendTime, "sendTime" }, { KaltrionCallSetMode, "setMode" }, { KaltrionCallGetStatus, "getStatus" },
		{ KaltrionCallSendStatus, "sendStatus" }, { KaltrionCallGetInformation, "getInformation" },
		{ KaltrionCallGetInfoBlock, "getInfoBlock" }, { KaltrionCallGetChannelConfig, "getChannelConfig" },
		{ KaltrionCallSetChannelConfig, "setChannelConfig" }, { KaltrionCallSetChannelConfigFull, "setChannelConfigFull" },
		{ KaltrionCallGetConfig, "getConfig" }, { KaltrionCallSetConfig, "setConfig" },
		{ KaltrionCallGetMeasurementConfig, "getMeasurementConfig" }, { KaltrionCallSetMeasurementConfig, "setMeasurementConfig" },
		{ KaltrionCallSendDataEnable, "sendDataEnable" }, { KaltrionCallMeasure, "measure" },
		{ KaltrionCallSendInfo, "sendInfo" }, { KaltrionCallSendData, "sendData" },
		{ KaltrionCallSendChannelConfig, "sendChannelConfig" }, { KaltrionCallGetAwgConfig, "getAwgConfig" },
		{ KaltrionCallSetAwgConfig, "setAwgConfig" }, { KaltrionCallSetAwgWaveform, "setAwgWaveform" },
		{ KaltrionCallSetAnalogueOut, "setAnalogueOut" }, { KaltrionCallSetDigital, "setDigital" },
		{ KaltrionCallGetDigital, "getDigital" }, { KaltrionCallSetRelay, "setRelay" }, { KaltrionCallGetSwitch, "getSwitch" },
		{ KaltrionCallAlarmsClear, "alarmsClear" }, { KaltrionCallFilesysInfo, "filesysInfo" },
		{ KaltrionCallFilesysDelete, "filesysDelete" }, { KaltrionCallFileList, "fileList" },
		{ KaltrionCallFileOpen, "fileOpen" }, { KaltrionCallFileRead, "fileRead" }, { KaltrionCallFileWrite, "fileWrite" },
		{ KaltrionCallFileClose, "fileClose" }, { KaltrionCallFileDelete, "fileDelete" },
		{ KaltrionCallGetBoardConfig, "getBoardConfig" }, { KaltrionCallSetBoardConfig, "setBoardConfig" },
		{ KaltrionCallRunBoardTest, "runBoardTest" }, { KaltrionCallCalibrate, "calibrate" },
		{ KaltrionCallSendMessage, "sendMessage" },
	};
	for(auto& n : names){
		if(n.cmd == cmd)
			return n.name;
	}
	return "unknown";
}

// The arguments of one call as a JSON object, in call order.
class Args {
public:
	Args&		num(const char* name, BUInt64 v){ return add(name, std::to_string(v)); }
	Args&		flag(const char* name, Bool v){ return add(name, v ? "true" : "false"); }
	Args&		real(const char* name, double v){ return add(name, simJsonDouble(v)); }
	Args&		text(const char* name, const BString& v){ return add(name, simJsonText(v.retStr(), v.len())); }
	Args&		secret(const char* name, const BString& v){ return add(name, "\"" + simMaskSecret(v) + "\""); }
	template <class T> Args& rec(const char* name, const T& v){ return add(name, simJson(v)); }
	// File data: its length only.
	Args&		data(const char* name, const FileData& v){ return add(name, "{\"length\":" + std::to_string(v.length) + "}"); }
	std::string	json() const { return "{" + ojson + "}"; }

private:
	Args&		add(const char* name, const std::string& value){
				if(!ojson.empty())
					ojson += ",";
				ojson += std::string("\"") + name + "\":" + value;
				return *this;
			}
	std::string	ojson;
};

}

// SimConnection

SimConnection::SimConnection(SimUnit& unit, SimComms* comms) : Kaltrion(false, 2048), oblocksPushed(0), ounit(unit), ocomms2(comms), oalive(true), osendSet(DataSendOff), ologgedIn(false), ohostSeen(false), opendingMode(-1), ocallLogged(false){
	setComms(comms);
	setAddress(simAddressTo, simAddressFrom);
	ocomms2->setStrayBytes(unit.ooptions.strayBytes);
	ocomms2->setTruncateReply(unit.ooptions.truncateCall);
	ocomms2->setLongErrorText(unit.ooptions.errorTextCall);
	// Replies are written by this connection's receive thread only, inside processRequest.
	if(unit.ooptions.logCalls){
		ocomms2->setReplyHook([this](BUInt16 cmd, BInt16 number){
			ounit.logCall(cmd, std::to_string(number), ocallArgs);
			ocallLogged = true;
		});
	}
}

SimConnection::~SimConnection(){
	close();
	join();
	setComms(0);
	delete ocomms2;
}

void SimConnection::start(){
	othread = std::thread(&SimConnection::run, this);
}

void SimConnection::close(){
	oalive = false;
	ocomms2->disconnect();
}

void SimConnection::join(){
	if(othread.joinable())
		othread.join();
}

void SimConnection::run(){
	while(oalive){
		if(ocomms2->wait(BEventWaitRead, BTimeoutForever, 1))
			break;
		processRx();
		if(!ocomms2->isConnected())
			break;
	}
	oalive = false;
}

Bool SimConnection::logging() const {
	return ounit.ooptions.logCalls;
}

void SimConnection::callArgs(const std::string& json){
	ocallArgs = json;
}

BError SimConnection::fileWriteAllowed() const {
	if(ounit.ooptions.filesNeedLogin && !ologgedIn)
		return BError(ErrorAccessDenied, "Access denied");
	return BError();
}

BError SimConnection::validate(){
	ohostSeen = true;
	if(ounit.ooptions.delayMs)
		usleep(ounit.ooptions.delayMs * 1000);
	if(ounit.ooptions.errorTextCall && (packetRx()->head.cmd == ounit.ooptions.errorTextCall))
		return BError(ErrorMisc, "SimUnit: refused by the error-text fault option");
	return BError();
}

BError SimConnection::getNodeInfoServe(NodeInfo& nodeInfo){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	nodeInfo = ounit.onodeInfo;
	nodeInfo.securityMode = ologgedIn ? SecurityModeFull : SecurityModeBasic;
	return BError();
}

BError SimConnection::loginServe(const BString& userid, const BString& password){
	if(logging())
		callArgs(Args().text("userid", userid).secret("password", password).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	if(ounit.ooptions.user.empty() || ounit.opassword.empty()){
		ologgedIn = false;
		return BError(ErrorAccessDenied, "Login not configured");
	}
	if((ounit.ooptions.user != userid.retStr()) || (ounit.opassword != password.retStr())){
		ologgedIn = false;
		return BError(ErrorAccessDenied, "Login failed");
	}
	ologgedIn = true;
	return BError();
}

BError SimConnection::logoutServe(){
	if(logging())
		callArgs(Args().json());
	ologgedIn = false;
	return BError();
}

BError SimConnection::changePasswordServe(const BString& userid, const BString& oldPassword, const BString& newPassword){
	if(logging())
		callArgs(Args().text("userid", userid).secret("oldPassword", oldPassword).secret("newPassword", newPassword).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	// The Wi-Fi access point's password: the host sends it with an empty old password.
	if(userid == "wifiAp0"){
		if(oldPassword.len() && (ounit.owifiPassword != oldPassword.retStr()))
			return BError(ErrorAccessDenied, "Access denied");
		ounit.owifiPassword = newPassword.retStr();
		return BError();
	}
	// A connection that has logged in may leave the old password empty.
	Bool	oldOk = (ounit.opassword == oldPassword.retStr()) || (ologgedIn && !oldPassword.len());

	if(ounit.ooptions.user.empty() || ounit.opassword.empty() || (ounit.ooptions.user != userid.retStr()) || !oldOk)
		return BError(ErrorAccessDenied, "Access denied");
	if(newPassword.len() == 0)
		return BError(ErrorParam, "Empty password");
	ounit.opassword = newPassword.retStr();
	return BError();
}

void SimConnection::factoryResetServe(const Bool& bootLoader, const Bool& resetConfig){
	if(logging())
		callArgs(Args().flag("bootLoader", bootLoader).flag("resetConfig", resetConfig).json());
	if(resetConfig){
		ounit.setMode(ModeIdle);
		std::lock_guard<std::mutex> l(ounit.olock);
		ounit.defaults();
	}
}

void SimConnection::sendTimeServe(const BTimeUs& time){
	if(logging())
		callArgs(Args().num("time", time.getMicroSeconds()).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.oclockOffset = BInt64(time.getMicroSeconds()) - BInt64(realtimeUs());
}

BError SimConnection::setModeServe(const Mode& mode){
	if(logging())
		callArgs(Args().num("mode", mode).json());
	if(mode > ModeDemo1)
		return BError(ErrorParam, "Invalid mode");
	opendingMode = mode;
	return BError();
}

// A unit answers setMode before the run it starts pushes its first block:
// the new mode is entered once the reply has been written.
BError SimConnection::processRequest(){
	BError	err;

	BUInt16	cmd = packetRx()->head.cmd;

	opendingMode = -1;
	ocallArgs.clear();
	ocallLogged = false;
	err = Kaltrion::processRequest();
	// A one-way call has no reply to log it.
	if(logging() && !ocallLogged)
		ounit.logCall(cmd, "-", ocallArgs);
	if(opendingMode >= 0){
		ounit.setMode(Mode(opendingMode));
		opendingMode = -1;
	}
	return err;
}

BError SimConnection::getStatusServe(NodeStatus& nodeStatus){
	if(logging())
		callArgs(Args().json());
	ounit.statusGet(nodeStatus);
	return BError();
}

BError SimConnection::getInformationServe(Information& info){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	info = ounit.oinformation;
	info.nodeInfo = ounit.onodeInfo;
	info.time = BTimeUs(ounit.clockUs());
	return BError();
}

BError SimConnection::getInfoBlockServe(InfoBlock& infoBlock){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	infoBlock.time = ounit.clockUs();
	infoBlock.source = ounit.oconfig.source;
	infoBlock.numChannels = ounit.oinformation.numChannels;
	infoBlock.version = 1;
	infoBlock.fileType = KaltrFileTypeStream;
	infoBlock.dataType = DataType407k;
	memcpy(infoBlock.name, ounit.oconfig.name, sizeof(infoBlock.name));
	memcpy(infoBlock.location, ounit.oconfig.location, sizeof(infoBlock.location));
	infoBlock.nodeInfo = ounit.onodeInfo;
	infoBlock.measureConfig = ounit.omeasure;
	return BError();
}

BError SimConnection::getChannelConfigServe(const BUInt32& channelNumber, ChannelConfig& channelConfig){
	if(logging())
		callArgs(Args().num("channelNumber", channelNumber).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	if(channelNumber >= ounit.ochannels.size())
		return BError(ErrorParam, "Invalid channel number");
	channelConfig = ounit.ochannels[channelNumber];
	return BError();
}

BError SimConnection::setChannelConfigServe(const BUInt32& channelNumber, const ChannelConfig& channelConfig){
	if(logging())
		callArgs(Args().num("channelNumber", channelNumber).rec("channelConfig", channelConfig).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	if(channelNumber >= ounit.ochannels.size())
		return BError(ErrorParam, "Invalid channel number");
	ounit.ochannels[channelNumber] = channelConfig;
	ounit.ochannels[channelNumber].number = channelNumber;
	return BError();
}

BError SimConnection::setChannelConfigFullServe(const BUInt64& key, const BUInt32& channelNumber, const ChannelConfig& channelConfig){
	BError err = setChannelConfigServe(channelNumber, channelConfig);
	if(logging())
		callArgs(Args().num("key", key).num("channelNumber", channelNumber).rec("channelConfig", channelConfig).json());
	return err;
}

BError SimConnection::getConfigServe(Configuration& config){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	config = ounit.oconfig;
	config.mode = ounit.omode;
	return BError();
}

BError SimConnection::setConfigServe(const Configuration& config){
	if(logging())
		callArgs(Args().rec("config", config).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	Mode mode = ounit.oconfig.mode;
	ounit.oconfig = config;
	ounit.oconfig.mode = mode;
	return BError();
}

BError SimConnection::getMeasurementConfigServe(const Bool& saved, MeasurementConfig& measurementConfig){
	if(logging())
		callArgs(Args().flag("saved", saved).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	measurementConfig = saved ? ounit.omeasureSaved : ounit.omeasure;
	return BError();
}

BError SimConnection::setMeasurementConfigServe(const Bool& save, const MeasurementConfig& measurementConfig){
	if(logging())
		callArgs(Args().flag("save", save).rec("measurementConfig", measurementConfig).json());
	if(!(measurementConfig.sampleRate > 0) || (measurementConfig.sampleRate > 1e7))
		return BError(ErrorParam, "Invalid sample rate");
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.omeasure = measurementConfig;
	if(save)
		ounit.omeasureSaved = measurementConfig;
	return BError();
}

BError SimConnection::sendDataEnableServe(const BUInt8& sendSet){
	if(logging())
		callArgs(Args().num("sendSet", sendSet).json());
	osendSet = sendSet;
	return BError();
}

BError SimConnection::measureServe(const DataType& dataType, DataBlock& dataBlock){
	if(logging())
		callArgs(Args().num("dataType", dataType).json());
	if(dataType != DataType407k)
		return BError(ErrorParam, "Invalid data type");
	BUInt64 n;
	{
		std::lock_guard<std::mutex> l(ounit.olock);
		n = ounit.omeasureCount;
		ounit.omeasureCount += blockSamplesMax;
	}
	ounit.makeRaw(dataBlock, n, blockSamplesMax, BUInt32(n / blockSamplesMax), StatusNone, ounit.clockUs());
	return BError();
}

BError SimConnection::getAwgConfigServe(const Bool& saved, AwgConfig& awgConfig){
	if(logging())
		callArgs(Args().flag("saved", saved).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	awgConfig = saved ? ounit.oawgSaved : ounit.oawg;
	return BError();
}

BError SimConnection::setAwgConfigServe(const Bool& save, const AwgConfig& awgConfig){
	if(logging())
		callArgs(Args().flag("save", save).rec("awgConfig", awgConfig).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.oawg = awgConfig;
	if(save)
		ounit.oawgSaved = awgConfig;
	return BError();
}

BError SimConnection::setAwgWaveformServe(const BUInt32& chan, const BUInt32& pos, const FileData& dataBlock){
	if(logging())
		callArgs(Args().num("chan", chan).num("pos", pos).data("dataBlock", dataBlock).json());
	if(chan > 1)
		return BError(ErrorParam, "Invalid channel");
	if(dataBlock.length > sizeof(dataBlock.data))
		return BError(ErrorParam, "Invalid length");
	return BError();
}

BError SimConnection::setAnalogueOutServe(const BUInt32& chan, const BFloat32& value){
	if(logging())
		callArgs(Args().num("chan", chan).real("value", value).json());
	if(chan > 1)
		return BError(ErrorParam, "Invalid channel");
	return BError();
}

BError SimConnection::setDigitalServe(const BUInt32& bits){
	if(logging())
		callArgs(Args().num("bits", bits).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.odigital = bits & 0xFF;
	return BError();
}

BError SimConnection::getDigitalServe(BUInt32& bits){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	bits = ounit.odigital;
	return BError();
}

BError SimConnection::setRelayServe(const BUInt32& relayNum, const Bool& state){
	if(logging())
		callArgs(Args().num("relayNum", relayNum).flag("state", state).json());
	if(relayNum > 1)
		return BError(ErrorParam, "Invalid relay");
	std::lock_guard<std::mutex> l(ounit.olock);
	if(state)
		ounit.orelays |= (1u << relayNum);
	else
		ounit.orelays &= ~(1u << relayNum);
	return BError();
}

// Switch n reads relay n back.
BError SimConnection::getSwitchServe(const BUInt32& switchNum, Bool& state){
	if(logging())
		callArgs(Args().num("switchNum", switchNum).json());
	if(switchNum > 1)
		return BError(ErrorParam, "Invalid switch");
	std::lock_guard<std::mutex> l(ounit.olock);
	state = (ounit.orelays >> switchNum) & 1;
	return BError();
}

BError SimConnection::alarmsClearServe(const BUInt32& bits){
	if(logging())
		callArgs(Args().num("bits", bits).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.oalarms &= ~bits;
	return BError();
}

BError SimConnection::filesysInfoServe(const BString& path, FilesysInfo& filesysInfo){
	if(logging())
		callArgs(Args().text("path", path).json());
	BError		err;
	std::string	p;
	struct statvfs	s;

	if((err = ounit.filePath(path, p, true)))
		return err;
	if(statvfs(p.c_str(), &s) < 0)
		return BError(ErrorFile, "No file system");
	recordTextSet(filesysInfo.name, path);
	filesysInfo.size = BUInt64(s.f_blocks) * s.f_frsize;
	filesysInfo.free = BUInt64(s.f_bavail) * s.f_frsize;
	return err;
}

BError SimConnection::filesysDeleteServe(const BString& path, const FilesysDeleteType& deleteType){
	if(logging())
		callArgs(Args().text("path", path).num("deleteType", deleteType).json());
	BError		err;
	std::string	p;
	std::error_code	ec;

	if((err = ounit.filePath(path, p, true)))
		return err;
	if(deleteType == FilesysDeleteTypeData)
		p += "/data";
	else if(deleteType != FilesysDeleteTypeFormat)
		return BError(ErrorParam, "Invalid delete type");

	std::filesystem::path dir(p);
	for(auto& e : std::filesystem::directory_iterator(dir, ec))
		std::filesystem::remove_all(e.path(), ec);
	std::filesystem::create_directories(std::filesystem::path(p) / (deleteType == FilesysDeleteTypeFormat ? "data" : ""), ec);
	return err;
}

BError SimConnection::fileListServe(const BString& path, const BUInt32& pos, FileInfo& fileInfo){
	if(logging())
		callArgs(Args().text("path", path).num("pos", pos).json());
	BError				err;
	std::string			p;
	std::vector<std::string>	names;
	DIR*				d;
	struct dirent*			e;
	struct stat			st;

	if((err = ounit.filePath(path, p)))
		return err;
	if(!(d = opendir(p.c_str())))
		return BError(ErrorFile, "No such directory");
	// Beyond the real entries an endless listing goes on with made-up files.
	if(ounit.ooptions.fileListEndless){
		BUInt32 real = 0;
		while((e = readdir(d))){
			if(strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				real++;
		}
		if(pos >= real){
			closedir(d);
			recordTextSet(fileInfo.name, BString("endless") + pos + ".kaltr");
			fileInfo.time = BTime(BUInt32(1700000000));
			fileInfo.fileType = FileTypeFile;
			fileInfo.fileLength = 512;
			return err;
		}
		rewinddir(d);
	}
	while((e = readdir(d))){
		if(strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	if(pos >= names.size())
		return BError(ErrorEndOfData, "No more entries");
	if(lstat((p + "/" + names[pos]).c_str(), &st) < 0)
		return BError(ErrorFile, "Cannot read entry");
	recordTextSet(fileInfo.name, names[pos].c_str());
	fileInfo.time = BTime(BUInt32(st.st_mtime));
	fileInfo.fileType = S_ISDIR(st.st_mode) ? FileTypeDir : FileTypeFile;
	fileInfo.fileLength = S_ISREG(st.st_mode) ? BUInt64(st.st_size) : 0;
	return err;
}

BError SimConnection::fileOpenServe(const BString& name, const BString& mode, BUInt32& handle){
	if(logging())
		callArgs(Args().text("name", name).text("mode", mode).json());
	BError		err;
	std::string	p;
	int		flags;

	if((err = ounit.filePath(name, p)))
		return err;
	if(mode == "r") flags = O_RDONLY;
	else if(mode == "w") flags = O_WRONLY | O_CREAT | O_TRUNC;
	else if(mode == "a") flags = O_WRONLY | O_CREAT | O_APPEND;
	else if(mode == "r+") flags = O_RDWR;
	else if(mode == "w+") flags = O_RDWR | O_CREAT | O_TRUNC;
	else
		return BError(ErrorParam, "Invalid mode");
	if((flags != O_RDONLY) && (err = fileWriteAllowed()))
		return err;

	std::lock_guard<std::mutex> l(ounit.olock);
	BUInt h;
	for(h = 0; h < ounit.ofiles.size(); h++){
		if(ounit.ofiles[h] < 0)
			break;
	}
	if(h >= fileHandlesMax)
		return BError(ErrorResourceLimit, "Too many open files");
	int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
	if(fd < 0)
		return BError(ErrorFile, "Cannot open file");
	struct stat st;
	if((fstat(fd, &st) < 0) || !S_ISREG(st.st_mode)){
		::close(fd);
		return BError(ErrorFile, "Not a file");
	}
	if(h == ounit.ofiles.size()){
		ounit.ofiles.push_back(fd);
		ounit.ofileReads.push_back(0);
	}
	else {
		ounit.ofiles[h] = fd;
		ounit.ofileReads[h] = 0;
	}
	handle = h + 1;
	return err;
}

BError SimConnection::fileReadServe(const BUInt32& handle, const BUInt32& pos, const BUInt32& len, FileData& data){
	if(logging())
		callArgs(Args().num("handle", handle).num("pos", pos).num("len", len).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	if((handle == 0) || (handle > ounit.ofiles.size()) || (ounit.ofiles[handle - 1] < 0))
		return BError(ErrorParam, "Invalid handle");
	if((ounit.ooptions.fileReadErrorAfter >= 0) && (BInt64(ounit.ofileReads[handle - 1]) >= ounit.ooptions.fileReadErrorAfter))
		return BError(ErrorFile, "Read error");
	ounit.ofileReads[handle - 1]++;
	BUInt n = len < sizeof(data.data) ? len : sizeof(data.data);
	ssize_t r = pread(ounit.ofiles[handle - 1], data.data, n, pos);
	if(r < 0)
		return BError(ErrorFile, "Read error");
	// An endless file goes on past its end with zeros.
	if(ounit.ooptions.fileReadEndless && (BUInt(r) < n)){
		memset(data.data + r, 0, n - r);
		r = n;
	}
	data.length = r;
	if((r == 0) && (n > 0))
		return BError(ErrorEndOfFile, "End of file");
	if(ounit.ooptions.fileReadLength >= 0)
		data.length = BUInt32(ounit.ooptions.fileReadLength);
	return BError();
}

BError SimConnection::fileWriteServe(const BUInt32& handle, const BUInt32& pos, const FileData& data){
	BError	err;
	if(logging())
		callArgs(Args().num("handle", handle).num("pos", pos).data("data", data).json());
	if((err = fileWriteAllowed()))
		return err;
	std::lock_guard<std::mutex> l(ounit.olock);
	if((handle == 0) || (handle > ounit.ofiles.size()) || (ounit.ofiles[handle - 1] < 0))
		return BError(ErrorParam, "Invalid handle");
	if(data.length > sizeof(data.data))
		return BError(ErrorParam, "Invalid length");
	int fd = ounit.ofiles[handle - 1];
	ssize_t r = pos ? pwrite(fd, data.data, data.length, pos) : ::write(fd, data.data, data.length);
	if((r < 0) || (BUInt(r) != data.length))
		return BError(ErrorFile, "Write error");
	return BError();
}

BError SimConnection::fileCloseServe(const BUInt32& handle){
	if(logging())
		callArgs(Args().num("handle", handle).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	if((handle == 0) || (handle > ounit.ofiles.size()) || (ounit.ofiles[handle - 1] < 0))
		return BError(ErrorParam, "Invalid handle");
	::close(ounit.ofiles[handle - 1]);
	ounit.ofiles[handle - 1] = -1;
	return BError();
}

BError SimConnection::fileDeleteServe(const BString& name){
	if(logging())
		callArgs(Args().text("name", name).json());
	BError		err;
	std::string	p;

	if((err = ounit.filePath(name, p)))
		return err;
	if(::unlink(p.c_str()) < 0)
		return BError(ErrorFile, "Cannot delete file");
	return err;
}

BError SimConnection::getBoardConfigServe(BoardConfig& config){
	if(logging())
		callArgs(Args().json());
	std::lock_guard<std::mutex> l(ounit.olock);
	config = ounit.oboard;
	return BError();
}

BError SimConnection::setBoardConfigServe(const BoardConfig& config){
	if(logging())
		callArgs(Args().rec("config", config).json());
	std::lock_guard<std::mutex> l(ounit.olock);
	ounit.oboard = config;
	return BError();
}

BError SimConnection::runBoardTestServe(const BString& test){
	if(logging())
		callArgs(Args().text("test", test).json());
	if(test.len() == 0)
		return BError(ErrorParam, "No test given");
	return BError();
}

BError SimConnection::calibrateServe(const CalibrateInfo& calibInfo){
	if(logging())
		callArgs(Args().rec("calibInfo", calibInfo).json());
	return BError();
}

// A message to the unit is answered with the same text from the unit.
void SimConnection::sendMessageServe(const BUInt32& source, const BString& message){
	if(logging())
		callArgs(Args().num("source", source).num("length", message.len()).json());
	if(ounit.ooptions.logMessages)
		ounit.logLine(simMessageLogLine(source, message));
	sendMessage(source, BString("SimUnit: ") + message);
}

// SimUnit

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
	logLine(simCallLogLine(BUInt64(t.tv_sec) * 1000000 + t.tv_nsec / 1000, callName(cmd), result, arguments.empty() ? "null" : arguments));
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

void SimSync::add(SimUnit* unit){
	std::lock_guard<std::mutex> l(olock);
	ounits.push_back(unit);
}

void SimSync::masterStarted(const struct timespec& start, BUInt64 startUs){
	std::vector<SimUnit*>	units;
	{
		std::lock_guard<std::mutex> l(olock);
		ostart = start;
		ostartUs = startUs;
		orunning = true;
		units = ounits;
	}
	for(SimUnit* u : units)
		u->syncWake();
}

void SimSync::masterStopped(){
	orunning = false;
}

Bool SimSync::masterStart(struct timespec& start, BUInt64& startUs){
	std::lock_guard<std::mutex> l(olock);
	start = ostart;
	startUs = ostartUs;
	return orunning;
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

	auto frame = [&](const DataBlock& b){
		VrexMc1PacketHead	head;

		memset(&head, 0, sizeof(head));
		head.magic = VrexMc1Magic;
		head.length = sizeof(head) + sizeof(DataBlock);
		head.addressTo = simAddressTo;
		head.addressFrom = simAddressFrom;
		head.cmd = KaltrionCallSendData;
		bytes.insert(bytes.end(), reinterpret_cast<const char*>(&head), reinterpret_cast<const char*>(&head) + sizeof(head));
		bytes.insert(bytes.end(), reinterpret_cast<const char*>(&b), reinterpret_cast<const char*>(&b) + sizeof(b));
	};

	for(auto& c : conns){
		Bool	raw = c->sendSet() & DataSendRaw;
		Bool	proc = anyProc && (c->sendSet() & DataSendProcessed);
		Bool	closed = false;

		if(!c->alive() || (!raw && !proc))
			continue;
		bytes.clear();
		for(size_t i = 0; (i < raws.size()) && !closed; i++){
			if(raw){
				frame(raws[i]);
				BUInt n = ++c->oblocksPushed;
				if(ooptions.disconnectAfter && (n >= ooptions.disconnectAfter) && c->comms().fd() >= 0 && (raws[i].status & StatusRun))
					closed = true;
			}
			if(proc && !closed)
				frame(procs[i]);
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

void SimUnit::runLoop(){
	Bool		running = false;
	BUInt64		n = 0;
	BUInt64		total = 0;
	BUInt64		segment = 0;		///< Samples of a segment; 0: no segments
	BUInt64		seg = 0;		///< Samples sent of the current segment
	Bool		oneShot = false;
	BUInt		blockNum = 0;
	double		rate = 1000;
	struct timespec	runStart;
	BUInt64		runStartUs = 0;
	struct timespec	nextStatus;
	DataBlock	raw;
	std::vector<DataBlock> batch;
	BUInt64		lastWriteNs = 0;		///< Since runStart
	Bool		syncMaster = false;		///< This run drives the shared sync lines

	clock_gettime(CLOCK_MONOTONIC, &nextStatus);
	while(!oquit){
		Bool statusNow = false;
		Bool stopNow = false;
		Bool startNow = false;

		{
			std::unique_lock<std::mutex> l(olock);
			if(!running && !orunRequest && !ostatusPush && !ostopRequest){
				struct timespec now;
				clock_gettime(CLOCK_MONOTONIC, &now);
				BInt64 waitNs = (BInt64(nextStatus.tv_sec) - now.tv_sec) * 1000000000 + (nextStatus.tv_nsec - now.tv_nsec);
				if(waitNs > 0)
					ocond.wait_for(l, std::chrono::nanoseconds(waitNs));
			}
			if(oquit)
				break;
			statusNow = ostatusPush;
			ostatusPush = false;
			if(running && ostopRequest){
				stopNow = true;
				ostopRequest = false;
			}
			else if(!running && ostopRequest && !orunRequest){
				// A run stopped before this thread started it ends the same way.
				stopNow = true;
				ostopRequest = false;
				n = 0;
				blockNum = 0;
				runStartUs = clockUs();
			}
			else if(!running && orunRequest){
				startNow = true;
				ostopRequest = false;
				rate = omeasure.sampleRate > 0 ? omeasure.sampleRate : 1000;
				total = omeasure.numSamples2;
				oneShot = (omeasure.measureMode == MeasureModeOneShot);
				segment = (oneShot || (omeasure.measureMode == MeasureModeRepeat)) ? omeasure.numSamples0 : 0;
			}
		}

		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		if(statusNow || (now.tv_sec > nextStatus.tv_sec) || ((now.tv_sec == nextStatus.tv_sec) && (now.tv_nsec >= nextStatus.tv_nsec))){
			pushStatusAll();
			nextStatus = now;
			nextStatus.tv_sec += 1;
		}

		if(stopNow){
			makeRaw(raw, n, 0, blockNum, StatusNone, runStartUs);
			raw.numSamples = 0;
			pushAll(raw, 0);
			running = false;
			if(syncMaster)
				osync->masterStopped();
			syncMaster = false;
			continue;
		}
		if(startNow){
			std::vector<std::shared_ptr<SimConnection>> conns;
			{
				std::lock_guard<std::mutex> l(olock);
				conns = oconnections;
			}
			for(auto& c : conns)
				c->oblocksPushed = 0;
			running = true;
			n = 0;
			seg = 0;
			blockNum = 0;
			if(ooptions.triggerWaitMs){
				std::unique_lock<std::mutex> l(olock);

				otriggerWait = true;
				ocond.wait_for(l, std::chrono::milliseconds(ooptions.triggerWaitMs), [this]{ return oquit || ostopRequest; });
				otriggerWait = false;
				ostatusPush = true;
				// A stop while waiting: the next turn sends the end block.
				if(oquit || ostopRequest)
					continue;
			}
			BUInt	role;
			{
				std::lock_guard<std::mutex> l(olock);
				role = oconfig.digitalMode;
			}
			syncMaster = osync && (role == DigitalModeSyncMaster);
			if(osync && (role == DigitalModeSyncSlave)){
				// A slave samples from its master's start on.
				std::unique_lock<std::mutex> l(olock);

				ocond.wait(l, [this]{ return oquit || ostopRequest || osync->masterRunning(); });
				if(oquit || ostopRequest)
					continue;
				l.unlock();
				if(!osync->masterStart(runStart, runStartUs)){
					clock_gettime(CLOCK_MONOTONIC, &runStart);
					runStartUs = clockUs();
				}
			}
			else {
				clock_gettime(CLOCK_MONOTONIC, &runStart);
				runStartUs = clockUs();
				if(syncMaster)
					osync->masterStarted(runStart, runStartUs);
			}
			lastWriteNs = 0;
		}
		if(!running)
			continue;

		// The blocks due leave together: when the next is not due yet the
		// thread sleeps until it is, but no less than the pacing period
		// after the last write, so that one write carries several blocks.
		// A segment never straddles two blocks: the block that completes it
		// is shortened.
		auto blockSize = [&](BUInt64 at, BUInt64 atSeg, Bool& isLast, Bool& isSegEnd){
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
		};
		auto dueNs = [&](BUInt64 samples){ return sampleTime(samples, 1e9, rate); };
		Bool	last = false;
		Bool	segEnd = false;
		BUInt	k = blockSize(n, seg, last, segEnd);
		BUInt64	elapsedNs = 0;

		if(!ooptions.fast){
			struct timespec t;
			clock_gettime(CLOCK_MONOTONIC, &t);
			elapsedNs = BUInt64(BInt64(t.tv_sec - runStart.tv_sec) * 1000000000 + (t.tv_nsec - runStart.tv_nsec));
			if(dueNs(n + k) > elapsedNs){
				BUInt64	wake = dueNs(n + k);

				if(wake < lastWriteNs + pacePeriodNs)
					wake = lastWriteNs + pacePeriodNs;
				// A stop, a status to push or the unit's end wakes the
				// thread sooner; so does the next status push, due at
				// most a second on, however slow the rate.
				BUInt64	sleepNs = wake - elapsedNs;
				BInt64	statusNs = (BInt64(nextStatus.tv_sec) - t.tv_sec) * 1000000000 + (nextStatus.tv_nsec - t.tv_nsec);

				if(statusNs < BInt64(sleepNs))
					sleepNs = (statusNs > 0) ? BUInt64(statusNs) : 0;
				std::unique_lock<std::mutex> l(olock);
				ocond.wait_for(l, std::chrono::nanoseconds(sleepNs), [this]{ return oquit || ostopRequest || ostatusPush; });
				continue;
			}
		}
		batch.clear();
		for(;;){
			BUInt16	status = last ? StatusNone : StatusRun;

			if(segEnd)
				status |= StatusEnd0;
			if(last && segment)
				status |= StatusEnd1;
			makeRaw(raw, n, k, blockNum, status, runStartUs);
			blockNum++;
			if(ooptions.overrunFrom && (blockNum >= ooptions.overrunFrom))
				raw.status |= StatusDataOverrun;
			batch.push_back(raw);
			n += k;
			seg = segEnd ? 0 : seg + k;
			if(last || (batch.size() >= (ooptions.fast ? batchFast : batchMax)))
				break;

			Bool	nextLast = false;
			Bool	nextSegEnd = false;
			BUInt	nextK = blockSize(n, seg, nextLast, nextSegEnd);

			if(!ooptions.fast && (dueNs(n + nextK) > elapsedNs))
				break;
			k = nextK;
			last = nextLast;
			segEnd = nextSegEnd;
		}
		pushBatch(batch);
		lastWriteNs = elapsedNs;
		if(last){
			running = false;
			if(syncMaster)
				osync->masterStopped();
			syncMaster = false;
			std::lock_guard<std::mutex> l(olock);
			orunRequest = false;
			omode = ModeIdle;
			oconfig.mode = ModeIdle;
			ostatusPush = true;
		}
	}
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
