#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace korvel::dev {

struct BibleBook
{
    const char *name;
    std::vector<int> verses;   // verse count of each chapter
};

// The 66 books in canonical order with their chapter and verse counts.
const std::vector<BibleBook> &bibleBooks();
// King James text of the verses this service knows, keyed "John 3:16".
const QList<QPair<QString, QString>> &storedVerses();
// The passages offered as suggestions, in canonical order.
const QStringList &featuredPassages();

struct ScriptureRef
{
    int book = 0;   // index into bibleBooks()
    int chapter = 1;
    int verse = 1;
    int endVerse = 1;
};

struct RefParse
{
    std::optional<ScriptureRef> ref;
    std::string error;   // the operator text when ref is none
};

RefParse parseReference(const QString &text);
QString formatReference(const ScriptureRef &ref);
// The passage's text, or none when some verse of it is not stored.
std::optional<QString> storedText(const ScriptureRef &ref);
// Stored text, or a note saying the passage is not held here.
QString passageText(const ScriptureRef &ref);

struct ScriptureSuggestion
{
    QString ref;
    QString preview;
};

// A reference being typed ("joh", "1 cor 13") lists passages of matching books;
// anything else is searched as words of the passages' text ("love", "light").
QList<ScriptureSuggestion> suggestPassages(const QString &query, int limit = 8);

} // namespace korvel::dev
