/*******************************************************************************
 *	WConfigSubPage.h	What the Config page's sub-pages share
 *******************************************************************************
 *
 * Each sub-page of the Config page (WConfig) is a class of its own, the frame
 * widget the page's stack shows (a BGrid or a BVBox), that also derives from
 * WConfigSubPage: the page, the controller and the host it works with, the
 * builders of its widgets (title and help button, buttons that press a slot
 * of the page, combos, level and duration boxes), and the record of what the
 * page's update showed in each widget, so that only the operator's edits are
 * written back into a record (a value a widget cannot hold stays in the
 * record until that widget is edited).
 *
 * The page keeps the slots its Part names and forwards each to the sub-page
 * that does the work; the sub-pages' buttons press the page's slots. A
 * sub-page's show operations run inside the page's update (WConfig::updating
 * set); its change operations return at once while it is set.
 *
 * Qt main thread only.
 */
#ifndef WConfigSubPage_h
#define WConfigSubPage_h

#include "BTypes.h"
#include "BString.h"
#include "BList.h"
#include "BWidgets.h"
#include "GuiPage.h"
#include "KaltrionD.h"
#include <QObject>
#include <QPushButton>
#include <QString>
#include <map>

class QSpinBox;
class DoubleSpinBox;
class WConfig;
class WEditNumberWithUnits;

class WConfigSubPage {
public:
			WConfigSubPage(WConfig* page, Control* control, GuiHost* host);
	virtual		~WConfigSubPage();

	/// A comma-separated list as items.
	static BList<BString>	items(const char* list);
	/// A fixed-size character field as text, byte for byte (Latin-1), so
	/// that an unchanged text goes back unchanged.
	template <unsigned int N> static QString fieldText(const BChar (&field)[N]){
		return QString::fromLatin1(KaltrionApi::recordText(field).retStr());
	}
	/// Text into a fixed-size character field as Latin-1, cut to the size
	/// less one, the rest of the field zeroed.
	template <unsigned int N> static void fieldSet(BChar (&field)[N], const QString& text){
		KaltrionApi::recordTextSet(field, BString(text.toLatin1().constData()));
	}
	/// A decimal unsigned 32-bit number, or 0 when the text holds none.
	static BUInt32	decimalOrZero(const QString& text);
	/// A number, or 0 when the text is none.
	static double	numberOrZero(const QString& text);

protected:
	/// The bold title and the help button for the manual's anchor.
	void		title(QWidget* parent, QString text, QString anchor);
	/// A push button whose pressed() calls the page's slot.
	template <class Slot> QPushButton* button(QWidget* parent, QString text, Slot slot){
		QPushButton*	b = new QPushButton(text, parent);

		QObject::connect(b, &QPushButton::pressed, opage, slot);
		return b;
	}
	BWEditComboBox*	combo(QWidget* parent, const char* items);
	/// A box for a signed level.
	DoubleSpinBox*	levelBox(QWidget* parent);
	/// A duration in the units "samples" to "kHz".
	WEditNumberWithUnits*	durationBox(QWidget* parent);

	/// Whether the page's update is writing the widgets.
	Bool		updating() const;

	// What update showed, so that only the operator's edits are written back.
	void		showIndex(BWEditComboBox* w, int index);
	void		showSpin(QSpinBox* w, double value);
	void		showLevel(DoubleSpinBox* w, double value);
	void		showCount(WEditNumberWithUnits* w, BUInt32 value);
	bool		edited(BWEditComboBox* w) const;
	bool		edited(QSpinBox* w) const;
	bool		edited(DoubleSpinBox* w) const;
	bool		edited(WEditNumberWithUnits* w) const;

	WConfig*	opage;
	Control*	ocontrol;
	GuiHost*	ohost;

private:
	bool		edited(QWidget* w, double value) const;

	std::map<const QWidget*, double>	oshown;
};

#endif
