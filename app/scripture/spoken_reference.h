#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace korvel {

// A spoken (lower-case) book name and the canonical book it names.
struct SpokenBookName {
    QLatin1String spoken;
    QLatin1String book;
};
std::span<const SpokenBookName> spokenBookNames();

// The reference named in recognised speech, e.g. "John 3:16" or "1 Corinthians 13:4-7";
// none without a book name followed by at least two numbers. Chapters and verses
// are not checked against the verse table.
std::optional<QString> parseSpokenReference(QStringView text);

// Whether recognised speech names a passage the Bible has.
bool namesPossiblePassage(QStringView text);
// Whether it names a passage the Bible does not have: misheard, since nobody names one.
bool namesImpossiblePassage(QStringView text);

} // namespace korvel
