// BFile: the stdio wrapper, read back through plain POSIX calls.
#include <gtest/gtest.h>
#include "BFile.h"
#include "TestSkip.h"
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

// Compile-time checks that a BFile cannot be copied or copy-assigned, so its stream cannot be
// duplicated by copying the object.
static_assert(!std::is_copy_constructible<BFile>::value, "BFile must not be copyable");
static_assert(!std::is_copy_assignable<BFile>::value, "BFile must not be assignable");

class BFileTest : public testing::Test {
protected:
	void SetUp() override {
		// A directory per process under the build tree, named by pid. The mkdir result is not
		// checked, and TearDown removes the whole tree with rm -rf.
		dir = std::string(KALTRION_BINARY_DIR) + "/bfile_test_" + std::to_string(getpid());
		mkdir(dir.c_str(), 0777);
	}
	void TearDown() override {
		std::string	cmd = "rm -rf " + dir;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string path(const char* name){ return dir + "/" + name; }
	// Reads a file back through standard streams, independent of BFile, to see what actually
	// reached the disk.
	static std::string contents(const std::string& p){
		std::ifstream		f(p, std::ios::binary);
		std::stringstream	s;
		s << f.rdbuf();
		return s.str();
	}
	static void put(const std::string& p, const std::string& text){
		std::ofstream	f(p, std::ios::binary);
		f << text;
	}
	std::string	dir;
};

TEST_F(BFileTest, OpenMissingFile){
	BFile	f;
	BString	name = path("missing").c_str();
	BError	err = f.open(name, "r");

	// A failed open gives the negated errno. The message is "Cannot open file: ", the name, ": "
	// and strerror. The name and mode are still recorded.
	EXPECT_EQ(err.getNumber(), -ENOENT);
	EXPECT_EQ(BString(err.getString()), BString("Cannot open file: ") + name + ": " + strerror(ENOENT));
	EXPECT_FALSE(f.isOpen());
	EXPECT_EQ(f.fileName(), name);
	EXPECT_EQ(f.mode(), BString("r"));
}

TEST_F(BFileTest, CloseIsHarmlessWhenClosed){
	BFile	f;

	EXPECT_EQ(f.close().getNumber(), 0);
	ASSERT_EQ(f.open(path("a").c_str(), "w").getNumber(), 0);
	EXPECT_TRUE(f.isOpen());
	EXPECT_EQ(f.close().getNumber(), 0);
	EXPECT_FALSE(f.isOpen());
	EXPECT_EQ(f.close().getNumber(), 0);
}

// Every operation on a closed object is a defined failure, never a crash.
TEST_F(BFileTest, ClosedObjectOperationsFailSafely){
	BFile	f;
	char	buf[16];
	BString	line = "kept";

	// On a closed object, calls that return counts give 0 and calls returning positions give -1.
	// Calls returning BError give -EBADF. readString(BString) leaves its argument untouched.
	EXPECT_EQ(f.write("abc", 3), 0);
	EXPECT_EQ(f.read(buf, 3), 0);
	EXPECT_EQ(f.readString(buf, sizeof(buf)), nullptr);
	EXPECT_EQ(f.readString(line), 0);
	EXPECT_EQ(line, BString("kept"));
	EXPECT_LT(f.writeString("x"), 0);
	EXPECT_EQ(f.seek(0), -1);
	EXPECT_EQ(f.position(), -1);
	EXPECT_EQ(f.length(), -1);
	EXPECT_EQ(f.printf("%d", 1), -1);
	EXPECT_EQ(f.setVBuf(0, _IONBF, 0), -1);
	EXPECT_EQ(f.truncate().getNumber(), -EBADF);
	EXPECT_EQ(f.flush().getNumber(), -EBADF);
	EXPECT_NE(f.isEnd(), 0);
	EXPECT_NE(f.isError(), 0);
	EXPECT_EQ(f.getFile(), nullptr);
}

TEST_F(BFileTest, WriteSeekPrintfAndLength){
	BFile	f;

	// "w+" allows the same stream to be read back after seeking.
	ASSERT_EQ(f.open(path("w").c_str(), "w+").getNumber(), 0);
	EXPECT_EQ(f.write("hello world\n", 12), 12);
	// printf returns the characters written: "42,x\n" is 5.
	EXPECT_EQ(f.printf("%d,%s\n", 42, "x"), 5);
	EXPECT_GE(f.writeString("end\n"), 0);
	// The stdio buffer is not on disk yet.
	EXPECT_EQ(f.length(), 0);
	// Position includes buffered bytes, 12 + 5 + 4 = 21, while length sees only what is on disk
	// until the flush.
	EXPECT_EQ(f.position(), 21);
	EXPECT_EQ(f.flush().getNumber(), 0);
	EXPECT_EQ(f.length(), 21);

	// Offset 6 skips "hello ", so the next five bytes are "world".
	EXPECT_EQ(f.seek(6), 0);
	char	buf[6] = {};
	EXPECT_EQ(f.read(buf, 5), 5);
	EXPECT_EQ(std::string(buf), "world");
	EXPECT_EQ(f.close().getNumber(), 0);
	EXPECT_EQ(contents(path("w")), "hello world\n42,x\nend\n");
}

TEST_F(BFileTest, TruncateKeepsPosition){
	BFile	f;

	ASSERT_EQ(f.open(path("t").c_str(), "w").getNumber(), 0);
	f.write("abcdef", 6);
	EXPECT_EQ(f.flush().getNumber(), 0);
	// truncate after a flush cuts the file to zero length but leaves the stream position at 6.
	EXPECT_EQ(f.truncate().getNumber(), 0);
	EXPECT_EQ(f.length(), 0);
	EXPECT_EQ(f.position(), 6);
	f.close();
}

TEST_F(BFileTest, ReadLines){
	BFile	f;
	BString	line;

	put(path("lines"), "one\ntwo\nlast");
	ASSERT_EQ(f.open(path("lines").c_str(), "r").getNumber(), 0);
	// readString returns the characters read, newline included. A last line without a newline
	// comes whole, and at end of file it returns 0 and leaves the previous text in place.
	EXPECT_EQ(f.readString(line), 4);
	EXPECT_EQ(line, BString("one\n"));
	EXPECT_EQ(f.readString(line), 4);
	EXPECT_EQ(line, BString("two\n"));
	EXPECT_EQ(f.readString(line), 4);
	EXPECT_EQ(line, BString("last"));
	EXPECT_EQ(f.readString(line), 0);
	EXPECT_EQ(line, BString("last"));
	EXPECT_NE(f.isEnd(), 0);

	char	buf[8];
	EXPECT_EQ(f.seek(0), 0);
	// The char-buffer form returns the buffer, here holding the first line again after seeking
	// back to 0.
	EXPECT_STREQ(f.readString(buf, sizeof(buf)), "one\n");
}

TEST_F(BFileTest, LongLineComesInPieces){
	BFile		f;
	BString		line;
	std::string	text(25000, 'x');

	put(path("long"), text + "\n");
	ASSERT_EQ(f.open(path("long").c_str(), "r").getNumber(), 0);
	// A 25000-character line comes in pieces of at most 10239 characters. Two full pieces are
	// followed by 25000 − 20478 = 4522 characters plus the newline, 4523.
	EXPECT_EQ(f.readString(line), 10239);
	EXPECT_EQ(f.readString(line), 10239);
	EXPECT_EQ(f.readString(line), 25000 - 2 * 10239 + 1);
	EXPECT_EQ(line.retStr()[line.len() - 1], '\n');
	EXPECT_EQ(f.readString(line), 0);
}

// Opening again closes (and so flushes) the stream held before.
TEST_F(BFileTest, ReopenClosesTheHeldStream){
	BFile	f;

	ASSERT_EQ(f.open(path("first").c_str(), "w").getNumber(), 0);
	f.write("kept", 4);
	// Opening the second file without closing first closes the first, so its buffered "kept" is on
	// disk, and the name now reports the second file.
	ASSERT_EQ(f.open(path("second").c_str(), "w").getNumber(), 0);
	EXPECT_EQ(contents(path("first")), "kept");
	EXPECT_EQ(f.fileName(), BString(path("second").c_str()));
}

TEST_F(BFileTest, OpenDescriptorAndStream){
	int	fd = ::open(path("fd").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
	BFile	f;

	ASSERT_GE(fd, 0);
	EXPECT_EQ(f.open(fd, "w").getNumber(), 0);
	EXPECT_EQ(f.fileName(), BString(""));
	EXPECT_EQ(f.write("fd!", 3), 3);
	EXPECT_EQ(f.close().getNumber(), 0);
	EXPECT_EQ(contents(path("fd")), "fd!");

	// An invalid descriptor gives -EBADF with plain strerror text, without the "Cannot open file"
	// prefix.
	BError	err = f.open(-1, "w");
	EXPECT_EQ(err.getNumber(), -EBADF);
	EXPECT_EQ(BString(err.getString()), BString(strerror(EBADF)));

	FILE*	s = fopen(path("stream").c_str(), "w");
	ASSERT_TRUE(s);
	// open(FILE*) takes over the stream: getFile returns it and close finishes it, so the test
	// never calls fclose on s.
	EXPECT_EQ(f.open(s).getNumber(), 0);
	EXPECT_EQ(f.getFile(), s);
	f.printf("adopted");
	EXPECT_EQ(f.close().getNumber(), 0);
	EXPECT_EQ(contents(path("stream")), "adopted");
}

// A full file system: buffered writes look complete, flush and close report it.
TEST_F(BFileTest, FullDiskIsReported){
	BFile	f;

	// Writes to /dev/full fail with ENOSPC; the test is skipped where the device is absent or not
	// writable.
	if(access("/dev/full", W_OK))
		KALTRION_SKIP_MISSING("/dev/full is not available");

	ASSERT_EQ(f.open("/dev/full", "w").getNumber(), 0);
	// The buffered write reports all 3 bytes. The failure appears only at flush, as -ENOSPC with
	// strerror text, and the stream's error flag stays set.
	EXPECT_EQ(f.write("abc", 3), 3);
	BError	err = f.flush();
	EXPECT_EQ(err.getNumber(), -ENOSPC);
	EXPECT_EQ(BString(err.getString()), BString(strerror(ENOSPC)));
	EXPECT_NE(f.isError(), 0);

	f.write("more", 4);
	// close still closes the stream after the failed flush and returns -ENOSPC for the pending
	// "more".
	err = f.close();
	EXPECT_EQ(err.getNumber(), -ENOSPC);
	EXPECT_FALSE(f.isOpen());

	// Unbuffered, the write itself comes back short.
	ASSERT_EQ(f.open("/dev/full", "w").getNumber(), 0);
	// With _IONBF each write goes straight to the device, so write returns 0 bytes instead of 3.
	EXPECT_EQ(f.setVBuf(0, _IONBF, 0), 0);
	EXPECT_EQ(f.write("abc", 3), 0);
	f.close();
}
