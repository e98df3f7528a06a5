/*******************************************************************************
 *	FuzzComms.h	An in-memory byte transport for the fuzz targets
 *******************************************************************************
 *
 * The peer's bytes are a fixed span (the fuzz input, or part of it): read()
 * hands them out, at most maxRead bytes per call when set (so short reads are
 * exercised), and fails with ErrorEndOfData once they are used up; wait()
 * succeeds while bytes are left and fails after, so that nothing ever blocks.
 * Written bytes are kept, so a target can check what the endpoint sent.
 *
 * Threads: one thread only.
 */
#ifndef FuzzComms_h
#define FuzzComms_h

#include "BComms.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

class FuzzComms : public BComms {
public:
			FuzzComms(const uint8_t* data, size_t size, BUInt maxRead = 0, Bool packets = false)
				: odata(data), osize(size), opos(0), omaxRead(maxRead){
				oconnected = true;
				opacketMode = packets;
			}

	BError		setPacketMode(Bool on) override { opacketMode = on; return BError(); }
	BUInt		readAvailable() override { return BUInt(osize - opos); }
	BError		read(void* data, BUInt nBytes, BUInt& nRead) override {
				size_t	n = osize - opos;

				nRead = 0;
				if(!n)
					return BError(ErrorEndOfData, "FuzzComms: end of data");
				if(n > nBytes)
					n = nBytes;
				if(omaxRead && (n > omaxRead))
					n = omaxRead;
				memcpy(data, odata + opos, n);
				opos += n;
				nRead = BUInt(n);
				return BError();
			}
	BError		write(const void* data, BUInt nBytes, BUInt& nWritten) override {
				const uint8_t*	p = static_cast<const uint8_t*>(data);

				owritten.insert(owritten.end(), p, p + nBytes);
				nWritten = nBytes;
				return BError();
			}
	BError		wait(BUInt, BTimeout, BUInt) override {
				if(opos >= osize)
					return BError(ErrorEndOfData, "FuzzComms: end of data");
				return BError();
			}

	size_t		left() const { return osize - opos; }
	const std::vector<uint8_t>& written() const { return owritten; }

private:
	const uint8_t*		odata;
	size_t			osize;
	size_t			opos;
	BUInt			omaxRead;
	std::vector<uint8_t>	owritten;
};

/// A property a fuzz target checks: when it does not hold, the condition and
/// its line are printed and the process aborts (a finding).
#define FUZZ_CHECK(cond) do { \
		if(!(cond)){ \
			fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
			abort(); \
		} \
	} while(0)

/// Takes values from the front of a fuzz input; past its end every value is 0.
class FuzzBytes {
public:
			FuzzBytes(const uint8_t* data, size_t size) : odata(data), osize(size), opos(0){}

	uint8_t		u8(){ return (opos < osize) ? odata[opos++] : 0; }
	uint16_t	u16(){ uint16_t v = u8(); return uint16_t(v | (u8() << 8)); }
	uint32_t	u32(){ uint32_t v = u16(); return v | (uint32_t(u16()) << 16); }
	float		f32(){ uint32_t v = u32(); float f; memcpy(&f, &v, 4); return f; }
	/// Up to n bytes into p (the rest zero); the count copied.
	size_t		take(void* p, size_t n){
				size_t	k = (n < osize - opos) ? n : osize - opos;
				memcpy(p, odata + opos, k);
				memset(static_cast<uint8_t*>(p) + k, 0, n - k);
				opos += k;
				return k;
			}
	const uint8_t*	rest() const { return odata + opos; }
	size_t		left() const { return osize - opos; }
	void		skip(size_t n){ opos += (n < osize - opos) ? n : osize - opos; }

private:
	const uint8_t*	odata;
	size_t		osize;
	size_t		opos;
};

#endif
