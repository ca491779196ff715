// Cost of the scripture functions as the panel calls them: per keystroke while a
// reference is typed, and per rebuild for the two stepping buttons.

#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"
#include "scripture/verse_navigation.h"

#include <QStringList>

#include <chrono>
#include <cstdio>

using namespace korvel;

namespace {

// Each measured call adds its result here. Volatile accesses must be carried out, which keeps the
// optimiser from dropping calls whose results are otherwise unused.
volatile qsizetype g_sink = 0;

// Every prefix of each query: what the field holds after each keystroke.
QStringList keystrokes(const QStringList &queries)
{
    // "ps 23:1" yields seven strings, from "p" to the full text. The empty field is never
    // included, so callers may subtract one from the length.
    QStringList out;
    for (const QString &q : queries) {
        for (qsizetype n = 1; n <= q.size(); ++n)
            out << q.left(n);
    }
    return out;
}

// Prints the mean time per call over whole passes through the inputs. The list must not be empty,
// or the division has no calls to divide by. Taking fn as a template parameter lets the compiler
// inline it.
template <class Fn>
void measure(const char *name, const QStringList &inputs, Fn fn)
{
    using clock = std::chrono::steady_clock;
    // Warm up the tables, then run long enough for a steady figure.
    for (const QString &s : inputs)
        fn(s);
    long long calls = 0;
    const auto start = clock::now();
    auto now = start;
    // The clock is read once per pass, which spreads its cost over all the inputs. The last pass
    // always completes, so a run slightly exceeds 400 ms.
    while (now - start < std::chrono::milliseconds(400)) {
        for (const QString &s : inputs)
            fn(s);
        calls += inputs.size();
        now = clock::now();
    }
    // For example, 400 ms over 200,000 calls is 2000 ns each.
    const double ns = std::chrono::duration<double, std::nano>(now - start).count() / double(calls);
    std::printf("%-44s %9.0f ns/call  (%lld calls)\n", name, ns, calls);
}

} // namespace

int main()
{
    const QStringList typed = keystrokes({"john 3:16", "1 cor 13:4-7", "ps 23:1", "gen 1:1",
                                          "song of solomon 2:1", "ii kings 5:1", "rev 22:21",
                                          "phil 4:13"});
    const QStringList refs = {"John 3:16", "Jn 3:36", "Psalms 119:176", "1 Corinthians 13:4-7",
                              "Song of Solomon 2:1", "Genesis 1:1", "Revelation 22:21",
                              "ii kgs 5:1"};
    // Three inputs, not four: the last two literals join into one sentence, which holds two
    // references.
    const QStringList heard = {
        "turn with me to john chapter three verse sixteen",
        "and now if you would open your bibles to first corinthians thirteen four through seven",
        "the psalmist writes in psalm twenty three one that the lord is my shepherd and "
        "we will read romans eight twenty eight after that",
    };

    std::printf("scripture functions (%s build)\n",
#ifdef NDEBUG
                "Release"
#else
                "Debug"
#endif
    );
    // The time includes splitting the query as well as matching the book.
    measure("matchBooks, book part per keystroke", typed, [](const QString &s) {
        g_sink = g_sink + matchBooks(splitScriptureQuery(s).bookToken).size();
    });
    // The length before the edit is passed as one less than the present one, with the caret
    // collapsed at the end, as after typing a character.
    measure("inlineHintForEdit per keystroke", typed, [](const QString &s) {
        const InlineHintUpdate u = inlineHintForEdit(s, s.size() - 1, FieldCaret{s.size(), s.size()});
        g_sink = g_sink + u.hint.size() + (u.replacement ? 1 : 0);
    });
    // One call here is three functions on the same text; the next measurement times the parse
    // alone for comparison.
    measure("panel refresh: parse + next + previous", refs, [](const QString &s) {
        g_sink = g_sink + (parseScriptureRef(s) ? 1 : 0) + (nextVerseRef(s) ? 1 : 0)
                 + (previousVerseRef(s) ? 1 : 0);
    });
    measure("parseScriptureRef", refs, [](const QString &s) {
        g_sink = g_sink + (parseScriptureRef(s) ? 1 : 0);
    });
    measure("parseSpokenReference per partial result", heard, [](const QString &s) {
        g_sink = g_sink + (parseSpokenReference(s) ? 1 : 0);
    });
    return 0;
}
