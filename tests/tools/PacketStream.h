/*******************************************************************************
 *	PacketStream.h	Numbered packets for transport tests
 *******************************************************************************
 *
 * packetStream() frames count packets with VrexPeer's byte tables: packet k
 * (from first) is a one-way request (cmd 31) whose payload starts with k as
 * 4 little-endian bytes, then bytes that depend on k and their place, so a
 * byte lost, doubled or moved is seen.
 *
 * readPacketStream() takes such a stream from a transport the way a unit's
 * receive thread does: wait for any byte, then while readAvailable() is not
 * 0 read a 16-byte head and the payload its length gives, each with one
 * read(). It checks every byte and that each read() delivered the whole
 * count, and fails with the first difference.
 */
#ifndef PacketStream_h
#define PacketStream_h

#include "BComms.h"
#include "VrexPeer.h"
#include <gtest/gtest.h>

/// The bytes of packets first .. first + count - 1, each 16 + payloadSize
/// bytes (payloadSize at least 4).
VrexBytes	packetStream(unsigned first, unsigned count, unsigned payloadSize);

/// Reads and checks packets first .. first + count - 1; each wait for data is
/// bounded by timeout (µs).
::testing::AssertionResult readPacketStream(BComms& comms, unsigned first, unsigned count, unsigned payloadSize, BTimeout timeout = 10000000);

#endif
