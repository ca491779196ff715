/*
 * Runs written sentences through spokenFromWritten and then hands its actual output to
 * parseSpokenReference, checking both results against a table. Each row holds the input, the exact
 * words expected in between and the final reference, so the two conversions are tested as the
 * chain they form. Rows with an empty reference guard the other side: ordinary numbers, or a
 * chapter named alone, must not turn into a reference.
 */
#include "test_environment.h"

#include "scripture/spoken_reference.h"
#include "scripture/written_reference.h"

using namespace korvel;

class TestWrittenReference : public QObject
{
    Q_OBJECT

private slots:
    // As whisper writes a reference, the words a reader says, and what the spoken rules
    // make of them.
    void writtenToSpoken_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("reference"); // empty: none

        QTest::newRow("sentence stop") << "Isaiah 53:5." << "isaiah fifty three five" << "Isaiah 53:5";
        QTest::newRow("numbered book") << "1 John 1:9" << "one john one nine" << "1 John 1:9";
        QTest::newRow("numbered book, ordinal") << "1st John 1:9" << "first john one nine" << "1 John 1:9";
        // The range dash becomes "through", and the parser gives the book back as "Psalms"
        // whichever form was written.
        QTest::newRow("psalm past a hundred, a range")
            << "Psalm 119:105-112" << "psalm one hundred nineteen one hundred five through one hundred twelve"
            << "Psalms 119:105-112";
        // whisper's way with a psalm past a hundred, written as it was said.
        QTest::newRow("a hundred and a dash") << "Psalm 100-21, verse 1." << "psalm one hundred twenty one verse one"
                                               << "Psalms 121:1";
        // The hundred and what follows it are added, in chapter and verse alike: 100 and 19 give
        // 119, 100 and 5 give 105.
        QTest::newRow("a hundred and a comma")
            << "Psalm 100, 19 verse 100, 5." << "psalm one hundred nineteen verse one hundred five" << "Psalms 119:105";
        QTest::newRow("a hundred and a slash") << "Psalm 100/19, verse 100/5" << "psalm one hundred nineteen verse one hundred five"
                                               << "Psalms 119:105";
        // The counterpart to the rows above: 105 already has its own hundred, so this dash is a
        // real range and must not be added up to 205.
        QTest::newRow("a range from a hundred") << "Psalm 119:100-105" << "psalm one hundred nineteen 100 through one hundred five"
                                                << "Psalms 119:100-105";
        // ... and a chapter and verse said without a pause, run together.
        QTest::newRow("run together") << "John 316" << "john three sixteen" << "John 3:16";
        // 1512 splits into 15 and 12, where 316 above splits after its first digit. The comma
        // after the book does not break the link.
        QTest::newRow("run together, four digits") << "We are reading today from Deuteronomy, 1512."
                                                    << "we are reading today from deuteronomy fifteen twelve"
                                                    << "Deuteronomy 15:12";
        // The range belongs to the split-off verse: 227 gives 2 and 27, then "through 32" extends
        // verse 27.
        QTest::newRow("run together, then a range") << "1 Samuel 227 through 32"
                                                     << "one samuel two twenty seven through thirty two"
                                                     << "1 Samuel 2:27-32";
        // 119 is a chapter that Psalms has, so it must not be split into 1:19.
        QTest::newRow("a psalm past a hundred is one") << "Psalm 119" << "psalm one hundred nineteen" << "";
        QTest::newRow("not after a book") << "In 2024, 1500 people came." << "in 2024 1500 people came" << "";
        QTest::newRow("en dash range") << "John 3:16\u201318" << "john three sixteen through eighteen" << "John 3:16-18";
        // Said as words these numbers would run into the verse after them.
        QTest::newRow("a round hundred") << "Psalm 100:4" << "psalm 100 four" << "Psalms 100:4";
        // In words this would be "one hundred twenty one", which reads as 121, so 120 stays in
        // digits.
        QTest::newRow("a round ten past a hundred") << "Psalm 120:1" << "psalm 120 one" << "Psalms 120:1";
        QTest::newRow("a round ten, then a range") << "Psalm 20:3-5" << "psalm 20 three through five" << "Psalms 20:3-5";
        // The order changes as well: the chapter stands before the book in the input and after it
        // in the output.
        QTest::newRow("ordinal chapter before the book")
            << "the 3rd chapter of John, verse 16" << "john chapter three verse sixteen" << "John 3:16";
        QTest::newRow("ordinal word chapter before a numbered book")
            << "In the thirteenth chapter of 1st Corinthians, verses 4 through 7"
            << "in first corinthians chapter thirteen verses four through seven" << "1 Corinthians 13:4-7";
        QTest::newRow("chapter and verse in words")
            << "Romans chapter 8, verse 28, says" << "romans chapter eight verse twenty eight says" << "Romans 8:28";
        QTest::newRow("inside a sermon sentence")
            << "And as Paul says in Romans 12:2, do not be conformed to this world."
            << "and as paul says in romans twelve two do not be conformed to this world" << "Romans 12:2";
        // Words alone would read "twenty three" as chapter 20, verse 3.
        QTest::newRow("a chapter named alone stays one number") << "Psalm 23 is a comfort." << "psalm 23 is a comfort" << "";
        QTest::newRow("a chapter and verse, the first a compound") << "Psalm 23:1" << "psalm twenty three one" << "Psalms 23:1";
        QTest::newRow("apostrophes") << "Let\u2019s read Mark 4:3." << "let's read mark four three" << "Mark 4:3";
        QTest::newRow("words pass unchanged") << "john three sixteen" << "john three sixteen" << "John 3:16";
        QTest::newRow("no reference") << "Good morning, church!" << "good morning church" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void writtenToSpoken()
    {
        QFETCH(QString, written);
        QFETCH(QString, spoken);
        QFETCH(QString, reference);
        const QString said = spokenFromWritten(written);
        // QCOMPARE leaves the test on a mismatch, so wrong wording is reported itself, not as the
        // wrong reference it would lead to.
        QCOMPARE(said, spoken);
        // value_or turns "no reference" into the empty string that the table uses for it.
        QCOMPARE(parseSpokenReference(said).value_or(QString()), reference);
    }
};

// The .moc include below is needed because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code from there.
KORVEL_TEST_MAIN(TestWrittenReference)
#include "tst_written_reference.moc"
