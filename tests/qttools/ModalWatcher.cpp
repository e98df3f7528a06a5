/*******************************************************************************
 *	ModalWatcher.cpp	Reads and answers the modal boxes that code under test opens
 *******************************************************************************
 */
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QtTest>

static QString plain(QString text){
	return text.remove('&');
}

ModalWatcher::ModalWatcher(QObject* parent) : QObject(parent), obusy(false){
	connect(&otimer, SIGNAL(timeout()), this, SLOT(poll()));
	otimer.start(10);
}

ModalWatcher::~ModalWatcher(){
}

void ModalWatcher::answer(const QString& button){
	Answer	a;

	a.button = button;
	oanswers.append(a);
}

void ModalWatcher::answerWith(Handler handler){
	Answer	a;

	a.handler = handler;
	oanswers.append(a);
}

bool ModalWatcher::waitForBoxes(int count, int timeoutMs){
	return QTest::qWaitFor([&](){ return oboxes.size() >= count; }, testDeadlineMs(timeoutMs));
}

int ModalWatcher::unexpected() const {
	int	n = 0;

	for(const Box& b : oboxes)
		n += b.unexpected ? 1 : 0;
	return n;
}

void ModalWatcher::poll(){
	QWidget*	w = QApplication::activeModalWidget();
	Box		box;

	// A handler may open a window of its own: the box it answers is handled once.
	if(!w || !w->isVisible() || obusy)
		return;
	obusy = true;

	box.className = w->metaObject()->className();
	box.title = w->windowTitle();
	QMessageBox*	mb = qobject_cast<QMessageBox*>(w);
	if(mb){
		box.text = mb->text();
		for(QAbstractButton* b : mb->buttons())
			box.buttons.append(plain(b->text()));
	}

	if(oanswers.isEmpty()){
		box.unexpected = true;
		oboxes.append(box);
		if(QDialog* d = qobject_cast<QDialog*>(w))
			d->reject();
		else
			w->close();
	}
	else {
		Answer	a = oanswers.takeFirst();
		bool	clicked = false;

		if(a.handler){
			oboxes.append(box);
			a.handler(w);
		}
		else {
			box.answer = a.button;
			oboxes.append(box);
			if(mb){
				for(QAbstractButton* b : mb->buttons()){
					if(plain(b->text()) == a.button){
						b->click();
						clicked = true;
						break;
					}
				}
			}
			if(!clicked){
				// No such button: record it and get the box out of the way.
				oboxes.last().unexpected = true;
				oboxes.last().answer.clear();
				if(QDialog* d = qobject_cast<QDialog*>(w))
					d->reject();
				else
					w->close();
			}
		}
	}
	obusy = false;
}
