/*******************************************************************************
 *	BMdns.cpp	One-shot multicast DNS service browser
 *******************************************************************************
 */
#include "BMdns.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <string.h>
#include <limits.h>
#include <errno.h>
#include <chrono>
#include <unordered_map>
#include <vector>

namespace {

const BUInt32	mdnsGroup = 0xE00000FB;		// 224.0.0.251
const BUInt	mdnsPort = 5353;
const BUInt	headerLength = 12;

// A dotted name is at most 255 characters and no legitimate message needs more
// than a few pointers per name; the cap ends pointer loops and chains.
const BUInt	nameMaxLength = 255;
const BUInt	namePointersMax = 32;

BUInt16 rd16(const BUInt8* p){
	return BUInt16((p[0] << 8) | p[1]);
}

BUInt32 rd32(const BUInt8* p){
	return (BUInt32(p[0]) << 24) | (BUInt32(p[1]) << 16) | (BUInt32(p[2]) << 8) | BUInt32(p[3]);
}

void wr16(BUInt8* p, BUInt16 v){
	p[0] = BUInt8(v >> 8);
	p[1] = BUInt8(v);
}

// Writes one label: a length byte, then the characters. Returns the bytes written.
BUInt mdns_write_string(BUInt8* p, const char* label){
	BUInt	len = strlen(label);

	p[0] = BUInt8(len);
	memcpy(p + 1, label, len);
	return len + 1;
}

enum LabelKind { LabelBad, LabelEnd, LabelText, LabelPointer };

// Reads one label or compression pointer at pos. For a label, text gets its
// characters and pos moves past it; for a pointer, pos becomes its target.
LabelKind mdns_read_string(const BUInt8* d, BUInt size, BUInt& pos, const BUInt8*& text, BUInt& textLen){
	if(pos >= size)
		return LabelBad;

	BUInt8	len = d[pos];

	if(len == 0){
		pos++;
		return LabelEnd;
	}
	if((len & 0xC0) == 0xC0){
		if(pos + 1 >= size)
			return LabelBad;
		BUInt	target = (BUInt(len & 0x3F) << 8) | d[pos + 1];
		if(target >= size)
			return LabelBad;
		pos = target;
		return LabelPointer;
	}
	if(len & 0xC0)
		return LabelBad;
	if(pos + 1 + len > size)
		return LabelBad;
	text = d + pos + 1;
	textLen = len;
	pos += 1 + len;
	return LabelText;
}

// Reads a whole name at offset into dotted form ("a.b.local."). On success offset
// is just past the name's own bytes (its zero byte or its first pointer), and
// firstLabel, when given, holds the first label.
Bool mdns_read_strings(const BUInt8* d, BUInt size, BUInt& offset, BString& name, BString* firstLabel = 0){
	char		text[nameMaxLength + 1];
	BUInt		textLen = 0;
	BUInt		pos = offset;
	BUInt		end = 0;
	BUInt		pointers = 0;
	Bool		first = true;
	const BUInt8*	label = 0;
	BUInt		labelLen = 0;

	for(;;){
		BUInt		at = pos;
		LabelKind	kind = mdns_read_string(d, size, pos, label, labelLen);

		if(kind == LabelBad)
			return false;
		if(kind == LabelEnd){
			if(!pointers)
				end = pos;
			break;
		}
		if(kind == LabelPointer){
			if(!pointers)
				end = at + 2;
			if(++pointers > namePointersMax)
				return false;
			continue;
		}
		if(textLen + labelLen + 1 > nameMaxLength)
			return false;
		if(first && firstLabel)
			*firstLabel = BString(reinterpret_cast<const char*>(label), labelLen);
		first = false;
		memcpy(text + textLen, label, labelLen);
		textLen += labelLen;
		text[textLen++] = '.';
	}
	text[textLen] = 0;
	name = BString(text, textLen);
	offset = end;
	return true;
}

}

BMdns::BMdns() : osocket(), otransactionId(0), oanswersIgnored(0), oanswersRefused(0){
}

BMdns::~BMdns(){
	osocket.close();
}

BError BMdns::init(){
	BError			err;
	BSocketAddressINET	any;
	unsigned char		ttl = 1;
	unsigned char		loop = 1;
	struct ip_mreq		mreq;

	osocket.close();
	if((err = osocket.init(BSocket::DGRAM)))
		return err;

	// A burst of answers is held until it is read; forcing the size needs
	// privilege, asking is clamped by the system's maximum.
	int	size = int(receiveBufferSize);
	if(setsockopt(osocket.getFd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
		setsockopt(osocket.getFd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));

	any.set(0u, 0u);
	if((err = osocket.bind(any)))
		return err;
	if((err = osocket.setSockOpt(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl))))
		return err;
	if((err = osocket.setSockOpt(IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop))))
		return err;

	memset(&mreq, 0, sizeof(mreq));
	mreq.imr_multiaddr.s_addr = htonl(mdnsGroup);
	mreq.imr_interface.s_addr = htonl(INADDR_ANY);
	return osocket.setSockOpt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
}

void BMdns::buildQuery(BUInt16 id, BUInt8 query[queryLength]){
	BUInt	p = 0;

	memset(query, 0, queryLength);
	wr16(query, id);
	wr16(query + 4, 1);
	p = headerLength;
	p += mdns_write_string(query + p, "_kaltrion");
	p += mdns_write_string(query + p, "_tcp");
	p += mdns_write_string(query + p, "local");
	query[p++] = 0;
	wr16(query + p, MDNS_RECORDTYPE_PTR);
	wr16(query + p + 2, 0x8000 | MDNS_CLASS_IN);
}

Bool BMdns::parseAnswer(const void* data, BUInt size, BUInt16 id, const BString& service, BMdnsService& result){
	const BUInt8*	d = static_cast<const BUInt8*>(data);
	BUInt		off = headerLength;
	BString		name;
	BString		first;
	BMdnsService	s;
	Bool		haveAddress = false;

	if(!d || size < headerLength)
		return false;
	if(rd16(d) != id || rd16(d + 2) != 0x8400)
		return false;

	BUInt	numQuestions = rd16(d + 4);
	BUInt	numSkip = BUInt(rd16(d + 6)) + rd16(d + 8);
	BUInt	numAdditional = rd16(d + 10);

	if(numQuestions == 0)
		return false;
	for(BUInt q = 0; q < numQuestions; q++){
		if(!mdns_read_strings(d, size, off, name))
			return false;
		if(off + 4 > size)
			return false;
		off += 4;
	}
	if(name != service)
		return false;

	for(BUInt r = 0; r < numSkip; r++){
		if(!mdns_read_strings(d, size, off, name))
			return false;
		if(off + 10 > size)
			return false;
		BUInt	dataLen = rd16(d + off + 8);
		off += 10;
		if(off + dataLen > size)
			return false;
		off += dataLen;
	}

	for(BUInt r = 0; r < numAdditional; r++){
		if(!mdns_read_strings(d, size, off, name, &first))
			return false;
		if(off + 10 > size)
			return false;
		BUInt	type = rd16(d + off);
		BUInt	dataLen = rd16(d + off + 8);
		off += 10;
		if(off + dataLen > size)
			return false;

		const BUInt8*	rdata = d + off;

		if(type == MDNS_RECORDTYPE_A){
			if(dataLen != 4)
				return false;
			s.address.set(rd32(rdata), s.address.port());
			haveAddress = true;
		}
		else if(type == MDNS_RECORDTYPE_TXT){
			if(dataLen > 0){
				BUInt	len = rdata[0];
				if(1 + len > dataLen)
					return false;
				s.extra.append(BString(reinterpret_cast<const char*>(rdata + 1), len));
			}
		}
		else if(type == MDNS_RECORDTYPE_SRV){
			BUInt	t = off + 6;
			BString	target;

			if(dataLen < 7)
				return false;
			if(!mdns_read_strings(d, size, t, target) || t > off + dataLen)
				return false;
			s.name = first;
			s.address.set(s.address.address(), rd16(rdata + 4));
			s.hostname = target;
		}
		off += dataLen;
	}

	if(!haveAddress)
		return false;
	result = s;
	return true;
}

namespace {

// The answers one search keeps: at most BMdns::servicesMax, in arrival order.
// When the list is full, an answer takes the place of the latest answer of the
// sender (IPv4 address) that holds the most, if that sender holds at least
// two more than the new answer's: a host that floods fake units cannot crowd
// out units that answer from addresses of their own.
class KeptAnswers {
public:
	struct Kept {
		BUInt32		sender;
		BMdnsService	service;
	};

	void add(BUInt32 sender, const BMdnsService& service){
		oaccepted++;
		if(okept.size() >= BMdns::servicesMax){
			BUInt32	most = busiest();
			auto	mine = ocounts.find(sender);
			BUInt	have = (mine == ocounts.end()) ? 0 : mine->second;

			if(omostCount < have + 2)
				return;
			for(size_t i = okept.size(); i-- > 0; ){
				if(okept[i].sender == most){
					okept.erase(okept.begin() + i);
					break;
				}
			}
			if(--ocounts[most] == 0)
				ocounts.erase(most);
			omostValid = false;
		}
		okept.push_back(Kept{ sender, service });
		if(++ocounts[sender] > omostCount){
			omostCount = ocounts[sender];
			omostSender = sender;
		}
	}

	/// Appends the kept answers to services in arrival order.
	void moveTo(BList<BMdnsService>& services){
		for(Kept& k : okept)
			services.append(k.service);
	}
	BUInt	ignored() const { return oaccepted - BUInt(okept.size()); }

private:
	// The sender that holds the most answers.
	BUInt32 busiest(){
		if(!omostValid){
			omostCount = 0;
			omostSender = 0;
			for(const auto& c : ocounts){
				if((c.second > omostCount) || ((c.second == omostCount) && (c.first < omostSender))){
					omostCount = c.second;
					omostSender = c.first;
				}
			}
			omostValid = true;
		}
		return omostSender;
	}

	std::vector<Kept>			okept;
	std::unordered_map<BUInt32, BUInt>	ocounts;
	BUInt					oaccepted = 0;
	BUInt32					omostSender = 0;
	BUInt					omostCount = 0;
	Bool					omostValid = true;
};

}

BError BMdns::findServices(BString service, BUInt32 timeoutMs, BList<BMdnsService>& services){
	typedef std::chrono::steady_clock	Clock;
	BError			err;
	BSocketAddressINET	dest;
	BUInt8			query[queryLength];
	std::vector<BUInt8>	bufs(receiveBatch * answerMaxLength);
	struct mmsghdr		msgs[receiveBatch];
	struct iovec		iovs[receiveBatch];
	struct sockaddr_in	froms[receiveBatch];
	unsigned long		sent = 0;
	KeptAnswers		kept;
	BUInt16			id;
	int			fd = osocket.getFd();

	oanswersIgnored = 0;
	oanswersRefused = 0;

	dest.set(mdnsGroup, mdnsPort);
	otransactionId++;
	id = BUInt16(otransactionId & 0xFFFF);
	buildQuery(id, query);
	if((err = osocket.sendTo(dest, query, queryLength, sent, 0)))
		return err;

	// Whatever way the search ends, what was kept is listed and counted.
	auto	finish = [&](BError e){
		kept.moveTo(services);
		oanswersIgnored = kept.ignored();
		return e;
	};

	// Every datagram restarts the silence; the overall limit keeps a stream of
	// datagrams (foreign answers included) from holding the caller forever.
	Clock::time_point	start = Clock::now();
	BUInt64			limitMs = BUInt64(timeoutMs) * searchTimeFactor;
	auto			elapsed = [&]{
		return BUInt64(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
	};

	for(;;){
		BUInt64	elapsedMs = elapsed();
		if(elapsedMs >= limitMs)
			return finish(BError());

		BUInt64	waitMs = timeoutMs;
		if(limitMs - elapsedMs < waitMs)
			waitMs = limitMs - elapsedMs;
		if(waitMs > INT_MAX)
			waitMs = INT_MAX;

		struct pollfd	p = { fd, POLLIN, 0 };
		int		r = poll(&p, 1, int(waitMs));

		if(r == 0)
			return finish(BError());
		if(r < 0){
			if(errno == EINTR)
				continue;
			return finish(BError(-errno, strerror(errno)));
		}

		// Everything queued is taken now, a batch per call, before it can
		// overrun the buffer: parsing is cheap beside a wait per datagram.
		for(;;){
			for(BUInt i = 0; i < receiveBatch; i++){
				iovs[i].iov_base = bufs.data() + i * answerMaxLength;
				iovs[i].iov_len = answerMaxLength;
				memset(&msgs[i], 0, sizeof(msgs[i]));
				msgs[i].msg_hdr.msg_iov = &iovs[i];
				msgs[i].msg_hdr.msg_iovlen = 1;
				msgs[i].msg_hdr.msg_name = &froms[i];
				msgs[i].msg_hdr.msg_namelen = sizeof(froms[i]);
			}

			int	n = recvmmsg(fd, msgs, receiveBatch, MSG_DONTWAIT, 0);

			if(n < 0){
				if(errno == EINTR)
					continue;
				if((errno == EAGAIN) || (errno == EWOULDBLOCK))
					break;
				return finish(BError(-errno, strerror(errno)));
			}
			for(int i = 0; i < n; i++){
				BMdnsService	s;
				BUInt32		sender = 0;

				if(msgs[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) && (froms[i].sin_family == AF_INET))
					sender = ntohl(froms[i].sin_addr.s_addr);
				if(parseAnswer(iovs[i].iov_base, msgs[i].msg_len, id, service, s))
					kept.add(sender, s);
				else
					oanswersRefused++;
			}
			if((BUInt(n) < receiveBatch) || (elapsed() >= limitMs))
				break;
		}
	}
}
