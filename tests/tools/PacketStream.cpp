/*******************************************************************************
 *	PacketStream.cpp	Numbered packets for transport tests
 *******************************************************************************
 */
#include "PacketStream.h"
#include <vector>

static uint8_t payloadByte(unsigned k, unsigned i){
	// For k=1 and i=4: 131 + 28 + 0 = 159. The i>>8 term adds one for each 256 bytes, so bytes 256
	// apart differ.
	return uint8_t(k * 131 + i * 7 + (i >> 8));
}

VrexBytes packetStream(unsigned first, unsigned count, unsigned payloadSize){
	VrexBytes	out;

	// Each payload is the 4-byte packet number k followed by payloadByte values up to payloadSize.
	// The packets are concatenated into one stream.
	for(unsigned k = first; k < first + count; k++){
		VrexBytes	payload;

		vrexPut32(payload, k);
		for(unsigned i = 4; i < payloadSize; i++)
			payload.push_back(payloadByte(k, i));
		VrexBytes	p = vrexPacket(1, 2, 31, payload);
		out.insert(out.end(), p.begin(), p.end());
	}
	return out;
}

::testing::AssertionResult readPacketStream(BComms& comms, unsigned first, unsigned count, unsigned payloadSize, BTimeout timeout){
	// Waits for data, then reads every packet already available. Each packet is a 16-byte head,
	// checked for its marker bytes, the total length 16 + payloadSize and the value 31 at offset
	// 8, followed by its payload.
	std::vector<uint8_t>	payload(payloadSize);
	unsigned		k = first;
	BError			err;

	while(k < first + count){
		if((err = comms.wait(BEventWaitAny, timeout, 1)))
			return ::testing::AssertionFailure() << "packet " << k << ": wait: " << err.getNumber() << " " << err.str();

		while((k < first + count) && comms.readAvailable()){
			uint8_t	head[16];
			BUInt	n = 0;

			// A short read fails the test instead of being retried.
			if((err = comms.read(head, 16, n)) || (n != 16))
				return ::testing::AssertionFailure() << "packet " << k << ": head read: " << err.str() << " (" << n << " bytes)";
			if((head[0] != 0x42) || (head[1] != 0x55) || (vrexGet16(head + 2) != 16 + payloadSize) || (vrexGet16(head + 8) != 31))
				return ::testing::AssertionFailure() << "packet " << k << ": bad head";

			n = 0;
			if((err = comms.read(payload.data(), payloadSize, n)) || (n != payloadSize))
				return ::testing::AssertionFailure() << "packet " << k << ": payload read: " << err.str() << " (" << n << " bytes)";
			// The number must be exactly k, so a lost, repeated or reordered packet fails here.
			if(vrexGet32(payload.data()) != k)
				return ::testing::AssertionFailure() << "packet " << k << ": carries number " << vrexGet32(payload.data());
			for(unsigned i = 4; i < payloadSize; i++){
				if(payload[i] != payloadByte(k, i))
					return ::testing::AssertionFailure() << "packet " << k << ": byte " << i << " differs";
			}
			k++;
		}
	}
	return ::testing::AssertionSuccess();
}
