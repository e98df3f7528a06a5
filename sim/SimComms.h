/*******************************************************************************
 *	SimComms.h	Byte transport over a file descriptor (socket or pty)
 *******************************************************************************
 *
 * SimComms is the simulated unit's BComms: it reads and writes a connected
 * socket or the master side of a pseudo-terminal. It owns the descriptor and
 * closes it when destroyed.
 *
 * Threads: one thread reads (wait, readAvailable, read) while others write
 * (the packet layer serialises writes under its transmit lock). disconnect()
 * may be called from any thread: it wakes a reader blocked in wait() or
 * read(), which then fail, and makes later operations fail. The descriptor is
 * closed only by the destructor, when no thread is inside an operation.
 *
 * Fault injection (tests): setStrayBytes(n) writes n zero bytes before every
 * packet head; setTruncateReply(cmd) sends the reply to call cmd 8 bytes short
 * (with a length field that says so); setLongErrorText(cmd) fills the whole
 * 32-byte text field of an error reply to call cmd, leaving no NUL.
 *
 * setReplyHook(hook): the hook is called in the writing thread just before a
 * reply leaves, with the call id and the error number the reply carries (the
 * call log of the simulated unit is written there, so that a host that has
 * its reply finds the call logged). Set it before any thread uses the object.
 */
#ifndef SimComms_h
#define SimComms_h

#include "BComms.h"
#include "BString.h"
#include <atomic>
#include <functional>

class SimComms : public BComms {
public:
	/// fd: a connected socket (isSocket) or a pty master; owned from now on.
			SimComms(int fd, Bool isSocket);
			~SimComms();

	/// A client connection to host:port over TCP (for tests and tools). On
	/// failure the result is the connect error and no object is made.
	static BError	connectTcp(const BString& host, BUInt port, SimComms*& comms);

	BError		disconnect();
	BError		write(const void* data, BUInt nBytes, BUInt& nWritten);
	BError		writeChunks(const BDataChunk* chunks, BUInt nChunks, BUInt& nWritten);
	BUInt		readAvailable();
	/// Delivers all nBytes, waiting up to the transport's time-out.
	BError		read(void* data, BUInt nBytes, BUInt& nRead);
	BError		wait(BUInt eventSet, BTimeout timeout, BUInt count);

	int		fd() const { return ofd; }
	void		setStrayBytes(BUInt n){ ostray = n; }
	void		setTruncateReply(BUInt16 cmd){ otruncate = cmd; }
	void		setLongErrorText(BUInt16 cmd){ olongError = cmd; }
	void		setReplyHook(std::function<void(BUInt16 cmd, BInt16 number)> hook){ oreplyHook = hook; }

private:
	BError		pollIn(BTimeout timeout);
	BError		writeRaw(const void* data, BUInt nBytes);

	int		ofd;
	Bool		oisSocket;
	int		owake[2];		///< Pipe written by disconnect() to wake a reader
	std::atomic<bool> oclosed;
	std::atomic<BUInt> ostray;
	std::atomic<BUInt16> otruncate;
	std::atomic<BUInt16> olongError;
	std::function<void(BUInt16, BInt16)> oreplyHook;
};

#endif
