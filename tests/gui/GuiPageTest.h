/*******************************************************************************
 *	GuiPageTest.h	Helpers of the QtTest programs of single GUI pages
 *******************************************************************************
 *
 * The main window built as main() builds it over a settings store the test
 * fills, the page of a class among its tabs, the public slots of a page in
 * the order of its meta-object, and a wait that runs the event loop.
 * Qt main thread only.
 */
#ifndef GuiPageTest_h
#define GuiPageTest_h

#include "Gui.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSettings>
#include <QStringList>
#include <QTabWidget>
#include <QVariantMap>
#include <functional>
#include <memory>

/// The window as main() builds it (no -demo, no -dev), over a settings store
/// holding exactly these keys ("units/unit0.device" = ..., ...).
inline std::unique_ptr<Gui> makeGui(const QVariantMap& settings = {}){
	QSettings	s("Tarq", "Kaltrion-gui");

	s.clear();
	for(auto i = settings.begin(); i != settings.end(); ++i)
		s.setValue(i.key(), i.value());
	s.sync();

	std::unique_ptr<Gui>	gui(new Gui());
	gui->init("Kaltrion", "", false, false, "");
	return gui;
}

/// Settings of stored units: each device in its slot, enabled, auto connect on.
inline QVariantMap unitSettings(const QStringList& devices, bool autoConnect = true){
	QVariantMap	m;

	m["units/unitAutoConnect"] = autoConnect;
	for(int i = 0; i < devices.size(); i++){
		m[QString("units/unit%1.device").arg(i)] = devices[i];
		m[QString("units/unit%1.enabled").arg(i)] = true;
	}
	return m;
}

/// The window's page of class T, or null.
template <class T> T* pageOf(Gui* gui){
	for(int i = 0; i < gui->tabs()->count(); i++){
		if(T* p = qobject_cast<T*>(gui->tabs()->widget(i)))
			return p;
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

/// Runs the event loop until done() holds; false after ms milliseconds.
inline bool waitUntil(std::function<bool()> done, int ms = 10000){
	QElapsedTimer	t;

	t.start();
	while(!done()){
		if(t.elapsed() > ms)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
	}
	return true;
}

#endif
