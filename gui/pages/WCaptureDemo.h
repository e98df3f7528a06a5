/*******************************************************************************
 *	WCaptureDemo.h	The "Capture Demo" page
 *******************************************************************************
 *
 * The page of -demo: "Start demo" sets up a fixed demonstration (the
 * waveform generator's 200 Hz sine on both outputs, a repeating 16 kHz
 * capture of 1000-sample segments in demo mode, no data files) and starts it.
 * The page draws the analogue input channels, each in its band of one plot,
 * and shows a smoothed RMS value per channel on an LCD-style display.
 *
 * While it is shown and the Graphs page is not, the window's drain gives it
 * stream 0 (pageDataBlock, with a throttle of 1000 queued blocks that never
 * drops the end of a segment or of the run). A segment ends at a block with
 * StatusEnd0: its samples are drawn, the displays take their RMS, and the
 * next block starts a new segment. Without segment ends a segment is drawn
 * and started afresh every samplesMax samples. At sample rates up to 10 Hz
 * every block is drawn.
 *
 * The shown channels are the controller's channel entries of type
 * ChannelTypeAnalogueIn, whatever their enabled byte, up to 16 (channels
 * beyond the sixteenth are not shown); the connected units' channel counts
 * place each on its channel of the merged blocks.
 *
 * RMS displays: per shown channel the root mean square of the segment's
 * samples (display position 0 takes w = (v - 0.5) / 0.01 - 1.5 instead of
 * v), smoothed by orms = 0.97 orms + 0.03 rms at each drawing; the displays
 * change at the first drawing and then at every tenth. A channel without
 * samples (or with a non-finite RMS) leaves its smoothed value as it is.
 *
 * Qt main thread only.
 */
#ifndef WCaptureDemo_h
#define WCaptureDemo_h

#include "BTypes.h"
#include "BList.h"
#include "BWidgets.h"
#include "GuiPage.h"
#include <QColor>
#include <QVector>

class Gui;
class Graph;
class QLCDNumber;
class QLabel;
class QPushButton;

class WCaptureDemo : public BVBox, public GuiPage {
	Q_OBJECT
public:
	/// Most channels shown (with a display each).
	static constexpr BUInt	channelsMax = 16;
	/// Most samples per channel of one segment.
	static constexpr int	samplesMax = 131072;
	/// Blocks queued on stream 0 beyond which the drain drops the backlog.
	static constexpr BUInt	throttle = 1000;

			WCaptureDemo(Control* control, Gui* gui, QWidget* parent);
	/// The same over any host (a test's); the window builds the page with
	/// the constructor above.
			WCaptureDemo(Control* control, GuiHost* host, QWidget* parent);

	/// Rebuilds the channel rows, displays and curves from the controller's
	/// channel list (the rows of the last build are deleted once the event
	/// loop runs again: "Start demo" rebuilds the page under its own button).
	void		update();
	/// Empties the segment's samples, then processData().
	void		clear();
	/// The colour of shown channel i: blue, cyan, green, yellow, red, magenta
	/// and again (black for a negative i).
	static QColor	colour(int i);

	// State, for tests.
	Graph*		graph() const { return ograph; }
	BUInt		numChannels() const { return onumChannels; }
	QLabel*		label(BUInt n) const { return (n < onumChannels) ? olabels[n] : 0; }
	QLCDNumber*	lcd(BUInt n) const { return (n < channelsMax) ? olcd[n] : 0; }
	double		rms(BUInt n) const { return (n < BUInt(orms.size())) ? orms[n] : 0.0; }
	BUInt		calls() const { return ocalls; }
	QPushButton*	startButton() const { return ostart; }
	const QVector<double>&	samples(BUInt n) const;

	void		pageUpdate(bool all) override;
	bool		pageTakesData() override;
	BUInt		pageDataThrottle() override;
	void		pageDataBlock(const KaltrionApi::DataBlock& block) override;

public slots:
	/// Draws the segment's samples and updates the RMS displays.
	void		processData();
	/// While shown: stream 0 through the window's drain.
	void		dataReady();
	/// "Start demo".
	void		configDemo();

private:
	void		buildUi();
	void		segmentClear();

	Control*		ocontrol;
	GuiHost*			ohost;
	BHBox*			ographRow;
	Graph*			ograph;
	BVBox*			olcdColumn;
	BList<BHBox*>		orows;			///< The rows of the LCD column
	BVBox*			oemptyColumn;
	QLCDNumber*		olcd[channelsMax];
	QLabel*			olabels[channelsMax];
	QPushButton*		ostart;
	Bool			oclearPending;
	BUInt			onumChannels;
	QVector<int>		ochannelMap;		///< Display position -> channel list index
	QVector<int>		oblockChannel;		///< Display position -> channel of the merged blocks, -1: none
	QVector<QVector<double>> odisplay;		///< The segment's samples, for the plot
	QVector<QVector<double>> osamples;		///< The same, for the RMS
	QVector<double>		orms;			///< Smoothed RMS per display position
	BUInt			ocalls;
};

#endif
