/*******************************************************************************
 *	QtTestGui.h	The main window for the GUI's QtTest programs
 *******************************************************************************
 *
 * The window built as main() builds it over a settings store the test fills,
 * a page among its tabs, the public slots of a page in the order of its
 * meta-object, the buttons and combo entries a user sees, the order in which
 * Tab reaches the widgets, and a wait that runs the event loop. Qt main thread
 * only.
 */
#ifndef QtTestGui_h
#define QtTestGui_h

#include "BWidgets.h"
#include "Gui.h"
#include "QtTestEnv.h"
#include "dialogs/WHelp.h"
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QVariantMap>
#include <QtTest/QtTest>
#include <functional>
#include <memory>

/// The keys of stored units: each device in its slot, enabled or not.
inline QVariantMap unitKeys(const QStringList& devices, bool enabled = true){
	QVariantMap	m;

	for(int i = 0; i < devices.size(); i++){
		m[QString("units/unit%1.device").arg(i)] = devices[i];
		m[QString("units/unit%1.enabled").arg(i)] = enabled;
	}
	return m;
}

/// Settings of stored units: each device in its slot, enabled, auto connect on.
inline QVariantMap unitSettings(const QStringList& devices, bool autoConnect = true){
	QVariantMap	m = unitKeys(devices);

	m["units/unitAutoConnect"] = autoConnect;
	return m;
}

/// Writes these keys into the window's settings store, cleared first unless
/// clear is false.
inline void storeSettings(const QVariantMap& keys, bool clear = true){
	QSettings	s("Tarq", "Kaltrion-gui");

	if(clear)
		s.clear();
	for(auto i = keys.begin(); i != keys.end(); ++i)
		s.setValue(i.key(), i.value());
	s.sync();
}

/// The window as main() builds it over the settings store as it stands, with
/// -demo and -dev (its argument "x") as asked.
inline std::unique_ptr<Gui> newGui(bool demo = false, bool debug = false){
	std::unique_ptr<Gui>	gui(new Gui());

	gui->init("Kaltrion", "", demo, debug, debug ? "x" : "");
	return gui;
}

/// The window as main() builds it over a settings store holding exactly these
/// keys ("units/unit0.device" = ..., ...).
inline std::unique_ptr<Gui> guiOver(const QVariantMap& settings = {}, bool demo = false, bool debug = false){
	storeSettings(settings);
	return newGui(demo, debug);
}

/// The window's page of class T, or null.
template <class T> T* pageOf(Gui* gui){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(T* p = qobject_cast<T*>(gui->tabs()->widget(i)))
			return p;
	}
	return 0;
}

/// The window's page of class T under that tab title, or null.
template <class T> T* pageTitled(Gui* gui, const QString& title){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(gui->tabs()->tabText(i) == title)
			return qobject_cast<T*>(gui->tabs()->widget(i));
	}
	return 0;
}

/// The names of the public slots a class declares itself, in meta-object order.
inline QStringList publicSlots(const QMetaObject* mo){
	QStringList	r;

	for(int i = mo->methodOffset(); i < mo->methodCount(); i++){
		if((mo->method(i).methodType() == QMetaMethod::Slot) && (mo->method(i).access() == QMetaMethod::Public))
			r << QString(mo->method(i).methodSignature());
	}
	return r;
}

/// The first push button below parent with that text, or null.
inline QPushButton* button(QWidget* parent, const QString& text){
	for(QPushButton* b : parent->findChildren<QPushButton*>()){
		if(b->text() == text)
			return b;
	}
	return 0;
}

/// The entries of a combo box, in order.
inline QStringList comboItems(QComboBox* c){
	QStringList	r;

	for(int i = 0; i < c->count(); i++)
		r << c->itemText(i);
	return r;
}

inline QStringList comboItems(BWEditComboBox* c){
	return comboItems(c->comboBox());
}

/// What Tab reaches, steps times, from the widget that has the focus: "?" for
/// a help button, a button's text, else name(widget) when that is not empty,
/// else the widget's class name.
inline QStringList tabOrder(int steps, std::function<QString(QWidget*)> name = {}){
	QStringList	r;

	for(int k = 0; k < steps; k++){
		QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
		QWidget*	f = QApplication::focusWidget();
		QString		n;

		if(qobject_cast<WHelpButton*>(f))
			r << "?";
		else if(QAbstractButton* b = qobject_cast<QAbstractButton*>(f))
			r << b->text();
		else if(name && !(n = name(f)).isEmpty())
			r << n;
		else
			r << f->metaObject()->className();
	}
	return r;
}

/// Runs the event loop until done() holds; false after ms milliseconds (more in
/// sanitizer builds, testDeadlineMs). No pauses between the turns
/// (QTest::qWaitFor's would hold a full-rate hand-over back).
inline bool waitFor(std::function<bool()> done, int ms = 10000){
	QElapsedTimer	t;

	ms = testDeadlineMs(ms);
	t.start();
	while(!done()){
		if(t.elapsed() > ms)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
	}
	return true;
}

#endif
