#!/usr/bin/python3
# An independent multicast DNS responder for discovery tests: publishes a
# "_kaltrion._tcp.local." service with the TXT key "serialnumber" using
# python3-zeroconf. Run only inside a private network namespace.
# Usage: mdns_zeroconf_unit.py SERIAL ADDRESS PORT [INSTANCE]
# Prints "ready" once the service is registered, then serves until stdin closes.
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    serial, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    instance = sys.argv[4] if len(sys.argv) > 4 else "Kaltrion " + serial
    info = ServiceInfo(
        "_kaltrion._tcp.local.",
        instance + "._kaltrion._tcp.local.",
        addresses=[socket.inet_aton(address)],
        port=port,
        properties={"serialnumber": serial},
        server="kaltrion-" + serial.lower() + ".local.",
    )
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    zc.register_service(info, allow_name_change=False)
    print("ready", flush=True)
    sys.stdin.read()
    zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
