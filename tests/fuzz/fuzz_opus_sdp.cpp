// Session descriptions through the Opus rewrite, checked against what it promises: every
// Opus payload type ends with exactly one format line carrying the high-quality
// parameters, an offer without Opus comes back unchanged, and a second pass changes
// nothing. What GStreamer could read before the rewrite it must still read after it.
#include "engine/opus_sdp.h"

#include "tests/fuzz/fuzz_check.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <gst/sdp/sdp.h>

#include <cstddef>
#include <cstdint>

using namespace korvel;

namespace {

QStringList linesOf(const QString &sdp)
{
    QString text = sdp;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

QStringList opusPayloadTypes(const QStringList &lines)
{
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) opus/"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList types;
    for (const QString &line : lines) {
        const auto match = rtpmap.match(line);
        if (match.hasMatch() && !types.contains(match.captured(1)))
            types.append(match.captured(1));
    }
    return types;
}

// The payload type a format line is for, or an empty text for any other line.
QString fmtpPayloadType(const QString &line)
{
    if (!line.startsWith(QLatin1String("a=fmtp:")))
        return {};
    const QString rest = line.mid(7);
    const qsizetype space = rest.indexOf(QLatin1Char(' '));
    return space < 0 ? rest : rest.left(space);
}

bool gstreamerReads(const QString &sdp)
{
    const QByteArray text = sdp.toUtf8();
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK)
        return false;
    const bool ok = gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()),
                                                 guint(text.size()), message) == GST_SDP_OK;
    const bool hasMedia = ok && gst_sdp_message_medias_len(message) > 0;
    gst_sdp_message_free(message);
    return hasMedia;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString offer = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString rewritten = preferHighQualityOpus(offer);

    const QStringList types = opusPayloadTypes(linesOf(offer));
    if (types.isEmpty()) {
        FUZZ_CHECK(rewritten == offer);
        return 0;
    }

    const QStringList lines = rewritten.split(QLatin1Char('\n'));
    FUZZ_CHECK(!rewritten.contains(QLatin1Char('\r')));
    FUZZ_CHECK(opusPayloadTypes(lines) == types);
    QHash<QString, int> formatLines;
    for (const QString &line : lines) {
        const QString type = fmtpPayloadType(line);
        if (types.contains(type)) {
            FUZZ_CHECK(line == QStringLiteral("a=fmtp:") + type + QLatin1Char(' ') + kHighQualityOpusParameters);
            ++formatLines[type];
        }
    }
    for (const QString &type : types)
        FUZZ_CHECK(formatLines.value(type) == 1);
    FUZZ_CHECK(preferHighQualityOpus(rewritten) == rewritten);
    if (gstreamerReads(offer))
        FUZZ_CHECK(gstreamerReads(rewritten));
    return 0;
}
