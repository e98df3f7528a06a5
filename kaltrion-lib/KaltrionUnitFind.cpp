/*******************************************************************************
 *	KaltrionUnitFind.cpp	Finding units on USB and by multicast DNS
 *******************************************************************************
 */
#include "KaltrionUnit.h"
#include "CommsUsb.h"
#include "BMdns.h"
#include "BDiagnostic.h"

namespace KaltrionApi {

namespace {

const char	unitManufacturer[] = "Tarq";
const char	unitProduct[] = "Kaltrion-407k";
const char	unitService[] = "_kaltrion._tcp.local.";
const BUInt32	unitSearchSilenceMs = 1000;

// Reads string descriptor index as text; false when absent, unreadable or empty.
Bool usbString(UsbIo* io, UsbDeviceHandle* handle, BUInt8 index, BString& text){
	unsigned char	buf[256];
	int		n;

	if(!index)
		return false;
	n = io->getStringDescriptorAscii(handle, index, buf, sizeof(buf));
	if(n <= 0 || n >= int(sizeof(buf)))
		return false;
	text = BString(reinterpret_cast<char*>(buf), n);
	return true;
}

}

BError KaltrionUnit::findDevicesUsb(BList<KaltrionUnitDevice>& devices){
	UsbIo*			io = usbIo();
	UsbContextHold		context(io);
	UsbDeviceListHold	list(io);

	// The default context is taken and given back, so repeated searches hold nothing.
	if(context.init(true) < 0)
		return BError(ErrorMisc, "Libusb init error");
	if(list.get(0) < 0)
		return BError(ErrorMisc, "Libusb error");

	for(ssize_t i = 0; i < list.size(); i++){
		UsbDeviceDescriptor	desc;
		UsbHandleHold		handle(io);
		BString			manufacturer;
		BString			product;
		BString			serial;

		if(io->getDeviceDescriptor(list[i], &desc) < 0)
			continue;
		if(desc.idVendor != CommsUsb::vendorId || desc.idProduct != CommsUsb::productId)
			continue;
		if(handle.open(list[i]) < 0)
			continue;
		if(!usbString(io, handle.handle(), desc.iManufacturer, manufacturer) || manufacturer != unitManufacturer)
			continue;
		if(!usbString(io, handle.handle(), desc.iProduct, product) || product != unitProduct)
			continue;
		if(!usbString(io, handle.handle(), desc.iSerialNumber, serial))
			continue;
		devices.append(KaltrionUnitDevice(serial, BString("vrexu://") + serial));
	}
	return BError();
}

BError KaltrionUnit::findDevicesNetwork(BList<KaltrionUnitDevice>& devices){
	BError			err;
	BMdns			mdns;
	BList<BMdnsService>	services;
	BIter			i;

	if((err = mdns.init()))
		return err;
	if((err = mdns.findServices(unitService, unitSearchSilenceMs, services)))
		return err;

	// More answers than the list holds: a flood of fake units, or a very large
	// network. What was left out is said, not hidden.
	if(mdns.answersIgnored())
		bDiagnosticPrintf(BDiagnosticOut, "KaltrionUnit::findDevicesNetwork: %u answers ignored, at most %u units are listed\n",
			mdns.answersIgnored(), BMdns::servicesMax);

	for(services.start(i); !services.isEnd(i); services.next(i)){
		BMdnsService&	service = services[i];
		BString		serial;
		BIter		e;

		for(service.extra.start(e); !service.extra.isEnd(e); service.extra.next(e)){
			BStringList	fields = service.extra[e].split('=');

			if(fields.number() == 2 && fields[0] == "serialnumber")
				serial = fields[1];
		}

		BString	address = service.address.getString();
		int	colon = address.find(':');

		if(colon >= 0)
			address = address.subString(0, colon);
		devices.append(KaltrionUnitDevice(serial, BString("vrexn://") + address));
	}
	return BError();
}

BError KaltrionUnit::findDevices(BList<KaltrionUnitDevice>& devices){
	BError	err;

	devices.clear();
	if((err = findDevicesUsb(devices)))
		return err;
	return findDevicesNetwork(devices);
}

}
