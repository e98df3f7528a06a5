/*******************************************************************************
 *	SimOptions.cpp	The simulated unit's options and their command line
 *******************************************************************************
 */
#include "SimOptions.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>

using namespace KaltrionApi;

namespace {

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
