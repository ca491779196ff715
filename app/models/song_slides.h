#pragma once

#include "models/service_records.h"

#include <QStringList>

#include <optional>

namespace korvel {

// The slides a song's text makes: the pieces between blank lines, trimmed; empty
// pieces make none.
QStringList slidesFromBody(const QString &body);

// The slides of `song` as known here. A song listed without its slides shows the live
// slide's text when it is the song on the listen page (`live`).
QStringList slidesOf(const DisplaySongItem &song, const std::optional<SongCue> &live);

// The cue for slide `slideIndex` of `song` (kept within its slides), made from what is
// known here; none when no slide is known.
std::optional<SongCue> cueForSlide(const DisplaySongItem &song, const std::optional<SongCue> &live,
                                   qint64 slideIndex);

} // namespace korvel
