/*******************************************************************************
 *	BWidgets.h	Qt widget toolkit: self-arranging boxes, table and edit widgets
 *******************************************************************************
 *
 * Boxes: BHBox, BVBox, BGrid and BGroupBox lay out their child widgets by
 * themselves. GUI code creates a child with the box as its parent and never
 * touches a layout: the box adds every child widget to its layout when the
 * child is added (QEvent::ChildAdded), in the order of creation.
 *
 * A grid places each new child widget at its cursor (row, column) and moves
 * the cursor on at EVERY child event it receives: added, polished or removed,
 * widget or not. So a timer made with a grid as parent leaves a gap, a
 * removed child leaves a gap, and the ChildPolished events that showing the
 * grid (or asking its children for size hints) sends move the cursor as well.
 * Fill a grid completely before showing it or asking its children for size
 * hints.
 *
 * Every class here lives in the Qt main thread only and is owned by its Qt
 * parent. Texts: a BString becomes a Qt string as UTF-8, a Qt string a
 * BString through its Latin-1 form (BString's Qt conversions, BSTRING_QT).
 */
#ifndef BWIDGETS_H
#define BWIDGETS_H	1

#ifndef BSTRING_QT
#error "The widget toolkit needs BString's Qt conversions: build with BSTRING_QT defined"
#endif

#include "BString.h"
#include "BList.h"
#include "BTime.h"
#include "BDate.h"
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaType>
#include <QTableWidget>
#include <QVBoxLayout>
#include <vector>

class QCheckBox;
class QPushButton;

Q_DECLARE_METATYPE(BString)

/// Registers BString, and BUInt under its own name, with Qt's meta-type system
/// (for queued calls and signal spies). Called by the widgets that signal one
/// of them; safe to call again.
void	bwidgetsRegisterTypes();

// ---------------------------------------------------------------------------
// Self-arranging boxes
// ---------------------------------------------------------------------------

/// Children side by side, left to right in the order of creation.
class BHBox : public QFrame {
public:
			BHBox(QWidget* parent = 0);
			~BHBox();
	QHBoxLayout*	boxLayout(){ return &olayout; }		///< For margins and spacing
protected:
	void		childEvent(QChildEvent* event) override;
private:
	QHBoxLayout	olayout;
};

/// Children one under another, top to bottom in the order of creation.
class BVBox : public QFrame {
public:
			BVBox(QWidget* parent = 0);
			~BVBox();
	QVBoxLayout*	boxLayout(){ return &olayout; }
protected:
	void		childEvent(QChildEvent* event) override;
private:
	QVBoxLayout	olayout;
};

/// The cursor of a grid: num cells per line; orientation Qt::Horizontal fills
/// rows (column by column), any other orientation fills columns.
class BGridCursor {
public:
			BGridCursor(int num, int orientation) : onum(num), oorientation(orientation), orow(0), ocol(0){}
	void		reset(){ orow = 0; ocol = 0; }
	void		advance();
	int		row() const { return orow; }
	int		col() const { return ocol; }
	int		num() const { return onum; }
	int		orientation() const { return oorientation; }
private:
	int		onum;
	int		oorientation;
	int		orow;
	int		ocol;
};

/// A grid filled row by row (orientation Qt::Horizontal, num columns) or column
/// by column (any other orientation, num rows). See the note on grids above.
class BGrid : public QFrame {
public:
			BGrid(int num, int orientation, QWidget* parent = 0);
			~BGrid();
	QGridLayout*	gridLayout(){ return &olayout; }
	int		row() const { return ocursor.row(); }	///< The next cell
	int		col() const { return ocursor.col(); }
protected:
	void		childEvent(QChildEvent* event) override;
private:
	// The cursor is set before the layout exists: the layout's own child event
	// during construction already reads it.
	BGridCursor	ocursor;
	QGridLayout	olayout;
};

/// BGrid inside a titled group frame; the title is aligned left.
class BGroupBox : public QGroupBox {
public:
			BGroupBox(QString title, int num, int orientation, QWidget* parent = 0);
			~BGroupBox();
	QGridLayout*	gridLayout(){ return &olayout; }
	int		row() const { return ocursor.row(); }
	int		col() const { return ocursor.col(); }
protected:
	void		childEvent(QChildEvent* event) override;
private:
	BGridCursor	ocursor;
	QGridLayout	olayout;
};

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

/// A read-only table: no cell editing, whole rows selected, one at a time.
class BWTableView : public QTableWidget {
	Q_OBJECT
public:
			BWTableView(QWidget* parent = 0);

	/// Column count = the number of texts, one header item per text.
	void		setHeader(const BList<BString>& header);
	/// Width of column i = the i-th text read as a decimal integer.
	void		setColumnWidths(const BList<BString>& widths);
};

/// Put a new item holding the value as its edit-role data into the cell
/// (replacing what was there): numbers then display and sort as numbers,
/// texts as texts.
void		tableSetItem(QTableWidget* table, int row, int col, BString value);
void		tableSetItem(QTableWidget* table, int row, int col, int value);
void		tableSetItem(QTableWidget* table, int row, int col, unsigned int value);
void		tableSetItem(QTableWidget* table, int row, int col, double value);
/// Put a new plain-text item made from the text into the cell.
void		tableSetItemText(QTableWidget* table, int row, int col, BString text);
/// Set the text alignment of every existing item of one column.
void		tableSetColumnAlignment(QTableWidget* table, int col, Qt::Alignment alignment);

/// A BWTableView with the buttons "Append Row" and "Delete Row" under it.
class BWTable : public BVBox {
	Q_OBJECT
public:
			BWTable(QWidget* parent = 0);
			~BWTable();

	BWTableView*	view(){ return oview; }
	void		setNumRows(int rows);
	void		setItem(int row, int col, BString value);
	void		setHeader(const BList<BString>& header);
	/// Enables or disables the buttons (the cells stay read-only).
	void		setEditable(Bool editable);

public slots:
	void		appendRow();		///< A row at the current row (at the end without one)
	void		deleteRow();		///< The current row; "No item selected" without one

private:
	BWTableView*		oview;
	BHBox*			obuttonBox;
	BList<QPushButton*>	obuttons;
};

/// Message boxes with texts reflowed to 80 columns.
class BWMessageBox : public QMessageBox {
	Q_OBJECT
public:
			BWMessageBox(QWidget* parent = 0);

	/// A modal warning box with the text justified to 80 columns and up to
	/// three buttons (empty texts give no button). Returns the number of the
	/// chosen button (0 to 2); closing the box gives the escape button.
	static int	warning(QWidget* parent, QString title, QString text, QString button0Text,
			    QString button1Text = QString(), QString button2Text = QString(),
			    int defaultButton = 0, int escapeButton = -1);
	/// The text with a line feed inserted wherever a line would exceed width characters.
	static BString	breakLines(BString text, int width = 80);
};

// ---------------------------------------------------------------------------
// Edit widgets
// ---------------------------------------------------------------------------

/// A combo box whose value is a BString. valueChanged is emitted only when the
/// user activates an entry (mouse or keyboard); setValue, setItems and
/// setCurrentIndex stay silent.
class BWEditComboBox : public BHBox {
	Q_OBJECT
public:
			BWEditComboBox(QWidget* parent = 0, BList<BString> items = BList<BString>(), Bool editable = false);

	void		append(BString item);
	void		clear();
	/// Replaces the items, keeping the current value where it is still an item.
	void		setItems(BList<BString> items);
	/// Selects the first item equal to the text, or item 0 when none is.
	void		setValue(BString value);
	/// The current text in Latin-1 (for an editable combo: what the user typed).
	BString		value();
	int		currentIndex();
	void		setCurrentIndex(int index);
	void		setReadOnly(Bool readOnly);
	QComboBox*	comboBox(){ return ocombo; }

signals:
	void		valueChanged(BString value);

public slots:
	void		update();		///< Emits valueChanged(value())

private:
	QComboBox*		ocombo;
	std::vector<BString>	oitems;
};

/// One check box per item, side by side; the value is the checked items'
/// texts joined by ",".
class BWEditListSelect : public BHBox {
	Q_OBJECT
public:
			BWEditListSelect(QWidget* parent = 0, BList<BString> items = BList<BString>());

	void		setItems(BList<BString> items);		///< Replaces every check box
	BList<BString>	items() const { return oitems; }
	void		setValue(BString value);		///< Checks exactly the items named in it
	BString		value() const;
	void		setReadOnly(Bool readOnly);

private:
	BList<BString>		oitems;
	BList<QCheckBox*>	oboxes;
};

/// Value, tax and total of an amount of money: "Val:", "Vat:", "Tot:". Editing
/// value or tax sets total = value + tax; editing the total sets
/// value = round2(total / 1.2) and tax = total - value. Each emits valueChanged.
class BWEditMoney : public BHBox {
	Q_OBJECT
public:
			BWEditMoney(QWidget* parent = 0);

	void		setValue(double value, double vat);	///< The total follows
	double		value() const;
	double		vat() const;
	double		total() const;
	void		setReadOnly(Bool readOnly);

	static double	round2(double v);			///< floor(v * 100 + 0.5) / 100

signals:
	void		valueChanged();

public slots:
	void		updateValue();
	void		updateVat();
	void		updateTotal();

private:
	QLineEdit*	ovalue;
	QLineEdit*	ovat;
	QLineEdit*	ototal;
};

/// Sets the background colour of a widget through its palette (the Base role of
/// edit widgets and the Window role).
void		setBackgroundColour(QWidget* widget, QColor colour);

/// A fixed-pitch line edit of numeric fields, each shown zero-padded to its
/// width ("%0*d") and followed by its separator. Left, Right, Home and End move
/// between fields, Up and Down (and the mouse wheel) step the current field by
/// one within its range; typed digits overwrite the current field from its
/// first digit on and move to the next field when it is full. A click or focus
/// selects the field under the cursor. Other keys are ignored, except Tab,
/// Return and Escape, which reach QLineEdit. The background is red while a field
/// is outside its range, else white.
class BFieldEdit : public QLineEdit {
	Q_OBJECT
public:
	class Field {
	public:
		int		start;		///< Position of its first digit in the text
		int		width;
		BString		separator;
		int		min;
		int		max;
		int		value;
	};

			BFieldEdit(QWidget* parent = 0);

	void		clearFields();
	void		addField(int width, BString separator, int min, int max, int value = 0);
	int		numFields() const { return int(ofields.size()); }
	int		fieldValue(int field) const;
	void		setFieldValue(int field, int value);
	void		setFieldRange(int field, int min, int max);
	const Field&	field(int field) const { return ofields[field]; }
	int		currentField() const { return ocurrent; }
	void		setCurrentField(int field);
	int		mode() const { return omode; }

	/// Colours the background: red when a field is outside its range, else white.
	/// Returns true when every field is within its range.
	virtual Bool	checkFields();

protected:
	/// Called after the user changed a field (typing, stepping, a key of a
	/// subclass), before checkFields.
	virtual void	fieldChanged(int field);
	void		changed(int field);
	void		updateText();
	int		fieldAt(int pos) const;
	void		selectCurrent();
	void		step(int delta);

	void		keyPressEvent(QKeyEvent* event) override;
	void		wheelEvent(QWheelEvent* event) override;
	void		focusInEvent(QFocusEvent* event) override;
	void		mousePressEvent(QMouseEvent* event) override;
	void		mouseMoveEvent(QMouseEvent* event) override;
	void		mouseDoubleClickEvent(QMouseEvent* event) override;

	std::vector<Field>	ofields;
	int			ocurrent;
	int			omode;
	int			odigit;		///< The next digit typing overwrites in the current field
};

/// A date editor. Mode non-zero: day-month-year ("DD-MM-YYYY "); mode 0:
/// year-month-day ("YYYY-MM-DD"). The day's maximum follows month and year.
/// Keys: "n" today, "c" or Delete the cleared date (0000-01-01), "f" the first
/// and "l" the last date. While a field is out of range date() is the cleared date.
class BWEditDate : public BFieldEdit {
	Q_OBJECT
public:
			BWEditDate(QWidget* parent = 0, int mode = 0);

	void		setDate(BDate date);
	BDate		date() const { return odate; }
	Bool		checkFields() override;

protected:
	void		fieldChanged(int field) override;
	void		keyPressEvent(QKeyEvent* event) override;

private:
	int		oyearField;
	int		omonthField;
	int		odayField;
	BDate		odate;
};

/// A time-stamp editor "YYYY-MM-DD hh:mm:ss", with ".uuuuuu" in mode 0; the
/// same keys as BWEditDate. While a field is out of range timeStamp() is cleared.
class BWEditTimeStamp : public BFieldEdit {
	Q_OBJECT
public:
			BWEditTimeStamp(QWidget* parent = 0, int mode = 0);

	void		setTimeStamp(BTimeStamp timeStamp);
	BTimeStamp	timeStamp() const { return otimeStamp; }
	Bool		checkFields() override;

protected:
	void		fieldChanged(int field) override;
	void		keyPressEvent(QKeyEvent* event) override;

private:
	BTimeStamp	otimeStamp;
};

#endif
