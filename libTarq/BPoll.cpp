/*******************************************************************************
 *	BPoll.cpp	A set of descriptors to wait on with poll
 *******************************************************************************
 */
#include "BPoll.h"
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <time.h>

namespace {
long long monotonicUs(){
	timespec	t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}
}

BPoll::BPoll() : ofdsNum(0), ofds(0), ofdsNext(0){
}

BPoll::~BPoll(){
	clear();
}

void BPoll::append(int fd, int events){
	struct pollfd*	fds = static_cast<struct pollfd*>(realloc(ofds, (ofdsNum + 1) * sizeof(struct pollfd)));

	if(!fds)
		return;
	ofds = fds;
	ofds[ofdsNum].fd = fd;
	ofds[ofdsNum].events = events;
	ofds[ofdsNum].revents = 0;
	ofdsNum++;
}

void BPoll::delFd(int fd){
	for(int i = 0; i < ofdsNum; i++){
		if(ofds[i].fd == fd){
			memmove(&ofds[i], &ofds[i + 1], (ofdsNum - i - 1) * sizeof(struct pollfd));
			ofdsNum--;
			ofdsNext = 0;
			if(ofdsNum == 0){
				free(ofds);
				ofds = 0;
			}
			return;
		}
	}
}

void BPoll::clear(){
	free(ofds);
	ofds = 0;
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
	int		timeoutMs = (timeoutUs < 0) ? -1 : (timeoutUs / 1000);
	long long	deadlineUs = 0;
	int		r;

	events = 0;
	if(timeoutMs > 0)
		deadlineUs = monotonicUs() + timeoutMs * 1000LL;

	for(;;){
		r = poll(ofds, ofdsNum, timeoutMs);
		if((r >= 0) || (errno != EINTR))
			break;

		// Interrupted by a signal: poll again for the time that is left.
		if(timeoutMs > 0){
			long long	left = deadlineUs - monotonicUs();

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

	for(int n = 0, i = (ofdsNext < ofdsNum ? ofdsNext : 0); n < ofdsNum; n++, i = nextFd(i)){
		if(ofds[i].revents){
			fd = ofds[i].fd;
			events = ofds[i].revents;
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
