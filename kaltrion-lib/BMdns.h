/*******************************************************************************
 *	BMdns.h	One-shot multicast DNS service browser
 *******************************************************************************
 *
 * BMdns sends one multicast DNS query (PTR, "_kaltrion._tcp.local") and turns
 * every accepted answer into a BMdnsService: the IPv4 address of its A record,
 * the port and host name of its SRV record and the first string of each TXT
 * record. Answers come from the network and are untrusted: parseAnswer never
 * reads outside the datagram, follows at most a bounded number of name
 * compression pointers, and refuses an answer that has no A record.
 *
 * Threads: a browser has no lock and no thread of its own; one thread uses it
 * at a time. findServices blocks that thread for the whole search.
 */
#ifndef BMdns_h
#define BMdns_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BList.h"
#include "BSocket.h"

enum MdnsRecordType {
	MDNS_RECORDTYPE_IGNORE = 0,
	MDNS_RECORDTYPE_A = 1,
	MDNS_RECORDTYPE_PTR = 12,
	MDNS_RECORDTYPE_TXT = 16,
	MDNS_RECORDTYPE_AAAA = 28,
	MDNS_RECORDTYPE_SRV = 33
};

enum MdnsClass {
	MDNS_CLASS_IN = 1
};

/// One answer of a search.
class BMdnsService {
public:
	BString			name;		///< First label of the SRV record's owner name (the instance)
	BSocketAddressINET	address;	///< IPv4 address of the A record, port of the SRV record
	BString			hostname;	///< SRV target as a dotted name ("unit.local.")
	BStringList		extra;		///< First character-string of each TXT record, in record order
};

class BMdns {
public:
	static constexpr BUInt	queryLength = 38;	///< Size of the query datagram
	static constexpr BUInt	answerMaxLength = 1024;	///< Datagrams are received into a buffer of this size
	static constexpr BUInt	searchTimeFactor = 5;	///< A search ends at the latest searchTimeFactor x timeoutMs after its query
	static constexpr BUInt	servicesMax = 1024;	///< At most this many services are kept by one search
	/// Receive buffer asked for: room for a burst of a few thousand answers
	/// (the kernel may grant less: net.core.rmem_max, unless forced).
	static constexpr BUInt	receiveBufferSize = 4u << 20;
	static constexpr BUInt	receiveBatch = 32;	///< Datagrams taken from the socket per system call

			BMdns();
			~BMdns();

	/// Creates the UDP socket, binds it to any address and an ephemeral port, sets
	/// multicast TTL 1 and loopback on and joins 224.0.0.251. Returns the socket
	/// layer's error of the first step that fails. The receive buffer is made
	/// as large as allowed up to receiveBufferSize (no error when the system
	/// grants less). Blocks only in system calls.
	BError		init();

	/// Sends one query to 224.0.0.251:5353 and collects answers whose last
	/// question name equals service (dotted, e.g. "_kaltrion._tcp.local.") until
	/// timeoutMs pass without any datagram. Appends one record per accepted answer
	/// kept, in arrival order (services is not cleared). The silence ends the
	/// search with success; it also ends, with success, searchTimeFactor x
	/// timeoutMs after the query however many datagrams keep arriving. Whatever
	/// has arrived is drained in batches before the next wait, so that a burst of
	/// answers (many units, or a flood) does not overrun the socket's buffer and
	/// hide the answers that come last.
	/// At most servicesMax answers are kept. Beyond that an answer replaces the
	/// latest one of the sender address that holds the most answers, when that
	/// sender holds at least two more than the new answer's sender; otherwise it
	/// is ignored. So a host that floods fake units keeps at most what the
	/// others leave, and a unit answering from its own address is kept.
	/// answersIgnored() then tells how many accepted answers were not kept.
	/// Records are appended also when a socket error ends the search.
	/// Blocks the caller for at least timeoutMs.
	BError		findServices(BString service, BUInt32 timeoutMs, BList<BMdnsService>& services);

	/// Of the last search: accepted answers that were not kept because the
	/// list was full (see findServices).
	BUInt		answersIgnored() const { return oanswersIgnored; }
	/// Of the last search: datagrams that were no accepted answer (another
	/// id, flags or service, malformed, no A record).
	BUInt		answersRefused() const { return oanswersRefused; }

	/// Writes the 38-byte query with transaction id id into query.
	static void	buildQuery(BUInt16 id, BUInt8 query[queryLength]);

	/// Checks one received datagram of size bytes against the query's id and the
	/// service name and fills service from its additional records. Returns true
	/// when the answer is accepted: id equal, flags 0x8400, at least one question
	/// with the last one named service, every record inside the datagram, and an
	/// A record present. Never reads outside data[0 .. size-1].
	static Bool	parseAnswer(const void* data, BUInt size, BUInt16 id, const BString& service, BMdnsService& result);

private:
			BMdns(const BMdns&) = delete;
	BMdns&		operator=(const BMdns&) = delete;

	BSocket		osocket;
	BUInt32		otransactionId;
	BUInt		oanswersIgnored;
	BUInt		oanswersRefused;
};

#endif
