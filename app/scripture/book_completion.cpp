/*
 * Turns a typed book abbreviation into one of 66 canonical book names, and supplies the inline
 * completion for a scripture reference field. The book names and aliases are compiled once into a
 * lookup table that the matching code shares and never changes afterwards. A query is first split
 * into book part, separator and rest; the book part is normalised, looked up as an alias and then
 * compared as a prefix, which gives book positions with the best first. From the first position
 * comes the completed text, and from the number of positions whether the completion is unique. The
 * edit and accept functions at the end use that result to choose between replacing the text,
 * showing a ghost suffix and doing nothing.
 */
#include "scripture/book_completion.h"

#include <QHash>

#include <array>

namespace korvel {

namespace {

// The position in this array is the book number used throughout: in the alias table, in the match
// results and in what firstMatchingBook returns. Reordering it changes those numbers and also the
// order in which prefix matches are offered. The spellings must agree exactly with the book column
// of the aliases.
constexpr std::array<const char *, 66> kBookNames = {
    "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth",
    "1 Samuel", "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra",
    "Nehemiah", "Esther", "Job", "Psalms", "Proverbs", "Ecclesiastes", "Song of Solomon",
    "Isaiah", "Jeremiah", "Lamentations", "Ezekiel", "Daniel", "Hosea", "Joel", "Amos",
    "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk", "Zephaniah", "Haggai", "Zechariah",
    "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans", "1 Corinthians",
    "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians",
    "1 Thessalonians", "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon",
    "Hebrews", "James", "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude",
    "Revelation",
};

// Keys are compared with normalised tokens, so they must be lower case, without periods and with
// single spaces. A key without spaces also serves spaced input: "1 Sam." normalises to "1 sam",
// which is not listed, but its compact form "1sam" is. An alias decides the best match where a
// prefix is ambiguous: "phil" puts Philippians ahead of Philemon.
constexpr BookAlias kAliases[] = {
    {QLatin1String("gen"), QLatin1String("Genesis")},
    {QLatin1String("gn"), QLatin1String("Genesis")},
    {QLatin1String("ge"), QLatin1String("Genesis")},
    {QLatin1String("genesis"), QLatin1String("Genesis")},
    {QLatin1String("ex"), QLatin1String("Exodus")},
    {QLatin1String("exo"), QLatin1String("Exodus")},
    {QLatin1String("exod"), QLatin1String("Exodus")},
    {QLatin1String("exodus"), QLatin1String("Exodus")},
    {QLatin1String("lev"), QLatin1String("Leviticus")},
    {QLatin1String("le"), QLatin1String("Leviticus")},
    {QLatin1String("lv"), QLatin1String("Leviticus")},
    {QLatin1String("leviticus"), QLatin1String("Leviticus")},
    {QLatin1String("num"), QLatin1String("Numbers")},
    {QLatin1String("nu"), QLatin1String("Numbers")},
    {QLatin1String("nm"), QLatin1String("Numbers")},
    {QLatin1String("numbers"), QLatin1String("Numbers")},
    {QLatin1String("deut"), QLatin1String("Deuteronomy")},
    {QLatin1String("dt"), QLatin1String("Deuteronomy")},
    {QLatin1String("de"), QLatin1String("Deuteronomy")},
    {QLatin1String("deuteronomy"), QLatin1String("Deuteronomy")},
    {QLatin1String("josh"), QLatin1String("Joshua")},
    {QLatin1String("jos"), QLatin1String("Joshua")},
    {QLatin1String("joshua"), QLatin1String("Joshua")},
    {QLatin1String("judg"), QLatin1String("Judges")},
    {QLatin1String("jdg"), QLatin1String("Judges")},
    {QLatin1String("jg"), QLatin1String("Judges")},
    {QLatin1String("judges"), QLatin1String("Judges")},
    {QLatin1String("ruth"), QLatin1String("Ruth")},
    {QLatin1String("ru"), QLatin1String("Ruth")},
    {QLatin1String("1sam"), QLatin1String("1 Samuel")},
    {QLatin1String("1 samuel"), QLatin1String("1 Samuel")},
    {QLatin1String("1sa"), QLatin1String("1 Samuel")},
    {QLatin1String("2sam"), QLatin1String("2 Samuel")},
    {QLatin1String("2 samuel"), QLatin1String("2 Samuel")},
    {QLatin1String("2sa"), QLatin1String("2 Samuel")},
    {QLatin1String("1kgs"), QLatin1String("1 Kings")},
    {QLatin1String("1 kings"), QLatin1String("1 Kings")},
    {QLatin1String("1ki"), QLatin1String("1 Kings")},
    {QLatin1String("2kgs"), QLatin1String("2 Kings")},
    {QLatin1String("2 kings"), QLatin1String("2 Kings")},
    {QLatin1String("2ki"), QLatin1String("2 Kings")},
    {QLatin1String("1chr"), QLatin1String("1 Chronicles")},
    {QLatin1String("1 chronicles"), QLatin1String("1 Chronicles")},
    {QLatin1String("1ch"), QLatin1String("1 Chronicles")},
    {QLatin1String("2chr"), QLatin1String("2 Chronicles")},
    {QLatin1String("2 chronicles"), QLatin1String("2 Chronicles")},
    {QLatin1String("2ch"), QLatin1String("2 Chronicles")},
    {QLatin1String("ezra"), QLatin1String("Ezra")},
    {QLatin1String("ezr"), QLatin1String("Ezra")},
    {QLatin1String("neh"), QLatin1String("Nehemiah")},
    {QLatin1String("ne"), QLatin1String("Nehemiah")},
    {QLatin1String("nehemiah"), QLatin1String("Nehemiah")},
    {QLatin1String("esth"), QLatin1String("Esther")},
    {QLatin1String("est"), QLatin1String("Esther")},
    {QLatin1String("esther"), QLatin1String("Esther")},
    {QLatin1String("job"), QLatin1String("Job")},
    {QLatin1String("ps"), QLatin1String("Psalms")},
    {QLatin1String("psa"), QLatin1String("Psalms")},
    {QLatin1String("psalm"), QLatin1String("Psalms")},
    {QLatin1String("psalms"), QLatin1String("Psalms")},
    {QLatin1String("prov"), QLatin1String("Proverbs")},
    {QLatin1String("pr"), QLatin1String("Proverbs")},
    {QLatin1String("prv"), QLatin1String("Proverbs")},
    {QLatin1String("proverbs"), QLatin1String("Proverbs")},
    {QLatin1String("eccl"), QLatin1String("Ecclesiastes")},
    {QLatin1String("ecc"), QLatin1String("Ecclesiastes")},
    {QLatin1String("ec"), QLatin1String("Ecclesiastes")},
    {QLatin1String("ecclesiastes"), QLatin1String("Ecclesiastes")},
    {QLatin1String("song"), QLatin1String("Song of Solomon")},
    {QLatin1String("sos"), QLatin1String("Song of Solomon")},
    {QLatin1String("ss"), QLatin1String("Song of Solomon")},
    {QLatin1String("song of solomon"), QLatin1String("Song of Solomon")},
    {QLatin1String("song of songs"), QLatin1String("Song of Solomon")},
    {QLatin1String("isa"), QLatin1String("Isaiah")},
    {QLatin1String("is"), QLatin1String("Isaiah")},
    {QLatin1String("isaiah"), QLatin1String("Isaiah")},
    {QLatin1String("jer"), QLatin1String("Jeremiah")},
    {QLatin1String("je"), QLatin1String("Jeremiah")},
    {QLatin1String("jeremiah"), QLatin1String("Jeremiah")},
    {QLatin1String("lam"), QLatin1String("Lamentations")},
    {QLatin1String("la"), QLatin1String("Lamentations")},
    {QLatin1String("lamentations"), QLatin1String("Lamentations")},
    {QLatin1String("ezek"), QLatin1String("Ezekiel")},
    {QLatin1String("eze"), QLatin1String("Ezekiel")},
    {QLatin1String("ezk"), QLatin1String("Ezekiel")},
    {QLatin1String("ezekiel"), QLatin1String("Ezekiel")},
    {QLatin1String("dan"), QLatin1String("Daniel")},
    {QLatin1String("da"), QLatin1String("Daniel")},
    {QLatin1String("dn"), QLatin1String("Daniel")},
    {QLatin1String("daniel"), QLatin1String("Daniel")},
    {QLatin1String("hos"), QLatin1String("Hosea")},
    {QLatin1String("ho"), QLatin1String("Hosea")},
    {QLatin1String("hosea"), QLatin1String("Hosea")},
    {QLatin1String("joel"), QLatin1String("Joel")},
    {QLatin1String("jl"), QLatin1String("Joel")},
    {QLatin1String("amos"), QLatin1String("Amos")},
    {QLatin1String("am"), QLatin1String("Amos")},
    {QLatin1String("obad"), QLatin1String("Obadiah")},
    {QLatin1String("ob"), QLatin1String("Obadiah")},
    {QLatin1String("obadiah"), QLatin1String("Obadiah")},
    {QLatin1String("jonah"), QLatin1String("Jonah")},
    {QLatin1String("jon"), QLatin1String("Jonah")},
    {QLatin1String("jnh"), QLatin1String("Jonah")},
    {QLatin1String("mic"), QLatin1String("Micah")},
    {QLatin1String("mi"), QLatin1String("Micah")},
    {QLatin1String("micah"), QLatin1String("Micah")},
    {QLatin1String("nah"), QLatin1String("Nahum")},
    {QLatin1String("na"), QLatin1String("Nahum")},
    {QLatin1String("nahum"), QLatin1String("Nahum")},
    {QLatin1String("hab"), QLatin1String("Habakkuk")},
    {QLatin1String("habakkuk"), QLatin1String("Habakkuk")},
    {QLatin1String("zeph"), QLatin1String("Zephaniah")},
    {QLatin1String("zep"), QLatin1String("Zephaniah")},
    {QLatin1String("zephaniah"), QLatin1String("Zephaniah")},
    {QLatin1String("hag"), QLatin1String("Haggai")},
    {QLatin1String("haggai"), QLatin1String("Haggai")},
    {QLatin1String("zech"), QLatin1String("Zechariah")},
    {QLatin1String("zec"), QLatin1String("Zechariah")},
    {QLatin1String("zechariah"), QLatin1String("Zechariah")},
    {QLatin1String("mal"), QLatin1String("Malachi")},
    {QLatin1String("malachi"), QLatin1String("Malachi")},
    {QLatin1String("matt"), QLatin1String("Matthew")},
    {QLatin1String("mt"), QLatin1String("Matthew")},
    {QLatin1String("mat"), QLatin1String("Matthew")},
    {QLatin1String("matthew"), QLatin1String("Matthew")},
    {QLatin1String("mark"), QLatin1String("Mark")},
    {QLatin1String("mk"), QLatin1String("Mark")},
    {QLatin1String("mr"), QLatin1String("Mark")},
    {QLatin1String("luke"), QLatin1String("Luke")},
    {QLatin1String("lk"), QLatin1String("Luke")},
    {QLatin1String("lu"), QLatin1String("Luke")},
    {QLatin1String("john"), QLatin1String("John")},
    {QLatin1String("jn"), QLatin1String("John")},
    {QLatin1String("joh"), QLatin1String("John")},
    {QLatin1String("acts"), QLatin1String("Acts")},
    {QLatin1String("ac"), QLatin1String("Acts")},
    {QLatin1String("rom"), QLatin1String("Romans")},
    {QLatin1String("ro"), QLatin1String("Romans")},
    {QLatin1String("romans"), QLatin1String("Romans")},
    {QLatin1String("1cor"), QLatin1String("1 Corinthians")},
    {QLatin1String("1 corinthians"), QLatin1String("1 Corinthians")},
    {QLatin1String("1co"), QLatin1String("1 Corinthians")},
    {QLatin1String("2cor"), QLatin1String("2 Corinthians")},
    {QLatin1String("2 corinthians"), QLatin1String("2 Corinthians")},
    {QLatin1String("2co"), QLatin1String("2 Corinthians")},
    {QLatin1String("gal"), QLatin1String("Galatians")},
    {QLatin1String("ga"), QLatin1String("Galatians")},
    {QLatin1String("galatians"), QLatin1String("Galatians")},
    {QLatin1String("eph"), QLatin1String("Ephesians")},
    {QLatin1String("ephesians"), QLatin1String("Ephesians")},
    {QLatin1String("phil"), QLatin1String("Philippians")},
    {QLatin1String("php"), QLatin1String("Philippians")},
    {QLatin1String("philippians"), QLatin1String("Philippians")},
    {QLatin1String("col"), QLatin1String("Colossians")},
    {QLatin1String("colossians"), QLatin1String("Colossians")},
    {QLatin1String("1thess"), QLatin1String("1 Thessalonians")},
    {QLatin1String("1 thessalonians"), QLatin1String("1 Thessalonians")},
    {QLatin1String("1th"), QLatin1String("1 Thessalonians")},
    {QLatin1String("2thess"), QLatin1String("2 Thessalonians")},
    {QLatin1String("2 thessalonians"), QLatin1String("2 Thessalonians")},
    {QLatin1String("2th"), QLatin1String("2 Thessalonians")},
    {QLatin1String("1tim"), QLatin1String("1 Timothy")},
    {QLatin1String("1 timothy"), QLatin1String("1 Timothy")},
    {QLatin1String("1ti"), QLatin1String("1 Timothy")},
    {QLatin1String("2tim"), QLatin1String("2 Timothy")},
    {QLatin1String("2 timothy"), QLatin1String("2 Timothy")},
    {QLatin1String("2ti"), QLatin1String("2 Timothy")},
    {QLatin1String("tit"), QLatin1String("Titus")},
    {QLatin1String("ti"), QLatin1String("Titus")},
    {QLatin1String("titus"), QLatin1String("Titus")},
    {QLatin1String("phlm"), QLatin1String("Philemon")},
    {QLatin1String("phm"), QLatin1String("Philemon")},
    {QLatin1String("philemon"), QLatin1String("Philemon")},
    {QLatin1String("heb"), QLatin1String("Hebrews")},
    {QLatin1String("hebrews"), QLatin1String("Hebrews")},
    {QLatin1String("jas"), QLatin1String("James")},
    {QLatin1String("jm"), QLatin1String("James")},
    {QLatin1String("james"), QLatin1String("James")},
    {QLatin1String("1pet"), QLatin1String("1 Peter")},
    {QLatin1String("1 peter"), QLatin1String("1 Peter")},
    {QLatin1String("1pe"), QLatin1String("1 Peter")},
    {QLatin1String("2pet"), QLatin1String("2 Peter")},
    {QLatin1String("2 peter"), QLatin1String("2 Peter")},
    {QLatin1String("2pe"), QLatin1String("2 Peter")},
    {QLatin1String("1john"), QLatin1String("1 John")},
    {QLatin1String("1 john"), QLatin1String("1 John")},
    {QLatin1String("1jn"), QLatin1String("1 John")},
    {QLatin1String("2john"), QLatin1String("2 John")},
    {QLatin1String("2 john"), QLatin1String("2 John")},
    {QLatin1String("2jn"), QLatin1String("2 John")},
    {QLatin1String("3john"), QLatin1String("3 John")},
    {QLatin1String("3 john"), QLatin1String("3 John")},
    {QLatin1String("3jn"), QLatin1String("3 John")},
    {QLatin1String("jude"), QLatin1String("Jude")},
    {QLatin1String("rev"), QLatin1String("Revelation")},
    {QLatin1String("re"), QLatin1String("Revelation")},
    {QLatin1String("revelation"), QLatin1String("Revelation")},
    {QLatin1String("revelations"), QLatin1String("Revelation")},
};

// Accepts ASCII digits only, unlike QChar::isDigit, which also takes the decimal digits of other
// scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The characters a regular expression's "." refuses.
bool isLineTerminator(QChar c)
{
    // QChar::isSpace is true for these four as well, so code that skips white space passes over
    // them unless it asks here first.
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// Lower-case spellings of one book name for prefix tests. The compact one lets input typed without
// spaces match, such as "1samu" or "songof".
struct BookKeys {
    QString lower;   // "1 samuel"
    QString compact; // "1samuel"
};

// Lookup data derived from the two constant arrays. The entries of books and keys at one position
// describe the same book, and aliasToBook stores that position.
struct Tables {
    QStringList books;
    std::array<BookKeys, 66> keys;
    QHash<QString, int> aliasToBook;

    // The names must be loaded before the aliases, because each alias is resolved by searching the
    // finished book list.
    Tables()
    {
        books.reserve(qsizetype(kBookNames.size()));
        for (std::size_t i = 0; i < kBookNames.size(); ++i) {
            const QString name = QString::fromLatin1(kBookNames[i]);
            books.append(name);
            keys[i].lower = name.toLower();
            // remove() edits the string in place, so it works on a copy and leaves the spaced key
            // as it was.
            keys[i].compact = QString(keys[i].lower).remove(u' ');
        }
        aliasToBook.reserve(std::size(kAliases));
        // A book spelling that is not in the list would be stored as -1, which the lookup cannot
        // tell from an unknown alias. If a key occurred twice, the later entry would replace the
        // earlier one.
        for (const BookAlias &a : kAliases)
            aliasToBook.insert(QString(a.alias), int(books.indexOf(QString(a.book))));
    }
};

const Tables &tables()
{
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // several threads arrive together. References into it stay valid until static objects are
    // destroyed at exit.
    static const Tables t;
    return t;
}

// Book positions for a token, best first. With firstOnly the walk stops at the
// first hit, which is all the reference parser needs.
struct Matches {
    // Only the first count entries mean anything. The others are zero, which is also the position
    // of Genesis, so they must not be read. Positions run from 0 to 65 and fit a qint8.
    std::array<qint8, 66> index{};
    int count = 0;
};

// Puts the alias hit first, then the books whose name starts with the token, in canonical order.
// "phil" gives 49 (Philippians) by alias and then 56 (Philemon) by prefix. "jo" is no alias and
// gives Joshua, Job, Joel, Jonah and John. A token that fits nothing leaves count at 0.
Matches matchIndices(QStringView token, bool firstOnly)
{
    Matches m;
    const QString n = normalizeBookToken(token);
    // An empty string is a prefix of any string, so without this return a blank token would match
    // all the books.
    if (n.isEmpty())
        return m;
    // The compact form also covers a space left at the edge by a removed period: "gen ."
    // normalises to "gen " with a trailing space, which is no alias, while "gen" is.
    const QString c = QString(n).remove(u' ');
    // A token of periods and spaces only would otherwise be a prefix of every name.
    if (c.isEmpty())
        return m;

    const Tables &t = tables();
    // The spaced form is tried first, since full names such as "song of solomon" are listed with
    // their spaces; the compact form is the second attempt.
    int aliasHit = t.aliasToBook.value(n, -1);
    if (aliasHit < 0)
        aliasHit = t.aliasToBook.value(c, -1);
    if (aliasHit >= 0) {
        m.index[m.count++] = qint8(aliasHit);
        if (firstOnly)
            return m;
    }
    for (int i = 0; i < int(t.keys.size()); ++i) {
        const BookKeys &k = t.keys[i];
        // Skipping the alias hit keeps a book from being listed twice. That matters for the
        // uniqueness test, which counts entries: "gen" is both an alias and a prefix of Genesis
        // and must count once. It also keeps the total within the 66 slots.
        if (i != aliasHit && (k.lower.startsWith(n) || k.compact.startsWith(c))) {
            m.index[m.count++] = qint8(i);
            if (firstOnly)
                break;
        }
    }
    return m;
}

// Replaces a leading word followed by a space, as "^word\s+" would on a collapsed token.
void replaceLeadingWord(QString &s, QLatin1String word, QLatin1String with)
{
    // The size test comes first so that the character after the word exists before it is read.
    // Requiring a space there leaves "isaiah" alone when the word is "i", and leaves a bare "ii"
    // unchanged.
    if (s.size() > word.size() && s.startsWith(word) && s[word.size()] == u' ')
        s.replace(0, word.size(), with);
}

} // namespace

const QStringList &canonicalBooks()
{
    // The list is in the order of kBookNames, so a position from firstMatchingBook can index it
    // directly.
    return tables().books;
}

std::span<const BookAlias> bookAliases()
{
    // The span views the constant array itself, which has static storage, so it owns nothing and
    // does not expire.
    return kAliases;
}

QString typedReferenceText(QStringView text)
{
    // Prepares raw field text for parsing. Tabs and line breaks become spaces rather than vanish,
    // so "John", a newline and "3" still read as "John 3"; other control characters and invisible
    // format characters such as a zero-width space are dropped. Runs of spaces are not collapsed,
    // and U+2028 and U+2029 pass through because they are separators, not controls.
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            clean += u' ';
        else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    }
    return clean;
}

QString normalizeBookToken(QStringView token)
{
    // The steps run in order: lower case, trim, drop periods and collapse white space, then turn a
    // leading ordinal into a digit. "II  Sam." becomes "ii sam" and then "2 sam"; "1st John"
    // becomes "1 john". Blank input gives an empty string.
    const QString lower = token.toString().toLower();
    qsizetype begin = 0;
    qsizetype end = lower.size();
    while (begin < end && lower[begin].isSpace())
        ++begin;
    while (end > begin && lower[end - 1].isSpace())
        --end;

    // Periods go before runs are collapsed, so "1 . sam" has one run.
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar ch = lower[i];
        if (ch == u'.')
            continue;
        if (ch.isSpace()) {
            // Looking at the last character written, not the last one read, is what merges spaces
            // that had a period between them.
            if (!out.isEmpty() && out.back() == u' ')
                continue;
            out.append(u' ');
        } else {
            out.append(ch);
        }
    }

    // Longest Roman form first so "iii john" is not read as "i" + "ii john".
    replaceLeadingWord(out, QLatin1String("iii"), QLatin1String("3"));
    // Once a call has put a digit in front, the remaining ones find no word of theirs at the
    // start, so at most one replacement takes effect.
    replaceLeadingWord(out, QLatin1String("ii"), QLatin1String("2"));
    replaceLeadingWord(out, QLatin1String("i"), QLatin1String("1"));
    replaceLeadingWord(out, QLatin1String("3rd"), QLatin1String("3"));
    replaceLeadingWord(out, QLatin1String("2nd"), QLatin1String("2"));
    replaceLeadingWord(out, QLatin1String("1st"), QLatin1String("1"));
    return out;
}

QStringList matchBooks(QStringView token)
{
    // Asks for the full list, so the names come back with the best match first, and the result is
    // empty when nothing fits.
    const Matches m = matchIndices(token, false);
    const QStringList &books = canonicalBooks();
    QStringList out;
    out.reserve(m.count);
    for (int i = 0; i < m.count; ++i)
        out.append(books[m.index[i]]);
    return out;
}

int firstMatchingBook(QStringView token)
{
    // Stopping at the first hit gives the same book that heads the full list, because the alias is
    // tried before the prefixes in both modes. The result is a position in canonicalBooks(), or -1
    // for no match.
    const Matches m = matchIndices(token, true);
    return m.count > 0 ? m.index[0] : -1;
}

ScriptureQuerySplit splitScriptureQuery(const QString &query)
{
    // Yields one of three shapes. "1 John 3:16" gives book "1 John", separator " " and rest
    // "3:16". "John " gives an empty but present rest with the space as separator. "John" gives no
    // rest at all. Leading white space is dropped and not reported.
    qsizetype start = 0;
    while (start < query.size() && query[start].isSpace())
        ++start;
    const QStringView q = QStringView(query).mid(start);

    // The first terminator tells whether a trimmed book part is free of line breaks, the last one
    // whether the rest is. Both stay -1 for single-line text.
    qsizetype firstTerminator = -1;
    qsizetype lastTerminator = -1;
    for (qsizetype i = 0; i < q.size(); ++i) {
        if (isLineTerminator(q[i])) {
            if (firstTerminator < 0)
                firstTerminator = i;
            lastTerminator = i;
        }
    }

    // The shortest book part followed by white space and a digit; neither the book
    // part nor the rest may span a line.
    for (qsizetype k = 1; k < q.size(); ++k) {
        // The book part would now contain a line break, and so would any longer one, so the search
        // ends.
        if (isLineTerminator(q[k - 1]))
            break;
        if (!q[k].isSpace())
            continue;
        qsizetype j = k;
        while (j < q.size() && q[j].isSpace())
            ++j;
        // Requiring j to lie past the last terminator keeps line breaks out of the rest, while the
        // separator may still hold one: "John", a newline and "3" splits with the newline as
        // separator.
        if (j < q.size() && isDigit(q[j]) && j > lastTerminator)
            return {q.first(k).toString(), q.sliced(j).toString(), q.sliced(k, j - k).toString()};
    }

    qsizetype end = q.size();
    while (end > 0 && q[end - 1].isSpace())
        --end;
    // Reached when no number follows the book. There must be trailing white space to split off,
    // and a line break is tolerated within that white space but not before it.
    if (end > 0 && end < q.size() && (firstTerminator < 0 || firstTerminator >= end))
        return {q.first(end).toString(), QString(), q.sliced(end).toString()};

    // The whole text counts as the book part. The absent rest, as opposed to an empty one, tells
    // inferBookCompletion that no separator was typed and that it has to add a space.
    return {q.toString(), std::nullopt, QString()};
}

std::optional<BookCompletion> inferBookCompletion(const QString &query)
{
    // Completes with the best match even if others fit, and reports through unique whether it was
    // alone. "jn 3:16" becomes "John 3:16", and "phil 4:13" becomes "Philippians 4:13" with unique
    // false. Blank text or an unknown book gives no completion.
    const ScriptureQuerySplit split = splitScriptureQuery(query);
    if (split.bookToken.isEmpty())
        return std::nullopt;
    const Matches m = matchIndices(split.bookToken, false);
    if (m.count == 0)
        return std::nullopt;
    const QString &first = canonicalBooks()[m.index[0]];

    BookCompletion out;
    out.unique = m.count == 1;
    // A typed separator is kept as it is, so text that already holds the canonical name and a
    // space completes to itself: "Genesis " stays "Genesis ". The callers rely on that equality to
    // see that nothing is left to do. Without a separator, "gen" becomes "Genesis " with the space
    // added.
    out.completedText = split.rest ? first + split.separator + *split.rest : first + u' ';
    // Typed as is, not normalised: an abbreviation that is not a prefix gets no ghost.
    if (first.toLower().startsWith(split.bookToken.toLower()))
        out.suffix = first.mid(split.bookToken.size());
    return out;
}

InlineHintUpdate inlineHintForEdit(const QString &text, qsizetype rememberedLength,
                                   FieldCaret caret)
{
    // The remembered length is compared with the new one to tell typing from deleting. An equal
    // length, as after replacing one character, counts as typing.
    const bool grew = text.size() >= rememberedLength;
    // Both ends of the selection must be at the end of the text, so a selection or a caret in the
    // middle prevents automatic replacement.
    const bool caretAtEnd = caret.anchor == text.size() && caret.position == text.size();
    const std::optional<BookCompletion> completion = inferBookCompletion(text);
    // This also ends the cycle after an automatic replacement: "ge" becomes "Genesis ", and an
    // edit call with that text finds nothing more to change.
    if (!completion || completion->completedText == text)
        return {};
    // Only forward typing completes at once; deleting back must not re-add letters.
    if (grew && completion->unique && caretAtEnd)
        return {completion->completedText, QString()};
    // Offers the ghost suffix without touching the text. Deleting the last two characters of
    // "Genesis " leaves "Genesi" and the hint "s"; an ambiguous "phil" gets the hint "ippians".
    return {std::nullopt, completion->suffix};
}

std::optional<QString> acceptInlineCompletion(const QString &text, FieldCaret caret,
                                              bool requireCaretAtEnd)
{
    // Only the caret position is tested here, not the anchor, and callers can switch the test off
    // to accept from anywhere in the text.
    if (requireCaretAtEnd && caret.position != text.size())
        return std::nullopt;
    const std::optional<BookCompletion> completion = inferBookCompletion(text);
    if (!completion || completion->completedText == text)
        return std::nullopt;
    // Unlike the automatic replacement, an explicit accept does not need a unique match: "phil"
    // yields "Philippians ". An empty result means that there was nothing to accept and the text
    // stays as it is.
    return completion->completedText;
}

} // namespace korvel
