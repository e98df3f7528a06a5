/*******************************************************************************
 *	test_vrexmc1.cpp	VrexMc1 packet layer against a hand-written peer
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "VrexMc1.h"
#include "BTask.h"
#include "VrexPeer.h"
#include "TestFdComms.h"
#include "TestInterrupt.h"
#include "CommsSerial.h"
#include <pty.h>
#include <unistd.h>
#include <sys/socket.h>
#include <stddef.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <future>
#include <vector>

namespace {

const uint16_t	HostAddr = 2;
const uint16_t	UnitAddr = 1;
const uint16_t	PushCmd = 31;		// one-way
const uint16_t	AskCmd = 60;		// a request the peer sends and expects a reply to

struct Received {
	uint16_t	cmd;
	VrexBytes	payload;
};

// An endpoint with a small client call, and a request handler that records
// what it is given and answers AskCmd requests.
class TestEndpoint : public VrexMc1Comms {
public:
	TestEndpoint(bool threaded, unsigned int reqSize = 2048) : VrexMc1Comms(threaded, reqSize), orxBuf((reqSize + 7) / 8){
		opacketRx = reinterpret_cast<VrexMc1Packet*>(orxBuf.data());
		setAddress(UnitAddr, HostAddr);
	}

	// A call with argument bytes (a multiple of 4) and resultLen result bytes.
	BError call(uint16_t id, const VrexBytes& args, void* result, unsigned int resultLen){
		VrexMc1PacketHead	h = { VrexMc1Magic, uint16_t(16 + args.size()), oaddressTo, oaddressFrom, id, 0, 0 };
		BDataChunk		chunks[2] = { BDataChunk(&h, 16), BDataChunk(const_cast<uint8_t*>(args.data()), BUInt(args.size())) };
		VrexMc1Error		rec;
		BError			err;

		if((err = packetTx(chunks, args.size() ? 2 : 1, id)))
			return err;
		if(packetRx()->head.error){
			if((err = packetRxData(&rec, sizeof(rec))))
				return err;
			packetRxEnd();
			return BError(rec.number, rec.string);
		}
		if(resultLen && (err = packetRxData(result, resultLen)))
			return err;
		if((err = packetRxData(&rec, sizeof(rec))))
			return err;
		packetRxEnd();
		return BError(rec.number, rec.string);
	}

	// As call, but the caller forgets packetRxEnd.
	BError callNoEnd(uint16_t id, void* result, unsigned int resultLen){
		VrexMc1PacketHead	h = { VrexMc1Magic, 16, oaddressTo, oaddressFrom, id, 0, 0 };
		BDataChunk		chunk(&h, 16);
		VrexMc1Error		rec;
		BError			err;

		if((err = packetTx(&chunk, 1, id)))
			return err;
		if((err = packetRxData(result, resultLen)))
			return err;
		return packetRxData(&rec, sizeof(rec));
	}

	BError sendOneWay(uint16_t id, const VrexBytes& args){
		VrexMc1PacketHead	h = { VrexMc1Magic, uint16_t(16 + args.size()), oaddressTo, oaddressFrom, id, 0, 0 };
		BDataChunk		chunks[2] = { BDataChunk(&h, 16), BDataChunk(const_cast<uint8_t*>(args.data()), BUInt(args.size())) };

		return packetTx(chunks, args.size() ? 2 : 1, 0);
	}

	BError rxData(void* data, unsigned int n){ return packetRxData(data, n); }
	BError rxEnd(){ return packetRxEnd(); }
	BUInt32 timeout() const { return otimeout; }

	BError processRequest() override {
		VrexMc1PacketHead	h = packetRx()->head;
		Received		r;
		BError			err;

		r.cmd = h.cmd;
		if(readPayload){
			r.payload.resize(h.length - 16);
			if(r.payload.size() && (err = packetRxData(r.payload.data(), BUInt(r.payload.size()))))
				return err;
		}
		if(h.cmd == AskCmd){
			// Reply: the request's payload echoed, padded to replySize, then the error record.
			VrexBytes	results = r.payload;

			results.resize(replySize, 0xA5);
			VrexBytes	reply = vrexReply(h.addressFrom, oaddressFrom, h.cmd, results);

			err = packetWrite(reply.data(), BUInt(reply.size()));
		}
		{
			std::lock_guard<std::mutex>	lock(omutex);

			oreceived.push_back(r);
		}
		ocond.notify_all();
		return err;
	}

	std::vector<Received> received(){
		std::lock_guard<std::mutex>	lock(omutex);
		return oreceived;
	}
	size_t count(){
		std::lock_guard<std::mutex>	lock(omutex);
		return oreceived.size();
	}
	bool waitCount(size_t n, int timeoutMs = 10000){
		std::unique_lock<std::mutex>	lock(omutex);
		return ocond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]{ return oreceived.size() >= n; });
	}

	bool		readPayload = true;
	size_t		replySize = 64;

private:
	std::vector<uint64_t>	orxBuf;
	std::mutex		omutex;
	std::condition_variable	ocond;
	std::vector<Received>	oreceived;
};

// The owner's receive thread, as a unit connection runs it.
class RxThread : public BTask {
public:
	RxThread(VrexMc1Comms& ep, BComms& comms) : BTask("testRx"), oep(ep), ocomms(comms){}
	~RxThread(){ stop(); }

	void run() override {
		while(!stopRequested()){
			BError	err;

			{
				BTaskCancelScope	cancel;

				err = ocomms.wait(BEventWaitAny, BTimeoutForever, 1);
			}
			if(err)
				return;
			while(!stopRequested() && ocomms.readAvailable()){
				BError	e = oep.processRx();

				if(e.getNumber() == ErrorData)
					corrupt++;
				else if(e)
					otherErrors++;
			}
		}
	}

	std::atomic<int>	corrupt{0};
	std::atomic<int>	otherErrors{0};

private:
	VrexMc1Comms&	oep;
	BComms&		ocomms;
};

// A socketpair: the endpoint's transport on one end, the peer on the other.
struct Link {
	Link(unsigned int maxRead = 0, unsigned int maxWrite = 0){
		int	sv[2];

		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		comms.reset(new TestFdComms(sv[0], maxRead, maxWrite));
		comms->setTimeout(5000000);
		peer.reset(new VrexPeer(sv[1]));
	}
	std::unique_ptr<TestFdComms>	comms;
	std::unique_ptr<VrexPeer>	peer;
};

VrexBytes marker(uint32_t v, size_t size = 8){
	VrexBytes	b;

	vrexPut32(b, v);
	b.resize(size, uint8_t(v));
	return b;
}

VrexBytes push(uint32_t seq, size_t size = 8){
	return vrexPacket(HostAddr, UnitAddr, PushCmd, marker(seq, size));
}

VrexBytes cat(VrexBytes a, const VrexBytes& b){
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Answers every request read from the peer's end with results derived from
// its arguments, until the link closes or stop is set.
void answerCalls(VrexPeer& peer, std::atomic<bool>& stop, size_t resultSize){
	VrexPeerPacket	p;

	while(!stop){
		if(!peer.readable(100))
			continue;
		if(!peer.readPacket(p))
			return;
		if(p.cmd & 0x8000)
			continue;
		VrexBytes	results = p.payload;

		results.resize(resultSize, 0x5A);
		peer.send(vrexReply(p.addressFrom, p.addressTo, p.cmd, results));
	}
}

}

// Wire layout

TEST(VrexMc1Wire, HeadAndRecordLayout){
	EXPECT_EQ(sizeof(VrexMc1PacketHead), 16u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, length), 2u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, addressTo), 4u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, addressFrom), 6u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, cmd), 8u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, error), 10u);
	EXPECT_EQ(offsetof(VrexMc1PacketHead, checksum), 12u);
	EXPECT_EQ(sizeof(VrexMc1Error), 40u);
	EXPECT_EQ(offsetof(VrexMc1Error, string), 2u);

	VrexMc1PacketHead	h = { VrexMc1Magic, 0x0114, 1, 2, 0x802D, 1, 0 };
	VrexBytes		wire = vrexHead(0x0114, 1, 2, 0x802D, 1);

	ASSERT_EQ(wire.size(), 16u);
	EXPECT_EQ(memcmp(&h, wire.data(), 16), 0);

	VrexBytes		rec = vrexErrorRecord(-5, "No such function");
	const VrexMc1Error*	e = reinterpret_cast<const VrexMc1Error*>(rec.data());

	EXPECT_EQ(e->number, -5);
	EXPECT_STREQ(e->string, "No such function");
}

TEST(VrexMc1Wire, RoundupLen){
	const unsigned int cases[][2] = { {0, 0}, {1, 4}, {4, 4}, {5, 8}, {7, 8}, {8, 8}, {496, 496}, {517, 520} };

	for(auto& c : cases)
		EXPECT_EQ(vrexMc1CommsRoundupLen(c[0]), c[1]) << c[0];
}

// Without a transport

TEST(VrexMc1Comms, NoTransport){
	TestEndpoint	ep(true);
	BError		err;
	char		buf[4];

	EXPECT_EQ(ep.getApiVersion(), 0u);
	EXPECT_EQ(ep.timeout(), 2000000u);
	err = ep.call(8, {}, 0, 0);
	EXPECT_EQ(err.getNumber(), ErrorNotAvailable);
	EXPECT_STREQ(err.str(), "No connection");
	EXPECT_EQ(ep.processRx().getNumber(), ErrorNotAvailable);
	EXPECT_EQ(ep.processRequests().getNumber(), ErrorNotAvailable);
	EXPECT_EQ(ep.rxData(buf, 4).getNumber(), ErrorNotAvailable);
	EXPECT_EQ(ep.setTimeout(5), 2000000u);
	EXPECT_EQ(ep.setTimeout(7), 5u);
}

// Resynchronisation: each case is the bytes that come before a valid push,
// and how many processRx calls fail before the push is handled.

struct ResyncCase {
	const char*	name;
	VrexBytes	before;
	int		errors;
};

TEST(VrexMc1Comms, ResynchronisationTable){
	auto stray = [](size_t n){ VrexBytes b; for(size_t i = 0; i < n; i++) b.push_back(uint8_t(0x10 + i)); return b; };
	VrexBytes	shortHead = vrexHead(8, HostAddr, UnitAddr, PushCmd);		// length below 16
	VrexBytes	longHead = vrexHead(3000, HostAddr, UnitAddr, PushCmd);	// beyond the 2048-byte buffer
	VrexBytes	zeroHead = vrexHead(0, HostAddr, UnitAddr, PushCmd);

	const std::vector<ResyncCase> cases = {
		{ "0 stray", stray(0), 0 },
		{ "1 stray", stray(1), 0 },
		{ "5 stray", stray(5), 0 },
		{ "14 stray", stray(14), 0 },
		{ "15 stray", stray(15), 0 },
		{ "16 stray", stray(16), 1 },
		{ "17 stray", stray(17), 1 },
		{ "31 stray", stray(31), 1 },
		{ "32 stray", stray(32), 2 },
		{ "length below 16", shortHead, 1 },
		{ "length 0", zeroHead, 1 },
		{ "length beyond buffer", longHead, 1 },
		{ "4-byte fragment with length 8", VrexBytes(shortHead.begin(), shortHead.begin() + 4), 0 },
		{ "false magic with bad length", VrexBytes{0x42, 0x55, 0xFF, 0xFF, 0x01}, 0 },
		{ "false magic then head later", cat(stray(2), cat(VrexBytes{0x42, 0x55, 0xFF, 0xFF}, stray(8))), 0 },
		{ "0x42 runs", VrexBytes(20, 0x42), 0 },
	};

	for(const ResyncCase& c : cases){
		SCOPED_TRACE(c.name);
		Link		link;
		TestEndpoint	ep(false);
		int		errors = 0;

		ep.setComms(link.comms.get());
		ASSERT_TRUE(link.peer->send(cat(c.before, push(0x1234))));

		for(int n = 0; n < 10 && ep.count() == 0; n++){
			BError	err = ep.processRx();

			if(err){
				EXPECT_EQ(err.getNumber(), ErrorData);
				EXPECT_STREQ(err.str(), "Currupt packet");
				errors++;
			}
		}
		EXPECT_EQ(errors, c.errors);
		auto	got = ep.received();

		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].cmd, PushCmd);
		EXPECT_EQ(got[0].payload, marker(0x1234));
		EXPECT_EQ(link.comms->readAvailable(), 0u);
	}
}

TEST(VrexMc1Comms, NoMagicInHeadIsCorrupt){
	Link		link;
	TestEndpoint	ep(false, 512);

	ep.setComms(link.comms.get());
	// A head with a length beyond the buffer and no other 0x42 0x55 pair.
	ASSERT_TRUE(link.peer->send(vrexHead(1000, 1, 2, 5)));
	BError	err = ep.processRx();

	EXPECT_EQ(err.getNumber(), ErrorData);
	EXPECT_STREQ(err.str(), "Currupt packet");
	EXPECT_EQ(ep.count(), 0u);
}

TEST(VrexMc1Comms, PacketModeDoesNotResynchronise){
	Link		link;
	TestEndpoint	ep(false);

	link.comms->setPacketMode(true);
	ep.setComms(link.comms.get());
	ASSERT_TRUE(link.peer->send(cat(VrexBytes(5, 0x11), push(1))));
	BError	err = ep.processRx();

	EXPECT_EQ(err.getNumber(), ErrorData);
	EXPECT_STREQ(err.str(), "VrexMc1 packet data error");
}

TEST(VrexMc1Comms, UnawaitedReplyIsSkippedWhole){
	Link		link;
	TestEndpoint	ep(false);

	ep.setComms(link.comms.get());
	// The reply's results look exactly like a push: they must never be dispatched.
	ASSERT_TRUE(link.peer->send(vrexReply(HostAddr, UnitAddr, 12, push(0xBAD))));
	ASSERT_TRUE(link.peer->send(push(7)));

	BError	err = ep.processRx();

	EXPECT_EQ(err.getNumber(), ErrorData);
	EXPECT_STREQ(err.str(), "Currupt packet");
	EXPECT_EQ(ep.count(), 0u);
	EXPECT_FALSE(ep.processRx());
	auto	got = ep.received();

	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, marker(7));
}

TEST(VrexMc1Comms, UnreadRequestPayloadIsSkipped){
	Link		link;
	TestEndpoint	ep(false);

	ep.readPayload = false;
	ep.setComms(link.comms.get());
	ASSERT_TRUE(link.peer->send(cat(push(1, 400), push(2, 400))));
	EXPECT_FALSE(ep.processRx());
	EXPECT_FALSE(ep.processRx());
	EXPECT_EQ(ep.count(), 2u);
	EXPECT_EQ(link.comms->readAvailable(), 0u);
}

// Calls in threaded mode, with the receive thread running

class Threaded : public ::testing::Test {
protected:
	void SetUp() override {
		link.reset(new Link(maxRead(), maxWrite()));
		ep.reset(new TestEndpoint(true));
		ep->setComms(link->comms.get());
		rx.reset(new RxThread(*ep, *link->comms));
		ASSERT_FALSE(rx->start());
	}
	void TearDown() override {
		link->peer->close();
		rx->stop();
	}
	virtual unsigned int maxRead(){ return 0; }
	virtual unsigned int maxWrite(){ return 0; }

	// After a call that failed: its reply comes late, a push behind it. The
	// reply is passed over (counted corrupt), the push is served, and the
	// next call of the same id gets its own reply.
	void lateReplySkippedThenNextCallServed(const VrexBytes& lateReply, int pushId){
		uint8_t	result[64];

		ASSERT_TRUE(link->peer->send(lateReply));
		ASSERT_TRUE(link->peer->send(push(pushId)));
		ASSERT_TRUE(ep->waitCount(1, 5000));
		EXPECT_EQ(rx->corrupt.load(), 1);

		std::thread	peer([&]{
			VrexPeerPacket	r;

			ASSERT_TRUE(link->peer->readPacket(r));
			link->peer->send(vrexReply(r.addressFrom, r.addressTo, r.cmd, marker(0x600D, 64)));
		});
		BError		err = ep->call(8, {}, result, sizeof(result));

		peer.join();
		EXPECT_FALSE(err);
		EXPECT_EQ(VrexBytes(result, result + 64), marker(0x600D, 64));
	}

	std::unique_ptr<Link>		link;
	std::unique_ptr<TestEndpoint>	ep;
	std::unique_ptr<RxThread>	rx;
};

TEST_F(Threaded, CallRoundTripBytes){
	VrexBytes		args = marker(0xC0FFEE, 12);
	uint8_t			result[64];
	VrexPeerPacket		req;
	std::thread		peer([&]{
		ASSERT_TRUE(link->peer->readPacket(req));
		VrexBytes	results = marker(0x600D, 64);

		link->peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, results, 3, "Three"));
	});
	BError			err = ep->call(12, args, result, sizeof(result));

	peer.join();
	EXPECT_EQ(req.length, 16 + 12);
	EXPECT_EQ(req.addressTo, UnitAddr);
	EXPECT_EQ(req.addressFrom, HostAddr);
	EXPECT_EQ(req.cmd, 12);
	EXPECT_EQ(req.error, 0);
	EXPECT_EQ(req.checksum, 0u);
	EXPECT_EQ(req.payload, args);
	EXPECT_EQ(err.getNumber(), 3);
	EXPECT_STREQ(err.str(), "Three");
	EXPECT_EQ(VrexBytes(result, result + 64), marker(0x600D, 64));
}

TEST_F(Threaded, ErrorOnlyReply){
	uint8_t		result[64];
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link->peer->readPacket(req));
		link->peer->send(vrexErrorReply(req.addressFrom, req.addressTo, req.cmd, 5, "No such function"));
		link->peer->send(push(99));
	});
	memset(result, 0x77, sizeof(result));
	BError		err = ep->call(19, {}, result, sizeof(result));

	peer.join();
	EXPECT_EQ(err.getNumber(), 5);
	EXPECT_STREQ(err.str(), "No such function");
	EXPECT_EQ(result[0], 0x77);
	EXPECT_TRUE(ep->waitCount(1));
}

TEST_F(Threaded, OneWayReturnsAfterWrite){
	VrexPeerPacket	p;

	EXPECT_FALSE(ep->sendOneWay(6, marker(1)));
	ASSERT_TRUE(link->peer->readPacket(p));
	EXPECT_EQ(p.cmd, 6);
	EXPECT_EQ(p.length, 24);
}

TEST_F(Threaded, TimeoutWithoutAnswer){
	ep->setTimeout(100000);
	BError	err = ep->call(8, {}, 0, 0);

	EXPECT_EQ(err.getNumber(), ErrorTimeout);
	EXPECT_STREQ(err.str(), "Timeout");
}

TEST_F(Threaded, RequestWhileAwaitingThenReply){
	uint8_t		result[64];
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link->peer->readPacket(req));
		link->peer->send(push(1));
		link->peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(2, 64)));
	});
	BError		err = ep->call(8, {}, result, sizeof(result));

	peer.join();
	EXPECT_FALSE(err);
	EXPECT_EQ(VrexBytes(result, result + 64), marker(2, 64));
	ASSERT_TRUE(ep->waitCount(1));
	EXPECT_EQ(ep->received()[0].payload, marker(1));
}

// A reply that comes after its caller's time-out must not be delivered to the
// next call of the same id, and must not park the receive thread.
TEST_F(Threaded, LateReplyThenCallOfSameId){
	uint8_t		result[64];
	VrexPeerPacket	req;

	ep->setTimeout(200000);
	EXPECT_EQ(ep->call(8, {}, result, sizeof(result)).getNumber(), ErrorTimeout);
	ASSERT_TRUE(link->peer->readPacket(req));

	ep->setTimeout(60000000);
	lateReplySkippedThenNextCallServed(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x1A7E, 64)), 5);
}

// A call whose caller is interrupted ends as at its time-out, long before it:
// the reply that comes later is skipped, and the next call gets its own.
TEST_F(Threaded, InterruptedCallEndsAndItsReplyIsSkipped){
	uint8_t		result[64];
	VrexPeerPacket	req;

	ep->setTimeout(60000000);
	{
		TestInterrupt	in(100);
		auto		t0 = std::chrono::steady_clock::now();
		BError		err = ep->call(8, {}, result, sizeof(result));
		double		secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

		EXPECT_EQ(err.getNumber(), ErrorTimeout);
		EXPECT_STREQ(err.str(), "Interrupted");
		EXPECT_GE(secs, 0.09);
		EXPECT_LT(secs, 10.0);
	}
	ASSERT_TRUE(link->peer->readPacket(req));
	lateReplySkippedThenNextCallServed(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x1A7E, 64)), 5);
}

// When the transport goes away the receive thread aborts the call that
// waits: the caller gets the abort's error at once, not after its time-out, a
// reply that still comes for it is skipped, and the next call is served.
TEST_F(Threaded, AbortWakesTheWaitingCaller){
	uint8_t		result[64];
	VrexPeerPacket	req;

	ep->setTimeout(60000000);
	auto	call = std::async(std::launch::async, [&]{ return ep->call(8, {}, result, sizeof(result)); });
	ASSERT_TRUE(link->peer->readPacket(req));
	ep->packetAbort(BError(ErrorComms, "lost"));
	ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	BError	err = call.get();
	EXPECT_EQ(err.getNumber(), int(ErrorComms));
	EXPECT_STREQ(err.str(), "lost");

	// No call waits now: an abort changes nothing, the late reply is skipped.
	ep->packetAbort(BError(ErrorComms, "again"));
	lateReplySkippedThenNextCallServed(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x1A7E, 64)), 3);
}

// A call whose write fails forgets its awaited id: a reply of that id that
// comes anyway is skipped, and the next call gets its own reply.
TEST_F(Threaded, WriteFailureForgetsCall){
	uint8_t		result[64];

	link->comms->failWrites = true;
	EXPECT_EQ(ep->call(8, {}, result, sizeof(result)).getNumber(), -5);
	link->comms->failWrites = false;

	lateReplySkippedThenNextCallServed(vrexReply(HostAddr, UnitAddr, 8, marker(0x1A7E, 64)), 1);
}

// A caller whose payload read fails (reply shorter than expected) releases the
// receive thread at once instead of parking it for the reply time-out.
TEST_F(Threaded, ShortReplyReleasesReceiveThread){
	uint8_t		result[64];

	ep->setTimeout(60000000);
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link->peer->readPacket(req));
		// Only 8 result bytes and no error record, then a push.
		link->peer->send(vrexPacket(req.addressFrom, req.addressTo, req.cmd | 0x8000, marker(3, 8)));
		link->peer->send(push(4));
	});
	BError		err = ep->call(8, {}, result, sizeof(result));

	peer.join();
	EXPECT_EQ(err.getNumber(), ErrorData);
	// With the receive thread parked this would take the 60 s time-out.
	ASSERT_TRUE(ep->waitCount(1, 5000));
	EXPECT_EQ(ep->received()[0].payload, marker(4));
	EXPECT_EQ(rx->corrupt.load(), 0);
}

// A caller that reads less than the reply holds: the rest is skipped by packetRxEnd.
TEST_F(Threaded, UnreadReplyRestIsSkipped){
	uint8_t		result[16];
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link->peer->readPacket(req));
		link->peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, push(0xBAD, 200)));
		link->peer->send(push(6));
	});
	BError		err = ep->call(8, {}, result, sizeof(result));

	peer.join();
	EXPECT_NE(err.getNumber(), 0);			// the record read lands inside the results
	ASSERT_TRUE(ep->waitCount(1, 5000));
	auto		got = ep->received();

	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].payload, marker(6));
	EXPECT_EQ(rx->corrupt.load(), 0);
}

TEST_F(Threaded, CallEndedWithoutRxEndIsEndedByNextCall){
	std::atomic<bool>	stop{false};
	std::thread		peer([&]{ answerCalls(*link->peer, stop, 64); });
	uint8_t			result[64];

	ep->setTimeout(60000000);
	EXPECT_FALSE(ep->callNoEnd(8, result, sizeof(result)));
	auto			start = std::chrono::steady_clock::now();

	for(int i = 0; i < 20; i++)
		EXPECT_FALSE(ep->call(9, {}, result, sizeof(result))) << i;
	// With the receive thread left parked the first of these waits 60 s.
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
	stop = true;
	peer.join();
}

// High rate: the peer pushes while the host calls; every push is handled once
// and in order, every call gets its own reply.
class ThreadedShort : public Threaded {
protected:
	unsigned int maxRead() override { return 7; }
	unsigned int maxWrite() override { return 5; }
};

void pushesAndCalls(Threaded* t, TestEndpoint& ep, Link& link, int pushes, int calls){
	std::atomic<bool>	stop{false};
	std::thread		answer([&]{ answerCalls(*link.peer, stop, 64); });
	std::thread		pusher([&]{
		for(int i = 0; i < pushes; i++)
			if(!link.peer->send(push(i, 496)))
				break;
	});
	uint8_t			result[64];

	(void)t;
	ep.setTimeout(60000000);	// each reply comes behind a stream of pushes, read a few bytes at a time
	for(int c = 0; c < calls; c++){
		VrexBytes	args = marker(c, 16);
		BError		err = ep.call(uint16_t(100 + c % 50), args, result, sizeof(result));
		VrexBytes	expect = args;

		expect.resize(64, 0x5A);
		EXPECT_FALSE(err) << c << " " << err.str();
		EXPECT_EQ(VrexBytes(result, result + 64), expect) << c;
		if(err || VrexBytes(result, result + 64) != expect)
			break;
	}
	pusher.join();
	EXPECT_TRUE(ep.waitCount(pushes, 30000));
	stop = true;
	answer.join();

	auto	got = ep.received();

	ASSERT_EQ(got.size(), size_t(pushes));
	for(int i = 0; i < pushes; i++){
		ASSERT_EQ(got[i].cmd, PushCmd);
		ASSERT_EQ(vrexGet32(got[i].payload.data()), uint32_t(i)) << i;
	}
}

TEST_F(Threaded, PushesAndCallsInterleaved){
	pushesAndCalls(this, *ep, *link, 20000, 500);
	EXPECT_EQ(rx->corrupt.load(), 0);
	EXPECT_EQ(rx->otherErrors.load(), 0);
}

TEST_F(ThreadedShort, PushesAndCallsWithShortReadsAndWrites){
	pushesAndCalls(this, *ep, *link, 2000, 200);
	EXPECT_EQ(rx->corrupt.load(), 0);
	EXPECT_EQ(rx->otherErrors.load(), 0);
}

// Replies written by the receive thread's handler and calls written by the
// caller must leave as whole packets: with writes cut into 5-byte pieces,
// any interleaving would break the peer's strict framing.
TEST_F(ThreadedShort, RepliesAndCallsNeverInterleave){
	const int		asks = 300;
	const int		calls = 300;
	std::atomic<int>	repliesSeen{0};
	std::atomic<int>	callsSeen{0};
	std::atomic<bool>	framingOk{true};

	ep->replySize = 300;
	std::thread	peerReader([&]{
		VrexPeerPacket	p;

		while(repliesSeen < asks || callsSeen < calls){
			if(!link->peer->readPacket(p, 20000)){
				ADD_FAILURE() << "framing lost after " << repliesSeen << " replies, " << callsSeen << " calls";
				framingOk = false;
				return;
			}
			if(p.cmd == (AskCmd | 0x8000)){
				if(p.length != 16 + 300 + 40 || vrexGet32(p.payload.data()) != uint32_t(repliesSeen.load())){
					ADD_FAILURE() << "bad reply " << p.length << " " << vrexGet32(p.payload.data()) << " " << repliesSeen;
					framingOk = false;
					return;
				}
				repliesSeen++;
			}
			else if(p.cmd == 77){
				if(p.length != 16 + 256){
					ADD_FAILURE() << "bad call " << p.length;
					framingOk = false;
					return;
				}
				callsSeen++;
				link->peer->send(vrexReply(p.addressFrom, p.addressTo, p.cmd, {}));
			}
			else {
				ADD_FAILURE() << "unexpected cmd " << p.cmd;
				framingOk = false;
				return;
			}
		}
	});
	// At most 8 asks in flight: a peer that writes without reading would
	// otherwise fill both directions of the link (a deadlock of the test's
	// own making, not of the layer).
	std::thread	asker([&]{
		for(int i = 0; i < asks && framingOk; i++){
			while(framingOk && repliesSeen + 8 < i)
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			link->peer->send(vrexPacket(HostAddr, UnitAddr, AskCmd, marker(i, 300)));
		}
	});

	for(int c = 0; c < calls; c++){
		BError	err = ep->call(77, marker(c, 256), 0, 0);

		ASSERT_FALSE(err) << c << " " << err.str();
	}
	asker.join();
	peerReader.join();
	EXPECT_TRUE(framingOk.load());
	EXPECT_EQ(repliesSeen.load(), asks);
	EXPECT_EQ(callsSeen.load(), calls);
}

// Polled mode

TEST(VrexMc1Polled, CallWithPushesBeforeReply){
	Link		link;
	TestEndpoint	ep(false);
	uint8_t		result[64];

	ep.setComms(link.comms.get());
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link.peer->readPacket(req));
		for(int i = 0; i < 50; i++)
			link.peer->send(push(i));
		link.peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x600D, 64)));
	});
	BError		err = ep.call(8, {}, result, sizeof(result));

	peer.join();
	EXPECT_FALSE(err);
	EXPECT_EQ(VrexBytes(result, result + 64), marker(0x600D, 64));
	EXPECT_EQ(ep.count(), 50u);
}

// A peer that pushes without pause and never replies: the call ends at its
// one deadline, however much arrives.
TEST(VrexMc1Polled, EndsAtDeadlineUnderEndlessPushes){
	Link			link;
	TestEndpoint		ep(false);
	std::atomic<bool>	stop{false};

	ep.setComms(link.comms.get());
	ep.setTimeout(300000);
	std::thread		pusher([&]{
		for(uint32_t i = 0; !stop; i++)
			if(!link.peer->send(push(i)))
				break;
	});
	auto			start = std::chrono::steady_clock::now();
	BError			err = ep.call(8, {}, 0, 0);
	double			secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	stop = true;
	link.comms->disconnect();
	pusher.join();
	EXPECT_EQ(err.getNumber(), ErrorTimeout);
	EXPECT_LT(secs, 30.0);		// "it ends": the deadline is 0.3 s
	EXPECT_GT(ep.count(), 0u);
}

// In polled mode the caller waits in the transport (a serial line here): an
// interrupted caller's call ends there, as at its time-out.
TEST(VrexMc1Polled, InterruptedCallOnASerialLine){
	int				master = -1;
	int				slave = -1;
	char				name[128];
	KaltrionApi::CommsSerial	serial;
	TestEndpoint			ep(false);

	ASSERT_EQ(openpty(&master, &slave, name, 0, 0), 0);
	ASSERT_FALSE(serial.connect(name));
	ep.setComms(&serial);
	ep.setTimeout(60000000);
	{
		TestInterrupt	in(100);
		auto		t0 = std::chrono::steady_clock::now();
		BError		err = ep.call(8, {}, 0, 0);
		double		secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

		EXPECT_EQ(err.getNumber(), ErrorTimeout);
		EXPECT_STREQ(err.str(), "Interrupted");
		EXPECT_LT(secs, 10.0);
	}
	ep.setComms(0);
	serial.disconnect();
	::close(master);
	::close(slave);
}

// In polled mode a late reply to an earlier call is skipped without failing
// the call that waits now.
TEST(VrexMc1Polled, LateReplyDoesNotFailNextCall){
	Link		link;
	TestEndpoint	ep(false);
	uint8_t		result[64];
	VrexPeerPacket	req;

	ep.setComms(link.comms.get());
	ep.setTimeout(100000);
	EXPECT_EQ(ep.call(8, {}, result, sizeof(result)).getNumber(), -110);	// the transport's time-out
	ASSERT_TRUE(link.peer->readPacket(req));

	ep.setTimeout(10000000);
	std::thread	peer([&]{
		VrexPeerPacket	r;

		ASSERT_TRUE(link.peer->readPacket(r));
		link.peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x1A7E, 64)));
		link.peer->send(vrexReply(r.addressFrom, r.addressTo, r.cmd, marker(0x600D, 64)));
	});
	BError		err = ep.call(9, {}, result, sizeof(result));

	peer.join();
	EXPECT_FALSE(err) << err.str();
	EXPECT_EQ(VrexBytes(result, result + 64), marker(0x600D, 64));
}

// A reply taken away by packetAbort before its caller ended it: the caller's
// next call, reading a request in polled mode, reads that request's payload
// as a request, not as the old reply.
TEST(VrexMc1Polled, ReplyAbortedBeforeItsEndLeavesNextCallWhole){
	Link		link;
	TestEndpoint	ep(false);
	uint8_t		result[64];

	ep.setComms(link.comms.get());
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link.peer->readPacket(req));
		link.peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(1, 64)));
		ASSERT_TRUE(link.peer->readPacket(req));
		link.peer->send(push(7));
		link.peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x600D, 64)));
	});
	EXPECT_FALSE(ep.callNoEnd(8, result, sizeof(result)));
	ep.packetAbort(BError(ErrorComms, "lost"));

	BError		err = ep.call(9, {}, result, sizeof(result));

	peer.join();
	EXPECT_FALSE(err) << err.str();
	EXPECT_EQ(VrexBytes(result, result + 64), marker(0x600D, 64));
	ASSERT_EQ(ep.count(), 1u);
	EXPECT_EQ(ep.received()[0].payload, marker(7));
}

// The peer sends a reply's head at once and the rest one byte every 20 ms
// (2 s for its 104 bytes): the reply time-out (0.2 s) bounds the whole
// reply, in both modes, and the call ends with a clear error instead of
// waiting for the last byte.
TEST(VrexMc1Comms, DrippedReplyEndsAtTheReplyDeadline){
	for(bool threaded : { false, true }){
		SCOPED_TRACE(threaded ? "threaded" : "polled");
		Link				link;
		TestEndpoint			ep(threaded);
		std::unique_ptr<RxThread>	rx;
		std::atomic<bool>		stop{false};
		uint8_t				result[64];

		ep.setComms(link.comms.get());
		ep.setTimeout(200000);
		if(threaded){
			rx.reset(new RxThread(ep, *link.comms));
			rx->start();
		}
		std::thread	peer([&]{
			VrexPeerPacket	req;

			if(!link.peer->readPacket(req))
				return;
			VrexBytes	reply = vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(0x600D, 64));

			link.peer->send(VrexBytes(reply.begin(), reply.begin() + 16));
			for(size_t i = 16; (i < reply.size()) && !stop; i++){
				usleep(20000);
				link.peer->send(VrexBytes(1, reply[i]));
			}
		});
		auto	start = std::chrono::steady_clock::now();
		BError	err = ep.call(8, {}, result, sizeof(result));
		double	secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

		stop = true;
		peer.join();
		link.comms->disconnect();		// the receive thread is inside a read of what is left
		EXPECT_EQ(err.getNumber(), ErrorTimeout) << err.str();
		EXPECT_STREQ(err.str(), "VrexMc1Comms::packetRxData: reply not complete within the reply time-out");
		EXPECT_LT(secs, 1.5);
	}
}

TEST(VrexMc1Comms, RxDataZeroCountAndPastEnd){
	Link		link;
	TestEndpoint	ep(false);
	uint8_t		buf[64];

	ep.setComms(link.comms.get());
	EXPECT_FALSE(ep.rxData(buf, 0));
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link.peer->readPacket(req));
		link.peer->send(vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(1, 4)));
	});
	// Results of 64 bytes expected, the reply holds 4 + 40.
	BError		err = ep.call(8, {}, buf, sizeof(buf));

	peer.join();
	EXPECT_EQ(err.getNumber(), ErrorData);
	EXPECT_EQ(link.comms->readAvailable(), 0u);
}

// A transport that fails while a reply is read: the error reaches the caller.
TEST_F(Threaded, TransportFailsDuringPayload){
	uint8_t		result[64];
	std::thread	peer([&]{
		VrexPeerPacket	req;

		ASSERT_TRUE(link->peer->readPacket(req));
		VrexBytes	r = vrexReply(req.addressFrom, req.addressTo, req.cmd, marker(1, 64));

		r.resize(30);
		link->peer->send(r);
		link->peer->close();
	});
	BError		err = ep->call(8, {}, result, sizeof(result));

	peer.join();
	EXPECT_EQ(err.getNumber(), -32);
}
