/*
 * Works in two passes over the SDP lines, first collecting the payload types mapped to Opus, then
 * replacing their format lines, so one is recognised even if it precedes its rtpmap line.
 */
#include "engine/opus_sdp.h"

#include <QRegularExpression>
#include <QStringList>

namespace korvel {

QString preferHighQualityOpus(const QString &sdp)
{
    QString normalised = sdp;
    // CRLF goes first, or each pair would become two line breaks; the rewritten SDP keeps the bare
    // LF ends.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normalised.split(QLatin1Char('\n'));

    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) opus/"),
                                           QRegularExpression::CaseInsensitiveOption);
    QStringList opusTypes; // first seen first
    for (const QString &line : lines) {
        const auto match = rtpmap.match(line);
        if (match.hasMatch() && !opusTypes.contains(match.captured(1)))
            opusTypes.append(match.captured(1));
    }
    // Returns the argument, not the normalised copy, so its line ends survive.
    if (opusTypes.isEmpty())
        return sdp;

    const auto fmtpLine = [](const QString &pt) { return QStringLiteral("a=fmtp:") + pt + QLatin1Char(' ') + kHighQualityOpusParameters; };
    QStringList output;
    QStringList written;
    for (const QString &line : lines) {
        QString payloadType;
        if (line.startsWith(QLatin1String("a=fmtp:"))) {
            // Skips the 7 characters of the prefix: "a=fmtp:111 minptime=10" gives 111.
            const QString rest = line.mid(7);
            const qsizetype space = rest.indexOf(QLatin1Char(' '));
            const QString candidate = space < 0 ? rest : rest.left(space);
            if (opusTypes.contains(candidate))
                payloadType = candidate;
        }
        // The offer's own Opus parameters are replaced, not merged; a repeated format line for the
        // same type matches neither branch and is dropped.
        if (payloadType.isEmpty()) {
            output.append(line);
        } else if (!written.contains(payloadType)) {
            output.append(fmtpLine(payloadType));
            written.append(payloadType);
        }
    }
    // A missing format line goes at the end, but before a final line end: appending after
    // it would leave a blank line inside the description, which SDP parsers reject.
    const bool endsWithLineEnd = !output.isEmpty() && output.last().isEmpty();
    if (endsWithLineEnd)
        output.removeLast();
    for (const QString &pt : opusTypes) {
        if (!written.contains(pt))
            output.append(fmtpLine(pt));
    }
    // The empty last item makes join() end the text with LF again.
    if (endsWithLineEnd)
        output.append(QString());
    return output.join(QLatin1Char('\n'));
}

} // namespace korvel
