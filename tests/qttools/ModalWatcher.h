/*******************************************************************************
 *	ModalWatcher.h	Reads and answers the modal boxes that code under test opens
 *******************************************************************************
 *
 * A ModalWatcher looks at QApplication::activeModalWidget() every 10 ms while
 * it exists. Each modal window it finds is recorded (class, title, text,
 * button texts) and answered at once, so a test never waits a box out:
 *   - with the next queued answer: the button whose text (without '&') equals
 *     it is clicked, or for a handler, the handler is called with the window;
 *   - with no answer queued: the box is rejected (escape) and recorded as
 *     unexpected, which the test can check.
 * Typical use:
 *     ModalWatcher watcher;
 *     watcher.answer("OK");
 *     table.deleteRow();                  // opens a warning box
 *     QCOMPARE(watcher.box(0).text, QString("No item selected"));
 * Qt main thread only.
 */
#ifndef MODALWATCHER_H
#define MODALWATCHER_H	1

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

class ModalWatcher : public QObject {
	Q_OBJECT
public:
	class Box {
	public:
		QString		className;	///< e.g. "QMessageBox"
		QString		title;
		QString		text;		///< A message box's text; else empty
		QStringList	buttons;	///< A message box's button texts, '&' removed
		QString		answer;		///< The button clicked ("" for a handler or a reject)
		bool		unexpected = false;	///< No answer was queued
	};
	typedef std::function<void(QWidget*)>	Handler;

			ModalWatcher(QObject* parent = 0);
			~ModalWatcher();

	void		answer(const QString& button);	///< Queue: click this button of the next box
	void		answerWith(Handler handler);	///< Queue: call handler with the next modal window

	/// Waits (running the event loop) until count boxes were seen; false after
	/// timeoutMs (more in sanitizer builds, testDeadlineMs).
	bool		waitForBoxes(int count, int timeoutMs = 10000);
	int		count() const { return oboxes.size(); }
	Box		box(int n) const { return oboxes.value(n); }
	QList<Box>	boxes() const { return oboxes; }
	int		unexpected() const;		///< Boxes answered without a queued answer
	void		clear(){ oboxes.clear(); }

private slots:
	void		poll();

private:
	class Answer {
	public:
		QString		button;
		Handler		handler;
	};
	QTimer			otimer;
	QList<Answer>		oanswers;
	QList<Box>		oboxes;
	bool			obusy;
};

#endif
