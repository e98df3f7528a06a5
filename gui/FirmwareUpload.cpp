/*******************************************************************************
 *	FirmwareUpload.cpp	Firmware images and their upload to the master unit
 *******************************************************************************
 */
#include "FirmwareUpload.h"
#include "Control.h"
#include "Dfu.h"
#include "KaltrionUnit.h"
#include <string.h>

using namespace KaltrionApi;

namespace {

const char	notFoundText[] = ": firmware not found in file";
const char	noUnitsText[] = "Error: no DFU or Kaltrion units present on the USB bus\n";
const BUInt	sectionsMax = 1024;		// Sections an image may hold

}

// An image file opened for reading, its header read and checked.
class FirmwareUpload::Image {
public:
	BFile			file;
	FirmwareImageHeader	header;
	BInt64			length = 0;

	// openText: the error when the file does not open; invalidText: when its
	// header is short or wrong.
	BError open(BString fileName, const char* openText, const char* invalidText){
		memset(&header, 0, sizeof(header));
		if(file.open(fileName, "r"))
			return BError(ErrorMisc, openText);
		length = file.length();
		if((file.read(&header, sizeof(header)) != int(sizeof(header))) || (header.magic != firmwareMagic) ||
				(header.type != firmwareHardwareType))
			return BError(ErrorMisc, invalidText);
		return BError();
	}

	// Walks the section headers from the first to the end of the file (a
	// read of fewer than 64 bytes), calling each(header, offset of its data).
	// Every header is checked, and its data must lie inside the file: a
	// length past the end would otherwise be found only after the unit file
	// was opened and partly written.
	BError walk(const std::function<void(const FirmwareSectionHeader&, BUInt64)>& each){
		FirmwareSectionHeader	section;
		BUInt64			pos = sizeof(FirmwareImageHeader);

		for(BUInt n = 0;; n++){
			if(file.seek(BInt64(pos)) || (file.read(&section, sizeof(section)) != int(sizeof(section))))
				return BError();
			// An image holds a few sections: a file of countless empty ones
			// must not hold the window while it is walked.
			if(n >= sectionsMax)
				return BError(ErrorMisc, "Currupt firmware file: too many sections");
			if(section.magic != firmwareMagic)
				return BError(ErrorMisc, "Currupt firmware file");
			pos += sizeof(section);
			if((length < 0) || (pos + section.length > BUInt64(length)))
				return BError(ErrorMisc, "Currupt firmware file: a section runs past the end of the file");
			each(section, pos);
			pos += section.length;
		}
	}
};

FirmwareUpload::FirmwareUpload(Control* control) : ocontrol(control), ototal(0), osent(0){
}

void FirmwareUpload::status(const BString& text){
	if(onStatus)
		onStatus(text);
}

void FirmwareUpload::progress(int percent){
	if(onProgress)
		onProgress(percent);
}

BString FirmwareUpload::platformFile(BUInt platform){
	switch(platform){
	case FirmwarePlatformCpu:	return "FirmwareCpu";
	case FirmwarePlatformFpga:	return "FirmwareFpga";
	case FirmwarePlatformWifi:	return "FirmwareWifi";
	default:			return "";
	}
}

Bool FirmwareUpload::updateCheck(const FirmwareImageHeader& header, const Version& version, Bool force){
	if(force)
		return true;
	return (header.versionMajor != version.ver0) || (header.versionMinor != version.ver1) ||
		(header.versionPatch != version.ver2);
}

BError FirmwareUpload::selectCheck(BString fileName, BString& version){
	Image	image;
	BError	err;

	version = BString();
	if((err = image.open(fileName, "Invalid file", "Invalid file")))
		return err;
	version.printf("%u.%u.%u", image.header.versionMajor, image.header.versionMinor, image.header.versionPatch);
	return err;
}

BError FirmwareUpload::checkFile(BString fileName, BUInt platform, BString& version){
	BFile			file;
	FirmwareImageHeader	header;
	FirmwareSectionHeader	section;

	if(file.open(fileName, "r"))
		return BError(ErrorMisc, "Unable to open file");
	if((file.read(&header, sizeof(header)) != int(sizeof(header))) || (file.read(&section, sizeof(section)) != int(sizeof(section))))
		return BError(ErrorMisc, "File format error");
	if(header.magic != firmwareMagic)
		return BError(ErrorMisc, "Not a firmware file");
	if((header.type != firmwareHardwareType) || (section.platform != platform))
		return BError(ErrorMisc, "Not a firmware file for this platform");
	version.printf("%d.%d.%d", header.versionMajor, header.versionMinor, header.versionPatch);
	return BError();
}

// A platform's section seen as a FirmwareImageHeader: the version bytes sit at
// the same place in both headers.
static FirmwareImageHeader versionOf(const FirmwareSectionHeader& section){
	FirmwareImageHeader	h;

	memcpy(&h, &section, sizeof(h));
	return h;
}

BError FirmwareUpload::firmwareFlash(BString fileName, BUInt platform, Bool force){
	static const BUInt	order[] = { FirmwarePlatformCpu, FirmwarePlatformWifi, FirmwarePlatformFpga };
	NodeInfo		nodeInfo;
	Image			image;
	BError			err;
	Bool			marked[3] = { false, false, false };
	Bool			seen[3] = { false, false, false };
	BUInt64			total = 0;

	if((err = ocontrol->getNodeInfo(nodeInfo)))
		return err;
	progress(0);
	if((err = image.open(fileName, "Invalid file", "Invalid file")))
		return err;

	// Only the first section of a platform is sent (upload): a later one
	// neither counts nor decides whether the platform is sent.
	err = image.walk([&](const FirmwareSectionHeader& s, BUInt64){
		for(int k = 0; k < 3; k++){
			const Version&	v = (order[k] == FirmwarePlatformCpu) ? nodeInfo.softwareVersion :
				(order[k] == FirmwarePlatformWifi) ? nodeInfo.wifiVersion : nodeInfo.fpgaVersion;

			if((s.platform != order[k]) || seen[k])
				continue;
			seen[k] = true;
			if((platform != FirmwarePlatformAll) ? (s.platform == platform) : updateCheck(versionOf(s), v, force)){
				marked[k] = true;
				total += s.length;
			}
		}
	});
	if(err)
		return err;
	image.file.close();

	ototal = total;
	osent = 0;
	progress(1);

	if(platform != FirmwarePlatformAll)
		return uploadFirmware(fileName, platform);

	for(int k = 0; k < 3; k++){
		Bool	notFound = false;

		if(!marked[k])
			continue;
		// Only a platform that went missing since the scan is passed over:
		// a lost link or a refusal (ErrorNotAvailable too) ends the upload.
		if((err = upload(fileName, order[k], notFound)) && !notFound)
			return err;
	}
	return BError();
}

BError FirmwareUpload::uploadFirmware(BString fileName, BUInt platform){
	Bool	notFound = false;

	return upload(fileName, platform, notFound);
}

BError FirmwareUpload::upload(BString fileName, BUInt platform, Bool& notFound){
	BString			unitFile = platformFile(platform);
	KaltrionUnit1*		master;
	Image			image;
	BError			err;
	Bool			found = false;
	BUInt64			sectionPos = 0;
	FirmwareSectionHeader	section;
	BUInt32			handle = 0;

	notFound = false;
	if(unitFile.len() == 0)
		return BError(ErrorMisc, "Uknown platform");
	if(!(master = ocontrol->masterUnit()))
		return BError(ErrorMisc, "Not connected");
	if((err = image.open(fileName, "Unable to open file", "Invalid firmware file")))
		return err;
	status("Validadting firmware");

	// The whole image is checked before the unit is asked for anything.
	err = image.walk([&](const FirmwareSectionHeader& s, BUInt64 pos){
		if(!found && (s.platform == platform)){
			found = true;
			section = s;
			sectionPos = pos;
		}
	});
	if(err)
		return err;
	if(!found){
		notFound = true;
		return BError(ErrorNotAvailable, unitFile + notFoundText);
	}
	if(image.file.seek(BInt64(sectionPos)))
		return BError(ErrorMisc, "File read error");

	if((err = master->fileOpen(unitFile, "w", handle)))
		return err;
	status(BString("Uploading: ") + unitFile);

	if((err = sendSection(image, section, handle))){
		// The unit must not install a part of a file at its next start.
		master->fileClose(handle);
		master->fileDelete(unitFile);
		return err;
	}
	return master->fileClose(handle);
}

BError FirmwareUpload::sendSection(Image& image, const FirmwareSectionHeader& section, BUInt32 handle){
	KaltrionUnit1*		master = ocontrol->masterUnit();
	FirmwareImageHeader	header = image.header;
	FileData		data;
	BError			err;
	BUInt32			remaining = section.length;

	if(!master)
		return BError(ErrorMisc, "Not connected");

	header.length = section.length + BUInt32(sizeof(FirmwareSectionHeader));
	header.sections = 1;
	data.length = sizeof(header);
	memcpy(data.data, &header, sizeof(header));
	if((err = master->fileWrite(handle, 0, data)))
		return err;
	data.length = sizeof(section);
	memcpy(data.data, &section, sizeof(section));
	if((err = master->fileWrite(handle, 0, data)))
		return err;

	while(remaining){
		BUInt32	n = (remaining < FileDataMaxLength) ? remaining : FileDataMaxLength;

		if(image.file.read(data.data, int(n)) != int(n))
			return BError(ErrorMisc, "File read error");
		data.length = n;
		// Every chunk at position 0: the unit appends it to the file.
		if((err = master->fileWrite(handle, 0, data)))
			return err;
		remaining -= n;
		osent += n;
		progress(ototal ? int((osent >= ototal) ? 100 : (osent * 100.0 / ototal)) : 100);
	}
	return err;
}

BError FirmwareUpload::cpuFlashDfu(BString fileName, BString masterDevice){
	Dfu		dfu;
	BString		version;
	BError		err;
	BError		e;

	if((err = dfu.checkFile(fileName, firmwareHardwareType, version)))
		return err;

	if(dfu.find()){
		BList<KaltrionUnitDevice>	devices;
		KaltrionUnit			unit(false, 2048);
		Bool				present = false;

		// Only the master itself is restarted: another unit on the bus is
		// none of this upload's business.
		if(KaltrionUnit::findDevicesUsb(devices))
			return BError(ErrorMisc, noUnitsText);
		for(BUInt i = 0; i < devices.number(); i++){
			if(devices[i].device == masterDevice)
				present = true;
		}
		if(!present || unit.connect(masterDevice))
			return BError(ErrorMisc, noUnitsText);
		if((err = dfu.restartUnit(unit)))
			return err;
	}

	if((err = dfu.open()))
		return err;
	err = dfu.upload(fileName, firmwareHardwareType);
	// The loader is closed whatever the upload did, so that the unit leaves
	// DFU mode and the device is free again.
	e = dfu.close();
	return err ? err : e;
}
