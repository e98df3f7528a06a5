/*******************************************************************************
 *	test_bcomms.cpp	Byte transport base
 *******************************************************************************
 */
#include <gtest/gtest.h>
#include "BComms.h"
#include "BTask.h"
#include "VrexMc1.h"
#include "VrexPeer.h"
#include <sys/socket.h>
#include <unistd.h>
#include <errno.h>
#include <string.h>
#include <string>
#include <thread>

namespace {

// Records every write; fails the write whose index is failAt; writes at most
// maxWrite bytes per call.
class RecordingComms : public BComms {
public:
	// Every call is counted. The call whose index equals failAt fails with -5 and writes nothing;
	// the others store at most maxWrite bytes, where 0 means no limit.
	BError write(const void* data, BUInt nBytes, BUInt& nWritten) override {
		nWritten = 0;
		if(calls++ == failAt)
			return BError(-5, "Input/output error");
		BUInt	n = (maxWrite && nBytes > maxWrite) ? maxWrite : nBytes;

		bytes.append(static_cast<const char*>(data), n);
		nWritten = n;
		return BError();
	}
	// Reading always fails, since these tests only write.
	BError read(void*, BUInt, BUInt& nRead) override { nRead = 0; return BError(-5, "no data"); }

	std::string	bytes;
	int		calls = 0;
	// -1 never matches, because the call count starts at 0 and only grows.
	int		failAt = -1;
	BUInt		maxWrite = 0;
};

// A transport that overrides only write and read, over a socket.
class MinimalComms : public BComms {
public:
	// Takes ownership of the socket, which the destructor closes.
	MinimalComms(int fd) : ofd(fd){}
	~MinimalComms(){ ::close(ofd); }
	BError write(const void* data, BUInt nBytes, BUInt& nWritten) override {
		// MSG_NOSIGNAL makes a write to a closed peer fail with an errno instead of raising
		// SIGPIPE.
		ssize_t	r = ::send(ofd, data, nBytes, MSG_NOSIGNAL);

		nWritten = r > 0 ? r : 0;
		return (r < 0) ? BError(-errno, strerror(errno)) : BError();
	}
	BError read(void* data, BUInt nBytes, BUInt& nRead) override {
		ssize_t	r = ::recv(ofd, data, nBytes, 0);

		nRead = r > 0 ? r : 0;
		// recv returns 0 when the peer has closed. That is reported as -32, the number Reader
		// stops on.
		if(r == 0)
			return BError(-32, "Connection Closed by Peer");
		return (r < 0) ? BError(-errno, strerror(errno)) : BError();
	}
	int	ofd;
};

class Client : public VrexMc1Comms {
public:
	Client() : VrexMc1Comms(true, 512){ setAddress(1, 2); }
	// Sends a 16-byte head with id as the command. It then reads n bytes of result and a 40-byte
	// error record, and returns the peer's error record as the result.
	BError call(uint16_t id, void* result, unsigned int n){
		VrexMc1PacketHead	h = { VrexMc1Magic, 16, oaddressTo, oaddressFrom, id, 0, 0 };
		BDataChunk		c(&h, 16);
		VrexMc1Error		rec;
		BError			err;

		// The chain stops at the first failure, and packetRxEnd is then skipped.
		if((err = packetTx(&c, 1, id)) || (err = packetRxData(result, n)) || (err = packetRxData(&rec, 40)))
			return err;
		packetRxEnd();
		return BError(rec.number, rec.string);
	}
};

// A receive thread for a transport whose wait does not block: it reads heads
// straight away (processRx blocks in read).
class Reader : public BTask {
public:
	Reader(VrexMc1Comms& ep) : oep(ep){}
	~Reader(){ stop(); }
	// Loops until a stop is requested or the peer closes, which processRx reports as -32.
	void run() override {
		while(!stopRequested()){
			if(oep.processRx().getNumber() == -32)
				return;
		}
	}
	VrexMc1Comms&	oep;
};

}

TEST(BComms, Defaults){
	RecordingComms	c;

	EXPECT_FALSE(c.isConnected());
	EXPECT_STREQ(c.name(), "");
	EXPECT_EQ(c.byteRate(), 0u);
	EXPECT_FALSE(c.init());
	EXPECT_EQ(c.readAvailable(), 0u);
	EXPECT_EQ(c.writeAvailable(), 0u);
	// With no events to wait for, the base wait returns at once without an error.
	EXPECT_FALSE(c.wait(BEventWaitAny, BTimeoutForever, 1));	// at once

	BError	err = c.setPacketMode(true);

	// The base transport refuses packet mode, so packetMode() stays false.
	EXPECT_EQ(err.getNumber(), ErrorNotAvailable);
	EXPECT_STREQ(err.str(), "Packet mode not supported");
	EXPECT_FALSE(c.packetMode());

	EXPECT_FALSE(c.setTimeout(1234));
	EXPECT_FALSE(c.connect("x"));
	// The base connect succeeds and marks the transport connected; disconnect clears the mark.
	EXPECT_TRUE(c.isConnected());
	EXPECT_FALSE(c.disconnect());
	EXPECT_FALSE(c.isConnected());
	c.eventQueue(0, 3, BEventWaitRead, 1);
	c.eventEnable(false);
	c.flush(BComms::FlushReadWrite);
	c.close();
}

TEST(BComms, WriteChunksStopsAtFirstFailure){
	RecordingComms	c;
	BUInt		n = 99;
	BDataChunk	chunks[3] = { BDataChunk((void*)"abc", 3), BDataChunk((void*)"defg", 4), BDataChunk((void*)"hi", 2) };

	// The second write fails. n counts only the 3 bytes of the chunk written before it, and the
	// third chunk is never tried.
	c.failAt = 1;
	BError	err = c.writeChunks(chunks, 3, n);

	EXPECT_EQ(err.getNumber(), -5);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(c.bytes, "abc");

	RecordingComms	d;

	// Zero chunks is a success that writes nothing.
	EXPECT_FALSE(d.writeChunks(chunks, 0, n));
	EXPECT_EQ(n, 0u);
	EXPECT_FALSE(d.writeChunks(chunks, 3, n));
	EXPECT_EQ(n, 9u);
	EXPECT_EQ(d.bytes, "abcdefghi");
}

// A transport that writes short: each chunk is finished before the next starts.
TEST(BComms, WriteChunksFinishesShortWritesInOrder){
	RecordingComms	c;
	BUInt		n = 0;
	BDataChunk	chunks[3] = { BDataChunk((void*)"abcde", 5), BDataChunk((void*)"fghijkl", 7), BDataChunk((void*)"mn", 2) };

	// With at most 2 bytes per write, the 5-byte chunk takes three writes and is finished before
	// the 7-byte chunk starts.
	c.maxWrite = 2;
	EXPECT_FALSE(c.writeChunks(chunks, 3, n));
	EXPECT_EQ(n, 14u);
	EXPECT_EQ(c.bytes, "abcdefghijklmn");
}

TEST(BComms, MinimalTransportServesThreadedCalls){
	int		sv[2];

	// The two connected ends serve as the transport for the client and the socket for the scripted
	// peer.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	MinimalComms	comms(sv[0]);
	VrexPeer	peer(sv[1]);
	Client		client;
	Reader		reader(client);
	uint8_t		result[8];

	client.setComms(comms);
	ASSERT_FALSE(reader.start());
	// The peer answers three requests in turn. Each reply carries 100 + i and then 0.
	std::thread	p([&]{
		VrexPeerPacket	req;

		for(int i = 0; i < 3; i++){
			ASSERT_TRUE(peer.readPacket(req));
			VrexBytes	r;

			vrexPut32(r, 100 + i);
			vrexPut32(r, 0);
			peer.send(vrexReply(req.addressFrom, req.addressTo, req.cmd, r));
		}
	});
	for(int i = 0; i < 3; i++){
		// The call waits for Reader, on its own thread, to hand it the reply.
		ASSERT_FALSE(client.call(10, result, 8));
		EXPECT_EQ(vrexGet32(result), uint32_t(100 + i));
	}
	p.join();
	// Closing the peer makes recv return 0, so Reader ends on -32 before stop().
	peer.close();
	reader.stop();
}
