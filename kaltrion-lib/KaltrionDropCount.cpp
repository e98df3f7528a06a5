/*******************************************************************************
 *	KaltrionDropCount.cpp	Data blocks dropped as malformed, counted by reason
 *******************************************************************************
 */
#include "KaltrionDropCount.h"
#include "BDiagnostic.h"

namespace KaltrionApi {

KaltrionDropCount::KaltrionDropCount(){
	restart();
}

const char* KaltrionDropCount::text(Reason reason){
	switch(reason){
	case ReasonChannels:	return "KaltrionUnit::sendDataServe: invalid number of channels in block, ignoring block";
	case ReasonSamples:	return "KaltrionUnit::sendDataServe: invalid number of samples in block, ignoring block";
	case ReasonNoChannels:	return "KaltrionUnits::sendDataQueue: No channels configured, ignoring";
	case ReasonSizes:	return "KaltrionUnits::sendDataQueue: DataBlock sizes wrong, ignoring";
	case ReasonLate:	return "KaltrionUnits::sendDataQueue: DataBlock sequence already passed on, ignoring";
	default:		return "";
	}
}

void KaltrionDropCount::add(Reason reason){
	if((reason >= 0) && (reason < ReasonNum))
		ocounts[reason].fetch_add(1, std::memory_order_relaxed);
}

BUInt KaltrionDropCount::total() const {
	BUInt	n = 0;

	for(int r = 0; r < ReasonNum; r++)
		n += ocounts[r].load(std::memory_order_relaxed);
	return n;
}

BUInt KaltrionDropCount::count(Reason reason) const {
	if((reason < 0) || (reason >= ReasonNum))
		return 0;
	return ocounts[reason].load(std::memory_order_relaxed);
}

KaltrionDropCount::Reason KaltrionDropCount::mostFrequent() const {
	Reason	most = ReasonNum;
	BUInt	n = 0;

	for(int r = 0; r < ReasonNum; r++){
		BUInt	c = ocounts[r].load(std::memory_order_relaxed);

		if(c > n){
			n = c;
			most = Reason(r);
		}
	}
	return most;
}

void KaltrionDropCount::report(){
	for(int r = 0; r < ReasonNum; r++){
		BUInt	n = ocounts[r].load();

		if(n && (oreported[r].exchange(n) != n))
			bDiagnosticPrintf(BDiagnosticOut, "%s (%u block%s)\n", text(Reason(r)), n, (n == 1) ? "" : "s");
	}
}

void KaltrionDropCount::restart(){
	for(int r = 0; r < ReasonNum; r++){
		ocounts[r] = 0;
		oreported[r] = 0;
	}
}

}
