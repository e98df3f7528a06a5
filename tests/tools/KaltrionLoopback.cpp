/*******************************************************************************
 *	KaltrionLoopback.cpp	Loopback connections and receive loops for call tests
 *******************************************************************************
 */
#include "KaltrionLoopback.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Binds the listener to port 0 so the kernel picks a free port, and getsockname writes that port
// back into a for the connect. The listener is closed on every path, and both descriptors are -1
// after any failure.
bool loopbackTcpPair(int& clientFd, int& serverFd){
	struct sockaddr_in	a;
	socklen_t		len = sizeof(a);
	int			l;

	clientFd = serverFd = -1;
	if((l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
		return false;
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(0x7F000001);
	a.sin_port = 0;
	if(bind(l, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) || listen(l, 1) || getsockname(l, reinterpret_cast<struct sockaddr*>(&a), &len)){
		::close(l);
		return false;
	}
	clientFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// On loopback the connect completes against the listen backlog of 1, so it returns before
	// accept4 runs on this same thread.
	if((clientFd < 0) || connect(clientFd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a))){
		::close(l);
		if(clientFd >= 0)
			::close(clientFd);
		clientFd = -1;
		return false;
	}
	serverFd = accept4(l, 0, 0, SOCK_CLOEXEC);
	::close(l);
	if(serverFd < 0){
		::close(clientFd);
		clientFd = -1;
		return false;
	}
	return true;
}

// orunning starts true before the thread exists, so running() is never false before the loop has
// begun.
EndpointReceiver::EndpointReceiver(VrexMc1Comms& endpoint, BComms& comms) : oendpoint(endpoint), ocomms(comms), orunning(true){
	othread = std::thread(&EndpointReceiver::run, this);
}

EndpointReceiver::~EndpointReceiver(){
	stop();
}

void EndpointReceiver::stop(){
	// Disconnects before joining so that the wait blocked in run() returns; joining first would
	// wait forever.
	ocomms.disconnect();
	if(othread.joinable())
		othread.join();
}

void EndpointReceiver::run(){
	for(;;){
		// A nonzero result from wait ends the loop, as does a transport that is no longer
		// connected after processRx.
		if(ocomms.wait(BEventWaitRead, BTimeoutForever, 1))
			break;
		oendpoint.processRx();
		if(!ocomms.isConnected())
			break;
	}
	orunning = false;
}

SimProcess::~SimProcess(){
	stop();
}

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env){
	int			p[2];
	std::string		prog = program;
	std::vector<char*>	argv;
	// argv and envp are built before fork from local copies whose strings live until execve, so
	// the child only calls prctl, dup2, execve and _exit. The extra entries follow the whole
	// inherited environment.
	std::vector<std::string> envs = env;

	if(pipe2(p, O_CLOEXEC))
		return false;
	argv.push_back(const_cast<char*>(prog.c_str()));
	for(auto& a : args)
		argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(0);
	std::vector<char*> envp;
	for(char** e = environ; *e; e++)
		envp.push_back(*e);
	for(auto& e : envs)
		envp.push_back(const_cast<char*>(e.c_str()));
	envp.push_back(0);

	pid = fork();
	if(pid == 0){
		// A test that dies leaves no unit behind.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		// The pipe was made O_CLOEXEC, but the copy that dup2 makes as fd 1 does not keep that
		// flag, so only stdout survives execve. Exit code 127 means execve failed.
		dup2(p[1], 1);
		execve(prog.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	::close(p[1]);
	if(pid < 0){
		::close(p[0]);
		return false;
	}
	ostdout = p[0];

	bool wantTcp = true, wantPty = true;
	for(auto& a : args){
		if(a == "--no-tcp") wantTcp = false;
		if(a == "--no-pty") wantPty = false;
	}
	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for(;;){
		// A ready line counts only once its newline has arrived, so a partly read line is never
		// parsed.
		bool haveTcp = output.find("tcp ") != std::string::npos && output.find('\n', output.find("tcp ")) != std::string::npos;
		bool havePty = output.find("pty ") != std::string::npos && output.find('\n', output.find("pty ")) != std::string::npos;
		if((!wantTcp || haveTcp) && (!wantPty || havePty))
			break;
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// The 10 s limit compares whole seconds. A child that is not ready is left running until
		// stop().
		if(now.tv_sec - start.tv_sec > 10)
			return false;
		struct pollfd pfd = { ostdout, POLLIN, 0 };
		if(poll(&pfd, 1, 500) <= 0)
			continue;
		char buf[512];
		ssize_t n = read(ostdout, buf, sizeof(buf));
		if(n <= 0)
			return false;
		output.append(buf, n);
	}
	if(wantTcp){
		// Splits at the last colon, so "tcp a.b.c.d:4000" gives host "a.b.c.d" and port 4000.
		size_t i = output.find("tcp ") + 4;
		std::string a = output.substr(i, output.find('\n', i) - i);
		size_t c = a.rfind(':');
		host = a.substr(0, c);
		port = std::stoul(a.substr(c + 1));
	}
	if(wantPty){
		size_t i = output.find("pty ") + 4;
		ptyPath = output.substr(i, output.find('\n', i) - i);
	}
	return true;
}

std::vector<std::string> SimProcess::lines(const std::string& prefix, size_t count){
	std::vector<std::string>	r;
	struct timespec			start;

	clock_gettime(CLOCK_MONOTONIC, &start);
	// Each round rescans the output from its start, so the result is always the first count
	// matching lines. A final line without its newline is not counted yet.
	for(;;){
		size_t	at = 0;

		r.clear();
		while((r.size() < count) && (at < output.size())){
			size_t	end = output.find('\n', at);

			if(end == std::string::npos)
				break;
			if(output.compare(at, prefix.size(), prefix) == 0)
				r.push_back(output.substr(at + prefix.size(), end - at - prefix.size()));
			at = end + 1;
		}

		struct timespec	now;
		struct pollfd	pfd = { ostdout, POLLIN, 0 };
		char		buf[512];
		ssize_t		n;

		clock_gettime(CLOCK_MONOTONIC, &now);
		// Also returns once stop() has closed the pipe (ostdout -1), with whatever the output
		// already holds.
		if((r.size() >= count) || (ostdout < 0) || (now.tv_sec - start.tv_sec > 10))
			return r;
		if(poll(&pfd, 1, 500) <= 0)
			continue;
		if((n = read(ostdout, buf, sizeof(buf))) <= 0)
			return r;
		output.append(buf, n);
	}
}

int SimProcess::stop(){
	int status = -1;

	if(pid <= 0)
		return -1;
	kill(pid, SIGTERM);
	// Polls waitpid every 10 ms for up to 1000 rounds (about 10 s), then sends SIGKILL and reports
	// -1.
	for(int i = 0; i < 1000; i++){
		int r = waitpid(pid, &status, WNOHANG);
		if(r == pid)
			break;
		if(i == 999){
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			status = -1;
			break;
		}
		usleep(10000);
	}
	if(ostdout >= 0){
		char buf[512];
		ssize_t n;
		// The drain is non-blocking, so it keeps what the child printed before exiting and ends at
		// the first empty read.
		fcntl(ostdout, F_SETFL, O_NONBLOCK);
		while((n = read(ostdout, buf, sizeof(buf))) > 0)
			output.append(buf, n);
		::close(ostdout);
	}
	// With pid reset, a later stop() or the destructor returns -1 at once.
	ostdout = -1;
	pid = -1;
	return status;
}
