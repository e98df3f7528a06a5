// Multicast DNS browser: the query's bytes, the answer checks and records, the
// bounded name decoding, and whole searches inside a private network namespace
// against a hand-written responder and the simulated unit's responder.
#include <gtest/gtest.h>
#include "BMdns.h"
#include "SimMdns.h"
#include "NetNamespace.h"
#include "MdnsTestPeer.h"
#include "ChildRun.h"
#include "TestSkip.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef MdnsBytes	Bytes;
typedef MdnsMsg		Msg;
typedef MdnsTestPeer	Peer;

inline unsigned idOf(const Bytes& q){ return mdnsIdOf(q); }

const unsigned		qid = 0x1234;
const char*		service = "_kaltrion._tcp.local.";

// A well-formed unit answer: question, PTR answer, then SRV, TXT and A (in the
// order given by 'order': S, T, A letters). Offsets: question name at 12.
Msg unitAnswer(const std::string& order = "STA", unsigned id = qid, unsigned flags = 0x8400){
	Msg	m;

	m.header(id, flags, 1, 1, 0, unsigned(order.size()));
	m.name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
	m.ptr(12).rr(12, 1);
	unsigned instance = m.pos();
	m.label("unit-7").ptr(12).end();
	unsigned host = 0;
	for(char c : order){
		if(c == 'S'){
			m.ptr(instance).rr(33).u16(0).u16(0).u16(40358);
			host = m.pos();
			m.name({ "unit7", "local" }).end();
		}
		else if(c == 'T'){
			m.ptr(instance).rr(16).label("serialnumber=K0042").label("model=x").end();
		}
		else if(c == 'A'){
			if(host)
				m.ptr(host);
			else
				m.name({ "unit7", "local" });
			m.rr(1).u8(10).u8(1).u8(2).u8(3).end();
		}
	}
	return m;
}

bool parse(const Bytes& b, BMdnsService& s, unsigned id = qid, const char* svc = service){
	return BMdns::parseAnswer(b.data(), unsigned(b.size()), uint16_t(id), svc, s);
}

std::vector<std::string> extras(const BMdnsService& s){
	std::vector<std::string>	v;
	BIter				i;

	for(s.extra.start(i); !s.extra.isEnd(i); s.extra.next(i))
		v.push_back(s.extra[i].retStr());
	return v;
}

}

TEST(Mdns, QueryBytesAreTheFixedPtrQuestion){
	const uint8_t	expected[38] = {
		0xAB, 0xCD, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		9, '_', 'k', 'a', 'l', 't', 'r', 'i', 'o', 'n',
		4, '_', 't', 'c', 'p',
		5, 'l', 'o', 'c', 'a', 'l',
		0,
		0x00, 0x0C, 0x80, 0x01
	};
	uint8_t		q[BMdns::queryLength];

	ASSERT_EQ(38u, BMdns::queryLength);
	BMdns::buildQuery(0xABCD, q);
	EXPECT_EQ(0, memcmp(expected, q, sizeof(expected)));
}

TEST(Mdns, AnswerGivesAddressPortHostAndFirstTxtString){
	for(const char* order : { "STA", "AST", "TAS" }){
		BMdnsService	s;

		SCOPED_TRACE(order);
		ASSERT_TRUE(parse(unitAnswer(order).b, s));
		EXPECT_STREQ("10.1.2.3:40358", s.address.getString().retStr());
		EXPECT_STREQ("unit-7", s.name.retStr());
		EXPECT_STREQ("unit7.local.", s.hostname.retStr());
		EXPECT_EQ(std::vector<std::string>({ "serialnumber=K0042" }), extras(s));
	}
}

TEST(Mdns, AnswersThatDoNotCountAreIgnored){
	struct Case { const char* what; Bytes msg; unsigned id; const char* svc; };
	Msg	noQuestion;
	Msg	otherName;
	Msg	lastQuestionOther;

	noQuestion.header(qid, 0x8400, 0, 0, 0, 1).name({ "unit7", "local" }).rr(1).u32(0x0A010203).end();
	otherName.header(qid, 0x8400, 1, 0, 0, 1).name({ "_http", "_tcp", "local" }).u16(12).u16(1)
		.name({ "unit7", "local" }).rr(1).u32(0x0A010203).end();
	lastQuestionOther.header(qid, 0x8400, 2, 0, 0, 1).name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1)
		.name({ "_http", "_tcp", "local" }).u16(12).u16(1).name({ "u", "local" }).rr(1).u32(1).end();

	const Case	cases[] = {
		{ "not authoritative (0x8000)", unitAnswer("STA", qid, 0x8000).b, qid, service },
		{ "a query (flags 0)", unitAnswer("STA", qid, 0).b, qid, service },
		{ "error code set", unitAnswer("STA", qid, 0x8403).b, qid, service },
		{ "another transaction id", unitAnswer("STA", qid + 1).b, qid, service },
		{ "no question", noQuestion.b, qid, service },
		{ "another service", otherName.b, qid, service },
		{ "last question is another service", lastQuestionOther.b, qid, service },
		{ "service name without the final dot", unitAnswer().b, qid, "_kaltrion._tcp.local" },
		{ "no A record", unitAnswer("ST").b, qid, service },
		{ "no additional record at all", unitAnswer("").b, qid, service },
		{ "shorter than a header", Bytes(11, 0), qid, service },
		{ "empty", Bytes(), qid, service },
	};
	for(const Case& c : cases){
		BMdnsService	s;
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(parse(c.msg, s, c.id, c.svc));
	}
}

TEST(Mdns, LastOfSeveralQuestionsSelectsTheAnswer){
	Msg		m;
	BMdnsService	s;

	m.header(qid, 0x8400, 2, 0, 0, 1).name({ "_http", "_tcp", "local" }).u16(12).u16(1)
		.name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1).name({ "u", "local" }).rr(1).u32(0x7F000001).end();
	ASSERT_TRUE(parse(m.b, s));
	EXPECT_STREQ("127.0.0.1:0", s.address.getString().retStr());
	EXPECT_TRUE(s.extra.number() == 0);
}

TEST(Mdns, AnswerAndAuthorityRecordsAreSkippedWhole){
	Msg		m;
	BMdnsService	s;

	// An answer record whose data looks like an A record must not count.
	m.header(qid, 0x8400, 1, 1, 1, 2).name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
	m.ptr(12).rr(1).u32(0x01010101).end();
	m.ptr(12).rr(16).label("serialnumber=AUTH").end();
	unsigned host = m.pos();
	m.name({ "u", "local" }).rr(16).label("serialnumber=A1").label("second").end();
	m.ptr(host).rr(1).u32(0xC0A80001).end();
	ASSERT_TRUE(parse(m.b, s));
	EXPECT_EQ(0xC0A80001u, s.address.address());
	EXPECT_EQ(std::vector<std::string>({ "serialnumber=A1" }), extras(s));
}

TEST(Mdns, TxtRecordsContributeTheirFirstStringInOrder){
	Msg		m;
	BMdnsService	s;

	m.header(qid, 0x8400, 1, 0, 0, 4).name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
	m.ptr(12).rr(16).label("a=1").label("b=2").end();
	m.ptr(12).rr(16).end();				// empty data: no string
	m.ptr(12).rr(16).label("").end();		// one empty string
	m.ptr(12).rr(1).u32(1).end();
	ASSERT_TRUE(parse(m.b, s));
	EXPECT_EQ(std::vector<std::string>({ "a=1", "" }), extras(s));
}

TEST(Mdns, NamesEndingInZeroOrPointerBothDecode){
	Msg		m;
	BMdnsService	s;

	m.header(qid, 0x8400, 1, 0, 0, 3).name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
	unsigned local = 12 + 1 + 9 + 1 + 4;
	// SRV owner: label + pointer to "_kaltrion._tcp.local"; target: label + pointer to "local".
	m.label("inst").ptr(12).rr(33).u16(1).u16(2).u16(7).label("box").ptr(local).end();
	m.label("box").ptr(local).rr(1).u32(0x0A000001).end();
	// A record owner ending in a zero byte, after the SRV's, later A wins.
	m.name({ "box", "local" }).rr(1).u32(0x0A000002).end();
	ASSERT_TRUE(parse(m.b, s));
	EXPECT_STREQ("inst", s.name.retStr());
	EXPECT_STREQ("box.local.", s.hostname.retStr());
	EXPECT_STREQ("10.0.0.2:7", s.address.getString().retStr());
}

TEST(Mdns, MalformedNamesAndRecordsEndTheParse){
	struct Case { const char* what; std::function<void(Msg&)> additional; };
	const Case	cases[] = {
		{ "pointer to itself", [](Msg& m){ m.ptr(m.pos()).rr(1).u32(1).end(); } },
		{ "two pointers pointing at each other", [](Msg& m){
			unsigned p = m.pos(); m.ptr(p + 2).ptr(p).rr(1).u32(1).end(); } },
		{ "pointer past the end", [](Msg& m){ m.ptr(0x3FFF).rr(1).u32(1).end(); } },
		{ "pointer just past the end", [](Msg& m){ m.ptr(m.pos() + 16).rr(1).u32(1).end(); } },
		{ "pointer cut after its first byte", [](Msg& m){ m.u8(0xC0); } },
		{ "label running past the end", [](Msg& m){ m.u8(40).u8('x'); } },
		{ "reserved label type 0x40", [](Msg& m){ m.u8(0x41).u8('x').u8(0).rr(1).u32(1).end(); } },
		{ "reserved label type 0x80", [](Msg& m){ m.u8(0x81).u8('x').u8(0).rr(1).u32(1).end(); } },
		{ "name longer than 255 characters", [](Msg& m){
			for(int i = 0; i < 5; i++) m.label(std::string(60, 'a'));
			m.u8(0).rr(1).u32(1).end(); } },
		{ "record head cut short", [](Msg& m){ m.ptr(12).u16(1).u16(1).u16(0); } },
		{ "data length past the end", [](Msg& m){ m.ptr(12).rr(1).u32(1).end(); m.b[m.pos() - 5] = 0x10; } },
		{ "A record of 3 bytes", [](Msg& m){ m.ptr(12).rr(1).u8(1).u8(2).u8(3).end(); } },
		{ "A record of 16 bytes", [](Msg& m){ m.ptr(12).rr(1).u32(1).u32(2).u32(3).u32(4).end(); } },
		{ "TXT string longer than its record", [](Msg& m){
			m.ptr(12).rr(16).u8(9).u8('a').end(); m.ptr(12).rr(1).u32(1).end(); } },
		{ "SRV record too short", [](Msg& m){ m.ptr(12).rr(33).u16(0).u16(0).u16(1).end(); m.ptr(12).rr(1).u32(1).end(); } },
		{ "SRV target runs past its record", [](Msg& m){
			m.ptr(12).rr(33).u16(0).u16(0).u16(1).u8(3).u8('a').end();
			m.u8(0).u8(0).u8(1).rr(1).u32(1).end(); } },
	};

	for(const Case& c : cases){
		Msg		m;
		BMdnsService	s;

		SCOPED_TRACE(c.what);
		m.header(qid, 0x8400, 1, 0, 0, 1).name({ "_kaltrion", "_tcp", "local" }).u16(12).u16(1);
		c.additional(m);
		EXPECT_FALSE(parse(m.b, s));
	}
}

TEST(Mdns, LoopInTheQuestionNameEndsTheParse){
	Msg		m;
	BMdnsService	s;

	m.header(qid, 0x8400, 1, 0, 0, 0).ptr(12).u16(12).u16(1);
	EXPECT_FALSE(parse(m.b, s));
}

// Compression pointers that loop, or chain on far longer than any real name
// needs, in every place a name can stand: each answer is refused, and all of
// them together are parsed well within a few seconds (a parse that follows
// pointers without a bound never ends; the child is then killed at the deadline).
TEST(Mdns, PointerLoopsAndLongChainsEndPromptly){
	std::vector<Bytes>	answers;

	// Where the bad name stands: question, answer record, additional record, SRV target.
	for(int place = 0; place < 4; place++){
		for(int kind = 0; kind < 4; kind++){
			Msg		m;
			unsigned	chainFrom = 0;

			m.header(qid, 0x8400, 1, place == 1 ? 1 : 0, 0, place == 3 ? 2 : 1);
			auto badName = [&](Msg& msg){
				unsigned	at = msg.pos();
				switch(kind){
				case 0: msg.ptr(at); break;					// itself
				case 1: msg.ptr(at + 2).ptr(at); break;				// two pointing at each other
				case 2: msg.label("x").ptr(at + 4).label("y").ptr(at); break;	// through labels
				case 3: chainFrom = at; msg.ptr(0); break;			// into the chain below
				}
			};
			if(place == 0)
				badName(m);
			else
				m.name({ "_kaltrion", "_tcp", "local" });
			m.u16(12).u16(1);
			if(place == 1){
				badName(m);
				m.rr(12).ptr(12).end();
			}
			if(place == 2){
				badName(m);
				m.rr(1).u8(10).u8(0).u8(0).u8(1).end();
			}
			if(place == 3){
				m.ptr(12).rr(33).u16(0).u16(0).u16(40358);
				badName(m);
				m.end();
			}
			if(place != 2)
				m.ptr(12).rr(1).u8(10).u8(0).u8(0).u8(1).end();
			if(kind == 3){
				// Behind the records: 100 pointers, each to the next, then the
				// service's name (so that only the chain's length is wrong).
				unsigned	chain = m.pos();
				m.b[chainFrom] = uint8_t(0xC0 | (chain >> 8));
				m.b[chainFrom + 1] = uint8_t(chain);
				for(int i = 0; i < 100; i++)
					m.ptr(m.pos() + 2);
				m.name({ "_kaltrion", "_tcp", "local" });
			}
			answers.push_back(m.b);
		}
	}

	std::string	why;
	bool		ok = runInChild([&]{
		int	accepted = 0;
		for(int round = 0; round < 1000; round++){
			for(const Bytes& a : answers){
				BMdnsService	s;
				if(parse(a, s))
					accepted++;
			}
		}
		if(accepted)
			fprintf(stderr, "%d answers with looping or endless names were accepted\n", accepted);
		return accepted ? 1 : 0;
	}, 10, why);
	EXPECT_TRUE(ok) << "parsing " << answers.size() << " answers 1000 times: " << why;
}

TEST(Mdns, EveryTruncationOfAnAnswerIsRefused){
	Bytes		full = unitAnswer().b;
	BMdnsService	s;

	ASSERT_TRUE(parse(full, s));
	for(size_t n = 0; n < full.size(); n++){
		// A copy of exactly n bytes, so that a read past the end is caught by ASan.
		std::vector<uint8_t>	cut(full.begin(), full.begin() + n);
		BMdnsService		t;
		EXPECT_FALSE(BMdns::parseAnswer(n ? cut.data() : nullptr, unsigned(n), qid, service, t)) << n;
	}
}

TEST(Mdns, RefusedAnswerLeavesTheResultUntouched){
	BMdnsService	s;
	Bytes		bad = unitAnswer("ST").b;

	s.name = "keep";
	EXPECT_FALSE(parse(bad, s));
	EXPECT_STREQ("keep", s.name.retStr());
}

// ---------------------------------------------------------------------------
// Whole searches, inside a network namespace of the test's own.

namespace {

#define ENTER_NAMESPACE() do { std::string why; if(!netNamespaceEnter(why)) KALTRION_SKIP_NO_NAMESPACE(why); } while(0)

}

TEST(MdnsSearch, NoAnswerEndsWithSuccessAndNothing){
	ENTER_NAMESPACE();
	BMdns			mdns;
	BList<BMdnsService>	services;

	ASSERT_EQ(0, mdns.init().getNumber());
	BError	err = mdns.findServices(service, 200, services);
	EXPECT_EQ(0, err.getNumber()) << err.getString().retStr();
	EXPECT_EQ(0u, services.number());
}

TEST(MdnsSearch, AcceptedAnswersInArrivalOrderForeignOnesIgnored){
	ENTER_NAMESPACE();
	Peer			peer;
	BMdns			mdns;
	BList<BMdnsService>	services;

	ASSERT_TRUE(peer.ok);
	peer.run([](const Bytes& q){
		unsigned	id = idOf(q);
		Msg		second = unitAnswer("STA", id);

		second.b.back() = 9;			// 10.1.2.9
		return std::vector<Bytes>{
			unitAnswer("STA", id + 1).b,		// another id
			unitAnswer("STA", id, 0x8000).b,	// not authoritative
			unitAnswer("ST", id).b,			// no address
			Bytes(7, 0xFF),				// junk
			unitAnswer("STA", id).b,
			second.b,
			unitAnswer("STA", id).b,		// the same unit again
		};
	});
	ASSERT_EQ(0, mdns.init().getNumber());
	ASSERT_EQ(0, mdns.findServices(service, 500, services).getNumber());
	ASSERT_EQ(3u, services.number());
	EXPECT_STREQ("10.1.2.3:40358", services[0].address.getString().retStr());
	EXPECT_STREQ("10.1.2.9:40358", services[1].address.getString().retStr());
	EXPECT_STREQ("10.1.2.3:40358", services[2].address.getString().retStr());

	// The query on the wire, and the next search's transaction id.
	std::vector<Bytes>	queries = peer.received();
	ASSERT_EQ(1u, queries.size());
	Bytes		expected(BMdns::queryLength);
	BMdns::buildQuery(uint16_t(idOf(queries[0])), expected.data());
	EXPECT_EQ(expected, queries[0]);
	EXPECT_EQ(1u, idOf(queries[0]));

	BList<BMdnsService>	more;
	ASSERT_EQ(0, mdns.findServices(service, 300, more).getNumber());
	EXPECT_EQ(3u, more.number());
	queries = peer.received();
	ASSERT_EQ(2u, queries.size());
	EXPECT_EQ(2u, idOf(queries[1]));
	EXPECT_EQ(3u, services.number());		// lists are appended to, not shared
}

TEST(MdnsSearch, EndlessStreamOfAnswersStillEndsTheSearch){
	ENTER_NAMESPACE();
	Peer			peer;
	BMdns			mdns;
	BList<BMdnsService>	services;
	std::atomic<bool>	flood{ true };
	std::atomic<unsigned>	sent{ 0 };
	std::thread		flooder;

	ASSERT_TRUE(peer.ok);
	peer.run([](const Bytes&){ return std::vector<Bytes>(); });

	// Once the query is seen, an accepted answer every 20 ms: each one alone would
	// restart the 300 ms silence for ever.
	flooder = std::thread([&]{
		int	fd = socket(AF_INET, SOCK_DGRAM, 0);
		while(flood){
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			sockaddr_in	to;
			Bytes		q;
			if(!peer.lastQuery(to, q))
				continue;
			Bytes	a = unitAnswer("STA", idOf(q)).b;
			// Counted before it goes: the search may take it in and end
			// before this thread runs again.
			sent++;
			sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
		}
		close(fd);
	});

	ASSERT_EQ(0, mdns.init().getNumber());
	auto	start = std::chrono::steady_clock::now();
	BError	err = mdns.findServices(service, 300, services);
	double	seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	unsigned sentDuring = sent;
	flood = false;
	flooder.join();

	EXPECT_EQ(0, err.getNumber());
	EXPECT_LT(seconds, 30.0);		// it ends (by design after 5 x 300 ms)
	EXPECT_GT(services.number(), 0u);
	EXPECT_LE(services.number(), sentDuring);
}

namespace {

// How many datagrams of this size a socket holds unread with the receive
// buffer the browser asks for (the system may grant less than it asks).
unsigned heldUnread(const Bytes& datagram, unsigned tries){
	int		r = socket(AF_INET, SOCK_DGRAM, 0);
	int		w = socket(AF_INET, SOCK_DGRAM, 0);
	int		size = int(BMdns::receiveBufferSize);
	sockaddr_in	a{};
	socklen_t	len = sizeof(a);
	unsigned	held = 0;
	uint8_t		buf[2048];

	if(setsockopt(r, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
		setsockopt(r, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(r, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	getsockname(r, reinterpret_cast<sockaddr*>(&a), &len);
	for(unsigned i = 0; i < tries; i++)
		sendto(w, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	while(recv(r, buf, sizeof(buf), MSG_DONTWAIT) > 0)
		held++;
	close(r);
	close(w);
	return held;
}

}

// A burst of 2000 answers (many units, or a flood) right after the query, and
// the real unit answering last: the burst must neither overrun the browser's
// socket buffer nor its list, and the last unit is found. Where the system
// grants a smaller buffer than the browser asks for, the burst is cut to what
// that buffer holds.
TEST(MdnsSearch, BurstOfAnswersDoesNotHideTheLastUnit){
	ENTER_NAMESPACE();
	Peer			peer;
	BMdns			mdns;
	BList<BMdnsService>	services;
	unsigned		burst = 2000;
	unsigned		held = heldUnread(unitAnswer("STA", qid).b, burst + 1);

	if(held <= burst)
		burst = held * 9 / 10;
	ASSERT_GT(burst, 200u) << "the receive buffer holds only " << held << " answers";

	ASSERT_TRUE(peer.ok);
	peer.run([burst](const Bytes& q){
		unsigned		id = idOf(q);
		std::vector<Bytes>	all;

		for(unsigned i = 0; i < burst; i++){
			Msg	m = unitAnswer("STA", id);
			size_t	n = m.b.size();

			m.b[n - 2] = uint8_t(1 + i / 250);	// 10.1.x.y
			m.b[n - 1] = uint8_t(1 + i % 250);
			all.push_back(m.b);
		}
		Msg	real = unitAnswer("STA", id);
		real.b[real.b.size() - 3] = 9;			// 10.9.2.3
		all.push_back(real.b);
		return all;
	});
	ASSERT_EQ(0, mdns.init().getNumber());
	ASSERT_EQ(0, mdns.findServices(service, 500, services).getNumber());
	ASSERT_EQ(burst + 1, services.number()) << "buffer held " << held;
	EXPECT_STREQ("10.9.2.3:40358", services[int(burst)].address.getString().retStr());
	EXPECT_STREQ("10.1.1.1:40358", services[0].address.getString().retStr());
}

TEST(MdnsSearch, SimulatedUnitIsFound){
	ENTER_NAMESPACE();
	SimMdns			sim;
	SimMdns::Config		config;
	BMdns			mdns;
	BList<BMdnsService>	services;

	config.instance = "Kaltrion K1234";
	config.host = "kaltrion-k1234";
	config.serialNumber = "K1234";
	config.port = 40358;
	ASSERT_EQ(0, sim.start(config).getNumber());
	ASSERT_EQ(0, mdns.init().getNumber());
	ASSERT_EQ(0, mdns.findServices(service, 500, services).getNumber());
	ASSERT_EQ(1u, services.number());
	EXPECT_STREQ("127.0.0.1:40358", services[0].address.getString().retStr());
	EXPECT_STREQ("Kaltrion K1234", services[0].name.retStr());
	EXPECT_STREQ("kaltrion-k1234.local.", services[0].hostname.retStr());
	EXPECT_EQ(std::vector<std::string>({ "serialnumber=K1234" }), extras(services[0]));
	EXPECT_EQ(1u, sim.answered());
}

TEST(SimMdnsReply, AnswersOnlyAWellFormedPtrQueryForTheUnitsService){
	SimMdns::Config	config;
	uint8_t		query[BMdns::queryLength];
	uint8_t		reply[512];

	BMdns::buildQuery(0x4242, query);
	Bytes		good(query, query + sizeof(query));

	// The reply to the host's own query parses as an accepted answer.
	unsigned	n = SimMdns::buildReply(config, 0x0A000007, good.data(), unsigned(good.size()), reply);
	ASSERT_GT(n, 0u);
	BMdnsService	s;
	ASSERT_TRUE(BMdns::parseAnswer(reply, n, 0x4242, service, s));
	EXPECT_STREQ("10.0.0.7:40358", s.address.getString().retStr());
	EXPECT_EQ(std::vector<std::string>({ "serialnumber=SIM0001" }), extras(s));

	struct Case { const char* what; std::function<void(Bytes&)> change; };
	const Case	cases[] = {
		{ "a response", [](Bytes& q){ q[2] = 0x84; } },
		{ "no question", [](Bytes& q){ q[5] = 0; } },
		{ "another service", [](Bytes& q){ q[13] = 'h'; } },
		{ "type A", [](Bytes& q){ q[35] = 1; } },
		{ "cut in the name", [](Bytes& q){ q.resize(20); } },
		{ "cut before the type", [](Bytes& q){ q.resize(35); } },
		{ "label length past the end", [](Bytes& q){ q[27] = 60; } },
		{ "compressed name", [](Bytes& q){ q[12] = 0xC0; q[13] = 0x0C; } },
		{ "empty", [](Bytes& q){ q.clear(); } },
	};
	for(const Case& c : cases){
		Bytes	q = good;
		SCOPED_TRACE(c.what);
		c.change(q);
		EXPECT_EQ(0u, SimMdns::buildReply(config, 1, q.data(), unsigned(q.size()), reply));
	}
}
