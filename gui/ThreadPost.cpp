/*******************************************************************************
 *	ThreadPost.cpp	Functions handed from any thread to the thread of an object
 *******************************************************************************
 */
#include "ThreadPost.h"
#include <QThread>

ThreadPost::ThreadPost(QObject* parent) : QObject(parent){
	connect(this, &ThreadPost::posted, this, &ThreadPost::runPosted, Qt::QueuedConnection);
}

void ThreadPost::post(std::function<void()> f){
	if(QThread::currentThread() == thread()){
		f();
		return;
	}
	{
		std::lock_guard<std::mutex>	l(olock);

		oqueue.push_back(std::move(f));
	}
	emit posted(QPrivateSignal());
}

// One signal a post: a turn runs what is queued when it comes, one at a time
// (a function may turn the event loop, which may run the next turn inside it).
void ThreadPost::runPosted(){
	for(;;){
		std::function<void()>	f;

		{
			std::lock_guard<std::mutex>	l(olock);

			if(oqueue.empty())
				return;
			f = std::move(oqueue.front());
			oqueue.pop_front();
		}
		f();
	}
}
