// Kaltrion calls through the dispatcher over a TCP loopback connection: round trip of getStatus
// and getConfig, and one-way sendData pushes served by the peer's receive thread.
#include "KaltrionB.h"
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <thread>

using namespace KaltrionApi;

namespace {

// A plain blocking transport over one connected socket.
class BenchComms : public BComms {
public:
	BenchComms(int fd) : ofd(fd){ oconnected = true; }
	~BenchComms(){ ::close(ofd); }
	BError disconnect() override { oconnected = false; ::shutdown(ofd, SHUT_RDWR); return BError(); }
	BError write(const void* data, BUInt n, BUInt& done) override {
		done = 0;
		while(done < n){
			ssize_t r = ::send(ofd, static_cast<const char*>(data) + done, n - done, MSG_NOSIGNAL);
			if(r <= 0)
				return BError(-32, "Connection Closed by Peer");
			done += r;
		}
		return BError();
	}
	BUInt readAvailable() override { int n = 0; ioctl(ofd, FIONREAD, &n); return n > 0 ? n : 0; }
	BError read(void* data, BUInt n, BUInt& done) override {
		done = 0;
		while(done < n){
			ssize_t r = ::recv(ofd, static_cast<char*>(data) + done, n - done, 0);
			if(r <= 0){
				oconnected = false;
				return BError(-32, "Connection Closed by Peer");
			}
			done += r;
		}
		return BError();
	}
	BError wait(BUInt, BTimeout timeout, BUInt) override {
		struct pollfd p = { ofd, POLLIN, 0 };
		int r = poll(&p, 1, timeout == BTimeoutForever ? -1 : int(timeout / 1000));
		if(r <= 0 || !oconnected)
			return BError(-110, "Timeout");
		return BError();
	}
private:
	int ofd;
};

class Server : public Kaltrion {
public:
	Server() : Kaltrion(false, 2048){}
	BError getStatusServe(NodeStatus& s) override { s.status = StatusRun; return BError(); }
	void sendDataServe(const DataBlock&) override { oblocks++; }
	std::atomic<long> oblocks{0};
};

struct Pair {
	Pair(){
		int l = socket(AF_INET, SOCK_STREAM, 0), one = 1;
		struct sockaddr_in a = {};
		socklen_t len = sizeof(a);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(0x7F000001);
		bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a));
		listen(l, 1);
		getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
		int c = socket(AF_INET, SOCK_STREAM, 0);
		connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
		int s = accept(l, 0, 0);
		::close(l);
		setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		clientComms = new BenchComms(c);
		serverComms = new BenchComms(s);
		server.setComms(serverComms);
		server.setAddress(2, 1);
		client.setComms(clientComms);
		client.setAddress(1, 2);
		rx = std::thread([this]{
			while(!serverComms->wait(BEventWaitRead, BTimeoutForever, 1) && serverComms->isConnected())
				server.processRx();
		});
	}
	~Pair(){
		serverComms->disconnect();
		rx.join();
		server.setComms(0);
		client.setComms(0);
		delete clientComms;
		delete serverComms;
	}
	Server		server;
	Kaltrion	client{false, 2048};
	BenchComms*	clientComms;
	BenchComms*	serverComms;
	std::thread	rx;
};

void BM_GetStatusRoundTrip(benchmark::State& state){
	Pair p;
	NodeStatus s;
	for(auto _ : state){
		if(p.client.getStatus(s))
			state.SkipWithError("getStatus failed");
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatusRoundTrip);

void BM_GetConfigRoundTrip(benchmark::State& state){
	Pair p;
	Configuration c;
	for(auto _ : state){
		if(p.client.getConfig(c))
			state.SkipWithError("getConfig failed");
	}
	state.SetBytesProcessed(state.iterations() * 508);
}
BENCHMARK(BM_GetConfigRoundTrip);

void BM_SendDataPushes(benchmark::State& state){
	Pair p;
	DataBlock b;
	b.numChannels = 9;
	b.numSamples = 13;
	b.type = DataType407k;
	long sent = 0;
	for(auto _ : state){
		p.client.sendData(b);
		sent++;
	}
	while(p.server.oblocks < sent)
		usleep(100);
	state.SetItemsProcessed(sent);
	state.SetBytesProcessed(sent * 512);
}
BENCHMARK(BM_SendDataPushes);

}

BENCHMARK_MAIN();
