/*******************************************************************************
 *	DataFileCsvRows.cpp	csv rows formatted on worker threads, kept in order
 *******************************************************************************
 */
#include "DataFileCsvRows.h"
#include "BFormatFixed.h"
#include <string.h>

size_t csvFormatRows(char* out, const BFloat32* values, BUInt numValues, BUInt numRows){
	char*	p = out;

	for(BUInt r = 0; r < numRows; r++){
		const BFloat32*	v = values + size_t(r) * numValues;

		for(BUInt c = 0; c < numValues; c++){
			if(c)
				*p++ = ',';
			p += formatFixed6f(p, v[c]);
		}
		*p++ = '\n';
	}
	return p - out;
}

DataFileCsvRows::DataFileCsvRows(BUInt workers, BUInt numValues, BUInt batchValues)
	: onumValues(numValues ? numValues : 1), ofill(0), ofilling(false), ooldest(0), ocount(0), onextWork(0),
	owriterWaits(false), ostop(false){
	orowsPerBatch = batchValues / onumValues;
	if(orowsPerBatch < 1)
		orowsPerBatch = 1;
	if(workers < 1)
		workers = 1;

	// Two batches a worker keep every worker busy while the writer writes.
	// Text: room for about 15 bytes a value, grown by a worker when needed.
	try {
		obatches.resize(2 * workers + 1);
		for(auto& b : obatches){
			b.values.resize(size_t(orowsPerBatch) * onumValues);
			b.text.resize(size_t(orowsPerBatch) * onumValues * 15 + 1);
		}
		for(BUInt w = 0; w < workers; w++)
			oworkers.emplace_back(&DataFileCsvRows::work, this);
	}
	catch(...){
		// Memory or threads refused: what started runs; with no worker the
		// owner formats by itself.
	}
}

DataFileCsvRows::~DataFileCsvRows(){
	{
		std::lock_guard<std::mutex>	lock(olock);
		ostop = true;
	}
	owork.notify_all();
	for(auto& t : oworkers)
		t.join();
}

BUInt DataFileCsvRows::put(const BFloat32* values, BUInt numRows){
	BUInt	taken = 0;

	while(taken < numRows){
		Batch&	b = obatches[ofill];

		if(!ofilling){
			// The batch at ofill is free unless every batch is queued.
			if(ocount == obatches.size())
				break;
			ofilling = true;
			b.rows = 0;
		}

		BUInt	n = orowsPerBatch - b.rows;

		if(n > numRows - taken)
			n = numRows - taken;
		memcpy(b.values.data() + size_t(b.rows) * onumValues, values + size_t(taken) * onumValues, size_t(n) * onumValues * sizeof(BFloat32));
		b.rows += n;
		taken += n;
		if(b.rows == orowsPerBatch)
			submit();
	}
	return taken;
}

void DataFileCsvRows::submit(){
	if(!ofilling || (obatches[ofill].rows == 0))
		return;
	{
		std::lock_guard<std::mutex>	lock(olock);
		obatches[ofill].state = Queued;
	}
	ofilling = false;
	ocount++;
	ofill = (ofill + 1) % obatches.size();
	owork.notify_one();
}

Bool DataFileCsvRows::oldestReady(const char*& text, size_t& length, Bool& whole){
	std::lock_guard<std::mutex>	lock(olock);
	Batch&				b = obatches[ooldest];

	if(!ocount || (b.state != Done))
		return false;
	text = b.text.data();
	length = b.length;
	whole = b.whole;
	return true;
}

Bool DataFileCsvRows::waitOldest(const char*& text, size_t& length, Bool& whole){
	std::unique_lock<std::mutex>	lock(olock);
	Batch&				b = obatches[ooldest];

	if(!ocount)
		return false;
	owriterWaits = true;
	odone.wait(lock, [&]{ return b.state == Done; });
	owriterWaits = false;
	text = b.text.data();
	length = b.length;
	whole = b.whole;
	return true;
}

void DataFileCsvRows::release(){
	if(!ocount)
		return;
	{
		std::lock_guard<std::mutex>	lock(olock);
		obatches[ooldest].state = Free;
	}
	ooldest = (ooldest + 1) % obatches.size();
	ocount--;
}

void DataFileCsvRows::work(){
	std::unique_lock<std::mutex>	lock(olock);

	for(;;){
		owork.wait(lock, [&]{ return ostop || (obatches[onextWork].state == Queued); });
		if(ostop)
			return;

		// Batches are taken in the order they were queued.
		Batch&	b = obatches[onextWork];

		b.state = Formatting;
		onextWork = (onextWork + 1) % obatches.size();
		lock.unlock();

		const size_t	rowMax = size_t(onumValues) * csvValueMax + 1;
		size_t		length = 0;
		BUInt		row = 0;

		// Rows are formatted in runs that surely fit the text buffer; it grows
		// (by half) only when not even one more row surely fits.
		while(row < b.rows){
			BUInt	n = BUInt((b.text.size() - length) / rowMax);

			if(n == 0){
				try {
					b.text.resize(b.text.size() + ((b.text.size() / 2 > rowMax) ? b.text.size() / 2 : rowMax));
				}
				catch(...){
					// No memory for the text: the writer reports the rows lost.
					break;
				}
				continue;
			}
			if(n > b.rows - row)
				n = b.rows - row;
			length += csvFormatRows(b.text.data() + length, b.values.data() + size_t(row) * onumValues, onumValues, n);
			row += n;
		}

		lock.lock();
		b.length = length;
		b.whole = (row == b.rows);
		b.state = Done;
		if(owriterWaits)
			odone.notify_one();
	}
}
