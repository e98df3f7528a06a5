/*******************************************************************************
 *	BDir.cpp	Directory listing
 *******************************************************************************
 */
#include "BDir.h"
#include <stdlib.h>
#include <string.h>
#include <stddef.h>
#include <errno.h>

// The scan's filter takes no argument of its own, so the pattern reaches it
// through a variable. Each thread has its own, so that reads in different
// threads cannot see each other's pattern.
static thread_local BString	dirPattern;

// The scan keeps an entry when this returns non-zero, comparing its name with this thread's
// pattern.
static int dirFilter(const struct dirent* e){
	return BString(e->d_name).compareWild(dirPattern);
}

static BString systemError(int err){
	char	buf[256];

	// The return value is used, not buf: the GNU form of strerror_r may return a string of its own
	// and leave buf untouched.
	return BString(strerror_r(err, buf, sizeof(buf)));
}

BDir::BDir() : osort(0){
}

BDir::BDir(BString dirname) : osort(0){
	open(dirname);
}

BDir::BDir(const BDir& dir) : BList<dirent*>(), oerror(dir.oerror), odirname(dir.odirname), owild(dir.owild), osort(dir.osort){
	copyEntries(dir);
}

BDir::~BDir(){
	clear();
}

BDir& BDir::operator=(const BDir& dir){
	// Without this, clear() would free the records before they were copied from the same list.
	if(this == &dir)
		return *this;
	clear();
	oerror = dir.oerror;
	odirname = dir.odirname;
	owild = dir.owild;
	osort = dir.osort;
	copyEntries(dir);
	return *this;
}

// Every record gets a copy of its own: sharing them would free them twice.
void BDir::copyEntries(const BDir& dir){
	BIter	i;

	for(dir.start(i); !dir.isEnd(i); dir.next(i)){
		const dirent*	e = dir.get(i);
		if(!e)
			continue;
		// The record's fixed part up to d_name plus the name and its NUL, but never less than a
		// whole struct dirent, so the copy can be read as one; calloc zeroes the bytes beyond n.
		size_t	n = offsetof(struct dirent, d_name) + strlen(e->d_name) + 1;
		size_t	size = (n > sizeof(struct dirent)) ? n : sizeof(struct dirent);
		dirent*	c = static_cast<dirent*>(calloc(1, size));
		if(!c)
			abort();
		memcpy(c, e, n);
		append(c);
	}
}

BError BDir::open(BString dirname){
	odirname = dirname;
	oerror = read();
	return oerror;
}

void BDir::setWild(BString pattern){
	owild = pattern;
	read();
}

void BDir::setSort(int sort){
	osort = sort;
	read();
}

void BDir::clear(){
	BIter	i;

	// Each record came from scandir or calloc and is freed with free before its list item is
	// removed.
	while(number()){
		start(i);
		free(get(i));
		del(i);
	}
}

BError BDir::read(){
	struct dirent**	entries = 0;
	int		n;

	clear();
	if(owild.len())
		dirPattern = owild.copy();
	// Without a pattern no filter is used; sort 1 orders by name, any other value keeps the
	// directory's own order.
	n = scandir(odirname.retStr(), &entries, owild.len() ? dirFilter : 0, (osort == 1) ? alphasort : 0);
	// errno is saved at once, before clearing the pattern could change it.
	int	err = errno;
	dirPattern.clear();

	// On failure the list stays empty, as it was cleared above.
	if(n < 0)
		return BError(ErrorMisc, systemError(err));

	// The list takes over each record; only scandir's pointer array is freed here.
	for(int i = 0; i < n; i++)
		append(entries[i]);
	free(entries);
	return BError();
}

BString BDir::entryName(BIter i) const {
	const dirent*	e = get(i);

	return e ? BString(e->d_name) : BString();
}

struct stat BDir::entryStat(BIter i) const {
	struct stat	st;
	const dirent*	e = get(i);

	memset(&st, 0, sizeof(st));
	// lstat reports a symbolic link itself, not its target.
	if(!e || lstat((odirname + "/" + e->d_name).retStr(), &st))
		memset(&st, 0, sizeof(st));
	return st;
}

struct stat64 BDir::entryStat64(BIter i) const {
	struct stat64	st;
	const dirent*	e = get(i);

	memset(&st, 0, sizeof(st));
	if(!e || lstat64((odirname + "/" + e->d_name).retStr(), &st))
		memset(&st, 0, sizeof(st));
	return st;
}
