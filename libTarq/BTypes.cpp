/*******************************************************************************
 *	BTypes.cpp	Byte swapping copies, sizes of member types
 *******************************************************************************
 */
#include "BTypes.h"

// Reverses the order of n bytes from src into dst; n must be at most 8, the size of tmp.
static inline void swapCopy(void* dst, const void* src, unsigned int n){
	const BUInt8*	s = static_cast<const BUInt8*>(src);
	BUInt8		tmp[8];

	// Through a temporary so that dst and src may be the same bytes.
	for(unsigned int i = 0; i < n; i++)
		tmp[i] = s[n - 1 - i];
	BUInt8*	d = static_cast<BUInt8*>(dst);
	for(unsigned int i = 0; i < n; i++)
		d[i] = tmp[i];
}

// With one byte there is nothing to reverse, so this is a plain copy.
void byteSwap8(void* dst, const void* src){ swapCopy(dst, src, 1); }
void byteSwap16(void* dst, const void* src){ swapCopy(dst, src, 2); }
void byteSwap32(void* dst, const void* src){ swapCopy(dst, src, 4); }
void byteSwap64(void* dst, const void* src){ swapCopy(dst, src, 8); }

BUInt bTypeSize(BType type){
	switch(type){
	case BTypeBool: case BTypeInt8: case BTypeUInt8: case BTypeChar:
		return 1;
	case BTypeInt16: case BTypeUInt16:
		return 2;
	// BTypeTime is 4 bytes because BTime holds 32-bit seconds; BTypeTimeUs below is 8 bytes for
	// BTimeUs's 64-bit microseconds.
	case BTypeInt32: case BTypeUInt32: case BTypeFloat32: case BTypeTime:
		return 4;
	case BTypeInt64: case BTypeUInt64: case BTypeFloat64: case BTypeTimeUs:
		return 8;
	// Values not listed above, BTypeObj (100) among them, also give 0.
	default:
		return 0;
	}
}
