// Fuzz target: raw-block conversion. A unit's block image, as call 31 carries
// it, is converted into output buffers of exactly the size the conversion asks
// for (and of sizes that are too small), so that ASan sees any write past them.
//
// Input: one byte choosing the output room, then the 496-byte block image (a
// shorter input is padded with zeros).
//   0: exactly what the block needs; 1: 4 bytes less; 2: 496 bytes; 3: 28 bytes
// Checks: a conversion that succeeds gives blockNumChannels channels per sample
// with the analogue words bit for bit and the digital bits as 0.0 or 1.0
// (worked out here from the input bytes); other blocks are copied whole.
#include "KaltrionUnit.h"
#include "FuzzComms.h"
#include <stdint.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

using namespace KaltrionApi;

namespace {

const size_t	headSize = offsetof(DataBlock, data);


uint32_t word(const uint8_t* image, size_t w){
	uint32_t	v;
	memcpy(&v, image + headSize + 4 * w, 4);
	return v;
}

// Output floats of sample s, channel c, read from the buffer as bytes.
uint32_t outWord(const uint8_t* out, size_t channels, size_t s, size_t c){
	uint32_t	v;
	memcpy(&v, out + headSize + 4 * (s * channels + c), 4);
	return v;
}

void checkConverted(const uint8_t* image, const DataBlock& in, const uint8_t* out){
	DataBlock	head;
	const size_t	channels = size_t(KaltrionUnit::blockNumChannels);
	const uint32_t	one = 0x3F800000;		// 1.0f

	memcpy(static_cast<void*>(&head), out, headSize);
	FUZZ_CHECK(head.type == DataTypeFloat32);
	FUZZ_CHECK(head.numChannels == channels);
	FUZZ_CHECK(head.numSamples == in.numSamples);
	FUZZ_CHECK((head.sequence == in.sequence) && (head.source == in.source) && (head.status == in.status) && (head.time == in.time));
	for(size_t s = 0; s < in.numSamples; s++){
		size_t		base = s * in.numChannels;
		uint32_t	digital = word(image, base + 8);

		for(size_t c = 0; c < channels; c++){
			uint32_t	v = outWord(out, channels, s, c);

			if(c < 8)
				FUZZ_CHECK(v == word(image, base + c));
			else if(c < 16)
				FUZZ_CHECK(v == (((digital >> (c - 8)) & 1) ? one : 0));
		}
	}
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size){
	if(size < 1)
		return 0;

	uint8_t		image[sizeof(DataBlock)];
	DataBlock	in;
	FuzzBytes	bytes(data + 1, size - 1);

	bytes.take(image, sizeof(image));
	memcpy(static_cast<void*>(&in), image, sizeof(in));

	const bool	raw = (in.type == DataType407k);
	size_t		need = raw ? KaltrionUnit::convertedBlockSize(in.numSamples) : sizeof(DataBlock);
	size_t		room = need;

	// Raw blocks of more samples than the record has words are refused whatever the
	// room: megabytes of room for them would only slow the search down.
	if(raw && (in.numSamples > DataBlockNumWords))
		room = need = 64 * 1024;

	switch(data[0] & 3){
	case 1:	room = (need >= 4) ? need - 4 : 0; break;
	case 2:	room = sizeof(DataBlock); break;
	case 3:	room = headSize; break;
	}

	// The checked conversion, into exactly room bytes.
	uint8_t*	out = static_cast<uint8_t*>(malloc(room ? room : 1));
	BError		err = KaltrionUnit::processdataBlock(in, reinterpret_cast<DataBlock*>(out), BUInt(room));

	if(!err){
		FUZZ_CHECK(room >= need);
		if(raw)
			checkConverted(image, in, out);
		else
			FUZZ_CHECK(memcmp(out, image, sizeof(DataBlock)) == 0);
	}
	else {
		// Refused: a raw block whose words do not lie in the record, or too little room.
		FUZZ_CHECK(!raw || (room < need) || (in.numChannels < 9) || (size_t(in.numChannels) * in.numSamples > DataBlockNumWords));
	}
	free(out);

	// The unchecked form, with the room its caller must give: a head with 0
	// samples for a malformed raw block.
	if(!raw || (in.numSamples <= DataBlockNumWords)){
		out = static_cast<uint8_t*>(malloc(need));
		KaltrionUnit::processdataBlock(in, reinterpret_cast<DataBlock*>(out));
		if(raw){
			DataBlock	head;

			memcpy(static_cast<void*>(&head), out, headSize);
			FUZZ_CHECK(head.type == DataTypeFloat32);
			if(head.numSamples)
				checkConverted(image, in, out);
		}
		free(out);
	}
	return 0;
}
