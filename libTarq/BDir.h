/*******************************************************************************
 *	BDir.h		Directory listing
 *******************************************************************************
 *
 * BDir reads the entries of one directory into a list of the system's
 * directory-entry records, optionally filtered by a shell-style wildcard
 * pattern (BString::compareWild) and sorted by name. The list owns the records:
 * clear() and the destructor free them; a copy of a BDir holds copies of the
 * records. Items taken out with the plain list operations (del, pop, queueGet)
 * are not freed: the taker owns them.
 *
 * Reads run in the calling thread and block for the directory scan. Several
 * BDir objects may read at the same time in different threads; one BDir
 * object must not be used by two threads at once.
 */
#ifndef BDIR_H
#define BDIR_H		1

#include "BTypes.h"
#include "BString.h"
#include "BError.h"
#include "BList.h"
#include <dirent.h>
#include <sys/stat.h>

class BDir : public BList<dirent*> {
public:
			BDir();
			BDir(BString dirname);			///< Sets the directory and reads it; see error()
			BDir(const BDir& dir);
	virtual		~BDir();

	BDir&		operator=(const BDir& dir);

	BError		open(BString dirname);			///< Sets the directory and reads it
	void		setWild(BString pattern);		///< "" for no filter; reads again
	void		setSort(int sort);			///< 1 sorts by name; reads again
	BError		read();					///< Error 1 with the system's text when the scan fails
	BError		error() const { return oerror; }	///< The result of the last open or construction

	virtual void	clear();				///< Frees every entry record

	BString		entryName(BIter i) const;
	/// The status of directory/name, not following a symbolic link; all
	/// zero when it cannot be read.
	struct stat	entryStat(BIter i) const;
	struct stat64	entryStat64(BIter i) const;

private:
	void		copyEntries(const BDir& dir);

	BError		oerror;
	BString		odirname;
	BString		owild;
	int		osort;
};

#endif
