/*******************************************************************************
 *	KaltrionDropCount.h	Data blocks dropped as malformed, counted by reason
 *******************************************************************************
 *
 * A unit's receive thread and the multi-unit merge drop the data blocks that
 * do not fit the unit's format or the instrument, or that come after their
 * sequence number was passed on. A unit streaming malformed
 * blocks drops hundreds a second: they are counted here by reason and reported
 * once per run, one line per reason with its count, instead of a line per
 * block. The texts are the library's diagnostics.
 */
#ifndef KaltrionDropCount_h
#define KaltrionDropCount_h

#include "BTypes.h"
#include <atomic>

namespace KaltrionApi {

/// Data blocks dropped because they do not fit the unit's format or the
/// instrument, counted by reason. The library reports them once per run, one
/// line per reason with its count, instead of once per block. Counted by the
/// receive threads, read and reported by any thread; no lock, never blocks.
class KaltrionDropCount {
public:
	enum Reason {
		ReasonChannels,		///< The unit holds too few channel configurations
		ReasonSamples,		///< Sample count, words per sample or size outside the format
		ReasonNoChannels,	///< The instrument has no channels (no unit connected)
		ReasonSizes,		///< The block does not fit its place in the merged block
		ReasonLate,		///< Its sequence number was already passed on or given up
		ReasonNum
	};

			KaltrionDropCount();

	/// The library's diagnostic text of a reason.
	static const char* text(Reason reason);

	void		add(Reason reason);
	/// Blocks counted in this run, all reasons.
	BUInt		total() const;
	BUInt		count(Reason reason) const;
	/// The reason with the most blocks in this run, or ReasonNum.
	Reason		mostFrequent() const;
	/// One line to the diagnostic sink (BDiagnostic.h; standard output by
	/// default), "<text> (<n> blocks)", for each reason whose count has grown
	/// since the last report; nothing otherwise.
	void		report();
	/// A new run: every count back to 0.
	void		restart();

private:
	std::atomic<BUInt>	ocounts[ReasonNum];
	std::atomic<BUInt>	oreported[ReasonNum];
};

}

#endif
