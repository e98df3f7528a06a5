// BDate: calendar arithmetic, text forms and the texts it refuses.
#include "BDate.h"
#include "QtTestEnv.h"

// The slots ending in _data fill tables; QtTest runs the slot of the same name without the suffix
// once per row those tables add.
class TestDate : public QObject {
	Q_OBJECT
private slots:
	void setYmd_data();
	void setYmd();
	void monthDays_data();
	void monthDays();
	void compare();
	void monthOutsideTableClears();
	void setString_data();
	void setString();
	void refused_data();
	void refused();
	void constructors();
	void fromSeconds();
	void formatted_data();
	void formatted();
};

void TestDate::setYmd_data(){
	QTest::addColumn<int>("year");
	QTest::addColumn<int>("month");
	QTest::addColumn<int>("day");
	QTest::addColumn<int>("yday");

	// yday counts from 0, so 1 January is 0. For 29 February 2024 it is 31 + 28 = 59, which puts 1
	// March at 60 in a leap year but at 59 in a common one.
	QTest::newRow("1 January") << 2024 << 1 << 1 << 0;
	QTest::newRow("29 February leap") << 2024 << 2 << 29 << 59;
	QTest::newRow("1 March leap") << 2024 << 3 << 1 << 60;
	QTest::newRow("1 March common") << 2023 << 3 << 1 << 59;
	QTest::newRow("31 December leap") << 2024 << 12 << 31 << 365;
	QTest::newRow("31 December common") << 2023 << 12 << 31 << 364;
	// 1900 divides by 100 but not by 400, so it is common and 1 March is 59. 2000 divides by 400,
	// so it is leap and 1 March is 60.
	QTest::newRow("1 March 1900") << 1900 << 3 << 1 << 59;
	QTest::newRow("1 March 2000") << 2000 << 3 << 1 << 60;
	// January to May 2024 hold 31 + 29 + 31 + 30 + 31 = 152 days, and 30 June is the 30th day
	// after them: 152 + 29 = 181.
	QTest::newRow("30 June") << 2024 << 6 << 30 << 181;
}

void TestDate::setYmd(){
	QFETCH(int, year);
	QFETCH(int, month);
	QFETCH(int, day);
	QFETCH(int, yday);
	BDate	d(year, month, day);
	int	y, m, dd;

	QCOMPARE(d.year(), year);
	QCOMPARE(d.yday(), yday);
	QCOMPARE(d.month(), month);
	QCOMPARE(d.day(), day);
	// getDate hands back month and day counted from 0, unlike month() and day(), hence the minus
	// one on both comparisons.
	d.getDate(y, m, dd);
	QCOMPARE(y, year);
	QCOMPARE(m, month - 1);
	QCOMPARE(dd, day - 1);
	QCOMPARE(QString(d.getString()), QString::asprintf("%04d-%02d-%02d", year, month, day));

	// Building the same date from year and zero-based day must give a date equal to the one the
	// year-month-day constructor made.
	BDate	e;
	e.setYDay(year, yday);
	QVERIFY(e == d);
}

void TestDate::monthDays_data(){
	QTest::addColumn<int>("year");
	QTest::addColumn<int>("month");
	QTest::addColumn<int>("days");
	QTest::addColumn<bool>("leap");

	QTest::newRow("February 1900") << 1900 << 2 << 28 << false;
	QTest::newRow("February 2000") << 2000 << 2 << 29 << true;
	QTest::newRow("February 2024") << 2024 << 2 << 29 << true;
	QTest::newRow("February 2023") << 2023 << 2 << 28 << false;
	QTest::newRow("January") << 2023 << 1 << 31 << false;
	QTest::newRow("April") << 2024 << 4 << 30 << true;
	// 2100 divides by 100 but not by 400, so it is not a leap year.
	QTest::newRow("December") << 2100 << 12 << 31 << false;
	// Months outside 1 to 12 have 0 days. isLeap looks only at the year, so it still answers true
	// for 2024.
	QTest::newRow("month 0") << 2024 << 0 << 0 << true;
	QTest::newRow("month 13") << 2024 << 13 << 0 << true;
	QTest::newRow("month -1") << 2024 << -1 << 0 << true;
}

void TestDate::monthDays(){
	QFETCH(int, year);
	QFETCH(int, month);
	QFETCH(int, days);
	QFETCH(bool, leap);

	QCOMPARE(BDate::monthDays(year, month), days);
	QCOMPARE(bool(BDate::isLeap(year)), leap);
}

void TestDate::compare(){
	BDate	a, b;

	// Dates order by year first: day 0 of 2024 is later than day 364 of 2023, though its yday is
	// lower.
	a.setYDay(2024, 0);
	b.setYDay(2023, 364);
	QCOMPARE(BDate::compare(a, b), 1);
	QCOMPARE(BDate::compare(b, a), -1);
	QCOMPARE(BDate::compare(a, a), 0);
	b.setYDay(2024, 1);
	QCOMPARE(BDate::compare(a, b), -1);
	QVERIFY(a < b);
}

void TestDate::monthOutsideTableClears(){
	for(int month : { 0, 13, -5, 1000 }){
		BDate	d(2024, 5, 5);
		// A month outside the table resets the whole date to year 0 and day 0 rather than keeping
		// 2024-05-05.
		d.set(2024, month, 1);
		QCOMPARE(d.year(), 0);
		QCOMPARE(d.yday(), 0);
	}
	// The day is not checked: it counts on from the month's start.
	BDate	d(2023, 2, 29);
	// February starts at yday 31, so day 29 lands on 31 + 28 = 59, which in 2023 is 1 March.
	QCOMPARE(QString(d.getString()), QString("2023-03-01"));
}

void TestDate::setString_data(){
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("date");

	QTest::newRow("year-month-day") << "2024-02-29" << "2024-02-29";
	QTest::newRow("day/month/year") << "29/02/2024" << "2024-02-29";
	QTest::newRow("year/month/day") << "2024/02/29" << "2024-02-29";
	// Any time part after the date is dropped.
	QTest::newRow("with T and time") << "2024-02-29T12:30:00" << "2024-02-29";
	QTest::newRow("with time and microseconds") << "2024-02-29 23:59:59.999999" << "2024-02-29";
	QTest::newRow("day/month/year and time") << "01/03/2024 10:00:00" << "2024-03-01";
	// The words first and last give years 1 and 9999, each at 1 January.
	QTest::newRow("first") << "first" << "0001-01-01";
	QTest::newRow("last") << "last" << "9999-01-01";
	QTest::newRow("31 December") << "2023-12-31" << "2023-12-31";
}

void TestDate::setString(){
	QFETCH(QString, text);
	QFETCH(QString, date);
	// The start date is not among the expected results, so a row that left it untouched would
	// fail.
	BDate	d(1999, 9, 9);
	BError	err = d.setString(BString(text));

	QCOMPARE(err.getNumber(), 0);
	QCOMPARE(QString(d.getString()), date);
}

void TestDate::refused_data(){
	QTest::addColumn<QString>("text");

	QTest::newRow("dots") << "2024.02.29";
	QTest::newRow("month 13") << "2024-13-01";
	QTest::newRow("month 0") << "2024-00-10";
	QTest::newRow("29 February 2023") << "2023-02-29";
	QTest::newRow("31 April") << "31/04/2024";
	QTest::newRow("day 0") << "2024/01/00";
	QTest::newRow("day 32") << "2024-01-32";
	QTest::newRow("hour and minute only") << "2024-02-29 12:30";
	// The slash form needs two-digit day and month fields, as in "29/02/2024".
	QTest::newRow("slash elsewhere") << "1/2/2024";
	QTest::newRow("words") << "yesterday";
	QTest::newRow("empty") << "";
}

void TestDate::refused(){
	QFETCH(QString, text);
	BDate	d(2020, 5, 5);
	BError	err = d.setString(BString(text));

	// A refused text returns error 1 with the text after the prefix, and it clears the date
	// instead of leaving 2020-05-05.
	QCOMPARE(err.getNumber(), 1);
	QCOMPARE(QString(err.getString()), "Time format error: " + text);
	QCOMPARE(d.year(), 0);
	QCOMPARE(d.yday(), 0);
}

void TestDate::constructors(){
	QCOMPARE(BDate().year(), 0);
	QCOMPARE(BDate("").yday(), 0);
	QCOMPARE(BDate("2024-03-01").yday(), 60);
	QCOMPARE(BDate("2024-13-01").year(), 0);

	BDate	d;
	d.setFirst();
	QCOMPARE(d.year(), 1);
	d.setLast();
	QCOMPARE(d.year(), 9999);
	QCOMPARE(d.yday(), 0);
	d.clear();
	QCOMPARE(QString(d.getString()), QString("0000-01-01"));

	// "now" is read just before time(0), so across a new year it may still hold the year before.
	BDate	now("now");
	time_t	t = time(0);
	struct tm	tm;
	gmtime_r(&t, &tm);
	QVERIFY(now.year() == tm.tm_year + 1900 || now.year() == tm.tm_year + 1899);
}

void TestDate::fromSeconds(){
	BDate	d;

	d.set(time_t(1709294400));		// 2024-03-01 12:00:00 UTC
	QCOMPARE(QString(d.getString()), QString("2024-03-01"));
	d.set(time_t(0));
	QCOMPARE(QString(d.getString()), QString("1970-01-01"));
	// One second before 1 March 2000 falls on the leap day.
	d.set(time_t(951868799));		// 2000-02-29 23:59:59
	QCOMPARE(QString(d.getString()), QString("2000-02-29"));
}

void TestDate::formatted_data(){
	QTest::addColumn<QString>("date");
	QTest::addColumn<QString>("format");
	QTest::addColumn<QString>("text");

	QTest::newRow("ymd") << "2024-03-01" << "%Y/%m/%d" << "2024/03/01";
	// %j counts from 1, so yday 60 prints as 061.
	QTest::newRow("day of year") << "2024-03-01" << "%j" << "061";
	QTest::newRow("weekday Friday") << "2024-03-01" << "%A" << "Friday";
	QTest::newRow("weekday Monday") << "0001-01-01" << "%a" << "Mon";
	QTest::newRow("weekday Tuesday 2000") << "2000-02-29" << "%a" << "Tue";
	// A date carries no time of day, so the time codes print zeros.
	QTest::newRow("no time") << "2024-03-01" << "%H:%M:%S" << "00:00:00";
	QTest::newRow("63 characters fit") << "2024-03-01" << QString(63, 'x') << QString(63, 'x');
	// A result of 64 characters comes back empty rather than cut to fit.
	QTest::newRow("64 do not") << "2024-03-01" << QString(64, 'x') << "";
	QTest::newRow("empty format") << "2024-03-01" << "" << "";
}

void TestDate::formatted(){
	QFETCH(QString, date);
	QFETCH(QString, format);
	QFETCH(QString, text);

	QCOMPARE(QString(BDate(BString(date)).getStringFormatted(BString(format))), text);
}

KALTRION_QTEST_MAIN(TestDate)
#include "tst_bdate.moc"
