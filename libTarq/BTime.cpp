/*******************************************************************************
 *	BTime.cpp	Time values: BTime, BTimeUs and BTimeStamp
 *******************************************************************************
 */
#include "BTime.h"
#include <stdio.h>
#include <string.h>

// Calendar arithmetic on days since 1970-01-01, valid for any year of the
// proleptic Gregorian calendar (no table lookups that a bad month could overrun).
static BInt64 floorDiv(BInt64 a, BInt64 b){
	// C++ division truncates toward zero, so the quotient is lowered by one when a remainder is
	// left and the signs differ. Example: floorDiv(-1, 86400) gives q = 0 with remainder -1, so
	// the result is -1 and one second before 1970 falls on day -1.
	BInt64	q = a / b;
	return ((a % b) && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The result takes the sign of b. Example: floorMod(-1, 86400) = -1 - (-1 * 86400) = 86399, the
// last second of the previous day.
static BInt64 floorMod(BInt64 a, BInt64 b){
	return a - floorDiv(a, b) * b;
}

// The Gregorian rule. Only zero remainders are tested, so it also holds for negative years (-4 % 4
// is 0).
static int leapYear(BInt64 y){
	return ((y % 4 == 0) && (y % 100 != 0)) || (y % 400 == 0);
}

static int yearLength(BInt64 y){
	return leapYear(y) ? 366 : 365;
}

static BInt64 daysFromCivil(BInt64 y, BInt64 m, BInt64 d){
	// A month outside 1-12 carries into the year.
	y += floorDiv(m - 1, 12);
	// Example: m = 13 adds 1 to y through floorDiv(12, 12) and leaves m = 1. The day is not
	// normalised; it is only added to the day count.
	m = floorMod(m - 1, 12) + 1;
	// Years are counted from March, so January and February belong to the year before and the leap
	// day falls at the end of the counted year.
	y -= (m <= 2);

	BInt64	era = floorDiv(y, 400);
	BInt64	yoe = y - era * 400;
	// The day of the year counted from 1 March: March gives 0 and January gives (153 * 10 + 2) / 5
	// = 306.
	BInt64	doy = (153 * (m + ((m > 2) ? -3 : 9)) + 2) / 5 + d - 1;
	BInt64	doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	// 146097 is the number of days in a 400-year era. Trace for 1970-01-01: y = 1969, era = 4, yoe
	// = 369, doy = 306, doe = 134685 + 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 = 719468, so
	// subtracting 719468 makes that day 0.
	return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil. Trace for z = 0: doe = 135080, yoe = 134991 / 365 = 369, doy =
// 306, mp = 10, d = 1, m = 1, y = 369 + 1600 + 1 = 1970.
static void civilFromDays(BInt64 z, BInt64& y, unsigned int& m, unsigned int& d){
	z += 719468;
	BInt64	era = floorDiv(z, 146097);
	BInt64	doe = z - era * 146097;
	BInt64	yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	BInt64	doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	BInt64	mp = (5 * doy + 2) / 153;

	d = doy - (153 * mp + 2) / 5 + 1;
	m = (mp < 10) ? mp + 3 : mp - 9;
	y = yoe + era * 400 + (m <= 2);
}

// yday counts from 0 here, so yday 0 is 1 January of year y.
static BInt64 daysFromYearDay(BInt64 y, BInt64 yday){
	return daysFromCivil(y, 1, 1) + yday;
}

// yday comes back counted from 0 within the year that civilFromDays found.
static void yearDayFromDays(BInt64 z, BInt64& y, int& yday){
	unsigned int	m, d;

	civilFromDays(z, y, m, d);
	yday = z - daysFromCivil(y, 1, 1);
}

static const char* const	timeFormatError = "Time format error\n";

// The fields read by the setString operations of BTime and BTimeUs.
struct TimeFields {
	// When byYearDay is set, day holds the day of the year counted from 1 and month is unused.
	unsigned int	year, month, day, hour, minute, second;
	int		byYearDay;
};

// Checks the ranges of parsed fields. dayNumber: put the day into the day
// range message.
static BError timeCheck(const TimeFields& f, int dayNumber){
	// A day of the year is checked against the length of its own year, so day 366 passes only in a
	// leap year.
	if(f.byYearDay){
		// The day of the year counts from 1; outside the year it would give a
		// date in another year.
		if((f.day < 1) || (f.day > (unsigned int)yearLength(f.year)))
			return dayNumber ? BError(ErrorMisc, BString("Day value out of range: ") + BString(f.day)) : BError(ErrorMisc, "Day value out of range");
	}
	else {
		if((f.month < 1) || (f.month > 12))
			return BError(ErrorMisc, "Month value out of range");
		if((f.day < 1) || (f.day > 31))
			return dayNumber ? BError(ErrorMisc, BString("Day value out of range: ") + BString(f.day)) : BError(ErrorMisc, "Day value out of range");
	}
	// Each time field is unsigned, so only the upper bound needs a test; a second of 60 is
	// refused.
	if(f.hour > 23)
		return BError(ErrorMisc, "Hour value out of range");
	if(f.minute > 59)
		return BError(ErrorMisc, "Minute value out of range");
	if(f.second > 59)
		return BError(ErrorMisc, "Second value out of range");
	return BError();
}

// Reads the text forms shared by BTime and BTimeUs and checks the fields.
// dayNumber: put the day into the day range message.
static BError timeParse(const BString& str, TimeFields& f, int dayNumber){
	const char*	s = str.retStr();
	int		n;

	// Every attempt starts from zeroed fields so that values stored by a failed sscanf never reach
	// the next form; this also leaves byYearDay at 0.
	memset(&f, 0, sizeof(f));

	// %*[ T] skips one or more spaces or 'T' characters without storing them or counting them in
	// n. "2023-04-05" gives n = 3 and a full date and time gives 6; a time without seconds gives 5
	// and falls through to the next form.
	n = sscanf(s, "%04u-%02u-%02u%*[ T]%02u:%02u:%02u", &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second);
	if((n != 3) && (n != 6)){
		memset(&f, 0, sizeof(f));
		n = sscanf(s, "%02u/%02u/%04u%*[ T]%02u:%02u:%02u", &f.day, &f.month, &f.year, &f.hour, &f.minute, &f.second);
		if((n != 3) && (n != 6)){
			memset(&f, 0, sizeof(f));
			n = sscanf(s, "%02u:%02u:%02u", &f.hour, &f.minute, &f.second);
			if(n != 3){
				memset(&f, 0, sizeof(f));
				// The year then a day of the year of up to three digits: "2023100 12:00:00" gives
				// n = 5 and day 100.
				n = sscanf(s, "%04u%3u%*[ T]%02u:%02u:%02u", &f.year, &f.day, &f.hour, &f.minute, &f.second);
				if(n != 5)
					return BError(ErrorMisc, timeFormatError);
				f.byYearDay = 1;
			}
		}
	}

	return timeCheck(f, dayNumber);
}

// Seconds since 1970 of parsed fields.
static BInt64 timeFieldsSeconds(const TimeFields& f){
	// The parsed day of the year counts from 1, and daysFromYearDay counts from 0.
	BInt64	days = f.byYearDay ? daysFromYearDay(f.year, BInt64(f.day) - 1) : daysFromCivil(f.year, f.month, f.day);
	return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}


// BTime
void BTime::set(unsigned int year, unsigned int month, unsigned int day, unsigned int hour, unsigned int minute, unsigned int second){
	// The seconds since 1970 are kept as the low 32 bits; set does no range check, unlike
	// setString.
	BInt64	t = daysFromCivil(year, month, day) * 86400 + BInt64(hour) * 3600 + BInt64(minute) * 60 + second;
	otime = BUInt32(t);
}

// yday counts from 0 here, unlike the text form read by setString.
void BTime::setYearDay(unsigned int year, unsigned int yday, unsigned int hour, unsigned int minute, unsigned int second){
	BInt64	t = daysFromYearDay(year, yday) * 86400 + BInt64(hour) * 3600 + BInt64(minute) * 60 + second;
	otime = BUInt32(t);
}

void BTime::getDate(unsigned int& year, unsigned int& month, unsigned int& day) const {
	BInt64	y;

	civilFromDays(otime / 86400, y, month, day);
	year = y;
}

void BTime::getTime(unsigned int& hour, unsigned int& minute, unsigned int& second) const {
	unsigned int	s = otime % 86400;

	hour = s / 3600;
	minute = (s / 60) % 60;
	second = s % 60;
}

int BTime::isLeapYear() const {
	unsigned int	y, m, d;

	getDate(y, m, d);
	return leapYear(y);
}

// An unknown format name falls through to the ISO form with 'T' between date and time.
BString BTime::getString(BString format) const {
	unsigned int	y, mo, d, h, mi, s;
	const char*	f;
	BString		r;

	getDate(y, mo, d);
	getTime(h, mi, s);

	if(format == "isoSpace")
		f = "%04d-%02d-%02d %02d:%02d:%02d";
	else if(format == "isoUnderscore")
		f = "%04d-%02d-%02d_%02d:%02d:%02d";
	else if(format == "isoDate")
		return r.printf("%04d-%02d-%02d", y, mo, d);
	else if(format == "isoTime")
		return r.printf("%02d:%02d:%02d", h, mi, s);
	else if(format == "filename")
		f = "%04d-%02d-%02d_%02d-%02d-%02d";
	else if(format == "filename1")
		f = "%04d-%02d-%02d_%02d%02d%02d";
	else
		f = "%04d-%02d-%02dT%02d:%02d:%02d";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	// Every format chosen above takes the six values in the same order: year, month, day, hour,
	// minute, second.
	return r.printf(f, y, mo, d, h, mi, s);
#pragma GCC diagnostic pop
}

BError BTime::setString(BString str){
	TimeFields	f;
	BError		err;

	// Named values: the first time is the start of the range, which is also
	// the cleared ("not set") value.
	if((str == "first") || (str == "clear")){
		otime = 0;
		return err;
	}
	// dayNumber 1 makes the day error message include the day value.
	if((err = timeParse(str, f, 1)))
		return err;

	BInt64	t = timeFieldsSeconds(f);
	// Only times from 1970 that fit the unsigned 32-bit field are stored.
	if((t < 0) || (t > BInt64(0xFFFFFFFF)))
		return BError(ErrorMisc, "Year value out of range");
	otime = BUInt32(t);
	return err;
}


// BTimeUs
void BTimeUs::set(unsigned int year, unsigned int month, unsigned int day, unsigned int hour, unsigned int minute, unsigned int second, unsigned int microSecond){
	BInt64	t = daysFromCivil(year, month, day) * 86400 + BInt64(hour) * 3600 + BInt64(minute) * 60 + second;
	// Microseconds since 1970 in 64 bits.
	otime = BUInt64(t) * 1000000 + microSecond;
}

void BTimeUs::setYearDay(unsigned int year, unsigned int yday, unsigned int hour, unsigned int minute, unsigned int second, unsigned int microSecond){
	BInt64	t = daysFromYearDay(year, yday) * 86400 + BInt64(hour) * 3600 + BInt64(minute) * 60 + second;
	otime = BUInt64(t) * 1000000 + microSecond;
}

void BTimeUs::getDate(unsigned int& year, unsigned int& month, unsigned int& day) const {
	BInt64	y;

	civilFromDays(otime / 1000000 / 86400, y, month, day);
	year = y;
}

void BTimeUs::getTime(unsigned int& hour, unsigned int& minute, unsigned int& second) const {
	unsigned int	s = (otime / 1000000) % 86400;

	hour = s / 3600;
	minute = (s / 60) % 60;
	second = s % 60;
}

int BTimeUs::isLeapYear() const {
	unsigned int	y, m, d;

	getDate(y, m, d);
	return leapYear(y);
}

// The "filename" form here writes the time digits without dashes, unlike BTime's "filename".
BString BTimeUs::getString(BString format) const {
	unsigned int	y, mo, d, h, mi, s;
	BString		r;

	getDate(y, mo, d);
	getTime(h, mi, s);

	if(format == "isoSpace")
		return r.printf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
	else if(format == "filename")
		return r.printf("%04d-%02d-%02d_%02d%02d%02d", y, mo, d, h, mi, s);
	return r.printf("%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
}

BString BTimeUs::getStringUs(BString format) const {
	unsigned int	y, mo, d, h, mi, s;
	unsigned int	us = otime % 1000000;
	BString		r;

	getDate(y, mo, d);
	getTime(h, mi, s);

	if(format == "isoSpace")
		return r.printf("%04d-%02d-%02d %02d:%02d:%02d.%06u", y, mo, d, h, mi, s, us);
	else if(format == "filename")
		return r.printf("%04d-%02d-%02d_%02d%02d%02d.%06u", y, mo, d, h, mi, s, us);
	return r.printf("%04d-%02d-%02dT%02d:%02d:%02d.%06u", y, mo, d, h, mi, s, us);
}

BError BTimeUs::setString(BString str){
	TimeFields	f;
	BError		err;

	if((str == "first") || (str == "clear")){
		otime = 0;
		return err;
	}
	// dayNumber 0 keeps the day error message without the value.
	if((err = timeParse(str, f, 0)))
		return err;

	BInt64	t = timeFieldsSeconds(f);
	// The 64-bit microsecond count has room for any parsed year, so only times before 1970 are
	// refused.
	if(t < 0)
		return BError(ErrorMisc, "Year value out of range");
	// The text forms read here have no fraction, so the microseconds are 0.
	otime = BUInt64(t) * 1000000;
	return err;
}


// BTimeStamp
static int daysBeforeMonth(int year, int month){
	// The days in the year before each month: row 0 for common years, row 1 for leap years. Index
	// 12 is the length of the year.
	static const int	days[2][13] = {
		{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
		{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 }
	};
	int	l = leapYear(year);

	// No range check on the month, but no read outside the table either.
	if(month < 1)
		return 0;
	if(month > 12)
		return days[l][12];
	return days[l][month - 1];
}

BTimeStamp::BTimeStamp(BString str){
	clear();
	// An empty text leaves the value cleared.
	if(str.len())
		setString(str);
}

void BTimeStamp::clear(){
	oyear = 0;
	oyday = 0;
	ohour = 0;
	ominute = 0;
	osecond = 0;
	ospare = 0;
	omicroSecond = 0;
}

void BTimeStamp::setFirst(){
	clear();
	// Year 1 at day 0 and 00:00:00 is the smallest value that compare can reach with a valid date.
	oyear = 1;
}

void BTimeStamp::setLast(){
	clear();
	// Only the year is set; the time is 1 January 9999 at 00:00:00.
	oyear = 9999;
}

void BTimeStamp::setNow(){
	struct timespec	ts;

	// CLOCK_REALTIME gives seconds since 1970 in UTC; the nanoseconds become microseconds.
	clock_gettime(CLOCK_REALTIME, &ts);
	set(ts.tv_sec, ts.tv_nsec / 1000);
}

void BTimeStamp::set(int year, int month, int day, int hour, int minute, int second, int microSecond){
	oyear = year;
	// oyday counts from 0. Example: 1 March of a leap year gives 1 - 1 + 60 = 60. The fields are
	// stored as given, with no normalising.
	oyday = day - 1 + daysBeforeMonth(year, month);
	ohour = hour;
	ominute = minute;
	osecond = second;
	ospare = 0;
	omicroSecond = microSecond;
}

void BTimeStamp::set(time_t t, int microSeconds){
	// floorMod and floorDiv keep times before 1970 on the right day with a time of day in 0 to
	// 86399. addMicroSeconds then carries any microseconds outside 0 to 999999.
	BInt64	s = floorMod(t, 86400);

	clear();
	setFromDays(floorDiv(t, 86400));
	ohour = s / 3600;
	ominute = (s / 60) % 60;
	osecond = s % 60;
	addMicroSeconds(microSeconds);
}

void BTimeStamp::set(const BTimeStampMs& t){
	oyear = t.year;
	oyday = t.yday;
	ohour = t.hour;
	ominute = t.minute;
	osecond = t.second;
	ospare = 0;
	// Milliseconds are scaled to microseconds.
	omicroSecond = BUInt32(t.milliSecond) * 1000;
}

void BTimeStamp::setYDay(int year, int yday, int hour, int minute, int second, int microSecond){
	oyear = year;
	oyday = yday;
	ohour = hour;
	ominute = minute;
	osecond = second;
	ospare = 0;
	omicroSecond = microSecond;
}

// Only the time is replaced; the year, the day of the year and ospare stay as they were.
void BTimeStamp::setTime(int hour, int minute, int second, int microSecond){
	ohour = hour;
	ominute = minute;
	osecond = second;
	omicroSecond = microSecond;
}

int BTimeStamp::month() const {
	int	m = 1;

	// Steps up while the day of the year reaches the start of the next month. Example: yday 60 in
	// a leap year reaches 60 (March) but not 91, so the month is 3 and day() gives 60 - 60 + 1 =
	// 1.
	while((m < 12) && (oyday >= daysBeforeMonth(oyear, m + 1)))
		m++;
	return m;
}

int BTimeStamp::day() const {
	return oyday - daysBeforeMonth(oyear, month()) + 1;
}

void BTimeStamp::getDate(int& year, int& mon, int& day) const {
	year = oyear;
	// Month and day both count from 0 here, unlike month() and day().
	mon = month() - 1;
	day = this->day() - 1;
}

BUInt32 BTimeStamp::getYearSeconds() const {
	return BUInt32(oyday) * 86400 + BUInt32(ohour) * 3600 + BUInt32(ominute) * 60 + osecond;
}

BInt64 BTimeStamp::getYearMicroSeconds() const {
	return BInt64(getYearSeconds()) * 1000000 + omicroSecond;
}

BInt64 BTimeStamp::days() const {
	return daysFromYearDay(oyear, oyday);
}

void BTimeStamp::setFromDays(BInt64 days){
	BInt64	y;
	int	yday;

	yearDayFromDays(days, y, yday);
	oyear = y;
	oyday = yday;
}

// Whole-time arithmetic instead of field carries, so that amounts of a year or
// more, and steps across several year ends, land on the right day.
void BTimeStamp::addSecondsTotal(BInt64 seconds){
	// The total is counted in seconds since 1970 and split again with floor division, so a
	// negative sum gives an earlier day. The microseconds are not touched.
	BInt64	total = days() * 86400 + BInt64(ohour) * 3600 + BInt64(ominute) * 60 + osecond + seconds;
	BInt64	s = floorMod(total, 86400);

	setFromDays(floorDiv(total, 86400));
	ohour = s / 3600;
	ominute = (s / 60) % 60;
	osecond = s % 60;
}

void BTimeStamp::addSeconds(int seconds){
	addSecondsTotal(seconds);
}

void BTimeStamp::addMilliSeconds(int milliSeconds){
	addMicroSeconds(long(milliSeconds) * 1000);
}

void BTimeStamp::addMicroSeconds(long microSeconds){
	// Example: omicroSecond 500000 plus -700000 gives us = -200000. floorMod stores 800000 and
	// floorDiv carries -1 second, which is 0.7 s earlier.
	BInt64	us = BInt64(omicroSecond) + (microSeconds % 1000000);

	omicroSecond = floorMod(us, 1000000);
	addSecondsTotal(microSeconds / 1000000 + floorDiv(us, 1000000));
}

int BTimeStamp::isLeap(int year){
	return leapYear(year);
}

int BTimeStamp::compare(const BTimeStamp& t) const {
	// The order year, day of the year, hour, minute, second, microsecond matches time order when
	// every field is within its range.
	const BInt64	a[6] = { oyear, oyday, ohour, ominute, osecond, omicroSecond };
	const BInt64	b[6] = { t.oyear, t.oyday, t.ohour, t.ominute, t.osecond, t.omicroSecond };

	for(int i = 0; i < 6; i++){
		if(a[i] < b[i])
			return -1;
		if(a[i] > b[i])
			return 1;
	}
	return 0;
}

BInt64 BTimeStamp::difference(BTimeStamp t1, BTimeStamp t2){
	// The days between the two 1 January starts, in microseconds, plus the difference of the times
	// within each year; positive when t1 is later.
	BInt64	years = daysFromCivil(t1.oyear, 1, 1) - daysFromCivil(t2.oyear, 1, 1);

	return years * 86400 * 1000000 + t1.getYearMicroSeconds() - t2.getYearMicroSeconds();
}

BString BTimeStamp::getString(BString separator) const {
	BString	r;

	// The separator goes between date and time; "T" gives the form that setString reads back.
	return r.printf("%04d-%02d-%02d%s%02d:%02d:%02d.%06d", oyear, month(), day(), separator.retStr(),
		ohour, ominute, osecond, int(omicroSecond));
}

BString BTimeStamp::getStringNoMs(BString separator) const {
	BString	r;

	return r.printf("%04d-%02d-%02d%s%02d:%02d:%02d", oyear, month(), day(), separator.retStr(),
		ohour, ominute, osecond);
}

BString BTimeStamp::getStringFormatted(BString format) const {
	struct tm	tm;
	char		buf[64];

	memset(&tm, 0, sizeof(tm));
	tm.tm_sec = osecond;
	tm.tm_min = ominute;
	tm.tm_hour = ohour;
	tm.tm_mday = day();
	tm.tm_mon = month() - 1;
	tm.tm_year = int(oyear) - 1900;
	tm.tm_yday = oyday;
	// The true weekday, so that weekday names in the format are right.
	tm.tm_wday = floorMod(days() + 4, 7);
	tm.tm_isdst = 0;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	// strftime returns 0 when its output does not fit the 64 bytes (or is empty), and then the
	// result is an empty text.
	if(!format.len() || !strftime(buf, sizeof(buf), format.retStr(), &tm))
		return BString();
#pragma GCC diagnostic pop
	return BString(buf);
}

BError BTimeStamp::setString(BString str){
	const char*	s = str.retStr();
	TimeFields	f;
	unsigned int	us = 0;
	BError		err;
	int		n;

	// The value is cleared first, so a failed parse leaves the cleared value.
	clear();
	if(str == "first"){
		setFirst();
		return BError();
	}
	if(str == "last"){
		setLast();
		return BError();
	}
	if(str == "now"){
		setNow();
		return BError();
	}

	// 3 is a date alone, 5 a time without seconds, 6 with seconds and 7 with the microsecond
	// count.
	auto	dateOk = [&](int n){ return (n == 3) || (n == 5) || (n == 6) || (n == 7); };
	auto	reset = [&](){ memset(&f, 0, sizeof(f)); us = 0; };

	reset();
	n = sscanf(s, "%04u-%02u-%02u%*[ T]%02u:%02u:%02u.%06u", &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &us);
	if(!dateOk(n)){
		reset();
		n = sscanf(s, "%02u/%02u/%04u%*[ T]%02u:%02u:%02u.%06u", &f.day, &f.month, &f.year, &f.hour, &f.minute, &f.second, &us);
	}
	if(!dateOk(n)){
		reset();
		n = sscanf(s, "%04u/%02u/%02u%*[ T]%02u:%02u:%02u.%06u", &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &us);
	}
	if(!dateOk(n)){
		reset();
		n = sscanf(s, "%02u:%02u:%02u.%06u", &f.hour, &f.minute, &f.second, &us);
		if((n < 2) || (n > 4)){
			reset();
			// This form needs all six fields; its fraction is in milliseconds and is scaled to
			// microseconds below.
			n = sscanf(s, "%04u%3u%*[ T]%02u:%02u:%02u.%03u", &f.year, &f.day, &f.hour, &f.minute, &f.second, &us);
			if(n != 6)
				return BError(ErrorMisc, timeFormatError);
			us *= 1000;
			f.byYearDay = 1;
		}
	}

	if((err = timeCheck(f, 1)))
		return err;

	// The text's day of the year counts from 1, and setYDay counts from 0.
	if(f.byYearDay)
		setYDay(f.year, f.day - 1, f.hour, f.minute, f.second, us);
	else
		set(f.year, f.month, f.day, f.hour, f.minute, f.second, us);
	return BError();
}

void toBString(const BTimeStamp& v, BString& str){
	// The "T" form matches the first pattern in setString, so fromBString reads this text back.
	str = v.getString("T");
}

BError fromBString(const BString& str, BTimeStamp& v){
	return v.setString(str);
}
