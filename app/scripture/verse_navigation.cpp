/*
 * Turns typed scripture references into checked positions and steps them verse by verse. Static
 * tables hold the verse count of each chapter, one table per book, gathered in kChapters in the
 * order of canonicalBooks(), so a book's position there also selects its counts. The reference
 * functions first go through parse(), which yields a result only when book, chapter and verses all
 * exist; the stepping functions can therefore index the tables without further checks. Nothing
 * here changes at run time, so calls need no particular order.
 */
#include "scripture/verse_navigation.h"

#include "scripture/book_completion.h"

#include <algorithm>
#include <array>

namespace korvel {

namespace {

// King James numbering, except ten chapters that count differently on purpose:
// 1 Samuel 20 (43), 1 Kings 22 (54), Matthew 2 (22), 22 (45) and 26 (74),
// Mark 4 (40), 7 (36) and 8 (37), 3 John 1 (15), Revelation 12 (18).
constexpr std::uint8_t kGenesis[] = {
    31, 25, 24, 26, 32, 22, 24, 22, 29, 32, 32, 20, 18, 24, 21, 16, 27, 33, 38, 18, 34, 24, 20,
    67, 34, 35, 46, 22, 35, 43, 55, 32, 20, 31, 29, 43, 36, 30, 23, 23, 57, 38, 34, 34, 28, 34,
    31, 22, 33, 26};
// The array length is the number of chapters: 40 elements make chapter 40 the last one accepted.
// Element 19 is chapter 20, with 26 verses. A dropped or doubled number would shift the later
// chapters and change where the book ends.
constexpr std::uint8_t kExodus[] = {
    22, 25, 22, 31, 23, 30, 25, 32, 35, 29, 10, 51, 22, 31, 27, 36, 16, 27, 25, 26, 36, 31, 33,
    18, 40, 37, 21, 43, 46, 38, 18, 35, 23, 35, 35, 38, 29, 31, 43, 38};
constexpr std::uint8_t kLeviticus[] = {
    17, 16, 17, 35, 19, 30, 38, 36, 24, 20, 47, 8, 59, 57, 33, 34, 16, 30, 37, 27, 24, 33, 44,
    23, 55, 46, 34};
constexpr std::uint8_t kNumbers[] = {
    54, 34, 51, 49, 31, 27, 89, 26, 23, 36, 35, 16, 33, 45, 41, 50, 13, 32, 22, 29, 35, 41, 30,
    25, 18, 65, 23, 31, 40, 16, 54, 42, 56, 29, 34, 13};
constexpr std::uint8_t kDeuteronomy[] = {
    46, 37, 29, 49, 33, 25, 26, 20, 29, 22, 32, 32, 18, 29, 23, 22, 20, 22, 21, 20, 23, 30, 25,
    22, 19, 19, 26, 68, 29, 20, 30, 52, 29, 12};
constexpr std::uint8_t kJoshua[] = {
    18, 24, 17, 24, 15, 27, 26, 35, 27, 43, 23, 24, 33, 15, 63, 10, 18, 28, 51, 9, 45, 34, 16,
    33};
constexpr std::uint8_t kJudges[] = {
    36, 23, 31, 24, 31, 40, 25, 35, 57, 18, 40, 15, 25, 20, 20, 31, 13, 31, 30, 48, 25};
constexpr std::uint8_t kRuth[] = {
    22, 23, 18, 22};
constexpr std::uint8_t kFirstSamuel[] = {
    28, 36, 21, 22, 12, 21, 17, 22, 27, 27, 15, 25, 23, 52, 35, 23, 58, 30, 24, 43, 15, 23, 29,
    22, 44, 25, 12, 25, 11, 31, 13};
constexpr std::uint8_t kSecondSamuel[] = {
    27, 32, 39, 12, 25, 23, 29, 18, 13, 19, 27, 31, 39, 33, 37, 23, 29, 33, 43, 26, 22, 51, 39,
    25};
constexpr std::uint8_t kFirstKings[] = {
    53, 46, 28, 34, 18, 38, 51, 66, 28, 29, 43, 33, 34, 31, 34, 34, 24, 46, 21, 43, 29, 54};
constexpr std::uint8_t kSecondKings[] = {
    18, 25, 27, 44, 27, 33, 20, 29, 37, 36, 21, 21, 25, 29, 38, 20, 41, 37, 37, 21, 26, 20, 37,
    20, 30};
constexpr std::uint8_t kFirstChronicles[] = {
    54, 55, 24, 43, 26, 81, 40, 40, 44, 14, 47, 40, 14, 17, 29, 43, 27, 17, 19, 8, 30, 19, 32,
    31, 31, 32, 34, 21, 30};
constexpr std::uint8_t kSecondChronicles[] = {
    17, 18, 17, 22, 14, 42, 22, 18, 31, 19, 23, 16, 22, 15, 19, 14, 19, 34, 11, 37, 20, 12, 21,
    27, 28, 23, 9, 27, 36, 27, 21, 33, 25, 33, 27, 23};
constexpr std::uint8_t kEzra[] = {
    11, 70, 13, 24, 17, 22, 28, 36, 15, 44};
constexpr std::uint8_t kNehemiah[] = {
    11, 20, 32, 23, 19, 19, 73, 18, 38, 39, 36, 47, 31};
constexpr std::uint8_t kEsther[] = {
    22, 23, 15, 17, 14, 14, 10, 17, 32, 3};
constexpr std::uint8_t kJob[] = {
    22, 13, 26, 21, 27, 30, 21, 22, 35, 22, 20, 25, 28, 22, 35, 22, 16, 21, 29, 29, 34, 30, 17,
    25, 6, 14, 23, 28, 25, 31, 40, 22, 33, 37, 16, 33, 24, 41, 30, 24, 34, 17};
// One byte per chapter is enough because the largest count in the tables is the 176 of Psalm 119;
// a count above 255 would not fit the element type.
constexpr std::uint8_t kPsalms[] = {
    6, 12, 8, 8, 12, 10, 17, 9, 20, 18, 7, 8, 6, 7, 5, 11, 15, 50, 14, 9, 13, 31, 6, 10, 22, 12,
    14, 9, 11, 12, 24, 11, 22, 22, 28, 12, 40, 22, 13, 17, 13, 11, 5, 26, 17, 11, 9, 14, 20, 23,
    19, 9, 6, 7, 23, 13, 11, 11, 17, 12, 8, 12, 11, 10, 13, 20, 7, 35, 36, 5, 24, 20, 28, 23,
    10, 12, 20, 72, 13, 19, 16, 8, 18, 12, 13, 17, 7, 18, 52, 17, 16, 15, 5, 23, 11, 13, 12, 9,
    9, 5, 8, 28, 22, 35, 45, 48, 43, 13, 31, 7, 10, 10, 9, 8, 18, 19, 2, 29, 176, 7, 8, 9, 4, 8,
    5, 6, 5, 6, 8, 8, 3, 18, 3, 3, 21, 26, 9, 8, 24, 13, 10, 7, 12, 15, 21, 10, 20, 14, 9, 6};
constexpr std::uint8_t kProverbs[] = {
    33, 22, 35, 27, 23, 35, 27, 36, 18, 32, 31, 28, 25, 35, 33, 33, 28, 24, 29, 30, 31, 29, 35,
    34, 28, 28, 27, 28, 27, 33, 31};
constexpr std::uint8_t kEcclesiastes[] = {
    18, 26, 22, 16, 20, 12, 29, 17, 18, 20, 10, 14};
constexpr std::uint8_t kSongofSolomon[] = {
    17, 17, 11, 16, 16, 13, 13, 14};
constexpr std::uint8_t kIsaiah[] = {
    31, 22, 26, 6, 30, 13, 25, 22, 21, 34, 16, 6, 22, 32, 9, 14, 14, 7, 25, 6, 17, 25, 18, 23,
    12, 21, 13, 29, 24, 33, 9, 20, 24, 17, 10, 22, 38, 22, 8, 31, 29, 25, 28, 28, 25, 13, 15,
    22, 26, 11, 23, 15, 12, 17, 13, 12, 21, 14, 21, 22, 11, 12, 19, 12, 25, 24};
constexpr std::uint8_t kJeremiah[] = {
    19, 37, 25, 31, 31, 30, 34, 22, 26, 25, 23, 17, 27, 22, 21, 21, 27, 23, 15, 18, 14, 30, 40,
    10, 38, 24, 22, 17, 32, 24, 40, 44, 26, 22, 19, 32, 21, 28, 18, 16, 18, 22, 13, 30, 5, 28,
    7, 47, 39, 46, 64, 34};
constexpr std::uint8_t kLamentations[] = {
    22, 22, 66, 22, 22};
constexpr std::uint8_t kEzekiel[] = {
    28, 10, 27, 17, 17, 14, 27, 18, 11, 22, 25, 28, 23, 23, 8, 63, 24, 32, 14, 49, 32, 31, 49,
    27, 17, 21, 36, 26, 21, 26, 18, 32, 33, 31, 15, 38, 28, 23, 29, 49, 26, 20, 27, 31, 25, 24,
    23, 35};
constexpr std::uint8_t kDaniel[] = {
    21, 49, 30, 37, 31, 28, 28, 27, 27, 21, 45, 13};
constexpr std::uint8_t kHosea[] = {
    11, 23, 5, 19, 15, 11, 16, 14, 17, 15, 12, 14, 16, 9};
constexpr std::uint8_t kJoel[] = {
    20, 32, 21};
constexpr std::uint8_t kAmos[] = {
    15, 16, 15, 13, 27, 14, 17, 14, 15};
// A book of one chapter still needs its chapter written out: parse() looks for a colon, so
// "Obadiah 1:5" can match while "Obadiah 5" cannot.
constexpr std::uint8_t kObadiah[] = {
    21};
constexpr std::uint8_t kJonah[] = {
    17, 10, 10, 11};
constexpr std::uint8_t kMicah[] = {
    16, 13, 12, 13, 15, 16, 20};
constexpr std::uint8_t kNahum[] = {
    15, 13, 19};
constexpr std::uint8_t kHabakkuk[] = {
    17, 20, 19};
constexpr std::uint8_t kZephaniah[] = {
    18, 15, 20};
constexpr std::uint8_t kHaggai[] = {
    15, 23};
constexpr std::uint8_t kZechariah[] = {
    21, 13, 10, 14, 11, 15, 14, 23, 17, 12, 17, 14, 9, 21};
constexpr std::uint8_t kMalachi[] = {
    14, 17, 18, 6};
constexpr std::uint8_t kMatthew[] = {
    25, 22, 17, 25, 48, 34, 29, 34, 38, 42, 30, 50, 58, 36, 39, 28, 27, 35, 30, 34, 46, 45, 39,
    51, 46, 74, 66, 20};
constexpr std::uint8_t kMark[] = {
    45, 28, 35, 40, 43, 56, 36, 37, 50, 52, 33, 44, 37, 72, 47, 20};
constexpr std::uint8_t kLuke[] = {
    80, 52, 38, 44, 39, 49, 50, 56, 62, 42, 54, 59, 35, 35, 32, 31, 37, 43, 48, 47, 38, 71, 56,
    53};
constexpr std::uint8_t kJohn[] = {
    51, 25, 36, 54, 47, 71, 53, 59, 41, 42, 57, 50, 38, 31, 27, 33, 26, 40, 42, 31, 25};
constexpr std::uint8_t kActs[] = {
    26, 47, 26, 37, 42, 15, 60, 40, 43, 48, 30, 25, 52, 28, 41, 40, 34, 28, 41, 38, 40, 30, 35,
    27, 27, 32, 44, 31};
constexpr std::uint8_t kRomans[] = {
    32, 29, 31, 25, 21, 23, 25, 39, 33, 21, 36, 21, 14, 23, 33, 27};
constexpr std::uint8_t kFirstCorinthians[] = {
    31, 16, 23, 21, 13, 20, 40, 13, 27, 33, 34, 31, 13, 40, 58, 24};
constexpr std::uint8_t kSecondCorinthians[] = {
    24, 17, 18, 18, 21, 18, 16, 24, 15, 18, 33, 21, 14};
constexpr std::uint8_t kGalatians[] = {
    24, 21, 29, 31, 26, 18};
constexpr std::uint8_t kEphesians[] = {
    23, 22, 21, 32, 33, 24};
constexpr std::uint8_t kPhilippians[] = {
    30, 30, 21, 23};
constexpr std::uint8_t kColossians[] = {
    29, 23, 25, 18};
constexpr std::uint8_t kFirstThessalonians[] = {
    10, 20, 13, 18, 28};
constexpr std::uint8_t kSecondThessalonians[] = {
    12, 17, 18};
constexpr std::uint8_t kFirstTimothy[] = {
    20, 15, 16, 16, 25, 21};
constexpr std::uint8_t kSecondTimothy[] = {
    18, 26, 17, 22};
constexpr std::uint8_t kTitus[] = {
    16, 15, 15};
constexpr std::uint8_t kPhilemon[] = {
    25};
constexpr std::uint8_t kHebrews[] = {
    14, 18, 19, 16, 14, 20, 28, 13, 28, 39, 40, 29, 25};
constexpr std::uint8_t kJames[] = {
    27, 26, 18, 17, 20};
constexpr std::uint8_t kFirstPeter[] = {
    25, 25, 22, 19, 14};
constexpr std::uint8_t kSecondPeter[] = {
    21, 22, 18};
constexpr std::uint8_t kFirstJohn[] = {
    10, 29, 24, 21, 21};
constexpr std::uint8_t kSecondJohn[] = {
    13};
constexpr std::uint8_t kThirdJohn[] = {
    15};
constexpr std::uint8_t kJude[] = {
    25};
constexpr std::uint8_t kRevelation[] = {
    20, 29, 22, 11, 14, 17, 17, 13, 21, 11, 19, 18, 18, 20, 8, 21, 18, 24, 21, 15, 27, 21};

// In canonical order.
constexpr std::array<std::span<const std::uint8_t>, 66> kChapters = {
    kGenesis, kExodus, kLeviticus, kNumbers, kDeuteronomy, kJoshua, kJudges, kRuth,
    kFirstSamuel, kSecondSamuel, kFirstKings, kSecondKings, kFirstChronicles,
    kSecondChronicles, kEzra, kNehemiah, kEsther, kJob, kPsalms, kProverbs, kEcclesiastes,
    kSongofSolomon, kIsaiah, kJeremiah, kLamentations, kEzekiel, kDaniel, kHosea, kJoel,
    kAmos, kObadiah, kJonah, kMicah, kNahum, kHabakkuk, kZephaniah, kHaggai, kZechariah,
    kMalachi, kMatthew, kMark, kLuke, kJohn, kActs, kRomans, kFirstCorinthians,
    kSecondCorinthians, kGalatians, kEphesians, kPhilippians, kColossians,
    kFirstThessalonians, kSecondThessalonians, kFirstTimothy, kSecondTimothy, kTitus,
    kPhilemon, kHebrews, kJames, kFirstPeter, kSecondPeter, kFirstJohn, kSecondJohn,
    kThirdJohn, kJude, kRevelation,
};

// Any number above this is out of every book's range; reading stops growing here
// so digit strings of any length are safe.
constexpr std::int64_t kNumberCap = 1'000'000;

// A reference after checking, with the book as an index instead of a name. parse() fills all four
// fields together; chapters and verses count from 1, so the zeros and the -1 stand for no valid
// place.
struct Ref {
    int book = -1; // position in canonicalBooks()
    int chapter = 0;
    int verse = 0;
    int endVerse = 0;
};

// ASCII digits only. QChar::isDigit() would also accept the digits of other scripts, and
// readNumber() subtracts u'0' to get a value, which works only for this range.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isDash(QChar c) { return c == u'-' || c == QChar(0x2013) || c == QChar(0x2014); }

// Reads at least one digit from i; returns the index after them, or -1 when there is none.
qsizetype readNumber(QStringView s, qsizetype i, std::int64_t &value)
{
    const qsizetype start = i;
    value = 0;
    while (i < s.size() && isDigit(s[i])) {
        // Clamping on every step keeps the sum far from overflow: the largest value before the
        // clamp is 10,000,009. Once at the cap the value stays there, so "99999999" reads as
        // 1,000,000 and later fails the range check instead of wrapping round to a small valid
        // number.
        value = std::min(value * 10 + (s[i].unicode() - u'0'), kNumberCap);
        ++i;
    }
    // Comparing with start tells "no digits" from a number that is zero; "0" succeeds here and
    // parse() rejects it by range.
    return i > start ? i : -1;
}

// May return s.size(), so callers test the bound before they read a character; readNumber() makes
// that test itself. Looking for u' ' alone is enough because the text has been through
// collapseWhiteSpace().
qsizetype skipSpaces(QStringView s, qsizetype i)
{
    while (i < s.size() && s[i] == u' ')
        ++i;
    return i;
}

// Trimmed, with every run of white space as one space.
QString collapseWhiteSpace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    QString out;
    out.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i].isSpace()) {
            // A space goes in only when the last character written is not one, so a run gives one
            // space. Tabs, line breaks and no-break spaces come out as u' ', the only white space
            // parse() looks for.
            if (!out.isEmpty() && out.back() != u' ')
                out.append(u' ');
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// Tries the spaces from left to right as the border between book and chapter, because a book name
// may contain spaces itself. In "1 John 3:16-18" the space at 1 is followed by a letter and is
// passed over; the one at 6 gives book "1 John", chapter 3, verses 16 to 18. Returns none for text
// of another shape, an unknown book or numbers outside the tables.
std::optional<Ref> parse(QStringView text)
{
    const QString s = collapseWhiteSpace(text);
    if (s.isEmpty())
        return std::nullopt;

    // "book chapter:verse[-end]", the book part as short as possible.
    for (qsizetype k = 1; k < s.size(); ++k) {
        if (s[k] != u' ')
            continue;
        std::int64_t chapter = 0;
        std::int64_t verse = 0;
        std::int64_t endVerse = 0;
        qsizetype i = readNumber(s, k + 1, chapter);
        if (i < 0)
            continue;
        // Spaces are allowed on both sides of the colon and the dash, so "John 3 : 16 - 18" reads
        // like "John 3:16-18".
        i = skipSpaces(s, i);
        if (i >= s.size() || s[i] != u':')
            continue;
        i = readNumber(s, skipSpaces(s, i + 1), verse);
        if (i < 0)
            continue;
        if (i == s.size()) {
            endVerse = verse;
        } else {
            i = skipSpaces(s, i);
            if (i >= s.size() || !isDash(s[i]))
                continue;
            i = readNumber(s, skipSpaces(s, i + 1), endVerse);
            // Catches two cases with one test: -1 when no number follows the dash, and a smaller
            // index when text is left over. "John 3:36-4:2" fails this way, as a range has to stay
            // within one chapter.
            if (i != s.size())
                continue;
        }

        // The first shape that fits decides; a book part that names no book is not retried.
        const int book = firstMatchingBook(QStringView(s).first(k));
        if (book < 0)
            return std::nullopt;
        // The index from firstMatchingBook() has to follow the order of kChapters and stay below
        // 66, because only negative values are turned away above.
        const auto chapters = kChapters[std::size_t(book)];
        if (chapter < 1 || chapter > std::int64_t(chapters.size()))
            return std::nullopt;
        const std::int64_t verses = chapters[std::size_t(chapter - 1)];
        // The end may equal the start but not precede it. John 3 has 36 verses, so 3:16-36 passes
        // while 3:18-16 and 3:30-37 are refused as a whole, not trimmed to fit.
        if (verse < 1 || verse > verses || endVerse < verse || endVerse > verses)
            return std::nullopt;
        return Ref{book, int(chapter), int(verse), int(endVerse)};
    }
    return std::nullopt;
}

// Writes the canonical spelling, whatever form of the name was typed. The indexes are not checked,
// so they must come from parse().
QString refText(int book, int chapter, int verse)
{
    return canonicalBooks()[book] + u' ' + QString::number(chapter) + u':'
           + QString::number(verse);
}

} // namespace

// Accepts an index from outside and checks it, unlike the code behind parse(). The span points
// into tables that live as long as the program, so callers may keep it.
std::span<const std::uint8_t> verseCountsAt(int bookIndex)
{
    if (bookIndex < 0 || bookIndex >= int(kChapters.size()))
        return {};
    return kChapters[std::size_t(bookIndex)];
}

// Needs the exact canonical name: indexOf() gives -1 for other spellings, and verseCountsAt()
// turns that into an empty span.
std::span<const std::uint8_t> verseCounts(QStringView book)
{
    return verseCountsAt(int(canonicalBooks().indexOf(book)));
}

std::optional<ParsedScriptureRef> parseScriptureRef(QStringView text)
{
    const std::optional<Ref> ref = parse(text);
    if (!ref)
        return std::nullopt;
    return ParsedScriptureRef{canonicalBooks()[ref->book], ref->chapter, ref->verse,
                              ref->endVerse};
}

// "John 3:16-18" gives "John 3:19", "John 3:36" gives "John 4:1", and "John 21:25" gives none,
// because a step does not cross into another book. Text that does not parse gives none too, so the
// caller cannot tell the two cases apart.
std::optional<QString> nextVerseRef(QStringView text)
{
    const std::optional<Ref> ref = parse(text);
    if (!ref)
        return std::nullopt;
    const auto chapters = kChapters[std::size_t(ref->book)];
    // A range steps from its end.
    if (ref->endVerse < chapters[std::size_t(ref->chapter - 1)])
        return refText(ref->book, ref->chapter, ref->endVerse + 1);
    if (ref->chapter < int(chapters.size()))
        return refText(ref->book, ref->chapter + 1, 1);
    return std::nullopt;
}

// Mirrors nextVerseRef(): "John 3:16-18" gives "John 3:15", and "John 1:1" gives none.
std::optional<QString> previousVerseRef(QStringView text)
{
    const std::optional<Ref> ref = parse(text);
    if (!ref)
        return std::nullopt;
    // A range steps from its start.
    if (ref->verse > 1)
        return refText(ref->book, ref->chapter, ref->verse - 1);
    if (ref->chapter > 1) {
        const auto chapters = kChapters[std::size_t(ref->book)];
        // Chapter minus 2 is the index of the chapter before: from "John 4:1" it is 2, whose count
        // 36 gives "John 3:36".
        return refText(ref->book, ref->chapter - 1, chapters[std::size_t(ref->chapter - 2)]);
    }
    return std::nullopt;
}

} // namespace korvel
