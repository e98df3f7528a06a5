/*******************************************************************************
 *	CmdMain.cpp	kaltrion-cmd: options and flows
 *******************************************************************************
 */
#include "CmdMain.h"
#include "Control.h"
#include "KaltrionUnit.h"
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace KaltrionApi;

const char* const	kaltrionCmdVersion = "1.0.1";

// Status bits that make a finished capture a failed one.
static const BUInt16	statusErrorMask = 0xFFCB;
static const BUInt16	statusOverrunMask = 0xC0;

void kaltrionCmdUsage(){
	fprintf(stderr, "kaltrion-cmd: Version: %s\n", kaltrionCmdVersion);
	fprintf(stderr, "Usage: kaltrion-cmd [options]\n");
	fprintf(stderr, "This program provides the ability perform a measurement on a kaltrion system and fetch the data\n");
	fprintf(stderr, " -help,-h              - Help on command line parameters\n");
	fprintf(stderr, " -v                    - Verbose\n");
	fprintf(stderr, " -find                 - Find all devices\n");
	fprintf(stderr, " -d <n>                - Device: vrexu://<serialnumber>, vrexn://<network host>\n");
	fprintf(stderr, " -i                    - Device info\n");
	fprintf(stderr, " -s <n>                - Sample rate\n");
	fprintf(stderr, " -t <TriggerSettings>  - Trigger settings: mode,channel,level\n");
	fprintf(stderr, " -f <file format>      - File format: kaltr, csv, csv_with_header, tdms\n");
	fprintf(stderr, " -o <filename>         - Save to given file\n");
	fprintf(stderr, " -c <n>                - Capture n samples\n");
	fprintf(stderr, " -flash <filename>     - Flash new firmware\n");
	fprintf(stderr, " -flashboot            - Bootr into Flash mode\n");
}

static BError findDevices(BList<KaltrionUnitDevice>& devices){
	BError	err;

	if((err = KaltrionUnit::findDevicesUsb(devices)))
		return err;
	return KaltrionUnit::findDevicesNetwork(devices);
}

// The "info" and "capture" flows: connect to one unit, then act.
static int unitFlow(Control& control, const BString& mode){
	BError				err;
	BList<KaltrionUnitDevice>	devices;

	if(control.odevice.len() == 0){
		if(control.overbose){
			printf("Searching for Kaltrion units\n");
			fflush(stdout);
		}
		devices.clear();
		if((err = findDevices(devices))){
			fprintf(stderr, "Error: finddevices: %s\n", err.getString().retStr());
			return 1;
		}
		if(devices.number() == 0){
			fprintf(stderr, "Error: No units defined: %s\n", err.getString().retStr());
			return 1;
		}
		control.odevice = devices[0].device;
	}

	if((err = control.unitAdd("", control.odevice))){
		fprintf(stderr, "Error: AddDevice: %s\n", err.getString().retStr());
		return 1;
	}
	for(BUInt u = 0; u < control.unitsNum(); u++)
		control.unitSetEnabled(u, true);
	if((err = control.unitsConnect())){
		fprintf(stderr, "Error: Connect: %s\n", err.getString().retStr());
		return 1;
	}

	if(control.overbose){
		printf("Fetch info from board\n");
		fflush(stdout);
	}

	if(mode == "info"){
		if((err = control.info())){
			fprintf(stderr, "Error: Control::info: %s\n", err.getString().retStr());
			return 1;
		}
	}
	if((err = control.update())){
		fprintf(stderr, "Error: Control::update: %s\n", err.getString().retStr());
		return 1;
	}

	if(mode == "capture"){
		if((err = control.start())){
			fprintf(stderr, "Error: Control::start: %s\n", err.getString().retStr());
			return 1;
		}
		if((err = control.measureStart())){
			fprintf(stderr, "Error: Control::measureStart: %s\n", err.getString().retStr());
			return 1;
		}
		err = control.measureWait();
		control.BTask::stop();
		fflush(stdout);
		if(err){
			fprintf(stderr, "Error: Control::measureWait: %s\n", err.getString().retStr());
			return 1;
		}
		if(control.ostatus & statusErrorMask){
			if(control.ostatus & statusOverrunMask)
				fprintf(stderr, "Capture error: Overrun: 0x%x\n", unsigned(control.ostatus));
			else
				fprintf(stderr, "Capture error: 0x%x\n", unsigned(control.ostatus));
			return 1;
		}
	}
	return 0;
}

int kaltrionCmdMain(int argc, char** argv){
	static const struct option	options[] = {
		{ "h",		no_argument,		0, 0 },
		{ "help",	no_argument,		0, 0 },
		{ "v",		no_argument,		0, 0 },
		{ "find",	no_argument,		0, 0 },
		{ "d",		required_argument,	0, 0 },
		{ "i",		no_argument,		0, 0 },
		{ "s",		required_argument,	0, 0 },
		{ "t",		required_argument,	0, 0 },
		{ "f",		required_argument,	0, 0 },
		{ "o",		required_argument,	0, 0 },
		{ "c",		required_argument,	0, 0 },
		{ "flash",	required_argument,	0, 0 },
		{ "flashboot",	no_argument,		0, 0 },
		{ 0,		0,			0, 0 }
	};
	Control				control;
	BString				mode;
	BList<KaltrionUnitDevice>	devices;
	BError				err;
	int				c;
	int				optionIndex;

	if((err = control.init())){
		fprintf(stderr, "Error: Control::init: %s\n", err.getString().retStr());
		return 1;
	}

	control.omeasurementConfig.measureMode = MeasureModeOneShot;
	control.omeasurementConfig.sampleRate = 8000.0;
	control.omeasurementConfig.numSamples0 = 1000;
	control.omeasurementConfig.numSamples1 = 0;
	control.omeasurementConfig.numSamples2 = 0;
	control.ofileFormat = "csv";

	// 0 makes glibc start afresh, so the parser can run more than once per process.
	optind = 0;
	while(1){
		optionIndex = -1;
		c = getopt_long_only(argc, argv, "", options, &optionIndex);
		if((c != 0) || (optionIndex < 0))
			break;

		BString	name = options[optionIndex].name;

		if((name == "h") || (name == "help")){
			kaltrionCmdUsage();
			return 1;
		}
		else if(name == "v"){
			control.overbose = true;
		}
		else if(name == "find"){
			mode = "find";
		}
		else if(name == "d"){
			control.odevice = optarg;
		}
		else if(name == "i"){
			mode = "info";
		}
		else if(name == "s"){
			control.omeasurementConfig.sampleRate = strtod(optarg, 0);
		}
		else if(name == "t"){
			unsigned int	triggerMode = 0;
			unsigned int	triggerChannel = 0;
			double		triggerLevel = 0;

			if(sscanf(optarg, "%u,%u,%lf", &triggerMode, &triggerChannel, &triggerLevel) != 3){
				fprintf(stderr, "Error: Invalid trigger settings\n");
				return 1;
			}
			control.omeasurementConfig.triggerMode = TriggerMode(BUInt8(triggerMode));
			control.omeasurementConfig.triggerChannel = BUInt8(triggerChannel);
			control.omeasurementConfig.triggerLevel = triggerLevel;
		}
		else if(name == "f"){
			control.ofileFormat = optarg;
		}
		else if(name == "o"){
			control.ofileName = optarg;
		}
		else if(name == "c"){
			long	n = strtol(optarg, 0, 10);

			if(n < 1){
				kaltrionCmdUsage();
				fprintf(stderr, "Error: Less than 1 sample given\n");
				return 1;
			}
			// The unit counts samples in 32 bits: a larger count must not wrap.
			if((unsigned long)n > 0xFFFFFFFFUL){
				kaltrionCmdUsage();
				fprintf(stderr, "Error: More than 4294967295 samples given\n");
				return 1;
			}
			control.omeasurementConfig.measureMode = MeasureModeOneShot;
			control.omeasurementConfig.numSamples0 = BUInt32(n);
			control.omeasurementConfig.numSamples2 = BUInt32(n);
			mode = "capture";
		}
		else if(name == "flash"){
			mode = "flash";
			control.ofileName = optarg;
		}
		else if(name == "flashboot"){
			mode = "flashboot";
		}
		else {
			fprintf(stderr, "Error: No option: %s\n", name.retStr());
			kaltrionCmdUsage();
			return 1;
		}
	}

	if(mode.len() == 0){
		kaltrionCmdUsage();
		fprintf(stderr, "Error: You need to specify -find, -i or -c\n");
		return 1;
	}
	else if((mode == "flash") || (mode == "flashboot")){
		if((err = control.flash(mode == "flash"))){
			fprintf(stderr, "Error: flash: %s\n", err.getString().retStr());
			return 1;
		}
		return 0;
	}
	else if(mode == "find"){
		if((err = findDevices(devices))){
			fprintf(stderr, "Error: finddevices: %s\n", err.getString().retStr());
			return 1;
		}
		for(BUInt i = 0; i < devices.number(); i++)
			printf("Device: %s\n", devices[i].device.retStr());
		fflush(stdout);
		return 0;
	}
	return unitFlow(control, mode);
}
