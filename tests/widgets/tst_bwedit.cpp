// Edit widgets: the combo box, the list select and the money editor.
#include "BWidgets.h"
#include "QtTestEnv.h"
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>

class TestEdits : public QObject {
	Q_OBJECT
private slots:
	// Runs once, before the first test function.
	void initTestCase(){ failOnQtWarnings(); }
	void comboSetValueIsSilent();
	void comboSetItems_data();
	void comboSetItems();
	void comboKeyboardActivation();
	void comboEditableReturnsTypedText();
	void comboReadOnlyAndClear();
	void listSelect();
	void money_data();
	void money();
	void moneyReadOnly();
};

// Builds a BList<BString> from Qt strings in the same order, so the data rows can stay
// QStringLists; an empty list gives an empty BList.
static BList<BString> list(const QStringList& items){
	BList<BString>	l;
	for(const QString& s : items)
		l.append(BString(s));
	return l;
}

// setValue selects the item whose text equals the argument exactly; a text that matches no item,
// such as "100 " with its trailing space, leaves index 0 selected. Neither setValue nor
// setCurrentIndex emits valueChanged, so the spy must stay at zero.
void TestEdits::comboSetValueIsSilent(){
	BWEditComboBox	combo(0, list({ "10", "100", "1000" }));
	QSignalSpy	spy(&combo, SIGNAL(valueChanged(BString)));

	// The meta-object must report BWEditComboBox itself, not one of its base classes.
	QCOMPARE(QString(combo.metaObject()->className()), QString("BWEditComboBox"));
	combo.setValue("1000");
	QCOMPARE(combo.currentIndex(), 2);
	QCOMPARE(combo.value(), BString("1000"));
	combo.setValue("100 ");				// exact comparison only
	QCOMPARE(combo.currentIndex(), 0);
	QCOMPARE(combo.value(), BString("10"));
	combo.setCurrentIndex(1);
	QCOMPARE(combo.value(), BString("100"));
	QCOMPARE(spy.count(), 0);
}

// Each row sets "current" on the old items, replaces the items, then expects an index and value.
// In "kept", b stays selected and moves to index 1 of {c, b}. In "lost", the missing c falls back
// to the first item. In "to empty", no items gives index -1 and an empty value.
void TestEdits::comboSetItems_data(){
	QTest::addColumn<QStringList>("items");
	QTest::addColumn<QString>("current");
	QTest::addColumn<QStringList>("newItems");
	QTest::addColumn<int>("index");
	QTest::addColumn<QString>("value");

	QTest::newRow("kept") << QStringList{ "a", "b", "c" } << "b" << QStringList{ "c", "b" } << 1 << "b";
	QTest::newRow("lost") << QStringList{ "a", "b", "c" } << "c" << QStringList{ "x", "y" } << 0 << "x";
	QTest::newRow("to empty") << QStringList{ "a" } << "a" << QStringList{} << -1 << "";
	QTest::newRow("from empty") << QStringList{} << "" << QStringList{ "p", "q" } << 0 << "p";
}

void TestEdits::comboSetItems(){
	QFETCH(QStringList, items);
	QFETCH(QString, current);
	QFETCH(QStringList, newItems);
	QFETCH(int, index);
	QFETCH(QString, value);
	BWEditComboBox	combo(0, list(items));
	QSignalSpy	spy(&combo, SIGNAL(valueChanged(BString)));

	combo.setValue(BString(current));
	combo.setItems(list(newItems));
	QCOMPARE(combo.currentIndex(), index);
	QCOMPARE(QString(combo.value()), value);
	// The inner QComboBox must hold exactly the new items, with none left over from the old list.
	QCOMPARE(combo.comboBox()->count(), newItems.size());
	// Replacing the items is silent, even when the selected value changes.
	QCOMPARE(spy.count(), 0);
}

// A key press in the shown widget counts as a user change, unlike setValue. Key_Down moves from
// Idle to Run and emits valueChanged once, carrying the new text.
void TestEdits::comboKeyboardActivation(){
	BWEditComboBox	combo(0, list({ "Idle", "Run", "Demo" }));
	QSignalSpy	spy(&combo, SIGNAL(valueChanged(BString)));

	combo.show();
	QVERIFY(QTest::qWaitForWindowExposed(&combo));
	QTest::keyClick(combo.comboBox(), Qt::Key_Down);
	QCOMPARE(spy.count(), 1);
	QCOMPARE(spy.at(0).at(0).value<BString>(), BString("Run"));
	QCOMPARE(combo.value(), BString("Run"));
	testScreenshot(&combo, "combo");

	// Nothing moves at the last entry: no activation.
	combo.setCurrentIndex(2);
	QTest::keyClick(combo.comboBox(), Qt::Key_Down);
	QCOMPARE(spy.count(), 1);
}

// The third constructor argument makes the combo box editable. value() then returns the text typed
// into the line edit, not an item from the list.
void TestEdits::comboEditableReturnsTypedText(){
	BWEditComboBox	combo(0, list({ "vrexn://unit1" }), true);

	QVERIFY(combo.comboBox()->isEditable());
	combo.comboBox()->lineEdit()->clear();
	QTest::keyClicks(combo.comboBox()->lineEdit(), "vrexn://127.0.0.9");
	QCOMPARE(combo.value(), BString("vrexn://127.0.0.9"));

	// The value is the Latin-1 form of the text.
	combo.comboBox()->lineEdit()->setText(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
	QCOMPARE(combo.value(), BString("Gr\xfc\xdf" "e"));
}

// Read-only disables the inner combo box rather than locking it some other way. clear removes
// every item, and append adds one that setValue can then select.
void TestEdits::comboReadOnlyAndClear(){
	BWEditComboBox	combo(0, list({ "a", "b" }));

	combo.setReadOnly(true);
	QVERIFY(!combo.comboBox()->isEnabled());
	combo.setReadOnly(false);
	QVERIFY(combo.comboBox()->isEnabled());
	combo.clear();
	QCOMPARE(combo.comboBox()->count(), 0);
	combo.append("c");
	combo.setValue("c");
	QCOMPARE(combo.currentIndex(), 0);
	QCOMPARE(combo.value(), BString("c"));
}

// The widget makes one check box per item. value() joins the checked items' texts with commas.
// setValue skips names that match no item, and an empty text unchecks everything.
void TestEdits::listSelect(){
	BWEditListSelect	select(0, list({ "ch1", "ch2", "ch3" }));

	QCOMPARE(select.findChildren<QCheckBox*>().size(), 3);
	select.setValue("ch1,ch3");
	QCOMPARE(select.value(), BString("ch1,ch3"));
	select.setValue("ch2,unknown");
	QCOMPARE(select.value(), BString("ch2"));
	select.setValue("");
	QCOMPARE(select.value(), BString(""));

	// Ticking a box directly changes value() without any setValue call; the test takes the box at
	// index 2 to be ch3.
	select.findChildren<QCheckBox*>()[2]->setChecked(true);
	QCOMPARE(select.value(), BString("ch3"));
	select.setReadOnly(true);
	for(QCheckBox* b : select.findChildren<QCheckBox*>())
		QVERIFY(!b->isEnabled());

	// setItems rebuilds the check boxes, so three boxes become two.
	select.setItems(list({ "a", "b" }));
	QCOMPARE(select.findChildren<QCheckBox*>().size(), 2);
	select.setValue("b,a");
	QCOMPARE(select.value(), BString("a,b"));		// in item order
	select.show();
	QVERIFY(QTest::qWaitForWindowExposed(&select));
	testScreenshot(&select, "listselect");
}

// "field" picks the line edit that receives the typed text. "shown" is the text of value, tax and
// total afterwards. Typing into value or tax recomputes the total, and the typed field keeps its
// text as typed. A total splits at the rate the rows imply: 120 gives 100.00 and 20.00, and 100
// gives 83.33 plus 16.67 as the rest. The text "x" counts as 0, so the total is 0 + 1.00.
void TestEdits::money_data(){
	QTest::addColumn<double>("value");
	QTest::addColumn<double>("vat");
	QTest::addColumn<int>("field");			// 0 value, 1 tax, 2 total
	QTest::addColumn<QString>("typed");
	QTest::addColumn<QStringList>("shown");		// value, tax, total

	QTest::newRow("value") << 0.0 << 2.0 << 0 << "10" << QStringList{ "10", "2.00", "12.00" };
	QTest::newRow("tax") << 10.0 << 0.0 << 1 << "5.5" << QStringList{ "10.00", "5.5", "15.50" };
	QTest::newRow("total 120") << 0.0 << 0.0 << 2 << "120" << QStringList{ "100.00", "20.00", "120" };
	QTest::newRow("total 100 rounds") << 0.0 << 0.0 << 2 << "100" << QStringList{ "83.33", "16.67", "100" };
	QTest::newRow("total 0.01") << 0.0 << 0.0 << 2 << "0.01" << QStringList{ "0.01", "0.00", "0.01" };
	QTest::newRow("not a number") << 1.0 << 1.0 << 0 << "x" << QStringList{ "x", "1.00", "1.00" };
}

void TestEdits::money(){
	QFETCH(double, value);
	QFETCH(double, vat);
	QFETCH(int, field);
	QFETCH(QString, typed);
	QFETCH(QStringList, shown);
	BWEditMoney		money;
	// The test takes the three line edits in the order value, tax, total.
	QList<QLineEdit*>	edits = money.findChildren<QLineEdit*>();
	QStringList		labels;

	for(QLabel* l : money.findChildren<QLabel*>())
		labels.append(l->text());
	QCOMPARE(labels, QStringList({ "Val:", "Vat:", "Tot:" }));
	QCOMPARE(edits.size(), 3);

	// setValue writes value + vat into the total with two decimals, for example 1.0 + 1.0 shows
	// "2.00".
	money.setValue(value, vat);
	QCOMPARE(edits[2]->text(), QString::asprintf("%.2f", value + vat));
	QSignalSpy	spy(&money, SIGNAL(valueChanged()));
	// Selecting all first makes the typed text replace the old text instead of being inserted into
	// it.
	edits[field]->selectAll();
	QTest::keyClicks(edits[field], typed);
	QCOMPARE(QStringList({ edits[0]->text(), edits[1]->text(), edits[2]->text() }), shown);
	// With "120", three key clicks give three signals.
	QCOMPARE(spy.count(), typed.length());		// one per edit
}

// value, vat and total read back what setValue stored, with total 1.5 + 0.25 = 1.75. round2 keeps
// two decimals: 0.125 goes up to 0.13, and -1.004 becomes -1.0.
void TestEdits::moneyReadOnly(){
	BWEditMoney	money;

	money.setValue(1.5, 0.25);
	QCOMPARE(money.value(), 1.5);
	QCOMPARE(money.vat(), 0.25);
	QCOMPARE(money.total(), 1.75);
	QCOMPARE(BWEditMoney::round2(0.125), 0.13);
	QCOMPARE(BWEditMoney::round2(-1.004), -1.0);
	// Read-only makes each line edit read-only instead of disabling it, unlike the combo box.
	money.setReadOnly(true);
	for(QLineEdit* e : money.findChildren<QLineEdit*>())
		QVERIFY(e->isReadOnly());
}

KALTRION_QTEST_MAIN(TestEdits)
#include "tst_bwedit.moc"
