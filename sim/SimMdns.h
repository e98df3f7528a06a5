/*******************************************************************************
 *	SimMdns.h	Multicast DNS responder of the simulated unit
 *******************************************************************************
 *
 * Answers the hosts' PTR query for "_kaltrion._tcp.local" the way a unit does:
 * a unicast reply to the querier with the query's id, flags 0x8400, the
 * question, one PTR answer and the additional records SRV, TXT
 * ("serialnumber=<serial>") and A. Other queries are ignored.
 *
 * Threads: start and stop are called by the owner's thread; the responder runs
 * in a thread of its own that stop joins (within about 200 ms). answered() may be
 * read from any thread.
 */
#ifndef SimMdns_h
#define SimMdns_h

#include "BError.h"
#include <atomic>
#include <string>
#include <thread>
#include <stdint.h>

class SimMdns {
public:
	struct Config {
		std::string	instance = "kaltrion-sim";		///< Service instance label
		std::string	host = "kaltrion-sim";			///< Host label; the target is <host>.local
		std::string	serialNumber = "SIM0001";		///< Value of the "serialnumber" TXT key
		uint32_t	address = 0;				///< IPv4 address (host order) for the A record; 0: the local address that routes to the querier
		uint16_t	port = 40358;				///< Port of the SRV record
		uint16_t	listenPort = 5353;			///< UDP port the responder listens on
	};

			SimMdns();
			~SimMdns();

	/// Binds the listen port (sharing it with other responders), joins
	/// 224.0.0.251 and starts the responder thread. Returns "SimMdns::start: ..."
	/// errors of the socket calls. Does not block beyond those calls.
	BError		start(const Config& config);

	/// Stops the responder thread and closes the socket. Blocks until the
	/// thread has ended (at most about 200 ms).
	void		stop();

	/// Number of queries answered so far.
	unsigned int	answered() const { return oanswered; }

	/// Builds the reply to the query datagram q (n bytes) from addressHostOrder.
	/// Returns the reply's length, 0 when q is not a well-formed PTR query for
	/// "_kaltrion._tcp.local". reply must hold 512 bytes.
	static unsigned int	buildReply(const Config& config, uint32_t addressHostOrder, const uint8_t* q, unsigned int n, uint8_t* reply);

private:
	void		run();

	Config			oconfig;
	int			ofd;
	std::thread		othread;
	std::atomic<bool>	ostop;
	std::atomic<unsigned int> oanswered;
};

#endif
