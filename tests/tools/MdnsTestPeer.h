/*******************************************************************************
 *	MdnsTestPeer.h	Test side of multicast DNS: a message writer and a responder
 *******************************************************************************
 *
 * MdnsMsg writes DNS messages byte by byte from the RFC 1035 layouts (header,
 * labels, compression pointers, resource records), independent of the
 * library's parser. MdnsTestPeer is a responder bound to UDP 5353 (port
 * shared) that joins 224.0.0.251 and, for every datagram received, sends back
 * what the test's reply function gives, to the sender's address and port.
 * MdnsSender sends answers from another loopback address, as another host.
 * Use it only inside a private network namespace (NetNamespace.h).
 *
 * Threads: the peer answers in a thread of its own, started by run() and
 * joined by the destructor; received() and lastQuery() may be called from any
 * thread.
 */
#ifndef MdnsTestPeer_h
#define MdnsTestPeer_h

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#include <stdint.h>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef std::vector<uint8_t>	MdnsBytes;

// A DNS message writer for the test side, from the RFC 1035 layouts.
class MdnsMsg {
public:
	MdnsBytes	b;

	MdnsMsg& u8(unsigned v){ b.push_back(uint8_t(v)); return *this; }
	MdnsMsg& u16(unsigned v){ u8(v >> 8); return u8(v); }
	MdnsMsg& u32(uint32_t v){ u16(v >> 16); return u16(v & 0xFFFF); }
	MdnsMsg& label(const std::string& s){ u8(unsigned(s.size())); b.insert(b.end(), s.begin(), s.end()); return *this; }
	MdnsMsg& name(std::initializer_list<const char*> labels){ for(const char* l : labels) label(l); return u8(0); }
	MdnsMsg& ptr(unsigned offset){ return u16(0xC000 | offset); }
	MdnsMsg& header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar){
		return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
	}
	unsigned pos() const { return unsigned(b.size()); }
	// Type, class, TTL and a data length filled in by end().
	MdnsMsg& rr(unsigned type, unsigned cls = 0x8001){ u16(type).u16(cls).u32(120); olen = pos(); return u16(0); }
	MdnsMsg& end(){ unsigned n = pos() - olen - 2; b[olen] = uint8_t(n >> 8); b[olen + 1] = uint8_t(n); return *this; }
	MdnsMsg& raw(const MdnsBytes& x){ b.insert(b.end(), x.begin(), x.end()); return *this; }
private:
	unsigned olen = 0;
};

// A responder written for the test: receives the query on 5353 and replies
// with what the test gives, to the querier's address and port.
class MdnsTestPeer {
public:
	std::atomic<bool>	stop{ false };

	MdnsTestPeer(){
		int	on = 1;
		ofd = socket(AF_INET, SOCK_DGRAM, 0);
		setsockopt(ofd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		setsockopt(ofd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(5353);
		a.sin_addr.s_addr = htonl(INADDR_ANY);
		ok = bind(ofd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
		ip_mreq m{};
		m.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
		m.imr_interface.s_addr = htonl(INADDR_ANY);
		ok = ok && setsockopt(ofd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) == 0;
	}
	~MdnsTestPeer(){ stop = true; if(othread.joinable()) othread.join(); close(ofd); }

	// For each query received, reply(query) gives the datagrams to send back.
	void run(std::function<std::vector<MdnsBytes>(const MdnsBytes&)> reply){
		othread = std::thread([this, reply]{
			while(!stop){
				pollfd p{ ofd, POLLIN, 0 };
				if(poll(&p, 1, 50) <= 0)
					continue;
				uint8_t		buf[1500];
				sockaddr_in	from{};
				socklen_t	len = sizeof(from);
				ssize_t		n = recvfrom(ofd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
				if(n <= 0)
					continue;
				MdnsBytes q(buf, buf + n);
				{
					std::lock_guard<std::mutex> lock(olock);
					queries.push_back(q);
					ofrom = from;
				}
				for(const MdnsBytes& r : reply(q)){
					sendto(ofd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
					osent++;
				}
			}
		});
	}
	std::vector<MdnsBytes> received(){
		std::lock_guard<std::mutex> lock(olock);
		return queries;
	}
	// Datagrams sent back so far.
	unsigned sent() const { return osent.load(); }
	bool lastQuery(sockaddr_in& from, MdnsBytes& q){
		std::lock_guard<std::mutex> lock(olock);
		if(queries.empty())
			return false;
		from = ofrom;
		q = queries.back();
		return true;
	}
	bool ok = false;
private:
	std::mutex		olock;
	std::vector<MdnsBytes>	queries;
	sockaddr_in		ofrom{};
	std::atomic<unsigned>	osent{ 0 };
	int		ofd = -1;
	std::thread	othread;
};

// Sends datagrams from an address of its own (a loopback address other than the
// peer's), as a second host on the link would: a unit answering for itself, or
// a host flooding answers. Paced in batches, so that the receiver's socket
// buffer is never what limits a test.
class MdnsSender {
public:
	explicit MdnsSender(const char* address){
		sockaddr_in	a{};
		ofd = socket(AF_INET, SOCK_DGRAM, 0);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = inet_addr(address);
		ok = (ofd >= 0) && (bind(ofd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
	}
	~MdnsSender(){ if(ofd >= 0) close(ofd); }
	bool send(const sockaddr_in& to, const MdnsBytes& d){
		return sendto(ofd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == ssize_t(d.size());
	}
	// All of them, 50 at a time with 2 ms between batches.
	bool sendPaced(const sockaddr_in& to, const std::vector<MdnsBytes>& all){
		for(size_t i = 0; i < all.size(); i++){
			if(!send(to, all[i]))
				return false;
			if((i % 50) == 49)
				usleep(2000);
		}
		return true;
	}
	bool ok = false;
private:
	int	ofd = -1;
};

inline unsigned mdnsIdOf(const MdnsBytes& q){
	return q.size() >= 2 ? unsigned((q[0] << 8) | q[1]) : 0;
}

#endif
