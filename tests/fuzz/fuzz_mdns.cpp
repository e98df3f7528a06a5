// libFuzzer target: the multicast DNS answer parser on arbitrary datagrams.
// The first two bytes of the input also serve as the expected transaction id,
// so that inputs get past the id check as often as they fail it.
#include "BMdns.h"
#include <stdint.h>
#include <stddef.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size){
	if(size > BMdns::answerMaxLength)
		return 0;

	// An exact-size copy, so that any read past the datagram is caught.
	std::vector<uint8_t>	buf(data, data + size);
	BUInt16			id = size >= 2 ? BUInt16((data[0] << 8) | data[1]) : 0;
	BMdnsService		service;

	if(BMdns::parseAnswer(size ? buf.data() : nullptr, BUInt(size), id, "_kaltrion._tcp.local.", service)){
		// An accepted answer carries an address and a bounded host name.
		if(service.address.getString().len() == 0)
			__builtin_trap();
		if(service.hostname.len() > 255)
			__builtin_trap();
	}
	return 0;
}
