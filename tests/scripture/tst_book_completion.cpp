/*
 * Checks how typed text becomes a book name, from the alias table up to the inline completion of a
 * reference field, by calling plain functions without a widget. A query is split into a book token
 * and a rest, the token is normalized and matched against the canonical list, and the first match
 * supplies the completion. The edit tests then check when that completion is written into the
 * field, when it is only shown as a ghost hint, and when a key accepts it. Most cases are table
 * rows; the last test replays typing and deleting, carrying the field length from one edit to the
 * next.
 */
#include "test_environment.h"

#include "scripture/book_completion.h"

#include <QSet>

using namespace korvel;

class TestBookCompletion : public QObject
{
    Q_OBJECT

private slots:
    void aliasTable();
    void aliasesRankFirst();
    void firstMatchAgreesWithList();
    void typedReference_data();
    void typedReference();
    void normalize_data();
    void normalize();
    void match_data();
    void match();
    void split_data();
    void split();
    void infer_data();
    void infer();
    void hintForEdit_data();
    void hintForEdit();
    void accept_data();
    void accept();
    void typingCompletesOnlyWhenOneBookFits();
};

void TestBookCompletion::aliasTable()
{
    const QStringList &books = canonicalBooks();
    QCOMPARE(books.size(), 66);
    QCOMPARE(books.first(), "Genesis");
    QCOMPARE(books.last(), "Revelation");
    // A set drops duplicates, so an equal size proves that no book is listed twice.
    QCOMPARE(QSet<QString>(books.begin(), books.end()).size(), 66);

    QSet<QString> aliases;
    QSet<QString> booksWithOwnName;
    for (const BookAlias &a : bookAliases()) {
        const QString alias(a.alias);
        // An alias listed twice could point to two books, and the one found would depend on table
        // order.
        QVERIFY2(!aliases.contains(alias), qPrintable(alias));
        aliases.insert(alias);
        QVERIFY2(books.contains(QString(a.book)), qPrintable(alias));
        // Aliases must look like normalized tokens, which are lower case and free of periods: "1st
        // Cor." becomes "1 cor". An alias written any other way would never be found.
        QCOMPARE(alias, alias.toLower());
        QVERIFY2(!alias.contains(u'.'), qPrintable(alias));
        // Collects the books whose full name is itself an alias, such as "genesis" for Genesis.
        // The count below requires this of all 66.
        if (alias == QString(a.book).toLower())
            booksWithOwnName.insert(QString(a.book));
    }
    QCOMPARE(booksWithOwnName.size(), 66);
}

// An alias names its book first, whatever else begins with the same letters.
void TestBookCompletion::aliasesRankFirst()
{
    for (const BookAlias &a : bookAliases()) {
        const QStringList matches = matchBooks(QString(a.alias));
        QVERIFY2(!matches.isEmpty(), a.alias.data());
        QCOMPARE(matches.first(), QString(a.book));
        // A full name such as "genesis" fits both as an alias and as a prefix of the book; the
        // list must still hold the book once.
        QCOMPARE(matches.count(QString(a.book)), 1);
    }
}

// The reference parser takes the short path; it must pick the same book as the list.
void TestBookCompletion::firstMatchAgreesWithList()
{
    // Blank and period-only tokens cover the case without a match; the others mix bare numbers,
    // Roman numerals, ordinals and spelled-out names.
    QStringList tokens = {"", " ", ". .", "1", "2", "3", "j", "jo", "ii jo", "i", "iii",
                          "1st cor", "3rd j", "song of songs", "first peter", "zz"};
    // Upper case and a closing period make each alias pass through normalization before it can
    // match.
    for (const BookAlias &a : bookAliases())
        tokens << QString(a.alias).toUpper() + u'.';
    for (const QString &book : canonicalBooks()) {
        // Adds every prefix of every book, for Genesis "G", "Ge" and on to the full name. Short
        // prefixes fit several books, where the two ways of choosing could part.
        for (qsizetype n = 1; n <= book.size(); ++n)
            tokens << book.left(n);
    }
    for (const QString &token : std::as_const(tokens)) {
        const QStringList matches = matchBooks(token);
        // firstMatchingBook() returns an index into canonicalBooks(), with -1 for no match: "gen"
        // gives 0 and "zz" gives -1.
        const int expected = matches.isEmpty() ? -1 : int(canonicalBooks().indexOf(matches.first()));
        QVERIFY2(firstMatchingBook(token) == expected, qPrintable(token));
    }
}

void TestBookCompletion::typedReference_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "John 3:16" << "John 3:16";
    // A control character is dropped without a space in its place, so the book and chapter close
    // up.
    QTest::newRow("NUL") << QStringLiteral("John\u00003:16") << "John3:16";
    // Only the escape character goes; the printable "[31m" after it stays as ordinary text.
    QTest::newRow("escape sequence") << "\x1b[31mJohn 3:16" << "[31mJohn 3:16";
    QTest::newRow("right-to-left override") << QStringLiteral("\u202EJohn 3:16\u202C") << "John 3:16";
    // Tab and line break each turn into a space, and the trailing one is not trimmed.
    QTest::newRow("pasted with a tab and line break") << "John\t3:16\n" << "John 3:16 ";
    QTest::newRow("accents stay") << QStringLiteral("Gen\u00E8se 1:1") << QStringLiteral("Gen\u00E8se 1:1");
}

void TestBookCompletion::typedReference()
{
    QFETCH(QString, typed);
    QTEST(typedReferenceText(typed), "expected");
}

void TestBookCompletion::normalize_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");

    // Lower case, no period and single spaces give "ii kings"; the leading "ii" then becomes 2.
    QTest::newRow("Roman two, spaces, period") << "  II  Kings.  " << "2 kings";
    QTest::newRow("ordinal and period") << "1st Cor." << "1 cor";
    // A Roman numeral is converted only when a name follows it. On its own, "i" may be the first
    // letter of a book such as Isaiah.
    QTest::newRow("lone i") << "I" << "i";
    QTest::newRow("lone ii") << "ii" << "ii";
    QTest::newRow("Roman three") << "III John" << "3 john";
    QTest::newRow("Roman one") << "i   sam" << "1 sam";
    QTest::newRow("four i") << "iiii john" << "iiii john";
    QTest::newRow("2nd") << "2nd  Peter" << "2 peter";
    QTest::newRow("3rd") << "3RD john" << "3 john";
    QTest::newRow("spelled ordinal kept") << "First Peter" << "first peter";
    // Taking out the period leaves a run of spaces, so spaces must be collapsed after periods are
    // removed, not before.
    QTest::newRow("period between spaces") << "1 . sam" << "1 sam";
    QTest::newRow("tab inside") << "song\tof  solomon" << "song of solomon";
    QTest::newRow("period-only") << " . " << "";
}

void TestBookCompletion::normalize()
{
    QFETCH(QString, token);
    QFETCH(QString, expected);
    QCOMPARE(normalizeBookToken(token), expected);
}

void TestBookCompletion::match_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("alias then prefix") << "phil" << QStringList{"Philippians", "Philemon"};
    // Books that fit equally keep the order of canonicalBooks(), not the alphabet, so Joshua comes
    // before Job.
    QTest::newRow("canonical order") << "jo"
                                     << QStringList{"Joshua", "Job", "Joel", "Jonah", "John"};
    // Spaces are ignored in the comparison: "1c" begins "1chronicles" and "1corinthians". One more
    // letter, "1co", rules out the first.
    QTest::newRow("without spaces") << "1c" << QStringList{"1 Chronicles", "1 Corinthians"};
    QTest::newRow("alias only") << "1co" << QStringList{"1 Corinthians"};
    QTest::newRow("Roman alias") << "ii sam" << QStringList{"2 Samuel"};
    // Normalization comes first: "ii jo" turns into "2 jo", which only 2 John begins with.
    QTest::newRow("Roman prefix") << "ii jo" << QStringList{"2 John"};
    QTest::newRow("ordinal and period") << "1st Cor." << QStringList{"1 Corinthians"};
    QTest::newRow("bare 1") << "1"
                            << QStringList{"1 Samuel", "1 Kings", "1 Chronicles",
                                           "1 Corinthians", "1 Thessalonians", "1 Timothy",
                                           "1 Peter", "1 John"};
    QTest::newRow("prefix of three") << "ma"
                                              << QStringList{"Malachi", "Matthew", "Mark"};
    QTest::newRow("alias not a prefix") << "jm" << QStringList{"James"};
    QTest::newRow("two-word alias") << "Song of Songs" << QStringList{"Song of Solomon"};
    QTest::newRow("prefix with spaces") << "song of" << QStringList{"Song of Solomon"};
    QTest::newRow("upper case") << "GEN." << QStringList{"Genesis"};
    // Normalization keeps spelled-out ordinals, so "first" never becomes 1 and nothing fits.
    QTest::newRow("spelled ordinal") << "first peter" << QStringList{};
    // Without spaces the book reads "songofsolomon", which does not begin with "songs".
    QTest::newRow("plural not a prefix") << "songs" << QStringList{};
    // An empty token is a prefix of every name, so it has to be turned away explicitly; blank and
    // period-only tokens normalize to the same thing.
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blank") << "   " << QStringList{};
    QTest::newRow("periods and spaces only") << ". ." << QStringList{};
    QTest::newRow("unknown") << "xyz" << QStringList{};
}

void TestBookCompletion::match()
{
    QFETCH(QString, token);
    QFETCH(QStringList, expected);
    QCOMPARE(matchBooks(token), expected);
}

void TestBookCompletion::split_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("bookToken");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("hasRest");
    QTest::addColumn<QString>("rest");

    QTest::newRow("leading spaces") << "  john 3:16" << "john" << " " << true << "3:16";
    // A space after the book already starts the rest, which is present but empty. Without that
    // space, as in the next row, there is no rest at all.
    QTest::newRow("trailing space") << "john " << "john" << " " << true << "";
    QTest::newRow("book only") << "john" << "john" << "" << false << "";
    // A leading number belongs to the book, so the split falls at the second space.
    QTest::newRow("digit in book") << "1 John 3" << "1 John" << " " << true << "3";
    QTest::newRow("numbered book only") << "1 John" << "1 John" << "" << false << "";
    QTest::newRow("separator kept as typed") << "gen \t 1:1" << "gen" << " \t " << true << "1:1";
    QTest::newRow("rest to the end") << "gen 1 2 x" << "gen" << " " << true << "1 2 x";
    QTest::newRow("bare digit") << "2" << "2" << "" << false << "";
    // With no name after it, the digit alone is the book and the space is the separator.
    QTest::newRow("digit then space") << "2 " << "2" << " " << true << "";
    QTest::newRow("empty") << "" << "" << "" << false << "";
    QTest::newRow("blank") << "   " << "" << "" << false << "";
}

void TestBookCompletion::split()
{
    QFETCH(QString, query);
    QFETCH(QString, bookToken);
    QFETCH(QString, separator);
    QFETCH(bool, hasRest);
    QFETCH(QString, rest);

    const ScriptureQuerySplit s = splitScriptureQuery(query);
    QCOMPARE(s.bookToken, bookToken);
    QCOMPARE(s.separator, separator);
    QCOMPARE(s.rest.has_value(), hasRest);
    // The rest may be read only when it is present; dereferencing an empty optional is undefined.
    if (hasRest)
        QCOMPARE(*s.rest, rest);
}

void TestBookCompletion::infer_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("completedText");

    // The first match supplies the completion even when several books fit. The suffix is what the
    // typed letters lack, and a space is added when no rest was typed.
    QTest::newRow("several books") << "jo" << true << false << "shua" << "Joshua ";
    // "gn" does not begin "Genesis", so no suffix can be drawn behind it, yet the completed text
    // still swaps in the full name and keeps the " 1".
    QTest::newRow("abbreviation") << "gn 1" << true << true << "" << "Genesis 1";
    QTest::newRow("already complete") << "Genesis 1" << true << true << "" << "Genesis 1";
    QTest::newRow("one letter") << "g" << true << false << "enesis" << "Genesis ";
    QTest::newRow("bare 3") << "3" << true << true << " John" << "3 John ";
    QTest::newRow("bare 1") << "1" << true << false << " Samuel" << "1 Samuel ";
    QTest::newRow("Roman not a prefix") << "ii jo" << true << true << "" << "2 John ";
    // The suffix is cut by the length of the typed token, whatever its case: three letters of
    // "Joshua" are covered and "hua" remains.
    QTest::newRow("case of the typed token") << "JOS" << true << true << "hua" << "Joshua ";
    // The separator is carried over as typed, both spaces included, and no further space is added.
    QTest::newRow("spacing kept") << "jo  3:16" << true << false << "shua" << "Joshua  3:16";
    QTest::newRow("trailing space kept") << "john " << true << true << "" << "John ";
    QTest::newRow("empty") << "" << false << false << "" << "";
    QTest::newRow("unknown") << "xyz" << false << false << "" << "";
    QTest::newRow("unknown with verse") << "xyz 3:16" << false << false << "" << "";
}

void TestBookCompletion::infer()
{
    QFETCH(QString, query);
    QFETCH(bool, exists);
    QFETCH(bool, unique);
    QFETCH(QString, suffix);
    QFETCH(QString, completedText);

    const std::optional<BookCompletion> c = inferBookCompletion(query);
    QCOMPARE(c.has_value(), exists);
    if (!exists)
        return;
    QCOMPARE(c->unique, unique);
    QCOMPARE(c->suffix, suffix);
    QCOMPARE(c->completedText, completedText);
}

void TestBookCompletion::hintForEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rememberedLength");
    QTest::addColumn<int>("anchor"); // -1: at the end of the text
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("replacement"); // empty: the field keeps its text
    QTest::addColumn<QString>("hint");

    QTest::newRow("several books: ghost") << "g" << 0 << -1 << -1 << "" << "enesis";
    QTest::newRow("one book: completed") << "ge" << 1 << -1 << -1 << "Genesis " << "";
    // Replacing a letter keeps the length equal, and that still counts as typing; only a shorter
    // text counts as deleting.
    QTest::newRow("same length counts as growth") << "ge" << 2 << -1 << -1 << "Genesis " << "";
    QTest::newRow("abbreviation completed") << "gn" << 1 << -1 << -1 << "Genesis " << "";
    QTest::newRow("bare 3") << "3" << 0 << -1 << -1 << "3 John " << "";
    QTest::newRow("bare 1") << "1" << 0 << -1 << -1 << "" << " Samuel";
    // The remembered 8 is the length of "Genesis " with its space. The text has shrunk, so it is
    // only hinted at; completing it would undo the deletion.
    QTest::newRow("deleting back: ghost only") << "Genes" << 8 << -1 << -1 << "" << "is";
    QTest::newRow("caret inside") << "ge" << 1 << 1 << 1 << "" << "nesis";
    // Both ends of the caret must be at the end of the text. Here the anchor is at 0, so the text
    // is selected and must not be replaced.
    QTest::newRow("selection to the end") << "ge" << 1 << 0 << -1 << "" << "nesis";
    // The caret forbids completing, and "gn" is no prefix of "Genesis", so there is no ghost to
    // show either.
    QTest::newRow("abbreviation, caret inside") << "gn" << 1 << 1 << 1 << "" << "";
    // The completed text equals what is in the field, so no replacement is reported.
    QTest::newRow("complete already") << "John " << 4 << -1 << -1 << "" << "";
    QTest::newRow("chapter typed") << "Genesis 1" << 8 << -1 << -1 << "" << "";
    QTest::newRow("unknown") << "xyz" << 2 << -1 << -1 << "" << "";
}

void TestBookCompletion::hintForEdit()
{
    QFETCH(QString, text);
    QFETCH(int, rememberedLength);
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, replacement);
    QFETCH(QString, hint);

    // -1 stands for the end of the text, so a row need not count its own letters.
    const FieldCaret caret{anchor < 0 ? text.size() : anchor,
                           position < 0 ? text.size() : position};
    const InlineHintUpdate update = inlineHintForEdit(text, rememberedLength, caret);
    QCOMPARE(update.replacement.value_or(QString()), replacement);
    QCOMPARE(update.hint, hint);
}

void TestBookCompletion::accept_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor"); // -1: at the end of the text
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("requireCaretAtEnd");
    QTest::addColumn<QString>("accepted"); // empty: not accepted

    QTest::newRow("tab completes first book") << "Genes" << -1 << -1 << false << "Genesis ";
    QTest::newRow("tab with caret inside") << "jo" << 1 << 1 << false << "Joshua ";
    // With the caret inside the text the right arrow is not taken as acceptance; Tab, in the row
    // above, accepts from the same place.
    QTest::newRow("right arrow with caret inside") << "jo" << 1 << 1 << true << "";
    QTest::newRow("right arrow at the end") << "jo" << -1 << -1 << true << "Joshua ";
    // Only the moving end of the selection counts here, while inlineHintForEdit() wants both ends
    // at the end. The next row has the ends swapped and is refused.
    QTest::newRow("right arrow, selection ending at the end") << "jo" << 0 << -1 << true
                                                               << "Joshua ";
    QTest::newRow("right arrow, selection from the end") << "jo" << -1 << 0 << true << "";
    // Only the book is rewritten; the separator, chapter and verse stay as typed.
    QTest::newRow("keeps chapter and verse") << "ii jo 1:3" << -1 << -1 << false
                                             << "2 John 1:3";
    QTest::newRow("nothing to complete") << "John " << -1 << -1 << false << "";
    QTest::newRow("unknown book") << "xyz" << -1 << -1 << false << "";
    QTest::newRow("empty") << "" << -1 << -1 << false << "";
}

void TestBookCompletion::accept()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(bool, requireCaretAtEnd);
    QFETCH(QString, accepted);

    const FieldCaret caret{anchor < 0 ? text.size() : anchor,
                           position < 0 ? text.size() : position};
    QCOMPARE(acceptInlineCompletion(text, caret, requireCaretAtEnd).value_or(QString()), accepted);
}

// The field as an operator types into it letter by letter.
void TestBookCompletion::typingCompletesOnlyWhenOneBookFits()
{
    QString field;
    QString hint;
    // The length of the field after the previous edit, which inlineHintForEdit() compares with the
    // new one to tell typing from deleting.
    qsizetype remembered = 0;
    const auto type = [&](const QString &keys) {
        for (QChar key : keys) {
            field += key;
            const InlineHintUpdate update =
                inlineHintForEdit(field, remembered, FieldCaret{field.size(), field.size()});
            if (update.replacement)
                field = *update.replacement;
            // Must be read after the replacement: "ge" becomes "Genesis ", so 8 is remembered and
            // not 2. With 2, the first deletion afterwards would pass for typing.
            remembered = field.size();
            hint = update.hint;
        }
    };

    type("g");
    QCOMPARE(field, "g");
    QCOMPARE(hint, "enesis");
    type("e");
    QCOMPARE(field, "Genesis ");
    QCOMPARE(hint, "");
    // The field already ends in a space, so the chapter follows directly, and the finished book is
    // not completed again.
    type("1:1");
    QCOMPARE(field, "Genesis 1:1");

    field = "Genesis ";
    remembered = field.size();
    // Deletes from 8 letters down to 5. The first step leaves "Genesis", which lacks only the
    // space; completing it there would put the space back and make the book impossible to erase.
    while (field.size() > 5) {
        field.chop(1);
        const InlineHintUpdate update =
            inlineHintForEdit(field, remembered, FieldCaret{field.size(), field.size()});
        QVERIFY(!update.replacement);
        remembered = field.size();
        hint = update.hint;
    }
    QCOMPARE(field, "Genes");
    QCOMPARE(hint, "is");
}

KORVEL_TEST_CORE_MAIN(TestBookCompletion)
#include "tst_book_completion.moc"
