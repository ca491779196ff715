// Upload requests to the local service: the first line is the Content-Type header, the
// rest the body. A body that does not follow the format is refused, never read past.
#include "devservice/multipart.h"

#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace korvel::dev;

namespace {

bool sameParts(const std::optional<MultipartForm> &a, const std::optional<MultipartForm> &b)
{
    if (!a || !b)
        return !a && !b;
    if (a->parts.size() != b->parts.size())
        return false;
    for (qsizetype i = 0; i < a->parts.size(); ++i) {
        const MultipartPart &p = a->parts[i];
        const MultipartPart &q = b->parts[i];
        if (p.name != q.name || p.filename != q.filename || p.contentType != q.contentType || p.data != q.data)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray contentType = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    (void)headerParameter(contentType, "name");
    (void)headerParameter(contentType, "filename*");
    const std::optional<QByteArray> boundary = headerParameter(contentType, "boundary");

    const std::optional<MultipartForm> form = parseMultipart(contentType, body);
    // The preamble before the first delimiter is ignored, an empty one (a bare line end)
    // included.
    FUZZ_CHECK(sameParts(form, parseMultipart(contentType, "\r\n" + body)));
    if (!form)
        return 0;
    FUZZ_CHECK(boundary && !boundary->isEmpty());
    const QByteArray separator = "\r\n--" + *boundary;
    for (const MultipartPart &part : form->parts) {
        FUZZ_CHECK(body.contains(part.data));
        FUZZ_CHECK(!part.data.contains(separator));
        (void)form->file(part.name);
        (void)form->field(part.name);
    }
    return 0;
}
