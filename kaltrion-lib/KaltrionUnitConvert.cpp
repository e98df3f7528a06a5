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

// Converted blocks are longer than the DataBlock record: their floats are
// addressed from the start of the data area, not through the 117-word array.
static inline BFloat32* blockData(DataBlock* block){
	return reinterpret_cast<BFloat32*>(reinterpret_cast<BUInt8*>(block) + blockHeadSize);
}

static inline const BFloat32* blockData(const DataBlock* block){
	return reinterpret_cast<const BFloat32*>(reinterpret_cast<const BUInt8*>(block) + blockHeadSize);
}

BUInt KaltrionUnit::convertedBlockSize(BUInt numSamples){
	BUInt64	channels = (blockNumChannels > 0) ? BUInt64(blockNumChannels) : 0;
	BUInt64	size = blockHeadSize + channels * numSamples * sizeof(BFloat32);

	return (size > 0xFFFFFFFFu) ? 0xFFFFFFFFu : BUInt(size);
}

BError KaltrionUnit::processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut, BUInt outSize){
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
	const int	numChannelsOut = blockNumChannels;

	// Every word the conversion reads must lie inside the record.
	if((numWords < rawWordsMin) || (BUInt64(numWords) * numSamples > DataBlockNumWords))
		return BError(ErrorData, "KaltrionUnit::processdataBlock: invalid raw block geometry");
	if((numChannelsOut < 0) || (numChannelsOut > 0xFFFF))
		return BError(ErrorData, "KaltrionUnit::processdataBlock: invalid number of channels");
	if(convertedBlockSize(numSamples) > outSize)
		return BError(ErrorData, "KaltrionUnit::processdataBlock: output block too small");

	const BFloat32*	in = blockData(&dataBlock);
	BFloat32*	out = blockData(dataBlockOut);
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

	for(s = 0; s < numSamples; s++){
		const BFloat32*	sample = in + s * numWords;
		BFloat32*	o = out + s * numChannelsOut;
		BUInt32		digital;

		memcpy(&digital, &sample[rawAnalogueWords], sizeof(digital));
		for(c = 0; c < numChannelsOut; c++){
			if(c < int(rawAnalogueWords))
				memcpy(&o[c], &sample[c], sizeof(BFloat32));
			else if(c - int(rawAnalogueWords) < 32)
				o[c] = (digital & (BUInt32(1) << (c - rawAnalogueWords))) ? 1.0f : 0.0f;
			else
				o[c] = 0.0f;
		}
	}
	return BError();
}

void KaltrionUnit::processdataBlock(const DataBlock& dataBlock, DataBlock* dataBlockOut){
	if(!dataBlockOut)
		return;

	// The caller vouches for the size of its buffer; a malformed raw block
	// still must not be read past its end, so it becomes an empty block.
	if(processdataBlock(dataBlock, dataBlockOut, 0xFFFFFFFFu) && (dataBlock.type == DataType407k)){
		memcpy(static_cast<void*>(dataBlockOut), &dataBlock, blockHeadSize);
		dataBlockOut->type = DataTypeFloat32;
		dataBlockOut->numChannels = BUInt16((blockNumChannels > 0) ? blockNumChannels : 0);
		dataBlockOut->numSamples = 0;
	}
}

}
