/*******************************************************************************
 *	ChildRun.cpp	Running a test's body in a child process with a deadline
 *******************************************************************************
 */
#include "ChildRun.h"
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

// Output is flushed before fork so the child does not print the parent's buffered text again. The
// child leaves through _exit with body's result. The parent polls every 5 ms; at the deadline it
// kills and reaps the child. why is set on each failure, and true means only an exit status of 0.
bool runInChild(const std::function<int()>& body, double seconds, std::string& why){
	fflush(stdout);
	fflush(stderr);

	pid_t	pid = fork();

	if(pid < 0){
		why = std::string("fork: ") + strerror(errno);
		return false;
	}
	if(pid == 0)
		_exit(body());

	auto	end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	int	status = 0;

	while(waitpid(pid, &status, WNOHANG) == 0){
		if(std::chrono::steady_clock::now() >= end){
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			why = "did not end within " + std::to_string(int(seconds)) + " s";
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	if(WIFSIGNALED(status)){
		why = std::string("ended by signal ") + strsignal(WTERMSIG(status));
		return false;
	}
	if(WEXITSTATUS(status) != 0){
		why = "failed with status " + std::to_string(WEXITSTATUS(status));
		return false;
	}
	return true;
}
