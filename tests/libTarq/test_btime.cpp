// BTime, BTimeUs and BTimeStamp: calendar arithmetic, text forms and parse
// forms. Expected values come from an independent calculation (Python's
// datetime, noted beside them) and from the system library's gmtime_r and
// strftime.
#include "BTime.h"
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>
#include <time.h>
#include <random>

// Formats t as UTC with the system library to give the reference text for the BTime forms; 64
// bytes hold every format used here.
static std::string gmFormat(time_t t, const char* format){
	struct tm	tm;
	char		buf[64];

	gmtime_r(&t, &tm);
	strftime(buf, sizeof(buf), format, &tm);
	return buf;
}

// The test pins the binary layout: BTime holds 32-bit seconds and BTimeUs 64-bit microseconds,
// while BTimeStamp packs its fields into 12 bytes with ohour at byte 4, ospare at 7 and
// omicroSecond at 8. All three must stay trivially copyable, so they can be copied as raw memory.
TEST(BTime, Layout){
	EXPECT_EQ(sizeof(BTime), 4u);
	EXPECT_EQ(sizeof(BTimeUs), 8u);
	EXPECT_EQ(sizeof(BTimeStamp), 12u);
	EXPECT_EQ(offsetof(BTimeStamp, ohour), 4u);
	EXPECT_EQ(offsetof(BTimeStamp, ospare), 7u);
	EXPECT_EQ(offsetof(BTimeStamp, omicroSecond), 8u);
	EXPECT_TRUE(std::is_trivially_copyable<BTime>::value);
	EXPECT_TRUE(std::is_trivially_copyable<BTimeUs>::value);
	EXPECT_TRUE(std::is_trivially_copyable<BTimeStamp>::value);
}

// Each case sets a UTC calendar time, checks the seconds since 1970, and reads the fields back
// through getDate and getTime. The range reaches 2106-02-07T06:28:15, the unsigned 32-bit maximum
// 4294967295, and it includes 2000-02-29 and 2100-03-01, since 2100 is not a leap year.
TEST(BTime, SetFromDate){
	// datetime(y, m, d, h, mi, s, tzinfo=timezone.utc).timestamp()
	struct { unsigned int y, mo, d, h, mi, s; unsigned int want; } cases[] = {
		{ 2024, 3, 1, 12, 0, 0, 1709294400u }, { 2000, 2, 29, 23, 59, 59, 951868799u },
		{ 1970, 1, 1, 0, 0, 0, 0u }, { 2106, 2, 7, 6, 28, 15, 4294967295u },
		{ 2038, 1, 19, 3, 14, 8, 2147483648u }, { 1999, 12, 31, 23, 59, 59, 946684799u },
		{ 2100, 3, 1, 0, 0, 0, 4107542400u }, { 1972, 2, 29, 0, 0, 0, 68169600u },
	};
	for(auto& c : cases){
		BTime	t;
		t.set(c.y, c.mo, c.d, c.h, c.mi, c.s);
		EXPECT_EQ(t.getSeconds(), c.want) << c.y << "-" << c.mo << "-" << c.d;

		unsigned int	y, mo, d, h, mi, s;
		t.getDate(y, mo, d);
		t.getTime(h, mi, s);
		EXPECT_EQ(y, c.y);
		EXPECT_EQ(mo, c.mo);
		EXPECT_EQ(d, c.d);
		EXPECT_EQ(h, c.h);
		EXPECT_EQ(mi, c.mi);
		EXPECT_EQ(s, c.s);
	}

	// setYearDay counts days from 0: January's 31 days plus leap February's 29 put day 60 on 1
	// March.
	BTime	a, b;
	a.setYearDay(2024, 60, 12);
	b.set(2024, 3, 1, 12);
	EXPECT_TRUE(a == b);
	// isLeapYear refers to the year of the stored time: 1709294400 falls in 2024 and 1700000000 in
	// 2023. A default BTime is unset, while a single second after 1970 already counts as set.
	EXPECT_EQ(BTime(1709294400).isLeapYear(), 1);
	EXPECT_EQ(BTime(1700000000).isLeapYear(), 0);
	EXPECT_FALSE(BTime().isSet());
	EXPECT_TRUE(BTime(1).isSet());

	BTime	m;
	m.set(2023, 13, 1);				// a month past 12 carries into the year
	EXPECT_EQ(m.getString("isoDate"), "2024-01-01");
}

// getString picks its form by exact name; an unknown name, or a known one in other letter case,
// falls back to the 'T' form, which is also the default.
TEST(BTime, TextForms){
	struct { const char* format; const char* want; } cases[] = {
		{ "isoSpace", "2024-03-01 12:00:00" }, { "isoUnderscore", "2024-03-01_12:00:00" },
		{ "isoDate", "2024-03-01" }, { "isoTime", "12:00:00" }, { "filename", "2024-03-01_12-00-00" },
		{ "filename1", "2024-03-01_120000" }, { "isoT", "2024-03-01T12:00:00" }, { "other", "2024-03-01T12:00:00" },
		{ "ISOSPACE", "2024-03-01T12:00:00" },
	};
	BTime	t(1709294400);

	for(auto& c : cases)
		EXPECT_EQ(t.getString(c.format), c.want) << c.format;
	EXPECT_EQ(t.getString(), "2024-03-01T12:00:00");
	EXPECT_EQ(BTime(0).getString("isoSpace"), "1970-01-01 00:00:00");
	EXPECT_EQ(BTime(4294967295u).getString(), "2106-02-07T06:28:15");
}

// Every text form against the system library's own calendar, over the range.
TEST(BTime, TextFormsAgainstSystemLibrary){
	// A fixed seed makes the 20000 random 32-bit times the same on every run. Each one is compared
	// with strftime and parsed back from its isoSpace text. A BTimeUs at the same second, with
	// random microseconds, must give its filename form with no dashes between hour, minute and
	// second, unlike BTime's.
	std::mt19937	rnd(1234);

	for(int n = 0; n < 20000; n++){
		BUInt32	s = rnd();
		BTime	t(s);

		ASSERT_EQ(std::string(t.getString("isoSpace")), gmFormat(s, "%Y-%m-%d %H:%M:%S")) << s;
		ASSERT_EQ(std::string(t.getString("filename")), gmFormat(s, "%Y-%m-%d_%H-%M-%S")) << s;
		ASSERT_EQ(std::string(t.getString()), gmFormat(s, "%Y-%m-%dT%H:%M:%S")) << s;

		BTime	back;
		ASSERT_FALSE(back.setString(t.getString("isoSpace")));
		ASSERT_EQ(back.getSeconds(), s);

		BTimeUs	us(BUInt64(s) * 1000000 + (rnd() % 1000000));
		ASSERT_EQ(std::string(us.getString("filename")), gmFormat(s, "%Y-%m-%d_%H%M%S")) << s;
	}
}

// setString returns error number 1 with a message and keeps the old value 7; on success it
// replaces the time. It accepts ISO with T or a space, a date alone, day/month/year, and year
// followed by a three-digit day of year counted from 1. Seconds are required, and "first" and
// "clear" both give 0. Day errors quote the number, and format errors end in a line feed;
// "2023366" fails because 2023 has 365 days.
TEST(BTime, ParseForms){
	struct { const char* text; int err; const char* msg; unsigned int want; } cases[] = {
		{ "2024-02-29T12:30:00", 0, "", 1709209800u },		// datetime(2024,2,29,12,30)
		{ "2024-02-29 12:30:00", 0, "", 1709209800u },
		{ "2024-03-01", 0, "", 1709251200u },
		{ "01/03/2024", 0, "", 1709251200u },
		{ "01/03/2024 12:00:00", 0, "", 1709294400u },
		{ "2024061 12:00:00", 0, "", 1709294400u },		// day 61 of 2024 is 1 March
		{ "2024366T00:00:00", 0, "", 1735603200u },		// 2024-12-31
		{ "2024-13-01", 1, "Month value out of range", 7u },
		{ "2024-00-01", 1, "Month value out of range", 7u },
		{ "2024-02-32", 1, "Day value out of range: 32", 7u },
		{ "2024-02-00", 1, "Day value out of range: 0", 7u },
		{ "2024-03-01T24:00:00", 1, "Hour value out of range", 7u },
		{ "2024-03-01T12:60:00", 1, "Minute value out of range", 7u },
		{ "2024-03-01T12:00:60", 1, "Second value out of range", 7u },
		{ "12:00:00", 1, "Month value out of range", 7u },	// a time alone has no month
		{ "garbage", 1, "Time format error\n", 7u },
		{ "", 1, "Time format error\n", 7u },
		{ "2024-03-01 12:30", 1, "Time format error\n", 7u },
		{ "1969-12-31", 1, "Year value out of range", 7u },	// before the range: no wrapped value
		{ "2107-01-01", 1, "Year value out of range", 7u },
		{ "2024000 00:00:00", 1, "Day value out of range: 0", 7u },
		{ "2023366 00:00:00", 1, "Day value out of range: 366", 7u },
		{ "first", 0, "", 0u },
		{ "clear", 0, "", 0u },
	};
	for(auto& c : cases){
		BTime	t(7);
		BError	e = t.setString(c.text);
		EXPECT_EQ(e.getNumber(), c.err) << c.text;
		EXPECT_STREQ(e.str(), c.msg) << c.text;
		EXPECT_EQ(t.getSeconds(), c.want) << c.text;
	}
}

// addSeconds takes a signed amount: -20 on 110 gives 90.
TEST(BTime, Arithmetic){
	BTime	t(100);

	EXPECT_EQ((t + 50).getSeconds(), 150u);
	t += 10;
	EXPECT_EQ(t.getSeconds(), 110u);
	t.addSeconds(-20);
	EXPECT_EQ(t.getSeconds(), 90u);
	EXPECT_TRUE(BTime(1) < BTime(2));
	EXPECT_TRUE(BTime(2) > BTime(1));
	EXPECT_TRUE(BTime(2) >= BTime(2));
	EXPECT_TRUE(BTime(2) <= BTime(2));
	EXPECT_TRUE(BTime(2) != BTime(3));

	// One second past the last second of 2023 carries through minute, hour, day and month into the
	// new year.
	BTime	y;
	y.set(2023, 12, 31, 23, 59, 59);
	y.addSeconds(1);
	EXPECT_EQ(y.getString(), "2024-01-01T00:00:00");
}

// For BTimeUs, getString leaves out the microseconds and getStringUs appends them as six digits
// after a point. Here "filename" has no dashes in the time, and "isoDate" gives the full 'T' form.
TEST(BTimeUs, TextForms){
	BTimeUs	t(1709294400123456UL);

	struct { const char* format; const char* plain; const char* us; } cases[] = {
		{ "isoSpace", "2024-03-01 12:00:00", "2024-03-01 12:00:00.123456" },
		{ "filename", "2024-03-01_120000", "2024-03-01_120000.123456" },
		{ "isoT", "2024-03-01T12:00:00", "2024-03-01T12:00:00.123456" },
		{ "isoDate", "2024-03-01T12:00:00", "2024-03-01T12:00:00.123456" },
	};
	for(auto& c : cases){
		EXPECT_EQ(t.getString(c.format), c.plain) << c.format;
		EXPECT_EQ(t.getStringUs(c.format), c.us) << c.format;
	}
	EXPECT_EQ(t.getStringUs(), "2024-03-01T12:00:00.123456");
	EXPECT_EQ(BTimeUs(5).getStringUs("isoSpace"), "1970-01-01 00:00:00.000005");
}

// The seventh argument of set is microseconds, and getSeconds drops them: 1709294400123456 gives
// 1709294400.
TEST(BTimeUs, SetAndConvert){
	BTimeUs	t;

	t.set(2024, 3, 1, 12, 0, 0, 123456);
	EXPECT_EQ(t.getMicroSeconds(), 1709294400123456UL);
	EXPECT_EQ(t.getSeconds(), 1709294400UL);

	BTimeUs	y;
	y.setYearDay(2024, 60, 12, 0, 0, 123456);
	EXPECT_TRUE(y == t);

	unsigned int	a, b, c;
	t.getDate(a, b, c);
	EXPECT_EQ(a, 2024u);
	EXPECT_EQ(b, 3u);
	EXPECT_EQ(c, 1u);
	t.getTime(a, b, c);
	EXPECT_EQ(a, 12u);
	EXPECT_EQ(b, 0u);
	EXPECT_EQ(c, 0u);
	EXPECT_EQ(t.isLeapYear(), 1);

	// Building from a BTime multiplies by a million, while assigning to a BTime keeps whole
	// seconds.
	EXPECT_EQ(BTimeUs(BTime(5)).getMicroSeconds(), 5000000UL);
	BTime	s = t;
	EXPECT_EQ(s.getSeconds(), 1709294400u);

	BTimeUs	far;
	far.set(2200, 1, 1);					// beyond BTime's range
	EXPECT_EQ(far.getString(), "2200-01-01T00:00:00");

	// The + and += operators add microseconds and addSeconds adds whole seconds: 1000 + 1 - 1 +
	// 2000000 is 2001000.
	BTimeUs	m(1000);
	EXPECT_EQ((m + 500).getMicroSeconds(), 1500UL);
	m += 1;
	m.addMicroSeconds(-1);
	m.addSeconds(2);
	EXPECT_EQ(m.getMicroSeconds(), 2001000UL);
	EXPECT_TRUE(BTimeUs(1) < BTimeUs(2));
	EXPECT_TRUE(BTimeUs(1) != BTimeUs(2));
	EXPECT_FALSE(BTimeUs().isSet());
}

// BTimeUs parses the same forms, but its year range reaches 2200 and its day error carries no
// number; every failure keeps the old value 77.
TEST(BTimeUs, ParseForms){
	struct { const char* text; int err; const char* msg; unsigned long want; } cases[] = {
		{ "2024-03-01 12:00:00", 0, "", 1709294400000000UL },
		{ "01/03/2024", 0, "", 1709251200000000UL },
		{ "2024061T12:00:00", 0, "", 1709294400000000UL },
		{ "2200-01-01", 0, "", 7258118400000000UL },		// datetime(2200,1,1)
		{ "2024-02-32", 1, "Day value out of range", 77UL },	// no number in this one
		{ "2024-13-01", 1, "Month value out of range", 77UL },
		{ "x", 1, "Time format error\n", 77UL },
		{ "1960-01-01", 1, "Year value out of range", 77UL },
		{ "clear", 0, "", 0UL },
	};
	for(auto& c : cases){
		BTimeUs	t(77);
		BError	e = t.setString(c.text);
		EXPECT_EQ(e.getNumber(), c.err) << c.text;
		EXPECT_STREQ(e.str(), c.msg) << c.text;
		EXPECT_EQ(t.getMicroSeconds(), c.want) << c.text;
	}
}

// Returns the default text of a stamp, with a 'T' separator and six microsecond digits, as
// std::string for EXPECT_EQ.
static std::string stamp(const BTimeStamp& t){
	return t.getString().retStr();
}

// A BTimeStamp keeps a year and a day of year: yday() counts from 0, so 1 March 2024 is 60.
// getDate also returns month and day counted from 0, giving 2 and 0, while month() and day() count
// from 1.
TEST(BTimeStamp, SetAndRead){
	BTimeStamp	t(2024, 3, 1);

	EXPECT_EQ(t.yday(), 60);
	EXPECT_EQ(t.month(), 3);
	EXPECT_EQ(t.day(), 1);
	int	y, m, d;
	t.getDate(y, m, d);
	EXPECT_EQ(y, 2024);
	EXPECT_EQ(m, 2);
	EXPECT_EQ(d, 0);
	EXPECT_TRUE(t.isSet());
	EXPECT_FALSE(BTimeStamp().isSet());

	// The seventh constructor argument is microseconds. The argument of getString replaces the
	// date-time separator, getStringNoMs drops the fraction, and conversion to BString gives the
	// default form. getYearSeconds counts from 00:00 on 1 January of the stamp's year, here 60
	// days and 12 hours.
	BTimeStamp	full(2024, 3, 1, 12, 0, 0, 5);
	EXPECT_EQ(stamp(full), "2024-03-01T12:00:00.000005");
	EXPECT_EQ(full.getString(" "), "2024-03-01 12:00:00.000005");
	EXPECT_EQ(full.getStringNoMs(), "2024-03-01T12:00:00");
	EXPECT_EQ(full.getStringNoMs("_"), "2024-03-01_12:00:00");
	EXPECT_EQ(BString(full), "2024-03-01T12:00:00.000005");
	EXPECT_EQ(full.getYearSeconds(), 60u * 86400 + 12 * 3600);
	EXPECT_EQ(full.getYearMicroSeconds(), (60LL * 86400 + 12 * 3600) * 1000000 + 5);

	// setFirst gives 0001-01-01 and setLast year 9999 at day 0; setTime changes only the time of
	// day, setYDay day 364 of 2023 is 31 December, and clear sets the year to 0.
	BTimeStamp	f;
	f.setFirst();
	EXPECT_EQ(stamp(f), "0001-01-01T00:00:00.000000");
	f.setLast();
	EXPECT_EQ(f.year(), 9999);
	EXPECT_EQ(f.yday(), 0);
	f.setTime(1, 2, 3, 4);
	EXPECT_EQ(stamp(f), "9999-01-01T01:02:03.000004");
	f.setYDay(2023, 364, 23, 59, 59, 1);
	EXPECT_EQ(stamp(f), "2023-12-31T23:59:59.000001");
	f.clear();
	EXPECT_EQ(f.year(), 0);

	// The fields are given as year, day of year, hour, minute, second and milliseconds, and 250
	// milliseconds become 250000 microseconds; the last field, 7, does not appear in the text.
	BTimeStampMs	ms = { 2024, 60, 12, 30, 15, 250, 7 };
	BTimeStamp	g;
	g.set(ms);
	EXPECT_EQ(stamp(g), "2024-03-01T12:30:15.250000");
	BTimeStamp	h;
	h = ms;
	EXPECT_TRUE(h == g);

	// set with a time_t accepts a negative microsecond count and borrows from the seconds: -1
	// gives 11:59:59.999999.
	BTimeStamp	e;
	e.set(time_t(1709294400), 123456);
	EXPECT_EQ(stamp(e), "2024-03-01T12:00:00.123456");
	e.set(time_t(1709294400), -1);
	EXPECT_EQ(stamp(e), "2024-03-01T11:59:59.999999");
	e.set(time_t(0), 0);
	EXPECT_EQ(stamp(e), "1970-01-01T00:00:00.000000");

	// difference is in microseconds, so setNow must agree with time(0) within five seconds.
	BTimeStamp	now;
	now.setNow();
	time_t		sys = time(0);
	BTimeStamp	ref;
	ref.set(sys, 0);
	EXPECT_LE(llabs(BTimeStamp::difference(now, ref)), 5000000LL);
}

// Month and day of every day of a leap and a normal year, against gmtime_r.
TEST(BTimeStamp, MonthAndDayOfEveryDay){
	// For each year, 1 January comes from BTime; the loop then steps one day at a time and
	// compares month and day with gmtime_r, and checks the calendar date maps back to the same day
	// of year. 2000 and 2100 cover the century rule: divisible by 400 is leap, any other century
	// year is not.
	for(int year : { 2023, 2024, 2000, 2100 }){
		BTime	jan1;
		jan1.set(year, 1, 1);
		int	days = BTimeStamp::isLeap(year) ? 366 : 365;
		for(int yd = 0; yd < days; yd++){
			struct tm	tm;
			time_t		s = time_t(jan1.getSeconds()) + time_t(yd) * 86400;
			gmtime_r(&s, &tm);

			BTimeStamp	t;
			t.setYDay(year, yd);
			ASSERT_EQ(t.month(), tm.tm_mon + 1) << year << " " << yd;
			ASSERT_EQ(t.day(), tm.tm_mday) << year << " " << yd;
			BTimeStamp	u(year, tm.tm_mon + 1, tm.tm_mday);
			ASSERT_EQ(u.yday(), yd);
		}
	}
	EXPECT_EQ(BTimeStamp::isLeap(2000), 1);
	EXPECT_EQ(BTimeStamp::isLeap(2100), 0);
	EXPECT_EQ(BTimeStamp::isLeap(2024), 1);
	EXPECT_EQ(BTimeStamp::isLeap(2023), 0);
}

// compare returns -1, 0 or 1; the last day of 2023 comes before the first of 2024, and a single
// microsecond makes a stamp later.
TEST(BTimeStamp, CompareAndDifference){
	BTimeStamp	a, b;
	a.setYDay(2023, 364);
	b.setYDay(2024, 0);

	EXPECT_EQ(a.compare(b), -1);
	EXPECT_EQ(b.compare(a), 1);
	EXPECT_EQ(a.compare(a), 0);
	EXPECT_TRUE(a < b);
	EXPECT_TRUE(b > a);
	EXPECT_TRUE(a <= a);
	EXPECT_TRUE(a >= a);
	EXPECT_TRUE(a != b);
	EXPECT_TRUE(BTimeStamp(2024, 1, 1, 0, 0, 0, 1) > BTimeStamp(2024, 1, 1));

	// (datetime(t1) - datetime(t2)) // timedelta(microseconds=1)
	struct { BTimeStamp t1, t2; BInt64 want; } cases[] = {
		{ BTimeStamp(2024, 1, 1), BTimeStamp(2023, 1, 1), 31536000000000LL },
		{ BTimeStamp(2025, 1, 1), BTimeStamp(2024, 1, 1), 31622400000000LL },
		{ BTimeStamp(2023, 3, 1, 1, 2, 3, 4), BTimeStamp(2025, 7, 9, 5, 6, 7, 8), -74405044000004LL },
		{ BTimeStamp(2024, 3, 1), BTimeStamp(2024, 3, 1), 0 },
	};
	// difference(t1, t2) is t1 minus t2 in microseconds and is negative when t1 is earlier: 2023
	// has 365 days, 31536000 seconds, and 2024 has 366.
	for(auto& c : cases)
		EXPECT_EQ(BTimeStamp::difference(c.t1, c.t2), c.want) << stamp(c.t1) << " - " << stamp(c.t2);
}

// Adding time moves across day, month and year ends, also by more than a year.
TEST(BTimeStamp, AddAcrossYears){
	// datetime(...) + timedelta(seconds=n)
	struct { BTimeStamp start; int seconds; const char* want; } cases[] = {
		{ BTimeStamp(2023, 12, 31, 23, 59, 59), 1, "2024-01-01T00:00:00.000000" },
		{ BTimeStamp(2023, 6, 15, 10), 2 * 365 * 86400 + 100, "2025-06-14T10:01:40.000000" },
		{ BTimeStamp(2024, 1, 1), -1, "2023-12-31T23:59:59.000000" },
		{ BTimeStamp(2020, 1, 1), -2147483647, "1951-12-13T20:45:53.000000" },
		{ BTimeStamp(2020, 1, 1), 2147483647, "2088-01-19T03:14:07.000000" },
		{ BTimeStamp(2024, 2, 28, 12), 86400, "2024-02-29T12:00:00.000000" },
		{ BTimeStamp(2023, 2, 28, 12), 86400, "2023-03-01T12:00:00.000000" },
		{ BTimeStamp(2024, 3, 1, 0, 0, 0, 7), 0, "2024-03-01T00:00:00.000007" },
	};
	// Subtracting the same seconds must restore the exact start, so addSeconds has to undo itself
	// across year ends and over the full int range, 2147483647 seconds or about 68 years.
	for(auto& c : cases){
		BTimeStamp	t = c.start;
		t.addSeconds(c.seconds);
		EXPECT_EQ(stamp(t), c.want) << stamp(c.start) << " + " << c.seconds;
		t.addSeconds(-c.seconds);
		EXPECT_TRUE(t == c.start);
	}

	// Starting from the last microsecond of 2024, one microsecond carries into 2025 and back. Then
	// 400 days plus 2 microseconds reach 2026-02-05T00:00:00.000001, and taking 2.500001 seconds
	// gives 23:59:57.5 the day before.
	BTimeStamp	u(2024, 12, 31, 23, 59, 59, 999999);
	u.addMicroSeconds(1);
	EXPECT_EQ(stamp(u), "2025-01-01T00:00:00.000000");
	u.addMicroSeconds(-1);
	EXPECT_EQ(stamp(u), "2024-12-31T23:59:59.999999");
	u.addMicroSeconds(400L * 86400 * 1000000 + 2);
	EXPECT_EQ(stamp(u), "2026-02-05T00:00:00.000001");	// datetime + timedelta(days=400, microseconds=2)
	u.addMicroSeconds(-2500001);
	EXPECT_EQ(stamp(u), "2026-02-04T23:59:57.500000");

	// addMilliSeconds works through the microsecond field: 0.9 s plus 1.5 s gives 2.4 s, and
	// taking 2.5 s goes back across the year end to 23:59:59.9.
	BTimeStamp	m(2024, 1, 1, 0, 0, 0, 900000);
	m.addMilliSeconds(1500);
	EXPECT_EQ(stamp(m), "2024-01-01T00:00:02.400000");
	m.addMilliSeconds(-2500);
	EXPECT_EQ(stamp(m), "2023-12-31T23:59:59.900000");
}

// Besides the BTime forms, this parser accepts year/month/day with slashes, minutes without
// seconds, and digits after the seconds. An hour alone after the date is a format error.
TEST(BTimeStamp, ParseForms){
	struct { const char* text; int err; const char* msg; const char* want; } cases[] = {
		{ "2024-03-01", 0, "", "2024-03-01T00:00:00.000000" },
		{ "2024-03-01 12:30", 0, "", "2024-03-01T12:30:00.000000" },
		{ "2024-03-01T12:30:45", 0, "", "2024-03-01T12:30:45.000000" },
		{ "2024-03-01T12:30:45.123456", 0, "", "2024-03-01T12:30:45.123456" },
		{ "01/03/2024 12:30", 0, "", "2024-03-01T12:30:00.000000" },
		{ "2024/03/01", 0, "", "2024-03-01T00:00:00.000000" },
		{ "2024/03/01 01:02:03.5", 0, "", "2024-03-01T01:02:03.000005" },
		{ "2024061 12:00:00.250", 0, "", "2024-03-01T12:00:00.250000" },
		{ "first", 0, "", "0001-01-01T00:00:00.000000" },
		{ "last", 0, "", "9999-01-01T00:00:00.000000" },
		{ "12:30", 1, "Month value out of range", "0000-01-01T00:00:00.000000" },
		{ "2024-13-01", 1, "Month value out of range", "0000-01-01T00:00:00.000000" },
		{ "2024-02-32", 1, "Day value out of range: 32", "0000-01-01T00:00:00.000000" },
		{ "2024-03-01T25:00", 1, "Hour value out of range", "0000-01-01T00:00:00.000000" },
		{ "2024-03-01T12:61", 1, "Minute value out of range", "0000-01-01T00:00:00.000000" },
		{ "2024-03-01T12:00:61", 1, "Second value out of range", "0000-01-01T00:00:00.000000" },
		{ "2024-03-01T12", 1, "Time format error\n", "0000-01-01T00:00:00.000000" },
		{ "bad", 1, "Time format error\n", "0000-01-01T00:00:00.000000" },
		{ "2024000 00:00:00.000", 1, "Day value out of range: 0", "0000-01-01T00:00:00.000000" },
		{ "2023366 00:00:00.000", 1, "Day value out of range: 366", "0000-01-01T00:00:00.000000" },
	};
	for(auto& c : cases){
		BTimeStamp	t(2020, 5, 5);
		BError		e = t.setString(c.text);
		EXPECT_EQ(e.getNumber(), c.err) << c.text;
		EXPECT_STREQ(e.str(), c.msg) << c.text;
		EXPECT_EQ(stamp(t), c.want) << c.text;
		// On failure the stamp has been cleared, so the old 2020-05-05 is gone and the text shows
		// year 0.
		if(e){
			EXPECT_FALSE(t.isSet());		// cleared first
		}
	}

	// "now" sets the current time, so only a lower bound on the year can be checked.
	BTimeStamp	now;
	EXPECT_FALSE(now.setString("now"));
	EXPECT_GE(now.year(), 2024);

	// The constructor taking text leaves the stamp unset when the text is empty or cannot be
	// parsed.
	EXPECT_FALSE(BTimeStamp("").isSet());
	EXPECT_EQ(stamp(BTimeStamp("2024-03-01 12:00:00")), "2024-03-01T12:00:00.000000");
	EXPECT_FALSE(BTimeStamp("junk").isSet());

	// toBString and fromBString round-trip through the default text form; fromBString returns an
	// error for text it cannot parse.
	BString		text;
	BTimeStamp	v(2024, 3, 1, 1, 2, 3, 4);
	toBString(v, text);
	EXPECT_EQ(text, "2024-03-01T01:02:03.000004");
	BTimeStamp	r;
	EXPECT_FALSE(fromBString(text, r));
	EXPECT_TRUE(r == v);
	EXPECT_TRUE(fromBString("nonsense", r));
}

// getStringFormatted takes strftime-style codes, where %j is the day of year counted from 1, so 1
// March 2024 is 061; an empty format gives empty text.
TEST(BTimeStamp, Formatted){
	BTimeStamp	t(2024, 3, 1, 12, 0, 0);

	// datetime(2024, 3, 1).strftime("%A %a %j") is "Friday Fri 061"
	EXPECT_EQ(t.getStringFormatted("%Y-%m-%d %H:%M:%S %j %A"), "2024-03-01 12:00:00 061 Friday");
	// 1 January 1970 was a Thursday.
	EXPECT_EQ(BTimeStamp(1970, 1, 1).getStringFormatted("%a"), "Thu");
	EXPECT_EQ(t.getStringFormatted(""), "");
	EXPECT_EQ(t.getStringFormatted(BString(std::string(100, 'x').c_str())), "");	// over 63 characters
}
