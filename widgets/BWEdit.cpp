/*******************************************************************************
 *	BWEdit.cpp	Edit widgets: combo box, list select, money
 *******************************************************************************
 */
#include "BWidgets.h"
#include "BStringUtils.h"
#include <QCheckBox>
#include <QLabel>
#include <math.h>

// Edit widgets built on BHBox, which lays out the children in the order they are created. The
// combo box keeps its texts in oitems, one per entry and at the same index, so that setValue can
// find an entry by text. The list select keeps oitems and oboxes in step, one check box per item,
// and converts its value to and from a comma-joined text. The money widget keeps three line edits
// consistent: editing one field rewrites the other fields from it.
BWEditComboBox::BWEditComboBox(QWidget* parent, BList<BString> items, Bool editable) : BHBox(parent){
	BIter	i;

	// Registration is needed because valueChanged carries a BString.
	bwidgetsRegisterTypes();
	ocombo = new QComboBox(this);
	// activated() comes from the user only, never from setCurrentIndex.
	connect(ocombo, SIGNAL(activated(int)), this, SLOT(update()));
	ocombo->setEditable(editable);
	// Each item goes through append so that the combo entries and oitems stay index-aligned.
	for(items.start(i); !items.isEnd(i); items.next(i))
		append(items[i]);
}

void BWEditComboBox::append(BString item){
	ocombo->addItem(QString(item));
	// Index n here matches combo entry n; setValue relies on that.
	oitems.push_back(item);
}

void BWEditComboBox::clear(){
	ocombo->clear();
	oitems.clear();
}

void BWEditComboBox::setItems(BList<BString> items){
	// The current text is saved before clear empties the combo, then restored by setValue, which
	// falls back to entry 0 when the old text is no longer an item.
	BString	v = value();
	BIter	i;

	clear();
	for(items.start(i); !items.isEnd(i); items.next(i))
		append(items[i]);
	setValue(v);
}

void BWEditComboBox::setValue(BString value){
	for(unsigned int n = 0; n < oitems.size(); n++){
		// When texts repeat, the first equal item wins.
		if(oitems[n] == value){
			ocombo->setCurrentIndex(int(n));
			return;
		}
	}
	ocombo->setCurrentIndex(0);
}

BString BWEditComboBox::value(){
	return BString(ocombo->currentText());
}

int BWEditComboBox::currentIndex(){
	return ocombo->currentIndex();
}

void BWEditComboBox::setCurrentIndex(int index){
	ocombo->setCurrentIndex(index);
}

void BWEditComboBox::setReadOnly(Bool readOnly){
	// A QComboBox has no read-only mode, so it is disabled instead.
	ocombo->setEnabled(!readOnly);
}

void BWEditComboBox::update(){
	emit valueChanged(value());
}


BWEditListSelect::BWEditListSelect(QWidget* parent, BList<BString> items) : BHBox(parent){
	setItems(items);
}

void BWEditListSelect::setItems(BList<BString> items){
	BIter	i;

	// Deleting the old boxes also removes them from the box layout.
	for(oboxes.start(i); !oboxes.isEnd(i); oboxes.next(i))
		delete oboxes[i];
	oboxes.clear();
	oitems = items;
	for(oitems.start(i); !oitems.isEnd(i); oitems.next(i)){
		// The layout shows a box made after the list was shown.
		oboxes.append(new QCheckBox(QString(oitems[i]), this));
	}
}

void BWEditListSelect::setValue(BString value){
	BList<BString>	selected = bstringToList(value);
	BIter		i;
	BIter		b;

	// Both iterators advance together; setItems made exactly one box per item, so the two lists
	// have the same length.
	for(oitems.start(i), oboxes.start(b); !oitems.isEnd(i); oitems.next(i), oboxes.next(b))
		oboxes[b]->setChecked(selected.has(oitems[i]));
}

BString BWEditListSelect::value() const {
	BList<BString>	selected;
	BIter		i;
	BIter		b;

	for(oitems.start(i), oboxes.start(b); !oitems.isEnd(i); oitems.next(i), oboxes.next(b)){
		if(oboxes[b]->isChecked())
			selected.append(oitems[i]);
	}
	// The checked items appear in item order, whatever order the text given to setValue used.
	return blistToString(selected);
}

void BWEditListSelect::setReadOnly(Bool readOnly){
	BIter	b;

	for(oboxes.start(b); !oboxes.isEnd(b); oboxes.next(b))
		oboxes[b]->setEnabled(!readOnly);
}


// Texts of amounts are always in the C locale's form ("1234.50"), whatever
// the user's locale: QString's number conversions use it.
static QString moneyText(double v){
	// Two decimals always, for example 8.3333 gives "8.33".
	return QString::asprintf("%.2f", v);
}

BWEditMoney::BWEditMoney(QWidget* parent) : BHBox(parent){
	new QLabel("Val:", this);
	ovalue = new QLineEdit(this);
	new QLabel("Vat:", this);
	ovat = new QLineEdit(this);
	new QLabel("Tot:", this);
	ototal = new QLineEdit(this);

	// textEdited fires only on user edits, never on setText, so the updates below do not set off
	// one another.
	connect(ovalue, SIGNAL(textEdited(const QString&)), this, SLOT(updateValue()));
	connect(ovat, SIGNAL(textEdited(const QString&)), this, SLOT(updateVat()));
	connect(ototal, SIGNAL(textEdited(const QString&)), this, SLOT(updateTotal()));
	// Starts every field at "0.00".
	setValue(0.0, 0.0);
}

double BWEditMoney::round2(double v){
	return floor(v * 100 + 0.5) / 100;
}

void BWEditMoney::setValue(double value, double vat){
	ovalue->setText(moneyText(value));
	ovat->setText(moneyText(vat));
	ototal->setText(moneyText(value + vat));
}

double BWEditMoney::value() const {
	// Text that does not parse as a number reads as 0.
	return ovalue->text().toDouble();
}

double BWEditMoney::vat() const {
	return ovat->text().toDouble();
}

double BWEditMoney::total() const {
	return ototal->text().toDouble();
}

void BWEditMoney::setReadOnly(Bool readOnly){
	ovalue->setReadOnly(readOnly);
	ovat->setReadOnly(readOnly);
	ototal->setReadOnly(readOnly);
}

void BWEditMoney::updateValue(){
	ototal->setText(moneyText(value() + vat()));
	emit valueChanged();
}

void BWEditMoney::updateVat(){
	ototal->setText(moneyText(value() + vat()));
	emit valueChanged();
}

void BWEditMoney::updateTotal(){
	double	t = total();
	// For a total of 10.00: 10 / 1.2 = 8.3333, and round2 gives floor(833.83) / 100 = 8.33, so the
	// tax is 1.67. Taking the tax as the difference keeps value plus tax exactly equal to the
	// total.
	double	v = round2(t / 1.2);

	ovalue->setText(moneyText(v));
	ovat->setText(moneyText(t - v));
	emit valueChanged();
}


void setBackgroundColour(QWidget* widget, QColor colour){
	QPalette	p = widget->palette();

	p.setColor(QPalette::Base, colour);
	// Base colours the text area of edit widgets, and Window colours everything else.
	p.setColor(QPalette::Window, colour);
	widget->setPalette(p);
}
