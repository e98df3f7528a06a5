/*******************************************************************************
 *	BFieldEdit.cpp	Field editors: BFieldEdit, BWEditDate, BWEditTimeStamp
 *******************************************************************************
 */
#include "BWidgets.h"
#include <QFontDatabase>
#include <QKeyEvent>
#include <QWheelEvent>

// ocurrent is the current field, and odigit is the digit within it that the next typed digit
// overwrites.
BFieldEdit::BFieldEdit(QWidget* parent) : QLineEdit(parent), ocurrent(0), omode(0), odigit(0){
	setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	// The text is only ever changed field by field: no paste, no drop.
	setContextMenuPolicy(Qt::NoContextMenu);
	setAcceptDrops(false);
}

void BFieldEdit::clearFields(){
	ofields.clear();
	ocurrent = 0;
	odigit = 0;
	updateText();
}

// A width below 1 becomes 1. The text is rebuilt each time, so every field's start position stays
// current.
void BFieldEdit::addField(int width, BString separator, int min, int max, int value){
	Field	f;

	f.start = 0;
	f.width = (width < 1) ? 1 : width;
	f.separator = separator;
	f.min = min;
	f.max = max;
	f.value = value;
	ofields.push_back(f);
	updateText();
}

int BFieldEdit::fieldValue(int field) const {
	if((field < 0) || (field >= numFields()))
		return 0;
	return ofields[field].value;
}

void BFieldEdit::setFieldValue(int field, int value){
	if((field < 0) || (field >= numFields()))
		return;
	ofields[field].value = value;
	updateText();
}

// Only the limits change. The value is not clamped, so checkFields may then show red.
void BFieldEdit::setFieldRange(int field, int min, int max){
	if((field < 0) || (field >= numFields()))
		return;
	ofields[field].min = min;
	ofields[field].max = max;
}

void BFieldEdit::setCurrentField(int field){
	if(!numFields())
		return;
	if(field < 0)
		field = 0;
	if(field >= numFields())
		field = numFields() - 1;
	ocurrent = field;
	odigit = 0;
	selectCurrent();
}

// Every field is checked: the background is white when all values lie within their min and max,
// and red otherwise.
Bool BFieldEdit::checkFields(){
	Bool	ok = true;

	for(const Field& f : ofields){
		if((f.value < f.min) || (f.value > f.max))
			ok = false;
	}
	setBackgroundColour(this, ok ? QColor(Qt::white) : QColor(Qt::red));
	return ok;
}

void BFieldEdit::fieldChanged(int){
}

// fieldChanged runs first so a subclass can act on the new value; the text is then rebuilt and the
// ranges rechecked.
void BFieldEdit::changed(int field){
	fieldChanged(field);
	updateText();
	checkFields();
}

// Rebuilds the text from every field and records where each field starts. A year field of width 4
// holding 5, followed by "-", gives "0005-", and the next field starts at 5.
void BFieldEdit::updateText(){
	QString	t;

	for(Field& f : ofields){
		f.start = t.length();
		// A value wider than its field (or negative) is shown whole; the
		// field's start positions follow the text.
		t += QString::asprintf("%0*d", f.width, f.value);
		t += QString(f.separator);
	}
	setText(t);
	selectCurrent();
}

// Returns the last field that starts at or before pos; a position before every start gives field
// 0.
int BFieldEdit::fieldAt(int pos) const {
	int	n = 0;

	for(int f = 0; f < numFields(); f++){
		if(pos >= ofields[f].start)
			n = f;
	}
	return n;
}

// Selects from the current digit to the field's end, where the end is the next occurrence of its
// separator. With text "2024-03-", field 1 starting at 5 and odigit 1, one character is selected
// at 6. A field without a separator runs to the end of the text.
void BFieldEdit::selectCurrent(){
	if((ocurrent < 0) || (ocurrent >= numFields()))
		return;

	const Field&	f = ofields[ocurrent];
	int		len = text().mid(f.start).indexOf(QString(f.separator));

	if(!f.separator.len() || (len < 0))
		len = text().length() - f.start;
	if(odigit >= len)
		odigit = 0;
	setSelection(f.start + odigit, len - odigit);
}

// The new value is clamped to the field's range, so Up at the maximum stays at the maximum.
void BFieldEdit::step(int delta){
	if(!numFields() || isReadOnly())
		return;

	Field&	f = ofields[ocurrent];
	int	v = f.value + delta;

	if(v < f.min)
		v = f.min;
	if(v > f.max)
		v = f.max;
	f.value = v;
	odigit = 0;
	changed(ocurrent);
}

void BFieldEdit::keyPressEvent(QKeyEvent* event){
	int	key = event->key();

	if(!numFields()){
		QLineEdit::keyPressEvent(event);
		return;
	}
	switch(key){
	case Qt::Key_Left:
		setCurrentField(ocurrent - 1);
		return;
	case Qt::Key_Right:
		setCurrentField(ocurrent + 1);
		return;
	case Qt::Key_Home:
		setCurrentField(0);
		return;
	case Qt::Key_End:
		setCurrentField(numFields() - 1);
		return;
	case Qt::Key_Up:
		step(1);
		return;
	case Qt::Key_Down:
		step(-1);
		return;
	case Qt::Key_Tab:
	case Qt::Key_Backtab:
	case Qt::Key_Return:
	case Qt::Key_Enter:
	case Qt::Key_Escape:
		QLineEdit::keyPressEvent(event);
		return;
	default:
		break;
	}

	if(event->matches(QKeySequence::Copy)){
		QLineEdit::keyPressEvent(event);
		return;
	}
	// A digit overwrites the field in place at odigit. For example, typing 7 at digit 0 of "05"
	// gives 75, even if that is out of range. After the field's last digit, the next field, if
	// there is one, becomes current.
	if((key >= Qt::Key_0) && (key <= Qt::Key_9) && !(event->modifiers() & Qt::ControlModifier)){
		if(isReadOnly())
			return;

		int	typed = ocurrent;
		Field&	f = ofields[typed];
		QString	digits = QString::asprintf("%0*d", f.width, f.value);

		// Overwrite one digit and read the field back. A value that had grown
		// wider than its field is started afresh.
		if(digits.length() != f.width)
			digits = QString(f.width, '0');
		if(odigit >= f.width)
			odigit = 0;
		digits[odigit] = QChar('0' + (key - Qt::Key_0));
		f.value = digits.toInt();
		if(++odigit >= f.width){
			odigit = 0;
			if(ocurrent + 1 < numFields())
				ocurrent++;
		}
		// changed gets the field that was typed into, which may no longer be the current one.
		changed(typed);
		return;
	}
	// All other keys are ignored, so they pass to the parent and never edit the text.
	event->ignore();
}

void BFieldEdit::wheelEvent(QWheelEvent* event){
	int	d = event->angleDelta().y();

	if(d > 0)
		step(1);
	else if(d < 0)
		step(-1);
	// The event is accepted even when there is no vertical movement, so the wheel never reaches
	// the parent.
	event->accept();
}

void BFieldEdit::focusInEvent(QFocusEvent* event){
	QLineEdit::focusInEvent(event);
	if(numFields()){
		// On focus, the field under the cursor becomes current, starting at its first digit.
		ocurrent = fieldAt(cursorPosition());
		odigit = 0;
		selectCurrent();
	}
}

void BFieldEdit::mousePressEvent(QMouseEvent* event){
	QLineEdit::mousePressEvent(event);
	if(numFields())
		setCurrentField(fieldAt(cursorPositionAt(event->pos())));
}

void BFieldEdit::mouseMoveEvent(QMouseEvent* event){
	// No drag selection: the selection always shows the current field.
	event->accept();
}

void BFieldEdit::mouseDoubleClickEvent(QMouseEvent* event){
	mousePressEvent(event);
}


// BWEditDate: day, month, year fields in the order of the mode.
BWEditDate::BWEditDate(QWidget* parent, int mode) : BFieldEdit(parent){
	// A non-zero mode orders the fields day-month-year; mode 0 orders them year-month-day.
	omode = mode;
	if(mode){
		addField(2, "-", 1, 31, 1);
		addField(2, "-", 1, 12, 1);
		addField(4, " ", 0, 9999, 0);
		odayField = 0;
		omonthField = 1;
		oyearField = 2;
	}
	else {
		addField(4, "-", 0, 9999, 0);
		addField(2, "-", 1, 12, 1);
		addField(2, "", 1, 31, 1);
		oyearField = 0;
		omonthField = 1;
		odayField = 2;
	}
	// The cleared date shows year 0, month 1, day 1, all of which are within range.
	setDate(BDate());
}

void BWEditDate::setDate(BDate date){
	odate = date;
	ofields[oyearField].value = date.year();
	ofields[omonthField].value = date.month();
	ofields[odayField].value = date.day();
	updateText();
	checkFields();
}

Bool BWEditDate::checkFields(){
	// The day's upper limit follows the year and month: 2023-02 allows 28 days, and 2024-02 allows
	// 29.
	int	days = BDate::monthDays(fieldValue(oyearField), fieldValue(omonthField));

	// A month outside 1-12 is red by itself; the day then keeps the widest range.
	setFieldRange(odayField, 1, days ? days : 31);
	return BFieldEdit::checkFields();
}

void BWEditDate::fieldChanged(int){
	// Fields out of range give no date at all rather than one carried into
	// another month.
	if(checkFields())
		odate.set(fieldValue(oyearField), fieldValue(omonthField), fieldValue(odayField));
	else
		odate.clear();
}

// When the widget is editable and Ctrl is not held, "n" sets today, "c" or Delete clears, "f" sets
// the first date and "l" the last. Every other key goes to field editing.
void BWEditDate::keyPressEvent(QKeyEvent* event){
	QString	t = event->text();
	BDate	d;

	if(!isReadOnly() && !(event->modifiers() & Qt::ControlModifier)){
		if(t == "n"){
			d.setNow();
			setDate(d);
			return;
		}
		if((t == "c") || (event->key() == Qt::Key_Delete)){
			setDate(BDate());
			return;
		}
		if(t == "f"){
			d.setFirst();
			setDate(d);
			return;
		}
		if(t == "l"){
			d.setLast();
			setDate(d);
			return;
		}
	}
	BFieldEdit::keyPressEvent(event);
}


// BWEditTimeStamp: year, month, day, hour, minute, second [, microsecond].
BWEditTimeStamp::BWEditTimeStamp(QWidget* parent, int mode) : BFieldEdit(parent){
	omode = mode;
	addField(4, "-", 0, 9999, 0);
	addField(2, "-", 1, 12, 1);
	addField(2, " ", 1, 31, 1);
	addField(2, ":", 0, 23, 0);
	addField(2, ":", 0, 59, 0);
	// Mode 0 adds a six-digit microsecond field after the seconds; other modes end at the seconds.
	if(mode == 0){
		addField(2, ".", 0, 59, 0);
		addField(6, "", 0, 999999, 0);
	}
	else
		addField(2, "", 0, 59, 0);
	setTimeStamp(BTimeStamp());
}

void BWEditTimeStamp::setTimeStamp(BTimeStamp t){
	otimeStamp = t;
	ofields[0].value = t.year();
	ofields[1].value = t.month();
	ofields[2].value = t.day();
	ofields[3].value = t.hour();
	ofields[4].value = t.minute();
	ofields[5].value = t.second();
	// Only mode 0 has a seventh field.
	if(numFields() > 6)
		ofields[6].value = t.microSecond();
	updateText();
	checkFields();
}

Bool BWEditTimeStamp::checkFields(){
	int	days = BDate::monthDays(fieldValue(0), fieldValue(1));

	setFieldRange(2, 1, days ? days : 31);
	return BFieldEdit::checkFields();
}

void BWEditTimeStamp::fieldChanged(int){
	if(!checkFields()){
		otimeStamp.clear();
		return;
	}
	// With only six fields, fieldValue(6) returns 0, so the microseconds are set to 0.
	otimeStamp.set(fieldValue(0), fieldValue(1), fieldValue(2), fieldValue(3), fieldValue(4),
	    fieldValue(5), fieldValue(6));
}

void BWEditTimeStamp::keyPressEvent(QKeyEvent* event){
	QString		t = event->text();
	BTimeStamp	s;

	if(!isReadOnly() && !(event->modifiers() & Qt::ControlModifier)){
		if(t == "n"){
			s.setNow();
			setTimeStamp(s);
			return;
		}
		if((t == "c") || (event->key() == Qt::Key_Delete)){
			setTimeStamp(BTimeStamp());
			return;
		}
		if(t == "f"){
			s.setFirst();
			setTimeStamp(s);
			return;
		}
		if(t == "l"){
			s.setLast();
			setTimeStamp(s);
			return;
		}
	}
	BFieldEdit::keyPressEvent(event);
}
