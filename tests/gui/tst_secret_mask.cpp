// Secrets in a stream of chunks shown as "********", also when a chunk ends
// inside one.
#include "pages/SecretMask.h"
#include "QtTestEnv.h"

class TestSecretMask : public QObject {
	Q_OBJECT
private slots:
	void initTestCase(){ failOnQtWarnings(); }
	void filter_data();
	void filter();
	void flushGivesUpTheTail();
};

void TestSecretMask::filter_data(){
	QTest::addColumn<QList<QByteArray>>("secrets");
	QTest::addColumn<QList<QByteArray>>("chunks");
	QTest::addColumn<QByteArray>("shown");
	QTest::addColumn<QByteArray>("held");

	typedef QList<QByteArray> L;
	L	pw{ "8642097531" };
	L	both{ "a\"b,c\\d", "a\\\"b\\,c\\\\d" };

	QTest::newRow("no secret") << L{} << L{ "8642097531" } << QByteArray("8642097531") << QByteArray();
	QTest::newRow("empty secret left out") << L{ "" } << L{ "abc" } << QByteArray("abc") << QByteArray();
	QTest::newRow("whole") << pw << L{ "pw=8642097531!" } << QByteArray("pw=********!") << QByteArray();
	QTest::newRow("twice") << pw << L{ "86420975318642097531" } << QByteArray("****************") << QByteArray();
	QTest::newRow("split in two") << pw << L{ "x8642", "097531y" } << QByteArray("x********y") << QByteArray();
	QTest::newRow("byte by byte") << pw << L{ "8", "6", "4", "2", "0", "9", "7", "5", "3", "1", "\r\n" }
				      << QByteArray("********\r\n") << QByteArray();
	QTest::newRow("tail held") << pw << L{ "ok 864" } << QByteArray("ok ") << QByteArray("864");
	QTest::newRow("false start") << pw << L{ "864", "x" } << QByteArray("864x") << QByteArray();
	QTest::newRow("false start then secret") << pw << L{ "88642097531" } << QByteArray("8********") << QByteArray();
	QTest::newRow("escaped form") << both << L{ "AT+CWSAP=\"K\",\"a\\\"b\\,c\\\\d\",1,0\r\n" }
				      << QByteArray("AT+CWSAP=\"K\",\"********\",1,0\r\n") << QByteArray();
	QTest::newRow("raw form") << both << L{ "pw a\"b,c\\d." } << QByteArray("pw ********.") << QByteArray();
	QTest::newRow("escaped form split") << both << L{ "\"a\\\"b\\", ",c\\\\d\"" } << QByteArray("\"********\"") << QByteArray();
}

void TestSecretMask::filter(){
	QFETCH(QList<QByteArray>, secrets);
	QFETCH(QList<QByteArray>, chunks);
	QFETCH(QByteArray, shown);
	QFETCH(QByteArray, held);
	SecretMask	mask;
	QByteArray	out;

	mask.setSecrets(secrets);
	for(const QByteArray& c : chunks)
		out += mask.filter(c);
	QCOMPARE(out, shown);
	QCOMPARE(mask.holding(), !held.isEmpty());
	QCOMPARE(mask.flush(), held);
	QVERIFY(!mask.holding());
}

void TestSecretMask::flushGivesUpTheTail(){
	SecretMask	mask;

	mask.setSecrets({ "secret" });
	QCOMPARE(mask.filter("a sec"), QByteArray("a "));
	QCOMPARE(mask.flush(), QByteArray("sec"));
	QCOMPARE(mask.filter("ret"), QByteArray("ret"));
	// A new set of secrets keeps what is held.
	QCOMPARE(mask.filter("x se"), QByteArray("x "));
	mask.setSecrets({ "sea" });
	QCOMPARE(mask.filter("a"), QByteArray("********"));
}

KALTRION_QTEST_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
