/*******************************************************************************
 *	BPoll.cpp	A set of descriptors to wait on with poll
 *******************************************************************************
 */
#include "BPoll.h"
#include "BTask.h"
#include <stdlib.h>
#include <string.h>
#include <errno.h>

// Starts on the inline olocal array of BPollLocal (4) entries, so small sets never touch the heap;
// clear() returns to the same state.
BPoll::BPoll() : ofdsNum(0), ofdsMax(BPollLocal), ofds(olocal), ofdsNext(0){
}

BPoll::~BPoll(){
	clear();
}

void BPoll::append(int fd, int events){
	// A full array doubles (4, 8, 16...). If malloc fails the descriptor is silently not added and
	// the old array stays.
	if(ofdsNum == ofdsMax){
		struct pollfd*	fds = static_cast<struct pollfd*>(malloc(2 * ofdsMax * sizeof(struct pollfd)));

		if(!fds)
			return;
		memcpy(fds, ofds, ofdsNum * sizeof(struct pollfd));
		// olocal is part of the object and must never be passed to free.
		if(ofds != olocal)
			free(ofds);
		ofds = fds;
		ofdsMax *= 2;
	}
	ofds[ofdsNum].fd = fd;
	ofds[ofdsNum].events = events;
	ofds[ofdsNum].revents = 0;
	ofdsNum++;
}

void BPoll::delFd(int fd){
	for(int i = 0; i < ofdsNum; i++){
		if(ofds[i].fd == fd){
			// Later entries shift down one place, keeping their order; since indices move, the
			// round-robin position restarts at 0.
			memmove(&ofds[i], &ofds[i + 1], (ofdsNum - i - 1) * sizeof(struct pollfd));
			ofdsNum--;
			ofdsNext = 0;
			return;
		}
	}
}

void BPoll::clear(){
	if(ofds != olocal)
		free(ofds);
	ofds = olocal;
	ofdsMax = BPollLocal;
	ofdsNum = 0;
	ofdsNext = 0;
}

int BPoll::nextFd(int i) const {
	i++;
	if(i >= ofdsNum)
		i = 0;
	return i;
}

BError BPoll::doPollEvents(int& fd, int& events, int timeoutUs){
	// Rounded down: 1500 µs gives 1 ms, and 999 µs gives 0, a poll that returns at once.
	int		timeoutMs = (timeoutUs < 0) ? -1 : (timeoutUs / 1000);
	long long	deadlineUs = 0;
	int		r;

	events = 0;
	if(timeoutMs > 0)
		deadlineUs = (long long)bMonotonicUs() + timeoutMs * 1000LL;

	for(;;){
		r = poll(ofds, ofdsNum, timeoutMs);
		if((r >= 0) || (errno != EINTR))
			break;

		// Interrupted by a signal: poll again for the time that is left.
		if(timeoutMs > 0){
			long long	left = deadlineUs - (long long)bMonotonicUs();

			// The remainder is rounded up, so 1500 µs left becomes 2 ms and the retry never ends
			// before the deadline.
			timeoutMs = (left <= 0) ? 0 : (int)((left + 999) / 1000);
		}
	}

	if(r < 0){
		int	e = errno;

		fd = -e;
		return BError(-e, strerror(e));
	}
	if(r == 0){
		fd = -110;
		return BError(-110, "Timeout");
	}

	// The search starts at ofdsNext and wraps around, so with 3 entries and ofdsNext 2 it checks
	// 2, 0, 1. A position past the end falls back to 0.
	for(int n = 0, i = (ofdsNext < ofdsNum ? ofdsNext : 0); n < ofdsNum; n++, i = nextFd(i)){
		if(ofds[i].revents){
			fd = ofds[i].fd;
			events = ofds[i].revents;
			// The next call starts after this entry, so one descriptor that is always ready cannot
			// hide the others.
			ofdsNext = nextFd(i);
			return BError();
		}
	}

	// Not reached: poll reported a ready entry.
	fd = -110;
	return BError(-110, "Timeout");
}

BError BPoll::doPoll(int& fd, int timeoutUs){
	int	events;

	return doPollEvents(fd, events, timeoutUs);
}
