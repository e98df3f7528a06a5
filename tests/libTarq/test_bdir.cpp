// BDir: reading a real directory with and without a pattern, sorting, errors,
// copies, entry status, and reads with different patterns in several threads.
#include "BDir.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

// Fixture giving each test a fresh directory under TMPDIR, or /tmp when that is unset or empty. It
// holds four five-byte files and a symlink "link" to a.csv. TearDown unlinks exactly those five
// names and ignores each result, so a test that deletes c.txt itself does no harm.
class BDirTest : public testing::Test {
protected:
	void SetUp() override {
		const char*	tmp = getenv("TMPDIR");
		// mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a writable
		// NUL-terminated buffer instead of using the std::string's storage.
		std::string	templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bdir_test_XXXXXX";
		std::vector<char>	buf(templ.begin(), templ.end());
		buf.push_back('\0');
		// A fatal failure here stops SetUp, and gtest then does not run the test body.
		ASSERT_NE(mkdtemp(buf.data()), nullptr);
		dir = buf.data();
		// "d.CSV" differs from the "*.csv" pattern only in case, so the pattern tests below show
		// that matching is case-sensitive.
		for(const char* name : { "b.csv", "a.csv", "c.txt", "d.CSV" })
			writeFile(name, "12345");
		// The link target is relative, so it resolves inside the test directory next to a.csv.
		ASSERT_EQ(symlink("a.csv", (dir + "/link").c_str()), 0);
	}
	void TearDown() override {
		for(const char* name : { "b.csv", "a.csv", "c.txt", "d.CSV", "link" })
			unlink((dir + "/" + name).c_str());
		rmdir(dir.c_str());
	}
	void writeFile(const char* name, const char* text){
		FILE*	f = fopen((dir + "/" + name).c_str(), "w");
		ASSERT_NE(f, nullptr);
		fputs(text, f);
		fclose(f);
	}
	// Walks the entries in the object's current order from start to isEnd and collects each
	// entryName; callers wrap the result in sorted() when no sort is set.
	static std::vector<std::string> names(const BDir& d){
		std::vector<std::string>	r;
		BIter				i;
		for(d.start(i); !d.isEnd(i); d.next(i))
			r.push_back(d.entryName(i).retStr());
		return r;
	}
	static std::vector<std::string> sorted(std::vector<std::string> v){
		std::sort(v.begin(), v.end());
		return v;
	}

	std::string	dir;
};

typedef std::vector<std::string>	Names;

TEST_F(BDirTest, ReadsEveryEntry){
	BDir	d(dir.c_str());

	EXPECT_FALSE(d.error());
	// Without a pattern "." and ".." are listed too. sorted() compares bytes, so "d.CSV" comes
	// after "c.txt".
	EXPECT_EQ(sorted(names(d)), Names({ ".", "..", "a.csv", "b.csv", "c.txt", "d.CSV", "link" }));
}

TEST_F(BDirTest, PatternAndSort){
	BDir	d;

	EXPECT_FALSE(d.open(dir.c_str()));
	// names() never calls read(), so setting the pattern alone is enough for the next walk to see
	// the filtered entries.
	d.setWild("*.csv");
	EXPECT_EQ(sorted(names(d)), Names({ "a.csv", "b.csv" }));
	// With setSort(1) the walk comes back in order without sorted(), and that order still holds
	// after each later pattern change.
	d.setSort(1);
	EXPECT_EQ(names(d), Names({ "a.csv", "b.csv" }));
	// An empty pattern matches every entry again, including "." and "..".
	d.setWild("");
	EXPECT_EQ(names(d), Names({ ".", "..", "a.csv", "b.csv", "c.txt", "d.CSV", "link" }));
	// A bracket set starting with "!" negates, so both "." and ".." are left out.
	d.setWild("[!.]*");
	EXPECT_EQ(names(d), Names({ "a.csv", "b.csv", "c.txt", "d.CSV", "link" }));
	d.setWild("*.none");
	// A pattern that matches nothing leaves zero entries, and a further read() still reports no
	// error.
	EXPECT_EQ(d.number(), 0u);
	EXPECT_FALSE(d.read());
}

TEST_F(BDirTest, MissingDirectory){
	// Constructing on a missing path does not throw; the error is kept in the object with number 1
	// and the system message as text.
	BDir	d((dir + "/missing").c_str());
	BError	e = d.error();

	EXPECT_EQ(e.getNumber(), 1);
	EXPECT_STREQ(e.str(), "No such file or directory");
	EXPECT_EQ(d.number(), 0u);

	BDir	ok(dir.c_str());
	// open() on a missing path returns its error and also drops the entries read before.
	EXPECT_EQ(ok.open((dir + "/missing").c_str()).getNumber(), 1);
	EXPECT_EQ(ok.number(), 0u);					// the old entries are gone
}

TEST_F(BDirTest, EntryStatus){
	BDir	d(dir.c_str());
	d.setSort(1);

	BIter	i;
	for(d.start(i); !d.isEnd(i); d.next(i)){
		BString		name = d.entryName(i);
		// Both status forms are fetched for every entry, so the sentinel checks below follow a
		// full walk.
		struct stat	st = d.entryStat(i);
		struct stat64	st64 = d.entryStat64(i);
		if(name == "a.csv"){
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(st.st_size, 5);
			EXPECT_EQ(st64.st_size, 5);
		}
		if(name == "link"){
			// The status is that of the link itself, not of a.csv it points to.
			EXPECT_TRUE(S_ISLNK(st.st_mode));			// not followed
			EXPECT_TRUE(S_ISLNK(st64.st_mode));
		}
		if(name == "."){
			EXPECT_TRUE(S_ISDIR(st.st_mode));
		}
	}

	// Stepping on from end() moves past the last entry, where the name reads as empty and the mode
	// as zero.
	BIter		sentinel = d.end();
	d.next(sentinel);
	EXPECT_EQ(d.entryName(sentinel), "");
	EXPECT_EQ(d.entryStat(sentinel).st_mode, 0u);

	// An entry whose file went away reads as all zero.
	BDir	gone(dir.c_str());
	// The one matching entry is still listed after its file is removed. Its status comes back
	// zero, not the 5 bytes the file had, so status is fetched when asked for, not kept from the
	// read.
	gone.setWild("c.txt");
	ASSERT_EQ(gone.number(), 1u);
	unlink((dir + "/c.txt").c_str());
	EXPECT_EQ(gone.entryStat(gone.begin()).st_size, 0);
	EXPECT_EQ(gone.entryStat(gone.begin()).st_mode, 0u);
}

// Copies hold records of their own: destroying both frees each once (ASan).
TEST_F(BDirTest, CopiesOwnTheirRecords){
	BDir*	d = new BDir(dir.c_str());
	d->setWild("*.csv");
	d->setSort(1);

	// A copy construction, an assignment and then a self-assignment through an alias; deleting the
	// original before the walks shows each copy keeps its own entries.
	BDir	copy(*d);
	BDir	assigned;
	assigned = *d;
	BDir&	same = assigned;
	assigned = same;
	delete d;

	EXPECT_EQ(names(copy), Names({ "a.csv", "b.csv" }));
	EXPECT_EQ(names(assigned), Names({ "a.csv", "b.csv" }));
	EXPECT_FALSE(copy.error());

	// clear() empties only the entries, so read() can rebuild the same sorted list.
	copy.clear();
	EXPECT_EQ(copy.number(), 0u);
	EXPECT_FALSE(copy.read());					// keeps directory, pattern and sort
	EXPECT_EQ(names(copy), Names({ "a.csv", "b.csv" }));
}

// Reads with different patterns in two threads at once each see their own
// pattern only.
TEST_F(BDirTest, PatternsInSeveralThreads){
	// Each thread owns its BDir and sets its own pattern 300 times. Any pattern from one thread
	// reaching another's read changes the list and fails the assert.
	auto	reader = [this](const char* pattern, Names want){
		BDir	d(dir.c_str());
		d.setSort(1);
		for(int n = 0; n < 300; n++){
			d.setWild(pattern);
			ASSERT_EQ(names(d), want) << pattern;
		}
	};
	std::thread	t1(reader, "*.csv", Names({ "a.csv", "b.csv" }));
	std::thread	t2(reader, "*.txt", Names({ "c.txt" }));
	// "d*" matches only d.CSV, not the dot entries.
	std::thread	t3(reader, "d*", Names({ "d.CSV" }));
	t1.join();
	t2.join();
	t3.join();
}
