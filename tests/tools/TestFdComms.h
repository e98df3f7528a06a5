/*******************************************************************************
 *	TestFdComms.h	A byte transport over one descriptor, for tests
 *******************************************************************************
 *
 * A BComms over a socketpair end or a connected socket. read() waits up to
 * the transport's time-out (BComms::setTimeout) for each piece. maxRead and
 * maxWrite (0: no limit) cap the bytes moved by one read or write call, so a
 * test can force short reads and short writes.
 *
 * Threads: one thread may read/wait while others write.
 */
#ifndef TestFdComms_h
#define TestFdComms_h

#include "BComms.h"
#include <atomic>

class TestFdComms : public BComms {
public:
			TestFdComms(int fd, unsigned int maxRead = 0, unsigned int maxWrite = 0);
			~TestFdComms();				///< Closes the descriptor

	BError		write(const void* data, BUInt nBytes, BUInt& nWritten) override;
	BError		writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten) override;
	BUInt		readAvailable() override;
	BError		read(void* data, BUInt nBytes, BUInt& nRead) override;
	BError		wait(BUInt eventSet, BTimeout timeout, BUInt count) override;
	BError		disconnect() override;
	Bool		packetMode() override { return opacketModeOn; }
	BError		setPacketMode(Bool on) override { opacketModeOn = on; return BError(); }

	int		fd() const { return ofd; }
	std::atomic<unsigned long> writeCalls{0};	///< Number of write system calls
	std::atomic<bool> failWrites{false};		///< Every write fails with -5 while set

private:
	int		ofd;
	unsigned int	omaxRead;
	unsigned int	omaxWrite;
	Bool		opacketModeOn = false;
};

#endif
