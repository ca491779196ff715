/*
 * Checks the table of verse counts per chapter and the functions that rely on it. The table's
 * totals and chosen rows are fixed first; then typed references are parsed, refused when the table
 * has no such chapter or verse, and stepped one verse forward or back. The last test walks each
 * book from end to end, so stepping and table must agree. The slots ending in _data supply rows
 * for the slot named like them, and an empty expected text stands for no result.
 */
#include "test_environment.h"

#include "scripture/book_completion.h"
#include "scripture/verse_navigation.h"

#include <numeric>

using namespace korvel;

class TestVerseNavigation : public QObject
{
    Q_OBJECT

private slots:
    void tableTotals();
    void tableRows_data();
    void tableRows();
    void parse_data();
    void parse();
    void next_data();
    void next();
    void previous_data();
    void previous();
    void steppingWalksEveryVerseOfEveryBook();
};

void TestVerseNavigation::tableTotals()
{
    int books = 0;
    int chapters = 0;
    int verses = 0;
    for (const QString &book : canonicalBooks()) {
        const auto counts = verseCounts(book);
        QVERIFY2(!counts.empty(), qPrintable(book));
        ++books;
        chapters += int(counts.size());
        verses += std::accumulate(counts.begin(), counts.end(), 0);
    }
    QCOMPARE(books, 66);
    QCOMPARE(chapters, 1189);
    // King James numbering has 31102 verses. Of the chapters listed in tableRows_data as departing
    // from it, four are one verse longer (1 Samuel 20, 1 Kings 22, 3 John 1, Revelation 12) and
    // six are one shorter (three in Matthew, three in Mark), so 31102 + 4 - 6 = 31100.
    QCOMPARE(verses, 31100);
    // Lookup by name takes the exact canonical spelling: the singular and the lower-case form find
    // nothing. Looser spellings are parseScriptureRef's work.
    QVERIFY(verseCounts(u"Psalm").empty());
    QVERIFY(verseCounts(u"john").empty());
    // Indexes run from 0 to 65; one past either end gives an empty result, not a read outside the
    // table.
    QVERIFY(verseCountsAt(66).empty());
    QVERIFY(verseCountsAt(-1).empty());
}

void TestVerseNavigation::tableRows_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("chapters");
    QTest::addColumn<int>("chapter");
    QTest::addColumn<int>("verses");

    QTest::newRow("Psalm 119") << "Psalms" << 150 << 119 << 176;
    QTest::newRow("Malachi 4") << "Malachi" << 4 << 4 << 6;
    QTest::newRow("Revelation 22") << "Revelation" << 22 << 22 << 21;
    QTest::newRow("Genesis 50") << "Genesis" << 50 << 50 << 26;
    QTest::newRow("Obadiah") << "Obadiah" << 1 << 1 << 21;
    QTest::newRow("Philemon") << "Philemon" << 1 << 1 << 25;
    QTest::newRow("2 John") << "2 John" << 1 << 1 << 13;
    QTest::newRow("Jude") << "Jude" << 1 << 1 << 25;
    // The chapters that depart from King James numbering.
    QTest::newRow("1 Samuel 20") << "1 Samuel" << 31 << 20 << 43;
    QTest::newRow("1 Kings 22") << "1 Kings" << 22 << 22 << 54;
    QTest::newRow("Matthew 2") << "Matthew" << 28 << 2 << 22;
    QTest::newRow("Matthew 22") << "Matthew" << 28 << 22 << 45;
    QTest::newRow("Matthew 26") << "Matthew" << 28 << 26 << 74;
    QTest::newRow("Mark 4") << "Mark" << 16 << 4 << 40;
    QTest::newRow("Mark 7") << "Mark" << 16 << 7 << 36;
    QTest::newRow("Mark 8") << "Mark" << 16 << 8 << 37;
    QTest::newRow("3 John") << "3 John" << 1 << 1 << 15;
    QTest::newRow("Revelation 12") << "Revelation" << 22 << 12 << 18;
}

void TestVerseNavigation::tableRows()
{
    QFETCH(QString, book);
    QFETCH(int, chapters);
    QFETCH(int, chapter);
    QFETCH(int, verses);

    const auto counts = verseCounts(book);
    QCOMPARE(int(counts.size()), chapters);
    // Chapters count from 1 and the stored counts from 0, so Psalm 119 is read at index 118. The
    // size check above ends the test first if the book has too few chapters for this index.
    QCOMPARE(int(counts[std::size_t(chapter - 1)]), verses);
    // Comparing addresses, not values, shows that lookup by position and lookup by name lead to
    // the same stored row.
    QCOMPARE(verseCountsAt(int(canonicalBooks().indexOf(book))).data(), counts.data());
}

void TestVerseNavigation::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("book"); // empty: not a reference
    QTest::addColumn<int>("chapter");
    QTest::addColumn<int>("verse");
    // Equal to verse when the text names a single verse, so a range and a single verse are read
    // the same way. In the rows that expect no reference the numbers are fillers that parse() does
    // not compare.
    QTest::addColumn<int>("endVerse");

    QTest::newRow("plain") << "John 3:16" << "John" << 3 << 16 << 16;
    QTest::newRow("lower case, loose spaces") << "  john   3 :  16 " << "John" << 3 << 16 << 16;
    QTest::newRow("tab and line break") << "\tJohn\n3:16\r\n" << "John" << 3 << 16 << 16;
    QTest::newRow("abbreviation") << "Jn 3:16" << "John" << 3 << 16 << 16;
    QTest::newRow("period and Roman prefix") << "II Kgs. 5:1" << "2 Kings" << 5 << 1 << 1;
    QTest::newRow("digit in book part") << "1 John 5:7" << "1 John" << 5 << 7 << 7;
    QTest::newRow("three-word book") << "Song of Solomon 2:1" << "Song of Solomon" << 2 << 1 << 1;
    QTest::newRow("song") << "song 2:1" << "Song of Solomon" << 2 << 1 << 1;
    QTest::newRow("bare 2") << "2 3:4" << "2 Samuel" << 3 << 4 << 4;
    QTest::newRow("leading zeros") << "John 03:016" << "John" << 3 << 16 << 16;
    QTest::newRow("hyphen range") << "John 3:16-18" << "John" << 3 << 16 << 18;
    QTest::newRow("en dash range") << "John 3:16\u201318" << "John" << 3 << 16 << 18;
    QTest::newRow("em dash range") << "John 3:16\u201418" << "John" << 3 << 16 << 18;
    QTest::newRow("spaced dash") << "John 3:16 \u2014 18" << "John" << 3 << 16 << 18;
    // A range may end where it starts, but not before it: 18-16 is refused further down.
    QTest::newRow("range of one") << "John 3:16-16" << "John" << 3 << 16 << 16;
    QTest::newRow("abbreviated range") << "Ps 23:1-4" << "Psalms" << 23 << 1 << 4;
    QTest::newRow("longest chapter end") << "Psalms 119:176" << "Psalms" << 119 << 176 << 176;
    QTest::newRow("short chapter table") << "3 John 1:15" << "3 John" << 1 << 15 << 15;
    QTest::newRow("1 Samuel 20:43") << "1 Samuel 20:43" << "1 Samuel" << 20 << 43 << 43;

    QTest::newRow("empty") << "" << "" << 0 << 0 << 0;
    QTest::newRow("blank") << " \t " << "" << 0 << 0 << 0;
    QTest::newRow("book only") << "John" << "" << 0 << 0 << 0;
    QTest::newRow("no verse") << "John 3" << "" << 0 << 0 << 0;
    QTest::newRow("no space before chapter") << "John3:16" << "" << 0 << 0 << 0;
    QTest::newRow("no colon") << "John 3 16" << "" << 0 << 0 << 0;
    QTest::newRow("end before start") << "John 3:18-16" << "" << 0 << 0 << 0;
    QTest::newRow("end past chapter") << "John 3:16-37" << "" << 0 << 0 << 0;
    QTest::newRow("across chapters") << "John 3:16-4:2" << "" << 0 << 0 << 0;
    QTest::newRow("dangling dash") << "John 3:16-" << "" << 0 << 0 << 0;
    QTest::newRow("trailing words") << "John 3:16 KJV" << "" << 0 << 0 << 0;
    QTest::newRow("verse past chapter") << "Psalms 119:177" << "" << 0 << 0 << 0;
    QTest::newRow("chapter past book") << "Psalms 151:1" << "" << 0 << 0 << 0;
    QTest::newRow("one-chapter book") << "Jude 2:1" << "" << 0 << 0 << 0;
    QTest::newRow("chapter 0") << "John 0:1" << "" << 0 << 0 << 0;
    QTest::newRow("verse 0") << "John 3:0" << "" << 0 << 0 << 0;
    // Verse 23 exists in King James numbering, but this table ends Matthew 2 at 22, and the table
    // decides.
    QTest::newRow("Matthew 2:23") << "Matthew 2:23" << "" << 0 << 0 << 0;
    QTest::newRow("unknown book") << "Hezekiah 1:1" << "" << 0 << 0 << 0;
    QTest::newRow("periods only") << ". . 1:1" << "" << 0 << 0 << 0;
    // Arabic-Indic digits spelling 3:16. Unicode counts them as digits, so a test such as
    // QChar::isDigit() would let them in; this row keeps them out.
    QTest::newRow("non-ASCII digits") << "John \u0663:\u0661\u0666" << "" << 0 << 0 << 0;
    QTest::newRow("huge chapter") << "John 99999999999999999999:1" << "" << 0 << 0 << 0;
    // This is 2^64 + 16, which would wrap round to verse 16 in 64 bits; the end verse in the next
    // row is 2^32 + 18 and would become 18 in 32 bits. Overflow must refuse the text, not yield a
    // plausible verse.
    QTest::newRow("huge verse") << "John 3:18446744073709551632" << "" << 0 << 0 << 0;
    QTest::newRow("huge end verse") << "John 3:16-4294967314" << "" << 0 << 0 << 0;
}

void TestVerseNavigation::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, book);
    QFETCH(int, chapter);
    QFETCH(int, verse);
    QFETCH(int, endVerse);

    const std::optional<ParsedScriptureRef> ref = parseScriptureRef(text);
    if (book.isEmpty()) {
        // The message reads the book only when there is one, since an empty optional must not be
        // dereferenced.
        QVERIFY2(!ref, ref ? qPrintable(ref->book) : "");
        return;
    }
    QVERIFY(ref);
    QCOMPARE(ref->book, book);
    QCOMPARE(ref->chapter, chapter);
    QCOMPARE(ref->verse, verse);
    QCOMPARE(ref->endVerse, endVerse);
}

void TestVerseNavigation::next_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::newRow("same chapter") << "John 3:16" << "John 3:17";
    QTest::newRow("canonical name") << "jn 3:16" << "John 3:17";
    QTest::newRow("range steps from its end") << "John 3:16-18" << "John 3:19";
    QTest::newRow("into next chapter") << "John 3:36" << "John 4:1";
    QTest::newRow("range ending a chapter") << "John 3:35-36" << "John 4:1";
    QTest::newRow("shortened chapter") << "Matthew 2:22" << "Matthew 3:1";
    QTest::newRow("lengthened chapter") << "1 Samuel 20:42" << "1 Samuel 20:43";
    // Stepping stays within the book: the last verse of Malachi does not lead on to Matthew, nor
    // that of Jude to Revelation.
    QTest::newRow("end of Malachi") << "Malachi 4:6" << "";
    QTest::newRow("end of Jude") << "Jude 1:25" << "";
    QTest::newRow("end of Revelation") << "Revelation 22:21" << "";
    QTest::newRow("not a reference") << "John 3" << "";
}

void TestVerseNavigation::next()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(nextVerseRef(text).value_or(QString()), expected);
}

void TestVerseNavigation::previous_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::newRow("same chapter") << "John 3:16" << "John 3:15";
    QTest::newRow("range steps from its start") << "John 3:16-18" << "John 3:15";
    QTest::newRow("into previous chapter") << "John 4:1" << "John 3:36";
    QTest::newRow("abbreviation") << "ps 23:1" << "Psalms 22:31";
    QTest::newRow("shortened chapter") << "Matthew 3:1" << "Matthew 2:22";
    QTest::newRow("Mark 5:1") << "Mark 5:1" << "Mark 4:40";
    QTest::newRow("Malachi 4:6") << "Malachi 4:6" << "Malachi 4:5";
    QTest::newRow("start of Genesis") << "Genesis 1:1" << "";
    QTest::newRow("start of Matthew") << "Matthew 1:1" << "";
    QTest::newRow("not a reference") << "Matthew 2:23" << "";
}

void TestVerseNavigation::previous()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(previousVerseRef(text).value_or(QString()), expected);
}

// Stepping must agree with the table everywhere, not only at the chapters tried above.
void TestVerseNavigation::steppingWalksEveryVerseOfEveryBook()
{
    for (const QString &book : canonicalBooks()) {
        const auto counts = verseCounts(book);
        const int total = std::accumulate(counts.begin(), counts.end(), 0);
        const QString first = book + QStringLiteral(" 1:1");
        const QString last = book + u' ' + QString::number(counts.size()) + u':'
                             + QString::number(counts.back());

        QString ref = first;
        int steps = 0;
        while (const std::optional<QString> next = nextVerseRef(ref)) {
            // Each step forward must be undone by a step back, also across a chapter break, as
            // with John 3:36 and 4:1.
            QCOMPARE(previousVerseRef(*next).value_or(QString()), ref);
            ref = *next;
            // A walk through total verses takes total - 1 steps: Jude, with 25 verses, takes 24.
            // Reaching total means that stepping repeats itself or leaves the book, and the check
            // ends a loop that might otherwise never stop.
            QVERIFY2(++steps < total, qPrintable(ref));
        }
        QCOMPARE(ref, last);
        // Ending at the last verse does not show that none was skipped on the way; the number of
        // steps is needed for that.
        QCOMPARE(steps, total - 1);
        QVERIFY(!previousVerseRef(first));
    }
}

KORVEL_TEST_CORE_MAIN(TestVerseNavigation)
#include "tst_verse_navigation.moc"
