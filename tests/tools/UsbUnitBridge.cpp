/*******************************************************************************
 *	UsbUnitBridge.cpp	A running unit on the fake USB bus, backed by a simulated unit
 *******************************************************************************
 */
#include "UsbUnitBridge.h"
#include "SimUnit.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

UsbUnitBridge::UsbUnitBridge(FakeUsb& usb, std::shared_ptr<FakeUsbDevice> bootLoader, const std::string& address,
		const std::string& serial) : ousb(usb), oboot(bootLoader){
	SimOptions	options;

	options.address = address;
	options.pty = false;
	options.serialNumber = serial;
	osim.reset(new SimUnit(options));
	BError	err = osim->start();

	// A failed start is kept in owhy; the fake unit is plugged into the bus either way.
	ostarted = !err;
	owhy = ostarted ? "" : std::string("sim: ") + err.str();
	ounit = std::make_shared<FakeKaltrionUsb>(serial);
	ousb.plug(ounit);

	struct sockaddr_in	a = {};

	a.sin_family = AF_INET;
	a.sin_port = htons(40358);
	a.sin_addr.s_addr = inet_addr(address.c_str());
	osock = socket(AF_INET, SOCK_STREAM, 0);
	// Connecting is tried only after a good start, so owhy keeps the start error when there was
	// one.
	oconnected = ostarted && (connect(osock, (struct sockaddr*)&a, sizeof(a)) == 0);
	if(ostarted && !oconnected)
		owhy = std::string("connect: ") + strerror(errno);
	// Both threads start even when not connected; down() then gets an error from recv() at once
	// and ends.
	oup = std::thread([this]{ up(); });
	odown = std::thread([this]{ down(); });
}

UsbUnitBridge::~UsbUnitBridge(){
	ostop = true;
	// The shutdown wakes down() out of recv(); fromHost is closed before the joins, and the socket
	// only after them, so neither thread uses a closed descriptor.
	shutdown(osock, SHUT_RDWR);
	ounit->fromHost.close();
	oup.join();
	odown.join();
	close(osock);
	osim->stop();
}

// Host to unit, packet by packet: the factory reset is seen as it passes.
void UsbUnitBridge::up(){
	std::vector<unsigned char>	pending;
	unsigned char			buf[4096];

	while(!ostop){
		int	n = 0;

		if(ounit->fromHost.pop(buf, sizeof(buf), &n, 100) == UsbErrorNoDevice)
			break;
		if(n <= 0)
			continue;
		pending.insert(pending.end(), buf, buf + n);
		// USB transfers need not line up with packets, so bytes gather in pending until the whole
		// packet its head length (bytes 2..3, little-endian) gives is there, and each packet is
		// forwarded whole.
		while(pending.size() >= 16){
			BUInt16	length = BUInt16(pending[2] | (pending[3] << 8));
			BUInt16	cmd = BUInt16(pending[8] | (pending[9] << 8));

			if(length < 16 || pending.size() < length)
				break;
			// A short or failed send to the simulated unit ends this thread.
			if(send(osock, pending.data(), length, MSG_NOSIGNAL) != length)
				return;
			pending.erase(pending.begin(), pending.begin() + length);
			// The reset packet is forwarded before the swap, and the swap happens once: later call
			// 5 packets pass with no further unplug.
			if(cmd == 5 && !oresetSeen){
				oresetSeen = true;
				ousb.unplug(ounit);
				if(oboot)
					ousb.plug(oboot);
			}
		}
	}
}

void UsbUnitBridge::down(){
	unsigned char	buf[4096];
	ssize_t		n;

	while(!ostop && (n = recv(osock, buf, sizeof(buf), 0)) > 0)
		ounit->toHost.push(buf, size_t(n));
}
