#include "service_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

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


// Bumped when the layout of the state file changes; other layouts count as unreadable.
constexpr int kStateFormat = 1;

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

// Readers of the state file. A missing or mistyped required key throws, which
// makes the whole file count as unreadable rather than half restored.
QString savedText(const Json &object, const char *key)
{
    return fromStd(object.at(key).get<std::string>());
}

std::optional<QString> savedOptionalText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

std::optional<double> savedOptionalNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<double>();
}

std::optional<int> savedOptionalInt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<int>();
}

Json eventToJson(const Event &e)
{
    return Json{{"id", e.id}, {"uuid", toStd(e.uuid)}, {"title", toStd(e.title)}, {"status", toStd(e.status)},
                {"started_at", optionalText(e.startedAt)}, {"ended_at", optionalText(e.endedAt)}};
}

Event eventFromJson(const Json &j)
{
    Event e;
    e.id = j.at("id").get<int>();
    e.uuid = savedText(j, "uuid");
    e.title = savedText(j, "title");
    e.status = savedText(j, "status");
    e.startedAt = savedOptionalText(j, "started_at");
    e.endedAt = savedOptionalText(j, "ended_at");
    return e;
}

Json assetToJson(const LibraryAsset &a)
{
    return Json{{"id", a.id}, {"title", toStd(a.title)}, {"media_path", toStd(a.mediaPath)},
                {"original_filename", toStd(a.originalFilename)}, {"mime_type", a.mimeType.toStdString()},
                {"size_bytes", a.sizeBytes},
                {"duration_seconds", a.durationSeconds ? Json(*a.durationSeconds) : Json(nullptr)},
                {"created_at", toStd(a.createdAt)}};
}

LibraryAsset assetFromJson(const Json &j)
{
    LibraryAsset a;
    a.id = j.at("id").get<int>();
    a.title = savedText(j, "title");
    a.mediaPath = savedText(j, "media_path");
    a.originalFilename = savedText(j, "original_filename");
    a.mimeType = QByteArray::fromStdString(j.at("mime_type").get<std::string>());
    a.sizeBytes = j.at("size_bytes").get<qint64>();
    a.durationSeconds = savedOptionalNumber(j, "duration_seconds");
    a.createdAt = savedText(j, "created_at");
    return a;
}

Json galleryToJson(const GalleryItem &g)
{
    return Json{{"id", g.id}, {"type", toStd(g.type)}, {"media_path", toStd(g.mediaPath)},
                {"caption", optionalText(g.caption)}, {"poster_path", optionalText(g.posterPath)},
                {"duration_seconds", g.durationSeconds ? Json(*g.durationSeconds) : Json(nullptr)},
                {"event_id", g.eventId ? Json(*g.eventId) : Json(nullptr)}, {"created_at", toStd(g.createdAt)}};
}

GalleryItem galleryFromJson(const Json &j)
{
    GalleryItem g;
    g.id = j.at("id").get<int>();
    g.type = savedText(j, "type");
    g.mediaPath = savedText(j, "media_path");
    g.caption = savedOptionalText(j, "caption");
    g.posterPath = savedOptionalText(j, "poster_path");
    g.durationSeconds = savedOptionalNumber(j, "duration_seconds");
    g.eventId = savedOptionalInt(j, "event_id");
    g.createdAt = savedText(j, "created_at");
    return g;
}

Json songToJson(const Song &s)
{
    Json slides = Json::array();
    for (const QString &slide : s.slides)
        slides.push_back(toStd(slide));
    return Json{{"id", s.id}, {"title", toStd(s.title)}, {"body", toStd(s.body)}, {"slides", slides},
                {"created_at", toStd(s.createdAt)}, {"updated_at", toStd(s.updatedAt)}};
}

Song songFromJson(const Json &j)
{
    Song s;
    s.id = j.at("id").get<int>();
    s.title = savedText(j, "title");
    s.body = savedText(j, "body");
    for (const Json &slide : j.at("slides"))
        s.slides.append(fromStd(slide.get<std::string>()));
    s.createdAt = savedText(j, "created_at");
    s.updatedAt = savedText(j, "updated_at");
    return s;
}

Json streamToJson(const Stream &s)
{
    Json out = Json{
        {"uuid", toStd(s.uuid)},
        {"title", toStd(s.title)},
        {"status", toStd(s.status)},
        {"description", optionalText(s.description)},
        {"is_public", s.isPublic},
        {"chat_enabled", s.chatEnabled},
        {"listen_url", optionalText(s.listenUrl)},
        {"events", Json::array()},
        {"library", Json::array()},
        {"gallery", Json::array()},
        {"songs", Json::array()},
        {"song_cue", s.songCue ? Json{{"song_id", s.songCue->songId}, {"slide_index", s.songCue->slideIndex},
                                      {"updated_at", toStd(s.songCue->updatedAt)}}
                               : Json(nullptr)},
        {"scripture", s.scripture ? Json{{"ref", toStd(s.scripture->ref)}, {"text", toStd(s.scripture->text)},
                                         {"updated_at", toStd(s.scripture->updatedAt)}}
                                  : Json(nullptr)},
        {"live_board", toStd(s.liveBoard)},
        {"background_path", optionalText(s.backgroundPath)},
    };
    for (const Event &e : s.events)
        out["events"].push_back(eventToJson(e));
    for (const LibraryAsset &a : s.library)
        out["library"].push_back(assetToJson(a));
    for (const GalleryItem &g : s.gallery)
        out["gallery"].push_back(galleryToJson(g));
    for (const Song &song : s.songs)
        out["songs"].push_back(songToJson(song));
    return out;
}

Stream streamFromJson(const Json &j)
{
    Stream s;
    s.uuid = savedText(j, "uuid");
    s.title = savedText(j, "title");
    s.status = savedText(j, "status");
    s.description = savedOptionalText(j, "description");
    s.isPublic = j.at("is_public").get<bool>();
    s.chatEnabled = j.at("chat_enabled").get<bool>();
    s.listenUrl = savedOptionalText(j, "listen_url");
    for (const Json &e : j.at("events"))
        s.events.append(eventFromJson(e));
    for (const Json &a : j.at("library"))
        s.library.append(assetFromJson(a));
    for (const Json &g : j.at("gallery"))
        s.gallery.append(galleryFromJson(g));
    for (const Json &song : j.at("songs"))
        s.songs.append(songFromJson(song));
    if (const auto it = j.find("song_cue"); it != j.end() && !it->is_null())
        s.songCue = SongCue{it->at("song_id").get<int>(), it->at("slide_index").get<int>(), savedText(*it, "updated_at")};
    if (const auto it = j.find("scripture"); it != j.end() && !it->is_null())
        s.scripture = ScriptureCue{savedText(*it, "ref"), savedText(*it, "text"), savedText(*it, "updated_at")};
    s.liveBoard = savedOptionalText(j, "live_board").value_or(QString());
    s.backgroundPath = savedOptionalText(j, "background_path");
    return s;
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

ServiceState::ServiceState(QString origin, QString dataDir, Json seed, MediaStore &media, QString stateDir)
    : m_origin(std::move(origin))
    , m_dataDir(std::move(dataDir))
    , m_stateDir(std::move(stateDir))
    , m_seed(seed.is_object() ? std::move(seed) : Json::object())
    , m_media(media)
{
    if (m_stateDir.isEmpty() || !load())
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
    m_nextBackgroundId = 1;
    QDir(m_dataDir + QStringLiteral("/uploads")).removeRecursively();
    if (!m_stateDir.isEmpty())
        QDir(m_stateDir + QStringLiteral("/media")).removeRecursively();

    const Json noObject = Json::object();
    const Json &accountSeed = m_seed.contains("account") && m_seed["account"].is_object() ? m_seed["account"] : noObject;
    account = Account{};
    account.name = seedText(accountSeed, "name", QStringLiteral("Demo Operator"));
    account.email = seedText(accountSeed, "email", QStringLiteral("demo@korvel.local"));
    account.password = seededPassword();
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
    changed();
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

QString ServiceState::stateFile() const
{
    return m_stateDir + QStringLiteral("/state.json");
}

// Files under the state folder are named relative to it, so the folder can move.
QString ServiceState::storedPath(const QString &filePath) const
{
    const QString relative = QDir(m_stateDir).relativeFilePath(filePath);
    return relative.startsWith(QStringLiteral("..")) ? filePath : relative;
}

bool ServiceState::load()
{
    QFile file(stateFile());
    if (!file.exists()) {
        complain(QStringLiteral("no saved state in %1; starting from the seed").arg(m_stateDir));
        return false;
    }
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        const Json saved = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (saved.is_discarded() || !saved.is_object()) {
            problem = QStringLiteral("not a JSON object");
        } else if (const auto format = saved.find("format");
                   format == saved.end() || !format->is_number_integer() || format->get<int>() != kStateFormat) {
            problem = QStringLiteral("unknown format");
        } else {
            try {
                restore(saved);
                m_written = bytes;
                return true;
            } catch (const Json::exception &e) {
                problem = QString::fromUtf8(e.what());
            }
        }
    }
    // Kept aside rather than overwritten, so what went wrong can still be looked at.
    const QString aside = stateFile() + QStringLiteral(".bad");
    QFile::remove(aside);
    file.close();
    file.rename(aside);
    complain(QStringLiteral("cannot use the saved state %1 (%2); starting from the seed, the old file is kept as %3")
                 .arg(stateFile(), problem, aside));
    return false;
}

QString ServiceState::seededPassword() const
{
    const Json noObject = Json::object();
    const Json &accountSeed = m_seed.contains("account") && m_seed["account"].is_object() ? m_seed["account"] : noObject;
    return seedText(accountSeed, "password", qEnvironmentVariable("KORVEL_DEMO_PASSWORD", QStringLiteral("korvel-demo")));
}

void ServiceState::restore(const Json &saved)
{
    Account a;
    const Json &savedAccount = saved.at("account");
    a.id = savedAccount.at("id").get<int>();
    a.name = savedText(savedAccount, "name");
    a.email = savedText(savedAccount, "email");
    // The password is configuration (seed or KORVEL_DEMO_PASSWORD), never kept on disk.
    a.password = seededPassword();
    a.onboarded = savedAccount.at("onboarded").get<bool>();

    Organization o;
    const Json &org = saved.at("organization");
    o.id = org.at("id").get<int>();
    o.name = savedText(org, "name");
    o.slug = savedText(org, "slug");
    o.themeColor = savedOptionalText(org, "theme_color");
    o.artworkUrl = savedOptionalText(org, "artwork_url");
    o.channelUrl = savedOptionalText(org, "channel_url").value_or(QString());
    o.creatorType = savedOptionalText(org, "creator_type");

    QList<Stream> restoredStreams;
    for (const Json &entry : saved.at("streams"))
        restoredStreams.append(streamFromJson(entry));

    QSet<QString> tokens;
    for (const Json &token : saved.at("tokens"))
        tokens.insert(fromStd(token.get<std::string>()));

    struct SavedMedia
    {
        QString path;
        QString file;
        QByteArray contentType;
    };
    QList<SavedMedia> media;
    QSet<QString> files;
    const QDir root(m_stateDir);
    for (const Json &entry : saved.at("media")) {
        media.append({savedText(entry, "path"), root.filePath(savedText(entry, "file")),
                      QByteArray::fromStdString(entry.at("content_type").get<std::string>())});
        files.insert(media.last().file);
    }

    const Json &next = saved.at("next_ids");
    const int nextEvent = next.at("event").get<int>();
    const int nextAsset = next.at("asset").get<int>();
    const int nextGallery = next.at("gallery").get<int>();
    const int nextSong = next.at("song").get<int>();
    const int nextBackground = next.at("background").get<int>();
    const int tokensIssued = saved.at("tokens_issued").get<int>();
    const bool broadcast = saved.at("can_broadcast").get<bool>();
    const bool upgrade = saved.at("needs_upgrade").get<bool>();
    const std::optional<QString> billing = savedOptionalText(saved, "billing_url");

    // Everything was read; only now does the state change.
    account = a;
    organization = o;
    canBroadcast = broadcast;
    needsUpgrade = upgrade;
    billingUrl = billing;
    streams = restoredStreams;
    m_tokens = tokens;
    m_tokensIssued = tokensIssued;
    m_nextEventId = nextEvent;
    m_nextAssetId = nextAsset;
    m_nextGalleryId = nextGallery;
    m_nextSongId = nextSong;
    m_nextBackgroundId = nextBackground;
    m_media.clear();
    for (const SavedMedia &entry : std::as_const(media))
        m_media.putFile(entry.path, entry.file, entry.contentType);
    m_writtenFiles = files;
}

Json ServiceState::savedJson() const
{
    Json out = Json{
        {"format", kStateFormat},
        {"account", Json{{"id", account.id}, {"name", toStd(account.name)}, {"email", toStd(account.email)},
                         {"onboarded", account.onboarded}}},
        {"organization", Json{{"id", organization.id}, {"name", toStd(organization.name)},
                              {"slug", toStd(organization.slug)}, {"theme_color", optionalText(organization.themeColor)},
                              {"artwork_url", optionalText(organization.artworkUrl)},
                              {"channel_url", toStd(organization.channelUrl)},
                              {"creator_type", optionalText(organization.creatorType)}}},
        {"can_broadcast", canBroadcast},
        {"needs_upgrade", needsUpgrade},
        {"billing_url", optionalText(billingUrl)},
        {"tokens", Json::array()},
        {"tokens_issued", m_tokensIssued},
        {"next_ids", Json{{"event", m_nextEventId}, {"asset", m_nextAssetId}, {"gallery", m_nextGalleryId},
                          {"song", m_nextSongId}, {"background", m_nextBackgroundId}}},
        {"streams", Json::array()},
        {"media", Json::array()},
    };
    // Sorted, so that the same state always makes the same file.
    QStringList tokens(m_tokens.cbegin(), m_tokens.cend());
    tokens.sort();
    for (const QString &token : std::as_const(tokens))
        out["tokens"].push_back(toStd(token));
    for (const Stream &stream : streams)
        out["streams"].push_back(streamToJson(stream));
    QStringList paths = m_media.entries().keys();
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        const MediaStore::Entry &entry = *m_media.find(path);
        if (entry.filePath.isEmpty())
            continue;   // could not be written out; lost at the next start
        out["media"].push_back(Json{{"path", toStd(path)}, {"file", toStd(storedPath(entry.filePath))},
                                    {"content_type", entry.contentType.toStdString()}});
    }
    return out;
}

// Generated media lives in memory; a restarted service would not have it.
void ServiceState::moveMediaToDisk()
{
    QStringList inMemory;
    for (const auto &[path, entry] : m_media.entries().asKeyValueRange()) {
        if (entry.filePath.isEmpty())
            inMemory.append(path);
    }
    for (const QString &path : std::as_const(inMemory)) {
        const MediaStore::Entry entry = *m_media.find(path);
        QString name = path;
        name.remove(QRegularExpression(QStringLiteral("^/(media/)?")));
        name.replace(QStringLiteral(".."), QStringLiteral("_"));
        const QString filePath = m_stateDir + QStringLiteral("/media/") + name;
        QString error;
        if (writeAtomically(filePath, entry.data, &error))
            m_media.putFile(path, filePath, entry.contentType);
        else
            complain(QStringLiteral("cannot write %1: %2").arg(filePath, error));
    }
}

void ServiceState::changed()
{
    if (m_stateDir.isEmpty())
        return;
    moveMediaToDisk();
    const QByteArray bytes = QByteArray::fromStdString(savedJson().dump(1));
    if (bytes == m_written)
        return;
    QString error;
    if (!writeAtomically(stateFile(), bytes, &error)) {
        complain(QStringLiteral("cannot write %1: %2").arg(stateFile(), error));
        return;
    }
    m_written = bytes;

    // Files that no longer belong to the state (deleted gallery items) go too.
    QSet<QString> files;
    for (const auto &entry : m_media.entries()) {
        if (!entry.filePath.isEmpty())
            files.insert(entry.filePath);
    }
    for (const QString &gone : m_writtenFiles - files) {
        if (!storedPath(gone).startsWith(u'/'))
            QFile::remove(gone);
    }
    m_writtenFiles = files;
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
