/*
 * Turns raw request data into values that handlers can use, and builds the answers they send back.
 * Unusable input becomes an empty value, an empty object or no value instead of an exception, so
 * callers test for absence. A Validator gathers messages per field and wraps them in one 422
 * answer, so a handler runs its checks first and asks for the response afterwards.
 */
#include "http_types.h"

#include <QDateTime>

#include <cstdio>

namespace korvel::dev {

// The comparison is exact, so the argument must be in lower case like the stored names. When a
// header is repeated, the first one in arrival order wins.
QByteArray Request::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

QString Request::bearerToken() const
{
    const QByteArray value = header("authorization").trimmed();
    // The scheme matches in any case, so "bearer abc" gives "abc". A bare "Bearer" is six bytes
    // after trimming and stops at the size check.
    if (value.size() < 7 || qstrnicmp(value.constData(), "Bearer ", 7) != 0)
        return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

Json Request::jsonBody() const
{
    if (body.trimmed().isEmpty())
        return Json::object();
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value that
    // the next check catches.
    Json parsed = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Json::object();
    return parsed;
}

Response Response::json(int status, const Json &value)
{
    Response r;
    r.status = status;
    r.body = QByteArray::fromStdString(value.dump());
    return r;
}

Response Response::message(int status, const std::string &text)
{
    return json(status, Json{{"message", text}});
}

Response Response::bytes(int status, QByteArray data, QByteArray contentType)
{
    Response r;
    r.status = status;
    r.body = std::move(data);
    r.contentType = std::move(contentType);
    return r;
}

void Validator::fail(const std::string &field, const std::string &message)
{
    // A field's first failure makes a null entry that push_back turns into an array; later
    // failures append to it.
    m_errors[field].push_back(message);
}

std::optional<std::string> Validator::requiredText(const Json &input, const char *field)
{
    const auto text = inputText(input, field);
    // A number such as 12 gets the "must be a string" message, while null, a blank text and a
    // missing key all count as not given.
    if (const auto it = input.find(field); it != input.end() && !it->is_string() && !it->is_null())
        fail(field, std::string("The ") + field + " field must be a string.");
    else if (!text)
        fail(field, std::string("The ") + field + " field is required.");
    return text;
}

Response Validator::response() const
{
    return Response::json(422, Json{{"message", "The given data was invalid."}, {"errors", m_errors}});
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

QString nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(toStd(*value)) : Json(nullptr);
}

void complain(const QString &message)
{
    std::fprintf(stderr, "korvel-devservice: %s\n", qPrintable(message));
}

std::optional<std::string> inputText(const Json &input, const char *key)
{
    const auto it = input.find(key);
    if (it == input.end() || !it->is_string())
        return std::nullopt;
    const QString trimmed = QString::fromStdString(it->get<std::string>()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

std::optional<qint64> tolerantInt(const Json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Only whole numbers survive the round trip: 3.0 gives 3, but 3.5 becomes 3 and no longer
        // matches.
        if (d == double(qint64(d)))
            return qint64(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

std::optional<qint64> tolerantInt(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace korvel::dev
