// BString with its Qt conversions (the build switch BSTRING_QT): a Qt string
// becomes a BString through its Latin-1 form, a BString a Qt string through
// Qt's conversion of a NUL-terminated text (read as UTF-8).
#include "BString.h"
#include "TestSkip.h"
#include <gtest/gtest.h>

#ifdef BSTRING_QT
#include <QString>

TEST(BStringQt, FromQtStringIsLatin1){
	QString	q = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e");	// five characters
	BString	b(q);

	EXPECT_EQ(b.len(), 5);
	EXPECT_STREQ(b.retStr(), "Gr\xfc\xdf" "e");

	BString	a("old");
	a = QString("new text");
	EXPECT_EQ(a, "new text");
	a = QString();
	EXPECT_EQ(a.len(), 0);
}

TEST(BStringQt, ToQtStringReadsUtf8){
	BString	b("\xc3\xa4" "b");
	QString	q(b);					// through the conversion to char const*

	EXPECT_EQ(q, QString::fromUtf8("\xc3\xa4" "b"));
	EXPECT_EQ(q.length(), 2);
	EXPECT_TRUE(QString(BString()).isEmpty());
}
#else
TEST(BStringQt, NeedsQt){
	KALTRION_SKIP_MISSING("Qt 5 Core not found: the Qt conversions are not built");
}
#endif
