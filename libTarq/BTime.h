/*******************************************************************************
 *	BTime.h		Time values: BTime, BTimeUs and BTimeStamp (all UTC)
 *******************************************************************************
 *
 * BTime is seconds since 1970-01-01 00:00:00 UTC in 32 bits, BTimeUs
 * microseconds since then in 64 bits; 0 means "not set" for both. Both are
 * plain 4 and 8 byte values that sit in records sent to units and written to
 * files. BTimeStamp is a broken-down stamp (year, day of year, time of day and
 * microseconds), 12 bytes. The calendar is the proleptic Gregorian one; no time
 * zone or locale is ever applied.
 *
 * Text forms of BTime::getString by name: "isoSpace", "isoUnderscore",
 * "isoDate", "isoTime", "filename" (2024-03-01_12-00-00), "filename1"
 * (2024-03-01_120000); any other name gives 2024-03-01T12:00:00. BTimeUs knows
 * "isoSpace" and "filename" (2024-03-01_120000); getStringUs adds ".uuuuuu".
 *
 * These are values: one object must not be changed by two threads at once;
 * nothing blocks except setNow's read of the system clock.
 */
#ifndef BTIME_H
#define BTIME_H		1

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include <time.h>

/// Seconds since 1970-01-01 00:00:00 UTC (range 1970 to 2106-02-07 06:28:15).
class BTime {
public:
			BTime(unsigned int t = 0) : otime(t){}

	void		set(unsigned int t){ otime = t; }
	/// Year, month 1-12, day 1-31 and time of day. Out-of-range values give
	/// whatever the arithmetic gives (a month past 12 carries into the year).
	void		set(unsigned int year, unsigned int month, unsigned int day,
			    unsigned int hour = 0, unsigned int minute = 0, unsigned int second = 0);
	/// Year and day of year counted from 0.
	void		setYearDay(unsigned int year, unsigned int yday,
			    unsigned int hour = 0, unsigned int minute = 0, unsigned int second = 0);

	unsigned int	getSeconds() const { return otime; }
	void		getDate(unsigned int& year, unsigned int& month, unsigned int& day) const;
	void		getTime(unsigned int& hour, unsigned int& minute, unsigned int& second) const;
	int		isLeapYear() const;
	int		isSet() const { return otime != 0; }
	void		addSeconds(int seconds){ otime += seconds; }

	int		operator==(const BTime& t) const { return otime == t.otime; }
	int		operator!=(const BTime& t) const { return otime != t.otime; }
	int		operator>(const BTime& t) const { return otime > t.otime; }
	int		operator>=(const BTime& t) const { return otime >= t.otime; }
	int		operator<(const BTime& t) const { return otime < t.otime; }
	int		operator<=(const BTime& t) const { return otime <= t.otime; }
	BTime		operator+(int seconds) const { return BTime(otime + seconds); }
	BTime&		operator+=(int seconds){ otime += seconds; return *this; }

	BString		getString(BString format = "isoT") const;
	/// Reads "YYYY-MM-DD[ T]hh:mm:ss" (time optional), "DD/MM/YYYY[ T]hh:mm:ss"
	/// (time optional) or "YYYYDDD[ T]hh:mm:ss" (day of year from 1); "first"
	/// and "clear" set 0. Errors are number 1 and leave the time unchanged.
	BError		setString(BString str);

private:
	BUInt32		otime;
};

/// Microseconds since 1970-01-01 00:00:00 UTC.
class BTimeUs {
public:
			BTimeUs(unsigned long t = 0) : otime(t){}
			BTimeUs(BTime t) : otime(BUInt64(t.getSeconds()) * 1000000){}
			operator BTime() const { return BTime(BUInt32(otime / 1000000)); }

	void		set(unsigned long t){ otime = t; }
	void		set(unsigned int year, unsigned int month, unsigned int day,
			    unsigned int hour = 0, unsigned int minute = 0, unsigned int second = 0,
			    unsigned int microSecond = 0);
	void		setYearDay(unsigned int year, unsigned int yday,
			    unsigned int hour = 0, unsigned int minute = 0, unsigned int second = 0,
			    unsigned int microSecond = 0);

	void		getDate(unsigned int& year, unsigned int& month, unsigned int& day) const;
	void		getTime(unsigned int& hour, unsigned int& minute, unsigned int& second) const;
	BUInt64		getSeconds() const { return otime / 1000000; }
	BUInt64		getMicroSeconds() const { return otime; }
	int		isLeapYear() const;
	int		isSet() const { return otime != 0; }
	void		addSeconds(long seconds){ otime += BUInt64(seconds) * 1000000; }
	void		addMicroSeconds(long us){ otime += BUInt64(us); }

	int		operator==(const BTimeUs& t) const { return otime == t.otime; }
	int		operator!=(const BTimeUs& t) const { return otime != t.otime; }
	int		operator>(const BTimeUs& t) const { return otime > t.otime; }
	int		operator>=(const BTimeUs& t) const { return otime >= t.otime; }
	int		operator<(const BTimeUs& t) const { return otime < t.otime; }
	int		operator<=(const BTimeUs& t) const { return otime <= t.otime; }
	BTimeUs		operator+(long us) const { return BTimeUs(otime + BUInt64(us)); }
	BTimeUs&	operator+=(long us){ otime += BUInt64(us); return *this; }

	BString		getString(BString format = "isoT") const;
	BString		getStringUs(BString format = "isoT") const;
	/// The forms of BTime::setString; the microseconds become 0.
	BError		setString(BString str);

private:
	BUInt64		otime;
};

/// A time stamp with milliseconds and a sample number (taken by BTimeStamp::set).
struct BTimeStampMs {
	BUInt16		year;
	BUInt16		yday;
	BUInt16		hour;
	BUInt16		minute;
	BUInt16		second;
	BUInt16		milliSecond;
	BInt32		sampleNumber;
};

#define BTimeStamp_H	1

/// Broken-down UTC time stamp. Year 0 means "not set".
class BTimeStamp {
public:
			BTimeStamp(){ clear(); }
			BTimeStamp(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
			    int second = 0, int microSecond = 0){ set(year, month, day, hour, minute, second, microSecond); }
			BTimeStamp(BString str);		///< "" gives a cleared stamp; setString's error is dropped

	void		clear();
	void		setFirst();				///< Year 1, all else 0
	void		setLast();				///< Year 9999, all else 0
	void		setNow();				///< The system clock, with microseconds
	/// Month 1-12, day 1-31; no range check.
	void		set(int year = 0, int month = 1, int day = 1, int hour = 0, int minute = 0,
			    int second = 0, int microSecond = 0);
	void		set(time_t t, int microSeconds);	///< Seconds since 1970, then addMicroSeconds
	void		set(const BTimeStampMs& t);
	void		setYDay(int year = 0, int yday = 0, int hour = 0, int minute = 0, int second = 0,
			    int microSecond = 0);
	void		setTime(int hour = 0, int minute = 0, int second = 0, int microSecond = 0);

	int		year() const { return oyear; }
	int		yday() const { return oyday; }
	int		month() const;				///< 1-12
	int		day() const;				///< 1-31
	int		hour() const { return ohour; }
	int		minute() const { return ominute; }
	int		second() const { return osecond; }
	int		microSecond() const { return omicroSecond; }
	/// The year, the month as 0-11 and the day of the month counted from 0.
	void		getDate(int& year, int& mon, int& day) const;

	BUInt32		getYearSeconds() const;
	BInt64		getYearMicroSeconds() const;

	/// Adding moves through days, months and years, also by more than a year.
	void		addSeconds(int seconds);
	void		addMilliSeconds(int milliSeconds);
	void		addMicroSeconds(long microSeconds);

	int		isSet() const { return oyear != 0; }
	static int	isLeap(int year);
	int		compare(const BTimeStamp& t) const;	///< -1, 0 or 1
	int		operator==(const BTimeStamp& t) const { return compare(t) == 0; }
	int		operator!=(const BTimeStamp& t) const { return compare(t) != 0; }
	int		operator>(const BTimeStamp& t) const { return compare(t) > 0; }
	int		operator>=(const BTimeStamp& t) const { return compare(t) >= 0; }
	int		operator<(const BTimeStamp& t) const { return compare(t) < 0; }
	int		operator<=(const BTimeStamp& t) const { return compare(t) <= 0; }

	/// t1 - t2 in microseconds; negative when t1 is earlier.
	static BInt64	difference(BTimeStamp t1, BTimeStamp t2);

	BString		getString(BString separator = "T") const;	///< 2024-03-01T12:00:00.000000
	BString		getStringNoMs(BString separator = "T") const;	///< 2024-03-01T12:00:00
	BString		getStringFormatted(BString format) const;	///< strftime, at most 63 characters
	/// Clears the stamp, then reads "first", "last", "now", "YYYY-MM-DD",
	/// "DD/MM/YYYY" or "YYYY/MM/DD" each optionally with "[ T]hh:mm[:ss[.uuuuuu]]",
	/// or "YYYYDDD[ T]hh:mm:ss.mmm" (day of year from 1). Errors are number 1.
	BError		setString(BString str);

			operator BString() const { return getString(); }
	BTimeStamp&	operator=(const BTimeStampMs& t){ set(t); return *this; }

	BUInt16		oyear;
	BUInt16		oyday;
	BUInt8		ohour;
	BUInt8		ominute;
	BUInt8		osecond;
	BUInt8		ospare;
	BUInt32		omicroSecond;

private:
	void		addSecondsTotal(BInt64 seconds);
	void		setFromDays(BInt64 days);
	BInt64		days() const;
};

void		toBString(const BTimeStamp& v, BString& str);	///< getString with "T"
BError		fromBString(const BString& str, BTimeStamp& v);	///< setString

#endif
