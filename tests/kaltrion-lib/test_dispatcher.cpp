// Kaltrion's request dispatcher, checked byte for byte against a hand-written peer: requests are
// framed by VrexPeer from the wire layout, replies compared with bytes built the same way.
#include "KaltrionB.h"
#include "KaltrionLoopback.h"
#include "SimComms.h"
#include "VrexPeer.h"
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <memory>
#include <mutex>

using namespace KaltrionApi;

namespace {

// Request packets carry this as addressFrom and serverAddress as addressTo; setAddress is given
// the same pair, and reply() and errorReply() build expected answers with the two swapped.
const uint16_t	peerAddress = 2;		// the requests come from the host's address
const uint16_t	serverAddress = 1;

VrexBytes zeros(size_t n){ return VrexBytes(n, 0); }

// Joins the parts in the order given, so a payload reads left to right as the server parses it; an
// empty list gives an empty payload.
VrexBytes cat(std::initializer_list<VrexBytes> parts){
	VrexBytes r;
	for(auto& p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

VrexBytes u32(uint32_t v){ VrexBytes b; vrexPut32(b, v); return b; }
// A one-byte value in a 4-byte slot: the value comes first, then three zero pad bytes.
VrexBytes slot8(uint8_t v){ return VrexBytes{ v, 0, 0, 0 }; }
// Adds the string's bytes plus at least one NUL, padded to a multiple of 4 by (size + 4) & ~3. For
// example, "abcde" (5) takes 8 bytes, "1234" (4) takes 8 with four zeros, "/sdcard" (7) takes 8,
// and "" takes 4.
VrexBytes str(const std::string& s){
	VrexBytes b(s.begin(), s.end());
	b.resize((s.size() + 4) & ~size_t(3), 0);
	return b;
}

// A server whose handlers answer from fixed values and record what they were given.
class TableServer : public Kaltrion {
public:
	// reqSize is handed to Kaltrion with false; the fixture uses 512, and
	// LargestRequestsFitALargeEndpoint reopens with 2048 for requests past 512 bytes.
	TableServer(BUInt reqSize = 512) : Kaltrion(false, reqSize){}

	// Checked ahead of every handler; RefusingValidateAnswersEveryRequest expects this error as
	// number 18 with the text "Refused" on the wire.
	BError validate() override { return orefuse ? BError(ErrorAccessDenied, "Refused") : BError(); }

	// Only switch 3 reads as on, which lets the table check both the slot8(1) and slot8(0)
	// results.
	BError getSwitchServe(const BUInt32& switchNum, Bool& state) override { state = (switchNum == 3); return BError(); }
	// Stores name and mode under olock so the test can read them. It does not count in ocalls, so
	// the byte-exact test can still expect zero calls after this handler ran.
	BError fileOpenServe(const BString& name, const BString& mode, BUInt32& handle) override {
		std::lock_guard<std::mutex> l(olock);
		oname = name.retStr(); omode = mode.retStr(); handle = 7; return BError();
	}
	// The length is capped at 512, but all 512 data bytes are filled with i mod 256 whatever len
	// is. The reply therefore carries the full buffer: fileReadResult(100) is 4 + 512 bytes, and a
	// 4096 request reports 512.
	BError fileReadServe(const BUInt32&, const BUInt32&, const BUInt32& len, FileData& data) override {
		data.length = len > 512 ? 512 : len;
		for(BUInt i = 0; i < 512; i++)
			data.data[i] = BUInt8(i);
		return BError();
	}
	// measureResult() rebuilds this record by hand: 9 at byte 12, 13 at byte 14, the sequence at
	// 16..19, and 1.5f at 28 + 116 * 4 = 492 of 496.
	BError measureServe(const DataType&, DataBlock& block) override {
		block.numSamples = 13; block.numChannels = 9; block.sequence = 0x01020304; block.data[116] = 1.5f;
		return BError();
	}
	// The text is 40 characters; the test expects the reply to carry only the first 31, with
	// ErrorMisc arriving as number 1.
	BError runBoardTestServe(const BString&) override {
		return BError(ErrorMisc, "0123456789012345678901234567890123456789");
	}
	// Each state-changing handler bumps ocalls, so the refusal tests can show that no handler ran.
	BError setChannelConfigServe(const BUInt32& n, const ChannelConfig& c) override {
		std::lock_guard<std::mutex> l(olock);
		ochannel = n; oconfig = c; ocalls++; return BError();
	}
	BError setModeServe(const Mode& mode) override {
		std::lock_guard<std::mutex> l(olock);
		omodeSet = mode; ocalls++; return BError();
	}
	BError loginServe(const BString&, const BString&) override {
		std::lock_guard<std::mutex> l(olock);
		ocalls++; return BError();
	}
	// One-way handlers record just the fields the tests check: sequence and data[116] here, and
	// source and text in sendMessageServe.
	void sendDataServe(const DataBlock& block) override {
		std::lock_guard<std::mutex> l(olock);
		osequence = block.sequence; odata116 = block.data[116]; ocalls++;
	}
	void sendMessageServe(const BUInt32& source, const BString& message) override {
		std::lock_guard<std::mutex> l(olock);
		osource = source; omessage = message.retStr(); ocalls++;
	}

	// Guards every o* field written by a handler. The tests take it before reading, since handlers
	// are invoked through the EndpointReceiver rather than by the test directly.
	std::mutex	olock;
	bool		orefuse = false;
	std::string	oname, omode, omessage;
	BUInt32		ochannel = 0, osequence = 0, osource = 0;
	float		odata116 = 0;
	ChannelConfig	oconfig;
	Mode		omodeSet = ModeIdle;
	// Only setChannelConfig, setMode, login, sendData and sendMessage increment this.
	int		ocalls = 0;
};

class Dispatcher : public ::testing::Test {
protected:
	void SetUp() override { open(512); }
	void TearDown() override { close(); }

	// loopbackTcpPair gives a connected pair. The s end becomes the server's SimComms and the c
	// end the hand-written VrexPeer. Comms and addresses are set on the server before the
	// EndpointReceiver is built from references to both. A failed ASSERT only returns from open,
	// so the test continues with null members.
	void open(BUInt reqSize){
		int c, s;
		ASSERT_TRUE(loopbackTcpPair(c, s));
		oserver.reset(new TableServer(reqSize));
		ocomms.reset(new SimComms(s, true));
		oserver->setComms(ocomms.get());
		oserver->setAddress(peerAddress, serverAddress);
		oreceiver.reset(new EndpointReceiver(*oserver, *ocomms));
		opeer.reset(new VrexPeer(c));
	}
	// Runs in reverse of open: the receiver, which holds references to server and comms, goes
	// first, and comms are detached from the server before the SimComms object is freed.
	void close(){
		oreceiver.reset();
		if(oserver)
			oserver->setComms(0);
		ocomms.reset();
		oserver.reset();
		opeer.reset();
	}

	VrexBytes request(uint16_t cmd, const VrexBytes& payload){
		return vrexPacket(serverAddress, peerAddress, cmd, payload);
	}
	// Send a request and return the whole reply's bytes.
	VrexBytes exchange(const VrexBytes& req){
		EXPECT_TRUE(opeer->send(req));
		VrexPeerPacket p;
		if(!opeer->readPacket(p))
			return VrexBytes();
		VrexBytes r = vrexHead(p.length, p.addressTo, p.addressFrom, p.cmd, p.error, p.checksum);
		r.insert(r.end(), p.payload.begin(), p.payload.end());
		return r;
	}

	std::unique_ptr<TableServer>		oserver;
	std::unique_ptr<SimComms>		ocomms;
	std::unique_ptr<EndpointReceiver>	oreceiver;
	std::unique_ptr<VrexPeer>		opeer;
};

struct ReplyCase {
	const char*	name;
	uint16_t	cmd;
	VrexBytes	payload;
	VrexBytes	reply;		// the whole expected reply
};

// Replies travel from serverAddress to peerAddress; number 0 with empty text is a success reply.
VrexBytes reply(uint16_t cmd, const VrexBytes& results, int16_t number = 0, const std::string& text = ""){
	return vrexReply(peerAddress, serverAddress, cmd, results, number, text);
}
VrexBytes errorReply(uint16_t cmd, int16_t number, const std::string& text){
	return vrexErrorReply(peerAddress, serverAddress, cmd, number, text);
}

// Gives 516 result bytes. The case name's 572 counts the whole reply, and the 60-byte getDigital
// reply with its 4 result bytes shows 56 bytes of framing.
VrexBytes fileReadResult(uint32_t len){
	VrexBytes b = u32(len);
	for(int i = 0; i < 512; i++)
		b.push_back(uint8_t(i));
	return b;
}

VrexBytes measureResult(){
	VrexBytes b = zeros(496);
	b[12] = 9;			// numChannels
	b[14] = 13;			// numSamples
	// The sequence 0x01020304 is stored low byte first.
	b[16] = 4; b[17] = 3; b[18] = 2; b[19] = 1;
	float f = 1.5f;			// data[116] at 28 + 116 * 4
	memcpy(&b[28 + 116 * 4], &f, 4);
	return b;
}

// All cases share one connection and run in order, so each reply must be read before the next
// request or the later comparisons shift.
TEST_F(Dispatcher, RepliesAreByteExact){
	// Unknown ids (0, 19, 200) answer error 5. Any payload whose size or strings do not match the
	// call's layout answers error 3, whether it is too short, too long, has no NUL, or lacks the
	// second string.
	std::vector<ReplyCase> cases = {
		{ "getDigital default", 45, {}, reply(45, zeros(4)) },
		{ "getNodeInfo default", 1, {}, reply(1, zeros(52)) },
		{ "getStatus default", 8, {}, reply(8, zeros(64)) },
		{ "getConfig default", 15, {}, reply(15, zeros(452)) },
		{ "getBoardConfig default", 91, {}, reply(91, zeros(312)) },
		{ "getChannelConfig default", 12, u32(3), reply(12, zeros(136)) },
		{ "getMeasurementConfig default", 17, slot8(1), reply(17, zeros(120)) },
		{ "getAwgConfig default", 40, slot8(0), reply(40, zeros(24)) },
		{ "filesysInfo default", 50, str("/sdcard"), reply(50, zeros(144)) },
		{ "fileList default", 52, cat({ str("/internal/data"), u32(2) }), reply(52, zeros(144)) },
		{ "logout default", 3, {}, reply(3, {}) },
		{ "setDigital default", 44, u32(0xFF), reply(44, {}) },
		{ "setAnalogueOut default", 43, cat({ u32(1), u32(0x3F800000) }), reply(43, {}) },
		{ "getSwitch 3 is on", 47, u32(3), reply(47, slot8(1)) },
		{ "getSwitch 2 is off", 47, u32(2), reply(47, slot8(0)) },
		{ "fileOpen handle", 53, cat({ str("abcde"), str("r") }), reply(53, u32(7)) },
		{ "fileRead 572 bytes", 54, cat({ u32(1), u32(0), u32(100) }), reply(54, fileReadResult(100)) },
		{ "measure 552 bytes", 21, slot8(1), reply(21, measureResult()) },
		{ "handler text cut to 31", 93, str("t"), reply(93, {}, 1, "0123456789012345678901234567890") },
		{ "cmd 19 is no call", 19, {}, errorReply(19, 5, "No such function") },
		{ "cmd 200 is no call", 200, {}, errorReply(200, 5, "No such function") },
		{ "cmd 0 is no call", 0, {}, errorReply(0, 5, "No such function") },
		{ "setMode short payload", 7, {}, errorReply(7, 3, "Kaltrion: malformed request") },
		{ "setMode long payload", 7, cat({ slot8(1), u32(0) }), errorReply(7, 3, "Kaltrion: malformed request") },
		{ "getStatus with payload", 8, u32(0), errorReply(8, 3, "Kaltrion: malformed request") },
		{ "login without NUL", 2, VrexBytes{ 'a', 'b', 'c', 'd' }, errorReply(2, 3, "Kaltrion: malformed request") },
		{ "login one string", 2, str("ab"), errorReply(2, 3, "Kaltrion: malformed request") },
		{ "setChannelConfig short", 13, cat({ u32(1), zeros(132) }), errorReply(13, 3, "Kaltrion: malformed request") },
		{ "fileRead short", 54, cat({ u32(1), u32(0) }), errorReply(54, 3, "Kaltrion: malformed request") },
	};

	for(auto& c : cases){
		SCOPED_TRACE(c.name);
		VrexBytes r = exchange(request(c.cmd, c.payload));
		EXPECT_EQ(r, c.reply);
	}
	// None of the refused requests reached a handler.
	EXPECT_EQ(oserver->ocalls, 0);
	// fileOpen is not counted in ocalls, yet its recorded arguments show it did run.
	EXPECT_EQ(oserver->oname, "abcde");
	EXPECT_EQ(oserver->omode, "r");
}

// The request comes from address 9, not peerAddress, and the reply is still sent back to 9.
TEST_F(Dispatcher, ReplyGoesToTheRequestSender){
	VrexBytes r = exchange(vrexPacket(1, 9, 45, {}));
	ASSERT_EQ(r.size(), 60u);
	// Offsets 4, 6 and 8 hold addressTo, addressFrom and cmd. 0x802D is 45 with the top bit set,
	// which marks a reply.
	EXPECT_EQ(vrexGet16(&r[4]), 9);		// addressTo = the request's addressFrom
	EXPECT_EQ(vrexGet16(&r[6]), serverAddress);
	EXPECT_EQ(vrexGet16(&r[8]), 0x802D);
}

// The record's doubles at 88 and 96 sit at payload offsets 92 and 100. The handler still gets
// exact values, so the dispatcher does not read them in place as aligned doubles.
TEST_F(Dispatcher, RecordAtUnalignedOffsetArrivesWhole){
	// channelNumber puts the 8-aligned record at payload offset 4.
	VrexBytes rec = zeros(136);
	rec[0] = 5;
	double scale = 2.5, offset = -1.25;
	memcpy(&rec[88], &scale, 8);
	memcpy(&rec[96], &offset, 8);
	memcpy(&rec[104], "proc", 4);
	EXPECT_EQ(exchange(request(13, cat({ u32(5), rec }))), reply(13, {}));
	std::lock_guard<std::mutex> l(oserver->olock);
	EXPECT_EQ(oserver->ochannel, 5u);
	EXPECT_EQ(oserver->oconfig.scale, 2.5);
	EXPECT_EQ(oserver->oconfig.offset, -1.25);
	EXPECT_STREQ(oserver->oconfig.process, "proc");
}

TEST_F(Dispatcher, OneWayCallsSendNothingBack){
	// Byte 16 is the low byte of the sequence, as in measureResult(), so the handler should see
	// 42.
	VrexBytes block = zeros(496);
	block[16] = 42;
	float f = 7.0f;
	memcpy(&block[28 + 116 * 4], &f, 4);
	// Neither send reads anything; if either call produced a reply, the exchange below would read
	// it instead of the getDigital reply.
	ASSERT_TRUE(opeer->send(request(31, block)));
	ASSERT_TRUE(opeer->send(request(95, cat({ u32(1), str("hello") }))));
	// The next reply is the getDigital one: the pushes were served without a reply.
	EXPECT_EQ(exchange(request(45, {})), reply(45, zeros(4)));
	std::lock_guard<std::mutex> l(oserver->olock);
	EXPECT_EQ(oserver->osequence, 42u);
	EXPECT_EQ(oserver->odata116, 7.0f);
	EXPECT_EQ(oserver->osource, 1u);
	EXPECT_EQ(oserver->omessage, "hello");
}

// A one-way call whose payload is malformed does get an error reply: 100 bytes instead of 496, and
// a message with no NUL.
TEST_F(Dispatcher, MalformedOneWayIsRefusedWithoutHandler){
	EXPECT_EQ(exchange(request(31, zeros(100))), errorReply(31, 3, "Kaltrion: malformed request"));
	EXPECT_EQ(exchange(request(95, cat({ u32(1), VrexBytes{ 'x', 'y', 'z', 'w' } }))), errorReply(95, 3, "Kaltrion: malformed request"));
	EXPECT_EQ(oserver->ocalls, 0);
}

// The refusal comes before dispatch, so even the one-way id 31 with a well-formed payload answers,
// and no handler runs.
TEST_F(Dispatcher, RefusingValidateAnswersEveryRequest){
	oserver->orefuse = true;
	EXPECT_EQ(exchange(request(45, {})), errorReply(45, 18, "Refused"));
	EXPECT_EQ(exchange(request(31, zeros(496))), errorReply(31, 18, "Refused"));
	EXPECT_EQ(oserver->ocalls, 0);
}

TEST_F(Dispatcher, FileOpenFindsTheModeAfterTheFirstSlot){
	// 5 characters: the mode starts 8 bytes into the payload.
	EXPECT_EQ(exchange(request(53, cat({ str("12345"), str("w") }))), reply(53, u32(7)));
	// "12345" needs a NUL, so str pads it to 8 bytes.
	EXPECT_EQ(oserver->oname, "12345");
	EXPECT_EQ(oserver->omode, "w");
	// 4 characters: NUL and 3 zeros make an 8-byte slot.
	EXPECT_EQ(exchange(request(53, cat({ str("1234"), str("a") }))), reply(53, u32(7)));
	EXPECT_EQ(oserver->oname, "1234");
	EXPECT_EQ(oserver->omode, "a");
}

// The fileWrite payload is 4 + 4 + 516 = 524 bytes, past the 512 endpoint, hence the reopen at
// 2048.
TEST_F(Dispatcher, LargestRequestsFitALargeEndpoint){
	close();
	open(2048);
	VrexBytes fd = u32(3);
	// A length word of 3 followed by 512 bytes of 0xAB, the same 516-byte shape that fileRead
	// returns.
	fd.resize(516, 0xAB);
	EXPECT_EQ(exchange(request(55, cat({ u32(1), u32(0), fd }))), reply(55, {}));
	// The handler caps 4096 at 512, so the reply matches fileReadResult(512).
	EXPECT_EQ(exchange(request(54, cat({ u32(1), u32(0), u32(4096) }))), reply(54, fileReadResult(512)));
}

TEST_F(Dispatcher, GarbageKeepsTheServerAlive){
	// Random lengths, ids and payloads; the server must answer or skip, never crash, and stay in step.
	unsigned int seed = 12345;
	for(int i = 0; i < 300; i++){
		uint16_t cmd = rand_r(&seed) % 100;
		// These are the one-way ids of the table in EveryCallOfTheTable; a random payload could be
		// well formed and get no reply, and readPacket would then block.
		if(cmd == 31 || cmd == 95 || cmd == 5 || cmd == 6 || cmd == 9 || cmd == 30 || cmd == 32)
			continue;			// one-way calls send no reply when well-formed
		// Lengths are multiples of 4 from 0 to 136.
		size_t len = (rand_r(&seed) % 140) & ~size_t(3);
		VrexBytes p(len);
		for(auto& b : p)
			b = rand_r(&seed) % 4 ? rand_r(&seed) % 256 : 0;
		ASSERT_TRUE(opeer->send(request(cmd, p)));
		VrexPeerPacket r;
		ASSERT_TRUE(opeer->readPacket(r)) << "cmd " << cmd;
		// Whether the answer is an error or a result, it carries the request id with the top bit
		// set.
		EXPECT_EQ(r.cmd, cmd | 0x8000);
	}
	// A correct getDigital reply at the end proves no reply was lost or duplicated along the way.
	EXPECT_EQ(exchange(request(45, {})), reply(45, zeros(4)));
}


// The whole call table with the default handlers: every request call answers with its table's
// reply length (outputs zero, success), every one-way call with nothing.
TEST(DispatcherDefaults, EveryCallOfTheTable){
	// in is a payload sized to the call's input layout: strings padded by str, 8-bit values in
	// 4-byte slots.
	struct Call { uint16_t id; VrexBytes in; size_t out; };	// out: output bytes; SIZE_MAX: one-way
	const size_t oneWay = SIZE_MAX;
	std::vector<Call> calls = {
		{ 1, {}, 52 }, { 2, cat({ str("u"), str("") }), 0 }, { 3, {}, 0 },
		{ 4, cat({ str(""), str(""), str("") }), 0 }, { 5, cat({ slot8(0), slot8(0) }), oneWay },
		{ 6, zeros(8), oneWay }, { 7, slot8(0), 0 }, { 8, {}, 64 }, { 9, zeros(64), oneWay },
		{ 10, {}, 152 }, { 11, {}, 224 }, { 12, u32(0), 136 }, { 13, cat({ u32(0), zeros(136) }), 0 },
		{ 14, cat({ zeros(8), u32(0), zeros(136) }), 0 }, { 15, {}, 452 }, { 16, zeros(452), 0 },
		{ 17, slot8(0), 120 }, { 18, cat({ slot8(0), zeros(120) }), 0 }, { 20, slot8(2), 0 },
		{ 21, slot8(1), 496 }, { 30, zeros(224), oneWay }, { 31, zeros(496), oneWay },
		{ 32, zeros(136), oneWay }, { 40, slot8(0), 24 }, { 41, cat({ slot8(0), zeros(24) }), 0 },
		{ 42, cat({ u32(0), u32(0), zeros(516) }), 0 }, { 43, cat({ u32(0), u32(0) }), 0 },
		{ 44, u32(0), 0 }, { 45, {}, 4 }, { 46, cat({ u32(0), slot8(1) }), 0 }, { 47, u32(0), 4 },
		{ 48, u32(0), 0 }, { 50, str("/sdcard"), 144 }, { 51, cat({ str("/sdcard"), slot8(1) }), 0 },
		{ 52, cat({ str("/internal/data"), u32(0) }), 144 }, { 53, cat({ str("f"), str("r") }), 4 },
		{ 54, cat({ u32(0), u32(0), u32(512) }), 516 }, { 55, cat({ u32(0), u32(0), zeros(516) }), 0 },
		{ 56, u32(0), 0 }, { 57, str("f"), 0 }, { 91, {}, 312 }, { 92, zeros(312), 0 },
		{ 93, str("t"), 0 }, { 94, zeros(40), 0 }, { 95, cat({ u32(0), str("m") }), oneWay },
	};

	// This test uses the base Kaltrion with its default handlers. Its 2048 endpoint fits the
	// 524-byte requests of ids 42 and 55.
	int c, s;
	ASSERT_TRUE(loopbackTcpPair(c, s));
	Kaltrion server(false, 2048);
	SimComms comms(s, true);
	server.setComms(&comms);
	server.setAddress(peerAddress, serverAddress);
	EndpointReceiver rx(server, comms);
	VrexPeer peer(c);

	for(auto& call : calls){
		SCOPED_TRACE(call.id);
		ASSERT_TRUE(peer.send(vrexPacket(serverAddress, peerAddress, call.id, call.in)));
		// A one-way call is sent without a read; the next request's reply proves it produced none.
		if(call.out == oneWay)
			continue;
		VrexPeerPacket p;
		ASSERT_TRUE(peer.readPacket(p));
		VrexBytes got = vrexHead(p.length, p.addressTo, p.addressFrom, p.cmd, p.error, p.checksum);
		got.insert(got.end(), p.payload.begin(), p.payload.end());
		// Every request call's reply is zero bytes of the listed length with success, so default
		// handlers leave their outputs zeroed.
		EXPECT_EQ(got, reply(call.id, zeros(call.out)));
	}
	// After the last one-way call the connection is still in step.
	ASSERT_TRUE(peer.send(vrexPacket(serverAddress, peerAddress, 45, {})));
	VrexPeerPacket p;
	ASSERT_TRUE(peer.readPacket(p));
	EXPECT_EQ(p.cmd, 0x802D);
	// The receiver is stopped before comms are detached from the server.
	rx.stop();
	server.setComms(0);
}

}
