/*******************************************************************************
 *	WConfigChans.cpp	The "Channel Config" page
 *******************************************************************************
 */
#include "pages/WConfigChans.h"
#include "Control.h"
#include "dialogs/WHelp.h"
#include "KaltrionUnit.h"
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <string.h>

using namespace KaltrionApi;

namespace {

const char*	headings[WConfigChans::ColNum] = { "Enable", "Attenuator", "PgaGain", "Type", "ID", "Name", "Units",
			"Scale", "Offset", "Process" };

QString text(const BChar* field, unsigned int size){
	return QString::fromLatin1(recordText(field, size).retStr());
}

// A text cell's Latin-1 text into a character field: at most size - 1
// characters, the rest zero.
template <unsigned int N> void textSet(BChar (&field)[N], const QString& s){
	recordTextSet(field, BString(s.toLatin1().constData()));
}

QString number(double v){
	return QString::number(v, 'g', 6);
}

// A number cell: the record's own value while the cell still shows it (the
// cell has 6 significant digits only); else the text, 0 when it is none.
double numberRead(QTableWidgetItem* item, double v){
	QString	s = item ? item->text() : QString();

	if(s == number(v))
		return v;
	return s.trimmed().toDouble();
}

QCheckBox* checkBox(QWidget* parent, bool on){
	QCheckBox*	c = new QCheckBox(parent);

	c->setChecked(on);
	return c;
}

}

WConfigChans::WConfigChans(Control* control, Gui* gui, QWidget* parent) : WConfigChans(control, guiHost(gui), parent){
}

WConfigChans::WConfigChans(Control* control, GuiHost* host, QWidget* parent) : BVBox(parent), ocontrol(control), ohost(host){
	BHBox*		head;
	BHBox*		buttons;
	QPushButton*	button;
	QWidget*	space;
	QStringList	h;

	head = new BHBox(this);
	head->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	new QLabel(tr("<b>Channels Configuration</b>"), head);
	new WHelpButton(host ? host->helpWindow() : 0, "Channels Configuration", head);

	otable = new QTableWidget(0, ColNum, this);
	for(int c = 0; c < ColNum; c++)
		h << headings[c];
	otable->setHorizontalHeaderLabels(h);
	for(int c : { ColEnable, ColPgaGain, ColType, ColId })
		otable->setColumnWidth(c, 70);

	buttons = new BHBox(this);
	button = new QPushButton(tr("Save"), buttons);
	button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	connect(button, &QPushButton::pressed, this, &WConfigChans::save);
	button = new QPushButton(tr("Cancel"), buttons);
	button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
	connect(button, &QPushButton::pressed, this, &WConfigChans::update);
	space = new QWidget(buttons);
	space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WConfigChans::pageUpdate(bool){
	update();
}

void WConfigChans::update(){
	const std::vector<ChannelConfig>&	records = ocontrol->ochannelConfigs;
	QStringList				labels;

	// The cached records, not Information.numChannels: that 8-bit count
	// saturates at 255 channels.
	otable->setRowCount(0);
	otable->setRowCount(int(records.size()));
	for(size_t i = 0; i < records.size(); i++)
		labels << QString::number(i);
	otable->setVerticalHeaderLabels(labels);

	for(size_t i = 0; i < records.size(); i++){
		const ChannelConfig&	cc = records[i];
		int			r = int(i);
		bool			analogueIn = (cc.type == ChannelTypeAnalogueIn);
		QCheckBox*		attenuator;
		QComboBox*		gain;
		QComboBox*		process;

		otable->setCellWidget(r, ColEnable, checkBox(otable, cc.enabled == 1));
		attenuator = checkBox(otable, cc.attenuator == 1);
		attenuator->setEnabled(analogueIn);
		otable->setCellWidget(r, ColAttenuator, attenuator);

		gain = new QComboBox(otable);
		gain->addItems({ "1", "2", "4", "8" });
		if(cc.pgaGain == 8)
			gain->setCurrentIndex(3);
		else if(cc.pgaGain == 4)
			gain->setCurrentIndex(2);
		else if(cc.pgaGain == 2)
			gain->setCurrentIndex(1);
		else
			gain->setCurrentIndex(0);
		gain->setEnabled(analogueIn);
		otable->setCellWidget(r, ColPgaGain, gain);

		otable->setItem(r, ColType, new QTableWidgetItem(QString::fromLatin1(channelTypeString(cc.type).retStr())));
		otable->setItem(r, ColId, new QTableWidgetItem(text(cc.id, sizeof(cc.id))));
		otable->setItem(r, ColName, new QTableWidgetItem(text(cc.name, sizeof(cc.name))));
		otable->setItem(r, ColUnits, new QTableWidgetItem(text(cc.siUnits, sizeof(cc.siUnits))));
		otable->setItem(r, ColScale, new QTableWidgetItem(number(cc.scale)));
		otable->setItem(r, ColOffset, new QTableWidgetItem(number(cc.offset)));

		process = new QComboBox(otable);
		process->addItem("");
		process->setCurrentIndex(std::max(0, process->findText(text(cc.process, sizeof(cc.process)))));
		otable->setCellWidget(r, ColProcess, process);
	}
}

void WConfigChans::save(){
	std::vector<ChannelConfig>&	records = ocontrol->ochannelConfigs;
	size_t				n = records.size();

	if(otable->rowCount() < int(n))
		n = otable->rowCount();

	for(size_t i = 0; i < n; i++){
		ChannelConfig&	cc = records[i];
		int		r = int(i);
		QCheckBox*	enable = qobject_cast<QCheckBox*>(otable->cellWidget(r, ColEnable));
		QCheckBox*	attenuator = qobject_cast<QCheckBox*>(otable->cellWidget(r, ColAttenuator));
		QComboBox*	gain = qobject_cast<QComboBox*>(otable->cellWidget(r, ColPgaGain));
		QComboBox*	process = qobject_cast<QComboBox*>(otable->cellWidget(r, ColProcess));

		if(enable)
			cc.enabled = enable->isChecked() ? 1 : 0;
		if(attenuator)
			cc.attenuator = attenuator->isChecked() ? 1 : 0;
		if(gain)
			cc.pgaGain = gain->currentText().toDouble();
		if(otable->item(r, ColName))
			textSet(cc.name, otable->item(r, ColName)->text());
		if(otable->item(r, ColUnits))
			textSet(cc.siUnits, otable->item(r, ColUnits)->text());
		cc.scale = numberRead(otable->item(r, ColScale), cc.scale);
		cc.offset = numberRead(otable->item(r, ColOffset), cc.offset);
		// A process the combo does not offer is kept.
		if(process && (process->findText(text(cc.process, sizeof(cc.process))) >= 0))
			textSet(cc.process, process->currentText());
	}

	std::vector<ChannelConfig>	sent = records;

	for(size_t i = 0; i < sent.size(); i++){
		ChannelConfig&	cc = sent[i];

		// The unit gets its own id back, not the instrument's prefixed one.
		if(i < ocontrol->ochannelIds.size()){
			const BString&	id = ocontrol->ochannelIds[i];
			size_t		len = size_t(id.len()) < sizeof(cc.id) ? size_t(id.len()) : sizeof(cc.id);

			memset(cc.id, 0, sizeof(cc.id));
			memcpy(cc.id, id.retStr(), len);
		}
	}
	// One call per channel, in order; a cancelled save (Quit) stops.
	auto	send = [this, &sent](){
		for(size_t i = 0; (i < sent.size()) && !unitCallCancelled(); i++)
			ocontrol->setChannelConfigAt(BUInt(i), sent[i]);
		return BError();
	};

	if(!ohost){
		send();
		return;
	}
	ohost->unitCall(send);
	ohost->update(true);
}
