#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <span>

namespace korvel {

struct ParsedScriptureRef {
    QString book; // always one of canonicalBooks()
    int chapter = 0;
    int verse = 0;
    int endVerse = 0; // equals verse for a single verse
    bool operator==(const ParsedScriptureRef &) const = default;
};

// Verses of each chapter of a canonical book: element i is chapter i + 1.
// Empty for any name outside canonicalBooks().
std::span<const std::uint8_t> verseCounts(QStringView book);
// The same by position in canonicalBooks(); empty outside 0..65.
std::span<const std::uint8_t> verseCountsAt(int bookIndex);

std::optional<ParsedScriptureRef> parseScriptureRef(QStringView text);

// Single-verse references ("John 3:17"); none at either end of a book.
std::optional<QString> nextVerseRef(QStringView text);
std::optional<QString> previousVerseRef(QStringView text);

} // namespace korvel
