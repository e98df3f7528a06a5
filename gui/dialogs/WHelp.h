/*******************************************************************************
 *	WHelp.h	The on-line manual: help window and help buttons
 *******************************************************************************
 *
 * The manual is a Qt Help collection, "kaltrion.qhc" (with "kaltrion.qch"),
 * next to the program's executable. WHelp is the help window, a text browser
 * that reads its pages straight out of the collection; WHelpButton is the
 * small "?" button that a page puts beside a heading: pressing it opens the
 * manual at that page's section (the home page + "#" + the section's anchor).
 *
 * Links: a link inside the manual (scheme "qthelp", or relative to a manual
 * page) is shown in the window; any other (a web address) is handed to the
 * system's browser and never loaded here. A missing or unreadable collection
 * is not reported and never created: the window then shows an empty page.
 * The help window never keeps the program alive on its own: it has no
 * parent, but closing the main window ends the program even while it is open.
 *
 * Qt main thread only.
 */
#ifndef WHelp_h
#define WHelp_h

#include "BString.h"
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

class QHelpEngine;

class WHelp : public QTextBrowser {
public:
	/// The help namespace of the collection (the host part of its URLs).
	static const char*	helpNamespace;

			WHelp(QWidget* parent);
			~WHelp();

	/// Opens the collection beside the executable, shows the home page,
	/// resizes the window to 800 × 600.
	void		init();
	/// Shows the window at the home page's section anchor.
	void		showPage(BString anchor);
	/// The home page: "qthelp://<namespace>/doc/Kaltrion-gui-manual.html".
	BString		homePage() const { return ohome; }
	/// The collection file the window reads (beside the executable).
	static QString	collectionFile();

	/// "qthelp" URLs from the collection, others as the text browser loads them.
	QVariant	loadResource(int type, const QUrl& url) override;

private:
	void		linkActivated(const QUrl& url);

	BString		ohome;
	QHelpEngine*	oengine;
};

class WHelpButton : public QPushButton {
	Q_OBJECT
public:
			WHelpButton(WHelp* help, QString anchor, QWidget* parent);

public slots:
	void		pressed();			///< Opens the manual at the anchor

private:
	WHelp*		ohelp;
	BString		oanchor;
};

#endif
