/*******************************************************************************
 *	BList.h	List and array templates
 *******************************************************************************
 *
 * BList<T> is a circular doubly linked list with a heap-allocated sentinel
 * node and an item count. end() is an iterator on the LAST item, not one past
 * it; a walk is:  for(l.start(i); !l.isEnd(i); l.next(i)) use(l[i]);
 * The node hooks (insert, clear, del, nodeGet, nodeCreate) are virtual so that
 * a derived list sees every node that is created, read or removed.
 * A list has no lock: its owner guards a shared list.
 */
#ifndef BLIST_H
#define BLIST_H	1

#include "BTypes.h"
#include <vector>
#include <algorithm>

class BNode {
public:
			BNode() : next(0), prev(0){}
	BNode*		next;
	BNode*		prev;
};

class BIter {
public:
			BIter(BNode* i = 0) : oi(i){}
			operator BNode*() const { return oi; }
	int		operator==(const BIter& i) const { return oi == i.oi; }
	int		operator!=(const BIter& i) const { return oi != i.oi; }
	int		valid() const { return oi != 0; }
	BNode*		node() const { return oi; }
private:
	BNode*		oi;
};

template <class T> class BList {
public:
	class Node : public BNode {
	public:
				Node() : item(){}
				Node(const T& i) : item(i){}
		T		item;
	};
	typedef int	(*SortFunc)(T& a, T& b);

			BList();
			BList(const BList<T>& list);
	virtual		~BList();

	// Node hooks
	virtual void	insert(BIter& i, const T& item);	///< Before i; i then holds the new node
	virtual void	clear();
	virtual void	del(BIter& i);				///< i moves to the following node
	virtual Node*	nodeGet(BIter i);
	virtual const Node* nodeGet(BIter i) const;
	virtual Node*	nodeCreate(const T& item);
	virtual Node*	nodeCreate();

	BList<T>&	operator=(const BList<T>& list);
	BList<T>	operator+(const BList<T>& list) const;
	void		append(const BList<T>& list);

	// Walking
	void		start(BIter& i) const { i = BIter(onodes->next); }
	BIter		begin() const { return BIter(onodes->next); }
	BIter		end() const { return BIter(onodes->prev); }
	void		end(BIter& i) const { i = BIter(onodes->prev); }
	void		next(BIter& i) const { if(i.node() && i.node() != onodes) i = BIter(i.node()->next); }
	void		prev(BIter& i) const { if(i.node() && i.node() != onodes) i = BIter(i.node()->prev); }
	int		isStart(const BIter& i) const { return i.node() == onodes->next && olength; }
	int		isEnd(const BIter& i) const { return i.node() == onodes; }
	BIter		goTo(int pos) const;
	int		position(BIter i) const;
	unsigned int	number() const { return olength; }
	unsigned int	size() const { return olength; }

	// Items. Where no item exists (the sentinel, an index past the end) a
	// value-initialised scratch item of the calling thread is handed out, never
	// the sentinel's own; it is reset on every such call.
	T&		get(BIter i);
	const T&	get(BIter i) const;
	T&		operator[](BIter i){ return get(i); }
	const T&	operator[](const BIter& i) const { return get(i); }
	T&		operator[](int pos){ return get(goTo(pos)); }
	const T&	operator[](int pos) const { return get(goTo(pos)); }
	T&		front(){ return get(begin()); }
	T&		rear(){ return get(end()); }

	void		append(const T& item){ BIter i(onodes); insert(i, item); }
	void		insertAfter(BIter& i, const T& item){ next(i); insert(i, item); }
	void		deleteFirst(){ if(olength){ BIter i(onodes->next); del(i); } }
	void		deleteLast(){ if(olength){ BIter i(onodes->prev); del(i); } }

	void		push(const T& item){ append(item); }
	T		pop(){ if(!olength) return T(); T r = rear(); deleteLast(); return r; }
	void		queueAdd(const T& item){ append(item); }
	T		queueGet(){ if(!olength) return T(); T r = front(); deleteFirst(); return r; }

	void		swap(BIter i1, BIter i2);
	void		sort(SortFunc func);
	void		sort();					///< Ascending by operator<
	int		has(const T& item) const;		///< 1 when an item == item

protected:
	Node*		onodes;
	unsigned int	olength;

private:
	static T&	noItem(){ static thread_local T scratch; scratch = T(); return scratch; }
	void		unlink(BNode* n){ n->prev->next = n->next; n->next->prev = n->prev; }
	void		linkBefore(BNode* n, BNode* before){
				n->next = before; n->prev = before->prev;
				before->prev->next = n; before->prev = n;
			}
	void		clearNodes();
	template <class OutOfOrder> void bubbleSort(OutOfOrder outOfOrder);
};

template <class T> BList<T>::BList() : onodes(0), olength(0){
	onodes = nodeCreate();
	onodes->next = onodes->prev = onodes;
}

template <class T> BList<T>::BList(const BList<T>& list) : onodes(0), olength(0){
	onodes = nodeCreate();
	onodes->next = onodes->prev = onodes;
	for(BNode* n = list.onodes->next; n != list.onodes; n = n->next)
		append(static_cast<Node*>(n)->item);
}

template <class T> BList<T>::~BList(){
	clearNodes();
	delete onodes;
}

template <class T> void BList<T>::clearNodes(){
	while(onodes->next != onodes){
		BNode*	n = onodes->next;
		unlink(n);
		delete static_cast<Node*>(n);
		olength--;
	}
}

template <class T> void BList<T>::insert(BIter& i, const T& item){
	BNode*	before = i.node() ? i.node() : onodes;
	Node*	n = nodeCreate(item);
	linkBefore(n, before);
	olength++;
	i = BIter(n);
}

template <class T> void BList<T>::clear(){
	while(olength){
		BIter	i(onodes->next);
		del(i);
	}
}

template <class T> void BList<T>::del(BIter& i){
	BNode*	n = i;

	// The sentinel is never removed: deleting "at the end" does nothing.
	if(!olength || !n || n == onodes)
		return;
	i = BIter(n->next);
	unlink(n);
	delete static_cast<Node*>(n);
	olength--;
}

template <class T> typename BList<T>::Node* BList<T>::nodeGet(BIter i){
	return static_cast<Node*>(i.node());
}

template <class T> const typename BList<T>::Node* BList<T>::nodeGet(BIter i) const {
	return static_cast<const Node*>(i.node());
}

template <class T> typename BList<T>::Node* BList<T>::nodeCreate(const T& item){
	return new Node(item);
}

template <class T> typename BList<T>::Node* BList<T>::nodeCreate(){
	return new Node();
}

template <class T> BList<T>& BList<T>::operator=(const BList<T>& list){
	if(this == &list)
		return *this;
	clear();
	for(BNode* n = list.onodes->next; n != list.onodes; n = n->next)
		append(static_cast<Node*>(n)->item);
	return *this;
}

template <class T> BList<T> BList<T>::operator+(const BList<T>& list) const {
	BList<T>	r(*this);
	r.append(list);
	return r;
}

template <class T> void BList<T>::append(const BList<T>& list){
	if(this == &list){
		BList<T>	c(list);
		append(c);
		return;
	}
	for(BNode* n = list.onodes->next; n != list.onodes; n = n->next)
		append(static_cast<Node*>(n)->item);
}

template <class T> BIter BList<T>::goTo(int pos) const {
	BIter	i = begin();
	for(int n = 0; n < pos && i.node() != onodes; n++)
		next(i);
	return i;
}

template <class T> int BList<T>::position(BIter i) const {
	int	p = 0;
	for(BNode* n = onodes->next; n != onodes; n = n->next, p++){
		if(n == i.node())
			return p;
	}
	return -1;
}

template <class T> T& BList<T>::get(BIter i){
	if(!i.node() || i.node() == onodes)
		return noItem();
	return nodeGet(i)->item;
}

template <class T> const T& BList<T>::get(BIter i) const {
	if(!i.node() || i.node() == onodes)
		return noItem();
	return nodeGet(i)->item;
}

template <class T> void BList<T>::swap(BIter i1, BIter i2){
	BNode*	a = i1;
	BNode*	b = i2;

	if(!a || !b || a == b || a == onodes || b == onodes)
		return;

	if(a->next == b){
		unlink(a);
		linkBefore(a, b->next);
	}
	else if(b->next == a){
		unlink(b);
		linkBefore(b, a->next);
	}
	else {
		BNode*	aNext = a->next;
		BNode*	bNext = b->next;
		unlink(a);
		unlink(b);
		linkBefore(a, bNext);
		linkBefore(b, aNext);
	}
}

// A stable bubble sort: outOfOrder(a, b) is true when a must follow b.
template <class T> template <class OutOfOrder> void BList<T>::bubbleSort(OutOfOrder outOfOrder){
	if(olength < 2)
		return;
	for(unsigned int pass = olength - 1; pass > 0; pass--){
		BNode*	n = onodes->next;
		for(unsigned int c = 0; c < pass; c++){
			BNode*	m = n->next;
			if(outOfOrder(static_cast<Node*>(n)->item, static_cast<Node*>(m)->item))
				swap(BIter(n), BIter(m));	// n moves forward: it is carried on
			else
				n = m;
		}
	}
}

template <class T> void BList<T>::sort(SortFunc func){
	bubbleSort([func](T& a, T& b){ return func(a, b) > 0; });
}

template <class T> void BList<T>::sort(){
	bubbleSort([](T& a, T& b){ return b < a; });
}

template <class T> int BList<T>::has(const T& item) const {
	for(BNode* n = onodes->next; n != onodes; n = n->next){
		if(static_cast<Node*>(n)->item == item)
			return 1;
	}
	return 0;
}


/// Dynamic array on the standard vector.
template <class T> class BArray : public std::vector<T> {
public:
			BArray(){}
			BArray(unsigned int num, const T& value = T()) : std::vector<T>(num, value){}
			BArray(const BArray<T>& a) : std::vector<T>(a){}
	BArray<T>&	operator=(const BArray<T>& a){ std::vector<T>::operator=(a); return *this; }

	unsigned int	number() const { return this->size(); }
	void		append(const T& item){ this->push_back(item); }
	void		append(const BArray<T>& a){ if(this == &a){ BArray<T> c(a); append(c); return; } this->insert(this->end(), a.begin(), a.end()); }
	void		insert(unsigned int pos, const T& item){
				if(pos > this->size()) pos = this->size();
				std::vector<T>::insert(this->begin() + pos, item);
			}
	void		del(unsigned int pos, unsigned int num = 1){
				if(pos >= this->size()) return;
				if(num > this->size() - pos) num = this->size() - pos;
				this->erase(this->begin() + pos, this->begin() + pos + num);
			}
	T&		rear(){ if(this->empty()) return noItem(); return this->back(); }	///< On an empty array a scratch item
	const T&	rear() const { if(this->empty()) return noItem(); return this->back(); }
	void		sort(){ std::sort(this->begin(), this->end()); }
	using std::vector<T>::insert;
private:
	static T&	noItem(){ static thread_local T scratch; scratch = T(); return scratch; }
};

#endif
