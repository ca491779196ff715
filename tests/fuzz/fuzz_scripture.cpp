// Operator and speech text through the scripture readers. Besides crashes, the checks
// hold the readers to what their headers promise: references name canonical books and
// verses that exist, and stepping a verse forward and back comes home.
#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"
#include "scripture/verse_navigation.h"

#include "tests/fuzz/fuzz_check.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

using namespace korvel;

namespace {

// Builds the plain "Book chapter:verse" form that the stepping checks compare against. The verse
// is passed apart from the reference so that a range can be pinned to either end: John 3:16-18
// with verse 18 gives "John 3:18".
QString verseText(const ParsedScriptureRef &ref, int verse)
{
    return ref.book + QLatin1Char(' ') + QString::number(ref.chapter) + QLatin1Char(':') + QString::number(verse);
}

void checkBookMatching(const QString &text)
{
    (void)normalizeBookToken(text);
    const QStringList books = matchBooks(text);
    // An index into canonicalBooks(), or -1 when nothing matches. It must name the same book that
    // heads the matchBooks list.
    const int first = firstMatchingBook(text);
    FUZZ_CHECK(books.isEmpty() ? first == -1 : first >= 0 && canonicalBooks().at(first) == books.first());
    FUZZ_CHECK(QStringList(books).removeDuplicates() == 0);
}

void checkCompletion(const QString &text)
{
    const ScriptureQuerySplit split = splitScriptureQuery(text);
    // The three parts are the query itself, less its indentation.
    qsizetype indent = 0;
    while (indent < text.size() && text[indent].isSpace())
        ++indent;
    // Text made only of spaces leaves indent equal to its size; sliced then gives an empty text,
    // so all three parts must be empty too.
    FUZZ_CHECK(split.bookToken + split.separator + split.rest.value_or(QString()) == text.sliced(indent));

    if (const auto completion = inferBookCompletion(text)) {
        const QStringList books = matchBooks(split.bookToken);
        FUZZ_CHECK(!books.isEmpty());
        FUZZ_CHECK(completion->unique == (books.size() == 1));
        FUZZ_CHECK(completion->completedText.startsWith(books.first()));
        FUZZ_CHECK(books.first().endsWith(completion->suffix));
    }

    const qsizetype n = text.size();
    // With five characters the carets are {5, 5}, {0, 0}, {0, 5} and {2, 5}, and the remembered
    // values 4, 5 and 6. With empty text every caret becomes {0, 0} and the remembered values run
    // from -1 to 1.
    for (const FieldCaret caret : {FieldCaret{n, n}, FieldCaret{0, 0}, FieldCaret{0, n}, FieldCaret{n / 2, n}}) {
        for (const qsizetype remembered : {n - 1, n, n + 1}) {
            const InlineHintUpdate update = inlineHintForEdit(text, remembered, caret);
            // An update may carry a replacement or a hint to show, never both at once.
            FUZZ_CHECK(!(update.replacement && !update.hint.isEmpty()));
        }
        (void)acceptInlineCompletion(text, caret, false);
        (void)acceptInlineCompletion(text, caret, true);
    }
}

void checkSpokenReference(const QString &text)
{
    // The greedy first group keeps numbered books whole: "1 John 3:16-18" gives "1 John", 3, 16
    // and 18. Without a range the fourth group stays uncaptured.
    static const QRegularExpression shape(QStringLiteral("^(.+) (\\d+):(\\d+)(?:-(\\d+))?$"));
    const std::optional<QString> spoken = parseSpokenReference(text);
    if (!spoken)
        return;
    const auto match = shape.match(*spoken);
    FUZZ_CHECK(match.hasMatch());
    FUZZ_CHECK(canonicalBooks().contains(match.captured(1)));
    if (match.hasCaptured(4))
        FUZZ_CHECK(match.captured(4).toULongLong() > match.captured(3).toULongLong());
}

void checkVerseNavigation(const QString &text)
{
    (void)verseCounts(text);
    const std::optional<ParsedScriptureRef> ref = parseScriptureRef(text);
    const std::optional<QString> next = nextVerseRef(text);
    const std::optional<QString> previous = previousVerseRef(text);
    // Text that does not parse as a reference must not step in either direction.
    if (!ref) {
        FUZZ_CHECK(!next && !previous);
        return;
    }
    const auto counts = verseCounts(ref->book);
    FUZZ_CHECK(!counts.empty());
    // The chapter has to be checked first, because the next check uses chapter - 1 as an index
    // into the verse counts.
    FUZZ_CHECK(ref->chapter >= 1 && ref->chapter <= int(counts.size()));
    FUZZ_CHECK(ref->verse >= 1 && ref->verse <= ref->endVerse && ref->endVerse <= counts[ref->chapter - 1]);

    // A range steps forward from its end and back from its start.
    if (next) {
        FUZZ_CHECK(parseScriptureRef(*next).has_value());
        // If John 3:16-18 steps forward to John 3:19, stepping back must give John 3:18, a single
        // verse and not the range.
        FUZZ_CHECK(previousVerseRef(*next) == verseText(*ref, ref->endVerse));
    }
    if (previous) {
        FUZZ_CHECK(parseScriptureRef(*previous).has_value());
        FUZZ_CHECK(nextVerseRef(*previous) == verseText(*ref, ref->verse));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bytes that are not valid UTF-8 become replacement characters here, so the readers still get
    // input from them.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkBookMatching(text);
    checkCompletion(text);
    checkSpokenReference(text);
    checkVerseNavigation(text);
    return 0;
}
