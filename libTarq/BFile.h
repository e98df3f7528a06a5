/*******************************************************************************
 *	BFile.h		Thin wrapper around one C stdio stream
 *******************************************************************************
 *
 * A BFile owns one stdio stream together with the name and mode it was opened
 * with. open, close, truncate and flush turn their failures into BError values
 * holding the negated errno and the system's text; reads, writes, seeks and
 * formatted output return stdio's own result, and callers compare byte counts
 * themselves.
 *
 * Every operation is safe on a closed object: counts come back as 0, other
 * integer results as -1, readString(char*) as null, and the BError operations
 * (except close, which is then a no-op) as -EBADF.
 *
 * A BFile cannot be copied: a copy would either share the stream (closed twice)
 * or reopen the file by name (truncating a file opened with "w").
 *
 * Threads: no lock of its own. One object is used by one thread at a time;
 * every operation blocks for as long as the underlying stdio call.
 */
#ifndef BFile_h
#define BFile_h

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include <stdio.h>

class BFile {
public:
			BFile();
			~BFile();				///< close, result discarded
			BFile(const BFile&) = delete;
	BFile&		operator=(const BFile&) = delete;

	/// Stores name and mode, then opens the file (large-file fopen). A stream
	/// already held is closed first; a failure of that close is returned and
	/// nothing new is opened. Failure: minus errno, "Cannot open file: " + name +
	/// ": " + the system's text.
	BError		open(BString name, BString mode);
	/// Adopts an open stream (closing one already held); always success.
	BError		open(FILE* file);
	/// fdopen of a descriptor with mode; failure: minus errno, the system's text.
	BError		open(int fd, BString mode);
	/// fclose of a held stream (the stream is given up even when fclose fails);
	/// failure: minus errno and the system's text. Closing a closed file succeeds.
	BError		close();

	Bool		isOpen() const;
	int		isEnd() const;				///< feof; 1 when closed
	FILE*		getFile() const;
	BInt64		length() const;				///< Bytes on disk (fstat), -1 on failure

	int		read(void* buf, int n);			///< Bytes read
	char*		readString(char* buf, int size);	///< fgets; null at end of file or on error
	/// Reads one line of at most 10239 characters (the newline included when it
	/// fits); returns its length, or 0 at end of file or on error (line unchanged).
	int		readString(BString& line);
	int		write(const void* buf, int n);		///< Bytes written
	int		writeString(BString str);		///< fputs' result
	int		seek(BInt64 pos);			///< fseeko from the start; 0 or -1
	BInt64		position() const;			///< ftello; -1 on failure
	int		setVBuf(char* buf, int mode, size_t size);
	int		printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

	/// ftruncate to length 0 (neither flushes nor moves the position).
	BError		truncate();
	BError		flush();				///< fflush
	/// ferror of the stream: non-zero when a read or write of this stream failed
	/// since it was opened. Writers use it to find failures of earlier buffered
	/// writes that stdio reported as complete.
	int		isError() const;

	BString		fileName() const;
	BString		mode() const;

private:
	FILE*		ofile;
	BString		ofileName;
	BString		omode;
};

#endif
