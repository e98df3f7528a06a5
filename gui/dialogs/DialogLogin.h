/*******************************************************************************
 *	DialogLogin.h	Dialog asking for a user id and a password
 *******************************************************************************
 *
 * A modal dialog of fixed size: "Userid" (shown), "Password" (hidden), and the
 * buttons "Login" and "Cancel". It only collects the texts; the main window
 * makes the login call. Texts that Latin-1 cannot carry (the units' texts
 * are Latin-1) are refused with a message, and the dialog stays open. The
 * texts are not logged or kept once the dialog is gone. Qt main thread only.
 */
#ifndef DialogLogin_h
#define DialogLogin_h

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLineEdit;

class DialogLogin : public QDialog {
	Q_OBJECT
public:
			DialogLogin(QWidget* parent);

	/// Runs the dialog; true and both texts when "Login" accepted it, false
	/// (arguments untouched) when it was closed any other way.
	bool		getLogin(QString& userid, QString& password);

public slots:
	void		ok();				///< Accepts Latin-1 texts and closes
	void		cancel();			///< Closes

private:
	bool			oaccepted;
	QLineEdit*		ouserid;
	QLineEdit*		opassword;
	QDialogButtonBox*	obuttons;
};

/// True when Latin-1 can carry every character of text (and none is a NUL).
bool	dialogTextLatin1(const QString& text);

#endif
