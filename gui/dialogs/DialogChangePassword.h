/*******************************************************************************
 *	DialogChangePassword.h	Dialog asking for a new password twice
 *******************************************************************************
 *
 * A modal dialog of fixed size: "Password1" and "Password2" (both hidden) and
 * the buttons "Set Password" and "Cancel". It accepts only two equal texts
 * ("Passwords do not match" otherwise) that Latin-1 can carry; it stays open
 * after a refusal. The main window makes the call. Qt main thread only.
 */
#ifndef DialogChangePassword_h
#define DialogChangePassword_h

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLineEdit;

class DialogChangePassword : public QDialog {
	Q_OBJECT
public:
			DialogChangePassword(QWidget* parent);

	/// Runs the dialog; true and the new password when "Set Password"
	/// accepted it, false (argument untouched) otherwise.
	bool		getPassword(QString& password);

public slots:
	void		ok();				///< Accepts two equal Latin-1 texts and closes
	void		cancel();			///< Closes

private:
	bool			oaccepted;
	QLineEdit*		opassword1;
	QLineEdit*		opassword2;
	QDialogButtonBox*	obuttons;
};

#endif
