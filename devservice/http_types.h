#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace korvel::dev {

using Json = nlohmann::ordered_json;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request
{
    QByteArray method;       // upper case, e.g. "POST"
    QString path;            // without the query
    QByteArray rawQuery;     // exactly as sent, without "?"
    QUrlQuery query;
    HeaderList headers;      // names in lower case, in arrival order
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const;
    QString bearerToken() const;
    // The body as a JSON object; anything unreadable counts as no input at all.
    Json jsonBody() const;
};

struct Response
{
    int status = 200;
    QByteArray contentType = "application/json";
    HeaderList headers;
    QByteArray body;

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }

    static Response json(int status, const Json &value);
    static Response message(int status, const std::string &text);
    static Response bytes(int status, QByteArray data, QByteArray contentType);
};

// Answers a request, at once or later.
using Reply = std::function<void(const Response &)>;

// Collects field errors in the order the checks run, so the first error a client
// shows is the first field of the form.
class Validator
{
public:
    void fail(const std::string &field, const std::string &message);
    // A text field the input must have: the trimmed text, or none with the field failed.
    std::optional<std::string> requiredText(const Json &input, const char *field);
    bool failed() const { return !m_errors.empty(); }
    bool has(const std::string &field) const { return m_errors.contains(field); }
    Response response() const;

private:
    Json m_errors = Json::object();
};

std::string toStd(const QString &text);
QString fromStd(const std::string &text);
// null when there is no text.
Json optionalText(const std::optional<QString> &value);
QString nowIso();
// A line on stderr for whoever runs the service.
void complain(const QString &message);

// A text input as the service sees it: strings are trimmed, blank ones count as missing.
std::optional<std::string> inputText(const Json &input, const char *key);
// Integers as clients send them: numbers, or texts holding one.
std::optional<qint64> tolerantInt(const Json &value);
std::optional<qint64> tolerantInt(const QString &text);

} // namespace korvel::dev
