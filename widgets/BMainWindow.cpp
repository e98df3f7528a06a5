/*******************************************************************************
 *	BMainWindow.cpp	Application main window built through overridable hooks
 *******************************************************************************
 */
#include "BMainWindow.h"
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

// A main window built in steps: a subclass calls init, which sets the title and runs the
// overridable hooks in a fixed order, each with a small default. The default menu's Quit action
// comes from newAction, which parents the action to the window and connects its triggered() signal
// to a slot given in Qt's string form. The default menus and actions are also kept in oactions and
// omenus, and the default tool bar in otoolBar, which stays null until createToolBars runs.
BMainWindow::BMainWindow() : QMainWindow(0, Qt::WindowFlags()), otoolBar(0){
}

BMainWindow::~BMainWindow(){
	// The lists hold pointers only: Qt's parent ownership deletes the objects.
}

void BMainWindow::init(QString title){
	setWindowTitle(title);
	createCentralWidget();
	initHook();
	createMenus();
	createToolBars();
	createStatusBar();
}

void BMainWindow::initHook(){
}

void BMainWindow::createMenus(){
	QMenu*		menu = menuBar()->addMenu(tr("File"));
	// SLOT(quit()) yields the string form newAction expects, so the action ends up connected to
	// this window's quit slot.
	QAction*	action = newAction(tr("&Quit"), tr("Ctrl+Q"), tr("Quits the application"), SLOT(quit()));

	menu->addAction(action);
	oactions.append(action);
	omenus.append(menu);
}

void BMainWindow::createToolBars(){
	// toolBar() returns this pointer, so it is null whenever a subclass's createToolBars skips
	// this default.
	otoolBar = addToolBar(tr("toolbar"));
}

void BMainWindow::createCentralWidget(){
	setCentralWidget(new QPushButton("Default BMainWindow Running"));
}

void BMainWindow::createStatusBar(){
	statusBar()->showMessage(tr("Ready"));
}

QAction* BMainWindow::newAction(QString text, QString shortcut, QString statusTip, QString slot){
	return newAction(text, shortcut, statusTip, this, slot);
}

QAction* BMainWindow::newAction(QString text, QString shortcut, QString statusTip, QObject* receiver, QString slot){
	// With the window as parent, the action is deleted along with the window; the pointer lists
	// never delete it.
	QAction*	action = new QAction(text, this);

	action->setShortcut(QKeySequence(shortcut));
	action->setStatusTip(statusTip);
	action->setWhatsThis(statusTip);
	// The Latin-1 byte array is a temporary that lives until connect returns, which is long enough
	// for connect to read the signature.
	connect(action, SIGNAL(triggered()), receiver, slot.toLatin1().constData());
	return action;
}

void BMainWindow::quit(){
	QCoreApplication::quit();
}
