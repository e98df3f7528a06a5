#!/bin/sh
# Runs a command in a network namespace of its own when the system allows one
# (loopback up, multicast routed to it), so that the tests' simulated units and
# multicast queries stay private; otherwise runs it as it is.
# Sets KALTRION_TEST_NETNS=1 inside the namespace.
if [ -z "$KALTRION_TEST_NETNS" ] && command -v ip >/dev/null; then
	for flags in "-n" "-rn"; do
		if unshare $flags true 2>/dev/null; then
			KALTRION_TEST_NETNS=1 exec unshare $flags sh -c \
				'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' netns "$@"
		fi
	done
fi
exec "$@"
