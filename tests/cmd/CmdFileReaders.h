/*******************************************************************************
 *	CmdFileReaders.h	Readers of capture files for the kaltrion-cmd tests
 *******************************************************************************
 *
 * Small readers written from the file formats' descriptions (not from the
 * writer), each returning the samples of a capture file as rows of values,
 * and the values a simulated unit sends, to compare them with.
 */
#ifndef CmdFileReaders_h
#define CmdFileReaders_h
#include "SimUnit.h"
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

typedef std::vector<std::vector<double>>	CmdRows;

/// csv lines from line skip on: comma-separated numbers. False on a malformed line.
inline bool readCsvRows(const std::string& text, size_t skip, CmdRows& rows, std::string& why){
	size_t	pos = 0;
	size_t	line = 0;

	rows.clear();
	while(pos < text.size()){
		size_t		end = text.find('\n', pos);

		if(end == std::string::npos){
			why = "last line without a newline";
			return false;
		}
		if(line++ >= skip){
			std::vector<double>	row;
			std::string		l = text.substr(pos, end - pos);
			const char*		p = l.c_str();

			while(*p){
				char*	e;
				double	v = strtod(p, &e);

				if(e == p){
					why = "bad number in line " + std::to_string(line) + ": " + l;
					return false;
				}
				row.push_back(v);
				p = e;
				if(*p == ',')
					p++;
				else if(*p){
					why = "bad separator in line " + std::to_string(line) + ": " + l;
					return false;
				}
			}
			rows.push_back(row);
		}
		pos = end + 1;
	}
	return true;
}

template <class T> T cmdGet(const std::string& b, size_t off){
	T	v;

	memcpy(&v, b.data() + off, sizeof(T));
	return v;
}

/// kaltr records: the info record, channel records, then data records (cmd 31).
inline bool readKaltrRows(const std::string& b, CmdRows& rows, std::string& why, unsigned& numChannels){
	size_t	pos = 0;
	int	fileType = -1;

	rows.clear();
	numChannels = 0;
	while(pos < b.size()){
		if(pos + 16 > b.size()){
			why = "short record head at " + std::to_string(pos);
			return false;
		}
		uint16_t	magic = cmdGet<uint16_t>(b, pos);
		uint16_t	length = cmdGet<uint16_t>(b, pos + 2);
		uint16_t	cmd = cmdGet<uint16_t>(b, pos + 8);

		if(magic != 0x5542 || length < 16 || pos + length > b.size()){
			why = "bad record head at " + std::to_string(pos);
			return false;
		}
		if(cmd == 30){
			numChannels = cmdGet<uint16_t>(b, pos + 16 + 10);
			fileType = (unsigned char)b[pos + 16 + 14];
		}
		else if(cmd == 31){
			size_t		h = pos + 16;
			uint16_t	nc = cmdGet<uint16_t>(b, h + 12);
			uint16_t	ns = cmdGet<uint16_t>(b, h + 14);

			if(fileType < 0 || nc != numChannels || 16u + 28u + 4u * nc * ns != length){
				why = "data record does not match the header at " + std::to_string(pos);
				return false;
			}
			for(unsigned s = 0; s < ns; s++){
				std::vector<double>	row;

				for(unsigned c = 0; c < nc; c++)
					row.push_back(cmdGet<float>(b, h + 28 + 4 * (s * nc + c)));
				rows.push_back(row);
			}
		}
		if(fileType == 0)
			pos += (length + 511) / 512 * 512;
		else
			pos += length;
	}
	return fileType >= 0;
}

/// One TDMS segment: lead-in, then interleaved float32 data of numChannels channels.
inline bool readTdmsRows(const std::string& b, unsigned numChannels, CmdRows& rows, std::string& why){
	rows.clear();
	if(b.size() < 28 || b.compare(0, 4, "TDSm") != 0){
		why = "no TDMS lead-in";
		return false;
	}
	uint64_t	next = cmdGet<uint64_t>(b, 12);
	uint64_t	raw = cmdGet<uint64_t>(b, 20);

	if(next == ~0ULL){
		why = "segment not finished";
		return false;
	}
	if(28 + next != b.size() || raw > next || (next - raw) % (4 * numChannels)){
		why = "segment lengths do not match the file";
		return false;
	}
	for(uint64_t p = 28 + raw; p < 28 + next; p += 4 * numChannels){
		std::vector<double>	row;

		for(unsigned c = 0; c < numChannels; c++)
			row.push_back(cmdGet<float>(b, p + 4 * c));
		rows.push_back(row);
	}
	return true;
}

/// The 16 converted channels of sample n from a simulated unit of source s.
inline double simChannelValue(unsigned s, unsigned long n, unsigned c){
	if(c < 8)
		return simSampleValue(s, n, c);
	return (simDigitalWord(n) >> (c - 8)) & 1 ? 1.0 : 0.0;
}

/// Checks rows against samples first, first + 1, ... of units with sources 1..units.
inline bool checkSimRows(const CmdRows& rows, unsigned units, unsigned long first, std::string& why){
	for(size_t r = 0; r < rows.size(); r++){
		if(rows[r].size() != 16 * units){
			why = "row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) + " values";
			return false;
		}
		for(unsigned c = 0; c < 16 * units; c++){
			double	want = simChannelValue(c / 16 + 1, first + r, c % 16);

			if(rows[r][c] != want){
				why = "row " + std::to_string(r) + " channel " + std::to_string(c) + ": "
					+ std::to_string(rows[r][c]) + ", expected " + std::to_string(want);
				return false;
			}
		}
	}
	return true;
}

#endif
