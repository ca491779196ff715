// What the listen page shows: a scripture passage or a song slide.

#include "api_routes.h"

#include "scripture.h"

namespace korvel::dev {

namespace {

// Reads "title", "body" and "slides" of a song form.
struct SongInput
{
    QString title;
    QString body;
    QStringList slides;
};

// Gathers the complaints about all three fields in v before giving up, so one answer can report
// them together. Returns nothing if v has failed; the caller then answers with v.response().
std::optional<SongInput> readSongInput(const Json &input, Validator &v)
{
    SongInput song;
    if (const auto title = v.requiredText(input, "title")) {
        // The limit is counted on the converted QString, in UTF-16 units: an accented letter such
        // as é takes one as a single code point, though it takes two bytes in UTF-8.
        if (fromStd(*title).size() > 200)
            v.fail("title", "The title field must not be greater than 200 characters.");
        else
            song.title = fromStd(*title);
    }
    // The body is kept as typed, untrimmed.
    if (v.requiredText(input, "body"))
        song.body = fromStd(input["body"].get<std::string>());

    // Slides are optional: a missing field and an explicit null both leave the list empty for the
    // fallback below.
    if (const auto it = input.find("slides"); it != input.end() && !it->is_null()) {
        if (!it->is_array()) {
            v.fail("slides", "The slides field must be an array.");
        } else {
            for (std::size_t i = 0; i < it->size(); ++i) {
                const Json &slide = (*it)[i];
                if (!slide.is_string()) {
                    v.fail("slides." + std::to_string(i), "The slides." + std::to_string(i) + " field must be a string.");
                    // Goes on to the next entry so that each bad one is reported under its own
                    // index, such as "slides.2".
                    continue;
                }
                const QString text = fromStd(slide.get<std::string>()).trimmed();
                // Blank slides are dropped without an error, so later indexes can shift: "A", " ",
                // "B" is stored as two slides, with "B" at index 1.
                if (!text.isEmpty())
                    song.slides.append(text);
            }
        }
    }
    if (v.failed())
        return std::nullopt;
    // Also reached when slides were sent but all were blank; the body is then split instead.
    if (song.slides.isEmpty())
        song.slides = slidesFromBody(song.body);
    return song;
}

} // namespace

Response ApiRoutes::scriptureShow(const Request &, Params &p)
{
    // live_board is added only when a board is live, so a client has to accept an answer without
    // that key.
    Json answer = Json{{"scripture", m_state.scriptureJson(*p.stream)}};
    if (!p.stream->liveBoard.isEmpty())
        answer["live_board"] = toStd(p.stream->liveBoard);
    return Response::json(200, answer);
}

Response ApiRoutes::scriptureStore(const Request &request, Params &p)
{
    const Json input = request.jsonBody();
    Validator v;
    RefParse parsed;
    if (const auto ref = v.requiredText(input, "ref")) {
        // Length is checked first, in bytes of the std::string, so overlong text never reaches the
        // parser. The assignment inside the next condition keeps the parse result for both the
        // error text and the cue.
        if (ref->size() > 120)
            v.fail("ref", "The ref field must not be greater than 120 characters.");
        else if (!(parsed = parseReference(fromStd(*ref))).ref)
            v.fail("ref", parsed.error);
    }
    // The dereferences of parsed.ref below depend on this return, as a reference that did not
    // parse has failed v.
    if (v.failed())
        return v.response();

    Stream &stream = *p.stream;
    stream.scripture = ScriptureCue{formatReference(*parsed.ref), passageText(*parsed.ref), nowIso()};
    // Only the live board's name changes here; a song cue already set is left as it was.
    stream.liveBoard = QStringLiteral("scripture");
    return Response::json(200, Json{{"scripture", m_state.scriptureJson(stream)}, {"live_board", "scripture"}});
}

Response ApiRoutes::scriptureClear(const Request &, Params &p)
{
    p.stream->clearScripture();
    return Response::message(200, "Scripture cleared from the listen page.");
}

Response ApiRoutes::scriptureSuggest(const Request &request, Params &)
{
    // Percent escapes are decoded in full, so "John%203" is looked up as "John 3".
    const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    Json suggestions = Json::array();
    for (const auto &s : suggestPassages(q))
        suggestions.push_back(Json{{"ref", toStd(s.ref)}, {"preview", toStd(s.preview)}});
    return Response::json(200, Json{{"suggestions", suggestions}});
}

Response ApiRoutes::songsIndex(const Request &, Params &p)
{
    Json songs = Json::array();
    // as_const keeps the loop from detaching a shared Qt container, which would copy it just to
    // read it.
    for (const Song &song : std::as_const(p.stream->songs))
        songs.push_back(m_state.songJson(song));
    Json answer = Json{{"songs", songs}, {"cue", m_state.songCueJson(*p.stream)}};
    if (!p.stream->liveBoard.isEmpty())
        answer["live_board"] = toStd(p.stream->liveBoard);
    return Response::json(200, answer);
}

Response ApiRoutes::songStore(const Request &request, Params &p)
{
    Validator v;
    const auto input = readSongInput(request.jsonBody(), v);
    if (!input)
        return v.response();
    Song song;
    // The id is requested only after the form has passed, so a rejected song doesn't ask for one.
    song.id = m_state.nextSongId();
    song.title = input->title;
    song.body = input->body;
    song.slides = input->slides;
    song.createdAt = song.updatedAt = nowIso();
    p.stream->songs.append(song);
    return Response::json(201, Json{{"song", m_state.songJson(song)}});
}

Response ApiRoutes::songUpdate(const Request &request, Params &p)
{
    // An unknown id answers 404 before the form is looked at, whatever errors the form holds.
    Song *song = p.stream->song(p.id);
    if (!song)
        return Response::message(404, "Song not found.");
    Validator v;
    const auto input = readSongInput(request.jsonBody(), v);
    if (!input)
        return v.response();
    // Nothing is assigned until the whole form is valid, so a rejected update leaves the song as
    // it was. Slides are replaced, not merged: a form without them gets slides rebuilt from its
    // body.
    song->title = input->title;
    song->body = input->body;
    song->slides = input->slides;
    song->updatedAt = nowIso();
    auto &cue = p.stream->songCue;
    // If this song is on cue, its index must still fit the new slides: a cue at index 4 moves to 2
    // when three slides remain.
    if (cue && cue->songId == song->id)
        cue->slideIndex = qBound(0, cue->slideIndex, int(song->slides.size()) - 1);
    return Response::json(200, Json{{"song", m_state.songJson(*song)}});
}

Response ApiRoutes::songDelete(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    for (qsizetype i = 0; i < stream.songs.size(); ++i) {
        if (stream.songs[i].id != p.id)
            continue;
        stream.songs.removeAt(i);
        // The cue refers to the song by id, so it is cleared along with the song rather than left
        // naming one that is gone.
        if (stream.songCue && stream.songCue->songId == p.id)
            stream.clearSongCue();
        return Response::message(200, "Song deleted.");
    }
    return Response::message(404, "Song not found.");
}

Response ApiRoutes::songCue(const Request &request, Params &p)
{
    Stream &stream = *p.stream;
    Song *song = stream.song(p.id);
    if (!song)
        return Response::message(404, "Song not found.");
    const Json input = request.jsonBody();
    Validator v;
    std::optional<qint64> index;
    // The order of these tests matters: the integer is read before its range is checked, and the
    // empty case comes before the message that prints the last index. With four slides, 0 to 3
    // pass and 4 is refused.
    const auto it = input.find("slide_index");
    if (it == input.end() || it->is_null())
        v.fail("slide_index", "The slide index field is required.");
    else if (!(index = tolerantInt(*it)))
        v.fail("slide_index", "The slide index field must be an integer.");
    else if (song->slides.isEmpty())
        v.fail("slide_index", "This song has no slides.");
    else if (*index < 0 || *index >= song->slides.size())
        v.fail("slide_index", "The slide index field must be between 0 and "
                                  + std::to_string(song->slides.size() - 1) + ".");
    if (v.failed())
        return v.response();

    // Replaces any earlier cue, whichever song it named, and makes the song board live; the stored
    // scripture is not touched.
    stream.songCue = SongCue{song->id, int(*index), nowIso()};
    stream.liveBoard = QStringLiteral("song");
    return Response::json(200, Json{{"song", m_state.songCueJson(stream)}, {"live_board", "song"}});
}

Response ApiRoutes::songClear(const Request &, Params &p)
{
    p.stream->clearSongCue();
    return Response::message(200, "Song cleared from the listen page.");
}

Response ApiRoutes::songStep(Stream &stream, int delta)
{
    // A missing cue and a cue whose song can't be found both give null here and end in the 422
    // below. A non-null song therefore means songCue is set, which the lines after the check rely
    // on.
    const Song *song = stream.songCue ? stream.song(stream.songCue->songId) : nullptr;
    if (!song || song->slides.isEmpty())
        return Response::message(422, "No song is on the listen page.");
    // Stepping past either end stays on the first or last slide.
    stream.songCue->slideIndex = qBound(0, stream.songCue->slideIndex + delta, int(song->slides.size()) - 1);
    // The time is renewed even when the index stayed put: with three slides at index 2, a step of
    // +1 is held at 2 but still counts as an update.
    stream.songCue->updatedAt = nowIso();
    // Stepping also brings the song back as the live board if scripture had taken its place since
    // the cue.
    stream.liveBoard = QStringLiteral("song");
    return Response::json(200, Json{{"song", m_state.songCueJson(stream)}, {"live_board", "song"}});
}

Response ApiRoutes::songPrevious(const Request &, Params &p)
{
    return songStep(*p.stream, -1);
}

Response ApiRoutes::songNext(const Request &, Params &p)
{
    return songStep(*p.stream, +1);
}

} // namespace korvel::dev
