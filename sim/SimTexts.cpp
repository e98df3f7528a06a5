/*******************************************************************************
 *	SimTexts.cpp	Texts of the simulated unit: its logs and its pushed messages
 *******************************************************************************
 */
#include "SimTexts.h"
#include "KaltrionB.h"
#include <stdio.h>

using namespace KaltrionApi;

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

const char* simCallName(BUInt16 cmd){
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
