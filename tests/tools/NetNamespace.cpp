/*******************************************************************************
 *	NetNamespace.cpp	A private network namespace for tests that use multicast
 *******************************************************************************
 */
#include "NetNamespace.h"
#include <sched.h>
#include <unistd.h>
#include <fcntl.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <mutex>

namespace {

std::string sysError(const char* what){
	return std::string(what) + ": " + strerror(errno);
}

bool writeFile(const char* path, const std::string& text){
	int	fd = open(path, O_WRONLY);

	if(fd < 0)
		return false;
	bool	ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
	close(fd);
	return ok;
}

bool enter(std::string& why){
	uid_t	uid = getuid();
	gid_t	gid = getgid();

	// A plain unshare needs privilege. Otherwise a new user namespace maps the caller's own uid
	// and gid to 0 inside, which allows the network namespace and the ioctls below.
	if(unshare(CLONE_NEWNET) < 0){
		// Not privileged: a user namespace makes us root inside (needs a single-threaded process).
		if(unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0){
			why = sysError("unshare(CLONE_NEWNET) not permitted, and unshare(CLONE_NEWUSER|CLONE_NEWNET) failed");
			return false;
		}
		// The kernel refuses an unprivileged gid_map until setgroups is denied, so this must come
		// first. Its result is not checked.
		writeFile("/proc/self/setgroups", "deny");
		if(!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
			!writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")){
			why = sysError("user namespace id maps cannot be written");
			return false;
		}
	}

	int	s = socket(AF_INET, SOCK_DGRAM, 0);
	if(s < 0){
		why = sysError("socket in new namespace");
		return false;
	}

	struct ifreq	ifr;
	memset(&ifr, 0, sizeof(ifr));
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	// The comma expression reads the flags, adds UP and RUNNING, and writes them back. The
	// loopback interface of a new namespace starts down.
	if(ioctl(s, SIOCGIFFLAGS, &ifr) < 0 || (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ioctl(s, SIOCSIFFLAGS, &ifr) < 0)){
		why = sysError("loopback cannot be brought up");
		close(s);
		return false;
	}

	struct rtentry		rt;
	struct sockaddr_in*	a;
	char			dev[] = "lo";

	memset(&rt, 0, sizeof(rt));
	a = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = inet_addr("224.0.0.0");
	a = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = inet_addr("240.0.0.0");
	a = reinterpret_cast<sockaddr_in*>(&rt.rt_gateway);
	a->sin_family = AF_INET;
	rt.rt_flags = RTF_UP;
	rt.rt_dev = dev;
	if(ioctl(s, SIOCADDRT, &rt) < 0 && errno != EEXIST){
		why = sysError("multicast route 224.0.0.0/4 on lo cannot be added");
		close(s);
		return false;
	}
	close(s);
	return true;
}

}

bool netNamespaceEnter(std::string& why){
	static std::once_flag	once;
	static bool		ok = false;
	static std::string	reason;

	// The result is kept and returned by every later call without entering again, even when the
	// call comes from a different thread.
	std::call_once(once, []{ ok = enter(reason); });
	why = reason;
	return ok;
}
