#include "service_state.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

namespace korvel::dev {

namespace {

QString seedText(const Json &object, const char *key, const QString &fallback)
{
    const auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? fromStd(it->get<std::string>()) : fallback;
}

// A seed key that may be set to null on purpose.
std::optional<QString> seedOptionalText(const Json &object, const char *key, std::optional<QString> fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_string())
        return fromStd(it->get<std::string>());
    return std::nullopt;
}

bool seedBool(const Json &object, const char *key, bool fallback)
{
    const auto it = object.find(key);
    return (it != object.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

double seedNumber(const Json &object, const char *key, double fallback)
{
    const auto it = object.find(key);
    return (it != object.end() && it->is_number()) ? it->get<double>() : fallback;
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(toStd(*value)) : Json(nullptr);
}

const Json &defaultLibrary()
{
    static const Json library = Json::parse(R"json([
        {"title": "Prelude (A3 tone)", "frequency": 220.0, "seconds": 4},
        {"title": "Offertory (E4 tone)", "frequency": 329.63, "seconds": 3},
        {"title": "Postlude (A4 tone)", "frequency": 440.0, "seconds": 5}
    ])json");
    return library;
}

const Json &defaultGallery()
{
    static const Json gallery = Json::parse(R"json([
        {"type": "image", "caption": "Welcome"},
        {"type": "image", "caption": "Worship team"},
        {"type": "image", "caption": "Fellowship lunch"},
        {"type": "video", "caption": "Choir rehearsal"}
    ])json");
    return gallery;
}

const Json &defaultSongs()
{
    static const Json songs = Json::parse(R"json([
        {"title": "Amazing Grace", "body": "Amazing grace! How sweet the sound\nThat saved a wretch like me!\nI once was lost, but now am found;\nWas blind, but now I see.\n\n'Twas grace that taught my heart to fear,\nAnd grace my fears relieved;\nHow precious did that grace appear\nThe hour I first believed.\n\nThrough many dangers, toils and snares,\nI have already come;\n'Tis grace hath brought me safe thus far,\nAnd grace will lead me home.\n\nWhen we've been there ten thousand years,\nBright shining as the sun,\nWe've no less days to sing God's praise\nThan when we'd first begun."},
        {"title": "Holy, Holy, Holy", "body": "Holy, holy, holy! Lord God Almighty!\nEarly in the morning our song shall rise to Thee;\nHoly, holy, holy, merciful and mighty!\nGod in three Persons, blessed Trinity!\n\nHoly, holy, holy! All the saints adore Thee,\nCasting down their golden crowns around the glassy sea;\nCherubim and seraphim falling down before Thee,\nWhich wert, and art, and evermore shalt be."},
        {"title": "It Is Well with My Soul", "body": "When peace, like a river, attendeth my way,\nWhen sorrows like sea billows roll;\nWhatever my lot, Thou hast taught me to say,\nIt is well, it is well with my soul.\n\nIt is well with my soul,\nIt is well, it is well with my soul."}
    ])json");
    return songs;
}

const Json &defaultStreams()
{
    static const Json streams = Json::parse(R"json([
        {"uuid": "8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f", "title": "Sunday Morning Worship",
         "status": "offline", "description": "Main service, Sundays at 10:30"},
        {"uuid": "3e9a7b1c-5f2d-4a8e-b6c4-7d8e9f0a1b2c", "title": "Wednesday Prayer Night",
         "status": "offline", "description": "Midweek prayer and praise"}
    ])json");
    return streams;
}

} // namespace

QStringList slidesFromBody(const QString &body)
{
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    static const QRegularExpression blankLine(QStringLiteral("\n\\s*\n"));
    QStringList slides;
    for (const QString &piece : text.split(blankLine)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            slides.append(trimmed);
    }
    return slides;
}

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

GeneratedMedia::GeneratedMedia()
{
    for (int i = 0; i < 4; ++i)
        pictures.append(makeGalleryPng(i));
    reel = makeReelAvi();
    reelPoster = makeReelPoster();
}

QByteArray GeneratedMedia::tone(double frequency, double seconds)
{
    const QString key = QStringLiteral("%1/%2").arg(frequency).arg(seconds);
    auto it = m_tones.find(key);
    if (it == m_tones.end())
        it = m_tones.insert(key, makeToneWav(frequency, seconds));
    return *it;
}

ServiceState::ServiceState(QString origin, QString dataDir, Json seed, MediaStore &media)
    : m_origin(std::move(origin))
    , m_dataDir(std::move(dataDir))
    , m_seed(seed.is_object() ? std::move(seed) : Json::object())
    , m_media(media)
{
    reset();
}

void ServiceState::reset()
{
    m_media.clear();
    m_tokens.clear();
    m_nextEventId = 101;
    m_nextAssetId = 1;
    m_nextGalleryId = 1;
    m_nextSongId = 1;
    QDir(m_dataDir + QStringLiteral("/uploads")).removeRecursively();

    const Json noObject = Json::object();
    const Json &accountSeed = m_seed.contains("account") && m_seed["account"].is_object() ? m_seed["account"] : noObject;
    account = Account{};
    account.name = seedText(accountSeed, "name", QStringLiteral("Demo Operator"));
    account.email = seedText(accountSeed, "email", QStringLiteral("demo@korvel.local"));
    account.password = seedText(accountSeed, "password",
                                qEnvironmentVariable("KORVEL_DEMO_PASSWORD", QStringLiteral("korvel-demo")));
    account.onboarded = seedBool(accountSeed, "onboarded", true);

    const Json &orgSeed = m_seed.contains("organization") && m_seed["organization"].is_object() ? m_seed["organization"] : noObject;
    organization = Organization{};
    organization.name = seedText(orgSeed, "name", QStringLiteral("Grace Community Church"));
    organization.slug = seedText(orgSeed, "slug", QStringLiteral("grace-community"));
    organization.themeColor = seedOptionalText(orgSeed, "theme_color", QStringLiteral("#2F6FED"));
    organization.artworkUrl = seedOptionalText(orgSeed, "artwork_url", std::nullopt);
    organization.channelUrl = seedText(orgSeed, "channel_url", QString());
    organization.creatorType = seedOptionalText(orgSeed, "creator_type", QStringLiteral("church"));

    canBroadcast = seedBool(m_seed, "can_broadcast", true);
    needsUpgrade = seedBool(m_seed, "needs_upgrade", false);
    billingUrl = seedOptionalText(m_seed, "billing_url", std::nullopt);

    const Json &streamSeeds = m_seed.contains("streams") && m_seed["streams"].is_array() ? m_seed["streams"] : defaultStreams();
    streams.clear();
    for (const Json &entry : streamSeeds) {
        if (!entry.is_object())
            continue;
        Stream stream;
        seedStream(stream, entry);
        streams.append(std::move(stream));
    }
}

void ServiceState::seedStream(Stream &stream, const Json &entry)
{
    const QString created = nowIso();
    stream.uuid = seedText(entry, "uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
    stream.title = seedText(entry, "title", QStringLiteral("Untitled stream"));
    stream.status = seedText(entry, "status", QStringLiteral("offline"));
    stream.description = seedOptionalText(entry, "description", std::nullopt);
    stream.isPublic = seedBool(entry, "is_public", true);
    stream.chatEnabled = seedBool(entry, "chat_enabled", true);
    stream.listenUrl = seedOptionalText(entry, "listen_url", std::nullopt);

    if (const auto it = entry.find("open_event"); it != entry.end() && it->is_object()) {
        Event event;
        event.id = it->contains("id") && (*it)["id"].is_number_integer() ? (*it)["id"].get<int>() : nextEventId();
        m_nextEventId = qMax(m_nextEventId, event.id + 1);
        event.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        event.title = seedText(*it, "title", stream.title);
        event.status = seedText(*it, "status", QStringLiteral("live"));
        if (event.status != "scheduled")
            event.startedAt = created;
        if (!entry.contains("status"))
            stream.status = event.status == "live" ? QStringLiteral("live") : QStringLiteral("offline");
        stream.events.append(event);
    }

    const auto listOr = [&](const char *key, const Json &fallback) -> const Json & {
        const auto it = entry.find(key);
        return (it != entry.end() && it->is_array()) ? *it : fallback;
    };

    for (const Json &track : listOr("library", defaultLibrary())) {
        LibraryAsset asset;
        asset.id = nextAssetId();
        asset.title = seedText(track, "title", QStringLiteral("Tone %1").arg(asset.id));
        const double seconds = seedNumber(track, "seconds", 3);
        const QByteArray wav = m_generated.tone(seedNumber(track, "frequency", 440), seconds);
        asset.mediaPath = QStringLiteral("/media/library/%1.wav").arg(asset.id);
        asset.originalFilename = QStringLiteral("tone-%1.wav").arg(asset.id);
        asset.mimeType = "audio/wav";
        asset.sizeBytes = wav.size();
        asset.durationSeconds = seconds;
        asset.createdAt = created;
        m_media.putData(asset.mediaPath, wav, asset.mimeType);
        stream.library.append(asset);
    }

    int picture = 0;
    for (const Json &entryItem : listOr("gallery", defaultGallery())) {
        GalleryItem item;
        item.id = nextGalleryId();
        item.type = seedText(entryItem, "type", QStringLiteral("image"));
        item.caption = seedOptionalText(entryItem, "caption", std::nullopt);
        item.createdAt = created;
        if (item.type == "video") {
            item.mediaPath = QStringLiteral("/media/gallery/%1.avi").arg(item.id);
            item.posterPath = QStringLiteral("/media/gallery/%1-poster.png").arg(item.id);
            item.durationSeconds = 2.0;
            m_media.putData(item.mediaPath, m_generated.reel, "video/x-msvideo");
            m_media.putData(*item.posterPath, m_generated.reelPoster, "image/png");
        } else {
            item.mediaPath = QStringLiteral("/media/gallery/%1.png").arg(item.id);
            m_media.putData(item.mediaPath, m_generated.pictures[picture++ % m_generated.pictures.size()], "image/png");
        }
        stream.gallery.append(item);
    }

    for (const Json &entrySong : listOr("songs", defaultSongs())) {
        Song song;
        song.id = nextSongId();
        song.title = seedText(entrySong, "title", QStringLiteral("Untitled song"));
        song.body = seedText(entrySong, "body", QString());
        song.slides = slidesFromBody(song.body);
        song.createdAt = song.updatedAt = created;
        stream.songs.append(song);
    }
}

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
    const Song *song = const_cast<Stream &>(stream).song(stream.songCue->songId);
    if (!song)
        return nullptr;
    const int index = stream.songCue->slideIndex;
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
        s["live_board"] = stream.liveBoard.isEmpty() ? Json(nullptr) : Json(toStd(stream.liveBoard));
        s["background_url"] = stream.backgroundPath ? Json(toStd(url(*stream.backgroundPath))) : Json(nullptr);
        out["streams"].push_back(s);
    }
    return out;
}

} // namespace korvel::dev
