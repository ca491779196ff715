/*
 * Works out a song's slides, and the cue for one of them, from data already at hand. cueForSlide
 * takes its list from slidesOf, which prefers the song's own slides to the live text;
 * slidesFromBody stands apart and cuts raw text into slides.
 */
#include "models/song_slides.h"

#include <QRegularExpression>

#include <algorithm>

namespace korvel {

QStringList slidesFromBody(const QString &body)
{
    // The middle part also matches line ends, so several blank lines in a row make one cut, not
    // several.
    static const QRegularExpression blankLine(QStringLiteral("\\n\\s*\\n"));
    QStringList slides;
    for (const QString &piece : body.split(blankLine)) {
        const QString slide = piece.trimmed();
        if (!slide.isEmpty())
            slides.append(slide);
    }
    return slides;
}

QStringList slidesOf(const DisplaySongItem &song, const std::optional<SongCue> &live)
{
    if (!song.slides.isEmpty())
        return song.slides;
    // An empty id equals no number, so a live cue without one never matches, not even a song with
    // id 0.
    if (live && live->id == song.id && !live->text.isEmpty())
        return {live->text};
    return {};
}

std::optional<SongCue> cueForSlide(const DisplaySongItem &song, const std::optional<SongCue> &live, qint64 slideIndex)
{
    const QStringList slides = slidesOf(song, live);
    if (slides.isEmpty())
        return std::nullopt;
    // Relies on the check for an empty list, which would make the upper bound -1. With 3 slides, 7
    // becomes 2 and -1 becomes 0.
    const qint64 index = std::clamp<qint64>(slideIndex, 0, slides.size() - 1);
    SongCue cue;
    cue.id = song.id;
    cue.title = song.title;
    cue.text = slides[index];
    cue.slideIndex = index;
    // Counts the slides known here, not song.slideCount: the live text alone gives 1.
    cue.slideCount = slides.size();
    return cue;
}

} // namespace korvel
