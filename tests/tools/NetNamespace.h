/*******************************************************************************
 *	NetNamespace.h	A private network namespace for tests that use multicast
 *******************************************************************************
 *
 * netNamespaceEnter() moves the calling thread into a new network namespace of
 * its own (as root, or through a new user namespace when allowed) with the
 * loopback interface up and the multicast route 224.0.0.0/4 on it. Threads and
 * child processes created afterwards by that thread live in it too. Tests call
 * it from the test's own thread before creating any socket, and skip (with the
 * reason) when it fails: multicast never reaches the real network.
 *
 * Repeated calls in one process enter the namespace once and return the first
 * result.
 */
#ifndef NetNamespace_h
#define NetNamespace_h

#include <string>

/// True when the thread now runs in a private namespace; otherwise why tells why.
bool	netNamespaceEnter(std::string& why);

#endif
