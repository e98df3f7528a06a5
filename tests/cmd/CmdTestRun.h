/*******************************************************************************
 *	CmdTestRun.h	Running kaltrion-cmd in tests: as a program or in-process
 *******************************************************************************
 *
 * runCmd starts a program with arguments, collects its standard output and
 * standard error (through files, so a chatty program never blocks on a pipe)
 * and its exit status; a program still running after the time-out is killed
 * (status -1). runCmdInProcess calls kaltrionCmdMain in the calling thread
 * with standard output and error redirected the same way.
 */
#ifndef CmdTestRun_h
#define CmdTestRun_h
#include "CmdMain.h"
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// status keeps -1 when fork fails, so a test sees the same value as for a killed child; out and
// err hold the whole captured files, unfiltered.
struct CmdResult {
	int		status = -1;		///< Exit status, -1 when killed or not started
	std::string	out;
	std::string	err;
	// Measured on the monotonic clock from before the fork (or the call) to after the wait, so
	// with runCmd it may run up to one 10 ms poll past the real exit.
	double		seconds = 0;		///< How long it ran
};

// The option tests compare this byte for byte with what the program prints, so any change to the
// program's usage text must be made here too.
static const char* const cmdUsageText =
	"kaltrion-cmd: Version: 1.0.1\n"
	"Usage: kaltrion-cmd [options]\n"
	"This program provides the ability perform a measurement on a kaltrion system and fetch the data\n"
	" -help,-h              - Help on command line parameters\n"
	" -v                    - Verbose\n"
	" -find                 - Find all devices\n"
	" -d <n>                - Device: vrexu://<serialnumber>, vrexn://<network host>\n"
	" -i                    - Device info\n"
	" -s <n>                - Sample rate\n"
	" -t <TriggerSettings>  - Trigger settings: mode,channel,level\n"
	" -f <file format>      - File format: kaltr, csv, csv_with_header, tdms\n"
	" -o <filename>         - Save to given file\n"
	" -c <n>                - Capture n samples\n"
	" -flash <filename>     - Flash new firmware\n"
	" -flashboot            - Bootr into Flash mode\n";

inline double cmdTestNow(){
	struct timespec	ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Seconds plus nanoseconds as a double, e.g. 5 s and 250000000 ns give 5.25.
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline std::string cmdProgramPath(){
	return std::string(KALTRION_BINARY_DIR) + "/cmd/kaltrion-cmd";
}

// Both a missing file and an empty one give "", so callers cannot tell them apart.
inline std::string readWholeFile(const std::string& path){
	std::ifstream		f(path, std::ios::binary);
	std::stringstream	s;

	if(!f)
		return "";
	s << f.rdbuf();
	return s.str();
}

inline std::string makeTempDir(){
	char	templ[] = "/tmp/kaltrion-cmd-test-XXXXXX";

	if(!mkdtemp(templ))
		return "";
	return templ;
}

// Refuses any path not starting with the 23-character prefix makeTempDir uses, so an empty name
// from a failed mkdtemp removes nothing.
inline void removeTree(const std::string& path){
	if(path.compare(0, 23, "/tmp/kaltrion-cmd-test-") != 0)
		return;
	std::string	c = "rm -rf '" + path + "'";
	// The shell's result is dropped; a failed removal is not reported.
	if(system(c.c_str())){}
}

inline CmdResult runCmd(const std::vector<std::string>& args, double timeoutSeconds = 60, const std::string& program = cmdProgramPath()){
	CmdResult	r;
	std::string	dir = makeTempDir();
	std::string	outName = dir + "/out";
	std::string	errName = dir + "/err";
	double		t0 = cmdTestNow();
	pid_t		pid;

	pid = fork();
	if(pid == 0){
		std::vector<char*>	argv;
		// Opened in the child after the fork, so the parent never holds these descriptors and
		// reads the files only after the child is gone.
		int			fo = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int			fe = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

		dup2(fo, 1);
		dup2(fe, 2);
		// argv[0] is always "kaltrion-cmd", whatever program is run, so the parser's messages
		// carry the prefix the tests expect.
		argv.push_back(const_cast<char*>("kaltrion-cmd"));
		for(const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(0);
		execv(program.c_str(), argv.data());
		// _exit skips the atexit handlers and stdio buffers the child inherited from the test
		// process; 127 reaches the caller as the status.
		_exit(127);
	}
	if(pid < 0){
		removeTree(dir);
		return r;
	}
	// Polls with WNOHANG every 10 ms so the time-out can be checked; a child ended by a signal
	// also gives status -1.
	while(1){
		int	status;
		pid_t	w = waitpid(pid, &status, WNOHANG);

		if(w == pid){
			r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			break;
		}
		if((cmdTestNow() - t0) > timeoutSeconds){
			kill(pid, SIGKILL);
			// The blocking wait reaps the killed child; whatever it wrote before being killed is
			// still read below.
			waitpid(pid, &status, 0);
			r.status = -1;
			break;
		}
		usleep(10000);
	}
	r.seconds = cmdTestNow() - t0;
	r.out = readWholeFile(outName);
	r.err = readWholeFile(errName);
	removeTree(dir);
	return r;
}

// No fork and no time-out: the program runs on this thread and sees whatever is installed in this
// process, such as the fake USB layer.
inline CmdResult runCmdInProcess(const std::vector<std::string>& args){
	CmdResult		r;
	std::string		dir = makeTempDir();
	std::string		outName = dir + "/out";
	std::string		errName = dir + "/err";
	// Writable copies that kaltrionCmdMain can take as char*; the pointers are taken only after
	// the last insert, so no reallocation moves them.
	std::vector<std::string> store;
	std::vector<char*>	argv;
	int			saveOut = dup(1);
	int			saveErr = dup(2);
	int			fo = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	int			fe = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	double			t0 = cmdTestNow();

	store.push_back("kaltrion-cmd");
	store.insert(store.end(), args.begin(), args.end());
	for(std::string& a : store)
		argv.push_back(&a[0]);
	argv.push_back(0);

	// Flushing before the redirect keeps the test's own pending output out of the files; flushing
	// after pushes the program's buffered output into them before 1 and 2 are restored.
	fflush(stdout);
	fflush(stderr);
	dup2(fo, 1);
	dup2(fe, 2);
	r.status = kaltrionCmdMain(int(store.size()), argv.data());
	fflush(stdout);
	fflush(stderr);
	dup2(saveOut, 1);
	dup2(saveErr, 2);
	close(saveOut);
	close(saveErr);
	close(fo);
	close(fe);
	r.seconds = cmdTestNow() - t0;
	r.out = readWholeFile(outName);
	r.err = readWholeFile(errName);
	removeTree(dir);
	return r;
}

#endif
