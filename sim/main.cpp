/*******************************************************************************
 *	main.cpp	kaltrion-sim: the simulated unit program
 *******************************************************************************
 */
#include "SimUnit.h"
#include "SimMdns.h"
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const unsigned	unitsMax = 255;

// Takes the option name (without an argument) out of argv: true when it was there.
bool takeFlag(int& argc, char** argv, const char* name){
	for(int a = 1; a < argc; a++){
		if(!strcmp(argv[a], name)){
			for(int b = a; b < argc; b++)
				argv[b] = argv[b + 1];
			argc--;
			return true;
		}
	}
	return false;
}

// Takes "name N" out of argv into value (1 to max). Returns false with a text
// in why when the number is bad; value is left alone when the option is absent.
bool takeCount(int& argc, char** argv, const char* name, unsigned max, unsigned& value, std::string& why){
	for(int a = 1; a < argc; a++){
		if(strcmp(argv[a], name))
			continue;

		char*		end = 0;
		unsigned long	n;

		errno = 0;
		n = (a + 1 < argc) ? strtoul(argv[a + 1], &end, 10) : 0;
		if((a + 1 >= argc) || errno || !end || *end || !*argv[a + 1] || (n < 1) || (n > max)){
			why = std::string("kaltrion-sim: ") + name + " needs a number from 1 to " + std::to_string(max);
			return false;
		}
		value = unsigned(n);
		for(int b = a; b + 2 <= argc; b++)
			argv[b] = argv[b + 2];
		argc -= 2;
		return true;
	}
	return true;
}

// The serial number of unit i of several: the digits at the end of the first
// one's count up (keeping their width), or the number is appended.
std::string unitSerial(const std::string& first, unsigned i){
	size_t			digits = first.size();
	unsigned long long	n = 0;
	std::string		num;

	if(!i)
		return first;
	while((digits > 0) && (first[digits - 1] >= '0') && (first[digits - 1] <= '9'))
		digits--;
	if(first.size() - digits > 18)
		digits = first.size() - 18;
	if(digits < first.size())
		n = strtoull(first.c_str() + digits, 0, 10);
	num = std::to_string(n + i);
	while(num.size() < first.size() - digits)
		num = "0" + num;
	return first.substr(0, digits) + num;
}

}

int main(int argc, char** argv){
	SimOptions		options;
	BError			err;
	sigset_t		signals;
	int			sig = 0;
	unsigned		units = 1;
	std::string		why;
	in_addr			base;

	// --mdns: answer the hosts' multicast DNS query as a unit does.
	// --units N: serve N units from this process, each as a unit of its own.
	Bool	mdns = takeFlag(argc, argv, "--mdns");

	if(!takeCount(argc, argv, "--units", unitsMax, units, why)){
		fprintf(stderr, "%s\n", why.c_str());
		fputs(simUsage(), stderr);
		return 1;
	}

	if((err = simParseArgs(argc, argv, options))){
		if(err.getString() == "help"){
			fputs(simUsage(), stdout);
			return 0;
		}
		fprintf(stderr, "%s\n", err.getString().retStr());
		fputs(simUsage(), stderr);
		return 1;
	}

	// Unit i listens on the address i after the first: all within 127.0.0.0/8.
	if((inet_pton(AF_INET, options.address.c_str(), &base) != 1) || (((ntohl(base.s_addr) + units - 1) >> 24) != 127)){
		fprintf(stderr, "kaltrion-sim: the %u addresses from %s do not all lie in 127.0.0.0/8\n", units, options.address.c_str());
		return 1;
	}

	// SIGINT and SIGTERM are taken by sigwait below; every thread inherits the mask.
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &signals, 0);
	signal(SIGPIPE, SIG_IGN);

	SimSync					sync;		///< The units' shared sync lines
	std::vector<std::unique_ptr<SimUnit>>	sims;
	std::vector<std::unique_ptr<SimMdns>>	responders;
	std::string				lines;

	auto stopAll = [&](){
		for(auto& r : responders)
			r->stop();
		for(auto& s : sims)
			s->stop();
	};

	for(unsigned i = 0; i < units; i++){
		SimOptions	o = options;
		in_addr		a;
		char		text[INET_ADDRSTRLEN];

		a.s_addr = htonl(ntohl(base.s_addr) + i);
		inet_ntop(AF_INET, &a, text, sizeof(text));
		o.address = text;
		o.serialNumber = unitSerial(options.serialNumber, i);

		sims.emplace_back(new SimUnit(o));
		SimUnit&	unit = *sims.back();

		if(units > 1){
			unit.setSync(&sync);
			sync.add(&unit);
		}

		if((err = unit.start())){
			fprintf(stderr, "kaltrion-sim: %s\n", err.getString().retStr());
			stopAll();
			return 1;
		}
		if(mdns && o.tcp){
			SimMdns::Config	config;
			BString		address = unit.tcpAddress();

			if(i){
				config.instance += "-" + std::to_string(i + 1);
				config.host += "-" + std::to_string(i + 1);
			}
			config.serialNumber = o.serialNumber;
			config.address = ntohl(a.s_addr);
			config.port = BUInt16(atoi(address.retStr() + address.findReverse(':') + 1));
			responders.emplace_back(new SimMdns());
			if((err = responders.back()->start(config))){
				fprintf(stderr, "kaltrion-sim: %s\n", err.getString().retStr());
				stopAll();
				return 1;
			}
			lines += "mdns _kaltrion._tcp.local.\n";
		}
		if(o.tcp)
			lines += std::string("tcp ") + unit.tcpAddress().retStr() + "\n";
		if(o.pty)
			lines += std::string("pty ") + unit.ptyPath().retStr() + "\n";
	}

	// Ready: every unit serves.
	fputs(lines.c_str(), stdout);
	fflush(stdout);

	sigwait(&signals, &sig);
	stopAll();
	return 0;
}
