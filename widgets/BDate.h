/*******************************************************************************
 *	BDate.h		Calendar date (UTC)
 *******************************************************************************
 *
 * A BDate is a year and a day of the year counted from 0; the cleared date is
 * year 0, day 0. Month and day of month are computed from the day of the year
 * with the proleptic Gregorian calendar (the rules of BTimeStamp). A date is a
 * value: one object must not be changed by two threads at once; nothing blocks
 * except setNow's read of the system clock.
 */
#ifndef BDATE_H
#define BDATE_H	1

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include <time.h>

class BDate {
public:
			BDate();				///< The cleared date
			BDate(int year, int month, int day);	///< set(year, month, day)
			BDate(BString str);			///< "" gives the cleared date; setString's error is dropped
			~BDate();

	void		clear();
	void		setYDay(int year, int yday);		///< Stored unchanged
	void		setFirst();				///< Year 1, day 0
	void		setLast();				///< Year 9999, day 0
	void		set(time_t t);				///< The UTC date of seconds since 1970
	void		setNow();				///< Today's UTC date
	/// Month 1-12, day 1-31. The day is not range-checked; a month outside
	/// 1-12 leaves the date cleared.
	void		set(int year, int month, int day);

	int		year() const { return oyear; }
	int		yday() const { return oyday; }
	int		month() const;				///< 1-12
	int		day() const;				///< 1-31
	/// The year, the month as 0-11 and the day of the month counted from 0
	/// (as BTimeStamp::getDate).
	void		getDate(int& year, int& mon, int& day) const;

	static int	compare(const BDate& a, const BDate& b);	///< -1, 0 or 1: year, then day of year
	static int	isLeap(int year);
	static int	monthDays(int year, int month);		///< 0 for a month outside 1-12

	int		operator==(const BDate& d) const { return compare(*this, d) == 0; }
	int		operator!=(const BDate& d) const { return compare(*this, d) != 0; }
	int		operator<(const BDate& d) const { return compare(*this, d) < 0; }
	int		operator>(const BDate& d) const { return compare(*this, d) > 0; }

	BString		getString() const;			///< "YYYY-MM-DD"
	/// strftime of the date (time of day 0); "" when the result is empty or
	/// longer than 63 characters.
	BString		getStringFormatted(BString format) const;
	/// Clears the date, then reads "first", "last", "now", "YYYY-MM-DD",
	/// "YYYY/MM/DD" or "DD/MM/YYYY", each optionally followed by "[ T]hh:mm:ss[.uuuuuu]"
	/// (read and ignored). A text of another form, or a month or day that does not
	/// exist, gives error 1 "Time format error: " and the text, the date cleared.
	BError		setString(BString str);

private:
	BUInt16		oyear;
	BUInt16		oyday;
};

#endif
