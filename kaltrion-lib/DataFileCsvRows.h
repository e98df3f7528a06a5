/*******************************************************************************
 *	DataFileCsvRows.h	csv rows formatted on worker threads, kept in order
 *******************************************************************************
 *
 * The csv writer's values take far longer to format than to write: 32 units
 * make 65 million values a second, more than one core formats. DataFile hands
 * the rows of large blocks to a DataFileCsvRows, which copies them into
 * batches, formats each batch on one of its worker threads and gives the text
 * back to the writer batch by batch, in the order the rows were put. The text
 * is made by csvFormatRows(), the function DataFile formats its own rows with,
 * so it is the same byte for byte.
 *
 * Memory is bounded: a fixed ring of batches, each of about batchValues
 * values, allocated when the object is made (the text buffers grow to the
 * longest text of a batch and then stay). When every batch is in use, put()
 * refuses and the writer takes the oldest text first (waitOldest), so a file
 * slower than the units holds the writer back instead of growing memory.
 *
 * Threads: one writer thread at a time calls every operation (the thread may
 * change between calls when the caller orders them, as DataFile's callers do).
 * The workers only format; the writer writes. One hand-off per batch, never
 * per row: a worker is woken when a batch is queued, the writer only when it
 * waits for the oldest batch. The destructor stops the workers; batches not
 * taken by then are dropped.
 */
#ifndef DataFileCsvRows_h
#define DataFileCsvRows_h

#include "BTypes.h"
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/// Formats numRows rows of numValues floats (sample-major) as csv lines: each
/// value as "%f" would write it, separated by ",", each line ended by "\n".
/// out needs room for numRows × (numValues × csvValueMax + 1) bytes. Returns
/// the number of bytes written.
size_t		csvFormatRows(char* out, const BFloat32* values, BUInt numValues, BUInt numRows);

/// Most bytes one float value and its separator take in a csv line.
const BUInt	csvValueMax = 49;

class DataFileCsvRows {
public:
	/// Up to workers threads are started at once (fewer when the system
	/// refuses more; see workers()). Rows of numValues values; a batch holds
	/// about batchValues values (at least one row). Never throws.
			DataFileCsvRows(BUInt workers, BUInt numValues, BUInt batchValues = 32768);
			~DataFileCsvRows();

	BUInt		numValues() const { return onumValues; }
	/// Worker threads running: 0 when none could be started (or memory for
	/// the batches was refused): the object must not be used then.
	BUInt		workers() const { return oworkers.size(); }

	/// Copies numRows rows into the batch being filled, queueing each batch
	/// that fills up. Returns the rows taken: fewer than numRows when every
	/// batch is in use (take the oldest text, then put the rest).
	BUInt		put(const BFloat32* values, BUInt numRows);
	/// Queues the batch being filled, if it holds any rows.
	void		submit();

	/// The text of the oldest queued batch when it is formatted (false when
	/// not, or when nothing is queued). Valid until release(). whole is
	/// false when memory for the text ran out and the text lacks rows.
	Bool		oldestReady(const char*& text, size_t& length, Bool& whole);
	/// As oldestReady, but waits until the oldest batch is formatted; false
	/// only when nothing is queued.
	Bool		waitOldest(const char*& text, size_t& length, Bool& whole);
	/// The writer is done with the oldest text: its batch is free again.
	void		release();

			DataFileCsvRows(const DataFileCsvRows&) = delete;
	DataFileCsvRows& operator=(const DataFileCsvRows&) = delete;

private:
	enum State { Free, Filling, Queued, Formatting, Done };
	struct Batch {
		std::vector<BFloat32>	values;
		std::vector<char>	text;
		BUInt			rows = 0;		///< Writer until queued, then the worker's
		size_t			length = 0;		///< Worker until done, then the writer's
		Bool			whole = true;		///< As length
		State			state = Free;		///< Lock
	};

	void		work();

	BUInt				onumValues;
	BUInt				orowsPerBatch;
	std::vector<Batch>		obatches;	///< A ring, in the order of the rows
	BUInt				ofill;		///< Writer: the batch being filled, or the next to fill
	Bool				ofilling;	///< Writer: the batch at ofill holds rows not queued
	BUInt				ooldest;	///< Writer: the oldest batch queued
	BUInt				ocount;		///< Writer: batches queued (from ooldest on)
	BUInt				onextWork;	///< Lock: the next queued batch for a worker
	Bool				owriterWaits;	///< Lock: the writer waits for the oldest batch
	Bool				ostop;		///< Lock
	std::mutex			olock;
	std::condition_variable		owork;		///< A batch was queued, or stop
	std::condition_variable		odone;		///< The oldest batch is formatted
	std::vector<std::thread>	oworkers;
};

#endif
