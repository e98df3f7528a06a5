/*******************************************************************************
 *	KaltrionUnitConvert.cpp	Raw data-block conversion
 *******************************************************************************
 *
 * A raw block (DataType407k) holds per sample 8 analogue floats and one word
 * whose bits 0 to 7 are the digital inputs. The converted block holds
 * blockNumChannels floats per sample: the analogue channels, then one channel
 * per digital bit with the value 0.0 or 1.0.
 */
#include "KaltrionUnit.h"
#include <stddef.h>
#include <string.h>

namespace KaltrionApi {

static const BUInt	blockHeadSize = offsetof(DataBlock, data);
static const BUInt	rawAnalogueWords = 8;			///< Words 0 to 7 of a raw sample
static const BUInt	rawWordsMin = rawAnalogueWords + 1;	///< And the digital word

BUInt KaltrionUnit::convertedBlockSize(BUInt numSamples, int numChannels){
	BUInt64	channels = (numChannels > 0) ? BUInt64(numChannels) : 0;
	BUInt64	size = blockHeadSize + channels * numSamples * sizeof(BFloat32);

	return (size > 0xFFFFFFFFu) ? 0xFFFFFFFFu : BUInt(size);
}

BUInt KaltrionUnit::convertedBlockSize(BUInt numSamples){
	return convertedBlockSize(numSamples, blockNumChannels);
}

BError KaltrionUnit::processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut, BUInt outSize){
	return convertBlock(dataBlock, dataBlockOut, outSize, blockNumChannels);
}

// numChannelsOut: the geometry as the caller read it once for this block.
BError KaltrionUnit::convertBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut, BUInt outSize, int numChannelsOut){
	if(!dataBlockOut)
		return BError(ErrorParam, "KaltrionUnit::processdataBlock: no output block");

	if(dataBlock.type != DataType407k){
		if(outSize < sizeof(DataBlock))
			return BError(ErrorData, "KaltrionUnit::processdataBlock: output block too small");
		memcpy(static_cast<void*>(dataBlockOut), &dataBlock, sizeof(DataBlock));
		return BError();
	}

	const BUInt	numWords = dataBlock.numChannels;
	const BUInt	numSamples = dataBlock.numSamples;

	// Every word the conversion reads must lie inside the record.
	if((numWords < rawWordsMin) || (BUInt64(numWords) * numSamples > DataBlockNumWords))
		return BError(ErrorData, "KaltrionUnit::processdataBlock: invalid raw block geometry");
	if((numChannelsOut < 0) || (numChannelsOut > 0xFFFF))
		return BError(ErrorData, "KaltrionUnit::processdataBlock: invalid number of channels");
	if(convertedBlockSize(numSamples, numChannelsOut) > outSize)
		return BError(ErrorData, "KaltrionUnit::processdataBlock: output block too small");

	const BFloat32*	in = dataBlockValues(&dataBlock);
	BFloat32*	out = dataBlockValues(dataBlockOut);
	BUInt		s;
	int		c;

	dataBlockOut->time = dataBlock.time;
	dataBlockOut->sequence = dataBlock.sequence;
	dataBlockOut->source = dataBlock.source;
	dataBlockOut->status = dataBlock.status;
	memcpy(dataBlockOut->spare, dataBlock.spare, sizeof(dataBlockOut->spare));
	dataBlockOut->type = DataTypeFloat32;
	dataBlockOut->numChannels = BUInt16(numChannelsOut);
	dataBlockOut->numSamples = BUInt16(numSamples);

	// Per sample: the analogue words as they are, a channel per digital
	// line (0.0 or 1.0), 0.0 beyond the word's 32 lines. Loops of fixed
	// parts, no test per value.
	const int	analogue = (numChannelsOut < int(rawAnalogueWords)) ? numChannelsOut : int(rawAnalogueWords);
	const int	lines = (numChannelsOut - analogue < 32) ? numChannelsOut - analogue : 32;

	for(s = 0; s < numSamples; s++){
		const BFloat32*	sample = in + s * numWords;
		BFloat32*	o = out + s * numChannelsOut;
		BUInt32		digital;

		memcpy(&digital, &sample[rawAnalogueWords], sizeof(digital));
		memcpy(o, sample, analogue * sizeof(BFloat32));
		for(c = 0; c < lines; c++)
			o[analogue + c] = BFloat32((digital >> c) & 1);
		for(c = analogue + lines; c < numChannelsOut; c++)
			o[c] = 0.0f;
	}
	return BError();
}

void KaltrionUnit::processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut){
	if(!dataBlockOut)
		return;

	const int	channels = blockNumChannels;

	// The caller vouches for the size of its buffer; a malformed raw block
	// still must not be read past its end, so it becomes an empty block.
	if(convertBlock(dataBlock, dataBlockOut, 0xFFFFFFFFu, channels) && (dataBlock.type == DataType407k)){
		memcpy(static_cast<void*>(dataBlockOut), &dataBlock, blockHeadSize);
		dataBlockOut->type = DataTypeFloat32;
		dataBlockOut->numChannels = BUInt16((channels > 0) ? ((channels > 0xFFFF) ? 0xFFFF : channels) : 0);
		dataBlockOut->numSamples = 0;
	}
}

}
