/*******************************************************************************
 *	BBoxes.cpp	Self-arranging boxes: BHBox, BVBox, BGrid, BGroupBox
 *******************************************************************************
 */
#include "BWidgets.h"
#include <QChildEvent>

// Registers BString and BUInt as Qt meta-types. The function-local statics make the registration
// run only on the first call.
void bwidgetsRegisterTypes(){
	static int	id = qRegisterMetaType<BString>("BString");
	static int	uintId = qRegisterMetaType<BUInt>("BUInt");
	(void)id;
	(void)uintId;
}

// Returns the new widget from a ChildAdded event, or 0 for any other child event or a child that
// is not a widget, such as a layout.
static QWidget* addedWidget(QChildEvent* event){
	if((event->type() == QEvent::ChildAdded) && event->child()->isWidgetType())
		return static_cast<QWidget*>(event->child());
	return 0;
}

BHBox::BHBox(QWidget* parent) : QFrame(parent), olayout(this){
}

BHBox::~BHBox(){
}

// Each widget child is added to the layout once it is parented to the box, so children line up in
// creation order without explicit addWidget calls.
void BHBox::childEvent(QChildEvent* event){
	QFrame::childEvent(event);
	if(QWidget* w = addedWidget(event))
		olayout.addWidget(w);
}

BVBox::BVBox(QWidget* parent) : QFrame(parent), olayout(this){
}

BVBox::~BVBox(){
}

void BVBox::childEvent(QChildEvent* event){
	QFrame::childEvent(event);
	if(QWidget* w = addedWidget(event))
		olayout.addWidget(w);
}

// Horizontal fills a row and wraps after onum columns; any other orientation fills a column first.
// With onum 3 horizontal, the cells go (0,0), (0,1), (0,2), then (1,0).
void BGridCursor::advance(){
	if(oorientation == Qt::Horizontal){
		if(++ocol >= onum){
			ocol = 0;
			orow++;
		}
	}
	else {
		if(++orow >= onum){
			orow = 0;
			ocol++;
		}
	}
}

BGrid::BGrid(int num, int orientation, QWidget* parent) : QFrame(parent), ocursor(num, orientation), olayout(this){
	// The layout's own child event moved the cursor: start at the first cell.
	ocursor.reset();
}

BGrid::~BGrid(){
}

void BGrid::childEvent(QChildEvent* event){
	QFrame::childEvent(event);
	if(QWidget* w = addedWidget(event))
		olayout.addWidget(w, ocursor.row(), ocursor.col());
	// The cursor advances on every child event, not only when a widget is added; this is why the
	// constructors reset it after the layout's own event.
	ocursor.advance();
}

BGroupBox::BGroupBox(QString title, int num, int orientation, QWidget* parent)
	: QGroupBox(title, parent), ocursor(num, orientation), olayout(this){
	setAlignment(Qt::AlignLeft);
	ocursor.reset();
}

BGroupBox::~BGroupBox(){
}

void BGroupBox::childEvent(QChildEvent* event){
	QGroupBox::childEvent(event);
	if(QWidget* w = addedWidget(event))
		olayout.addWidget(w, ocursor.row(), ocursor.col());
	ocursor.advance();
}
