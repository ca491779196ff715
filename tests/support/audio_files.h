#pragma once

#include <QString>

namespace korvel::test {

// Writes a stereo 48 kHz WAV tone of the given length into `folder` with GStreamer
// itself; returns its path, or an empty text when it could not be written.
QString makeWav(const QString &folder, const QString &name, int tenthsOfSecond);

} // namespace korvel::test
