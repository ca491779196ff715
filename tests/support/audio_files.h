#pragma once

#include <QString>

namespace korvel::test {

// Runs a gst-launch description until it ends; false when it fails or takes longer than
// `timeoutSeconds`.
bool runToEnd(const QString &description, int timeoutSeconds = 20);

// Writes a stereo 48 kHz WAV tone of the given length into `folder` with GStreamer
// itself; returns its path, or an empty text when it could not be written.
QString makeWav(const QString &folder, const QString &name, int tenthsOfSecond);

// The same with a chosen frequency and volume; `leftOnly` leaves the right channel silent.
QString makeToneWav(const QString &folder, const QString &name, int tenthsOfSecond, double frequency, double volume,
                    bool leftOnly = false);

} // namespace korvel::test
