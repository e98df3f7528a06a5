// Debug-output utilities: dumps on standard output, the clock, thread tags, backtraces.
#include <gtest/gtest.h>
#include "BDebug.h"
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <thread>
#include <string>

// Runs f with standard output redirected into a string.
template <class F> static std::string captureStdout(F f){
	// mkstemp replaces the XXXXXX with a unique name and opens the file.
	char	name[] = "/tmp/bdebug_outXXXXXX";
	int	fd = mkstemp(name);
	// Keeps a copy of standard output so it can be put back afterwards.
	int	saved = dup(1);

	// Flushing before the redirect keeps earlier buffered output out of the capture. Flushing
	// after f makes sure its output reaches the file before output is restored.
	fflush(stdout);
	dup2(fd, 1);
	f();
	fflush(stdout);
	dup2(saved, 1);
	close(saved);

	std::string	s;
	char		buf[4096];
	int		n;

	// The writes moved the shared file offset, so the file is rewound before reading it back.
	lseek(fd, 0, SEEK_SET);
	while((n = read(fd, buf, sizeof(buf))) > 0)
		s.append(buf, n);
	close(fd);
	unlink(name);
	return s;
}

TEST(BDebug, HexDumpLines){
	unsigned char	b[40];

	for(int i = 0; i < 40; i++)
		b[i] = i + 0x41;

	// Each byte is printed as two hex digits and a space, 16 to a line. Even a length of 0 prints
	// a newline.
	struct { int n; const char* out; } cases[] = {
		{ 0, "\n" },
		{ 3, "41 42 43 \n" },
		{ 17, "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 \n51 \n" },
	};
	for(auto& c : cases)
		EXPECT_EQ(captureStdout([&]{ hexDump(b, c.n); }), c.out) << c.n;

	// The offset is the first byte's index in four hex digits, so the second line starts at 0010.
	EXPECT_EQ(captureStdout([&]{ hexDumpOffset(b, 17); }),
		"0000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 \n0010: 51 \n");
}

TEST(BDebug, HexDumpAsciiOnlyFullLines){
	unsigned char	b[20];

	memcpy(b, "ABCDEFGHIJKLMNO", 15);
	b[15] = 0x01;
	b[16] = 'x'; b[17] = 'y'; b[18] = 'z'; b[19] = 0xff;
	// The character column appears only on full 16-byte lines, with bytes that cannot be printed
	// shown as '.'. The last 4 bytes get no character column.
	EXPECT_EQ(captureStdout([&]{ hexDumpAscii(b, 20); }),
		"41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 01   ABCDEFGHIJKLMNO.\n"
		"78 79 7a ff \n");
}

TEST(BDebug, HexDumpWords){
	BUInt32	w[9];

	// Each word is i × 0x10000000 + i, printed eight to a line. In the offset form the offset
	// counts words, so the second line starts at 0008.
	for(int i = 0; i < 9; i++)
		w[i] = 0x10000000u * i + i;
	EXPECT_EQ(captureStdout([&]{ hexDumpWords(w, 9); }),
		"00000000 10000001 20000002 30000003 40000004 50000005 60000006 70000007 \n80000008 \n");
	EXPECT_EQ(captureStdout([&]{ hexDumpWordsOffset(w, 9); }),
		"0000: 00000000 10000001 20000002 30000003 40000004 50000005 60000006 70000007 \n0008: 80000008 \n");
}

TEST(BDebug, GetTimeFollowsTheClock){
	double	t0 = getTime();
	usleep(200000);
	double	t1 = getTime();

	// The clock gives seconds since the Unix epoch, so any current time is above 1.6e9.
	EXPECT_GT(t0, 1.6e9);
	EXPECT_GE(t1 - t0, 0.19);
	EXPECT_LT(t1 - t0, 5.0);
}

TEST(BDebug, ThreadIdsDiffer){
	int	main = getThreadId();
	int	other = 0;

	std::thread	t([&]{ other = getThreadId(); });
	t.join();
	// On the main thread the thread id equals the process id.
	EXPECT_EQ(main, getpid());
	EXPECT_NE(other, main);
	EXPECT_GT(other, 0);
}

TEST(BDebug, ThreadLogTagsLines){
	testing::internal::CaptureStderr();
	threadLog(0, "value %d %s\n", 42, "x");
	std::string	s = testing::internal::GetCapturedStderr();
	char		expect[64];

	snprintf(expect, sizeof(expect), ": Thread(%d) value 42 x\n", getThreadId());
	// The first 12 characters are a time prefix. The test checks only its ':' and '.' and the text
	// after it.
	ASSERT_GE(s.size(), 12u);
	EXPECT_EQ(s.substr(12), expect);
	EXPECT_EQ(s[2], ':');
	EXPECT_EQ(s[8], '.');
}

TEST(BDebug, BacktraceStringStaysInItsBuffer){
	char	big[65536];
	int	n = backtraceString(big, sizeof(big), "Heading\n");

	EXPECT_EQ(n, int(strlen(big)));
	EXPECT_EQ(strncmp(big, "Heading\n", 8), 0);
	EXPECT_GT(n, 10);

	char	small[20];
	memset(small, 'Z', sizeof(small));
	// With a limit of 10 the string holds at most 9 characters plus its NUL. The bytes after the
	// limit keep their 'Z' fill.
	n = backtraceString(small, 10, "Heading that is long");
	EXPECT_EQ(n, 9);
	EXPECT_EQ(std::string(small), "Heading t");
	EXPECT_EQ(small[10], 'Z');

	// A null heading is accepted and still produces a backtrace.
	EXPECT_EQ(backtraceString(big, sizeof(big), 0) > 0, true);
}

TEST(BDebug, BacktraceFileAppends){
	std::string	path = std::string(KALTRION_BINARY_DIR) + "/bdebug_backtrace.txt";

	unlink(path.c_str());
	EXPECT_EQ(backtraceFile(path.c_str(), "First\n"), 0);
	EXPECT_EQ(backtraceFile(path.c_str(), "Second\n"), 0);

	FILE*		f = fopen(path.c_str(), "r");
	ASSERT_TRUE(f);
	char		buf[65536 * 2];
	size_t		n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = 0;
	EXPECT_EQ(strncmp(buf, "First\n", 6), 0);
	EXPECT_TRUE(strstr(buf, "\nSecond\n"));
	unlink(path.c_str());

	// A file that cannot be opened gives a negative result.
	EXPECT_LT(backtraceFile("/nonexistent-dir/x/y", "H"), 0);
}

TEST(BDebug, DebugLevel){
	setDebugLevel(3);
	EXPECT_EQ(getDebugLevel(), 3);
	// Puts the level back to 0 so later tests are not affected.
	setDebugLevel(0);
}
