/*
 * Parses service text without parser exceptions and reads typed fields out of the result. The
 * field readers share one lookup, which treats a missing key, a JSON null and a parent that is not
 * an object alike, as no value. They differ on a present value of the wrong type: integer converts
 * it or gives nothing, the others throw DecodeError naming the key. The pointers that object and
 * list return point into the caller's document and last only as long as it does.
 */
#include "models/json_reading.h"

#include <cmath>
#include <limits>

namespace korvel {

DecodeError::DecodeError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QString toQString(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

Json parseOutsideJson(std::string_view text)
{
    // Brackets inside strings do not count; the parser still judges everything else.
    int depth = 0;
    bool inString = false;
    // An escape covers exactly one character: in "a\"[" the quote after the backslash does not end
    // the string, so the bracket is not counted.
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Exactly maxJsonDepth open levels still pass; one more gives the same discarded value
            // as malformed text.
            if (++depth > maxJsonDepth)
                return Json(Json::value_t::discarded);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Converts leniently: 3.9 gives 3, -3.9 gives -3 and the text "42" gives 42, while a boolean, list
// or object gives nothing.
std::optional<qint64> _asInt(const Json &value)
{
    if (value.is_number_integer()) {
        // The library counts unsigned values as integers too, so they are split off first: read
        // directly as qint64, one above its maximum would turn negative.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(u);
        }
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // Outside this range the conversion would be undefined behaviour.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return qint64(d);
    }
    if (value.is_string()) {
        bool ok = false;
        // The whole text must be a base 10 number: "010" is 10, and "3.9" gives nothing although
        // the number 3.9 is accepted.
        const qint64 n = toQString(value.get_ref<const std::string &>()).toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

namespace read {
namespace {

const Json *find(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw DecodeError(QStringLiteral("Unexpected service data: \"%1\" must be %2.")
                          .arg(QLatin1String(key), QLatin1String(expected)));
}

} // namespace

QString text(const Json &object, const char *key, const QString &fallback)
{
    // The fallback replaces only a missing or null value; a wrong type still throws.
    return optionalText(object, key).value_or(fallback);
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text");
    return toQString(value->get_ref<const std::string &>());
}

bool boolean(const Json &object, const char *key, bool fallback)
{
    return optionalBoolean(object, key).value_or(fallback);
}

std::optional<bool> optionalBoolean(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "true or false");
    return value->get<bool>();
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    return value ? _asInt(*value) : std::nullopt;
}

std::optional<double> optionalNumber(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    // Whole numbers pass as well, so 5 reads as 5.0, but the text "5" throws, unlike in integer.
    if (!value->is_number())
        wrongType(key, "a number");
    return value->get<double>();
}

const Json *object(const Json &json, const char *key)
{
    const Json *value = find(json, key);
    if (value && !value->is_object())
        wrongType(key, "an object");
    return value;
}

const Json *list(const Json &json, const char *key)
{
    const Json *value = find(json, key);
    if (value && !value->is_array())
        wrongType(key, "a list");
    return value;
}

} // namespace read
} // namespace korvel
