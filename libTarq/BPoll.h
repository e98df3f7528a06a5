/*******************************************************************************
 *	BPoll.h	A set of descriptors to wait on with poll
 *******************************************************************************
 *
 * Ready descriptors are handed out round-robin, so a busy descriptor cannot
 * starve the others. A BPoll belongs to one thread (transports build one per
 * wait, so a set of up to BPollLocal descriptors is kept inside the object
 * and allocates nothing). A signal during the wait does not end it: the poll
 * is repeated with the time left.
 */
#ifndef BPoll_h
#define BPoll_h

#include "BTypes.h"
#include "BError.h"
#include <poll.h>

class BPoll {
public:
			BPoll();
			~BPoll();
			BPoll(const BPoll&) = delete;
	BPoll&		operator=(const BPoll&) = delete;

	void		append(int fd, int events = POLLIN);
	void		delFd(int fd);			///< First entry with fd; resets the round-robin position
	void		clear();
	int		getPollFdsNum() const { return ofdsNum; }
	struct pollfd*	getPollFds() const { return ofdsNum ? ofds : 0; }	///< Null when empty

	/// Wait up to timeoutUs (rounded down to ms; negative: no limit) for a
	/// ready descriptor. Failure: negative errno with the system's text and
	/// fd = that number; nothing ready: -110 "Timeout" and fd = -110.
	/// Blocks for the time-out; a cancellation point.
	BError		doPollEvents(int& fd, int& events, int timeoutUs);
	BError		doPoll(int& fd, int timeoutUs);

private:
	enum { BPollLocal = 4 };

	int		nextFd(int i) const;

	int		ofdsNum;
	int		ofdsMax;			///< Entries ofds has room for
	struct pollfd*	ofds;				///< olocal, or a heap array when more are needed
	int		ofdsNext;
	struct pollfd	olocal[BPollLocal];
};

#endif
