/*******************************************************************************
 *	VrexPeer.h	A hand-written VrexMc1 peer for tests
 *******************************************************************************
 *
 * Frames packet heads and error records byte by byte from the wire layout
 * (little-endian, 16-byte head: magic bytes 'B' 'U', length, addressTo,
 * addressFrom, cmd, error, checksum; 40-byte error record: int16 number,
 * 32 characters, 6 padding bytes). It shares no code or structure with the
 * library's packet layer, so a test against it checks the wire format.
 *
 * A VrexPeer talks over one descriptor (a socketpair end, a TCP socket, the
 * master side of a pty).
 * Writes of whole packets are serialised by the peer's own lock, so a test
 * may push from one thread while another answers requests.
 */
#ifndef VrexPeer_h
#define VrexPeer_h

#include <stdint.h>
#include <string>
#include <vector>
#include <mutex>

typedef std::vector<uint8_t>	VrexBytes;

/// One packet as the peer parsed it from the wire.
struct VrexPeerPacket {
	uint16_t	length = 0;
	uint16_t	addressTo = 0;
	uint16_t	addressFrom = 0;
	uint16_t	cmd = 0;
	int16_t		error = 0;
	uint32_t	checksum = 0;
	VrexBytes	payload;
};

// Byte framing
void		vrexPut16(VrexBytes& b, uint16_t v);
void		vrexPut32(VrexBytes& b, uint32_t v);
uint16_t	vrexGet16(const uint8_t* p);
uint32_t	vrexGet32(const uint8_t* p);

/// The 16 head bytes.
VrexBytes	vrexHead(uint16_t length, uint16_t addressTo, uint16_t addressFrom, uint16_t cmd, int16_t error = 0, uint32_t checksum = 0);
/// The 40 bytes of an error record; the text is cut to 31 characters.
VrexBytes	vrexErrorRecord(int16_t number, const std::string& text);
/// A whole packet: head (length computed) + payload.
VrexBytes	vrexPacket(uint16_t addressTo, uint16_t addressFrom, uint16_t cmd, const VrexBytes& payload, int16_t error = 0);
/// A reply: head with cmd | 0x8000, the results, the error record.
VrexBytes	vrexReply(uint16_t addressTo, uint16_t addressFrom, uint16_t callId, const VrexBytes& results, int16_t number = 0, const std::string& text = "");
/// An error-only reply: error field 1, the error record alone (56 bytes).
VrexBytes	vrexErrorReply(uint16_t addressTo, uint16_t addressFrom, uint16_t callId, int16_t number, const std::string& text);

class VrexPeer {
public:
			VrexPeer(int fd);
			~VrexPeer();			///< Closes the descriptor

	int		fd() const { return ofd; }
	void		close();

	/// Write all bytes (one whole packet or more) under the peer's write lock.
	bool		send(const VrexBytes& bytes);
	/// True when bytes can be read within timeoutMs (or the link closed).
	bool		readable(int timeoutMs);
	/// Read exactly n bytes within timeoutMs; false on time-out or close.
	bool		readExact(uint8_t* buf, size_t n, int timeoutMs = 5000);
	/// Read one packet strictly: the magic must be at the current position
	/// and the length at least 16. False on a framing fault, time-out or close.
	bool		readPacket(VrexPeerPacket& packet, int timeoutMs = 5000);

private:
	int		ofd;
	bool		osocket;		///< send() with MSG_NOSIGNAL; else write()
	std::mutex	owriteLock;
};

#endif
