// BList, BIter and BArray: walking, items, the sentinel, stack and queue use,
// swap and sort, copies, the virtual node hooks.
#include "BList.h"
#include "BString.h"
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

// Collects items from start to isEnd through operator[] with the iterator, so it works on constant
// lists too.
template <class T> static std::vector<T> walk(const BList<T>& l){
	std::vector<T>	r;
	BIter		i;

	for(l.start(i); !l.isEnd(i); l.next(i))
		r.push_back(l[i]);
	return r;
}

// Returns the list by value, so each caller relies on list copy or move.
static BList<int> intList(std::vector<int> v){
	BList<int>	l;
	for(int x : v)
		l.append(x);
	return l;
}

static std::vector<std::string> strs(const BList<BString>& l){
	std::vector<std::string>	r;
	for(const BString& s : walk(l))
		r.push_back(s.retStr());
	return r;
}

TEST(BList, EmptyList){
	BList<BString>	l;
	BIter		b = l.begin();

	// On an empty list begin() and end() are both the end position, and goTo of any index lands
	// there too. isStart is false there, and position reports -1.
	EXPECT_TRUE(l.begin() == l.end());
	EXPECT_TRUE(l.goTo(5) == l.begin());
	EXPECT_TRUE(l.isEnd(b));
	EXPECT_TRUE(l.isEnd(l.begin()));
	EXPECT_TRUE(l.isEnd(l.end()));
	EXPECT_FALSE(l.isStart(b));
	EXPECT_EQ(l.number(), 0u);
	EXPECT_EQ(l.size(), 0u);
	EXPECT_EQ(l.position(b), -1);
}

TEST(BList, WalkBothWays){
	BList<BString>	l;
	l.append("a");
	l.append("b");
	l.append("c");

	EXPECT_EQ(strs(l), std::vector<std::string>({ "a", "b", "c" }));

	std::vector<std::string>	back;
	// A backward walk starts at end() and steps with prev until it reaches the sentinel.
	BIter				i = l.end();
	EXPECT_EQ(l[i], "c");			// end() is the last item
	for(; !l.isEnd(i); l.prev(i))
		back.push_back(l[i].retStr());
	EXPECT_EQ(back, std::vector<std::string>({ "c", "b", "a" }));
	l.prev(i);
	EXPECT_TRUE(l.isEnd(i));		// stays on the sentinel
	// next on the sentinel also stays put, so a walk cannot wrap round in either direction.
	l.next(i);
	EXPECT_TRUE(l.isEnd(i));

	BIter	j;
	l.end(j);
	EXPECT_TRUE(j == l.end());
	l.start(j);
	EXPECT_TRUE(l.isStart(j));
	// goTo counts from 0: a negative index gives the first item and an index past the end gives
	// the sentinel.
	EXPECT_EQ(l.position(l.goTo(2)), 2);
	EXPECT_EQ(l[l.goTo(0)], "a");
	EXPECT_EQ(l[l.goTo(-3)], "a");
	BIter	far = l.goTo(9);
	EXPECT_TRUE(l.isEnd(far));

	BIter	none;
	l.next(none);				// a null iterator stays null
	EXPECT_FALSE(none.valid());
}

TEST(BList, InsertAndDelete){
	BList<BString>	l;
	l.append("b");
	l.append("c");

	BIter	i = l.begin();
	// insert puts the item before the iterator and leaves the iterator on the new item, so
	// inserting at begin makes it first.
	l.insert(i, "a");
	EXPECT_EQ(l[i], "a");
	EXPECT_TRUE(l.isStart(i));
	EXPECT_EQ(strs(l), std::vector<std::string>({ "a", "b", "c" }));

	BIter	m = l.goTo(1);
	// del leaves the iterator on the item that followed, here "c".
	l.del(m);
	EXPECT_EQ(l[m], "c");
	EXPECT_EQ(l.number(), 2u);
	EXPECT_EQ(strs(l), std::vector<std::string>({ "a", "c" }));

	BIter	last = l.end();
	// insertAfter moves the iterator to the new item; from the sentinel it appends, as "e" at the
	// end shows.
	l.insertAfter(last, "d");
	EXPECT_EQ(l[last], "d");
	BIter	s(l.end());
	l.next(s);				// the sentinel
	l.insertAfter(s, "e");
	EXPECT_EQ(strs(l), std::vector<std::string>({ "a", "c", "d", "e" }));

	l.deleteFirst();
	l.deleteLast();
	EXPECT_EQ(strs(l), std::vector<std::string>({ "c", "d" }));
}

// Deleting at the sentinel and reading past the end leave the list whole.
TEST(BList, SentinelIsNeverHandedOut){
	BList<BString>	l;
	l.append("x");
	l.append("y");

	// Indexing past the end gives a dummy item. Writing to it adds nothing, and the next read past
	// the end is empty again.
	EXPECT_EQ(l[3], "");
	l[3] = "written past the end";
	EXPECT_EQ(l[3], "");
	EXPECT_EQ(l.number(), 2u);

	BIter	s = l.end();
	l.next(s);
	ASSERT_TRUE(l.isEnd(s));
	// Deleting at the sentinel changes nothing, and get() there returns the dummy as well.
	l.del(s);
	EXPECT_EQ(l.number(), 2u);
	l.get(s) = "also past the end";
	EXPECT_EQ(strs(l), std::vector<std::string>({ "x", "y" }));

	BList<BString>	e;
	// On an empty list front and rear give the dummy, and the deletions are no-ops; the list stays
	// usable for append.
	e.front() = "front";
	e.rear() = "rear";
	BIter	ei = e.begin();
	e.del(ei);
	e.deleteFirst();
	e.deleteLast();
	EXPECT_EQ(e.number(), 0u);
	EXPECT_EQ(e.front(), "");
	e.append("z");
	EXPECT_EQ(strs(e), std::vector<std::string>({ "z" }));

	BList<int*>	p;
	// On an empty list of pointers, queueGet and pop both return a null value instead of failing.
	EXPECT_EQ(p.queueGet(), nullptr);
	EXPECT_EQ(p.pop(), nullptr);
	EXPECT_EQ(p.number(), 0u);
}

TEST(BList, StackAndQueue){
	BList<int>	l;

	// pop returns the latest item, 3, and queueGet the oldest, 1, leaving only 2 as both front and
	// rear. A further queueGet on the empty list gives 0.
	l.push(1);
	l.push(2);
	l.queueAdd(3);
	EXPECT_EQ(l.pop(), 3);
	EXPECT_EQ(l.queueGet(), 1);
	EXPECT_EQ(l.front(), 2);
	EXPECT_EQ(l.rear(), 2);
	EXPECT_EQ(l.queueGet(), 2);
	EXPECT_EQ(l.number(), 0u);
	EXPECT_EQ(l.queueGet(), 0);
}

TEST(BList, Swap){
	// swap exchanges two positions whatever their order, whether neighbours or ends; swapping an
	// item with itself changes nothing, and the count stays 4.
	struct { int a, b; std::vector<int> want; } cases[] = {
		{ 0, 1, { 2, 1, 3, 4 } }, { 1, 0, { 2, 1, 3, 4 } }, { 0, 3, { 4, 2, 3, 1 } },
		{ 3, 0, { 4, 2, 3, 1 } }, { 1, 2, { 1, 3, 2, 4 } }, { 2, 2, { 1, 2, 3, 4 } },
	};
	for(auto& c : cases){
		BList<int>	l = intList({ 1, 2, 3, 4 });
		l.swap(l.goTo(c.a), l.goTo(c.b));
		EXPECT_EQ(walk(l), c.want) << c.a << "," << c.b;
		EXPECT_EQ(l.number(), 4u);
	}
}

struct Keyed {
	int	key;
	char	tag;
	bool	operator==(const Keyed& o) const { return key == o.key && tag == o.tag; }
};

// byNumber returns negative, zero or positive, while byKey answers only 1 when a's key is larger,
// else 0.
static int byNumber(int& a, int& b){ return a - b; }
static int byKey(Keyed& a, Keyed& b){ return a.key > b.key; }

TEST(BList, Sort){
	struct { std::vector<int> in, want; } cases[] = {
		{ { 3, 1, 2 }, { 1, 2, 3 } }, { {}, {} }, { { 1 }, { 1 } }, { { 5, 4, 3, 2, 1 }, { 1, 2, 3, 4, 5 } },
		{ { 2, 2, 1 }, { 1, 2, 2 } },
	};
	for(auto& c : cases){
		BList<int>	l = intList(c.in);
		l.sort(byNumber);
		EXPECT_EQ(walk(l), c.want);
		BList<int>	d = intList(c.in);
		d.sort();
		EXPECT_EQ(walk(d), c.want);
	}

	BList<Keyed>	k;
	for(Keyed x : { Keyed{ 2, 'a' }, Keyed{ 1, 'b' }, Keyed{ 2, 'c' }, Keyed{ 1, 'd' }, Keyed{ 0, 'e' } })
		k.append(x);
	// Even with byKey's 0-or-1 answers the keys come out 0, 1, 1, 2, 2, as e, b, d, a, c.
	k.sort(byKey);
	std::string	order;
	for(const Keyed& x : walk(k))
		order += x.tag;
	EXPECT_EQ(order, "ebdac");			// equal keys keep their order
	// has() compares with Keyed's operator==, so the key and tag must both match.
	EXPECT_EQ(k.has(Keyed{ 1, 'd' }), 1);
	EXPECT_EQ(k.has(Keyed{ 1, 'x' }), 0);
}

TEST(BList, CopiesAndAssignment){
	BList<BString>	a;
	a.append("a");
	a.append("b");

	// The copy has its own nodes: appending to it leaves the source at 2 items.
	BList<BString>	c(a);
	c.append("c");
	EXPECT_EQ(a.number(), 2u);
	EXPECT_EQ(c.number(), 3u);

	BList<BString>&	same = a;
	// Assigning a list to itself through an alias keeps its items.
	a = same;
	EXPECT_EQ(strs(a), std::vector<std::string>({ "a", "b" }));

	BList<BString>	d;
	d.append("old");
	// Assignment drops d's old item before copying c's three.
	d = c;
	EXPECT_EQ(strs(d), std::vector<std::string>({ "a", "b", "c" }));

	BList<BString>	sum = a + c;
	EXPECT_EQ(sum.number(), 5u);

	// Appending a list to itself copies its original two items once, not endlessly.
	a.append(a);
	EXPECT_EQ(strs(a), std::vector<std::string>({ "a", "b", "a", "b" }));
}

// A derived list sees every node created and removed through its hooks.
class CountingList : public BList<int> {
public:
			// clear() runs here so that its calls reach CountingList's del; once the base
			// destructor runs, only the base version would be called.
			~CountingList(){ clear(); }
	Node*		nodeCreate(const int& item) override { created++; return BList<int>::nodeCreate(item); }
	// Counts only calls made while the list holds items, so a del on an empty list is not counted.
	void		del(BIter& i) override { if(number()) deleted++; BList<int>::del(i); }
	int		created = 0;
	int		deleted = 0;
};

TEST(BList, HooksSeeEveryNode){
	CountingList	l;

	l.append(1);
	l.push(2);
	l.queueAdd(3);
	BIter	i = l.begin();
	l.insertAfter(i, 4);
	// append, push, queueAdd and insertAfter each create their node through nodeCreate.
	EXPECT_EQ(l.created, 4);

	l.pop();
	l.queueGet();
	l.deleteFirst();
	// pop, queueGet and deleteFirst each remove through del.
	EXPECT_EQ(l.deleted, 3);
	BList<int>	other = intList({ 7, 8 });
	// Assignment deletes the one remaining item through del (4) and creates each of other's two
	// items through nodeCreate (6).
	static_cast<BList<int>&>(l) = other;		// assignment clears through del
	EXPECT_EQ(l.deleted, 4);
	EXPECT_EQ(l.created, 6);
	l.clear();
	// clear() removes 7 and 8 through del, 4 + 2 = 6.
	EXPECT_EQ(l.deleted, 6);
}

// Reading past the end of one constant list from several threads at once.
TEST(BList, PastEndReadsFromThreads){
	BList<BString>		l;
	l.append("only");
	const BList<BString>&	c = l;
	std::vector<std::thread>	t;

	for(int n = 0; n < 2; n++){
		// Both threads read index 5 past the end and index 0 of the same constant list; each must
		// see "" and "only" every time.
		t.emplace_back([&c](){
			for(int i = 0; i < 10000; i++){
				EXPECT_EQ(c[5], "");
				EXPECT_EQ(c[0], "only");
			}
		});
	}
	for(auto& x : t)
		x.join();
}

TEST(BArray, Operations){
	BArray<int>	a;

	EXPECT_EQ(a.number(), 0u);
	// rear() on an empty array returns a scratch item, and writing to it does not add an item.
	EXPECT_EQ(a.rear(), 0);				// a scratch item, not a crash
	a.rear() = 9;
	EXPECT_EQ(a.number(), 0u);

	a.append(3);
	a.append(1);
	// An insert at index 0 puts 5 first, and an index past the end appends, giving 5, 3, 1, 7.
	a.insert(0u, 5);
	a.insert(99u, 7);				// past the end: appended
	EXPECT_EQ(std::vector<int>(a.begin(), a.end()), std::vector<int>({ 5, 3, 1, 7 }));
	EXPECT_EQ(a.rear(), 7);

	BArray<int>	b(a);
	// Appending the array to itself doubles it once: 4 items become 8.
	b.append(b);
	EXPECT_EQ(b.number(), 8u);
	// del(1, 2) removes two items from index 1: 5, 3, 1, 7, 5, 3, 1, 7 loses 3 and 1.
	b.del(1, 2);
	EXPECT_EQ(std::vector<int>(b.begin(), b.end()), std::vector<int>({ 5, 7, 5, 3, 1, 7 }));
	// A count past the end removes only up to the end (6 to 4), and a start past the end removes
	// nothing.
	b.del(4, 100);
	EXPECT_EQ(b.number(), 4u);
	b.del(99, 1);
	EXPECT_EQ(b.number(), 4u);
	b.sort();
	EXPECT_EQ(std::vector<int>(b.begin(), b.end()), std::vector<int>({ 3, 5, 5, 7 }));

	// Constructs 2 items, each a copy of "x".
	BArray<BString>	s(2, BString("x"));
	EXPECT_EQ(s.number(), 2u);
	EXPECT_EQ(s[1], "x");
}
