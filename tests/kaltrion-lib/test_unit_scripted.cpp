// KaltrionUnit against units written for the test (ScriptedUnit): replies
// that arrive more slowly than the reply time-out, over TCP on a loopback
// address and over a pty, as over a slow serial line; a connection opened
// again while the receive thread is in the middle of a packet.
#include "KaltrionUnit.h"
#include "ScriptedUnit.h"
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace KaltrionApi;

namespace {

using Clock = std::chrono::steady_clock;

template <class Pred> bool waitFor(Pred pred, double seconds = 20.0){
	auto	t = Clock::now();

	while(!pred()){
		if(std::chrono::duration<double>(Clock::now() - t).count() > seconds)
			return false;
		usleep(5000);
	}
	return true;
}

// A threaded unit that records the messages and blocks its receive thread serves.
class Unit : public KaltrionUnit {
public:
	Unit() : KaltrionUnit(true, 2048){ start(); }
	~Unit(){ stop(); }

	void		setReplyTimeout(BTimeout timeout){
		BMutexLock	lock(olockCall);
		setTimeout(timeout);
	}

	void		sendMessageServe(const BUInt32&, const BString& message) override {
		std::lock_guard<std::mutex>	lock(olock);
		omessages.push_back(message.retStr());
	}
	void		sendDataServe1(const DataBlock&) override { oblocks++; }
	void		disconnected() override { odisconnects++; }

	std::vector<std::string> messages(){ std::lock_guard<std::mutex> lock(olock); return omessages; }

	std::atomic<int>		oblocks{0};
	std::atomic<int>		odisconnects{0};
private:
	std::mutex			olock;
	std::vector<std::string>	omessages;
};

// A threaded unit whose receive thread, once asked to, holds the next packet
// it reads from the unit: it has read the packet's head but neither the rest
// of it nor answered it, until the test releases it.
class HoldingUnit : public KaltrionUnit {
public:
	HoldingUnit() : KaltrionUnit(true, 2048){ start(); }
	~HoldingUnit(){ stop(); }

	BError		processRequest() override {
		if(ohold.exchange(false)){
			oheld = true;
			waitFor([&]{ return orelease.load(); }, 60);
		}
		return KaltrionUnit::processRequest();
	}
	void		sendDataServe1(const DataBlock&) override { oblocks++; }
	void		disconnected() override { odisconnects++; }

	std::atomic<bool>	ohold{false};
	std::atomic<bool>	oheld{false};
	std::atomic<bool>	orelease{false};
	std::atomic<int>	oblocks{0};
	std::atomic<int>	odisconnects{0};
};

// The one-way sendMessage packet of the unit: source, then the text in its slot.
VrexBytes message(const std::string& text){
	VrexBytes	payload;

	vrexPut32(payload, 0);
	payload.insert(payload.end(), text.begin(), text.end());
	payload.resize((payload.size() + 4) & ~size_t(3), 0);
	return vrexPacket(2, 1, ScriptedUnit::CallSendMessage, payload);
}

class ScriptedTransport : public ::testing::TestWithParam<std::string> {
protected:
	bool startUnit(ScriptedUnit& unit, int host){
		if(GetParam() == "pty")
			return unit.startPty();
		return unit.startTcp("127.0.41." + std::to_string(host));
	}
};

}

// The head of a getStatus reply comes at once, the rest one byte every 20 ms
// (2 s for its 104 bytes, within the 5 s reply time-out), then a message and
// a data block. The caller alone reads the reply: it gets every field, the
// receive thread does not read the transport meanwhile (it would take reply
// bytes for packet heads), and the message and block that follow are served.
TEST_P(ScriptedTransport, SlowReplyIsReadByTheCallerAlone){
	ScriptedUnit	unit;
	Unit		host;

	unit.on(ScriptedUnit::CallGetStatus, [](ScriptedUnit& u, const VrexPeerPacket& r){
		VrexBytes	results(64, 0);

		memcpy(&results[16], "slow reply", 10);		// errorStr
		results[48] = 1;				// mode
		VrexBytes	reply = vrexReply(r.addressFrom, 1, r.cmd, results);

		u.send(VrexBytes(reply.begin(), reply.begin() + 16));
		for(size_t i = 16; i < reply.size(); i++){
			usleep(20000);
			u.send(VrexBytes(1, reply[i]));
		}
		u.send(message("after the slow reply"));
		u.send(ScriptedUnit::push(ScriptedUnit::rawBlock(0, 0, 13, ScriptedUnit::StatusRun, 0)));
		return true;
	});
	ASSERT_TRUE(startUnit(unit, 1));
	ASSERT_FALSE(host.connect(unit.url().c_str()));
	host.setReplyTimeout(5000000);

	NodeStatus	status;
	auto		t = Clock::now();
	BError		err = host.getStatus(status);
	double		seconds = std::chrono::duration<double>(Clock::now() - t).count();

	EXPECT_FALSE(err) << err.str();
	EXPECT_STREQ(status.errorStr, "slow reply");
	EXPECT_EQ(status.mode, ModeRun);
	EXPECT_GT(seconds, 1.5);

	ASSERT_TRUE(waitFor([&]{ return host.oblocks.load() == 1; }));
	EXPECT_EQ(host.messages(), std::vector<std::string>{ "after the slow reply" });

	// The connection is in step: the next call is answered at once.
	NodeInfo	nodeInfo;
	EXPECT_FALSE(host.getNodeInfo(nodeInfo));
	EXPECT_STREQ(nodeInfo.serialNumber, "SCRIPT01");
	EXPECT_EQ(host.odisconnects.load(), 0);
}

// A reply whose bytes stop coming half-way: the caller's read ends once no
// byte has come for the reply time-out (a serial line's own reads would wait
// for ever), the receive thread goes on afterwards, and the connection keeps
// serving what the unit sends next.
TEST_P(ScriptedTransport, ReplyThatStopsHalfWayEndsTheCallOnly){
	ScriptedUnit	unit;
	Unit		host;
	std::atomic<bool>	go{false};

	unit.on(ScriptedUnit::CallGetStatus, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		VrexBytes	reply = vrexReply(r.addressFrom, 1, r.cmd, VrexBytes(64, 0));

		u.send(VrexBytes(reply.begin(), reply.begin() + 40));
		waitFor([&]{ return go.load(); }, 60);
		return true;
	});
	ASSERT_TRUE(startUnit(unit, 2));
	ASSERT_FALSE(host.connect(unit.url().c_str()));
	host.setReplyTimeout(300000);

	NodeStatus	status;
	auto		t = Clock::now();
	BError		err = host.getStatus(status);

	EXPECT_TRUE(err);
	EXPECT_LT(std::chrono::duration<double>(Clock::now() - t).count(), 10.0);
	go = true;
	EXPECT_EQ(host.oblocks.load(), 0);
	unit.send(message("still in step"));
	ASSERT_TRUE(waitFor([&]{ return host.messages().size() == 1; }));
	EXPECT_EQ(host.messages()[0], "still in step");
}

// A unit that drips its reply, one byte every 15 ms (1.6 s for the 104 bytes
// behind the head), cannot hold the call past the reply time-out (0.3 s): the
// time-out bounds the whole reply, not each byte, and the call ends with a
// clear error. The rest of the reply is passed over when it comes; the
// message behind it is served and the next call is answered.
TEST_P(ScriptedTransport, DrippedReplyEndsTheCallAtTheReplyTimeout){
	ScriptedUnit		unit;
	Unit			host;
	std::atomic<bool>	dripped{false};

	unit.on(ScriptedUnit::CallGetStatus, [&](ScriptedUnit& u, const VrexPeerPacket& r){
		VrexBytes	reply = vrexReply(r.addressFrom, 1, r.cmd, VrexBytes(64, 0));

		u.send(VrexBytes(reply.begin(), reply.begin() + 16));
		for(size_t i = 16; i < reply.size(); i++){
			usleep(15000);
			u.send(VrexBytes(1, reply[i]));
		}
		u.send(message("after the dripped reply"));
		dripped = true;
		return true;
	});
	ASSERT_TRUE(startUnit(unit, 3));
	ASSERT_FALSE(host.connect(unit.url().c_str()));
	host.setReplyTimeout(300000);

	NodeStatus	status;
	auto		t = Clock::now();
	BError		err = host.getStatus(status);
	double		seconds = std::chrono::duration<double>(Clock::now() - t).count();

	EXPECT_EQ(err.getNumber(), int(ErrorTimeout)) << err.str();
	EXPECT_STREQ(err.str(), "VrexMc1Comms::packetRxData: reply not complete within the reply time-out");
	EXPECT_LT(seconds, 1.2);

	ASSERT_TRUE(waitFor([&]{ return dripped.load() && (host.messages().size() == 1); }));
	EXPECT_EQ(host.messages()[0], "after the dripped reply");
	NodeInfo	nodeInfo;
	EXPECT_FALSE(host.getNodeInfo(nodeInfo));
	EXPECT_STREQ(nodeInfo.serialNumber, "SCRIPT01");
	EXPECT_EQ(host.odisconnects.load(), 0);
}

// The host closes the connection and opens a new one while its receive
// thread holds a packet of the old one whose head it has read: a data block
// whose 496 bytes it has not read yet, or a request (getNodeInfo, of the
// unit) it has not answered yet. Nothing of that packet reaches the new
// connection: the block is not completed from the new connection's bytes
// (it would swallow the reply to the connect's first call, which then fails
// with "Timeout"), and the answer does not go out on it. The new connection
// is in step afterwards.
TEST(ScriptedReconnect, PacketOfTheOldConnectionStaysOnIt){
	struct Case {
		const char*	name;
		VrexBytes	packet;
	};
	const Case	cases[] = {
		{ "data block", ScriptedUnit::push(ScriptedUnit::rawBlock(0, 0, 13, ScriptedUnit::StatusRun, 0)) },
		{ "request", vrexPacket(2, 1, ScriptedUnit::CallGetNodeInfo, VrexBytes()) },
	};
	int		address = 10;

	for(const Case& c : cases){
		HoldingUnit	host;
		ScriptedUnit	unit;

		// The receive thread goes on once the new connection is in use: its first request has come.
		unit.on(ScriptedUnit::CallGetNodeInfo, [&](ScriptedUnit& u, const VrexPeerPacket&){
			if(u.requests(ScriptedUnit::CallGetNodeInfo) == 2)
				host.orelease = true;
			return false;
		});
		ASSERT_TRUE(unit.startTcp("127.0.41." + std::to_string(address++))) << c.name;
		ASSERT_FALSE(host.connect(unit.url().c_str())) << c.name;

		host.ohold = true;
		ASSERT_TRUE(unit.send(c.packet)) << c.name;
		ASSERT_TRUE(waitFor([&]{ return host.oheld.load(); })) << c.name;
		host.disconnect();

		auto	t = Clock::now();
		BError	err = host.connect(unit.url().c_str());

		EXPECT_FALSE(err) << c.name << ": " << err.str();
		EXPECT_LT(std::chrono::duration<double>(Clock::now() - t).count(), 10.0) << c.name;
		EXPECT_TRUE(host.orelease.load()) << c.name;
		EXPECT_EQ(host.oblocks.load(), 0) << c.name;

		NodeStatus	status;
		EXPECT_FALSE(host.getStatus(status)) << c.name;
		EXPECT_EQ(unit.replies(ScriptedUnit::CallGetNodeInfo), 0) << c.name << ": answered on the new connection";
		EXPECT_TRUE(unit.send(ScriptedUnit::push(ScriptedUnit::rawBlock(0, 0, 13, ScriptedUnit::StatusRun, 0)))) << c.name;
		EXPECT_TRUE(waitFor([&]{ return host.oblocks.load() == 1; })) << c.name;
		EXPECT_EQ(host.odisconnects.load(), 0) << c.name;
	}
}

INSTANTIATE_TEST_SUITE_P(Transports, ScriptedTransport, ::testing::Values("tcp", "pty"),
	[](const ::testing::TestParamInfo<std::string>& info){ return info.param; });
