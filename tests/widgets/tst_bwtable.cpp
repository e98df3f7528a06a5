// Table widgets, cell helpers and the message box.
#include "BWidgets.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include <QHeaderView>
#include <QPushButton>

class TestTables : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void viewIsReadOnlyRows();
	void cellSorting_data();
	void cellSorting();
	void headerCutsColumns();
	void columnWidthsAreDecimal();
	void columnAlignmentAndPlainText();
	void tableAppendDelete();
	void tableDeleteWithoutRow();
	void tableNotEditable();
	void messageBoxJustifiesAndReturnsButton();
	void breakLines_data();
	void breakLines();
};

// Builds a BList<BString> from string literals, in order.
static BList<BString> list(std::initializer_list<const char*> items){
	BList<BString>	l;
	for(const char* s : items)
		l.append(s);
	return l;
}

// Reads one column from top to bottom as text. Every row must have an item in that column, because
// the item is used without a check.
static QStringList column(QTableWidget& t, int col){
	QStringList	r;
	for(int row = 0; row < t.rowCount(); row++)
		r.append(t.item(row, col)->text());
	return r;
}

// A fresh BWTableView allows no in-place editing and selects one whole row at a time.
void TestTables::viewIsReadOnlyRows(){
	BWTableView	v;

	QCOMPARE(v.editTriggers(), QAbstractItemView::NoEditTriggers);
	QCOMPARE(v.selectionBehavior(), QAbstractItemView::SelectRows);
	QCOMPARE(v.selectionMode(), QAbstractItemView::SingleSelection);
	QCOMPARE(QString(v.metaObject()->className()), QString("BWTableView"));
}

// The "type" column names the tableSetItem overload that stores each value.
void TestTables::cellSorting_data(){
	QTest::addColumn<QString>("type");
	QTest::addColumn<QStringList>("sorted");

	// Values 10, 9, 2 put in as each type, then the column sorted ascending.
	QTest::newRow("BString sorts as text") << "BString" << QStringList{ "10", "2", "9" };
	QTest::newRow("int sorts as number") << "int" << QStringList{ "2", "9", "10" };
	QTest::newRow("unsigned sorts as number") << "unsigned" << QStringList{ "2", "9", "10" };
	QTest::newRow("double sorts as number") << "double" << QStringList{ "2", "9", "10" };
}

// Every type shows the same text before sorting, so only the sort order tells them apart. A
// BString cell sorts as text, putting "10" before "2"; numeric cells sort by value.
void TestTables::cellSorting(){
	QFETCH(QString, type);
	QFETCH(QStringList, sorted);
	BWTableView	t;
	const int	values[] = { 10, 9, 2 };

	t.setColumnCount(1);
	t.setRowCount(3);
	for(int r = 0; r < 3; r++){
		if(type == "BString")
			tableSetItem(&t, r, 0, BString(values[r]));
		else if(type == "int")
			tableSetItem(&t, r, 0, values[r]);
		else if(type == "unsigned")
			tableSetItem(&t, r, 0, (unsigned int)values[r]);
		else
			tableSetItem(&t, r, 0, double(values[r]));
	}
	QCOMPARE(column(t, 0), QStringList({ "10", "9", "2" }));
	t.sortItems(0, Qt::AscendingOrder);
	QCOMPARE(column(t, 0), sorted);

	// A new item replaces the old one.
	tableSetItem(&t, 0, 0, BString("x"));
	// The new item stores plain text in its EditRole data.
	QCOMPARE(t.item(0, 0)->data(Qt::EditRole).toString(), QString("x"));
}

// setHeader sets the column count to the number of names. Going from three to two names drops
// column 2, together with its 1.5 item.
void TestTables::headerCutsColumns(){
	BWTableView	t;

	t.setHeader(list({ "Channel", "Mean", "Max" }));
	QCOMPARE(t.columnCount(), 3);
	t.setRowCount(1);
	tableSetItem(&t, 0, 2, 1.5);
	t.setHeader(list({ "Name", "Value" }));
	QCOMPARE(t.columnCount(), 2);
	QCOMPARE(t.horizontalHeaderItem(0)->text(), QString("Name"));
	QCOMPARE(t.horizontalHeaderItem(1)->text(), QString("Value"));
	QVERIFY(!t.item(0, 2));
}

// Each width applies to the column at the same position, and each text is read as base 10.
void TestTables::columnWidthsAreDecimal(){
	BWTableView	t;

	t.setColumnCount(3);
	t.setColumnWidths(list({ "50", "070", "120" }));
	QCOMPARE(t.columnWidth(0), 50);
	QCOMPARE(t.columnWidth(1), 70);		// decimal, not octal (56)
	QCOMPARE(t.columnWidth(2), 120);
}

// tableSetItemText stores a string, not a number. The column alignment then applies to the items
// already in the column, both the text item and the double item.
void TestTables::columnAlignmentAndPlainText(){
	BWTableView	t;

	t.setColumnCount(2);
	t.setRowCount(2);
	tableSetItemText(&t, 0, 1, "12");
	tableSetItem(&t, 1, 1, 3.25);
	tableSetColumnAlignment(&t, 1, Qt::AlignRight | Qt::AlignVCenter);
	QCOMPARE(t.item(0, 1)->text(), QString("12"));
	QCOMPARE(t.item(0, 1)->data(Qt::EditRole).type(), QVariant::String);
	QCOMPARE(t.item(0, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
	QCOMPARE(t.item(1, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
	QVERIFY(!t.item(0, 0));			// no item is made for an empty cell
}

// The buttons are found by their visible text and clicked as a user would click them.
void TestTables::tableAppendDelete(){
	BWTable		table;
	QPushButton*	append = 0;
	QPushButton*	del = 0;

	for(QPushButton* b : table.findChildren<QPushButton*>()){
		if(b->text() == "Append Row")
			append = b;
		if(b->text() == "Delete Row")
			del = b;
	}
	QVERIFY(append && del);
	table.setHeader(list({ "A", "B" }));
	table.show();
	QVERIFY(QTest::qWaitForWindowExposed(&table));

	// Without a current row a row goes to the end; it becomes current.
	QTest::mouseClick(append, Qt::LeftButton);
	QCOMPARE(table.view()->rowCount(), 1);
	table.setItem(0, 0, "first");
	QTest::mouseClick(append, Qt::LeftButton);
	QCOMPARE(table.view()->rowCount(), 2);
	// With a current row, the new empty row is inserted at that row. This pushes "first" down to
	// row 1 and leaves row 0 current.
	QCOMPARE(table.view()->currentRow(), 0);	// inserted at the current row 0
	QVERIFY(!table.view()->item(0, 0));
	QCOMPARE(table.view()->item(1, 0)->text(), QString("first"));
	testScreenshot(&table, "table");

	// Deleting row 1 removes "first", leaving the empty row 0.
	table.view()->setCurrentCell(1, 0);
	QTest::mouseClick(del, Qt::LeftButton);
	QCOMPARE(table.view()->rowCount(), 1);
	QVERIFY(!table.view()->item(0, 0));
}

// deleteRow with no current row deletes nothing. It shows an "Error" box reading "No item
// selected", which the watcher answers with OK, and both rows remain.
void TestTables::tableDeleteWithoutRow(){
	BWTable		table;
	ModalWatcher	watcher;

	table.setNumRows(2);
	QCOMPARE(table.view()->currentRow(), -1);
	watcher.answer("OK");
	table.deleteRow();
	QCOMPARE(watcher.count(), 1);
	QCOMPARE(watcher.box(0).title, QString("Error"));
	QCOMPARE(watcher.box(0).text.trimmed(), QString("No item selected"));
	QCOMPARE(watcher.box(0).answer, QString("OK"));
	QCOMPARE(watcher.unexpected(), 0);
	QCOMPARE(table.view()->rowCount(), 2);
}

// setEditable(false) disables every button and removes the view's edit triggers; setEditable(true)
// enables the buttons again.
void TestTables::tableNotEditable(){
	BWTable		table;

	table.setEditable(false);
	for(QPushButton* b : table.findChildren<QPushButton*>())
		QVERIFY(!b->isEnabled());
	QCOMPARE(table.view()->editTriggers(), QAbstractItemView::NoEditTriggers);
	table.setEditable(true);
	for(QPushButton* b : table.findChildren<QPushButton*>())
		QVERIFY(b->isEnabled());
}

// Forty copies of "word " make 200 characters, which must come back as at least two lines of at
// most 81 characters each. The return value is the index of the pressed button, so "Two" gives 1.
void TestTables::messageBoxJustifiesAndReturnsButton(){
	ModalWatcher	watcher;
	QString		text;

	for(int i = 0; i < 40; i++)
		text += "word ";
	watcher.answer("Two");
	int	r = BWMessageBox::warning(0, "Warning", text, "One", "Two", "Three");
	QCOMPARE(r, 1);
	QCOMPARE(watcher.box(0).buttons, QStringList({ "One", "Two", "Three" }));
	QStringList	lines = watcher.box(0).text.split('\n');
	QVERIFY(lines.size() >= 2);
	for(const QString& l : lines)
		QVERIFY2(l.length() <= 81, qPrintable(l));

	// A box nobody expected is closed by the watcher and counted.
	QCOMPARE(BWMessageBox::warning(0, "Surprise", "x", "Yes", "No", QString(), 0, 1), 1);
	QCOMPARE(watcher.count(), 2);
	QCOMPARE(watcher.box(1).title, QString("Surprise"));
	QCOMPARE(watcher.unexpected(), 1);

	// Closing the box gives the escape button.
	watcher.answerWith([](QWidget* w){ static_cast<QDialog*>(w)->reject(); });
	// Rejecting the dialog returns 1, the value passed as the last argument, not the 0 before it.
	QCOMPARE(BWMessageBox::warning(0, "Warning", "x", "Yes", "No", QString(), 0, 1), 1);
}

// breakLines cuts a line once it reaches "width" characters and counts afresh after each existing
// line feed. "abcde" at width 4 gives "abcd" then "e", and the count restarts after "ab\n".
void TestTables::breakLines_data(){
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("width");
	QTest::addColumn<QString>("broken");

	QTest::newRow("short") << "abc" << 80 << "abc";
	QTest::newRow("exactly the width") << "abcd" << 4 << "abcd";
	QTest::newRow("one past") << "abcde" << 4 << "abcd\ne";
	QTest::newRow("twice") << "abcdefghij" << 4 << "abcd\nefgh\nij";
	QTest::newRow("own line feeds count") << "ab\nabcdef" << 4 << "ab\nabcd\nef";
	QTest::newRow("empty") << "" << 80 << "";
}

void TestTables::breakLines(){
	QFETCH(QString, text);
	QFETCH(int, width);
	QFETCH(QString, broken);

	QCOMPARE(QString(BWMessageBox::breakLines(text, width)), broken);
}

KALTRION_QTEST_MAIN(TestTables)
#include "tst_bwtable.moc"
