/*******************************************************************************
 *	BDict.h		String-keyed dictionary
 *******************************************************************************
 *
 * BDict<T> is a BList of {key, value} items kept in insertion order, with a
 * hash index over them: 100 buckets, each a list of iterators on the items
 * whose key's BString::hash falls into it. The dictionary overrides the list's
 * node hooks insert, del and clear to keep the index in step, so every way of
 * adding or removing items (append, deleteFirst, pop, ...) keeps it right;
 * walking and counting are the list's own. Keys are compared exactly. An item
 * appended with a key that is already present is kept, but find and
 * operator[] give the first one.
 *
 * A dictionary cannot be copied or assigned: its index points into its own
 * list. It has no lock; its owner guards a shared one.
 */
#ifndef BDICT_H
#define BDICT_H	1

#include "BTypes.h"
#include "BString.h"
#include "BList.h"
#include <vector>

template <class T> class BDictItem {
public:
			BDictItem() : key(), value(){}
			BDictItem(const BString& key, const T& value) : key(key), value(value){}
	BString		key;
	T		value;
};

template <class T> class BDict : public BList<BDictItem<T>> {
public:
	typedef BList<BDictItem<T>>	List;

			BDict();
			BDict(const BDict<T>&) = delete;
	BDict<T>&	operator=(const BDict<T>&) = delete;
			~BDict();

	// Node hooks of the list
	void		insert(BIter& i, const BDictItem<T>& item) override;
	void		del(BIter& i) override;
	void		clear() override;

	/// Sets i to the first item with the key and returns 1; else returns 0.
	int		find(const BString& key, BIter& i) const;
	/// The value of the key's item; a missing key is first appended with a
	/// value-initialised T (0.0 for float).
	T&		operator[](const BString& key);
	using List::operator[];

	unsigned int	bucketNum() const { return obucketNum; }
	/// The number of index entries in bucket n (for checking the index).
	unsigned int	bucketSize(unsigned int n) const { return (n < obuckets.size()) ? obuckets[n].number() : 0; }

private:
	BList<BIter>&	bucket(const BString& key){ return obuckets[key.hash() % obucketNum]; }
	const BList<BIter>& bucket(const BString& key) const { return obuckets[key.hash() % obucketNum]; }

	BUInt32			obucketNum;
	std::vector<BList<BIter>>	obuckets;
};

template <class T> BDict<T>::BDict() : obucketNum(100), obuckets(100){
}

template <class T> BDict<T>::~BDict(){
	// The list's own destructor frees the nodes without calling the hooks:
	// the buckets only hold iterators, so they can go first.
	obuckets.clear();
}

template <class T> void BDict<T>::insert(BIter& i, const BDictItem<T>& item){
	List::insert(i, item);
	bucket(item.key).append(i);
}

template <class T> void BDict<T>::del(BIter& i){
	if(!this->olength || !i.node() || (i.node() == this->onodes))
		return;

	BList<BIter>&	b = bucket(List::get(i).key);
	for(BIter e = b.begin(); !b.isEnd(e); b.next(e)){
		if(b.get(e) == i){
			b.del(e);
			break;
		}
	}
	List::del(i);
}

template <class T> void BDict<T>::clear(){
	List::clear();
	for(BList<BIter>& b : obuckets)
		b.clear();
}

template <class T> int BDict<T>::find(const BString& key, BIter& i) const {
	const BList<BIter>&	b = bucket(key);

	for(BIter e = b.begin(); !b.isEnd(e); b.next(e)){
		BIter	item = b.get(e);
		if(List::get(item).key.compare(key) == 0){
			i = item;
			return 1;
		}
	}
	return 0;
}

template <class T> T& BDict<T>::operator[](const BString& key){
	BIter	i;

	if(!find(key, i)){
		List::append(BDictItem<T>(key, T()));
		i = List::end();
	}
	return List::get(i).value;
}

extern template class BDict<float>;

#endif
