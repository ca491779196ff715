#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>

namespace korvel {

// The 66 book names in canonical order; also the ranking order of matchBooks.
const QStringList &canonicalBooks();

// Lower-case alias (without periods) -> canonical book name.
struct BookAlias {
    QLatin1String alias;
    QLatin1String book;
};
// Every alias, grouped by book in canonical order.
std::span<const BookAlias> bookAliases();

QString normalizeBookToken(QStringView token);

// Typed or pasted text as a reference may hold it: control characters (a tab or line
// break becomes a space) and invisible direction marks and overrides are left out.
QString typedReferenceText(QStringView text);

// Canonical names that the typed token may mean, best first; empty when none.
QStringList matchBooks(QStringView token);

// Position in canonicalBooks() of matchBooks(token).first(), or -1 when nothing
// matches. The reference parser runs on every panel rebuild, so this builds no list.
int firstMatchingBook(QStringView token);

struct ScriptureQuerySplit {
    QString bookToken;
    // From the first digit after white space to the end; empty when the query ends in
    // white space after the book; none when there is neither.
    std::optional<QString> rest;
    QString separator;           // white space between bookToken and rest, as typed
};

ScriptureQuerySplit splitScriptureQuery(const QString &query);

struct BookCompletion {
    bool unique = false; // exactly one book fits the typed token
    // Letters of the first book after what was typed; empty when the token as typed
    // is not a prefix of it ("gn", "1sam").
    QString suffix;
    QString completedText; // the query with its book token replaced by the first book
    bool operator==(const BookCompletion &) const = default;
};

std::optional<BookCompletion> inferBookCompletion(const QString &query);

// The query field's selection: anchor is the fixed end, position the moving end
// (QLineEdit::cursorPosition()). Equal when nothing is selected.
struct FieldCaret {
    qsizetype anchor = 0;
    qsizetype position = 0;
};

// Outcome of an operator edit of the query field.
struct InlineHintUpdate {
    // Text to put into the field at once (caret collapsed at its end); none to leave it.
    std::optional<QString> replacement;
    // Ghost text to draw after the field's text; empty for none.
    QString hint;
    bool operator==(const InlineHintUpdate &) const = default;
};

// rememberedLength is the field's length after the previous change; an edit that
// does not shorten the text may complete it at once when only one book fits.
InlineHintUpdate inlineHintForEdit(const QString &text, qsizetype rememberedLength,
                                   FieldCaret caret);

// Tab (requireCaretAtEnd false) or right arrow (true): the text to put into the
// field, or none when the key should go on to its other handling.
std::optional<QString> acceptInlineCompletion(const QString &text, FieldCaret caret,
                                              bool requireCaretAtEnd);

} // namespace korvel
