/*******************************************************************************
 *	ScriptedUnit.cpp	A unit written for tests: the call table, and scripts
 *******************************************************************************
 */
#include "ScriptedUnit.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

const uint16_t	hostAddress = 2;
const uint16_t	unitAddress = 1;
const uint16_t	unitPort = 40358;
// Thirteen samples of 9 words fill a block exactly: the 28 bytes before the samples plus 13 × 9 ×
// 4 = 468 bytes make the 496 of dataBlockSize.
const unsigned	blockSamplesMax = 13;
const unsigned	rawWords = 9;
const size_t	dataBlockSize = 496;

// Result sizes of the calls with a reply, from the call table (reply length
// less the 16-byte head and the 40-byte error record).
int resultSize(uint16_t call){
	switch(call){
	case 1:		return 52;		// getNodeInfo: NodeInfo
	case 2: case 3: case 4: case 7: case 13: case 14: case 16: case 18: case 20:
	case 41: case 42: case 43: case 44: case 46: case 48: case 51: case 55: case 56: case 57:
	case 92: case 93: case 94:
			return 0;
	case 8:		return 64;		// getStatus: NodeStatus
	case 10:	return 152;		// getInformation: Information
	case 11:	return 224;		// getInfoBlock: InfoBlock
	case 12:	return 136;		// getChannelConfig: ChannelConfig
	case 15:	return 452;		// getConfig: Configuration
	case 17:	return 120;		// getMeasurementConfig: MeasurementConfig
	case 21:	return 496;		// measure: DataBlock
	case 40:	return 24;		// getAwgConfig: AwgConfig
	case 45: case 47: case 53:
			return 4;
	case 50: case 52:
			return 144;
	case 54:	return 516;		// fileRead: FileData
	case 91:	return 312;		// getBoardConfig: BoardConfig
	default:	return -1;
	}
}

// One-way calls of the host: no reply.
bool oneWay(uint16_t call){
	return (call == 5) || (call == 6) || (call == 95);
}

// Copies at most width bytes and writes no terminator, so it relies on the buffer being
// zero-filled: "Chan 12" sets 7 of its 15 bytes and leaves the rest at zero.
void put(VrexBytes& b, size_t at, const std::string& text, size_t width){
	for(size_t i = 0; (i < text.size()) && (i < width); i++)
		b[at + i] = uint8_t(text[i]);
}

void put16At(VrexBytes& b, size_t at, uint16_t v){
	b[at] = uint8_t(v);
	b[at + 1] = uint8_t(v >> 8);
}

void put32At(VrexBytes& b, size_t at, uint32_t v){
	for(int i = 0; i < 4; i++)
		b[at + i] = uint8_t(v >> (8 * i));
}

}

ScriptedUnit::ScriptedUnit() : ScriptedUnit(Config()){
}

ScriptedUnit::ScriptedUnit(const Config& config) : oconfig(config){
}

ScriptedUnit::~ScriptedUnit(){
	// Set first so serve() and serveConnection() leave their loops; the peer is reset only after
	// the join, so serveConnection() never uses a destroyed peer.
	ostop = true;
	if(othread.joinable())
		othread.join();
	{
		std::lock_guard<std::mutex>	lock(opeerLock);
		// Destroying the peer closes its descriptor, which for a pty is omaster, so the master
		// side is not closed here.
		opeer.reset();
	}
	if(olisten >= 0)
		::close(olisten);
	if(oslave >= 0)
		::close(oslave);
}

void ScriptedUnit::on(uint16_t call, Handler handler){
	// ohandlers is read by the serving thread without a lock, so handlers are set before
	// startPty() or startTcp().
	ohandlers[call] = handler;
}

bool ScriptedUnit::startPty(){
	char		name[256];
	struct termios	t;

	if(openpty(&omaster, &oslave, name, 0, 0) != 0)
		return false;

	// Raw from the start, as the host sets it: nothing the unit sends is
	// echoed back or held for a line end.
	if(tcgetattr(oslave, &t) == 0){
		cfmakeraw(&t);
		tcsetattr(oslave, TCSANOW, &t);
	}
	ourl = std::string("vrexs://") + name;
	opeer.reset(new VrexPeer(omaster));
	othread = std::thread([this]{ serve(); });
	return true;
}

bool ScriptedUnit::startTcp(const std::string& address){
	struct sockaddr_in	a;
	int			on = 1;

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(unitPort);
	if(inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
		return false;
	if((olisten = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
		return false;
	setsockopt(olisten, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	if((bind(olisten, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) || (listen(olisten, 4) != 0))
		return false;
	ourl = "vrexn://" + address;
	othread = std::thread([this]{ serve(); });
	return true;
}

std::string ScriptedUnit::url() const {
	return ourl;
}

bool ScriptedUnit::send(const VrexBytes& bytes){
	std::lock_guard<std::mutex>	lock(opeerLock);

	// Under opeerLock so a send from a test thread cannot meet the peer while serve() replaces it;
	// between TCP connections there is no peer and it returns false.
	return opeer && opeer->send(bytes);
}

int ScriptedUnit::requests(uint16_t call) const {
	std::lock_guard<std::mutex>	lock(ocountLock);
	auto				i = ocounts.find(call);

	return (i == ocounts.end()) ? 0 : i->second;
}

int ScriptedUnit::replies(uint16_t call) const {
	// Packets are counted under their raw cmd, and a host reply carries the call id with bit
	// 0x8000 set, so replies to call 12 are counted under 0x800C.
	return requests(uint16_t(call | 0x8000));
}

void ScriptedUnit::serve(){
	if(olisten < 0){
		serveConnection();
		return;
	}
	while(!ostop){
		struct pollfd	p = { olisten, POLLIN, 0 };

		if(poll(&p, 1, 50) != 1)
			continue;
		int	fd = accept4(olisten, 0, 0, SOCK_CLOEXEC);

		if(fd < 0)
			continue;
		{
			std::lock_guard<std::mutex>	lock(opeerLock);
			// Each accepted connection gets a fresh peer owning fd; the reset after
			// serveConnection() returns closes that connection.
			opeer.reset(new VrexPeer(fd));
		}
		serveConnection();
		{
			std::lock_guard<std::mutex>	lock(opeerLock);
			opeer.reset();
		}
	}
}

// Until the host closes a TCP connection (a pty stays served until the end).
void ScriptedUnit::serveConnection(){
	VrexPeer*	peer;
	{
		std::lock_guard<std::mutex>	lock(opeerLock);
		// The raw pointer is used afterwards without the lock: only this thread replaces opeer,
		// and only after this returns.
		peer = opeer.get();
	}
	while(!ostop){
		VrexPeerPacket	p;

		if(!peer->readable(50))
			continue;
		// A timed-out, short or wrongly headed packet ends a TCP connection; on a pty the bytes
		// read so far are dropped and reading goes on, with no search for the next head.
		if(!peer->readPacket(p, 5000)){
			if(olisten >= 0)
				return;
			continue;
		}
		{
			std::lock_guard<std::mutex>	lock(ocountLock);
			// Every packet is counted, host replies included, before replies are skipped;
			// replies() reads these counts.
			ocounts[p.cmd]++;
		}
		if(p.cmd & 0x8000)
			continue;
		if((p.cmd == CallSetMode) && (p.payload.size() >= 4))
			olastMode = p.payload[0];
		if((p.cmd == CallSetMeasurementConfig) && (p.payload.size() >= 4 + 120))
			onumSamples0 = vrexGet32(p.payload.data() + 4 + 32);

		auto	h = ohandlers.find(p.cmd);

		// A handler returning true replaces the default answer; returning false lets it act and
		// still have answer() reply.
		if((h != ohandlers.end()) && h->second(*this, p))
			continue;
		answer(p);
	}
}

VrexBytes ScriptedUnit::nodeInfo() const {
	VrexBytes	b(52, 0);

	put32At(b, 0, oconfig.apiVersion);		// apiVersion
	b[4] = 0x21;					// hardwareVersion.type
	b[17] = 2;					// softwareVersion.ver0
	put(b, 32, oconfig.serial, 12);			// serialNumber
	return b;
}

bool ScriptedUnit::results(const VrexPeerPacket& request, VrexBytes& out){
	int	size = resultSize(request.cmd);

	if(size < 0)
		return false;
	out.assign(size, 0);
	switch(request.cmd){
	case 1:
		out = nodeInfo();
		break;
	case 10: {
		VrexBytes	n = nodeInfo();

		// The 52 node bytes fill out[0..51] of the 152-byte record, and numChannels goes at 53.
		std::copy(n.begin(), n.end(), out.begin());
		out[53] = uint8_t(oconfig.channels);		// numChannels
		break;
	}
	case 11: {
		VrexBytes	n = nodeInfo();

		put16At(out, 8, 1);				// source
		put16At(out, 10, uint16_t(oconfig.channels));	// numChannels
		std::copy(n.begin(), n.end(), out.begin() + 48);
		break;
	}
	case 12: {
		uint32_t	channel = (request.payload.size() >= 4) ? vrexGet32(request.payload.data()) : ~0u;

		// With 16 channels, channels 0..15 get a record, while 16 or more, or a payload under 4
		// bytes (~0u), give false and the error reply.
		if(channel >= oconfig.channels)
			return false;
		out[0] = uint8_t(channel);			// number
		out[1] = 1;					// enabled
		put(out, 12, "C" + std::to_string(channel), 15);	// id
		put(out, 28, "Chan " + std::to_string(channel), 15);	// name
		put(out, 44, "V", 7);				// siUnits
		break;
	}
	default:
		break;
	}
	return true;
}

void ScriptedUnit::answer(const VrexPeerPacket& request){
	VrexBytes	r;

	if(oneWay(request.cmd))
		return;
	if(results(request, r))
		send(vrexReply(request.addressFrom, unitAddress, request.cmd, r));
	else
		send(vrexErrorReply(request.addressFrom, unitAddress, request.cmd, 5, "No such function"));
}

VrexBytes ScriptedUnit::rawBlock(uint32_t sequence, uint64_t first, unsigned samples, uint16_t status, float base,
	unsigned words, unsigned numSamples, unsigned source){
	VrexBytes	b(dataBlockSize, 0);
	unsigned	w = words ? words : rawWords;

	put32At(b, 0, uint32_t(1000000 + first));	// time, low word
	put16At(b, 8, uint16_t(source));
	put16At(b, 10, status);
	put16At(b, 12, uint16_t(w));			// numChannels: words per sample
	put16At(b, 14, uint16_t(numSamples ? numSamples : samples));
	put32At(b, 16, sequence);
	b[20] = 1;					// type DataType407k
	for(unsigned s = 0; s < samples; s++){
		for(unsigned k = 0; k < w; k++){
			size_t		at = 28 + 4 * (size_t(s) * w + k);
			uint32_t	word;

			// Words past the 496-byte record are dropped: the default 13 × 9 words end exactly at
			// byte 496, but with words 20 only the first 117 words are written.
			if(at + 4 > dataBlockSize)
				break;
			if(k < 8){
				// Sample 3 of base 100 has 124 in word 0 and 131 in word 7, stored as the float's
				// bits.
				float	v = value(base, first + s, k);

				memcpy(&word, &v, 4);
			}
			else {
				// Every word from the ninth on holds the sample number modulo 256: sample 300
				// gives 44.
				word = uint32_t((first + s) % 256);
			}
			put32At(b, at, word);
		}
	}
	return b;
}

VrexBytes ScriptedUnit::push(const VrexBytes& block){
	return vrexPacket(hostAddress, unitAddress, CallSendData, block);
}

std::vector<VrexBytes> ScriptedUnit::run(uint64_t samples, float base){
	std::vector<VrexBytes>	pushes;
	uint32_t		sequence = 0;

	for(uint64_t first = 0; first < samples; first += blockSamplesMax, sequence++){
		// 30 samples give blocks of 13, 13 and 4 with sequences 0, 1, 2, and only the block of 4
		// goes without StatusRun; 0 samples give none.
		unsigned	k = unsigned((samples - first < blockSamplesMax) ? samples - first : blockSamplesMax);
		bool		last = first + k >= samples;

		pushes.push_back(push(rawBlock(sequence, first, k, last ? 0 : StatusRun, base)));
	}
	return pushes;
}
