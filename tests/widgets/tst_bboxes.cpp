// The self-arranging boxes: children placed in the order of creation, grid
// cursors moved by every child event.
#include "BWidgets.h"
#include "QtTestEnv.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

typedef QList<QPoint>	Cells;		// (row, column) of each widget child, in creation order
Q_DECLARE_METATYPE(Cells)

class TestBoxes : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void gridCells_data();
	void gridCells();
	void gridCursorStartsAtFirstCell();
	void gridPolishMovesCursor();
	void groupBoxTitle();
	void hboxOrder();
	void vboxOrder();
};

// Child kinds: L label, B push button, E line edit, T timer (no widget),
// D deletes the widget made last.
static QList<QWidget*> makeChildren(QWidget* box, const QString& kinds){
	QList<QWidget*>	made;

	for(QChar k : kinds){
		if(k == 'L')
			made.append(new QLabel(QString("label %1").arg(made.size()), box));
		else if(k == 'B')
			made.append(new QPushButton("button", box));
		else if(k == 'E')
			made.append(new QLineEdit(box));
		else if(k == 'T')
			new QTimer(box);
		else if(k == 'D')
			delete made.takeLast();
	}
	return made;
}

static Cells cellsOf(QGridLayout* layout, const QList<QWidget*>& widgets){
	Cells	cells;

	for(QWidget* w : widgets){
		int	r = -1, c = -1, rs, cs;
		int	i = layout->indexOf(w);
		if(i >= 0)
			layout->getItemPosition(i, &r, &c, &rs, &cs);
		cells.append(QPoint(r, c));
	}
	return cells;
}

void TestBoxes::gridCells_data(){
	QTest::addColumn<bool>("groupBox");
	QTest::addColumn<int>("num");
	QTest::addColumn<int>("orientation");
	QTest::addColumn<QString>("kinds");
	QTest::addColumn<Cells>("cells");

	const struct {
		const char*	name;
		int		num;
		int		orientation;
		const char*	kinds;
		Cells		cells;
	} rows[] = {
		{ "2 per row, 4 labels", 2, Qt::Horizontal, "LLLL", { {0,0}, {0,1}, {1,0}, {1,1} } },
		{ "3 per column, 4 labels", 3, Qt::Vertical, "LLLL", { {0,0}, {1,0}, {2,0}, {0,1} } },
		{ "mixed widget kinds", 3, Qt::Horizontal, "LBEL", { {0,0}, {0,1}, {0,2}, {1,0} } },
		{ "a timer leaves a gap", 2, Qt::Horizontal, "LTL", { {0,0}, {1,0} } },
		{ "a timer in a column", 2, Qt::Vertical, "LTLL", { {0,0}, {0,1}, {1,1} } },
		{ "a removed child leaves a gap", 2, Qt::Horizontal, "LLDL", { {0,0}, {1,1} } },
		{ "one per row", 1, Qt::Horizontal, "LLL", { {0,0}, {1,0}, {2,0} } },
	};
	for(int g = 0; g < 2; g++){
		for(const auto& r : rows){
			QTest::newRow(qPrintable(QString(g ? "group box: " : "grid: ") + r.name))
			    << bool(g) << r.num << r.orientation << QString(r.kinds) << r.cells;
		}
	}
}

void TestBoxes::gridCells(){
	QFETCH(bool, groupBox);
	QFETCH(int, num);
	QFETCH(int, orientation);
	QFETCH(QString, kinds);
	QFETCH(Cells, cells);

	if(groupBox){
		BGroupBox	box("Group", num, orientation);
		QCOMPARE(cellsOf(box.gridLayout(), makeChildren(&box, kinds)), cells);
	}
	else {
		BGrid		box(num, orientation);
		QCOMPARE(cellsOf(box.gridLayout(), makeChildren(&box, kinds)), cells);
	}
}

void TestBoxes::gridCursorStartsAtFirstCell(){
	// The layout is the box's first child: its event during construction must
	// neither read unset fields nor leave the cursor moved.
	for(int orientation : { int(Qt::Horizontal), int(Qt::Vertical) }){
		for(int num : { 1, 2, 5 }){
			BGrid		grid(num, orientation);
			BGroupBox	group("g", num, orientation);
			QCOMPARE(grid.row(), 0);
			QCOMPARE(grid.col(), 0);
			QCOMPARE(group.row(), 0);
			QCOMPARE(group.col(), 0);
		}
	}
}

void TestBoxes::gridPolishMovesCursor(){
	// As documented in BWidgets.h: the ChildPolished events of showing a grid
	// move its cursor, so a child added after showing lands further on.
	BGrid	grid(2, Qt::Horizontal);

	makeChildren(&grid, "LL");
	QCOMPARE(grid.row(), 1);
	QCOMPARE(grid.col(), 0);
	grid.show();
	QVERIFY(QTest::qWaitForWindowExposed(&grid));
	QCOMPARE(grid.row(), 2);
	QCOMPARE(grid.col(), 0);
	testScreenshot(&grid, "grid");
}

void TestBoxes::groupBoxTitle(){
	BGroupBox	box("Measurement", 2, Qt::Horizontal);

	QCOMPARE(box.title(), QString("Measurement"));
	QCOMPARE(box.alignment(), int(Qt::AlignLeft));
	makeChildren(&box, "LLLL");
	box.show();
	QVERIFY(QTest::qWaitForWindowExposed(&box));
	testScreenshot(&box, "groupbox");
}

void TestBoxes::hboxOrder(){
	BHBox	box;
	QList<QWidget*>	w = makeChildren(&box, "LBE");

	box.show();
	QVERIFY(QTest::qWaitForWindowExposed(&box));
	// A child made after show comes last and is shown by the layout.
	w.append(new QLabel("late", &box));
	QTRY_VERIFY(w.last()->isVisible());
	QTRY_VERIFY(w[3]->x() > w[2]->x());
	for(int i = 0; i < w.size(); i++){
		QCOMPARE(box.boxLayout()->indexOf(w[i]), i);
		if(i)
			QVERIFY(w[i]->x() > w[i - 1]->x());
	}
	testScreenshot(&box, "hbox");
}

void TestBoxes::vboxOrder(){
	BVBox	box;
	QList<QWidget*>	w = makeChildren(&box, "LLBTE");

	box.show();
	QVERIFY(QTest::qWaitForWindowExposed(&box));
	QCOMPARE(box.boxLayout()->count(), 4);			// the timer is not laid out
	for(int i = 0; i < w.size(); i++){
		QCOMPARE(box.boxLayout()->indexOf(w[i]), i);
		if(i)
			QVERIFY(w[i]->y() > w[i - 1]->y());
	}
}

KALTRION_QTEST_MAIN(TestBoxes)
#include "tst_bboxes.moc"
