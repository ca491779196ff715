/*
 * Turns a transcript of speech into a reference such as "John 3:16-18", or nothing when no book is
 * followed by at least two numbers. The text passes through three stages: clean() reduces it to
 * lower-case words with single spaces, parseSpokenReference() finds the book names in it, and
 * chapterVerseFromRest() reads up to three numbers after a name as chapter, verse and last verse.
 * The later stages rely on what clean() leaves behind, so its word removals and the spoken tables
 * have to agree. No chapter or verse is checked against the book here; the two namesPassage
 * functions pass the finished text to parseScriptureRef() for that.
 */
#include "scripture/spoken_reference.h"

#include "scripture/verse_navigation.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvel {

namespace {

using L1 = QLatin1String;

// Spoken forms are looked up in the output of clean(), so an entry has to be lower case with
// single spaces, free of punctuation and of the words clean() removes, such as "and" or "to".
// Numbered books stand here with "first", "second" or "third" because clean() rewrites "2 kings"
// to that form. A new numbered book therefore needs an entry in kNumberedBooks as well. Several
// spoken forms may share one book, as "psalm" and "psalms" do.
constexpr SpokenBookName kSpokenBookNames[] = {
    {L1("genesis"), L1("Genesis")},
    {L1("exodus"), L1("Exodus")},
    {L1("leviticus"), L1("Leviticus")},
    {L1("numbers"), L1("Numbers")},
    {L1("deuteronomy"), L1("Deuteronomy")},
    {L1("joshua"), L1("Joshua")},
    {L1("judges"), L1("Judges")},
    {L1("ruth"), L1("Ruth")},
    {L1("first samuel"), L1("1 Samuel")},
    {L1("second samuel"), L1("2 Samuel")},
    {L1("first kings"), L1("1 Kings")},
    {L1("second kings"), L1("2 Kings")},
    {L1("first chronicles"), L1("1 Chronicles")},
    {L1("second chronicles"), L1("2 Chronicles")},
    {L1("ezra"), L1("Ezra")},
    {L1("nehemiah"), L1("Nehemiah")},
    {L1("esther"), L1("Esther")},
    {L1("job"), L1("Job")},
    {L1("psalms"), L1("Psalms")},
    {L1("psalm"), L1("Psalms")},
    {L1("proverbs"), L1("Proverbs")},
    {L1("ecclesiastes"), L1("Ecclesiastes")},
    {L1("ecclesiastics"), L1("Ecclesiastes")},
    {L1("song of solomon"), L1("Song of Solomon")},
    {L1("song of songs"), L1("Song of Solomon")},
    {L1("isaiah"), L1("Isaiah")},
    {L1("jeremiah"), L1("Jeremiah")},
    {L1("lamentations"), L1("Lamentations")},
    {L1("ezekiel"), L1("Ezekiel")},
    {L1("daniel"), L1("Daniel")},
    {L1("hosea"), L1("Hosea")},
    {L1("joel"), L1("Joel")},
    {L1("amos"), L1("Amos")},
    {L1("obadiah"), L1("Obadiah")},
    {L1("jonah"), L1("Jonah")},
    {L1("micah"), L1("Micah")},
    {L1("nahum"), L1("Nahum")},
    {L1("habakkuk"), L1("Habakkuk")},
    {L1("zephaniah"), L1("Zephaniah")},
    {L1("haggai"), L1("Haggai")},
    {L1("zechariah"), L1("Zechariah")},
    {L1("malachi"), L1("Malachi")},
    {L1("matthew"), L1("Matthew")},
    {L1("mark"), L1("Mark")},
    {L1("luke"), L1("Luke")},
    {L1("john"), L1("John")},
    {L1("acts"), L1("Acts")},
    {L1("romans"), L1("Romans")},
    {L1("first corinthians"), L1("1 Corinthians")},
    {L1("second corinthians"), L1("2 Corinthians")},
    {L1("galatians"), L1("Galatians")},
    {L1("ephesians"), L1("Ephesians")},
    {L1("philippians"), L1("Philippians")},
    {L1("colossians"), L1("Colossians")},
    {L1("first thessalonians"), L1("1 Thessalonians")},
    {L1("second thessalonians"), L1("2 Thessalonians")},
    {L1("first timothy"), L1("1 Timothy")},
    {L1("second timothy"), L1("2 Timothy")},
    {L1("titus"), L1("Titus")},
    {L1("philemon"), L1("Philemon")},
    {L1("hebrews"), L1("Hebrews")},
    {L1("james"), L1("James")},
    {L1("first peter"), L1("1 Peter")},
    {L1("second peter"), L1("2 Peter")},
    {L1("first john"), L1("1 John")},
    {L1("second john"), L1("2 John")},
    {L1("third john"), L1("3 John")},
    {L1("jude"), L1("Jude")},
    {L1("revelation"), L1("Revelation")},
    {L1("revelations"), L1("Revelation")},
};

struct NumberWord {
    QLatin1String word;
    int value;
};

// Compounds are not listed: "twenty-one" loses its hyphen in clean() and is put together from 20
// and 1 by the readers below. Zero is a real value here, which is why a failed lookup has to be
// -1.
constexpr NumberWord kNumberWords[] = {
    {L1("zero"), 0}, {L1("oh"), 0}, {L1("o"), 0}, {L1("one"), 1}, {L1("two"), 2},
    {L1("three"), 3}, {L1("four"), 4}, {L1("five"), 5}, {L1("six"), 6}, {L1("seven"), 7},
    {L1("eight"), 8}, {L1("nine"), 9}, {L1("ten"), 10}, {L1("eleven"), 11}, {L1("twelve"), 12},
    {L1("thirteen"), 13}, {L1("fourteen"), 14}, {L1("fifteen"), 15}, {L1("sixteen"), 16},
    {L1("seventeen"), 17}, {L1("eighteen"), 18}, {L1("nineteen"), 19}, {L1("twenty"), 20},
    {L1("thirty"), 30}, {L1("forty"), 40}, {L1("fifty"), 50}, {L1("sixty"), 60},
    {L1("seventy"), 70}, {L1("eighty"), 80}, {L1("ninety"), 90},
};

struct Ordinal {
    QLatin1String spoken;
    QLatin1String ordinal;
};

// Tried in this order at each position, as the alternation of a pattern would be.
constexpr Ordinal kSpokenOrdinals[] = {
    {L1("1"), L1("first")}, {L1("2"), L1("second")}, {L1("3"), L1("third")},
    {L1("i"), L1("first")}, {L1("ii"), L1("second")}, {L1("iii"), L1("third")},
    {L1("one"), L1("first")}, {L1("two"), L1("second")}, {L1("three"), L1("third")},
    {L1("first"), L1("first")}, {L1("second"), L1("second")}, {L1("third"), L1("third")},
    // What speech recognition hears for "three" before a name.
    {L1("free"), L1("third")},
};

// Words speech recognition hears for "one"; read as one only where a number is expected.
constexpr QLatin1String kHeardForOne[] = {L1("won"), L1("want"), L1("op")};
// And for the "four" of "twenty four".
constexpr QLatin1String kHeardForFour = L1("far");

// Books that come in numbered parts.
constexpr QLatin1String kNumberedBooks[] = {
    L1("john"), L1("peter"), L1("corinthians"), L1("thessalonians"), L1("timothy"),
    L1("samuel"), L1("kings"), L1("chronicles"),
};

// A shorter word may come before a longer one that begins with it, because the users of this list
// check what follows the match: "start" fails inside "starting" and the search goes on.
constexpr QLatin1String kStartWords[] = {L1("start"), L1("starting"), L1("begin"),
                                         L1("beginning")};

// Digits give values from 0 up, so -1 cannot be mistaken for one that was read.
constexpr std::int64_t kNoNumber = -1;

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
           || u == u'_';
}

// A word boundary as ASCII regular expressions see it.
bool isBoundary(QStringView s, qsizetype i)
{
    const bool before = i > 0 && isWordChar(s[i - 1]);
    const bool after = i < s.size() && isWordChar(s[i]);
    return before != after;
}

// The comparison is case-sensitive, so the text must be lower case already. i may be at most
// s.size(), as sliced() requires.
bool startsWithAt(QStringView s, qsizetype i, QLatin1String word)
{
    return s.sliced(i).startsWith(word);
}

// Length of the whole word from `words` at i (bounded on both sides), or 0.
template <std::size_t N>
qsizetype wholeWordAt(QStringView s, qsizetype i, const QLatin1String (&words)[N])
{
    // A boundary also lies at the end of a word, but there the comparison below fails, since the
    // listed words begin with a letter.
    if (!isBoundary(s, i))
        return 0;
    for (const QLatin1String &w : words) {
        if (startsWithAt(s, i, w) && isBoundary(s, i + w.size()))
            return w.size();
    }
    return 0;
}

// One left-to-right pass: at each position `match` either appends its replacement and
// returns how much it consumed, or returns 0 and the character is copied.
template <class Match>
QString replaceEach(const QString &s, Match match)
{
    QString out;
    out.reserve(s.size() + 16);
    qsizetype i = 0;
    while (i < s.size()) {
        // The matcher sees the unchanged input, so boundaries are judged on the original text and
        // replacements are not scanned again. It must leave `out` alone when it returns 0, or its
        // text would be added in front of the copied character.
        const qsizetype used = match(QStringView(s), i, out);
        if (used > 0) {
            i += used;
        } else {
            out.append(s[i]);
            ++i;
        }
    }
    return out;
}

template <std::size_t N>
QString removeWholeWords(const QString &s, const QLatin1String (&words)[N])
{
    return replaceEach(s, [&](QStringView v, qsizetype i, QString &out) -> qsizetype {
        const qsizetype n = wholeWordAt(v, i, words);
        // A space takes the place of the word so that the text on either side does not run
        // together.
        if (n > 0)
            out.append(u' ');
        return n;
    });
}

qsizetype skipSpaces(QStringView s, qsizetype i)
{
    while (i < s.size() && s[i].isSpace())
        ++i;
    return i;
}

QString clean(QStringView text)
{
    // The added spaces give the first and last words a space on both sides, which the search for "
    // john " in parseSpokenReference() needs.
    QString s = u' ' + text.toString().toLower() + u' ';

    // Separators carry no meaning later on: "3:16-18" becomes "3 16 18", and the order of the
    // numbers alone tells chapter, verse and last verse.
    for (QChar &c : s) {
        switch (c.unicode()) {
        case u'.': case u':': case u';': case u',': case u'-': case 0x2013: case 0x2014:
        case u'/': case u'\\': case u'!': case u'?': case 0x2026:
            c = u' ';
            break;
        default:
            break;
        }
    }

    // These phrases are compared with single spaces and go before the single words, since "turn
    // with me to" would no longer match once "to" had been removed.
    s.replace(L1("turn with me to"), L1(" "));
    s.replace(L1("please open"), L1(" "));
    s = replaceEach(s, [](QStringView v, qsizetype i, QString &out) -> qsizetype {
        static constexpr QLatin1String kHead("open your bible");
        if (!startsWithAt(v, i, kHead))
            return 0;
        const qsizetype j = i + kHead.size();
        qsizetype n = 0;
        // Both "open your bible to" and "open your bibles to" are taken out; without the "to" the
        // phrase stays, and its words are later skipped as non-numbers.
        if (startsWithAt(v, j, L1("s to")))
            n = kHead.size() + 4;
        else if (startsWithAt(v, j, L1(" to")))
            n = kHead.size() + 3;
        if (n > 0)
            out.append(u' ');
        return n;
    });
    s.replace(L1("in the book of"), L1(" "));

    static constexpr QLatin1String kChapter[] = {L1("chapters"), L1("chapter")};
    static constexpr QLatin1String kVerse[] = {L1("verses"), L1("verse")};
    // With these words gone the numbers become neighbours, which readHeardNumbers() depends on:
    // "three verse won" turns into "three won", where "won" follows a number and can be read as
    // one.
    s = removeWholeWords(s, kChapter);
    s = removeWholeWords(s, kVerse);
    s = replaceEach(s, [](QStringView v, qsizetype i, QString &out) -> qsizetype {
        if (!isBoundary(v, i))
            return 0;
        for (const QLatin1String &w : kStartWords) {
            if (!startsWithAt(v, i, w))
                continue;
            const qsizetype gap = i + w.size();
            const qsizetype j = skipSpaces(v, gap);
            // No space after the match means that it is part of a longer word, as "start" is in
            // "starting", so the next entry is tried.
            if (j == gap)
                continue;
            for (QLatin1String tail : {L1("from"), L1("at")}) {
                if (startsWithAt(v, j, tail) && isBoundary(v, j + tail.size())) {
                    out.append(u' ');
                    return j + tail.size() - i;
                }
            }
        }
        return 0;
    });
    s = removeWholeWords(s, kStartWords);
    // Removing "through" and "to" leaves no sign of a range: "sixteen through eighteen" becomes
    // "sixteen eighteen", and chapterVerseFromRest() recognises the range by the larger third
    // number.
    for (QLatin1String word : {L1("from"), L1("at"), L1("and"), L1("through"), L1("to"), L1("by")}) {
        const QLatin1String one[] = {word};
        s = removeWholeWords(s, one);
    }

    // "2 kings" and "ii kings" both become "second kings".
    s = replaceEach(s, [](QStringView v, qsizetype i, QString &out) -> qsizetype {
        if (!isBoundary(v, i))
            return 0;
        for (const Ordinal &o : kSpokenOrdinals) {
            if (!startsWithAt(v, i, o.spoken))
                continue;
            const qsizetype gap = i + o.spoken.size();
            const qsizetype j = skipSpaces(v, gap);
            // For "ii kings" the entry "i" matches first but has no space after it, so the search
            // moves on to "ii". A wider gap is accepted because "1. samuel" has two spaces at this
            // point.
            if (j == gap)
                continue;
            for (const QLatin1String &book : kNumberedBooks) {
                if (startsWithAt(v, j, book) && isBoundary(v, j + book.size())) {
                    out.append(u' ');
                    out.append(o.ordinal);
                    out.append(u' ');
                    out.append(book);
                    out.append(u' ');
                    return j + book.size() - i;
                }
            }
        }
        return 0;
    });

    // Runs of white space shrink to one space as the last step, because the removals above leave
    // extra ones and names such as "song of songs" are searched with single spaces. The spaces at
    // both ends survive.
    QString collapsed;
    collapsed.reserve(s.size());
    for (QChar c : s) {
        if (c.isSpace()) {
            if (collapsed.isEmpty() || collapsed.back() != u' ')
                collapsed.append(u' ');
        } else {
            collapsed.append(c);
        }
    }
    return collapsed;
}

// Value of a word of ASCII digits that fits 64 bits; kNoNumber otherwise.
std::int64_t decimalValue(QStringView word)
{
    if (word.isEmpty())
        return kNoNumber;
    std::int64_t value = 0;
    for (QChar c : word) {
        if (c < u'0' || c > u'9')
            return kNoNumber;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying whether value * 10 + digit would pass INT64_MAX, as signed
        // overflow is undefined.
        if (value > (INT64_MAX - digit) / 10)
            return kNoNumber;
        value = value * 10 + digit;
    }
    return value;
}

// Value of a number word, or -1.
int numberWordValue(QStringView word)
{
    for (const NumberWord &n : kNumberWords) {
        if (word == n.word)
            return n.value;
    }
    return -1;
}

// Ten is left out because it takes no units word after it: "ten one" is two numbers, "twenty one"
// may be one.
bool isTensValue(int v) { return v >= 20 && v % 10 == 0; }
bool isUnitsValue(int v) { return v >= 1 && v <= 9; }

struct Hundreds {
    std::int64_t value;
    // How many words the number took, at least one, so a caller that advances by it makes
    // progress.
    qsizetype words;
};

// A number with "hundred" in it, starting at `i`: "[units] hundred [tens [units] | 1..19]",
// the multiplier a units word or one digit (else 1). "and" is gone by now, so "one hundred
// and three" reads "one hundred three". Without it the Psalms past 100 cannot be named.
std::optional<Hundreds> hundredsAt(const QList<QStringView> &words, qsizetype i)
{
    // `i` must be a valid index. "one hundred nineteen" gives 1 * 100 + 19 = 119 over three words,
    // and "hundred twenty one" gives 121 with the multiplier left at 1.
    static constexpr QLatin1String kHundred("hundred");
    std::int64_t multiplier = 1;
    qsizetype at = i;
    if (words[at] != kHundred) {
        const std::int64_t digit = decimalValue(words[at]);
        const int word = numberWordValue(words[at]);
        if (at + 1 >= words.size() || words[at + 1] != kHundred)
            return std::nullopt;
        // A multiplier in digits must be a single one from 1 to 9, so "2 hundred" is 200 while "12
        // hundred" is refused here.
        if (words[at].size() == 1 && digit != kNoNumber && digit >= 1)
            multiplier = digit;
        else if (isUnitsValue(word))
            multiplier = word;
        else
            return std::nullopt;
        ++at;
    }
    ++at; // past "hundred"
    std::int64_t remainder = 0;
    // The remainder is looked up among the number words alone, so digits after "hundred" are not
    // added: "one hundred 3" is 100, and the 3 remains for the next read.
    const int next = at < words.size() ? numberWordValue(words[at]) : -1;
    if (isTensValue(next)) {
        remainder = next;
        ++at;
        if (at < words.size() && isUnitsValue(numberWordValue(words[at]))) {
            remainder += numberWordValue(words[at]);
            ++at;
        }
    } else if (next >= 1 && next <= 19) {
        remainder = next;
        ++at;
    }
    return Hundreds{multiplier * 100 + remainder, at - i};
}

// Value of one or two words read as one number ("twenty one"); none when a word is
// not a number or the value is not positive.
std::optional<std::int64_t> parseNum(std::span<const QStringView> words)
{
    std::int64_t total = 0;
    std::int64_t pending = 0;
    for (QStringView w : words) {
        std::int64_t value = decimalValue(w);
        if (value == kNoNumber) {
            const int v = numberWordValue(w);
            if (v < 0)
                return std::nullopt;
            // A tens word waits in `pending` for what follows: "twenty one" holds 20, then adds 20
            // + 1. A tens word at the end is added after the loop.
            if (isTensValue(v)) {
                pending += v;
                continue;
            }
            value = v;
        }
        if (value > INT64_MAX - total - pending)
            return std::nullopt;
        total += pending + value;
        pending = 0;
    }
    const std::int64_t result = total + pending;
    // A lone "zero", "oh" or "o" ends here as none, so chapterVerseFromRest() passes over it.
    if (result <= 0)
        return std::nullopt;
    return result;
}

// How many numbers the reader would still find from `start` on.
int countNumericValuesAhead(const QList<QStringView> &words, qsizetype start)
{
    int count = 0;
    qsizetype i = start;
    while (i < words.size()) {
        // The "hundred" form is tried first, as in chapterVerseFromRest(); otherwise "one hundred
        // three" would count as two numbers, one and three. A `start` at or past the end gives 0.
        if (const std::optional<Hundreds> h = hundredsAt(words, i)) {
            ++count;
            i += h->words;
            continue;
        }
        if (decimalValue(words[i]) != kNoNumber) {
            ++count;
            ++i;
            continue;
        }
        const int v = numberWordValue(words[i]);
        if (v < 0) {
            ++i;
            continue;
        }
        ++count;
        if (isTensValue(v) && i + 1 < words.size() && isUnitsValue(numberWordValue(words[i + 1])))
            i += 2;
        else
            ++i;
    }
    return count;
}

// Right after the book or another number, a word heard for "one" is one; right after a
// tens word, "far" is four.
void readHeardNumbers(QList<QStringView> &words)
{
    // The list holds views, so the replacement text must outlive this call; static strings do.
    static const QString one = QStringLiteral("one");
    static const QString four = QStringLiteral("four");
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Words are replaced in place from left to right, so a corrected word counts as the number
        // before the next one: "want won" becomes "one one". In "i want" the word stays, since "i"
        // is not a number.
        const bool expected = i == 0 || decimalValue(words[i - 1]) != kNoNumber
                              || numberWordValue(words[i - 1]) > 0 || words[i - 1] == L1("hundred");
        if (expected && std::find(std::begin(kHeardForOne), std::end(kHeardForOne), words[i]) != std::end(kHeardForOne))
            words[i] = one;
        else if (i > 0 && words[i] == kHeardForFour && isTensValue(numberWordValue(words[i - 1])))
            words[i] = four;
    }
}

// Expects the cleaned text after the book name. Words that are not numbers are skipped, and
// reading stops at the third number. "three sixteen eighteen" after John gives "John 3:16-18",
// while a chapter alone gives none.
std::optional<QString> chapterVerseFromRest(QStringView rest, QLatin1String book)
{
    QList<QStringView> words = rest.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    readHeardNumbers(words);

    std::array<std::int64_t, 3> numbers{};
    int count = 0;
    qsizetype i = 0;
    while (i < words.size() && count < 3) {
        // This has to come before the single-word reads, which would take the "one" of "one
        // hundred three" as a number by itself.
        if (const std::optional<Hundreds> h = hundredsAt(words, i)) {
            numbers[count++] = h->value;
            i += h->words;
            continue;
        }
        const QStringView word = words[i];
        const std::int64_t digits = decimalValue(word);
        if (digits != kNoNumber) {
            numbers[count++] = digits;
            ++i;
            continue;
        }
        const std::optional<std::int64_t> v = parseNum(std::span(&word, 1));
        if (!v) {
            ++i;
            continue;
        }
        const int units = i + 1 < words.size() ? numberWordValue(words[i + 1]) : -1;
        // Digits were handled above, so the value comes from a number word and is at most 90,
        // which makes the cast to int lossless.
        if (isTensValue(int(*v)) && isUnitsValue(units)) {
            // "twenty one" alone is chapter 20 verse 1; with more numbers to come it is 21.
            if (count == 0 && countNumericValuesAhead(words, i + 2) == 0) {
                // Two numbers are stored at once, but just when count is 0, so the array of three
                // is not overrun. "twenty one three" has a number ahead and becomes 21:3; in
                // "three twenty one" count is already 1, which gives 3:21.
                numbers[count++] = *v;
                numbers[count++] = units;
            } else {
                numbers[count++] = *v + units;
            }
            i += 2;
            continue;
        }
        numbers[count++] = *v;
        ++i;
    }

    if (count < 2)
        return std::nullopt;
    QString out = book + u' ' + QString::number(numbers[0]) + u':' + QString::number(numbers[1]);
    // A third number that is not greater than the verse cannot end a range and is dropped: "3 16
    // 4" gives 3:16.
    if (count == 3 && numbers[2] > numbers[1])
        out += u'-' + QString::number(numbers[2]);
    return out;
}

struct Candidate {
    QLatin1String book;
    // Position of the space before the name in the cleaned text; the length likewise includes the
    // spaces on both sides.
    qsizetype idx;
    qsizetype len;
};

} // namespace

// False also when the text holds no reference at all, so this is not the opposite of
// namesImpossiblePassage(): for such text both are false, and for a found reference exactly one is
// true.
bool namesPossiblePassage(QStringView text)
{
    const std::optional<QString> reference = parseSpokenReference(text);
    return reference && parseScriptureRef(*reference);
}

// Tells a reference that was heard but is refused by parseScriptureRef() from text that names
// none.
bool namesImpossiblePassage(QStringView text)
{
    const std::optional<QString> reference = parseSpokenReference(text);
    return reference && !parseScriptureRef(*reference);
}

// The span refers to a constant table with static storage, so it stays valid for the whole run.
std::span<const SpokenBookName> spokenBookNames()
{
    return kSpokenBookNames;
}

std::optional<QString> parseSpokenReference(QStringView text)
{
    const QString cleaned = clean(text);

    // Each spoken name with the spaces that make it a whole-word search.
    static const QStringList keys = [] {
        QStringList out;
        for (const SpokenBookName &name : kSpokenBookNames)
            out << u' ' + QString(name.spoken) + u' ';
        return out;
    }();

    QList<Candidate> candidates;
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QString &key = keys[k];
        // The search resumes one character after each hit, so a name said several times yields a
        // candidate for each mention.
        for (qsizetype p = cleaned.indexOf(key); p >= 0; p = cleaned.indexOf(key, p + 1))
            candidates.append({kSpokenBookNames[k].book, p, key.size()});
    }
    if (candidates.isEmpty())
        return std::nullopt;

    // Of names starting at the same place the longer one comes first, so it is the one kept.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.idx != b.idx ? a.idx < b.idx : a.len > b.len;
    });

    // Kept candidates are ordered and do not overlap, so the last kept span is the only
    // one a later candidate can start inside.
    std::optional<QString> result;
    qsizetype keptEnd = -1;
    for (const Candidate &c : candidates) {
        // In " first john 4 8 " the name "first john" covers positions 0 to 11, so the "john"
        // found at 6 is dropped and cannot replace 1 John with John.
        if (c.idx < keptEnd)
            continue;
        keptEnd = c.idx + c.len;
        // The mention furthest to the right wins.
        const QStringView rest = QStringView(cleaned).sliced(keptEnd);
        // A mention without two numbers after it leaves the earlier result in place: "john 3 16 as
        // mark said" stays John 3:16. In "john 3 mark 4 5" the first mention reads on past "mark"
        // and gives John 3:4-5, which Mark 4:5 then replaces.
        if (std::optional<QString> ref = chapterVerseFromRest(rest, c.book))
            result = std::move(ref);
    }
    return result;
}

} // namespace korvel
