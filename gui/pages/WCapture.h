/*******************************************************************************
 *	WCapture.h	The "Graphs" page
 *******************************************************************************
 *
 * While it is shown the page takes stream 0 through the window's drain
 * (Gui::dataDrain, GuiPage.h) and keeps the samples of the current segment
 * for each displayed channel: all enabled channels stacked in one plot, or
 * one channel alone with its spectrum below it. Running sums give each
 * channel's RMS, mean and peak-to-peak, shown on its control block and in
 * the "Data Values" table. The page owns the settings keys "graph/...".
 *
 * Display position n stands for the n-th enabled entry of the controller's
 * ochannelConfigs (ochannelMap[n] is its index there). That index is not the
 * channel of a merged block: each unit's channels lie at 16 × (source - 1),
 * whatever number of channels the unit has; the page asks the controller
 * (configBlockChannels) where each configured channel lies, and a position
 * whose channel a block lacks gets no sample from that block.
 *
 * Drawing: at sample rates up to 10 Hz after each batch of blocks, else at
 * each segment end (StatusEnd0 or StatusEnd1); the next block starts a new
 * segment. A segment longer than the page's bound (samplesMax values over
 * all channels, or the Config page's duration when it is shorter) is cut
 * into chunks of it, each drawn when full: the sample vectors never grow
 * beyond that. A segment with a gap is not drawn (blocks went by without
 * reaching the page: the drain's throttle dropped them, or the page was
 * hidden); the last whole one stays shown. The page sees a gap in the
 * drain's sample count (Gui::samplesDrained), which counts every block
 * before it hands it over.
 *
 * A live run, one whose measurement settings give no segment ends (neither
 * one-shot nor repeat mode nor a trigger, or no duration): its newest
 * samples are drawn after the first batch of blocks and then after a batch
 * every liveIntervalMs: the newest chunk (the duration; without one, every
 * sample up to the bound, the time window following them). After a gap it
 * goes on with the samples that follow. A segment end in such a run ends it
 * being live.
 *
 * Each drawing is one replot of each graph it touches, painted at most
 * every CaptureGraph::paintIntervalMs; every sample is in the curves.
 *
 * Value texts: RMS, mean and P-P of every sample since the sums were last
 * reset (setupChannels), summed in double per channel; a channel without a
 * sample shows no text.
 *
 * Qt main thread only. Nothing here runs an event loop while a block is
 * lent: the per-block function only copies values and draws.
 */
#ifndef WCapture_h
#define WCapture_h

#include "BTypes.h"
#include "BList.h"
#include "BWidgets.h"
#include "controls/Graph.h"
#include "GuiPage.h"
#include <QColor>
#include <QVector>

class Gui;
class QCheckBox;
class QComboBox;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TextBox;
class WChannelControls;
class WKnob;

/// A Graph whose replots can be gathered: while held, a replot is only
/// noted; the release replots once if any was asked for. Its canvas is
/// painted at most every paintIntervalMs: a replot sooner than that after
/// the last one waits for the rest of the interval (then one replot shows
/// the latest curves), and a paint of the canvas meanwhile (an expose, a
/// grab) shows the latest curves already.
class CaptureGraph : public Graph {
public:
	/// Shortest time between two replots that reach the canvas.
	static const int	paintIntervalMs = 40;

			CaptureGraph(QWidget* parent = 0);

	void		replot() override;
	void		hold(){ oheld++; }
	void		release();
	/// Replots asked for (not the ones gathered while held): the drawings.
	BUInt		replots() const { return oreplots; }

protected:
	bool		eventFilter(QObject* object, QEvent* event) override;

private:
	void		paintTimeout();

	int		oheld = 0;
	Bool		oasked = false;
	BUInt		oreplots = 0;
	QTimer*		opaintTimer;
	Bool		opaintWaiting = false;	///< A replot waits for the timer
};

class WCapture : public BHBox, public GuiPage {
	Q_OBJECT
public:
	/// Most sample values the page keeps over all channels (a chunk of a
	/// run without segment ends, or of a longer segment, is cut there).
	static const BUInt	samplesMax = 1u << 22;
	/// Queued blocks beyond which the drain drops the backlog.
	static const BUInt	throttleBlocks = 1000;
	/// Most time between two drawings of a live run.
	static const int	liveIntervalMs = 250;

	/// gui: the main window (through its host: the settings store, help
	/// window, the Config page's duration and rate, and the drain); the page
	/// reads the channels and the sample rate from the controller. Builds the
	/// widgets and the channels (setupChannels(true)).
			WCapture(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WCapture(Control* control, GuiHost* host, QWidget* parent);

	/// Rebuilds the channel set when all is true or the number of enabled
	/// channels changed (all: also the settings), follows the Config page's
	/// duration and sample rate, finds each channel in the merged blocks,
	/// and resets the running sums.
	void		setupChannels(bool all);
	/// Forgets the samples of the last run. A shown page in the all-channel
	/// view, set for a run of segments, also makes its curves room for a
	/// whole chunk (Graph::reservePoints).
	void		clear();

	/// The colour of display position i: blue, cyan, green, yellow, red,
	/// magenta, repeating; black for a negative i.
	static QColor	colour(int i);

	// The window's page operations.
	void		pageUpdate(bool all) override;		///< setupChannels(all)
	bool		pageTakesData() override;		///< true
	BUInt		pageDataThrottle() override;		///< throttleBlocks
	void		pageDataBlock(const KaltrionApi::DataBlock& block) override;
	void		pageDataBatch() override;
	/// A segment end (StatusEnd0 or StatusEnd1) without StatusRun.
	bool		pageEndsRun(BUInt16 status) override;

	// State and widgets, for tests.
	BUInt		numChannels() const { return onumChannels; }
	const QVector<int>&	channelMap() const { return ochannelMap; }
	/// Per display position the channel of the merged blocks, -1 for none.
	const QVector<int>&	blockChannels() const { return oblockChannels; }
	const QVector<double>&	channelScales() const { return ochannelScale; }
	const QVector<QVector<double>>&	samples() const { return osamples; }
	/// Samples a chunk holds at most per channel.
	int		chunkSamples() const { return ochunk; }
	/// Whether the run is live (drawn as it comes, see above).
	bool		live() const { return olive; }
	int		viewedChannel() const { return oviewChannel; }
	int		selectedChannel() const { return oselected; }
	double		xStep() const { return oxStep; }
	CaptureGraph*	graphTime() const { return ographTime; }
	CaptureGraph*	graphSingle() const { return ographSingle; }
	CaptureGraph*	graphSpectrum() const { return ographSpectrum; }
	QStackedWidget*	graphStack() const { return ographStack; }
	QComboBox*	channelSelect() const { return ochannelSelect; }
	QStackedWidget*	controlsStack() const { return ocontrolsStack; }
	WChannelControls* channelControls(BUInt n);		///< Null out of range
	WKnob*		xOffsetKnob() const { return oxOffsetKnob; }
	WKnob*		xScaleKnob() const { return oxScaleKnob; }
	QCheckBox*	autoScaleBox() const { return oautoScale; }
	QScrollArea*	valuesArea() const { return ovalues; }
	TextBox*	rmsCell(BUInt n);			///< Null out of range
	TextBox*	meanCell(BUInt n);			///< Null out of range

public slots:
	/// Single view: channel chan's samples and their spectrum.
	void		processDataSingle(BUInt chan);
	/// Draws the current view and writes the value texts.
	void		processData();
	/// While shown: drains stream 0 (the window's drain, to this page).
	void		dataReady();
	/// Shows page n of the controls (a channel, or "Data Values").
	void		selectControls(int n);
	void		colourChanged(BUInt chan, QColor col);
	void		yautoScale(bool v);
	void		yoffsetChanged(BUInt chan, double v);
	void		yscaleChanged(BUInt chan, double v);
	void		xoffsetChanged(double v);
	/// The time window from the X Offset fraction v.
	void		xoffsetUpdate(double v);
	void		xscaleChanged(double v);
	/// The autoscaled curve offsets and scales into the channel knobs.
	void		updateAutoscale();
	void		configUpdate();				///< "YFull"
	void		configLoad();				///< "Load": the graph/ settings
	void		configReset();				///< "Reset"
	void		configClear();				///< Full-scale knobs, no autoscale
	void		configSave();				///< "Save": the graph/ settings
	void		configColours();			///< Default colours
	/// Channel chan alone, or every channel for -1 (or a channel not shown).
	void		viewChannel(int chan);

private:
			WCapture(Control* control, GuiHost* host, Gui* gui, QWidget* parent);
	void		buildUi();
	BUInt		enabledChannels() const;
	void		rebuildChannels();
	void		clearChannels();
	void		addChannel(size_t e, const KaltrionApi::ChannelConfig& c);
	void		placeChannels();
	void		followMeasurement(bool all);
	void		resetSums();
	void		valueTable();
	void		configApply();
	void		setTimeAxes(double from, double to, double toSingle);
	bool		hasSamples() const;
	/// The samples of one window: the Config page's duration, or the chunk
	/// bound when that is 0 or beyond it.
	double		windowSamples() const;
	void		startSegment();
	/// Samples a chunk may reach before it is cut (a live run: trimmed).
	int		chunkLimit() const;
	/// Drops the oldest samples of every channel beyond count.
	void		keepNewest(int count);
	void		segmentEnd();
	void		addSamples(const BFloat32* values, BUInt numChannels, BUInt from, BUInt to);
	void		showValues(WChannelControls* w, BUInt n, bool cells);

	Control*		ocontrol;
	GuiHost*			ohost;
	Gui*				ogui;			///< For the channel controls; null over another host
	QStackedWidget*		ographStack;
	CaptureGraph*		ographTime;
	CaptureGraph*		ographSingle;
	CaptureGraph*		ographSpectrum;
	QScrollArea*		ocolumnScroll;		///< Holds ocolumn
	BVBox*			ocolumn;
	QComboBox*		ochannelSelect;
	QStackedWidget*		ocontrolsStack;
	BList<WChannelControls*>	ochannelControls;
	BVBox*			oxColumn;
	QCheckBox*		oautoScale;
	WKnob*			oxOffsetKnob;
	WKnob*			oxScaleKnob;
	Bool			oupdating;
	int			oselected;
	int			oviewChannel;
	Bool			oclearPending;
	BUInt			onumChannels;
	int			onumSamples;
	double			osampleRate;
	QVector<int>		ochannelMap;
	QVector<double>		ochannelScale;
	double			oxStep;
	QVector<QVector<double>>	osamples;
	QVector<QVector<double>>	ospare;		///< The segment's before the last: the next one's
	QVector<double>		osumSquares;
	QVector<double>		osum;
	QVector<double>		omax;
	QVector<double>		omin;
	QVector<BUInt64>	ocounts;		///< Samples summed per channel
	double			oxOffsetSamples;
	double			oxScale;
	Bool			oapplyXOffset;
	QScrollArea*		ovalues;
	BList<TextBox*>		ormsCells;
	BList<TextBox*>		omeanCells;

	QVector<int>		oblockChannels;		///< Per position: channel in the merged blocks
	int			ochunk;			///< Samples per channel a chunk holds at most
	int			osegmentSamples;	///< Block samples of the current segment
	Bool			osegmentBroken;		///< Blocks of it went by: not drawn
	BUInt64			odrained;		///< The drain's sample count at the last block
	Bool			odrawPending;		///< A slow rate: draw after the batch
	Bool			olive;			///< The run has no segment ends
	BUInt64			olastDrawUs;		///< Of the last drawing; 0: none since clear()
};

#endif
