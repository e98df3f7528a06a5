/*******************************************************************************
 *	VrexPeer.cpp	A hand-written VrexMc1 peer for tests
 *******************************************************************************
 */
#include "VrexPeer.h"
#include <poll.h>
#include <unistd.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <chrono>

void vrexPut16(VrexBytes& b, uint16_t v){
	b.push_back(v & 0xFF);
	b.push_back((v >> 8) & 0xFF);
}

void vrexPut32(VrexBytes& b, uint32_t v){
	for(int i = 0; i < 4; i++)
		b.push_back((v >> (8 * i)) & 0xFF);
}

uint16_t vrexGet16(const uint8_t* p){
	return uint16_t(p[0] | (p[1] << 8));
}

uint32_t vrexGet32(const uint8_t* p){
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Head order, 16 bytes in all: two fixed bytes, then length, addressTo, addressFrom, cmd and error
// as 16-bit fields and the checksum as 32 bits, each little-endian.
VrexBytes vrexHead(uint16_t length, uint16_t addressTo, uint16_t addressFrom, uint16_t cmd, int16_t error, uint32_t checksum){
	VrexBytes	b;

	b.push_back(0x42);			// 'B'
	b.push_back(0x55);			// 'U'
	vrexPut16(b, length);
	vrexPut16(b, addressTo);
	vrexPut16(b, addressFrom);
	vrexPut16(b, cmd);
	vrexPut16(b, uint16_t(error));
	vrexPut32(b, checksum);
	return b;
}

VrexBytes vrexErrorRecord(int16_t number, const std::string& text){
	VrexBytes	b;

	vrexPut16(b, uint16_t(number));
	// The text fills at most 31 of the 32 bytes, so byte 31 is always 0; with the number and 6
	// zero bytes the record is 40 bytes long.
	for(size_t i = 0; i < 32; i++)
		b.push_back((i < 31 && i < text.size()) ? uint8_t(text[i]) : 0);
	for(int i = 0; i < 6; i++)
		b.push_back(0);
	return b;
}

VrexBytes vrexPacket(uint16_t addressTo, uint16_t addressFrom, uint16_t cmd, const VrexBytes& payload, int16_t error){
	// length counts the head and is cut to 16 bits, so a payload stays within 65519 bytes to be
	// framed with its true length.
	VrexBytes	b = vrexHead(uint16_t(16 + payload.size()), addressTo, addressFrom, cmd, error);

	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

VrexBytes vrexReply(uint16_t addressTo, uint16_t addressFrom, uint16_t callId, const VrexBytes& results, int16_t number, const std::string& text){
	VrexBytes	payload = results;
	VrexBytes	rec = vrexErrorRecord(number, text);

	payload.insert(payload.end(), rec.begin(), rec.end());
	return vrexPacket(addressTo, addressFrom, uint16_t(callId | 0x8000), payload);
}

VrexBytes vrexErrorReply(uint16_t addressTo, uint16_t addressFrom, uint16_t callId, int16_t number, const std::string& text){
	// An error reply carries only the record, no results, and sets the head's error field to 1.
	return vrexPacket(addressTo, addressFrom, uint16_t(callId | 0x8000), vrexErrorRecord(number, text), 1);
}

VrexPeer::VrexPeer(int fd) : ofd(fd), osocket(false){
	struct stat	st;

	// A descriptor that fstat() cannot read is treated as a non-socket.
	osocket = (fstat(fd, &st) == 0) && S_ISSOCK(st.st_mode);
}

VrexPeer::~VrexPeer(){
	close();
}

void VrexPeer::close(){
	if(ofd >= 0)
		::close(ofd);
	// Reset to -1 so a second close() or the destructor does nothing.
	ofd = -1;
}

bool VrexPeer::send(const VrexBytes& bytes){
	// The lock makes a packet go out whole before another thread's send starts, whatever short
	// writes happen.
	std::lock_guard<std::mutex>	lock(owriteLock);
	size_t				done = 0;

	while(done < bytes.size()){
		// Sockets use send() with MSG_NOSIGNAL so a closed peer gives an error instead of SIGPIPE;
		// a pty descriptor uses write().
		ssize_t	r = osocket ? ::send(ofd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL) :
				::write(ofd, bytes.data() + done, bytes.size() - done);

		if(r < 0){
			if(errno == EINTR)
				continue;
			return false;
		}
		done += r;
	}
	return true;
}

bool VrexPeer::readable(int timeoutMs){
	struct pollfd	p = { ofd, POLLIN, 0 };

	// poll() also reports a hang-up or error as ready, so true does not promise data.
	return poll(&p, 1, timeoutMs) > 0;
}

bool VrexPeer::readExact(uint8_t* buf, size_t n, int timeoutMs){
	// One deadline covers all n bytes, not each piece: 10 bytes arriving 3 at a time still have
	// only timeoutMs together.
	auto	end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	size_t	done = 0;

	while(done < n){
		int		left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
		struct pollfd	p = { ofd, POLLIN, 0 };

		if(left < 0)
			return false;
		int	r = poll(&p, 1, left);

		if(r < 0 && errno == EINTR)
			continue;
		if(r <= 0)
			return false;
		ssize_t	k = ::read(ofd, buf + done, n - done);

		if(k < 0 && errno == EINTR)
			continue;
		// End of file (0 bytes) fails like an error.
		if(k <= 0)
			return false;
		done += k;
	}
	return true;
}

bool VrexPeer::readPacket(VrexPeerPacket& packet, int timeoutMs){
	uint8_t		h[16];

	if(!readExact(h, 16, timeoutMs))
		return false;
	// A wrong head fails with its 16 bytes already consumed; nothing here looks for a later head.
	if(h[0] != 0x42 || h[1] != 0x55)
		return false;
	packet.length = vrexGet16(h + 2);
	packet.addressTo = vrexGet16(h + 4);
	packet.addressFrom = vrexGet16(h + 6);
	packet.cmd = vrexGet16(h + 8);
	packet.error = int16_t(vrexGet16(h + 10));
	packet.checksum = vrexGet32(h + 12);
	// length counts the head: 16 means no payload and no second read, 20 reads 4 payload bytes.
	if(packet.length < 16)
		return false;
	packet.payload.resize(packet.length - 16);
	// The payload gets its own full timeoutMs, so a packet may take up to twice that.
	if(packet.payload.size() && !readExact(packet.payload.data(), packet.payload.size(), timeoutMs))
		return false;
	return true;
}
