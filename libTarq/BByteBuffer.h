/*******************************************************************************
 *	BByteBuffer.h	Growable byte buffer with a position and byte swapping
 *******************************************************************************
 *
 * A BByteBuffer holds size valid bytes in storage whose capacity is a multiple
 * of 256, and a read/write position. Push operations write one value at the
 * position, cut the buffer to just after it and advance the position; pop
 * operations read one value at the position and advance it. With swap set,
 * multi-byte values are stored with their bytes reversed.
 *
 * Operations that return an int return 0 on success and 1 on failure
 * (allocation failure for setSize and pushes, too few bytes for pops; a failed
 * pop reads nothing and leaves the position). No operation reads or writes
 * outside the valid bytes.
 *
 * setSize sets the capacity to the size rounded up to 256 (it may shrink the
 * storage). Pushes and write never shrink it and at least double it when they
 * must grow it, so that building a buffer by pushes takes linear time.
 *
 * Threads: no lock; one object is used by one thread at a time.
 */
#ifndef BByteBuffer_h
#define BByteBuffer_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BTime.h"

/// Copies n bytes from src to dst. With swap 0 a plain copy. Otherwise pattern
/// divides the bytes into elements: '2', '4' and '8' mark elements of that many
/// bytes whose order is reversed, any other character a single byte copied as
/// it is. The pattern is walked element by element and starts again when it runs
/// out. A partial element at the end is copied unchanged. src and dst must not
/// overlap.
void swapCopy(int swap, const void* src, void* dst, BUInt32 n, const char* pattern);

/// Two doubles, pushed and popped as one 16-byte item.
struct BDoublePair {
	BFloat64	first;
	BFloat64	second;
};

class BByteBuffer {
public:
			BByteBuffer(BUInt32 size = 0, int swap = 0);
			~BByteBuffer();
			BByteBuffer(const BByteBuffer&) = delete;
	BByteBuffer&	operator=(const BByteBuffer&) = delete;

	void		release();			///< Frees the storage: size, capacity and pos 0
	int		init(BUInt32 size);		///< Empties, then setSize
	int		setSize(BUInt32 size);		///< Capacity follows size rounded up to 256
	BUInt32		size() const;
	BUInt32		capacity() const;
	BUInt8*		data();
	const BUInt8*	data() const;
	int		swap() const;
	void		setSwap(int swap);

	int		set(const void* data, BUInt32 n);		///< Replaces the contents; pos unchanged
	int		write(BUInt32 pos, const void* data, BUInt32 n);	///< Grows size when needed; pos unchanged

	BUInt32		pos() const;
	void		setPos(BUInt32 pos);

	BString		toHex() const;			///< Two upper-case digits per byte
	/// Bytes from pairs of hexadecimal digits (either case); pos 0. A character
	/// that is not a digit gives 1 and leaves the buffer unchanged.
	int		fromHex(BString hex);

	int		pushInt8(BInt8 v);
	int		pushUInt8(BUInt8 v);
	int		pushInt16(BInt16 v);
	int		pushUInt16(BUInt16 v);
	int		pushInt32(BInt32 v);
	int		pushUInt32(BUInt32 v);
	int		pushInt64(BInt64 v);
	int		pushUInt64(BUInt64 v);
	int		pushFloat32(BFloat32 v);
	int		pushFloat64(BFloat64 v);
	int		pushString(BString v);		///< BUInt32 length + 1, the characters and a NUL
	int		pushError(BError v);		///< BInt32 number, then the text as a string
	int		pushTimeStamp(const BTimeStamp& v);	///< 11 bytes: year, yday, h, m, s, microseconds
	int		pushDoublePair(const BDoublePair& v);
	int		pushData(const void* data, BUInt32 n, const char* pattern = "1");

	int		popInt8(BInt8& v);
	int		popUInt8(BUInt8& v);
	int		popInt16(BInt16& v);
	int		popUInt16(BUInt16& v);
	int		popInt32(BInt32& v);
	int		popUInt32(BUInt32& v);
	int		popInt64(BInt64& v);
	int		popUInt64(BUInt64& v);
	int		popFloat32(BFloat32& v);
	int		popFloat64(BFloat64& v);
	/// Takes the text up to its NUL, never beyond the counted bytes, and moves
	/// past all counted bytes.
	int		popString(BString& v);
	int		popError(BError& v);		///< v is set only when both parts were read
	/// Pops field by field and stops at the first failure (fields read so far
	/// are kept, the position stays after them).
	int		popTimeStamp(BTimeStamp& v);
	int		popDoublePair(BDoublePair& v);	///< v is set only when both were read
	int		popData(void* data, BUInt32 n, const char* pattern = "1");

private:
	int		push(const void* v, BUInt32 n, const char* pattern);
	int		pop(void* v, BUInt32 n, const char* pattern);
	int		grow(BUInt32 size);
	int		storage(BUInt64 cap);
	void		extend(BUInt32 size);

	BUInt32		ocapacity;
	BUInt8*		odata;
	BUInt32		osize;
	BUInt32		opos;
	int		oswap;
};

#endif
