/*******************************************************************************
 *	WCaptureProcessed.cpp	The "Processed" page
 *******************************************************************************
 */
#include "pages/WCaptureProcessed.h"
#include "Control.h"
#include "controls/TextBox.h"
#include "dialogs/WHelp.h"
#include "BTime.h"
#include "KaltrionUnit.h"
#include <QComboBox>
#include <QLabel>
#include <QShowEvent>

using namespace KaltrionApi;

static QString displayName(const ChannelConfig& c){
	QString	name = QString(recordText(c.name));

	return name.isEmpty() ? QString(recordText(c.id)) : name;
}

static QString number(double v){
	return QString(BString::convert(v));
}

WCaptureProcessed::WCaptureProcessed(Control* control, Gui* gui, QWidget* parent) : WCaptureProcessed(control, guiHost(gui), parent){
}

WCaptureProcessed::WCaptureProcessed(Control* control, GuiHost* host, QWidget* parent) : BHBox(parent), ocontrol(control),
	ohost(host), otable(0), ochannelSelect(0), onumChannels(0), oselected(0), odropped(0), otableNext(0),
	osums(sourcesMax * analogueChannels), opending(false){
	oredraw.setSingleShot(true);
	oredraw.setInterval(redrawMs);
	connect(&oredraw, &QTimer::timeout, this, &WCaptureProcessed::redrawTimeout);
	buildUi();
	update(true);
}

void WCaptureProcessed::buildUi(){
	static const char*	labels[CellNum] = { "Name", "Units", "RMS", "Mean", "PeakHigh", "PeakLow" };
	BVBox*			column;
	BHBox*			row;
	BGrid*			grid;

	boxLayout()->setContentsMargins(0, 0, 0, 0);

	otable = new BWTableView(this);
	otable->setHeader(BString("Time,RMS,Mean,PeakHigh,PeakLow").split(','));
	otable->setColumnWidth(0, 220);
	// Tab goes on to the channel and the summary (the table is read only).
	otable->setTabKeyNavigation(false);

	column = new BVBox(this);
	column->boxLayout()->setContentsMargins(0, 0, 0, 0);
	column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
	column->setMinimumWidth(250);

	row = new BHBox(column);
	row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	ochannelSelect = new QComboBox(row);
	connect(ochannelSelect, QOverload<int>::of(&QComboBox::activated), this, &WCaptureProcessed::selectChannel);
	new WHelpButton(ohost ? ohost->helpWindow() : 0, "Processed Data", row);

	grid = new BGrid(2, Qt::Horizontal, column);
	for(int c = 0; c < CellNum; c++){
		new QLabel(labels[c], grid);
		ocells[c] = new TextBox("", grid, 160);
		// A value can be selected and copied, also from the keyboard (Tab).
		ocells[c]->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
		ocells[c]->setFocusPolicy(Qt::StrongFocus);
	}
	// The room below the summary.
	(new QLabel(column))->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

/*******************************************************************************
 *	Channels
 *******************************************************************************
 */
void WCaptureProcessed::update(bool all){
	if(all){
		ochannelSelect->clear();
		onumChannels = 0;
		ochannelMap.clear();
		for(BUInt i = 0; i < ocontrol->ochannelConfigs.size(); i++){
			const ChannelConfig&	c = ocontrol->ochannelConfigs[i];

			if(!c.enabled)
				continue;
			ochannelSelect->addItem(QString("Channel %1 - %2").arg(onumChannels).arg(displayName(c)));
			ochannelMap.push_back(i);
			onumChannels++;
		}
		oselected = 0;
		ochannelSelect->setCurrentIndex(0);
		clear();
	}
	placeChannels();

	if((oselected < onumChannels) && (ochannelMap[oselected] < ocontrol->ochannelConfigs.size())){
		const ChannelConfig&	c = ocontrol->ochannelConfigs[ochannelMap[oselected]];

		ocells[CellName]->setText(displayName(c));
		ocells[CellUnits]->setText(QString(recordText(c.siUnits)));
	}
	processData();
}

// Each combo position's unit and channel. The merged blocks place unit k's
// channels from blockNumChannels × (source - 1); the manager knows which
// channel of the list lies there (the units' own channel counts).
void WCaptureProcessed::placeChannels(){
	BUInt			bn = BUInt(std::max(KaltrionUnit::blockNumChannels.load(), 1));
	std::vector<int>	blockChannel = ocontrol->configBlockChannels();

	oplaces.assign(onumChannels, Place());
	for(BUInt p = 0; p < onumChannels; p++){
		BUInt	i = ochannelMap[p];

		if((i < blockChannel.size()) && (blockChannel[i] >= 0)){
			oplaces[p].source = BUInt(blockChannel[i]) / bn + 1;
			oplaces[p].channel = BUInt(blockChannel[i]) % bn;
		}
	}
}

WCaptureProcessed::Place WCaptureProcessed::shownPlace() const {
	return (oselected < oplaces.size()) ? oplaces[oselected] : Place();
}

void WCaptureProcessed::selectChannel(int chan){
	// A position that is no channel shows an empty table.
	oselected = (chan < 0) ? onumChannels : BUInt(chan);
	update(false);
}

/*******************************************************************************
 *	Blocks
 *******************************************************************************
 */
void WCaptureProcessed::pageUpdate(bool all){
	update(all);
}

bool WCaptureProcessed::pageTakesProc(){
	return true;
}

void WCaptureProcessed::pageProcBlock(const DataBlockProc& block){
	oblocks.push_back(block);

	if((block.source >= 1) && (block.source <= sourcesMax)){
		Sums*	s = &osums[(block.source - 1) * analogueChannels];

		for(BUInt c = 0; c < analogueChannels; c++, s++){
			const DataProc&	d = block.analogueData[c];

			if(!s->count || (d.peakHigh > s->high))
				s->high = d.peakHigh;
			if(!s->count || (d.peakLow < s->low))
				s->low = d.peakLow;
			s->rms += d.rms;
			s->mean += d.mean;
			s->count++;
		}
	}

	// The oldest go in chunks: a table drops its first rows in one step.
	if(oblocks.size() > rowsMax)
		dropOldest();
}

void WCaptureProcessed::dropOldest(){
	BUInt	drop = BUInt(oblocks.size()) - rowsMax + rowsMax / 8;
	int	rows = 0;

	for(BUInt k = 0; k < drop; k++){
		if((odropped + k < otableNext) && otablePlace.source && (oblocks[k].source == otablePlace.source))
			rows++;
	}
	oblocks.erase(oblocks.begin(), oblocks.begin() + drop);
	odropped += drop;
	if(rows)
		otable->model()->removeRows(0, rows);
}

// Every update of the table costs a repaint of it: while blocks come, one at
// the first batch and then one every redrawMs.
void WCaptureProcessed::pageProcBatch(){
	if(!isVisible())
		return;
	if(oredraw.isActive()){
		opending = true;
		return;
	}
	processData();
	oredraw.start();
}

void WCaptureProcessed::redrawTimeout(){
	if(!opending)
		return;
	opending = false;
	if(isVisible())
		processData();
	oredraw.start();
}

void WCaptureProcessed::dataReady(){
	ohost->dataProcReady();
}

void WCaptureProcessed::showEvent(QShowEvent* event){
	BHBox::showEvent(event);
	processData();
}

/*******************************************************************************
 *	Table and summary
 *******************************************************************************
 */
void WCaptureProcessed::processData(){
	Place	place = shownPlace();
	BUInt64	end = odropped + oblocks.size();
	int	rows = 0;

	if(place != otablePlace){
		otable->setRowCount(0);
		otablePlace = place;
		otableNext = odropped;
	}
	if(otableNext < odropped)
		otableNext = odropped;

	if(place.source){
		for(BUInt64 k = otableNext; k < end; k++)
			rows += (oblocks[k - odropped].source == place.source);
	}
	if(rows){
		int	row = otable->rowCount();

		otable->setRowCount(row + rows);
		for(BUInt64 k = otableNext; k < end; k++){
			const DataBlockProc&	b = oblocks[k - odropped];

			if(b.source == place.source)
				addRow(row++, b, place.channel);
		}
	}
	otableNext = end;
	showSummary(place);
}

void WCaptureProcessed::addRow(int row, const DataBlockProc& block, BUInt channel){
	tableSetItem(otable, row, 0, BTimeUs(block.time).getStringUs("isoT"));
	// Only the analogue channels have processed values.
	if(channel < analogueChannels){
		const DataProc&	d = block.analogueData[channel];

		tableSetItem(otable, row, 1, BString::convert(double(d.rms)));
		tableSetItem(otable, row, 2, BString::convert(double(d.mean)));
		tableSetItem(otable, row, 3, BString::convert(double(d.peakHigh)));
		tableSetItem(otable, row, 4, BString::convert(double(d.peakLow)));
	}
}

// The chosen channel's summary over the run, or nothing for a channel
// without values (not the last channel's).
void WCaptureProcessed::showSummary(const Place& place){
	const Sums*	s = 0;

	if(place.source && (place.source <= sourcesMax) && (place.channel < analogueChannels))
		s = &osums[(place.source - 1) * analogueChannels + place.channel];
	if(s && s->count){
		ocells[CellRms]->setText(number(s->rms / s->count));
		ocells[CellMean]->setText(number(s->mean / s->count));
		ocells[CellPeakHigh]->setText(number(s->high));
		ocells[CellPeakLow]->setText(number(s->low));
	}
	else {
		for(int c = CellRms; c < CellNum; c++)
			ocells[c]->setText("");
	}
}

void WCaptureProcessed::clear(){
	otable->setRowCount(0);
	oblocks.clear();
	odropped = 0;
	otableNext = 0;
	osums.assign(sourcesMax * analogueChannels, Sums());
	for(int c = 0; c < CellNum; c++)
		ocells[c]->setText("");
}
