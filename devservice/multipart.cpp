/*
 * Splits a multipart body into parts held in memory. parseMultipart takes the boundary from the
 * content type, then moves one position forward through delimiter, headers and data, handing each
 * header block to readPartHeaders. Both levels use headerParameter for quoting rules, once for the
 * boundary and again for the names inside each part. A format error yields no form at all, even
 * when earlier parts were read.
 */
#include "multipart.h"

#include <QUrl>

namespace korvel::dev {

// A file name that is present but empty still makes the part a file. The result points into parts,
// so it lasts only while the form lives and its list is unchanged.
const MultipartPart *MultipartForm::file(const QByteArray &name) const
{
    for (const auto &part : parts) {
        if (part.name == name && part.filename)
            return &part;
    }
    return nullptr;
}

const MultipartPart *MultipartForm::field(const QByteArray &name) const
{
    for (const auto &part : parts) {
        if (part.name == name && !part.filename)
            return &part;
    }
    return nullptr;
}

std::optional<QByteArray> headerParameter(const QByteArray &headerValue, const QByteArray &parameter)
{
    // Walk "type; a=b; c="d; e"" by hand: quoted values may hold ';'.
    const qsizetype n = headerValue.size();
    // The text before the first ';' is the value's main type and is skipped. Without a ';' the
    // index is -1 and the loop never starts.
    qsizetype i = headerValue.indexOf(';');
    while (i >= 0 && i < n) {
        ++i;
        while (i < n && (headerValue[i] == ' ' || headerValue[i] == '\t'))
            ++i;
        const qsizetype eq = headerValue.indexOf('=', i);
        if (eq < 0)
            return std::nullopt;
        const QByteArray key = headerValue.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < n && headerValue[i] == '"') {
            ++i;
            while (i < n && headerValue[i] != '"') {
                // A backslash makes the next character literal, so \" does not end the value. An
                // unclosed quote runs to the end of the header.
                if (headerValue[i] == '\\' && i + 1 < n)
                    ++i;
                value += headerValue[i++];
            }
            ++i;   // closing quote
            i = headerValue.indexOf(';', i);
        } else {
            const qsizetype end = headerValue.indexOf(';', i);
            value = headerValue.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end;
        }
        if (key == parameter.toLower())
            return value;
    }
    return std::nullopt;
}

namespace {

// Splitting at \n and trimming also removes the \r of each line. Lines without a colon, or with
// nothing before it, are skipped.
void readPartHeaders(QByteArrayView block, MultipartPart &part)
{
    const QList<QByteArray> lines = block.toByteArray().split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            part.name = headerParameter(value, "name").value_or(QByteArray());
            // The extended form is preferred when both are sent, since it can carry any character:
            // UTF-8''na%C3%AFve.txt gives naïve.txt.
            if (auto extended = headerParameter(value, "filename*")) {
                // RFC 5987: charset'language'percent-encoded
                const qsizetype quote = extended->lastIndexOf('\'');
                part.filename = QUrl::fromPercentEncoding(extended->mid(quote + 1));
            } else if (auto plain = headerParameter(value, "filename")) {
                part.filename = QString::fromUtf8(*plain);
            }
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
}

} // namespace

std::optional<MultipartForm> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/"))
        return std::nullopt;
    // Read from the original header, not the lowered copy used above, because boundaries are
    // case-sensitive.
    const auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty())
        return std::nullopt;

    // Every search starts where the previous one ended, so the whole body is scanned once.
    const QByteArray delimiter = "--" + *boundary;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the data
    // that precedes it.
    const QByteArray separator = "\r\n" + delimiter;
    MultipartForm form;

    // Without a preamble the body opens with the delimiter itself; otherwise it follows
    // the preamble's line end, even when the preamble is empty.
    qsizetype pos = 0;
    if (!body.startsWith(delimiter)) {
        pos = body.indexOf(separator);
        if (pos < 0)
            return std::nullopt;
        // Steps over the line break so that both cases stand at the delimiter's first dash.
        pos += 2;
    }
    pos += delimiter.size();

    while (true) {
        // The only successful exit; anything after the closing delimiter is ignored.
        if (body.size() - pos >= 2 && body[pos] == '-' && body[pos + 1] == '-')
            return form;   // closing delimiter
        // Transport padding, then the line break that ends the delimiter line.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;

        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        MultipartPart part;
        qsizetype dataStart;
        // With no headers the blank line follows at once, so this must be tested first: the
        // four-byte search could otherwise match inside the data.
        if (body.mid(pos, 2) == "\r\n") {
            dataStart = pos + 2;   // a part without headers
        } else {
            if (headersEnd < 0)
                return std::nullopt;
            readPartHeaders(QByteArrayView(body).sliced(pos, headersEnd - pos), part);
            dataStart = headersEnd + 4;
        }

        // A match right at dataStart gives an empty part. No match means the body was cut off
        // before its closing delimiter.
        const qsizetype next = body.indexOf(separator, dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        form.parts.append(std::move(part));
        pos = next + separator.size();
    }
}

} // namespace korvel::dev
