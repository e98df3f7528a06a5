// The libraries' own diagnostic texts: by default exactly the bytes on
// standard output and error that programs always saw (checked in a child
// process whose streams are pipes), and with a sink of the program's own, the
// texts of real paths (a unit on loopback whose blocks are dropped) reach the
// sink and nothing reaches the streams.
#include "BDiagnostic.h"
#include "BSocket.h"
#include "KaltrionUnit.h"
#include "KaltrionUnits.h"
#include "ScriptedUnit.h"
#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace KaltrionApi;

namespace {

typedef std::vector<std::pair<BDiagnosticStream, std::string>>	Texts;

// Collects what the sink receives; the default sink is back at its end.
class Collect {
public:
	Collect(){
		bDiagnosticSinkSet([this](BDiagnosticStream stream, const char* text){
			std::lock_guard<std::mutex>	lock(olock);
			otexts.emplace_back(stream, text);
		});
	}
	~Collect(){ bDiagnosticSinkSet(BDiagnosticSink()); }
	Texts texts(){ std::lock_guard<std::mutex> lock(olock); return otexts; }
private:
	std::mutex	olock;
	Texts		otexts;
};

struct ChildResult {
	bool		ended = false;
	int		status = -1;
	std::string	out;
	std::string	err;
};

// Runs body in a forked child whose standard output and error are pipes, then
// exit(0) (which flushes stdio as a program's end does). Waits at most 20 s.
ChildResult runCapturing(const std::function<void()>& body){
	ChildResult	r;
	int		out[2], err[2];

	if((pipe(out) != 0) || (pipe(err) != 0))
		return r;
	fflush(stdout);
	fflush(stderr);
	pid_t	pid = fork();
	if(pid == 0){
		dup2(out[1], 1);
		dup2(err[1], 2);
		close(out[0]); close(out[1]); close(err[0]); close(err[1]);
		body();
		exit(0);
	}
	close(out[1]);
	close(err[1]);

	auto	deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	bool	outOpen = true, errOpen = true;

	while((outOpen || errOpen) && (std::chrono::steady_clock::now() < deadline)){
		pollfd	p[2] = { { outOpen ? out[0] : -1, POLLIN, 0 }, { errOpen ? err[0] : -1, POLLIN, 0 } };
		char	buf[4096];

		if(poll(p, 2, 100) <= 0)
			continue;
		for(int i = 0; i < 2; i++){
			if(!p[i].revents)
				continue;
			ssize_t	n = read(p[i].fd, buf, sizeof(buf));
			if(n > 0)
				(i ? r.err : r.out).append(buf, n);
			else
				(i ? errOpen : outOpen) = false;
		}
	}
	if(outOpen || errOpen)
		kill(pid, SIGKILL);
	close(out[0]);
	close(err[0]);
	waitpid(pid, &r.status, 0);
	r.ended = !outOpen && !errOpen;
	return r;
}

// Three raw blocks to a unit that holds no channel configurations: dropped,
// then reported once.
void dropThreeBlocksAndReport(){
	KaltrionUnit	unit;
	DataBlock	b;

	memset(static_cast<void*>(&b), 0, sizeof(b));
	b.type = DataType407k;
	b.numChannels = 9;
	b.numSamples = 13;
	for(int i = 0; i < 3; i++)
		unit.sendDataServe(b);
	unit.dataDropReport();
}

const char	dropLine[] = "KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block (3 blocks)\n";

}

// Without a sink of the program's own the texts are where they always were,
// byte for byte, in the order of the program's own writes to the same streams
// (standard output is a pipe here, so stdio buffers it fully).
TEST(Diagnostics, DefaultSinkWritesTodaysBytesToTheirStreams){
	std::string	socketLine = std::string("BSocket::BSocket: Socket creation error: ") + strerror(EAFNOSUPPORT) + "\n";

	ChildResult	r = runCapturing([]{
		printf("program line 1\n");
		dropThreeBlocksAndReport();
		printf("program line 2\n");
		BSocket	s(12345, SOCK_STREAM, 0);		// no such address family
		fprintf(stderr, "program error line\n");
		KaltrionUnits	units;
		units.unit(3);					// misuse: ends the process
		printf("not reached\n");
	});
	ASSERT_TRUE(r.ended);
	ASSERT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 1);
	EXPECT_EQ(r.out, std::string("program line 1\n") + dropLine + "program line 2\n");
	EXPECT_EQ(r.err, socketLine + "program error line\n" + "Error: Unit number not present\n");
}

// A program's sink receives the texts of both streams, the one before the
// process ends on a misuse too; the streams get nothing.
TEST(Diagnostics, ProgramSinkTakesEveryTextOffTheStreams){
	ChildResult	r = runCapturing([]{
		// The sink writes to a copy of standard output's descriptor, past stdio.
		dup2(1, 3);
		bDiagnosticSinkSet([](BDiagnosticStream stream, const char* text){
			std::string	line = std::string(stream == BDiagnosticErr ? "err:" : "out:") + text;

			if(write(3, line.data(), line.size()) < 0)
				_exit(9);
		});
		dropThreeBlocksAndReport();
		BSocket		s(12345, SOCK_STREAM, 0);
		KaltrionUnits	units;
		units.unitMaster();				// no master: ends the process
	});
	ASSERT_TRUE(r.ended);
	ASSERT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 1);
	EXPECT_EQ(r.out, std::string("out:") + dropLine +
		"err:BSocket::BSocket: Socket creation error: " + strerror(EAFNOSUPPORT) + "\n" +
		"err:Error: No master unit\n");
	EXPECT_EQ(r.err, "");
}

// A unit on loopback streams blocks the host cannot place (8 channel
// configurations where 16 are needed): the drop report of the real receive
// path reaches the program's sink when the unit disconnects, and nothing goes
// to standard output.
TEST(Diagnostics, ProgramSinkReceivesTheDropReportOfAUnitOnLoopback){
	ScriptedUnit::Config	config;
	config.channels = 8;
	ScriptedUnit		unit(config);
	KaltrionUnit		host(true, 2048);
	Collect			collect;
	BString			why;

	host.start();
	ASSERT_TRUE(unit.startTcp("127.0.43.1"));
	ASSERT_FALSE(host.connect(unit.url().c_str()));
	for(int i = 0; i < 3; i++)
		unit.send(ScriptedUnit::push(ScriptedUnit::rawBlock(i, 13 * i, 13, ScriptedUnit::StatusRun, 0)));
	for(int i = 0; (i < 2000) && (host.dataDropped(why) < 3); i++)
		usleep(5000);
	ASSERT_EQ(host.dataDropped(why), 3u);

	testing::internal::CaptureStdout();
	host.disconnect();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	host.stop();

	EXPECT_EQ(collect.texts(), (Texts{ { BDiagnosticOut, dropLine } }));
}

// Texts from many threads reach the sink one at a time and all of them; a
// long text arrives whole; a sink that throws loses its text and nothing
// else; an empty sink brings the default back.
TEST(Diagnostics, SinkIsCalledOneTextAtATime){
	std::atomic<int>	inside{0};
	std::atomic<int>	overlaps{0};
	std::atomic<int>	received{0};
	std::string		longest;

	bDiagnosticSinkSet([&](BDiagnosticStream, const char* text){
		if(inside.fetch_add(1) != 0)
			overlaps++;
		if(strlen(text) > 1000)
			longest = text;
		if(strcmp(text, "throw\n") == 0){
			inside--;
			throw 1;
		}
		received++;
		std::this_thread::yield();
		inside--;
	});

	std::vector<std::thread>	threads;
	for(int t = 0; t < 8; t++){
		threads.emplace_back([t]{
			for(int i = 0; i < 200; i++)
				bDiagnosticPrintf(BDiagnosticOut, "thread %d text %d\n", t, i);
		});
	}
	for(auto& t : threads)
		t.join();
	bDiagnostic(BDiagnosticErr, "throw\n");
	bDiagnosticPrintf(BDiagnosticOut, "%s\n", std::string(3000, 'x').c_str());
	bDiagnosticSinkSet(BDiagnosticSink());

	EXPECT_EQ(overlaps.load(), 0);
	EXPECT_EQ(received.load(), 8 * 200 + 1);
	EXPECT_EQ(longest, std::string(3000, 'x') + "\n");

	testing::internal::CaptureStdout();
	bDiagnostic(BDiagnosticOut, "default again\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "default again\n");
}

// Replacing the sink waits for a thread that is inside the old one, so that
// whatever the old sink uses may go once the replacement has returned.
TEST(Diagnostics, ReplacingTheSinkWaitsForTheThreadInsideTheOldOne){
	std::atomic<bool>	entered{false};
	std::atomic<bool>	release{false};
	std::atomic<bool>	left{false};

	bDiagnosticSinkSet([&](BDiagnosticStream, const char*){
		entered = true;
		while(!release)
			usleep(1000);
		left = true;
	});
	std::thread	reporter([]{ bDiagnostic(BDiagnosticOut, "slow\n"); });
	while(!entered)
		usleep(1000);

	std::atomic<bool>	leftWhenSet{false};
	std::thread		setter([&]{
		bDiagnosticSinkSet(BDiagnosticSink());
		leftWhenSet = left.load();
	});
	usleep(50000);
	release = true;
	setter.join();
	reporter.join();
	EXPECT_TRUE(leftWhenSet.load());
}
