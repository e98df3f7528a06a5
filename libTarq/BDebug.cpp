/*******************************************************************************
 *	BDebug.cpp	Debug-output utilities
 *******************************************************************************
 */
#include "BDebug.h"
#include <stdio.h>
#include <stdarg.h>
#include <string.h>
#include <ctype.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>
#include <syslog.h>
#include <execinfo.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <atomic>
#include <vector>
#include <stdlib.h>

// Atomic, so setDebugLevel and getDebugLevel may run in different threads without a lock.
static std::atomic<int>	debugLevel(0);

double getTime(){
	struct timeval	tv;

	gettimeofday(&tv, 0);
	return tv.tv_sec + tv.tv_usec * 1e-6;
}

// Shared body of the three byte dumps: ascii adds a character column after each full line of 16,
// and offset starts each line with the byte index.
static void hexDumpBytes(const void* data, int num, int ascii, int offset){
	const BUInt8*	p = static_cast<const BUInt8*>(data);
	int		i;

	for(i = 0; i < num; i++){
		if(offset && (i % 16) == 0)
			printf("%4.4x: ", i);
		printf("%2.2x ", p[i]);
		// The character column is printed only once a line is full, reading back over bytes i-15
		// to i; with num 20, one line of 16 gets characters and the last 4 bytes get none.
		if((i % 16) == 15){
			if(ascii){
				printf("  ");
				for(int c = i - 15; c <= i; c++)
					putchar(isprint(p[c]) ? p[c] : '.');
			}
			printf("\n");
		}
	}
	// Always printed, so a num that is a multiple of 16 ends with an empty line, and num 0 prints
	// only this newline.
	printf("\n");
}

void hexDump(const void* data, int num){
	hexDumpBytes(data, num, 0, 0);
}

void hexDumpAscii(const void* data, int num){
	hexDumpBytes(data, num, 1, 0);
}

void hexDumpOffset(const void* data, int num){
	hexDumpBytes(data, num, 0, 1);
}

static void hexDumpW(const BUInt32* data, int num, int offset){
	for(int i = 0; i < num; i++){
		if(offset && (i % 8) == 0)
			printf("%4.4x: ", i);
		printf("%8.8x ", data[i]);
		if((i % 8) == 7)
			printf("\n");
	}
	printf("\n");
}

void hexDumpWords(const BUInt32* data, int num){
	hexDumpW(data, num, 0);
}

void hexDumpWordsOffset(const BUInt32* data, int num){
	hexDumpW(data, num, 1);
}

void setDebugLevel(int level){
	debugLevel = level;
}

int getDebugLevel(){
	return debugLevel;
}

int getThreadId(){
	return syscall(SYS_gettid);
}

void threadLog(int alsoSyslog, const char* fmt, ...){
	char		tstr[64];
	char		format[4096];
	struct timeval	tv;
	struct tm	tm;
	va_list		ap;

	gettimeofday(&tv, 0);
	localtime_r(&tv.tv_sec, &tm);
	strftime(tstr, sizeof(tstr), "%H:%M:%S", &tm);
	// The caller's format is appended to the prefix, and the arguments are applied to the combined
	// text; the prefix holds only digits, colons and fixed words, so it adds no conversion.
	snprintf(format, sizeof(format), "%s.%3.3ld: Thread(%d) %s", tstr, long(tv.tv_usec / 1000), getThreadId(), fmt);

	va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	vfprintf(stderr, format, ap);
	va_end(ap);
	if(alsoSyslog){
		// vfprintf has used up the list, so it is started again before vsyslog reads it.
		va_start(ap, fmt);
		vsyslog(LOG_DEBUG, format, ap);
		va_end(ap);
	}
#pragma GCC diagnostic pop
}

int backtraceString(char* buf, int size, const char* heading){
	void*	frames[100];
	int	n;
	int	len = 0;

	// With no buffer or no room, nothing is written and 0 is returned.
	if(!buf || size <= 0)
		return 0;
	buf[0] = 0;

	// Appends s, cut to leave room for the NUL; once the buffer is full, later calls add nothing
	// but keep it terminated.
	auto add = [&](const char* s){
		int	l = strlen(s);

		if(l > size - 1 - len)
			l = size - 1 - len;
		memcpy(buf + len, s, l);
		len += l;
		buf[len] = 0;
	};

	if(heading)
		add(heading);

	n = backtrace(frames, 100);
	// When backtrace_symbols returns null, each frame is shown as "?".
	char**	symbols = backtrace_symbols(frames, n);

	for(int i = 0; i < n; i++){
		add(symbols ? symbols[i] : "?");
		add("\n");
	}
	free(symbols);
	return len;
}

void backtracePrint(const char* heading){
	std::vector<char>	buf(65536);
	int			len = backtraceString(buf.data(), buf.size(), heading);

	if(write(1, buf.data(), len) < 0){
		// Nothing to report a failed diagnostic to.
	}
}

int backtraceFile(const char* path, const char* heading){
	std::vector<char>	buf(65536);
	int			fd;

	if((fd = open(path, O_RDWR | O_CREAT | O_APPEND, 0666)) < 0)
		return fd;

	int	len = backtraceString(buf.data(), buf.size(), heading);
	int	r = write(fd, buf.data(), len);

	close(fd);
	// A short write gives -1, not only a failed open.
	return (r == len) ? 0 : -1;
}

void backtraceSyslog(const char* heading){
	std::vector<char>	buf(65536);

	backtraceString(buf.data(), buf.size(), heading);
	// Passed through "%s", so a '%' in the backtrace is not read as a conversion.
	syslog(LOG_ERR, "%s", buf.data());
}
