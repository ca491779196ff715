#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace korvel::dev {

struct MultipartPart
{
    QByteArray name;
    std::optional<QString> filename;   // present for file fields
    QByteArray contentType;
    QByteArray data;
};

struct MultipartForm
{
    QList<MultipartPart> parts;

    // The first part with that name that carries a file name.
    const MultipartPart *file(const QByteArray &name) const;
    // The first plain (non-file) part with that name.
    const MultipartPart *field(const QByteArray &name) const;
};

// Parses a multipart/form-data body. Gives none when the content type names no
// boundary or the body does not follow the format.
std::optional<MultipartForm> parseMultipart(const QByteArray &contentType, const QByteArray &body);

// A header parameter such as boundary=... or name="...", unquoted.
std::optional<QByteArray> headerParameter(const QByteArray &headerValue, const QByteArray &parameter);

} // namespace korvel::dev
