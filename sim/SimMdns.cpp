/*******************************************************************************
 *	SimMdns.cpp	Multicast DNS responder of the simulated unit
 *******************************************************************************
 */
#include "SimMdns.h"
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <string.h>
#include <strings.h>
#include <errno.h>

namespace {

const uint16_t	typeA = 1;
const uint16_t	typePtr = 12;
const uint16_t	typeTxt = 16;
const uint16_t	typeSrv = 33;
const uint16_t	typeAny = 255;
const uint16_t	classIn = 1;
const uint16_t	classFlush = 0x8001;
const uint32_t	ttlRecords = 10;		// legacy unicast replies carry short TTLs
const unsigned	replyMax = 512;

class Writer {
public:
		Writer(uint8_t* buf, unsigned int size) : obuf(buf), osize(size), opos(0), ofull(false){}
	void	u8(uint8_t v){ if(opos + 1 > osize){ ofull = true; return; } obuf[opos++] = v; }
	void	u16(uint16_t v){ u8(uint8_t(v >> 8)); u8(uint8_t(v)); }
	void	u32(uint32_t v){ u16(uint16_t(v >> 16)); u16(uint16_t(v)); }
	void	label(const std::string& s){ u8(uint8_t(s.size())); for(char c : s) u8(uint8_t(c)); }
	void	pointer(unsigned int offset){ u16(uint16_t(0xC000 | offset)); }
	void	set16(unsigned int at, uint16_t v){ if(at + 2 <= osize){ obuf[at] = uint8_t(v >> 8); obuf[at + 1] = uint8_t(v); } }
	unsigned int pos() const { return opos; }
	bool	full() const { return ofull; }
private:
	uint8_t*	obuf;
	unsigned int	osize;
	unsigned int	opos;
	bool		ofull;
};

std::string errorText(const char* what){
	return std::string("SimMdns::start: ") + what + ": " + strerror(errno);
}

}

SimMdns::SimMdns() : ofd(-1), ostop(false), oanswered(0){
}

SimMdns::~SimMdns(){
	stop();
}

unsigned int SimMdns::buildReply(const Config& config, uint32_t addressHostOrder, const uint8_t* q, unsigned int n, uint8_t* reply){
	static const char*	service[] = { "_kaltrion", "_tcp", "local" };
	unsigned int		p = 12;

	if(n < 12 + 22 + 4)
		return 0;
	if(q[2] & 0x80)				// a response, not a query
		return 0;
	if(((q[4] << 8) | q[5]) < 1)
		return 0;

	// The query's first question: plain labels, no compression.
	for(const char* label : service){
		unsigned int	len = strlen(label);
		if(p + 1 + len > n || q[p] != len || strncasecmp(reinterpret_cast<const char*>(q + p + 1), label, len))
			return 0;
		p += 1 + len;
	}
	if(p + 5 > n || q[p] != 0)
		return 0;
	uint16_t	qtype = uint16_t((q[p + 1] << 8) | q[p + 2]);
	if(qtype != typePtr && qtype != typeAny)
		return 0;

	Writer		w(reply, replyMax);
	unsigned int	lenAt;

	w.u8(q[0]);
	w.u8(q[1]);
	w.u16(0x8400);
	w.u16(1);
	w.u16(1);
	w.u16(0);
	w.u16(3);

	// Question: _kaltrion._tcp.local PTR IN
	unsigned int	serviceAt = w.pos();
	for(const char* label : service)
		w.label(label);
	w.u8(0);
	w.u16(typePtr);
	w.u16(classIn);

	// Answer: PTR -> <instance>._kaltrion._tcp.local
	w.pointer(serviceAt);
	w.u16(typePtr);
	w.u16(classIn);
	w.u32(ttlRecords);
	lenAt = w.pos();
	w.u16(0);
	unsigned int	instanceAt = w.pos();
	w.label(config.instance);
	w.pointer(serviceAt);
	w.set16(lenAt, uint16_t(w.pos() - lenAt - 2));

	// SRV before A, the target written in full with a closing zero byte.
	w.pointer(instanceAt);
	w.u16(typeSrv);
	w.u16(classFlush);
	w.u32(ttlRecords);
	lenAt = w.pos();
	w.u16(0);
	w.u16(0);
	w.u16(0);
	w.u16(config.port);
	unsigned int	hostAt = w.pos();
	w.label(config.host);
	w.label("local");
	w.u8(0);
	w.set16(lenAt, uint16_t(w.pos() - lenAt - 2));

	// TXT: the serial number first, then a second string that hosts ignore.
	std::string	serial = "serialnumber=" + config.serialNumber;
	std::string	model = "model=Kaltrion-407k";
	w.pointer(instanceAt);
	w.u16(typeTxt);
	w.u16(classFlush);
	w.u32(ttlRecords);
	w.u16(uint16_t(1 + serial.size() + 1 + model.size()));
	w.label(serial);
	w.label(model);

	// A: owner name by pointer to the SRV target.
	w.pointer(hostAt);
	w.u16(typeA);
	w.u16(classFlush);
	w.u32(ttlRecords);
	w.u16(4);
	w.u32(addressHostOrder);

	if(w.full() || serial.size() > 255 || config.instance.size() > 63 || config.host.size() > 63)
		return 0;
	return w.pos();
}

BError SimMdns::start(const Config& config){
	int		on = 1;
	sockaddr_in	a;
	ip_mreq		mreq;

	stop();
	oconfig = config;
	ofd = socket(AF_INET, SOCK_DGRAM, 0);
	if(ofd < 0)
		return BError(ErrorMisc, errorText("socket").c_str());

	setsockopt(ofd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	setsockopt(ofd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons(config.listenPort);
	a.sin_addr.s_addr = htonl(INADDR_ANY);
	if(bind(ofd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0){
		BError	err(ErrorMisc, errorText("bind").c_str());
		::close(ofd);
		ofd = -1;
		return err;
	}

	memset(&mreq, 0, sizeof(mreq));
	mreq.imr_multiaddr.s_addr = htonl(0xE00000FB);
	mreq.imr_interface.s_addr = htonl(INADDR_ANY);
	if(setsockopt(ofd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) < 0){
		BError	err(ErrorMisc, errorText("join 224.0.0.251").c_str());
		::close(ofd);
		ofd = -1;
		return err;
	}

	ostop = false;
	othread = std::thread(&SimMdns::run, this);
	return BError();
}

void SimMdns::stop(){
	ostop = true;
	if(othread.joinable())
		othread.join();
	if(ofd >= 0)
		::close(ofd);
	ofd = -1;
}

void SimMdns::run(){
	uint8_t		q[1500];
	uint8_t		reply[replyMax];

	while(!ostop){
		pollfd		p = { ofd, POLLIN, 0 };

		if(poll(&p, 1, 100) <= 0)
			continue;

		sockaddr_in	from;
		socklen_t	fromLen = sizeof(from);
		ssize_t		n = recvfrom(ofd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);

		if(n <= 0 || fromLen < sizeof(from))
			continue;

		uint32_t	address = oconfig.address;
		if(!address){
			// The local address that the querier reaches us by.
			int		s = socket(AF_INET, SOCK_DGRAM, 0);
			sockaddr_in	local;
			socklen_t	localLen = sizeof(local);

			if(s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
				getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen) == 0)
				address = ntohl(local.sin_addr.s_addr);
			if(s >= 0)
				::close(s);
		}

		unsigned int	len = buildReply(oconfig, address, q, unsigned(n), reply);
		if(len && sendto(ofd, reply, len, 0, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == ssize_t(len))
			oanswered++;
	}
}
