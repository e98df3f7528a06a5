/*******************************************************************************
 *	BDate.cpp	Calendar date (UTC)
 *******************************************************************************
 */
#include "BDate.h"
#include <stdio.h>
#include <string.h>

// Days before each month; the last entry is the year's length.
static const int	daysBefore[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 }
};

BDate::BDate(){
	clear();
}

BDate::BDate(int year, int month, int day){
	clear();
	set(year, month, day);
}

BDate::BDate(BString str){
	clear();
	if(str.len())
		setString(str);
}

BDate::~BDate(){
}

void BDate::clear(){
	oyear = 0;
	oyday = 0;
}

void BDate::setYDay(int year, int yday){
	oyear = year;
	oyday = yday;
}

void BDate::setFirst(){
	setYDay(1, 0);
}

void BDate::setLast(){
	setYDay(9999, 0);
}

void BDate::set(time_t t){
	struct tm	tm;

	if(!gmtime_r(&t, &tm)){
		clear();
		return;
	}
	setYDay(tm.tm_year + 1900, tm.tm_yday);
}

void BDate::setNow(){
	set(time(0));
}

void BDate::set(int year, int month, int day){
	// The month indexes the table: one outside it leaves the date cleared.
	if((month < 1) || (month > 12)){
		clear();
		return;
	}
	setYDay(year, daysBefore[isLeap(year)][month - 1] + day - 1);
}

int BDate::month() const {
	const int*	d = daysBefore[isLeap(oyear)];
	int		m = 12;

	while((m > 1) && (d[m - 1] > oyday))
		m--;
	return m;
}

int BDate::day() const {
	return oyday - daysBefore[isLeap(oyear)][month() - 1] + 1;
}

void BDate::getDate(int& year, int& mon, int& day) const {
	year = oyear;
	mon = month() - 1;
	day = this->day() - 1;
}

int BDate::compare(const BDate& a, const BDate& b){
	if(a.oyear != b.oyear)
		return (a.oyear < b.oyear) ? -1 : 1;
	if(a.oyday != b.oyday)
		return (a.oyday < b.oyday) ? -1 : 1;
	return 0;
}

int BDate::isLeap(int year){
	return ((year % 4 == 0) && (year % 100 != 0)) || (year % 400 == 0);
}

int BDate::monthDays(int year, int month){
	if((month < 1) || (month > 12))
		return 0;
	const int*	d = daysBefore[isLeap(year)];
	return d[month] - d[month - 1];
}

BString BDate::getString() const {
	BString	s;

	return s.printf("%04d-%02d-%02d", year(), month(), day());
}

BString BDate::getStringFormatted(BString format) const {
	struct tm	tm;
	char		buf[64];

	memset(&tm, 0, sizeof(tm));
	tm.tm_mday = day();
	tm.tm_mon = month() - 1;
	tm.tm_year = int(oyear) - 1900;
	tm.tm_yday = oyday;

	// The true weekday, so that a weekday name in the format is right. Days
	// are counted from 0001-01-01, a Monday.
	long	y = long(oyear) - 1;
	long	days = y * 365 + y / 4 - y / 100 + y / 400 + oyday;
	tm.tm_wday = int((((days + 1) % 7) + 7) % 7);

	// strftime returns 0 when the result does not fit: the buffer then holds
	// nothing defined, so the result is empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	if(!format.len() || !strftime(buf, sizeof(buf), format.retStr(), &tm))
		return BString();
#pragma GCC diagnostic pop
	return BString(buf);
}

BError BDate::setString(BString str){
	const char*	s = str.retStr();
	unsigned int	year = 0;
	unsigned int	month = 0;
	unsigned int	day = 0;
	unsigned int	t[4];
	int		n;
	const char*	slash;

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

	n = sscanf(s, "%04u-%02u-%02u%*[ T]%02u:%02u:%02u.%06u", &year, &month, &day, &t[0], &t[1], &t[2], &t[3]);
	if((n != 3) && (n != 6) && (n != 7)){
		n = 0;
		slash = strchr(s, '/');
		if(slash && (slash - s == 4))
			n = sscanf(s, "%04u/%02u/%02u%*[ T]%02u:%02u:%02u.%06u", &year, &month, &day, &t[0], &t[1], &t[2], &t[3]);
		else if(slash && (slash - s == 2))
			n = sscanf(s, "%02u/%02u/%04u%*[ T]%02u:%02u:%02u.%06u", &day, &month, &year, &t[0], &t[1], &t[2], &t[3]);
	}

	// A month outside the table or a day that the month lacks is refused
	// rather than carried into another month.
	if(((n != 3) && (n != 6) && (n != 7)) || (month < 1) || (month > 12)
	    || (day < 1) || (int(day) > monthDays(year, month)))
		return BError(ErrorMisc, BString("Time format error: ") + str);

	set(year, month, day);
	return BError();
}
