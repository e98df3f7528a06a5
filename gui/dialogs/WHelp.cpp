/*******************************************************************************
 *	WHelp.cpp	The on-line manual: help window and help buttons
 *******************************************************************************
 */
#include "dialogs/WHelp.h"
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHelpEngine>
#include <QIcon>
#include <QTextDocument>

// The build passes the namespace it wrote into the collection.
#ifndef KALTRION_HELP_NAMESPACE
#error "KALTRION_HELP_NAMESPACE must name the manual's help namespace"
#endif
const char*	WHelp::helpNamespace = KALTRION_HELP_NAMESPACE;

WHelp::WHelp(QWidget* parent) : QTextBrowser(parent), oengine(0){
	setWindowTitle("Kaltrion-gui - Help");
	// The browser would hand "qthelp" links to the system as external ones:
	// every link is routed by linkActivated instead.
	setOpenExternalLinks(false);
	setOpenLinks(false);
	connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url){ linkActivated(url); });
	// Closing the main window ends the program even while the manual is open.
	setAttribute(Qt::WA_QuitOnClose, false);
}

WHelp::~WHelp(){
}

QString WHelp::collectionFile(){
	return QCoreApplication::applicationDirPath() + "/kaltrion.qhc";
}

void WHelp::init(){
	QString		file = collectionFile();
	QFileInfo	info(file);

	// The help engine creates a missing collection file: only open one that is there.
	if(!oengine && info.isFile() && info.isReadable()){
		oengine = new QHelpEngine(file, this);
		oengine->setupData();
	}
	ohome = BString("qthelp://") + helpNamespace + "/doc/Kaltrion-gui-manual.html";
	setSource(QUrl(QString(ohome.retStr())));
	resize(800, 600);
}

void WHelp::showPage(BString anchor){
	setSource(QUrl(QString(ohome.retStr()) + "#" + QString::fromLatin1(anchor.retStr())));
	show();
	raise();
}

QVariant WHelp::loadResource(int type, const QUrl& url){
	if(url.scheme() == "qthelp"){
		QByteArray	data = oengine ? oengine->fileData(url) : QByteArray();

		// Without the page the window stays empty (an empty text would be reported).
		if(data.isEmpty() && (type == QTextDocument::HtmlResource))
			return QVariant(QString("<html><body></body></html>"));
		return QVariant(data);
	}
	return QTextBrowser::loadResource(type, url);
}

void WHelp::linkActivated(const QUrl& url){
	QUrl	u = url.isRelative() ? source().resolved(url) : url;

	if(u.scheme() == "qthelp")
		setSource(u);
	else
		QDesktopServices::openUrl(u);
}

WHelpButton::WHelpButton(WHelp* help, QString anchor, QWidget* parent) : QPushButton(parent), ohelp(help), oanchor(anchor){
	setIcon(QIcon(":/images/help.svg"));
	setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	setFixedSize(18, 18);
	connect(this, SIGNAL(pressed()), this, SLOT(pressed()));
}

void WHelpButton::pressed(){
	if(ohelp)
		ohelp->showPage(oanchor);
}
