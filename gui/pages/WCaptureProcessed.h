/*******************************************************************************
 *	WCaptureProcessed.h	The "Processed" page
 *******************************************************************************
 *
 * The table of the processed blocks of the current run: one row per block of
 * the unit that holds the channel chosen in the combo box (its time and that
 * channel's RMS, Mean, PeakHigh and PeakLow), and a summary over the run
 * (the average of the rows' RMS and Mean, the highest PeakHigh and the lowest
 * PeakLow).
 *
 * The window's drain gives the page every processed block, shown or not
 * (pageProcBlock); the page keeps a copy of each and running sums per unit
 * channel. The table is appended to, never rebuilt, while the chosen channel
 * stays: while the page is shown, at the first batch and then at most every
 * redrawMs (a full-rate unit brings some 300 batches a second), and when it
 * is shown. A run keeps at most rowsMax blocks (the oldest go, some
 * thousands at a time, with their rows); the summary still covers every
 * block since clear().
 *
 * A channel of the combo box is an enabled entry of the controller's channel
 * list; the connected units' channel counts place it on a unit (the source
 * number the manager gave it) and a channel of that unit. Processed blocks
 * carry values for a unit's analogue channels 0 to 7 only: the rows of any
 * other channel show their time and empty cells.
 *
 * Qt main thread only.
 */
#ifndef WCaptureProcessed_h
#define WCaptureProcessed_h

#include "BTypes.h"
#include "BWidgets.h"
#include "GuiPage.h"
#include "KaltrionD.h"
#include <QTimer>
#include <deque>
#include <vector>

class Gui;
class QComboBox;
class QShowEvent;
class TextBox;

class WCaptureProcessed : public BHBox, public GuiPage {
	Q_OBJECT
public:
	/// Most blocks a run keeps for the table (the summary counts them all).
	static constexpr BUInt	rowsMax = 20000;
	/// Least time between two updates of the table while blocks come.
	static constexpr int	redrawMs = 100;
	/// The summary cells, in their order on the page.
	enum Cell { CellName, CellUnits, CellRms, CellMean, CellPeakHigh, CellPeakLow, CellNum };

			WCaptureProcessed(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WCaptureProcessed(Control* control, GuiHost* host, QWidget* parent);

	/// all: the combo box again from the controller's channel list (first
	/// channel chosen, the run's blocks forgotten); then the name and units
	/// of the chosen channel, and the table.
	void		update(bool all);
	/// Forgets the blocks of the last run; empties the table and the summary.
	void		clear();
	/// Blocks taken since clear() (also those no longer kept).
	BUInt		blocks() const { return BUInt(odropped + oblocks.size()); }
	/// Blocks have come that the shown page puts in the table at its next update.
	bool		updatePending() const { return opending; }

	BWTableView*	table() const { return otable; }
	QComboBox*	channelSelect() const { return ochannelSelect; }
	TextBox*	cell(Cell c) const { return ocells[c]; }

	void		pageUpdate(bool all) override;
	bool		pageTakesProc() override;
	void		pageProcBlock(const KaltrionApi::DataBlockProc& block) override;
	void		pageProcBatch() override;

public slots:
	/// Brings the table and the summary up to date.
	void		processData();
	/// Takes the queued processed blocks (the window's drain).
	void		dataReady();
	void		selectChannel(int chan);
	void		showEvent(QShowEvent* event) override;

private:
	/// A channel's place: the unit's source number (0: no connected unit
	/// holds it) and the channel on that unit.
	class Place {
	public:
		BUInt	source = 0;
		BUInt	channel = 0;
		bool	operator!=(const Place& p) const { return (source != p.source) || (channel != p.channel); }
	};
	/// Running sums of one analogue channel of one unit.
	class Sums {
	public:
		BUInt64	count = 0;
		double	rms = 0;
		double	mean = 0;
		double	high = 0;
		double	low = 0;
	};
	static constexpr BUInt	sourcesMax = 32;
	static constexpr BUInt	analogueChannels = 8;

	void		buildUi();
	void		placeChannels();
	Place		shownPlace() const;
	void		addRow(int row, const KaltrionApi::DataBlockProc& block, BUInt channel);
	void		showSummary(const Place& place);
	void		dropOldest();
	void		redrawTimeout();

	Control*			ocontrol;
	GuiHost*				ohost;
	BWTableView*			otable;
	QComboBox*			ochannelSelect;
	TextBox*			ocells[CellNum];
	std::deque<KaltrionApi::DataBlockProc>	oblocks;	///< The run's blocks kept, in arrival order
	BUInt				onumChannels;
	BUInt				oselected;
	std::vector<BUInt>		ochannelMap;		///< Combo position -> channel list index
	std::vector<Place>		oplaces;		///< Combo position -> unit and its channel
	BUInt64				odropped;		///< Blocks of the run no longer kept
	BUInt64				otableNext;		///< Run index of the first block the table has not looked at
	Place				otablePlace;		///< The channel the table's rows belong to
	std::vector<Sums>		osums;			///< (source - 1) * 8 + channel
	QTimer				oredraw;		///< Runs from an update while blocks come
	bool				opending;		///< Blocks came since that update
};

#endif
