/*******************************************************************************
 *	BMainWindow.h	Application main window built through overridable hooks
 *******************************************************************************
 *
 * A subclass constructs its own members, then calls init(title) once. init
 * sets the window title and calls, in this order, createCentralWidget,
 * initHook, createMenus, createToolBars and createStatusBar: the central widget
 * comes first so that menus and tool bars can refer to the pages it made. Each
 * hook has a small default, so a bare BMainWindow is a working window: a
 * button "Default BMainWindow Running", a "File" menu with "&Quit" (Ctrl+Q), an
 * empty tool bar "toolbar" and the status message "Ready".
 *
 * Everything here runs in the Qt main thread. The hooks are called only by init.
 */
#ifndef BMAINWINDOW_H
#define BMAINWINDOW_H	1

#include "BList.h"
#include <QMainWindow>
#include <QString>

class QAction;
class QMenu;
class QObject;
class QToolBar;

class BMainWindow : public QMainWindow {
	Q_OBJECT
public:
			BMainWindow();
	virtual		~BMainWindow();

	/// Builds the window: title, then the hooks in the order told above.
	virtual void	init(QString title);
	virtual void	initHook();			///< Default: nothing
	virtual void	createMenus();			///< Default: "File" with "&Quit"
	virtual void	createToolBars();		///< Default: an empty tool bar "toolbar"
	virtual void	createCentralWidget();		///< Default: a push button
	virtual void	createStatusBar();		///< Default: "Ready" (no time-out)

	/// A new action with this window as parent, the shortcut made from the
	/// text shortcut, the status tip (also its what's-this text), and its
	/// triggered() signal connected to this window's slot; slot is a slot
	/// signature in Qt's string form, as SLOT(quit()) gives ("1quit()").
	virtual QAction* newAction(QString text, QString shortcut, QString statusTip, QString slot);
	/// The same, connected to the slot of receiver.
	virtual QAction* newAction(QString text, QString shortcut, QString statusTip, QObject* receiver, QString slot);

	QToolBar*	toolBar() const { return otoolBar; }

public slots:
	virtual void	quit();				///< Leaves the event loop

protected:
	BList<QAction*>	oactions;			///< Actions of the default menus
	BList<QMenu*>	omenus;				///< Menus of the default menus
	QToolBar*	otoolBar;			///< The default tool bar
};

#endif
