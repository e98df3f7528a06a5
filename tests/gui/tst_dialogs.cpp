// The login and password dialogs: their fields, what they accept and refuse, and how they end.
// The modal-box watcher plays the operator: it fills the fields and presses the buttons.
#include "dialogs/DialogLogin.h"
#include "dialogs/DialogChangePassword.h"
#include "ModalWatcher.h"
#include "QtTestEnv.h"
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

QList<QLineEdit*> edits(QWidget* w){
	return w->findChildren<QLineEdit*>();
}

QStringList labels(QWidget* w){
	QStringList	r;

	for(QLabel* l : w->findChildren<QLabel*>())
		r << l->text();
	return r;
}

QStringList buttons(QWidget* w){
	QStringList	r;

	for(QAbstractButton* b : w->findChild<QDialogButtonBox*>()->buttons())
		r << b->text();
	r.sort();
	return r;
}

// Presses the button with this text once the handler has returned, so that a
// box the press opens is answered by the watcher.
void pressLater(QWidget* w, const QString& text){
	for(QAbstractButton* b : w->findChild<QDialogButtonBox*>()->buttons()){
		if(b->text() == text){
			QTimer::singleShot(0, b, &QAbstractButton::click);
			return;
		}
	}
	QFAIL(qPrintable("no button " + text));
}

void fill(QWidget* w, const QString& a, const QString& b){
	QList<QLineEdit*>	e = edits(w);

	e[0]->setText(a);
	e[1]->setText(b);
}

}

class TestDialogs : public QObject {
	Q_OBJECT
private slots:
	void layout();
	void loginAccepts_data();
	void loginAccepts();
	void passwordAccepts_data();
	void passwordAccepts();
	void mismatchKeepsTheDialogOpen();
	void refusedCharacters_data();
	void refusedCharacters();
	void closedOtherwise_data();
	void closedOtherwise();
};

void TestDialogs::layout(){
	DialogLogin		login(0);
	DialogChangePassword	password(0);

	QCOMPARE(login.size(), QSize(400, 150));
	QCOMPARE(labels(&login), (QStringList{ "Userid", "Password" }));
	QCOMPARE(edits(&login)[0]->echoMode(), QLineEdit::Normal);
	QCOMPARE(edits(&login)[1]->echoMode(), QLineEdit::Password);
	QCOMPARE(buttons(&login), (QStringList{ "Cancel", "Login" }));

	QCOMPARE(password.size(), QSize(400, 150));
	QCOMPARE(labels(&password), (QStringList{ "Password1", "Password2" }));
	QCOMPARE(edits(&password)[0]->echoMode(), QLineEdit::Password);
	QCOMPARE(edits(&password)[1]->echoMode(), QLineEdit::Password);
	QCOMPARE(buttons(&password), (QStringList{ "Cancel", "Set Password" }));
	testScreenshot(&login, "login");
	testScreenshot(&password, "password");
}

void TestDialogs::loginAccepts_data(){
	QTest::addColumn<QString>("userid");
	QTest::addColumn<QString>("password");
	QTest::newRow("empty fields") << "" << "";
	QTest::newRow("plain") << "admin" << "pa55-word";
	QTest::newRow("Latin-1 letters") << QString::fromUtf8("Zoë") << QString::fromUtf8("ñ§é");
}

void TestDialogs::loginAccepts(){
	QFETCH(QString, userid);
	QFETCH(QString, password);
	ModalWatcher	watcher;
	DialogLogin	dialog(0);
	QString		u = "untouched";
	QString		p = "untouched";

	watcher.answerWith([&](QWidget* w){ fill(w, userid, password); pressLater(w, "Login"); });
	QVERIFY(dialog.getLogin(u, p));
	QCOMPARE(u, userid);
	QCOMPARE(p, password);
	QCOMPARE(watcher.count(), 1);
}

void TestDialogs::passwordAccepts_data(){
	QTest::addColumn<QString>("password");
	QTest::newRow("two empty fields") << "";
	QTest::newRow("plain") << "new-pa55";
}

void TestDialogs::passwordAccepts(){
	QFETCH(QString, password);
	ModalWatcher		watcher;
	DialogChangePassword	dialog(0);
	QString			p = "untouched";

	watcher.answerWith([&](QWidget* w){ fill(w, password, password); pressLater(w, "Set Password"); });
	QVERIFY(dialog.getPassword(p));
	QCOMPARE(p, password);
	QCOMPARE(watcher.unexpected(), 0);
}

void TestDialogs::mismatchKeepsTheDialogOpen(){
	ModalWatcher		watcher;
	DialogChangePassword	dialog(0);
	QString			p = "untouched";
	QStringList		kept;

	watcher.answerWith([&](QWidget* w){ fill(w, "secret1", "secret2"); pressLater(w, "Set Password"); });
	watcher.answer("OK");
	watcher.answerWith([&](QWidget* w){
		kept << edits(w)[0]->text() << edits(w)[1]->text();
		pressLater(w, "Cancel");
	});
	QVERIFY(!dialog.getPassword(p));
	QCOMPARE(p, QString("untouched"));
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(watcher.box(1).className, QString("QMessageBox"));
	QCOMPARE(watcher.box(1).title, QString("Kaltrion-gui - Error"));
	QCOMPARE(watcher.box(1).text, QString("Passwords do not match"));
	QCOMPARE(kept, (QStringList{ "secret1", "secret2" }));
	QCOMPARE(watcher.unexpected(), 0);
}

// Texts Latin-1 cannot carry would reach the unit changed: refused, the dialog stays open.
void TestDialogs::refusedCharacters_data(){
	QTest::addColumn<bool>("login");
	QTest::addColumn<QString>("text");
	QTest::newRow("login, euro sign") << true << QString::fromUtf8("pa€");
	QTest::newRow("login, NUL") << true << QString("a") + QChar(0) + "b";
	QTest::newRow("password, Greek") << false << QString::fromUtf8("λόγος");
}

void TestDialogs::refusedCharacters(){
	QFETCH(bool, login);
	QFETCH(QString, text);
	ModalWatcher	watcher;
	QString		a = "untouched";
	QString		b = "untouched";
	bool		accepted;

	watcher.answerWith([&](QWidget* w){ fill(w, login ? "admin" : text, text); pressLater(w, login ? "Login" : "Set Password"); });
	watcher.answer("OK");
	watcher.answerWith([&](QWidget* w){ pressLater(w, "Cancel"); });
	if(login){
		DialogLogin		d(0);
		accepted = d.getLogin(a, b);
	}
	else {
		DialogChangePassword	d(0);
		accepted = d.getPassword(a);
	}
	QVERIFY(!accepted);
	QCOMPARE(a, QString("untouched"));
	QCOMPARE(watcher.count(), 3);
	QCOMPARE(watcher.box(1).title, QString("Kaltrion-gui - Error"));
	QVERIFY(watcher.box(1).text.contains("Latin-1"));
}

void TestDialogs::closedOtherwise_data(){
	QTest::addColumn<bool>("login");
	QTest::addColumn<QString>("how");
	QTest::newRow("login, Escape") << true << "escape";
	QTest::newRow("login, Cancel") << true << "cancel";
	QTest::newRow("login, window closed") << true << "close";
	QTest::newRow("password, Escape") << false << "escape";
	QTest::newRow("password, window closed") << false << "close";
}

void TestDialogs::closedOtherwise(){
	QFETCH(bool, login);
	QFETCH(QString, how);
	ModalWatcher	watcher;
	QString		a = "untouched";
	QString		b = "untouched";
	bool		accepted;

	watcher.answerWith([&](QWidget* w){
		fill(w, "same", "same");
		if(how == "escape")
			QTest::keyClick(w, Qt::Key_Escape);
		else if(how == "cancel")
			pressLater(w, "Cancel");
		else
			QTimer::singleShot(0, w, &QWidget::close);
	});
	if(login){
		DialogLogin		d(0);
		accepted = d.getLogin(a, b);
	}
	else {
		DialogChangePassword	d(0);
		accepted = d.getPassword(a);
	}
	QVERIFY(!accepted);
	QCOMPARE(a, QString("untouched"));
	QCOMPARE(b, QString("untouched"));
}

KALTRION_QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
