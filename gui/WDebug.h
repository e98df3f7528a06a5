/*******************************************************************************
 *	WDebug.h	The "Debug" page
 *******************************************************************************
 *
 * For now a stand-in (it exists with -dev only): it shows the text messages
 * the units push; the console input and the Wi-Fi buttons are not built yet.
 * Qt main thread only.
 */
#ifndef WDebug_h
#define WDebug_h

#include "BTypes.h"
#include "BWidgets.h"
#include <QByteArray>

class Control;
class Gui;
class QPlainTextEdit;

class WDebug : public BHBox {
	Q_OBJECT
public:
			WDebug(Control* control, Gui* gui, QWidget* parent);

	/// The text shown so far.
	QString		text() const;

public slots:
	/// A text message of a unit (queued by the controller, in order).
	void		sendMessageServe(int source, QByteArray message);

private:
	Control*	ocontrol;
	Gui*		ogui;
	QPlainTextEdit*	oconsole;
};

#endif
