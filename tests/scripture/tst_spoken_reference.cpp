/*
 * Checks how a phrase, as a speech recogniser writes it, becomes a canonical Bible reference. The
 * table of spoken book names is first held against the canonical book list; then heard phrases go
 * through parseSpokenReference and the result is compared as text, and finally two predicates say
 * whether a phrase names a passage that exists or one that does not. Each slot ending in _data
 * fills the rows that Qt Test hands, one by one, to the slot of the same name without that ending.
 */
#include "test_environment.h"

#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"

#include <QSet>

using namespace korvel;

class TestSpokenReference : public QObject
{
    Q_OBJECT

private slots:
    void spokenNamesCoverEveryBook();
    void parse_data();
    void parse();
    void possibleAndImpossiblePassages_data();
    void possibleAndImpossiblePassages();
};

// Each book put into covered has already been found in canonicalBooks(), so comparing sizes at the
// end is enough: with a canonical list free of duplicates, equal sizes mean that no book lacks a
// spoken name.
void TestSpokenReference::spokenNamesCoverEveryBook()
{
    const QStringList &books = canonicalBooks();
    QSet<QString> covered;
    QSet<QString> spoken;
    for (const SpokenBookName &name : spokenBookNames()) {
        const QString key(name.spoken);
        QVERIFY2(books.contains(QString(name.book)), qPrintable(key));
        QCOMPARE(key, key.toLower());
        // A spoken name may stand for one book only, or the answer would depend on which entry is
        // found first. Several names for the same book are allowed, since covered is a set.
        QVERIFY2(!spoken.contains(key), qPrintable(key));
        spoken.insert(key);
        covered.insert(QString(name.book));
    }
    QCOMPARE(covered.size(), books.size());
}

void TestSpokenReference::parse_data()
{
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QString>("expected"); // empty: none

    // Phrases and filler words.
    QTest::newRow("turn with me") << "Turn with me to John chapter 3, verse 16." << "John 3:16";
    QTest::newRow("open your bibles") << "please open your bibles to mark 4 3" << "Mark 4:3";
    QTest::newRow("book of") << "in the book of genesis chapter one verse one" << "Genesis 1:1";
    QTest::newRow("starting at") << "starting at john three sixteen" << "John 3:16";
    QTest::newRow("begin from") << "begin from romans 8 28" << "Romans 8:28";
    QTest::newRow("plural filler") << "John chapters 3 verses 16-18" << "John 3:16-18";
    QTest::newRow("en dash") << "John 3:16\u201318" << "John 3:16-18";
    QTest::newRow("words before numbers") << "john the gospel three sixteen" << "John 3:16";
    QTest::newRow("at kept inside words") << "acts two four" << "Acts 2:4";
    QTest::newRow("upper case") << "JOHN 3 16" << "John 3:16";
    QTest::newRow("no book in phrase") << "open your bible to genesis one" << "";

    // Number words.
    QTest::newRow("through") << "john three sixteen through eighteen" << "John 3:16-18";
    QTest::newRow("tens and units as one") << "romans eight twenty eight" << "Romans 8:28";
    // Tens and units join only if a chapter and a verse remain. Here 23 would be the single
    // number, so the pair splits into 20 and 3; in the next row the extra "one" lets 23 stand as
    // the chapter, and after "romans eight" above, 28 can be the verse.
    QTest::newRow("tens and units alone") << "psalm twenty three" << "Psalms 20:3";
    QTest::newRow("tens and units before more") << "psalm twenty three one" << "Psalms 23:1";
    QTest::newRow("two pairs") << "john twenty one twenty five" << "John 21:25";
    QTest::newRow("hundreds, chapter and verse") << "psalm one hundred nineteen verse one hundred five"
                                                 << "Psalms 119:105";
    QTest::newRow("hundred and") << "psalm one hundred and three verse two" << "Psalms 103:2";
    QTest::newRow("hundred alone") << "psalm hundred nineteen one" << "Psalms 119:1";
    // A number built on a hundred is not split to win a verse: this is 121 and nothing else, so
    // there is no reference, unlike "psalm twenty three".
    QTest::newRow("hundred, tens and units are one") << "psalm one hundred twenty one" << "";
    QTest::newRow("verse gone, a hundred and three") << "psalm one hundred verse three" << "";
    QTest::newRow("digit multiplier") << "psalm 1 hundred fifty 6" << "Psalms 150:6";
    // Digits do not add to a hundred as number words do. 50 starts a new number and becomes the
    // verse, and 6 is dropped because a range cannot end before 50; in the row above, the word
    // fifty makes 150.
    QTest::newRow("digits are no remainder") << "psalm 1 hundred 50 6" << "Psalms 100:50";
    QTest::newRow("hundred then tens and units") << "psalm one hundred thirty nine verse twenty three"
                                                 << "Psalms 139:23";
    QTest::newRow("hundred keeps the pair before it") << "psalm twenty three one hundred" << "Psalms 23:100";
    QTest::newRow("teens after a hundred") << "psalm one hundred nineteen eleven" << "Psalms 119:11";
    // The word twenty does not multiply the hundred. It stands as the chapter, and hundred begins
    // a number of its own, 100 + 1 = 101. Parsing does not ask whether the psalm has that many
    // verses.
    QTest::newRow("hundred is no multiplier") << "psalm twenty hundred one" << "Psalms 20:101";
    QTest::newRow("zero word skipped") << "john three zero" << "";
    QTest::newRow("oh skipped") << "john oh three sixteen" << "John 3:16";
    QTest::newRow("zero digit kept") << "john 3 0" << "John 3:0";
    // The numbers are 3, 16, 3 and 18. The third is not greater than 16, so it makes no range, and
    // 18 is not taken in its place.
    QTest::newRow("third not greater") << "John 3:16 to 3:18" << "John 3:16";
    QTest::newRow("at most three numbers") << "john 3 16 18 20" << "John 3:16-18";
    QTest::newRow("one number") << "iii john two" << "";
    QTest::newRow("huge digits skipped") << "john 12345678901234567890 3 16" << "John 3:16";

    // Book names.
    QTest::newRow("ordinal word") << "first Corinthians thirteen four through seven"
                                  << "1 Corinthians 13:4-7";
    QTest::newRow("first john") << "first john one nine" << "1 John 1:9";
    QTest::newRow("digit ordinal") << "2 Kings 5:1" << "2 Kings 5:1";
    QTest::newRow("Roman ordinal") << "ii kings five one" << "2 Kings 5:1";
    QTest::newRow("number word ordinal") << "two kings five one" << "2 Kings 5:1";
    QTest::newRow("Roman one") << "i samuel 17 45" << "1 Samuel 17:45";
    QTest::newRow("1st not rewritten") << "1st john three sixteen" << "John 3:16";
    QTest::newRow("no third peter") << "third peter one one" << "";
    // From here on, words that sound like numbers count as such only where the place calls for
    // one: free is 3 before a book that has a third letter but not before Romans, and far is four
    // after twenty, giving 24, yet not after two.
    QTest::newRow("free before a numbered book") << "free john one two" << "3 John 1:2";
    QTest::newRow("free before another book") << "set free romans eight one" << "Romans 8:1";
    QTest::newRow("won right after the book") << "john won nine" << "John 1:9";
    QTest::newRow("want after a number") << "genesis three want" << "Genesis 3:1";
    QTest::newRow("op after the verse") << "mark four verse op" << "Mark 4:1";
    QTest::newRow("want where no number is due") << "john three i want two" << "John 3:2";
    QTest::newRow("won alone is no number") << "christ won john" << "";
    QTest::newRow("far after a tens word") << "proverbs one sixteen through twenty far" << "Proverbs 1:16-24";
    QTest::newRow("far after a units word") << "zechariah two far" << "";
    QTest::newRow("song of songs") << "song of songs two one" << "Song of Solomon 2:1";
    QTest::newRow("revelations") << "revelations twenty one four" << "Revelation 21:4";
    QTest::newRow("ecclesiastics") << "ecclesiastics three one" << "Ecclesiastes 3:1";
    QTest::newRow("repeated book") << "john john three sixteen" << "John 3:16";
    QTest::newRow("later mention wins") << "john three sixteen and romans eight twenty eight"
                                        << "Romans 8:28";
    // A later book replaces an earlier reference only if numbers follow it.
    QTest::newRow("later mention without numbers") << "john 3 16 and mark" << "John 3:16";
    QTest::newRow("book at the very start") << "genesis 1 1" << "Genesis 1:1";
    QTest::newRow("book at the very end") << "we read from philemon" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("no book") << "the lord is my shepherd" << "";
}

void TestSpokenReference::parse()
{
    QFETCH(QString, heard);
    QFETCH(QString, expected);
    QCOMPARE(parseSpokenReference(heard).value_or(QString()), expected);
}

// What the recogniser trades its best reading for: only a passage the Bible has, and only
// when the best names one it does not have.
void TestSpokenReference::possibleAndImpossiblePassages_data()
{
    QTest::addColumn<QString>("heard");
    QTest::addColumn<bool>("possible");
    // Not the opposite of possible: both are false when the phrase names no chapter and verse at
    // all, as with "hebrews eleven".
    QTest::addColumn<bool>("impossible");

    QTest::newRow("a passage the Bible has") << "john three sixteen" << true << false;
    QTest::newRow("a psalm past a hundred") << "psalm one hundred nineteen verse one hundred five" << true << false;
    QTest::newRow("a chapter's last verse") << "jude one twenty five" << true << false;
    QTest::newRow("no such chapter") << "micah chapter twelve verse three" << false << true;
    QTest::newRow("no such verse") << "jeremiah fifteen thirty seven" << false << true;
    // Verse 20 exists, but Jude's only chapter ends at 25, so the range as a whole is impossible.
    QTest::newRow("a range past the chapter") << "jude one twenty through thirty" << false << true;
    QTest::newRow("a chapter named alone") << "hebrews eleven" << false << false;
    QTest::newRow("one number, no book") << "twelve disciples went out" << false << false;
    QTest::newRow("no numbers") << "the lord is my shepherd" << false << false;
    QTest::newRow("nothing heard") << "" << false << false;
}

void TestSpokenReference::possibleAndImpossiblePassages()
{
    QFETCH(QString, heard);
    QFETCH(bool, possible);
    QFETCH(bool, impossible);
    QCOMPARE(namesPossiblePassage(heard), possible);
    QCOMPARE(namesImpossiblePassage(heard), impossible);
}

KORVEL_TEST_CORE_MAIN(TestSpokenReference)
#include "tst_spoken_reference.moc"
