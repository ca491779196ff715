#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace korvel {

// Service data keeps the service's key order: the first validation error and the
// persisted forms depend on it.
using Json = nlohmann::ordered_json;

// A service record could not be read because a key held the wrong type.
// Deliberately not an ApiException: the service answered, the answer was unusable.
class DecodeError : public std::runtime_error
{
public:
    explicit DecodeError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The tolerant integer reader: integers as they are, other numbers truncated toward
// zero, decimal texts parsed; everything else (and anything out of range) gives none.
std::optional<qint64> _asInt(const Json &value);

// Readers of one key of a JSON object under the shared reading rules. A missing key and
// null give the default; any other type than the one named throws DecodeError.
namespace read {

QString text(const Json &object, const char *key, const QString &fallback);
std::optional<QString> optionalText(const Json &object, const char *key);
bool boolean(const Json &object, const char *key, bool fallback);
std::optional<bool> optionalBoolean(const Json &object, const char *key);
std::optional<qint64> integer(const Json &object, const char *key);
std::optional<double> optionalNumber(const Json &object, const char *key);
// The object under key, or null for a missing key or null. Not a copy: copying recurses
// once per level of nesting, and a deep enough answer would exhaust the stack.
const Json *object(const Json &object, const char *key);
// The list under key, or null for a missing key or null.
const Json *list(const Json &object, const char *key);

template <typename Record>
std::optional<Record> optionalRecord(const Json &json, const char *key)
{
    if (const Json *inner = object(json, key))
        return Record::fromJson(*inner);
    return std::nullopt;
}

// What recordList does with an element that is not an object.
enum class OtherElements { refuse, skip };

// The records of the list under key (none for a missing key or null). An element that is
// not an object throws DecodeError, or is passed over with OtherElements::skip.
template <typename Record>
QList<Record> recordList(const Json &json, const char *key, OtherElements others = OtherElements::refuse)
{
    QList<Record> records;
    if (const Json *items = list(json, key)) {
        records.reserve(qsizetype(items->size()));
        for (const Json &item : *items) {
            if (!item.is_object() && others == OtherElements::skip)
                continue;
            if (!item.is_object())
                throw DecodeError(QStringLiteral("Unexpected service data: every element of \"%1\" must be an object.")
                                      .arg(QLatin1String(key)));
            records.append(Record::fromJson(item));
        }
    }
    return records;
}

} // namespace read

QString toQString(const std::string &utf8);

// No record nests anywhere near this deep.
inline constexpr int maxJsonDepth = 512;

// Parses outside JSON text. Text that is not JSON, or that nests deeper than maxJsonDepth,
// gives a discarded value: copying or printing a value recurses once per level, and a
// deep enough answer would exhaust the stack.
Json parseOutsideJson(std::string_view text);

} // namespace korvel
