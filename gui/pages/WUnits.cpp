/*******************************************************************************
 *	WUnits.cpp	The "Units" page
 *******************************************************************************
 */
#include "pages/WUnits.h"
#include "Control.h"
#include "dialogs/GuiMessageBox.h"
#include "dialogs/WHelp.h"
#include <QCheckBox>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

using namespace KaltrionApi;

namespace {

const char*	headings[WUnits::ColNum] = { "Enable", "Up", "Down", "Connected", "Serial Number", "Unit", "Info" };
const int	widths[WUnits::ColNum] = { 80, 50, 50, 90, 120, 200, 300 };

QString slotKey(BUInt i, const char* field){
	return QString("units/unit%1.%2").arg(i).arg(field);
}

QString text(const BString& s){
	return QString::fromLatin1(s.retStr());
}

QTableWidgetItem* fixedItem(const QString& s){
	QTableWidgetItem*	item = new QTableWidgetItem(s);

	item->setFlags(item->flags() & ~Qt::ItemIsEditable);
	return item;
}

}

WUnits::WUnits(Control* control, Gui* gui, QWidget* parent) : WUnits(control, guiHost(gui), parent){
}

WUnits::WUnits(Control* control, GuiHost* host, QWidget* parent) : BVBox(parent), ocontrol(control), ohost(host){
	BHBox*		head;
	BHBox*		row;
	QWidget*	space;
	QStringList	h;

	head = new BHBox(this);
	head->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	new QLabel(tr("<b>Units Configuration</b>"), head);
	new WHelpButton(host ? host->helpWindow() : 0, "Units Configuration", head);

	otable = new QTableWidget(0, ColNum, this);
	for(int c = 0; c < ColNum; c++)
		h << headings[c];
	otable->setHorizontalHeaderLabels(h);
	otable->setSelectionBehavior(QAbstractItemView::SelectRows);
	otable->setSelectionMode(QAbstractItemView::SingleSelection);

	row = new BHBox(this);
	oautoConnect = new QCheckBox(tr("Auto connect"), row);
	connect(oautoConnect, &QCheckBox::clicked, this, &WUnits::setAutoConnect);

	row = new BHBox(this);
	struct { const char* text; void (WUnits::*slot)(); } buttons[] = {
		{ "Find units", &WUnits::findUnits }, { "Manual add unit", &WUnits::addUnit },
		{ "Delete unit", &WUnits::deleteUnit }, { "Connect/Disconnect", &WUnits::connectUnits },
		{ "Save", &WUnits::save }, { "Clear", &WUnits::clear }
	};
	for(const auto& b : buttons){
		QPushButton*	button = new QPushButton(tr(b.text), row);

		button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
		connect(button, &QPushButton::pressed, this, b.slot);
	}
	space = new QWidget(row);
	space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool WUnits::autoConnect(){
	return oautoConnect->isChecked();
}

void WUnits::update(){
	BUInt	n = ocontrol->unitsNum();

	// The row widgets go with their rows; Qt deletes them once the event
	// that may have come from one of them (a row slot) has returned.
	otable->setRowCount(0);
	otable->setRowCount(int(n));
	for(int c = 0; c < ColNum; c++)
		otable->setColumnWidth(c, widths[c]);
	otable->verticalHeader()->hide();

	for(BUInt i = 0; i < n; i++){
		KaltrionUnit1*	u = ocontrol->unitGet(i);
		int		r = int(i);
		QCheckBox*	enable;
		QPushButton*	button;
		QLabel*		label;

		if(!u)
			break;
		enable = new QCheckBox(otable);
		enable->setChecked(u->oenabled);
		enable->setProperty("row", r);
		connect(enable, &QCheckBox::toggled, this, &WUnits::unitEnabled);
		otable->setCellWidget(r, ColEnable, enable);

		button = new QPushButton(otable);
		button->setIcon(QIcon(":/images/up.svg"));
		button->setIconSize(QSize(18, 18));
		button->setProperty("row", r);
		connect(button, &QPushButton::clicked, this, &WUnits::unitMoveUp);
		otable->setCellWidget(r, ColUp, button);

		button = new QPushButton(otable);
		button->setIcon(QIcon(":/images/down.svg"));
		button->setIconSize(QSize(18, 18));
		button->setProperty("row", r);
		connect(button, &QPushButton::clicked, this, &WUnits::unitMoveDown);
		otable->setCellWidget(r, ColDown, button);

		label = new QLabel(otable);
		label->setPixmap(QIcon(u->oconnected ? ":/images/connect_on.svg" : ":/images/connect_off.svg").pixmap(18, 18));
		otable->setCellWidget(r, ColConnected, label);

		otable->setItem(r, ColSerialNumber, fixedItem(text(u->serialNumber())));
		otable->setItem(r, ColUnit, fixedItem(text(u->device())));
		otable->setItem(r, ColInfo, fixedItem(text(u->info())));
	}
}

int WUnits::senderRow(){
	QObject*	s = sender();
	QVariant	v = s ? s->property("row") : QVariant();

	return v.isValid() ? v.toInt() : -1;
}

void WUnits::unitMoveUp(){
	int	r = senderRow();

	if(r < 1)
		return;
	ocontrol->unitSetOrder(BUInt(r), BUInt(r - 1), true);
	reordered();
}

void WUnits::unitMoveDown(){
	int	r = senderRow();

	if(r < 0)
		return;
	ocontrol->unitSetOrder(BUInt(r), BUInt(r + 1), true);
	reordered();
}

// Channel numbers follow the list's order over the connected units: once two
// connected units swapped places, the cached channel records would be saved
// to the other unit. They are read afresh in the new order.
void WUnits::reordered(){
	if(ocontrol->unitsConnected() && ohost && ohost->isConnected()){
		std::vector<ChannelConfig>	configs;
		std::vector<BString>		ids;

		ohost->unitCall([&](){ return ocontrol->readChannelRecords(configs, ids); });
		ocontrol->ochannelConfigs = configs;
		ocontrol->ochannelIds = ids;
		ohost->update(true);
	}
	else
		update();
}

void WUnits::unitEnabled(bool on){
	int	r = senderRow();

	if(r < 0)
		return;
	ocontrol->unitSetEnabled(BUInt(r), on);
	update();
}

void WUnits::setAutoConnect(bool on){
	ohost->settings().setValue("units/unitAutoConnect", on);
}

void WUnits::readSettings(){
	QSettings&	s = ohost->settings();

	oautoConnect->setChecked(s.value("units/unitAutoConnect", false).toBool());

	// The settings file is outside input: never more units than the manager takes.
	for(BUInt i = 0; i < KaltrionUnits::maxUnits; i++){
		if(!s.contains(slotKey(i, "device")))
			break;
		ocontrol->unitAdd(BString(s.value(slotKey(i, "serialNumber"), "").toString()),
			BString(s.value(slotKey(i, "device")).toString()));
		ocontrol->unitSetEnabled(i, s.value(slotKey(i, "enabled"), false).toBool());
		ocontrol->unitSetOrder(i, i, false);
	}
	update();
}

void WUnits::findUnits(){
	ohost->unitCall([this](){ return ocontrol->unitsFind(); });
	update();
}

void WUnits::addUnit(){
	bool	ok = false;
	QString	url = QInputDialog::getText(this, tr("Add Unit"), tr("Unit device URL:"), QLineEdit::Normal, "vrexn://", &ok);

	if(ok)
		ocontrol->unitAdd("", BString(url));
	update();
}

void WUnits::deleteUnit(){
	QModelIndexList	rows = otable->selectionModel()->selectedRows();
	KaltrionUnit1*	u = rows.isEmpty() ? 0 : ocontrol->unitGet(BUInt(rows.first().row()));

	if(rows.isEmpty()){
		GuiMessageBox::warning(this, tr("Warning"), tr("No unit selected"));
	}
	else if(u){
		BString	device = u->device();

		// The window must not stay connected without this unit's channels,
		// or without a master.
		if(u->oconnected){
			if(ohost->isConnected())
				ohost->unitsConnect(false);
			else
				ohost->unitCall([this](){ return ocontrol->unitsDisconnect(); });
		}
		ohost->unitCall([this, device](){ return ocontrol->unitDelete(device); });
	}
	update();
}

void WUnits::connectUnits(){
	ohost->unitsConnectToggle();
}

void WUnits::save(){
	QSettings&	s = ohost->settings();
	BUInt		n = ocontrol->unitsNum();
	BUInt		i;

	s.setValue("units/unitsNum", n);
	for(i = 0; i < n; i++){
		KaltrionUnit1*	u = ocontrol->unitGet(i);

		if(!u)
			break;
		s.setValue(slotKey(i, "device"), text(u->device()));
		s.setValue(slotKey(i, "serialNumber"), text(u->serialNumber()));
		s.setValue(slotKey(i, "enabled"), bool(u->oenabled));
	}
	// Slots past the list would come back at the next start once the gap
	// before them is filled: every slot the list can take is cleaned.
	for(; i < KaltrionUnits::maxUnits; i++){
		s.remove(slotKey(i, "device"));
		s.remove(slotKey(i, "serialNumber"));
		s.remove(slotKey(i, "enabled"));
	}
}

void WUnits::clear(){
	QSettings&	s = ohost->settings();

	ohost->unitsConnect(false);
	s.setValue("units/unitsNum", 0);
	for(BUInt i = 0; i < KaltrionUnits::maxUnits; i++){
		s.remove(slotKey(i, "device"));
		s.remove(slotKey(i, "enabled"));
	}
	ohost->unitCall([this](){
		ocontrol->clear();
		return BError();
	});
	update();
}

void WUnits::pageUpdate(bool){
	update();
}
