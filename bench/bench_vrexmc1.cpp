/*******************************************************************************
 *	bench_vrexmc1.cpp	VrexMc1 packet layer over loopback TCP
 *******************************************************************************
 *
 * BM_CallRoundTrip		one call with a 64-byte result (request 16 bytes,
 *				reply 16 + 64 + 40), receive thread running.
 * BM_BarePingPong		the same byte counts over a bare socket.
 * BM_RoundTripRatio		both, alternating in one loop; counter "ratio" is
 *				call time / bare time.
 * BM_RoundTripRatioCommsNet	the same with the unit connection's own TCP
 *				transport (CommsNet, reading ahead) under the
 *				call: the path of a unit's calls.
 * BM_PushRate/buffered:0|1	512-byte one-way packets pushed by the peer as
 *				fast as it can; items_per_second is what the
 *				receive thread sustains (unbuffered transport:
 *				two recv per packet; buffered: read-ahead).
 */
#include <benchmark/benchmark.h>
#include "BComms.h"
#include "BSocket.h"
#include "BTask.h"
#include "VrexMc1.h"
#include "CommsNet.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <poll.h>
#include <unistd.h>
#include <errno.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

const unsigned int	Loopback = 0x7F000001;

// A TCP connection on loopback: client and server descriptors.
struct TcpLink {
	TcpLink(){
		BSocket			listener(BSocket::STREAM);
		BSocketAddressINET	a;
		BSocketAddress		bound;
		int			one = 1;

		a.set(Loopback, 0);
		listener.bind(a);
		listener.listen(1);
		listener.getAddress(bound);
		client.init(BSocket::STREAM);
		client.connect(bound);
		listener.accept(serverFd);
		client.setSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
	~TcpLink(){
		if(serverFd >= 0)
			::close(serverFd);
	}
	BSocket		client;
	int		serverFd = -1;
};

bool readFull(int fd, void* buf, size_t n){
	char*	p = static_cast<char*>(buf);

	while(n){
		ssize_t	r = ::recv(fd, p, n, 0);

		if(r < 0 && errno == EINTR)
			continue;
		if(r <= 0)
			return false;
		p += r;
		n -= r;
	}
	return true;
}

bool writeFull(int fd, const void* buf, size_t n){
	const char*	p = static_cast<const char*>(buf);

	while(n){
		ssize_t	r = ::send(fd, p, n, MSG_NOSIGNAL);

		if(r < 0 && errno == EINTR)
			continue;
		if(r <= 0)
			return false;
		p += r;
		n -= r;
	}
	return true;
}

void put16(uint8_t* p, uint16_t v){ p[0] = v & 0xFF; p[1] = v >> 8; }

// A transport over a TCP descriptor; optionally reading ahead so that one
// recv serves many packets.
class BenchComms : public BComms {
public:
	BenchComms(int fd, bool buffered) : ofd(fd), obuffered(buffered), obuf(buffered ? 65536 : 0){ oconnected = true; }

	BError write(const void* data, BUInt nBytes, BUInt& nWritten) override {
		ssize_t	r = ::send(ofd, data, nBytes, MSG_NOSIGNAL);

		nWritten = r > 0 ? r : 0;
		return r < 0 ? BError(-errno, strerror(errno)) : BError();
	}
	BError writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten) override {
		iovec	iov[8];
		msghdr	msg;

		memset(&msg, 0, sizeof(msg));
		for(BUInt c = 0; c < nChunks && c < 8; c++){
			iov[c].iov_base = chunks[c].data;
			iov[c].iov_len = chunks[c].size;
		}
		msg.msg_iov = iov;
		msg.msg_iovlen = nChunks;
		ssize_t	r = ::sendmsg(ofd, &msg, MSG_NOSIGNAL);

		nWritten = r > 0 ? r : 0;
		return r < 0 ? BError(-errno, strerror(errno)) : BError();
	}
	BUInt readAvailable() override {
		int	n = 0;

		ioctl(ofd, FIONREAD, &n);
		return (oend - ostart) + (n > 0 ? n : 0);
	}
	BError read(void* data, BUInt nBytes, BUInt& nRead) override {
		char*	p = static_cast<char*>(data);

		nRead = 0;
		if(!obuffered)
			return readFull(ofd, data, nBytes) ? (nRead = nBytes, BError()) : BError(-32, "Connection Closed by Peer");
		while(nRead < nBytes){
			if(ostart == oend){
				ssize_t	r = ::recv(ofd, obuf.data(), obuf.size(), 0);

				if(r < 0 && errno == EINTR)
					continue;
				if(r <= 0)
					return BError(-32, "Connection Closed by Peer");
				ostart = 0;
				oend = r;
			}
			size_t	n = std::min<size_t>(nBytes - nRead, oend - ostart);

			memcpy(p + nRead, obuf.data() + ostart, n);
			ostart += n;
			nRead += n;
		}
		return BError();
	}
	BError wait(BUInt, BTimeout timeout, BUInt) override {
		if(ostart != oend)
			return BError();
		struct pollfd	p = { ofd, POLLIN, 0 };
		int		r = poll(&p, 1, timeout == BTimeoutForever ? -1 : int(timeout / 1000));

		if(r <= 0)
			return BError(-110, "Timeout");
		if((p.revents & (POLLHUP | POLLERR)) && !readAvailable())
			return BError(-32, "Connection Closed by Peer");
		return BError();
	}

private:
	int			ofd;
	bool			obuffered;
	std::vector<char>	obuf;
	size_t			ostart = 0;
	size_t			oend = 0;
};

class Endpoint : public VrexMc1Comms {
public:
	Endpoint() : VrexMc1Comms(true, 2048), orx(2048 / 8){
		opacketRx = reinterpret_cast<VrexMc1Packet*>(orx.data());
		setAddress(1, 2);
		setTimeout(20000000);
	}
	BError call(uint16_t id, void* result, unsigned int n){
		VrexMc1PacketHead	h = { VrexMc1Magic, 16, oaddressTo, oaddressFrom, id, 0, 0 };
		BDataChunk		c(&h, 16);
		VrexMc1Error		rec;
		BError			err;

		if((err = packetTx(&c, 1, id)) || (err = packetRxData(result, n)) || (err = packetRxData(&rec, 40)))
			return err;
		packetRxEnd();
		return BError(rec.number, rec.string);
	}
	BError processRequest() override {
		BUInt	n = packetRx()->head.length - 16;
		BError	err;

		if(n && (err = packetRxData(reinterpret_cast<char*>(packetRx()) + 16, n)))
			return err;
		pushes.fetch_add(1, std::memory_order_relaxed);
		return err;
	}
	std::atomic<unsigned long>	pushes{0};
private:
	std::vector<uint64_t>	orx;
};

class RxThread : public BTask {
public:
	RxThread(VrexMc1Comms& ep, BComms& comms) : BTask("benchRx"), oep(ep), ocomms(comms){}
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
			while(ocomms.readAvailable())
				oep.processRx();
		}
	}
private:
	VrexMc1Comms&	oep;
	BComms&		ocomms;
};

// The unit's side of the calls: replies 64 result bytes and the error record.
void replyLoop(int fd){
	uint8_t	head[16];
	uint8_t	reply[16 + 64 + 40];

	while(readFull(fd, head, 16)){
		memset(reply, 0, sizeof(reply));
		reply[0] = 0x42;
		reply[1] = 0x55;
		put16(reply + 2, sizeof(reply));
		put16(reply + 4, head[6] | (head[7] << 8));
		put16(reply + 6, head[4] | (head[5] << 8));
		put16(reply + 8, uint16_t((head[8] | (head[9] << 8)) | 0x8000));
		if(!writeFull(fd, reply, sizeof(reply)))
			return;
	}
}

// Bare ping-pong server: 16 bytes in, 120 bytes out.
void bareLoop(int fd){
	uint8_t	in[16];
	uint8_t	out[120] = {};

	while(readFull(fd, in, 16))
		if(!writeFull(fd, out, sizeof(out)))
			return;
}

struct CallSetup {
	CallSetup(){
		comms.reset(new BenchComms(link.client.getFd(), false));
		ep.setComms(comms.get());
		rx.reset(new RxThread(ep, *comms));
		rx->start();
		server = std::thread(replyLoop, link.serverFd);
	}
	~CallSetup(){
		::shutdown(link.client.getFd(), SHUT_RDWR);
		rx->stop();
		server.join();
	}
	TcpLink				link;
	std::unique_ptr<BenchComms>	comms;
	Endpoint			ep;
	std::unique_ptr<RxThread>	rx;
	std::thread			server;
};

struct BareSetup {
	BareSetup(){ server = std::thread(bareLoop, link.serverFd); }
	~BareSetup(){ ::shutdown(link.client.getFd(), SHUT_RDWR); server.join(); }
	bool pingPong(){
		uint8_t	out[16] = {0x42, 0x55, 16};
		uint8_t	in[120];

		return writeFull(link.client.getFd(), out, 16) && readFull(link.client.getFd(), in, sizeof(in));
	}
	TcpLink		link;
	std::thread	server;
};

void BM_CallRoundTrip(benchmark::State& state){
	CallSetup	s;
	uint8_t		result[64];

	for(auto _ : state){
		if(s.ep.call(8, result, sizeof(result))){
			state.SkipWithError("call failed");
			break;
		}
	}
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

void BM_BarePingPong(benchmark::State& state){
	BareSetup	s;

	for(auto _ : state){
		if(!s.pingPong()){
			state.SkipWithError("ping-pong failed");
			break;
		}
	}
}
BENCHMARK(BM_BarePingPong)->UseRealTime();

// One round trip of a call through the setup's endpoint against one bare
// ping-pong, taking turns: their times and the ratio.
template <class Setup> void roundTripRatio(benchmark::State& state){
	Setup		c;
	BareSetup	b;
	uint8_t		result[64];
	double		callSecs = 0, bareSecs = 0;

	for(auto _ : state){
		auto	t0 = std::chrono::steady_clock::now();

		if(!b.pingPong()){
			state.SkipWithError("ping-pong failed");
			break;
		}
		auto	t1 = std::chrono::steady_clock::now();

		if(c.ep.call(8, result, sizeof(result))){
			state.SkipWithError("call failed");
			break;
		}
		auto	t2 = std::chrono::steady_clock::now();

		bareSecs += std::chrono::duration<double>(t1 - t0).count();
		callSecs += std::chrono::duration<double>(t2 - t1).count();
	}
	state.counters["call_us"] = 1e6 * callSecs / state.iterations();
	state.counters["bare_us"] = 1e6 * bareSecs / state.iterations();
	state.counters["ratio"] = bareSecs > 0 ? callSecs / bareSecs : 0;
}

void BM_RoundTripRatio(benchmark::State& state){
	roundTripRatio<CallSetup>(state);
}
BENCHMARK(BM_RoundTripRatio)->UseRealTime();

// A call through CommsNet: the server thread takes one connection on a
// loopback port and answers as replyLoop does.
struct NetCallSetup {
	NetCallSetup(){
		BSocket			listener(BSocket::STREAM);
		BSocketAddressINET	a;
		BSocketAddress		bound;
		sockaddr_in		in;
		socklen_t		len = sizeof(in);
		int			one = 1;

		a.set(Loopback, 0);
		listener.bind(a);
		listener.listen(1);
		listener.getAddress(bound);
		getsockname(listener.getFd(), reinterpret_cast<sockaddr*>(&in), &len);
		comms.init();
		comms.setTimeout(20000000);
		comms.connect("127.0.0.1", ntohs(in.sin_port));
		listener.accept(serverFd);
		setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		ep.setComms(&comms);
		rx.reset(new RxThread(ep, comms));
		rx->start();
		server = std::thread(replyLoop, serverFd);
	}
	~NetCallSetup(){
		comms.disconnect();
		rx->stop();
		::shutdown(serverFd, SHUT_RDWR);
		server.join();
		::close(serverFd);
	}
	KaltrionApi::CommsNet		comms;
	int				serverFd = -1;
	Endpoint			ep;
	std::unique_ptr<RxThread>	rx;
	std::thread			server;
};

void BM_RoundTripRatioCommsNet(benchmark::State& state){
	roundTripRatio<NetCallSetup>(state);
}
BENCHMARK(BM_RoundTripRatioCommsNet)->UseRealTime();

void BM_PushRate(benchmark::State& state){
	const bool		buffered = state.range(0) != 0;
	const unsigned long	perRound = 64 * 320;
	TcpLink			link;
	BenchComms		comms(link.client.getFd(), buffered);
	Endpoint		ep;
	RxThread		rx(ep, comms);
	std::vector<uint8_t>	batch;

	// 64 pushes of 512 bytes (a head and a 496-byte block) per send.
	for(int i = 0; i < 64; i++){
		uint8_t	p[512] = {};

		p[0] = 0x42;
		p[1] = 0x55;
		put16(p + 2, 512);
		put16(p + 4, 2);
		put16(p + 6, 1);
		put16(p + 8, 31);
		batch.insert(batch.end(), p, p + 512);
	}
	ep.setComms(comms);
	rx.start();

	unsigned long	target = 0;

	for(auto _ : state){
		target += perRound;
		for(unsigned long n = 0; n < perRound; n += 64)
			writeFull(link.serverFd, batch.data(), batch.size());
		while(ep.pushes.load() < target)
			std::this_thread::yield();
	}
	state.SetItemsProcessed(state.iterations() * perRound);
	::shutdown(link.client.getFd(), SHUT_RDWR);
	rx.stop();
}
BENCHMARK(BM_PushRate)->Arg(0)->Arg(1)->ArgName("buffered")->UseRealTime()->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
