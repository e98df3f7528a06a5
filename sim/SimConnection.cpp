/*******************************************************************************
 *	SimConnection.cpp	One host connection to the simulated unit
 *******************************************************************************
 */
#include "SimConnection.h"
#include "SimTexts.h"
#include "SimUnit.h"
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>

using namespace KaltrionApi;

namespace {

const BUInt	fileHandlesMax = 8;

// Packet addresses of a connection: to the host 2, from the unit 1.
const BUInt16	simAddressTo = 2;
const BUInt16	simAddressFrom = 1;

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

void SimConnection::frameData(std::vector<char>& bytes, const DataBlock& block){
	VrexMc1PacketHead	head;

	memset(&head, 0, sizeof(head));
	head.magic = VrexMc1Magic;
	head.length = sizeof(head) + sizeof(DataBlock);
	head.addressTo = simAddressTo;
	head.addressFrom = simAddressFrom;
	head.cmd = KaltrionCallSendData;
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&head), reinterpret_cast<const char*>(&head) + sizeof(head));
	bytes.insert(bytes.end(), reinterpret_cast<const char*>(&block), reinterpret_cast<const char*>(&block) + sizeof(block));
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
	ounit.oclockOffset = BInt64(time.getMicroSeconds()) - BInt64(SimUnit::realtimeUs());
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
		ounit.omeasureCount += SimUnit::blockSamplesMax;
	}
	ounit.makeRaw(dataBlock, n, SimUnit::blockSamplesMax, BUInt32(n / SimUnit::blockSamplesMax), StatusNone, ounit.clockUs());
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
