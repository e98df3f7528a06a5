/*******************************************************************************
 *	BFile.cpp	Thin wrapper around one C stdio stream
 *******************************************************************************
 */
#include "BFile.h"
#include <errno.h>
#include <string.h>
#include <stdarg.h>
#include <unistd.h>
#include <sys/stat.h>

static BError sysError(int err, BString prefix = ""){
	return BError(-err, prefix + strerror(err));
}

BFile::BFile() : ofile(0){
}

BFile::~BFile(){
	close();
}

BError BFile::open(BString name, BString mode){
	BError	err;

	// An adopted stream would otherwise be lost without being flushed.
	if(ofile && (err = close()))
		return err;

	ofileName = name;
	omode = mode;
	if(!(ofile = fopen64(name.retStr(), mode.retStr())))
		return sysError(errno, BString("Cannot open file: ") + name + ": ");
	return err;
}

BError BFile::open(FILE* file){
	if(ofile && ofile != file)
		close();
	ofile = file;
	return BError();
}

BError BFile::open(int fd, BString mode){
	BError	err;

	if(ofile && (err = close()))
		return err;
	if(!(ofile = fdopen(fd, mode.retStr())))
		return sysError(errno);
	return err;
}

BError BFile::close(){
	if(!ofile)
		return BError();

	int	r = fclose(ofile);
	int	e = errno;

	ofile = 0;
	if(r)
		return sysError(e);
	return BError();
}

Bool BFile::isOpen() const {
	return ofile != 0;
}

int BFile::isEnd() const {
	return ofile ? feof(ofile) : 1;
}

FILE* BFile::getFile() const {
	return ofile;
}

BInt64 BFile::length() const {
	struct stat64	st;

	if(!ofile || fstat64(fileno(ofile), &st))
		return -1;
	return st.st_size;
}

int BFile::read(void* buf, int n){
	if(!ofile || n <= 0)
		return 0;
	return fread(buf, 1, n, ofile);
}

char* BFile::readString(char* buf, int size){
	if(!ofile)
		return 0;
	return fgets(buf, size, ofile);
}

int BFile::readString(BString& line){
	enum { lineMax = 10240 };
	char	buf[lineMax];

	if(!ofile || !fgets(buf, lineMax, ofile))
		return 0;
	line = buf;
	return line.len();
}

int BFile::write(const void* buf, int n){
	if(!ofile || n <= 0)
		return 0;
	return fwrite(buf, 1, n, ofile);
}

int BFile::writeString(BString str){
	if(!ofile)
		return EOF;
	return fputs(str.retStr(), ofile);
}

int BFile::seek(BInt64 pos){
	if(!ofile)
		return -1;
	return fseeko64(ofile, pos, SEEK_SET);
}

BInt64 BFile::position() const {
	if(!ofile)
		return -1;
	return ftello64(ofile);
}

int BFile::setVBuf(char* buf, int mode, size_t size){
	if(!ofile)
		return -1;
	return setvbuf(ofile, buf, mode, size);
}

int BFile::printf(const char* fmt, ...){
	va_list	ap;
	int	r;

	if(!ofile)
		return -1;
	va_start(ap, fmt);
	r = vfprintf(ofile, fmt, ap);
	va_end(ap);
	return r;
}

BError BFile::truncate(){
	if(!ofile)
		return sysError(EBADF);
	if(ftruncate64(fileno(ofile), 0))
		return sysError(errno);
	return BError();
}

BError BFile::flush(){
	if(!ofile)
		return sysError(EBADF);
	if(fflush(ofile))
		return sysError(errno);
	return BError();
}

int BFile::isError() const {
	return ofile ? ferror(ofile) : 1;
}

BString BFile::fileName() const {
	return ofileName;
}

BString BFile::mode() const {
	return omode;
}
