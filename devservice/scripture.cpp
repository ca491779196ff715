/*
 * Turns typed Bible references into checked book, chapter and verse ranges, and suggests passages
 * for partial input. Text goes through normalize first, so later patterns and name lookups meet
 * one lower-case spelling. parseReference resolves the book and checks the numbers against the
 * verse counts in bibleBooks; suggestPassages tries the input as a reference and then as words to
 * find in the featured passages. The lookup tables are function-local statics, built on first use
 * and kept afterwards.
 */
#include "scripture.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace korvel::dev {

namespace {

// Short forms people type that are not simply the start of the book's name.
const QList<QPair<const char *, const char *>> &extraAliases()
{
    // Keys must be written as normalize leaves them: lower case, no dots, a space after a leading
    // number. An exact entry also settles an ambiguous start: "phil" begins both Philippians and
    // Philemon, and the entry picks the first.
    static const QList<QPair<const char *, const char *>> aliases = {
        {"gn", "Genesis"}, {"lv", "Leviticus"}, {"nm", "Numbers"}, {"dt", "Deuteronomy"},
        {"jdg", "Judges"}, {"jg", "Judges"}, {"1 sm", "1 Samuel"}, {"2 sm", "2 Samuel"},
        {"1 kgs", "1 Kings"}, {"2 kgs", "2 Kings"}, {"prv", "Proverbs"}, {"qoh", "Ecclesiastes"},
        {"sos", "Song of Solomon"}, {"ss", "Song of Solomon"}, {"song of songs", "Song of Solomon"},
        {"canticles", "Song of Solomon"}, {"ezk", "Ezekiel"}, {"dn", "Daniel"}, {"jl", "Joel"},
        {"jnh", "Jonah"}, {"mt", "Matthew"}, {"mk", "Mark"}, {"mrk", "Mark"}, {"lk", "Luke"},
        {"jn", "John"}, {"jhn", "John"}, {"rm", "Romans"}, {"phil", "Philippians"},
        {"php", "Philippians"}, {"phm", "Philemon"}, {"phlm", "Philemon"}, {"jas", "James"},
        {"1 pt", "1 Peter"}, {"2 pt", "2 Peter"}, {"1 jn", "1 John"}, {"2 jn", "2 John"},
        {"3 jn", "3 John"}, {"rv", "Revelation"}, {"revelations", "Revelation"},
        {"psalm", "Psalms"},
    };
    return aliases;
}

// Matches the exact spelling, case included. bookNames stores the result unchecked, so each full
// name in extraAliases must equal a name in bibleBooks; a -1 would later be used as an index.
int bookIndex(const QString &canonical)
{
    const auto &books = bibleBooks();
    for (int i = 0; i < int(books.size()); ++i) {
        if (canonical == QLatin1String(books[i].name))
            return i;
    }
    return -1;
}

// Every name a book answers to, in lower case, with the book's index.
const QList<QPair<QString, int>> &bookNames()
{
    static const QList<QPair<QString, int>> names = [] {
        QList<QPair<QString, int>> list;
        const auto &books = bibleBooks();
        for (int i = 0; i < int(books.size()); ++i)
            list.append({QString::fromLatin1(books[i].name).toLower(), i});
        for (const auto &[alias, canonical] : extraAliases())
            list.append({QString::fromLatin1(alias), bookIndex(QString::fromLatin1(canonical))});
        return list;
    }();
    return names;
}

// The order matters. Dotted verses become colons before the other dots are removed, or "3.16"
// would turn into "316", and spaces are collapsed before the patterns that expect at most one.
// "First John 3.16–18" ends as "1 john 3:16-18".
QString normalize(const QString &text)
{
    QString s = text.toLower();
    s.replace(QChar(0x2013), u'-').replace(QChar(0x2014), u'-');
    static const QRegularExpression dottedVerse(QStringLiteral("(\\d)\\.(\\d)"));
    s.replace(dottedVerse, QStringLiteral("\\1:\\2"));
    s.remove(u'.');
    s = s.simplified();
    static const QRegularExpression aroundPunctuation(QStringLiteral(" ?([:-]) ?"));
    s.replace(aroundPunctuation, QStringLiteral("\\1"));
    // The trailing space is required, so a word that merely begins with i, such as "isaiah", is
    // left alone.
    static const QRegularExpression ordinal(QStringLiteral("^(first|1st|iii|third|3rd|ii|second|2nd|i) "));
    const auto m = ordinal.match(s);
    if (m.hasMatch()) {
        const QString word = m.captured(1);
        const char *digit = (word == "iii" || word == "third" || word == "3rd") ? "3 "
                            : (word == "ii" || word == "second" || word == "2nd") ? "2 "
                                                                                  : "1 ";
        s = QLatin1String(digit) + s.mid(m.capturedLength(0));
    }
    // Separates "1john" into "1 john", the form the name lookup uses.
    static const QRegularExpression joinedNumber(QStringLiteral("^([123])([a-z])"));
    s.replace(joinedNumber, QStringLiteral("\\1 \\2"));
    return s;
}

// Keys under two characters match nothing. A set is used because one book can answer under several
// names: "ps" meets both "psalms" and "psalm" but counts once.
QSet<int> booksStartingWith(const QString &key)
{
    QSet<int> found;
    if (key.size() < 2)
        return found;
    for (const auto &[name, index] : bookNames()) {
        if (name.startsWith(key))
            found.insert(index);
    }
    return found;
}

// An exact name wins; otherwise the start must point to a single book. "jo" fits Joel, Jonah and
// John, so it resolves to none.
std::optional<int> resolveBook(const QString &key)
{
    for (const auto &[name, index] : bookNames()) {
        if (name == key)
            return index;
    }
    const QSet<int> candidates = booksStartingWith(key);
    if (candidates.size() == 1)
        return *candidates.begin();
    return std::nullopt;
}

// Keys must have the form storedText builds, such as "John 3:16", one verse each. For a repeated
// key the last text is kept.
const QHash<QString, QString> &verseIndex()
{
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> map;
        for (const auto &[ref, text] : storedVerses())
            map.insert(ref, text);
        return map;
    }();
    return index;
}

// Each featured passage must parse, because the result is dereferenced without a check.
const QList<ScriptureRef> &featuredRefs()
{
    static const QList<ScriptureRef> refs = [] {
        QList<ScriptureRef> list;
        for (const QString &passage : featuredPassages())
            list.append(*parseReference(passage).ref);
        return list;
    }();
    return refs;
}

QString shorten(const QString &text, qsizetype from, qsizetype length = 100)
{
    QString out = text.mid(from);
    if (out.size() > length) {
        // Looks for the last space at or before the limit, so words stay whole. If that would drop
        // more than half the allowed length, or there is no space, the cut falls at the limit
        // itself.
        qsizetype cut = out.lastIndexOf(u' ', length);
        if (cut < length / 2)
            cut = length;
        out = out.left(cut) + QChar(0x2026);
    }
    return from > 0 ? QChar(0x2026) + out : out;
}

// Starts the preview a little before the first hit so the matched word is visible.
QString excerptAround(const QString &text, qsizetype hit)
{
    // A hit this early is visible from the start of the text anyway. For a hit at 60, the excerpt
    // starts after the last space at or before 35, so the match sits at least 24 characters in.
    if (hit < 40)
        return shorten(text, 0);
    qsizetype start = text.lastIndexOf(u' ', hit - 25);
    start = start < 0 ? 0 : start + 1;
    return shorten(text, start);
}

} // namespace

// Gives either a reference or a message for the user, never both. The pattern's groups are book,
// first number, verse and end verse; what the first number means depends on the other groups and
// on the book.
RefParse parseReference(const QString &text)
{
    const QString s = normalize(text);
    static const QRegularExpression pattern(
        QStringLiteral("^((?:[123] )?[a-z]+(?: [a-z]+)*) ?(\\d+)(?::(\\d+))?(?:-(\\d+))?$"));
    const auto m = pattern.match(s);
    if (!m.hasMatch())
        return {std::nullopt, "Enter a reference like John 3:16."};

    const auto book = resolveBook(m.captured(1));
    if (!book)
        return {std::nullopt, "No book of the Bible matches \"" + text.trimmed().toStdString() + "\"."};
    const BibleBook &info = bibleBooks()[*book];
    const std::string name = info.name;

    ScriptureRef ref;
    ref.book = *book;
    const int first = m.captured(2).toInt();
    const bool hasVerse = !m.captured(3).isEmpty();
    const bool hasEnd = !m.captured(4).isEmpty();
    if (hasVerse) {
        ref.chapter = first;
        ref.verse = m.captured(3).toInt();
        ref.endVerse = hasEnd ? m.captured(4).toInt() : ref.verse;
    } else if (info.verses.size() == 1) {
        // "Jude 24" names a verse: the book has one chapter.
        ref.chapter = 1;
        ref.verse = first;
        ref.endVerse = hasEnd ? m.captured(4).toInt() : first;
    } else {
        if (hasEnd)
            return {std::nullopt, "Show one chapter at a time, like Psalm 23 or John 3:16-21."};
        // A bare chapter covers all its verses, so "Psalm 23" becomes 23:1 to the chapter's last
        // verse. A chapter out of range gets end verse 1 just to avoid a bad index; the check
        // below rejects it.
        ref.chapter = first;
        ref.verse = 1;
        ref.endVerse = (first >= 1 && first <= int(info.verses.size())) ? info.verses[first - 1] : 1;
    }

    const int chapters = int(info.verses.size());
    // Must come before the verse count is looked up, as the chapter is the index. A number too
    // large for int converts to 0 and is refused here too.
    if (ref.chapter < 1 || ref.chapter > chapters) {
        return {std::nullopt, name + " has " + std::to_string(chapters)
                                  + (chapters == 1 ? " chapter." : " chapters.")};
    }
    const int verses = info.verses[ref.chapter - 1];
    // endVerse needs only its upper limit here; the order check that follows covers the lower one.
    if (ref.verse < 1 || ref.verse > verses || ref.endVerse > verses) {
        return {std::nullopt, name + " " + std::to_string(ref.chapter) + " has "
                                  + std::to_string(verses) + " verses."};
    }
    if (ref.endVerse < ref.verse)
        return {std::nullopt, "A passage must end after the verse it starts with."};
    return {ref, {}};
}

// A single verse gives "John 3:16" and a range "John 3:16-18". The book index must be valid.
// suggestPassages also uses this text to spot duplicates.
QString formatReference(const ScriptureRef &ref)
{
    QString out = QStringLiteral("%1 %2:%3")
                      .arg(QLatin1String(bibleBooks()[ref.book].name))
                      .arg(ref.chapter)
                      .arg(ref.verse);
    if (ref.endVerse != ref.verse)
        out += QStringLiteral("-%1").arg(ref.endVerse);
    return out;
}

// All or nothing: one missing verse gives no text, so a passage is not shown with a silent gap.
std::optional<QString> storedText(const ScriptureRef &ref)
{
    QStringList parts;
    const QString prefix = QStringLiteral("%1 %2:").arg(QLatin1String(bibleBooks()[ref.book].name)).arg(ref.chapter);
    for (int v = ref.verse; v <= ref.endVerse; ++v) {
        const auto it = verseIndex().constFind(prefix + QString::number(v));
        if (it == verseIndex().constEnd())
            return std::nullopt;
        parts.append(*it);
    }
    return parts.join(u' ');
}

// Falls back to a sentence naming the passage, so callers have something to show.
QString passageText(const ScriptureRef &ref)
{
    if (auto text = storedText(ref))
        return *text;
    return QStringLiteral("The text of %1 is not included in this development service.").arg(formatReference(ref));
}

QList<ScriptureSuggestion> suggestPassages(const QString &query, int limit)
{
    QList<ScriptureSuggestion> out;
    const QString q = normalize(query);
    if (q.isEmpty())
        return out;
    QSet<QString> seen;
    // Both the limit and the duplicate check live here, so an exact reference that is also
    // featured appears once, in its earlier place.
    const auto add = [&](const ScriptureRef &ref, const QString &preview) {
        const QString formatted = formatReference(ref);
        if (out.size() < limit && !seen.contains(formatted)) {
            seen.insert(formatted);
            out.append({formatted, preview});
        }
    };

    // Accepts unfinished input that parseReference refuses, such as "john", "john 3:" or "john
    // 3:16-".
    static const QRegularExpression partial(
        QStringLiteral("^((?:[123] ?)?[a-z]+(?: [a-z]+)*)(?: ?(\\d+)(?::(\\d*)(?:-\\d*)?)?)?$"));
    const auto m = partial.match(q);
    if (m.hasMatch()) {
        const QSet<int> books = booksStartingWith(m.captured(1));
        if (!books.isEmpty()) {
            // A whole chapter is only offered when its text is here to show.
            const auto exact = parseReference(query);
            // A reference with a colon is offered even without stored text, and its preview then
            // says so.
            if (exact.ref && (q.contains(u':') || storedText(*exact.ref)))
                add(*exact.ref, shorten(passageText(*exact.ref), 0));
            const QString chapter = m.captured(2);
            const QString verse = m.captured(3);
            for (const ScriptureRef &ref : featuredRefs()) {
                if (!books.contains(ref.book))
                    continue;
                // Numbers are compared as typed beginnings: chapter 1 also fits 10 and 14, and
                // "3:1" fits 3:16.
                if (!chapter.isEmpty() && !QString::number(ref.chapter).startsWith(chapter))
                    continue;
                if (!verse.isEmpty() && !QString::number(ref.verse).startsWith(verse))
                    continue;
                add(ref, shorten(passageText(ref), 0));
            }
            // When no reference fits, the input is still tried as words below.
            if (!out.isEmpty())
                return out;
        }
    }

    // Words of the passage text, each matched at the start of a word.
    QList<QRegularExpression> words;
    for (const QString &word : q.split(u' ', Qt::SkipEmptyParts)) {
        // Escaping keeps typed punctuation literal. The word boundary lets "lov" find "loved" but
        // not "beloved".
        words.append(QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(word),
                                        QRegularExpression::CaseInsensitiveOption));
    }
    for (const ScriptureRef &ref : featuredRefs()) {
        const QString text = passageText(ref);
        qsizetype firstHit = -1;
        bool all = true;
        for (const auto &word : std::as_const(words)) {
            const auto hit = word.match(text);
            if (!hit.hasMatch()) {
                all = false;
                break;
            }
            // This is where the first typed word occurs, which need not be the earliest match in
            // the passage. The excerpt is built around it.
            if (firstHit < 0)
                firstHit = hit.capturedStart();
        }
        if (all)
            add(ref, excerptAround(text, firstHit));
    }
    return out;
}

} // namespace korvel::dev
