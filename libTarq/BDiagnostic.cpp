/*******************************************************************************
 *	BDiagnostic.cpp	Where the libraries' own diagnostic texts go
 *******************************************************************************
 */
#include "BDiagnostic.h"
#include <stdarg.h>
#include <stdio.h>
#include <mutex>
#include <vector>

namespace {

struct Sink {
	std::mutex	lock;
	BDiagnosticSink	sink;
};

// Never destroyed: a library thread may still report while the process exits.
Sink& theSink(){
	static Sink*	s = new Sink;
	return *s;
}

void defaultSink(BDiagnosticStream stream, const char* text){
	FILE*	f = (stream == BDiagnosticErr) ? stderr : stdout;

	fputs(text, f);
	fflush(f);
}

}

void bDiagnosticSinkSet(BDiagnosticSink sink){
	Sink&				s = theSink();
	std::lock_guard<std::mutex>	lock(s.lock);

	s.sink = std::move(sink);
}

void bDiagnostic(BDiagnosticStream stream, const char* text){
	Sink&				s = theSink();
	std::lock_guard<std::mutex>	lock(s.lock);

	if(!text)
		return;
	if(!s.sink){
		defaultSink(stream, text);
		return;
	}
	try {
		s.sink(stream, text);
	}
	catch(...){
		// Nothing may leave the library; the text is lost with the sink's failure.
	}
}

void bDiagnosticPrintf(BDiagnosticStream stream, const char* format, ...){
	char			buf[512];
	va_list			ap;
	int			n;

	va_start(ap, format);
	n = vsnprintf(buf, sizeof(buf), format, ap);
	va_end(ap);
	if(n < 0)
		return;
	if(size_t(n) < sizeof(buf)){
		bDiagnostic(stream, buf);
		return;
	}

	std::vector<char>	big(size_t(n) + 1);

	va_start(ap, format);
	vsnprintf(big.data(), big.size(), format, ap);
	va_end(ap);
	bDiagnostic(stream, big.data());
}
