// Field editors: keys, wheel and range colouring of BFieldEdit, BWEditDate and
// BWEditTimeStamp, each as a table of key sequences and the texts they leave.
#include "BWidgets.h"
#include "QtTestEnv.h"
#include <QWheelEvent>

class TestFieldEdit : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void fieldKeys_data();
	void fieldKeys();
	void dateKeys_data();
	void dateKeys();
	void dateToday();
	void timeStampKeys_data();
	void timeStampKeys();
	void screenshots();
};

// Keys: a digit or letter is typed as it is; "Up", "Down", "Left", "Right",
// "Home", "End", "Delete" are those keys; "Wheel+" and "Wheel-" turn the wheel.
static void press(QWidget* w, const QStringList& keys){
	static const struct { const char* name; Qt::Key key; } named[] = {
		{ "Up", Qt::Key_Up }, { "Down", Qt::Key_Down }, { "Left", Qt::Key_Left },
		{ "Right", Qt::Key_Right }, { "Home", Qt::Key_Home }, { "End", Qt::Key_End },
		{ "Delete", Qt::Key_Delete }
	};

	// Each entry is sent as a named key, as a wheel turn, or else typed as text one character at a
	// time; done keeps a named key from also being typed.
	for(const QString& k : keys){
		bool	done = false;
		for(const auto& n : named){
			if(k == n.name){
				QTest::keyClick(w, n.key);
				done = true;
			}
		}
		if(k.startsWith("Wheel")){
			// An angle delta of 120 is one wheel notch, sent straight to the widget at (5, 5) so
			// the step goes to the field under the pointer.
			QWheelEvent	e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, k.endsWith("+") ? 120 : -120),
				    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
			QApplication::sendEvent(w, &e);
			done = true;
		}
		if(!done)
			QTest::keyClicks(w, k);
	}
}

// A field editor marks an invalid value by turning its Base colour red, and the check asks for
// exactly Qt::red.
static bool isRed(QWidget* w){
	return w->palette().color(QPalette::Base) == QColor(Qt::red);
}

void TestFieldEdit::fieldKeys_data(){
	QTest::addColumn<QStringList>("keys");
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("current");
	QTest::addColumn<bool>("valid");

	// Fields: 0 to 23 ":", 0 to 59 ":", 100 to 900; starting at 12:30:100.
	QTest::newRow("start") << QStringList{} << "12:30:100" << 0 << true;
	QTest::newRow("up") << QStringList{ "Up" } << "13:30:100" << 0 << true;
	// Fourteen Downs from 12: twelve of them reach 0 and the last two leave it there.
	QTest::newRow("down stops at min") << (QStringList() << "Down" << "Down" << "Down" << "Down" << "Down"
	    << "Down" << "Down" << "Down" << "Down" << "Down" << "Down" << "Down" << "Down" << "Down")
	    << "00:30:100" << 0 << true;
	QTest::newRow("right, up") << QStringList{ "Right", "Up" } << "12:31:100" << 1 << true;
	// End moves to the last field, and Down from its minimum of 100 changes nothing.
	QTest::newRow("end, down stops at min") << QStringList{ "End", "Down" } << "12:30:100" << 2 << true;
	QTest::newRow("right stops at last") << QStringList{ "Right", "Right", "Right" } << "12:30:100" << 2 << true;
	QTest::newRow("left stops at first") << QStringList{ "Left" } << "12:30:100" << 0 << true;
	QTest::newRow("home") << QStringList{ "End", "Home" } << "12:30:100" << 0 << true;
	// Two digits fill the two-digit hour field, and the cursor moves on to the minutes.
	QTest::newRow("digits fill, move on") << QStringList{ "0", "7" } << "07:30:100" << 1 << true;
	QTest::newRow("digits over two fields") << QStringList{ "0", "7", "4", "5" } << "07:45:100" << 2 << true;
	// Digits are taken even when out of range: 25 exceeds 23, so the text stays 25 and the field
	// turns red.
	QTest::newRow("out of range is red") << QStringList{ "2", "5" } << "25:30:100" << 1 << false;
	// The third field is three digits wide, so 050 fills it, is below 100, and the cursor stays on
	// the last field.
	QTest::newRow("below min is red") << QStringList{ "End", "0", "5", "0" } << "12:30:050" << 2 << false;
	// Up on an hour above its maximum sets it to 23 and clears the red.
	QTest::newRow("up brings it back") << QStringList{ "2", "5", "Left", "Up" } << "23:30:100" << 0 << true;
	QTest::newRow("wheel up") << QStringList{ "Wheel+" } << "13:30:100" << 0 << true;
	// Each notch moves the field by one, so two notches down from 12 give 10.
	QTest::newRow("wheel down") << QStringList{ "Wheel-", "Wheel-" } << "10:30:100" << 0 << true;
	QTest::newRow("letters ignored") << QStringList{ "x", "-", " " } << "12:30:100" << 0 << true;
}

void TestFieldEdit::fieldKeys(){
	QFETCH(QStringList, keys);
	QFETCH(QString, text);
	QFETCH(int, current);
	QFETCH(bool, valid);
	BFieldEdit	edit;

	// Each field is set up with width, separator, minimum, maximum and start value, giving the
	// text 12:30:100.
	edit.addField(2, ":", 0, 23, 12);
	edit.addField(2, ":", 0, 59, 30);
	edit.addField(3, "", 100, 900, 100);
	// The first check sets the colouring before any key. The later call must return the same
	// validity the colour shows.
	edit.checkFields();
	QVERIFY(!isRed(&edit));
	press(&edit, keys);
	QCOMPARE(edit.text(), text);
	QCOMPARE(edit.currentField(), current);
	QCOMPARE(edit.checkFields(), valid);
	QCOMPARE(isRed(&edit), !valid);
}

void TestFieldEdit::dateKeys_data(){
	QTest::addColumn<int>("mode");
	QTest::addColumn<QStringList>("keys");
	QTest::addColumn<QString>("text");
	QTest::addColumn<bool>("valid");
	QTest::addColumn<QString>("date");		// date() as text

	// Starting at 2024-02-10.
	QTest::newRow("mode 0") << 0 << QStringList{} << "2024-02-10" << true << "2024-02-10";
	// Mode 1 shows day, month and year, with a trailing space.
	QTest::newRow("mode 1") << 1 << QStringList{} << "10-02-2024 " << true << "2024-02-10";
	QTest::newRow("day up") << 0 << QStringList{ "End", "Up" } << "2024-02-11" << true << "2024-02-11";
	QTest::newRow("29 February 2024") << 0 << QStringList{ "End", "2", "9" } << "2024-02-29" << true << "2024-02-29";
	QTest::newRow("30 February is red") << 0 << QStringList{ "End", "3", "0" } << "2024-02-30" << false << "0000-01-01";
	// After the day becomes 29, four year digits turn 2024 into 2023, which makes the day invalid.
	// The check runs across fields.
	QTest::newRow("29 February 2023 is red") << 0 << QStringList{ "End", "2", "9", "Home", "2", "0", "2", "3" }
	    << "2023-02-29" << false << "0000-01-01";
	// Up on the day stops at the month's last day: 28 goes to 29 and stays there in February 2024.
	QTest::newRow("day up stops at month end") << 0 << QStringList{ "End", "2", "8", "Up", "Up", "Up" }
	    << "2024-02-29" << true << "2024-02-29";
	QTest::newRow("month 13 is red") << 0 << QStringList{ "Right", "1", "3" } << "2024-13-10" << false << "0000-01-01";
	// In mode 1 the digits fill the day, then the month, then the year.
	QTest::newRow("mode 1 digits") << 1 << QStringList{ "0", "1", "1", "2", "1", "9", "9", "9" }
	    << "01-12-1999 " << true << "1999-12-01";
	// Letter commands: c and Delete clear to 0000-01-01, f sets year 1, l sets year 9999, and
	// other letters do nothing.
	QTest::newRow("c clears") << 0 << QStringList{ "c" } << "0000-01-01" << true << "0000-01-01";
	QTest::newRow("delete clears") << 1 << QStringList{ "Delete" } << "01-01-0000 " << true << "0000-01-01";
	QTest::newRow("f first") << 0 << QStringList{ "f" } << "0001-01-01" << true << "0001-01-01";
	QTest::newRow("l last") << 1 << QStringList{ "l" } << "01-01-9999 " << true << "9999-01-01";
	QTest::newRow("other letters ignored") << 0 << QStringList{ "x", "N" } << "2024-02-10" << true << "2024-02-10";
}

void TestFieldEdit::dateKeys(){
	QFETCH(int, mode);
	QFETCH(QStringList, keys);
	QFETCH(QString, text);
	QFETCH(bool, valid);
	QFETCH(QString, date);
	BWEditDate	edit(0, mode);

	QCOMPARE(edit.mode(), mode);
	edit.setDate(BDate(2024, 2, 10));
	press(&edit, keys);
	QCOMPARE(edit.text(), text);
	QCOMPARE(isRed(&edit), !valid);
	// While the text is invalid, date() returns the cleared date 0000-01-01.
	QCOMPARE(QString(edit.date().getString()), date);
}

void TestFieldEdit::dateToday(){
	BWEditDate	edit(0, 0);
	BDate		before;
	BDate		after;

	// n sets today. Dates taken just before and just after the key allow for a day change while
	// the key is pressed.
	before.setNow();
	QTest::keyClicks(&edit, "n");
	after.setNow();
	QVERIFY(edit.date() == before || edit.date() == after);
	QCOMPARE(edit.text(), QString(edit.date().getString()));
}

void TestFieldEdit::timeStampKeys_data(){
	QTest::addColumn<int>("mode");
	QTest::addColumn<QStringList>("keys");
	QTest::addColumn<QString>("text");
	QTest::addColumn<bool>("valid");

	// Starting at 2024-03-01 12:30:45.000123.
	QTest::newRow("mode 0") << 0 << QStringList{} << "2024-03-01 12:30:45.000123" << true;
	QTest::newRow("mode 1") << 1 << QStringList{} << "2024-03-01 12:30:45" << true;
	// The fields run year, month, day, hour, so three Rights reach the hour.
	QTest::newRow("hour up") << 0 << QStringList{ "Right", "Right", "Right", "Up" } << "2024-03-01 13:30:45.000123" << true;
	QTest::newRow("hour 25 is red") << 1 << QStringList{ "Right", "Right", "Right", "2", "5" } << "2024-03-01 25:30:45" << false;
	// End reaches the six-digit microseconds field, which six nines fill.
	QTest::newRow("microseconds") << 0 << QStringList{ "End", "9", "9", "9", "9", "9", "9" } << "2024-03-01 12:30:45.999999" << true;
	QTest::newRow("c clears") << 0 << QStringList{ "c" } << "0000-01-01 00:00:00.000000" << true;
	QTest::newRow("l last") << 1 << QStringList{ "l" } << "9999-01-01 00:00:00" << true;
	QTest::newRow("f first") << 1 << QStringList{ "f" } << "0001-01-01 00:00:00" << true;
}

void TestFieldEdit::timeStampKeys(){
	QFETCH(int, mode);
	QFETCH(QStringList, keys);
	QFETCH(QString, text);
	QFETCH(bool, valid);
	BWEditTimeStamp	edit(0, mode);

	edit.setTimeStamp(BTimeStamp(2024, 3, 1, 12, 30, 45, 123));
	press(&edit, keys);
	QCOMPARE(edit.text(), text);
	QCOMPARE(isRed(&edit), !valid);
	// Mode 1 omits the microseconds, so only the leading part of the stamp text is compared, and
	// the edit's trailing space is trimmed off.
	if(valid)
		QCOMPARE(QString(edit.timeStamp().getString(" ")).left(text.length()), text.trimmed());
}

void TestFieldEdit::screenshots(){
	BVBox		box;
	BWEditDate*	good = new BWEditDate(&box, 0);
	BWEditDate*	bad = new BWEditDate(&box, 1);
	BWEditTimeStamp* stamp = new BWEditTimeStamp(&box, 0);
	BWEditMoney*	money = new BWEditMoney(&box);

	good->setDate(BDate(2024, 2, 29));
	bad->setDate(BDate(2024, 2, 10));
	// Typing 31 into the day of a mode 1 date gives 31-02-2024, so the screenshot includes an
	// editor in its red state.
	press(bad, { "3", "1" });
	stamp->setTimeStamp(BTimeStamp(2024, 3, 1, 12, 30, 45, 123));
	money->setValue(100, 20);
	box.show();
	QVERIFY(QTest::qWaitForWindowExposed(&box));
	QVERIFY(!testScreenshot(&box, "fieldedits").isEmpty());
}

KALTRION_QTEST_MAIN(TestFieldEdit)
#include "tst_bfieldedit.moc"
