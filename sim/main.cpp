/*******************************************************************************
 *	main.cpp	kaltrion-sim: the simulated unit program
 *******************************************************************************
 */
#include "SimUnit.h"
#include "SimMdns.h"
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <stdio.h>

int main(int argc, char** argv){
	SimOptions	options;
	BError		err;
	sigset_t	signals;
	int		sig = 0;
	Bool		mdns = false;
	SimMdns		responder;

	// --mdns: answer the hosts' multicast DNS query as a unit does.
	for(int a = 1; a < argc; a++){
		if(!strcmp(argv[a], "--mdns")){
			mdns = true;
			for(int b = a; b < argc; b++)
				argv[b] = argv[b + 1];
			argc--;
			break;
		}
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

	// SIGINT and SIGTERM are taken by sigwait below; every thread inherits the mask.
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &signals, 0);
	signal(SIGPIPE, SIG_IGN);

	SimUnit unit(options);
	if((err = unit.start())){
		fprintf(stderr, "kaltrion-sim: %s\n", err.getString().retStr());
		return 1;
	}
	if(mdns && options.tcp){
		SimMdns::Config	config;
		BString		address = unit.tcpAddress();

		config.serialNumber = options.serialNumber;
		config.address = ntohl(inet_addr(options.address.c_str()));
		config.port = BUInt16(atoi(address.retStr() + address.findReverse(':') + 1));
		if((err = responder.start(config))){
			fprintf(stderr, "kaltrion-sim: %s\n", err.getString().retStr());
			unit.stop();
			return 1;
		}
		printf("mdns _kaltrion._tcp.local.\n");
	}
	if(options.tcp)
		printf("tcp %s\n", unit.tcpAddress().retStr());
	if(options.pty)
		printf("pty %s\n", unit.ptyPath().retStr());
	fflush(stdout);

	sigwait(&signals, &sig);
	responder.stop();
	unit.stop();
	return 0;
}
