#include "scripture/written_reference.h"

#include "scripture/spoken_reference.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace korvel {

namespace {

constexpr const char *kUnits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                  "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                                  "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr const char *kTens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// Below a thousand; "one hundred five", as the spoken rules read hundreds (no "and").
QStringList cardinalWords(int n)
{
    QStringList out;
    if (n >= 100) {
        out << QString::fromLatin1(kUnits[n / 100]) << QStringLiteral("hundred");
        n %= 100;
        if (n == 0)
            return out;
    }
    if (n < 20) {
        out << QString::fromLatin1(kUnits[n]);
    } else {
        out << QString::fromLatin1(kTens[n / 10]);
        if (n % 10)
            out << QString::fromLatin1(kUnits[n % 10]);
    }
    return out;
}

QString ordinalOf(const QString &cardinal)
{
    static const std::pair<const char *, const char *> irregular[] = {
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    for (const auto &[c, o] : irregular)
        if (cardinal == QLatin1String(c))
            return QString::fromLatin1(o);
    if (cardinal.endsWith(u'y'))
        return cardinal.chopped(1) + QStringLiteral("ieth");
    return cardinal + QStringLiteral("th");
}

QStringList ordinalWords(int n)
{
    QStringList words = cardinalWords(n);
    words.last() = ordinalOf(words.last());
    return words;
}

// One piece of the written text: a word, a number (with its ordinal suffix, if any), or a
// mark that joins numbers (":" and the dashes).
struct Token
{
    enum Kind { Word, Number, Joiner, Comma, Stop } kind;
    QString text;
    int value = -1;       // numbers below a thousand
    bool ordinal = false; // "3rd"
};

bool isDash(QChar c)
{
    return c == u'-' || c == u'\u2010' || c == u'\u2011' || c == u'\u2012' || c == u'\u2013' || c == u'\u2014';
}

QList<Token> tokenise(QStringView text)
{
    QList<Token> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c.isDigit()) {
            qsizetype end = i;
            while (end < text.size() && text[end].isDigit())
                ++end;
            Token t{Token::Number, text.mid(i, end - i).toString()};
            bool ok = false;
            const int v = t.text.size() <= 3 ? t.text.toInt(&ok) : -1;
            t.value = ok ? v : -1;
            const QStringView suffix = text.mid(end, 2);
            if (suffix.compare(u"st", Qt::CaseInsensitive) == 0 || suffix.compare(u"nd", Qt::CaseInsensitive) == 0
                || suffix.compare(u"rd", Qt::CaseInsensitive) == 0 || suffix.compare(u"th", Qt::CaseInsensitive) == 0) {
                if (end + 2 >= text.size() || !text[end + 2].isLetterOrNumber()) {
                    t.ordinal = t.value > 0;
                    end += 2;
                }
            }
            out << t;
            i = end;
        } else if (c.isLetter() || c == u'\'' || c == u'\u2019') {
            qsizetype end = i;
            while (end < text.size() && (text[end].isLetter() || text[end] == u'\'' || text[end] == u'\u2019'))
                ++end;
            out << Token{Token::Word, text.mid(i, end - i).toString().toLower().replace(u'\u2019', u'\'')};
            i = end;
        } else {
            if (c == u':' || isDash(c))
                out << Token{Token::Joiner, QString(c)};
            else if (c == u'.' || c == u'!' || c == u'?' || c == u';')
                out << Token{Token::Stop, QString(c)};
            else if (c == u',' || c == u'/')
                out << Token{Token::Comma, QString(c)};
            ++i;
        }
    }
    return out;
}

bool isReferenceWord(const QString &w)
{
    return w == QLatin1String("chapter") || w == QLatin1String("chapters") || w == QLatin1String("verse")
           || w == QLatin1String("verses") || w == QLatin1String("and") || w == QLatin1String("through")
           || w == QLatin1String("to");
}

// The number next to the one at `i` in the same reference (step -1: before it, +1: after),
// looking past the words and marks that go between a chapter and its verses.
const Token *numberNear(const QList<Token> &tokens, qsizetype i, int step)
{
    for (qsizetype j = i + step; j >= 0 && j < tokens.size(); j += step) {
        const Token &t = tokens[j];
        if (t.kind == Token::Number)
            return t.ordinal ? nullptr : &t;
        if (t.kind == Token::Stop || (t.kind == Token::Word && !isReferenceWord(t.text)))
            return nullptr;
    }
    return nullptr;
}

// Whether the number at `i` must stay in digits to be read as it is written: said alone,
// "23" is "twenty three", chapter 20 verse 3; and "100:4" said "one hundred four", or
// "20:3" before more numbers, runs into the number after it. Digits the spoken rules
// take as they are.
bool keepsDigits(const QList<Token> &tokens, qsizetype i)
{
    const int n = tokens[i].value;
    const Token *after = numberNear(tokens, i, 1);
    if (!after)
        return n > 20 && n < 100 && n % 10 && !numberNear(tokens, i, -1);
    const int next = after->value;
    // Every number's words start with one a "hundred" takes in; only units follow a ten.
    return (n >= 100 && n % 100 == 0 && next != 0) || (n >= 20 && n % 10 == 0 && next >= 1 && next <= 9);
}

// The value of an ordinal said in words at `i` ("third", "twenty third"), and its length.
std::optional<std::pair<int, int>> ordinalWordAt(const QStringList &words, qsizetype i)
{
    static const QList<QStringList> said = [] {
        QList<QStringList> out{{}};
        for (int n = 1; n < 200; ++n)
            out << ordinalWords(n);
        return out;
    }();
    // The longest first: "twenty third" before "twenty".
    for (int n = 199; n >= 1; --n) {
        if (i + said[n].size() <= words.size() && said[n].last() == words[i + said[n].size() - 1]
            && words.mid(i, said[n].size()) == said[n])
            return std::pair{n, int(said[n].size())};
    }
    return std::nullopt;
}

// The book named at `i` by its longest spoken name, and how many words that takes.
std::optional<std::pair<QString, int>> bookAt(const QStringList &words, qsizetype i)
{
    std::optional<std::pair<QString, int>> best;
    for (const SpokenBookName &name : spokenBookNames()) {
        const QStringList said = QString(name.spoken).split(u' ');
        if (i + said.size() <= words.size() && words.mid(i, said.size()) == said
            && (!best || said.size() > best->second))
            best = std::pair{QString(name.spoken), int(said.size())};
    }
    return best;
}

// The book whose spoken name ends `words`, if any.
std::optional<QString> bookBefore(const QStringList &words)
{
    // "1 Samuel" reads "one samuel" here; the spoken rules make it "first samuel" later.
    static const QStringList numbered = {QStringLiteral("john"), QStringLiteral("peter"), QStringLiteral("corinthians"),
                                         QStringLiteral("thessalonians"), QStringLiteral("timothy"),
                                         QStringLiteral("samuel"), QStringLiteral("kings"), QStringLiteral("chronicles")};
    if (!words.isEmpty() && numbered.contains(words.last()))
        return words.last();
    for (qsizetype n = std::min<qsizetype>(3, words.size()); n >= 1; --n)
        if (const auto book = bookAt(words, words.size() - n); book && book->second == n)
            return book->first;
    return std::nullopt;
}

// whisper writes "John three sixteen" run together as "John 316", "fifteen twelve" as
// "1512". Only the Psalms have chapters past a hundred and none has a thousand: right
// after another book's name such a number is a chapter and a two-digit verse.
std::optional<std::pair<QString, QString>> chapterAndVerseRunTogether(const Token &t, const QStringList &words)
{
    if (t.ordinal || t.text.size() < 3 || t.text.size() > 4 || t.text.startsWith(u'0') || t.text[t.text.size() - 2] == u'0')
        return std::nullopt;
    const auto book = bookBefore(words);
    if (!book || (t.text.size() == 3 && book->startsWith(QLatin1String("psalm"))))
        return std::nullopt;
    return std::pair{t.text.chopped(2), t.text.right(2)};
}

// "[the] third chapter of john" reads "john chapter three": a book, then its numbers.
QStringList bookBeforeChapter(QStringList words)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto ordinal = ordinalWordAt(words, i);
        if (!ordinal)
            continue;
        const qsizetype chapter = i + ordinal->second;
        if (chapter + 1 >= words.size() || words[chapter] != QLatin1String("chapter")
            || words[chapter + 1] != QLatin1String("of"))
            continue;
        const auto book = bookAt(words, chapter + 2);
        if (!book)
            continue;
        const qsizetype from = i > 0 && words[i - 1] == QLatin1String("the") ? i - 1 : i;
        QStringList moved = book->first.split(u' ');
        moved << QStringLiteral("chapter") << cardinalWords(ordinal->first);
        words = words.mid(0, from) + moved + words.mid(chapter + 2 + book->second);
        i = from + moved.size() - 1;
    }
    return words;
}

// whisper writes a number past a hundred the way it was said, in two: "Psalm 100-21",
// "Psalm 100, 19", "Psalm 100/19". No range ends below its start, so a round hundred and a number under
// a hundred right after it are one number. A colon parts chapter and verse: "100:4" stays.
QList<Token> joinHundreds(QList<Token> tokens)
{
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
        Token &t = tokens[i];
        if (t.kind != Token::Number || t.ordinal || t.value < 100 || t.value % 100)
            continue;
        qsizetype j = i + 1;
        if (tokens[j].kind == Token::Comma || (tokens[j].kind == Token::Joiner && isDash(tokens[j].text[0])))
            ++j;
        if (j >= tokens.size() || tokens[j].kind != Token::Number || tokens[j].ordinal || tokens[j].value < 1
            || tokens[j].value > 99)
            continue;
        t.value += tokens[j].value;
        t.text = QString::number(t.value);
        tokens.remove(i + 1, j - i);
    }
    return tokens;
}

} // namespace

QString spokenFromWritten(QStringView text)
{
    const QList<Token> tokens = joinHundreds(tokenise(text));
    QStringList words;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        switch (t.kind) {
        case Token::Word:
            words << t.text;
            break;
        case Token::Number:
            if (const auto split = chapterAndVerseRunTogether(t, words))
                words << cardinalWords(split->first.toInt()) << cardinalWords(split->second.toInt());
            else if (t.value < 0)
                words << t.text; // years and the like: the spoken rules take digits as they are
            else if (t.ordinal)
                words << ordinalWords(t.value);
            else if (keepsDigits(tokens, i))
                words << t.text;
            else
                words << cardinalWords(t.value);
            break;
        case Token::Joiner:
            // Between two numbers a dash is a range; a colon only parts chapter and verse.
            if (isDash(t.text[0]) && i > 0 && i + 1 < tokens.size() && tokens[i - 1].kind == Token::Number
                && tokens[i + 1].kind == Token::Number)
                words << QStringLiteral("through");
            break;
        case Token::Comma:
        case Token::Stop:
            break;
        }
    }
    return bookBeforeChapter(words).join(u' ');
}

} // namespace korvel
