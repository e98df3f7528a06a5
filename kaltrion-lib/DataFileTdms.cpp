/*******************************************************************************
 *	DataFileTdms.cpp	The "tdms" format of DataFile: TDMS 2.0, one segment
 *******************************************************************************
 */
#include "DataFile.h"
#include "BByteBuffer.h"
#include <errno.h>
#include <string.h>
#include <map>
#include <set>
#include <string>

using namespace KaltrionApi;

static const BUInt32	tdmsTag = 0x6D534454;		// "TDSm"
static const BUInt32	tdmsToc = 0x2E;			// metadata, new object list, raw data, interleaved
static const BUInt32	tdmsVersion = 4713;		// TDMS 2.0
static const BUInt32	tdmsTypeFloat32 = 9;
static const BUInt64	tdmsNextSegmentOffset = 12;
static const BUInt64	tdmsLeadInSize = 28;

// Well-formed UTF-8 as readers decode it: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
static bool validUtf8(const std::string& s){
	size_t	i = 0;
	size_t	n = s.size();

	while(i < n){
		unsigned char	c = s[i];
		int		more;
		unsigned char	lo = 0x80, hi = 0xBF;

		if(c < 0x80){
			i++;
			continue;
		}
		if(c >= 0xC2 && c <= 0xDF)
			more = 1;
		else if(c >= 0xE0 && c <= 0xEF){
			more = 2;
			if(c == 0xE0)
				lo = 0xA0;
			if(c == 0xED)
				hi = 0x9F;
		}
		else if(c >= 0xF0 && c <= 0xF4){
			more = 3;
			if(c == 0xF0)
				lo = 0x90;
			if(c == 0xF4)
				hi = 0x8F;
		}
		else
			return false;
		if(i + more >= n)
			return false;
		for(int k = 1; k <= more; k++){
			unsigned char	d = s[i + k];

			if(d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF))
				return false;
		}
		i += more + 1;
	}
	return true;
}

// TDMS strings are UTF-8. Channel texts that are not (the unit's texts are set
// from Latin-1) are taken as Latin-1 so that readers can decode every name.
static std::string toUtf8(const std::string& s){
	if(validUtf8(s))
		return s;

	std::string	r;

	for(unsigned char c : s){
		if(c < 0x80){
			r += char(c);
		}
		else {
			r += char(0xC0 | (c >> 6));
			r += char(0x80 | (c & 0x3F));
		}
	}
	return r;
}

// A quote inside a name is doubled in an object path.
static std::string tdmsQuote(const std::string& name){
	std::string	r = "'";

	for(char c : name){
		if(c == '\'')
			r += '\'';
		r += c;
	}
	return r + "'";
}

static void pushPath(BByteBuffer& b, const std::string& path){
	b.pushInt32(path.size());
	b.pushData(path.data(), path.size(), "1");
}

BError DataFile::writeInfoTdms(const InfoBlock& info, const std::vector<ChannelConfig>& channels){
	BByteBuffer		b(0, 0);
	std::set<std::string>	used;
	std::map<std::string, int>	nextSuffix;

	b.pushUInt32(tdmsTag);
	b.pushUInt32(tdmsToc);
	b.pushUInt32(tdmsVersion);
	b.pushUInt64(~BUInt64(0));
	b.pushUInt64(0);

	b.pushUInt32(BUInt32(info.numChannels) + 1);
	pushPath(b, "/'Group'");
	b.pushUInt32(0xFFFFFFFF);
	b.pushUInt32(0);

	for(BUInt i = 0; i < info.numChannels; i++){
		const ChannelConfig&	c = channels[i];
		std::string		name(c.name, strnlen(c.name, sizeof(c.name)));

		if(name.empty())
			name.assign(c.id, strnlen(c.id, sizeof(c.id)));
		name = toUtf8(name);

		// Two objects with one path would be one channel to a reader, and every
		// value after it would land in the wrong channel.
		// A suffix tried once stays taken (names are only added), so the search
		// for a name goes on where the last one for it stopped: many channels of
		// one name cost linear time, not quadratic.
		std::string	unique = name;
		int&		n = nextSuffix.emplace(name, 2).first->second;

		while(used.count(unique))
			unique = name + " (" + std::to_string(n++) + ")";
		used.insert(unique);

		pushPath(b, "/'Group'/" + tdmsQuote(unique));
		b.pushUInt32(20);
		b.pushUInt32(tdmsTypeFloat32);
		b.pushUInt32(1);
		b.pushUInt64(1);
		b.pushUInt32(0);
	}

	BUInt64	rawOffset = b.pos() - tdmsLeadInSize;

	if(b.write(20, &rawOffset, sizeof(rawOffset)))
		return BError(ErrorResourceLimit, "DataFile::writeInfo: Out of memory");
	return writeAll(b.data(), b.size(), "writeInfo");
}

BError DataFile::writeDataTdms(const DataBlock& block){
	if(!oheader)
		return BError(ErrorParam, "DataFile::writeData: No header written");
	// Data behind a closed segment would be outside every segment a reader sees.
	if(ofinished)
		return BError(ErrorParam, "DataFile::writeData: File already finished");

	BUInt64	size = 4 * BUInt64(block.numChannels) * block.numSamples;

	// One write takes an int count.
	if(size > 0x7FFFFFFF)
		return BError(ErrorParam, "DataFile::writeData: Block too large");
	return writeAll(dataBlockValues(&block), size, "writeData");
}

BError DataFile::finishTdms(){
	BError	err;
	BInt64	end = ofile.position();

	if(!oheader)
		return BError(ErrorParam, "DataFile::finish: No header written");
	if(end < BInt64(tdmsLeadInSize))
		return BError(ErrorFile, "DataFile::finish: Cannot find the end of the file");

	BUInt64	length = end - tdmsLeadInSize;

	if(ofile.seek(tdmsNextSegmentOffset))
		return BError(ErrorFile, BString("DataFile::finish: ") + strerror(errno));
	err = writeAll(&length, sizeof(length), "finish");
	// Back to the end: whatever follows must not overwrite the lead-in.
	if(ofile.seek(end) && !err)
		err = BError(ErrorFile, BString("DataFile::finish: ") + strerror(errno));
	if(!err)
		ofinished = true;
	return err;
}
