// BDict: checked step by step against std::map (values) and a vector (insertion
// order), with keys of which many share a bucket.
#include "BDict.h"
#include "QtTestEnv.h"
#include <algorithm>
#include <map>
#include <type_traits>
#include <vector>

static_assert(!std::is_copy_constructible<BDict<float>>::value, "a dictionary is not copied");
static_assert(!std::is_copy_assignable<BDict<float>>::value, "a dictionary is not assigned");

class TestDict : public QObject {
	Q_OBJECT
private slots:
	void unitScale();
	void againstMap();
	void listOperationsKeepIndex();
	void clearEmptiesBuckets();
};

// The dictionary holds exactly the model's items, in the order's order, and
// every item has one index entry.
static void check(BDict<float>& dict, const std::map<BString, float>& model, const std::vector<BString>& order){
	unsigned int	entries = 0;
	BIter		i;
	unsigned int	n = 0;

	QCOMPARE(dict.number(), (unsigned int)model.size());
	QCOMPARE(dict.number(), (unsigned int)order.size());
	for(unsigned int b = 0; b < dict.bucketNum(); b++)
		entries += dict.bucketSize(b);
	QCOMPARE(entries, dict.number());
	for(dict.start(i); !dict.isEnd(i); dict.next(i), n++)
		QCOMPARE(QString(dict.get(i).key), QString(order[n]));
	for(const auto& kv : model){
		QVERIFY2(dict.find(kv.first, i), kv.first.retStr());
		QCOMPARE(QString(dict.get(i).key), QString(kv.first));
		QCOMPARE(dict.get(i).value, kv.second);
	}
}

// Keys whose hashes fall into the same few buckets.
static std::vector<BString> collidingKeys(unsigned int count){
	std::vector<BString>	keys;

	for(int n = 0; keys.size() < count; n++){
		BString	k = BString("key") + BString(n);
		if(k.hash() % 100 < 3)
			keys.push_back(k);
	}
	return keys;
}

void TestDict::unitScale(){
	BDict<float>	dict;
	BIter		i;

	QCOMPARE(dict.bucketNum(), 100u);
	QCOMPARE(dict["mV"], 0.0f);
	QCOMPARE(dict.number(), 1u);
	dict["mV"] = 1000;
	QCOMPARE(dict["mV"], 1000.0f);
	QCOMPARE(dict.number(), 1u);
	QVERIFY(!dict.find("mv", i));			// exact comparison
	QVERIFY(dict.find("mV", i));
	QCOMPARE(dict.get(i).value, 1000.0f);
}

void TestDict::againstMap(){
	BDict<float>			dict;
	std::map<BString, float>	model;
	std::vector<BString>		order;
	std::vector<BString>		keys = collidingKeys(60);
	BIter				i;

	// Keys of one bucket do collide.
	QCOMPARE(keys[0].hash() % 100 < 3, true);
	for(unsigned int n = 0; n < keys.size(); n++){
		dict[keys[n]] = float(n);
		model[keys[n]] = float(n);
		order.push_back(keys[n]);
	}
	check(dict, model, order);

	// Changing values through operator[] adds nothing.
	for(unsigned int n = 0; n < keys.size(); n += 3){
		dict[keys[n]] += 0.5f;
		model[keys[n]] += 0.5f;
	}
	check(dict, model, order);

	// Deleting every other item, first, middle and last included.
	for(unsigned int n = 0; n < keys.size(); n += 2){
		QVERIFY(dict.find(keys[n], i));
		dict.del(i);
		model.erase(keys[n]);
		order.erase(std::find(order.begin(), order.end(), keys[n]));
		QVERIFY(!dict.find(keys[n], i));
	}
	dict.end(i);
	model.erase(dict.get(i).key);
	order.pop_back();
	dict.del(i);
	check(dict, model, order);

	// Absent keys are found nowhere, then added at the end.
	for(unsigned int n = 0; n < keys.size(); n += 2){
		QVERIFY(!dict.find(keys[n], i));
		QCOMPARE(dict[keys[n]], 0.0f);
		model[keys[n]] = 0.0f;
		order.push_back(keys[n]);
	}
	check(dict, model, order);
}

void TestDict::listOperationsKeepIndex(){
	BDict<float>			dict;
	std::map<BString, float>	model;
	std::vector<BString>		order;
	BIter				i;

	// Items added and removed through the list's own operations.
	for(const char* k : { "a", "b", "c", "d" }){
		dict.append(BDictItem<float>(k, 1.0f));
		model[k] = 1.0f;
		order.push_back(k);
	}
	check(dict, model, order);
	dict.deleteFirst();
	model.erase("a");
	order.erase(order.begin());
	dict.pop();
	model.erase("d");
	order.pop_back();
	check(dict, model, order);

	i = dict.begin();
	dict.insert(i, BDictItem<float>("z", 2.0f));
	model["z"] = 2.0f;
	order.insert(order.begin(), "z");
	check(dict, model, order);

	// Deleting at the end of the list does nothing.
	dict.end(i);
	dict.next(i);
	dict.del(i);
	check(dict, model, order);
}

void TestDict::clearEmptiesBuckets(){
	BDict<float>	dict;
	BIter		i;

	for(const BString& k : collidingKeys(20))
		dict[k] = 1.0f;
	dict["x"] = 2.0f;
	dict.clear();
	QCOMPARE(dict.number(), 0u);
	for(unsigned int b = 0; b < dict.bucketNum(); b++)
		QCOMPARE(dict.bucketSize(b), 0u);
	QVERIFY(!dict.find("x", i));
	QVERIFY(!dict.find("", i));
	dict["x"] = 3.0f;
	QCOMPARE(dict["x"], 3.0f);
	QCOMPARE(dict.number(), 1u);
}

KALTRION_QTEST_MAIN(TestDict)
#include "tst_bdict.moc"
