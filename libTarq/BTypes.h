/*******************************************************************************
 *	BTypes.h	Fixed-width scalar types, time-outs, gather-list chunks,
 *			byte swapping and the row format of record member tables.
 *******************************************************************************
 */
#ifndef BTYPES_H
#define BTYPES_H	1

#include <stdint.h>
#include <stddef.h>

typedef bool		Bool;
typedef int8_t		BInt8;
typedef uint8_t		BUInt8;
typedef int16_t		BInt16;
typedef uint16_t	BUInt16;
typedef int32_t		BInt32;
typedef uint32_t	BUInt32;
typedef int64_t		BInt64;
typedef uint64_t	BUInt64;
typedef float		BFloat32;
typedef double		BFloat64;
typedef char		BChar;
typedef BInt32		BInt;
typedef BUInt32		BUInt;
typedef size_t		BSize;

/// A time-out in microseconds. BTimeoutForever means no time-out.
typedef BUInt32		BTimeout;
const BTimeout		BTimeoutForever = 0xFFFFFFFF;

/// Microseconds to milliseconds (rounded down); BTimeoutForever is kept.
inline unsigned int timeoutTicks(unsigned int timeoutUs){
	if(timeoutUs == BTimeoutForever)
		return BTimeoutForever;
	return timeoutUs / 1000;
}

/// One element of a gather list for writes. The bytes are not owned.
class BDataChunk {
public:
			BDataChunk(void* data = 0, BUInt size = 0) : data(data), size(size){}
	void*		data;
	BUInt		size;
};

/// Copy 1, 2, 4 or 8 bytes from src to dst with their order reversed.
void byteSwap8(void* dst, const void* src);
void byteSwap16(void* dst, const void* src);
void byteSwap32(void* dst, const void* src);
void byteSwap64(void* dst, const void* src);

/// Element type of a member in a record's member table.
enum BType : unsigned int {
	BTypeNone = 0, BTypeBool = 1, BTypeInt8 = 2, BTypeUInt8 = 3, BTypeInt16 = 4, BTypeUInt16 = 5,
	BTypeInt32 = 6, BTypeUInt32 = 7, BTypeInt64 = 8, BTypeUInt64 = 9, BTypeFloat32 = 10,
	BTypeFloat64 = 11, BTypeChar = 12, BTypeString = 13, BTypeError = 14, BTypeTime = 15,
	BTypeTimeUs = 16, BTypeObj = 100
};

/// Bytes of one element of a member of that type in a record's image; 0 for
/// the types that have no fixed layout there (None, String, Error, Obj).
BUInt bTypeSize(BType type);

/// How a member is composed.
enum BTypeComp : unsigned int {
	BTypeCompSingle = 0, BTypeCompArray = 1, BTypeCompArrayFixed = 2, BTypeCompList = 3, BTypeCompDict = 4
};

/// One row of a record's member table. A table is a static array of rows in declaration
/// order, without the reserved (spare) fields, ending with an all-zero row.
struct BObjMember {
	BType		type;		///< Element type; BTypeNone for enumerations and records
	BTypeComp	typeComp;	///< BTypeCompSingle or BTypeCompArrayFixed
	BUInt16		dataOffset;	///< Byte offset of the member in its record
	BUInt16		size;		///< Element count: 1, or the fixed array's length
	const char*	typeName;	///< "UInt32", "Char", ..., or the enumeration/record name
	const char*	name;		///< The member's name
};

#endif
