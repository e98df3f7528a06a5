/*******************************************************************************
 *	SimFields.h	Record fields by name: seeding values and printing records
 *******************************************************************************
 *
 * The simulated unit's records are reached by name through the API's member
 * tables (getMembers()), so that a test can seed any field of a record the
 * unit serves and read every field of a record a host sent.
 *
 * Seeding (kaltrion-sim --set): "<Record>[<index>].<field>[<i>].<sub>=<value>"
 *   Record	NodeInfo, NodeStatus, Information, Configuration, BoardConfig,
 *		ChannelConfig[n] or ChannelConfig[*] (every channel),
 *		MeasurementConfig, AwgConfig (current and saved),
 *		MeasurementConfigSaved, AwgConfigSaved (the saved one only)
 *	field	a member's name as in its table; nested records continue with
 *		".name" (Configuration.alarms[2].levelHigh); an element of an
 *		array is chosen with "[i]"
 *	value	by the member's type:
 *		- integers: decimal or 0x hex, range-checked for the field's width;
 *		  a 4-byte unsigned field also takes an IPv4 address a.b.c.d
 *		  (first octet in the most significant byte); an integer field
 *		  whose name, capitalised, names an enumeration (Information.
 *		  networkMode: NetworkMode) also takes that enumeration's names
 *		- enumerations: a number 0 to 255, the enumerator's text ("Manual")
 *		  or its full name ("NetworkModeManual")
 *		- Float32, Float64: any number strtod reads, "nan" and "inf" too
 *		- Bool: true, false, 1 or 0
 *		- text fields: the text, at most the field's size less one bytes;
 *		  "\xHH" writes byte HH and "\\" a backslash; the rest of the
 *		  field is NUL
 *		- Time (seconds), TimeUs (microseconds): a number, or a UTC date
 *		  "YYYY-MM-DD HH:MM:SS" (a T in place of the space is taken too)
 *		- a whole numeric array: its elements separated by commas, exactly
 *		  as many as the array holds; a byte array also takes hex bytes
 *		  separated by colons (a MAC address: 00:1A:2B:3C:4D:5E)
 *
 * Printing (the call log): a record as one JSON object of its members in
 * table order: integers, enumerations and times as numbers, floats as the
 * exact value of the stored float ("nan", "inf" and "-inf" as strings), Bool
 * as true or false, text fields as strings up to their first NUL (bytes
 * outside 0x20..0x7E as \u00HH), other arrays as JSON arrays, nested records
 * as objects.
 *
 * All functions are pure: any thread, no lock.
 */
#ifndef SimFields_h
#define SimFields_h

#include "KaltrionD.h"
#include <string>
#include <vector>

/// One seeded value, resolved to the bytes it writes into its record.
struct SimFieldSet {
	enum { IndexNone = -1, IndexAll = -2 };

	std::string		setting;		///< As given, for messages
	std::string		record;		///< "Configuration", "ChannelConfig", ...
	int			index = IndexNone;	///< ChannelConfig's index, or IndexAll
	BUInt			offset = 0;	///< Byte offset in the record
	std::vector<BUInt8>	bytes;		///< Written at offset
};

/// Resolves a setting ("Record.field=value") against the member tables and converts
/// its value. Fails with ErrorParam and a text that names the fault.
BError		simFieldSetParse(const std::string& setting, SimFieldSet& set);

/// Writes a resolved value into a record image of the named record (the caller
/// gives the record that set.record names).
template <class T> void simFieldSetApply(const SimFieldSet& set, T& record){
	if(set.offset + set.bytes.size() <= sizeof(T))
		memcpy(reinterpret_cast<BUInt8*>(&record) + set.offset, set.bytes.data(), set.bytes.size());
}

/// A JSON string of the bytes of text (no NUL handling: all len bytes).
std::string	simJsonText(const char* text, size_t len);

/// A number as JSON: the exact value of v, or "nan"/"inf"/"-inf" as strings.
std::string	simJsonDouble(double v);

/// The record image at rec, of the record whose table members is, as a JSON object.
std::string	simJsonRecord(const BObjMember* members, const void* rec);

template <class T> std::string simJson(const T& record){
	return simJsonRecord(T::getMembers(), &record);
}

/// Whether every record and enumeration named in the tables of the records
/// the unit serves is known here (a table that gained a type this file does
/// not know fails this); name receives the first unknown type name.
Bool		simFieldTablesKnown(std::string& name);

#endif
