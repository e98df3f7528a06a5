/*******************************************************************************
 *	bench_transports.cpp	Read path of the TCP and serial transports
 *******************************************************************************
 *
 * A peer pushes 512-byte packets (a head and a 496-byte data block) as fast as
 * the connection takes them; the benchmark's thread reads them the way a unit's
 * receive thread does: wait for any byte, then while readAvailable() is not 0
 * read the 16-byte head and the payload, each with one read(). bytes_per_second
 * is what the transport's read path sustains.
 *
 * BM_NetRead		CommsNet over TCP on loopback (127.0.0.1).
 * BM_SerialRead	CommsSerial on the slave side of a pty, the peer on the
 *			master side.
 */
#include <benchmark/benchmark.h>
#include "CommsNet.h"
#include "CommsSerial.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <errno.h>
#include <string.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace KaltrionApi;

namespace {

const unsigned	packetSize = 512;
const unsigned	packetsPerRound = 2048;		// 1 MiB

std::vector<uint8_t> packets(unsigned n){
	std::vector<uint8_t>	b(size_t(n) * packetSize, 0);

	for(unsigned k = 0; k < n; k++){
		uint8_t*	p = b.data() + size_t(k) * packetSize;

		p[0] = 0x42;
		p[1] = 0x55;
		p[2] = packetSize & 0xFF;
		p[3] = packetSize >> 8;
		p[8] = 31;
		memcpy(p + 16, &k, sizeof(k));
	}
	return b;
}

// Writes rounds of packets to fd as long as the benchmark asks for them.
class Pusher {
public:
	Pusher(int fd) : ofd(fd), obytes(packets(packetsPerRound)){
		othread = std::thread([this]{ run(); });
	}
	~Pusher(){
		{
			std::lock_guard<std::mutex>	lock(olock);
			ostop = true;
		}
		ocond.notify_one();
		othread.join();
	}
	void	round(){
		{
			std::lock_guard<std::mutex>	lock(olock);
			orounds++;
		}
		ocond.notify_one();
	}

private:
	void run(){
		long	done = 0;

		for(;;){
			{
				std::unique_lock<std::mutex>	lock(olock);
				ocond.wait(lock, [&]{ return ostop || (orounds > done); });
				if(ostop)
					return;
			}
			size_t	at = 0;

			while((at < obytes.size()) && !ostop){
				ssize_t	r = ::write(ofd, obytes.data() + at, obytes.size() - at);

				if(r > 0)
					at += r;
				else if((r < 0) && (errno != EINTR) && (errno != EAGAIN))
					return;
			}
			done++;
		}
	}

	int			ofd;
	std::vector<uint8_t>	obytes;
	std::mutex		olock;
	std::condition_variable	ocond;
	long			orounds = 0;
	std::atomic<bool>	ostop{false};
	std::thread		othread;
};

// Reads one round of packets as a receive thread does; false on an error.
bool readRound(BComms& comms){
	uint8_t		head[16];
	uint8_t		payload[packetSize - 16];
	unsigned	k = 0;

	while(k < packetsPerRound){
		if(comms.wait(BEventWaitAny, 10000000, 1))
			return false;
		while((k < packetsPerRound) && comms.readAvailable()){
			BUInt	n = 0;

			if(comms.read(head, sizeof(head), n) || comms.read(payload, sizeof(payload), n))
				return false;
			k++;
		}
	}
	return true;
}

void BM_NetRead(benchmark::State& state){
	int		listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in	a{};
	socklen_t	len = sizeof(a);
	CommsNet	comms;

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
	listen(listener, 1);
	getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
	comms.setTimeout(10000000);
	if(comms.init() || comms.connect("127.0.0.1", ntohs(a.sin_port))){
		state.SkipWithError("no TCP connection on loopback");
		::close(listener);
		return;
	}
	int	peer = accept(listener, 0, 0);
	::close(listener);
	{
		Pusher	pusher(peer);

		for(auto _ : state){
			pusher.round();
			if(!readRound(comms)){
				state.SkipWithError("read failed");
				break;
			}
		}
		::shutdown(peer, SHUT_RDWR);
	}
	comms.disconnect();
	::close(peer);
	state.SetBytesProcessed(state.iterations() * packetsPerRound * packetSize);
}
BENCHMARK(BM_NetRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SerialRead(benchmark::State& state){
	int		master = -1;
	int		slave = -1;
	char		name[128];
	CommsSerial	comms;

	if(openpty(&master, &slave, name, 0, 0) != 0){
		state.SkipWithError("no pty");
		return;
	}
	comms.setTimeout(10000000);
	if(comms.connect(name)){
		state.SkipWithError("the pty did not open");
		return;
	}
	{
		Pusher	pusher(master);

		for(auto _ : state){
			pusher.round();
			if(!readRound(comms)){
				state.SkipWithError("read failed");
				break;
			}
		}
		// Unblocks a write still waiting for room.
		fcntl(master, F_SETFL, O_NONBLOCK);
		tcflush(slave, TCIOFLUSH);
	}
	comms.disconnect();
	::close(master);
	::close(slave);
	state.SetBytesProcessed(state.iterations() * packetsPerRound * packetSize);
}
BENCHMARK(BM_SerialRead)->UseRealTime()->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
