/*******************************************************************************
 *	ThreadPost.h	Functions handed from any thread to the thread of an object
 *******************************************************************************
 *
 * ThreadPost runs the functions that any thread post()s in the thread the
 * object lives in (for the window's, the Qt main thread), from that thread's
 * event loop, one after the other, in the order they were posted; a post from
 * that thread itself runs at once (as a Qt::AutoConnection call would).
 *
 * The functions go over through a lock of this object: what a function took
 * with it is visible to the thread that runs it, for ThreadSanitizer too,
 * which cannot see the locks of Qt's own event queue (a lambda posted with
 * QMetaObject::invokeMethod from another thread shows as a race there).
 * Functions still queued when the object goes are dropped, never run: the
 * threads that post must be done before it goes.
 */
#ifndef ThreadPost_h
#define ThreadPost_h

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class ThreadPost : public QObject {
	Q_OBJECT
public:
	explicit	ThreadPost(QObject* parent = nullptr);

	/// Queues f to run in this object's thread; runs it now in that thread.
	void		post(std::function<void()> f);

signals:
	void		posted(QPrivateSignal);

private:
	void		runPosted();

	std::mutex				olock;
	std::deque<std::function<void()>>	oqueue;
};

#endif
