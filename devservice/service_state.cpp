// The service's records, and how the API shows them.

#include "service_state.h"

#include <QRegularExpression>
#include <QUuid>

namespace korvel::dev {

// Looks up and edits the service's in-memory records and turns them into JSON. The constructor
// fills them from the state folder, or through reset() when there is no folder or load() fails.
// The lookups return pointers into the lists, null when nothing matches, and these hold only until
// the list is changed. The converters nest: stateJson() calls the per-record ones, and userJson()
// embeds organizationJson(). Records hold media paths without the origin, and url() adds it at
// conversion, so the addresses follow the origin of the running process.
QStringList slidesFromBody(const QString &body)
{
    QString text = body;
    // Without this, a line break inside a slide would keep its carriage return, since trimming
    // only reaches the ends of a piece.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The greedy \s* also takes in further newlines, so a run of blank lines is one separator:
    // "A\nB\n\n \nC" gives the slides "A\nB" and "C".
    static const QRegularExpression blankLine(QStringLiteral("\n\\s*\n"));
    QStringList slides;
    for (const QString &piece : text.split(blankLine)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            slides.append(trimmed);
    }
    return slides;
}

// Searches from the back, so the last open event in the list wins. Scheduled counts as open: with
// ended, live, scheduled in that order, the scheduled one is returned. Null when all have ended.
Event *Stream::openEvent()
{
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->isOpen())
            return &*it;
    }
    return nullptr;
}

Event *Stream::event(int id)
{
    for (auto &e : events) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

Song *Stream::song(int id)
{
    for (auto &s : songs) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

void Stream::clearSongCue()
{
    songCue.reset();
    // A board showing scripture stays up; only the board that depended on this cue goes blank.
    if (liveBoard == "song")
        liveBoard.clear();
}

void Stream::clearScripture()
{
    scripture.reset();
    if (liveBoard == "scripture")
        liveBoard.clear();
}

// A seed that is not an object is replaced by an empty one. The media store is held by reference
// and must outlive this object.
ServiceState::ServiceState(QString origin, QString dataDir, Json seed, MediaStore &media, QString stateDir)
    : m_origin(std::move(origin))
    , m_dataDir(std::move(dataDir))
    , m_stateDir(std::move(stateDir))
    , m_seed(seed.is_object() ? std::move(seed) : Json::object())
    , m_media(media)
{
    // The order matters: without a state folder load() must not run, as stateFile() would then
    // point at the file system root.
    if (m_stateDir.isEmpty() || !load())
        reset();
}

// The counter goes up before use, so the first token starts with "1|". The secret is 32 hex digits
// of one UUID plus 8 of another, 40 in all. The token is accepted at once but reaches the disk
// only with the next changed().
QString ServiceState::issueToken()
{
    // The "id|secret" shape of common token guards; clients treat it as opaque.
    const QString token = QStringLiteral("%1|%2").arg(++m_tokensIssued).arg(
        QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128).left(8));
    m_tokens.insert(token);
    return token;
}

Stream *ServiceState::stream(const QString &uuid)
{
    for (auto &s : streams) {
        if (s.uuid == uuid)
            return &s;
    }
    return nullptr;
}

Json ServiceState::organizationJson() const
{
    const QString channel = organization.channelUrl.isEmpty()
                                ? url(QStringLiteral("/c/") + organization.slug)
                                : organization.channelUrl;
    return Json{
        {"id", organization.id},
        {"name", toStd(organization.name)},
        {"slug", toStd(organization.slug)},
        {"theme_color", optionalText(organization.themeColor)},
        {"artwork_url", optionalText(organization.artworkUrl)},
        {"channel_url", toStd(channel)},
        {"can_broadcast", canBroadcast},
        {"creator_type", optionalText(organization.creatorType)},
    };
}

Json ServiceState::userJson() const
{
    return Json{
        {"id", account.id},
        {"name", toStd(account.name)},
        {"email", toStd(account.email)},
        {"onboarded", account.onboarded},
        {"organizations", Json::array({organizationJson()})},
    };
}

Json ServiceState::streamJson(const Stream &stream) const
{
    // A listen address stored with the stream wins over the one derived from its uuid.
    return Json{
        {"uuid", toStd(stream.uuid)},
        {"title", toStd(stream.title)},
        {"status", toStd(stream.status)},
        {"description", optionalText(stream.description)},
        {"is_public", stream.isPublic},
        {"chat_enabled", stream.chatEnabled},
        {"listen_url", toStd(stream.listenUrl.value_or(url(QStringLiteral("/listen/") + stream.uuid)))},
    };
}

Json ServiceState::eventJson(const Stream &, const Event &event) const
{
    return Json{
        {"id", event.id},
        {"uuid", toStd(event.uuid)},
        {"title", toStd(event.title)},
        {"status", toStd(event.status)},
        {"url", toStd(url(QStringLiteral("/e/") + event.uuid))},
        {"started_at", optionalText(event.startedAt)},
        {"ended_at", optionalText(event.endedAt)},
    };
}

Json ServiceState::assetJson(const LibraryAsset &asset) const
{
    return Json{
        {"id", asset.id},
        {"title", toStd(asset.title)},
        {"url", toStd(url(asset.mediaPath))},
        {"original_filename", toStd(asset.originalFilename)},
        {"mime_type", asset.mimeType.toStdString()},
        {"size_bytes", asset.sizeBytes},
        {"duration_seconds", asset.durationSeconds ? Json(*asset.durationSeconds) : Json(nullptr)},
        {"created_at", toStd(asset.createdAt)},
    };
}

Json ServiceState::galleryJson(const GalleryItem &item) const
{
    return Json{
        {"id", item.id},
        {"type", toStd(item.type)},
        {"url", toStd(url(item.mediaPath))},
        {"caption", optionalText(item.caption)},
        {"poster_url", item.posterPath ? Json(toStd(url(*item.posterPath))) : Json(nullptr)},
        {"duration_seconds", item.durationSeconds ? Json(*item.durationSeconds) : Json(nullptr)},
        {"event_id", item.eventId ? Json(*item.eventId) : Json(nullptr)},
        {"created_at", toStd(item.createdAt)},
    };
}

Json ServiceState::songJson(const Song &song) const
{
    Json slides = Json::array();
    for (const QString &slide : song.slides)
        slides.push_back(toStd(slide));
    return Json{
        {"id", song.id},
        {"title", toStd(song.title)},
        {"body", toStd(song.body)},
        {"slides", slides},
        {"slide_count", song.slides.size()},
        {"created_at", toStd(song.createdAt)},
        {"updated_at", toStd(song.updatedAt)},
    };
}

Json ServiceState::songCueJson(const Stream &stream) const
{
    if (!stream.songCue)
        return nullptr;
    // song() has no const form, so const is cast away for the lookup; the result is only read. A
    // cue can outlive its song, and then counts as no cue.
    const Song *song = const_cast<Stream &>(stream).song(stream.songCue->songId);
    if (!song)
        return nullptr;
    const int index = stream.songCue->slideIndex;
    // The index may lie past the end if the song has lost slides: index 3 with 2 slides left gives
    // an empty text, while slide_index still says 3.
    return Json{
        {"id", song->id},
        {"title", toStd(song->title)},
        {"text", index < song->slides.size() ? toStd(song->slides[index]) : std::string()},
        {"slide_index", index},
        {"slide_count", song->slides.size()},
        {"updated_at", toStd(stream.songCue->updatedAt)},
    };
}

Json ServiceState::scriptureJson(const Stream &stream) const
{
    if (!stream.scripture)
        return nullptr;
    return Json{
        {"ref", toStd(stream.scripture->ref)},
        {"text", toStd(stream.scripture->text)},
        {"updated_at", toStd(stream.scripture->updatedAt)},
    };
}

Json ServiceState::publishJson(const Stream &stream) const
{
    return Json{
        {"whip_url", toStd(url(QStringLiteral("/whip/") + stream.uuid))},
        {"hls_url", nullptr},
        {"whep_url", nullptr},
    };
}

Json ServiceState::stateJson() const
{
    Json out = Json::object();
    out["user"] = userJson();
    // Only the number of tokens is shown here; savedJson() is the one that writes out the tokens
    // themselves.
    out["tokens"] = m_tokens.size();
    out["streams"] = Json::array();
    for (const Stream &stream : streams) {
        Json s = streamJson(stream);
        s["events"] = Json::array();
        for (const Event &event : stream.events)
            s["events"].push_back(eventJson(stream, event));
        s["library"] = Json::array();
        for (const auto &asset : stream.library)
            s["library"].push_back(assetJson(asset));
        s["gallery"] = Json::array();
        for (const auto &item : stream.gallery)
            s["gallery"].push_back(galleryJson(item));
        s["songs"] = Json::array();
        for (const auto &song : stream.songs)
            s["songs"].push_back(songJson(song));
        s["song_cue"] = songCueJson(stream);
        s["scripture"] = scriptureJson(stream);
        // No live board is an empty string in the record but null in this JSON.
        s["live_board"] = stream.liveBoard.isEmpty() ? Json(nullptr) : Json(toStd(stream.liveBoard));
        s["background_url"] = stream.backgroundPath ? Json(toStd(url(*stream.backgroundPath))) : Json(nullptr);
        out["streams"].push_back(s);
    }
    return out;
}

} // namespace korvel::dev
