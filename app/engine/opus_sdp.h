#pragma once

#include <QString>

namespace korvel {

// The Opus parameters every published offer carries: stereo, 510 kb/s, in-band FEC on,
// DTX off, 20 ms frames. The encoder is configured to match (the fmtp line alone does
// not configure it).
inline const QString kHighQualityOpusParameters = QStringLiteral(
    "minptime=20;useinbandfec=1;usedtx=0;stereo=1;sprop-stereo=1;maxaveragebitrate=510000;maxplaybackrate=48000");

// Rewrites the offer so that every Opus payload type has exactly one format line with
// the parameters above. An SDP without Opus comes back unchanged.
QString preferHighQualityOpus(const QString &sdp);

} // namespace korvel
