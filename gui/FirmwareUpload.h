/*******************************************************************************
 *	FirmwareUpload.h	Firmware images and their upload to the master unit
 *******************************************************************************
 *
 * A firmware image file ("kimg") is a 64-byte FirmwareImageHeader, then one or
 * more sections, each a 64-byte FirmwareSectionHeader directly followed by its
 * data. Numbers are little-endian. Each section is firmware for one platform
 * of the unit, which takes it as one unit file:
 *	0x22 CPU		"FirmwareCpu"	compared with NodeInfo.softwareVersion
 *	0x23 FPGA		"FirmwareFpga"	compared with NodeInfo.fpgaVersion
 *	0x24 Wi-Fi module	"FirmwareWifi"	compared with NodeInfo.wifiVersion
 * The file written to the unit for one platform is a one-section image: a copy
 * of the image header with length = section length + 64 and sections = 1,
 * then the section header, then the section data. The unit installs the files
 * when it next starts.
 *
 * FirmwareUpload does the work of the Config page's firmware sub-page without
 * its widgets: the image checks, the choice of the sections to send, the
 * upload through the master's file calls (fileOpen "w", fileWrite of the two
 * headers and of the data in chunks of 512 bytes, each at position 0, which
 * the unit appends, then fileClose), and the CPU firmware route through the
 * USB DFU boot loader. The page gives it the status texts and progress to
 * show through two callbacks.
 *
 * Checks before anything is sent: the image header (magic, hardware type 33)
 * and every section header (magic, and that its data lies inside the file) of
 * the whole image, which may hold at most 1024 sections. An upload that fails once the unit file is open closes and
 * deletes that unit file, so that the unit never installs a partial one.
 *
 * Threads: one application thread at a time (the window's unit-call
 * thread: the callbacks then run there too). Every unit call blocks up to
 * the reply time-out; the DFU route sleeps up to about 5 s while the unit
 * restarts into its boot loader.
 */
#ifndef FirmwareUpload_h
#define FirmwareUpload_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BFile.h"
#include "KaltrionD.h"
#include <functional>

namespace KaltrionGui { class Control; }
using KaltrionGui::Control;

/// The header of a firmware image file (64 bytes). Fields not named are
/// copied unchanged into the unit files.
struct FirmwareImageHeader {
	BUInt32		magic;			///< firmwareMagic
	BUInt32		spare0;
	BUInt32		length;			///< Bytes that follow the header
	BUInt32		spare1;
	BUInt32		type;			///< Hardware type of the unit: firmwareHardwareType
	BUInt32		spare2;
	BUInt32		sections;		///< Number of sections
	BUInt32		spare3;
	BUInt8		versionMajor;
	BUInt8		versionMinor;
	BUInt8		versionPatch;
	BUInt8		spare4[29];
};

/// The header of one section of a firmware image (64 bytes); its data follows.
struct FirmwareSectionHeader {
	BUInt32		magic;			///< firmwareMagic
	BUInt32		spare0;
	BUInt32		length;			///< Data bytes after this header
	BUInt32		spare1;
	BUInt32		platform;		///< FirmwarePlatform
	BUInt32		spare2[3];
	BUInt8		versionMajor;
	BUInt8		versionMinor;
	BUInt8		versionPatch;
	BUInt8		spare3[29];
};

static_assert(sizeof(FirmwareImageHeader) == 64, "FirmwareImageHeader is 64 bytes");
static_assert(sizeof(FirmwareSectionHeader) == 64, "FirmwareSectionHeader is 64 bytes");

/// "TRQ" then 1 in file order.
const BUInt32	firmwareMagic = 0x01515254;
/// The hardware type of the Kaltrion-407k in image headers and CPU firmware files.
const BUInt32	firmwareHardwareType = 33;

enum FirmwarePlatform {
	FirmwarePlatformAll = 0,		///< Every section that needs it
	FirmwarePlatformCpu = 0x22,
	FirmwarePlatformFpga = 0x23,
	FirmwarePlatformWifi = 0x24
};

class FirmwareUpload {
public:
	/// control: the window's controller; its master receives the files.
			FirmwareUpload(Control* control);

	/// What the page shows as the upload goes: the status box's text and
	/// the progress bar's value (0 to 100). Either may be empty.
	std::function<void(const BString& text)>	onStatus;
	std::function<void(int percent)>		onProgress;

	/// "FirmwareCpu", "FirmwareFpga" or "FirmwareWifi"; "" for another platform.
	static BString	platformFile(BUInt platform);

	/// True when force is set, or when the header's version differs from the
	/// unit's (major, minor or patch against ver0, ver1, ver2).
	static Bool	updateCheck(const FirmwareImageHeader& header, const KaltrionApi::Version& version, Bool force);

	/// The image header of fileName, checked (magic, type 33); version gets
	/// its "%u.%u.%u". Error 1 "Invalid file".
	static BError	selectCheck(BString fileName, BString& version);

	/// A stand-alone check: the image header and the first section header;
	/// the first section must be of platform. version gets "%d.%d.%d" of the
	/// image header. Errors (1): "Unable to open file", "File format error",
	/// "Not a firmware file", "Not a firmware file for this platform".
	static BError	checkFile(BString fileName, BUInt platform, BString& version);

	/// Sends the first section of each platform in fileName: of platform, or
	/// (FirmwarePlatformAll) of each platform whose first section's version
	/// differs from the unit's (or all when force), in the order CPU, Wi-Fi,
	/// FPGA. Later sections of a platform are ignored. Sets the byte
	/// counters (total: the bytes of the chosen sections). Errors: the
	/// node-information call's, 1 "Invalid file", 1 "Currupt firmware file",
	/// or uploadFirmware's. With FirmwarePlatformAll, a platform found in
	/// the scan but missing at its upload (the file changed) is skipped;
	/// every other failure ends the upload.
	BError		firmwareFlash(BString fileName, BUInt platform, Bool force);

	/// Sends the first section of platform in fileName as the platform's
	/// unit file. Errors (1 unless said): "Uknown platform", "Not connected",
	/// "Unable to open file", "Invalid firmware file", "Currupt firmware
	/// file", 5 "<unit file>: firmware not found in file", "File read error",
	/// or a unit call's own error.
	BError		uploadFirmware(BString fileName, BUInt platform);

	/// The byte counters of the last firmwareFlash: bytes to send and sent.
	BUInt64		total() const { return ototal; }
	BUInt64		sent() const { return osent; }

	/// The CPU firmware route through the USB boot loader: checks fileName
	/// as a CPU firmware file (Dfu::checkFile, type 33); when no boot loader
	/// is attached, restarts the unit at masterDevice (a "vrexu://" URL:
	/// only that unit) into its boot loader with factoryReset and waits up to
	/// about 5 s for the loader; then opens it, uploads and closes it (also
	/// after a failed upload). The caller has disconnected the units.
	/// Errors: Dfu's, "Error: no DFU or Kaltrion units present on the USB
	/// bus\n", "Error: no DFU units present on the USB bus\n".
	static BError	cpuFlashDfu(BString fileName, BString masterDevice);

private:
	class Image;

	void		status(const BString& text);
	void		progress(int percent);
	BError		upload(BString fileName, BUInt platform, Bool& notFound);
	BError		sendSection(Image& image, const FirmwareSectionHeader& section, BUInt32 handle);

	Control*	ocontrol;
	BUInt64		ototal;
	BUInt64		osent;
};

#endif
