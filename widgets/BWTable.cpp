/*******************************************************************************
 *	BWTable.cpp	Table widgets, cell helpers and the message box
 *******************************************************************************
 */
#include "BWidgets.h"
#include <QHeaderView>
#include <QPushButton>
#include <stdlib.h>
#include <string>

// Tables in two layers. BWTableView is a read-only, single-row-select QTableWidget that takes its
// header texts and column widths from lists of texts. The free tableSet functions fill cells with
// typed data or plain text. BWTable places a view above an "Append Row"/"Delete Row" button bar
// and edits rows around the current row. BWMessageBox builds warning boxes from up to three button
// texts and maps the clicked button back to its position.
BWTableView::BWTableView(QWidget* parent) : QTableWidget(parent){
	setEditTriggers(QAbstractItemView::NoEditTriggers);
	setSelectionBehavior(QAbstractItemView::SelectRows);
	setSelectionMode(QAbstractItemView::SingleSelection);
}

void BWTableView::setHeader(const BList<BString>& header){
	BIter	i;
	int	c = 0;

	// The column count is set first, so every header index below exists.
	setColumnCount(header.number());
	for(header.start(i); !header.isEnd(i); header.next(i), c++)
		setHorizontalHeaderItem(c, new QTableWidgetItem(QString(header[i])));
}

void BWTableView::setColumnWidths(const BList<BString>& widths){
	BIter	i;
	int	c = 0;

	for(widths.start(i); !widths.isEnd(i); widths.next(i), c++)
		setColumnWidth(c, int(strtol(widths[i].retStr(), 0, 10)));
}

static void tableSetData(QTableWidget* table, int row, int col, const QVariant& value){
	QTableWidgetItem*	item = new QTableWidgetItem();

	// The value's QVariant type is kept, so an int sorts as an int rather than as text.
	item->setData(Qt::EditRole, value);
	table->setItem(row, col, item);
}

void tableSetItem(QTableWidget* table, int row, int col, BString value){
	tableSetData(table, row, col, QVariant(QString(value)));
}

void tableSetItem(QTableWidget* table, int row, int col, int value){
	tableSetData(table, row, col, QVariant(value));
}

void tableSetItem(QTableWidget* table, int row, int col, unsigned int value){
	tableSetData(table, row, col, QVariant(value));
}

void tableSetItem(QTableWidget* table, int row, int col, double value){
	tableSetData(table, row, col, QVariant(value));
}

void tableSetItemText(QTableWidget* table, int row, int col, BString text){
	table->setItem(row, col, new QTableWidgetItem(QString(text)));
}

void tableSetColumnAlignment(QTableWidget* table, int col, Qt::Alignment alignment){
	for(int r = 0; r < table->rowCount(); r++){
		// Cells without an item are skipped, and items created later do not get this alignment.
		if(QTableWidgetItem* item = table->item(r, col))
			item->setData(Qt::TextAlignmentRole, int(alignment));
	}
}


BWTable::BWTable(QWidget* parent) : BVBox(parent){
	oview = new BWTableView(this);
	obuttonBox = new BHBox(this);
	obuttons.append(new QPushButton("Append Row", obuttonBox));
	obuttons.append(new QPushButton("Delete Row", obuttonBox));
	// obuttons[0] is "Append Row" and obuttons[1] is "Delete Row", in the order they were
	// appended.
	connect(obuttons[0], SIGNAL(clicked()), this, SLOT(appendRow()));
	connect(obuttons[1], SIGNAL(clicked()), this, SLOT(deleteRow()));
}

BWTable::~BWTable(){
}

void BWTable::setNumRows(int rows){
	oview->setRowCount(rows);
}

void BWTable::setItem(int row, int col, BString value){
	tableSetItem(oview, row, col, value);
}

void BWTable::setHeader(const BList<BString>& header){
	oview->setHeader(header);
}

void BWTable::setEditable(Bool editable){
	BIter	i;

	for(obuttons.start(i); !obuttons.isEnd(i); obuttons.next(i))
		obuttons[i]->setEnabled(editable);
}

void BWTable::appendRow(){
	int	row = oview->currentRow();

	// insertRow puts the new row before the given index. With the current row at 2 of 5, the new
	// empty row becomes 2 and the old row 2 moves to 3. Without a current row it becomes row 5, at
	// the end.
	if(row < 0)
		row = oview->rowCount();
	oview->insertRow(row);
	// The new row becomes current, so the next append inserts above it.
	oview->setCurrentCell(row, 0);
}

void BWTable::deleteRow(){
	int	row = oview->currentRow();

	if(row < 0){
		BWMessageBox::warning(this, "Error", "No item selected", "OK");
		return;
	}
	oview->removeRow(row);
}


BWMessageBox::BWMessageBox(QWidget* parent) : QMessageBox(parent){
}

int BWMessageBox::warning(QWidget* parent, QString title, QString text, QString button0Text,
    QString button1Text, QString button2Text, int defaultButton, int escapeButton){
	QMessageBox		box(QMessageBox::Warning, title, QString(BString(text).justify(0, 80)),
				    QMessageBox::NoButton, parent);
	const QString		texts[3] = { button0Text, button1Text, button2Text };
	QAbstractButton*	buttons[3] = { 0, 0, 0 };

	for(int b = 0; b < 3; b++){
		// A skipped text leaves its slot null, so a button's number stays the position of its text
		// among the arguments.
		if(!texts[b].isEmpty())
			buttons[b] = box.addButton(texts[b], QMessageBox::ActionRole);
	}
	// A default or escape number is used only if it names a button that exists.
	if((defaultButton >= 0) && (defaultButton < 3) && buttons[defaultButton])
		box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultButton]));
	if((escapeButton >= 0) && (escapeButton < 3) && buttons[escapeButton])
		box.setEscapeButton(buttons[escapeButton]);

	box.exec();
	for(int b = 0; b < 3; b++){
		if(buttons[b] && (box.clickedButton() == buttons[b]))
			return b;
	}
	// No added button was clicked, so the escape number is returned; by default this is -1.
	return escapeButton;
}

BString BWMessageBox::breakLines(BString text, int width){
	const char*	s = text.retStr();
	std::string	r;
	int		col = 0;

	if(width < 1)
		width = 1;
	// Trace with width 3 and "abcdef": a, b and c bring col to 3; at d a line feed is added and
	// col becomes 1; the result is "abc\ndef". A line feed in the text resets the count and is
	// copied as is. A break is added only before a further character, so a line of exactly width
	// characters gets none.
	for(; *s; s++){
		if(*s == '\n')
			col = 0;
		else if(col == width){
			r += '\n';
			col = 1;
		}
		else
			col++;
		r += *s;
	}
	return BString(r.c_str());
}
