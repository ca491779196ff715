// Keeping the state on disk: one JSON file, written whole on each change, and the media it names.

#include "service_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace korvel::dev {

namespace {

// Bumped when the layout of the state file changes; other layouts count as unreadable.
constexpr int kStateFormat = 1;

// Writes through QSaveFile, which fills a temporary file and puts it in place of the target on
// commit. A failure or crash midway therefore leaves the previous file whole. Returns false and
// sets error, which must not be null, when any step fails. Both the state file and the media files
// are written this way.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    // The state folder may not exist yet, and media names may contain subfolders. The result is
    // not checked, because a folder that could not be made shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // A short write stops the chain before commit(), so the incomplete temporary file is
    // discarded.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

// Readers of the state file. A missing or mistyped required key throws, which
// makes the whole file count as unreadable rather than half restored.
QString savedText(const Json &object, const char *key)
{
    // at() throws for a missing key and get() for a wrong type. Both exceptions derive from
    // Json::exception, which load() catches around restore().
    return fromStd(object.at(key).get<std::string>());
}

// null and missing alike are no value; any other type than T throws.
template <typename T>
std::optional<T> savedOptional(const Json &object, const char *key)
{
    // find() rather than at(), so that a missing key does not throw. A field added later can be
    // read this way without making existing state files unreadable.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

std::optional<QString> savedOptionalText(const Json &object, const char *key)
{
    const auto text = savedOptional<std::string>(object, key);
    return text ? std::optional(fromStd(*text)) : std::nullopt;
}

// Keys here must match those in eventFromJson(). Unlike eventJson(), which serves clients, this
// leaves out the derived url.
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

// Saves the bare media path and not the full address assetJson() gives, so a restart under another
// origin still yields correct links.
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
    // Read as 64 bits, like the field; an int would not hold sizes from 2 GiB up.
    a.sizeBytes = j.at("size_bytes").get<qint64>();
    a.durationSeconds = savedOptional<double>(j, "duration_seconds");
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
    g.durationSeconds = savedOptional<double>(j, "duration_seconds");
    // The id is not checked against the stream's events; it is restored as it was saved.
    g.eventId = savedOptional<int>(j, "event_id");
    g.createdAt = savedText(j, "created_at");
    return g;
}

// Slides are saved next to the body and read back as they are, not split again. A change to
// slidesFromBody() therefore does not touch songs already saved.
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

// Missing values are saved as they are, not as what clients see: a null listen_url stays null, so
// that the address is still derived from the uuid after a restart.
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
    // The arrays were created empty above, so a stream without events still has the "events" key,
    // which streamFromJson() requires. The same goes for the other three lists.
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

// Rebuilds a stream from what streamToJson() wrote. One bad entry in any nested list throws, and
// with it the whole file is refused.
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
    // The cue itself may be missing or null, but once present it needs all three of its fields.
    // Its song id is not looked up here; songCueJson() gives null for an unknown one.
    if (const auto it = j.find("song_cue"); it != j.end() && !it->is_null())
        s.songCue = SongCue{it->at("song_id").get<int>(), it->at("slide_index").get<int>(), savedText(*it, "updated_at")};
    if (const auto it = j.find("scripture"); it != j.end() && !it->is_null())
        s.scripture = ScriptureCue{savedText(*it, "ref"), savedText(*it, "text"), savedText(*it, "updated_at")};
    s.liveBoard = savedOptionalText(j, "live_board").value_or(QString());
    s.backgroundPath = savedOptionalText(j, "background_path");
    return s;
}

} // namespace

// Needs a non-empty m_stateDir. The constructor and changed() check that before anything here is
// reached.
QString ServiceState::stateFile() const
{
    return m_stateDir + QStringLiteral("/state.json");
}

// Files under the state folder are named relative to it, so the folder can move.
QString ServiceState::storedPath(const QString &filePath) const
{
    // With the state folder /srv/state, /srv/state/media/a.png becomes media/a.png. For /tmp/a.png
    // the relative form would be ../../tmp/a.png, so the path is returned unchanged instead.
    const QString relative = QDir(m_stateDir).relativeFilePath(filePath);
    return relative.startsWith(QStringLiteral("..")) ? filePath : relative;
}

// Returns true only when the complete state was taken from the file; on false the constructor
// seeds instead. A missing file is the normal first start, so nothing is put aside for it.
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
        // The last argument turns exceptions off: malformed text gives a discarded value, which
        // the next check catches.
        const Json saved = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (saved.is_discarded() || !saved.is_object()) {
            problem = QStringLiteral("not a JSON object");
        } else if (const auto format = saved.find("format");
                   format == saved.end() || !format->is_number_integer() || format->get<int>() != kStateFormat) {
            // Reached when the format is missing, not an integer or another number, such as 2 or
            // the string "1". The type is tested before get(), which would otherwise throw outside
            // the try block.
            problem = QStringLiteral("unknown format");
        } else {
            try {
                restore(saved);
                // Keeping the bytes as read lets the first changed() skip the write if the state
                // still serialises to the same text.
                m_written = bytes;
                return true;
            } catch (const Json::exception &e) {
                problem = QString::fromUtf8(e.what());
            }
        }
    }
    // Kept aside rather than overwritten, so what went wrong can still be looked at.
    const QString aside = stateFile() + QStringLiteral(".bad");
    // QFile::rename() does not replace an existing file, so an earlier .bad file has to go first.
    // Only the latest unusable state is kept.
    QFile::remove(aside);
    file.close();
    file.rename(aside);
    complain(QStringLiteral("cannot use the saved state %1 (%2); starting from the seed, the old file is kept as %3")
                 .arg(stateFile(), problem, aside));
    return false;
}

// Works in two phases: everything that can throw on bad input is read into locals, and only then
// are the members assigned. A new saved field must follow this split, or a bad file could leave
// the state half replaced.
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
    // Null or missing becomes empty, which organizationJson() takes as "derive it from the slug".
    o.channelUrl = savedOptionalText(org, "channel_url").value_or(QString());
    o.creatorType = savedOptionalText(org, "creator_type");

    QList<Stream> restoredStreams;
    for (const Json &entry : saved.at("streams"))
        restoredStreams.append(streamFromJson(entry));

    // Restoring the tokens keeps clients signed in across a restart.
    QSet<QString> tokens;
    for (const Json &token : saved.at("tokens"))
        tokens.insert(fromStd(token.get<std::string>()));

    // Holds a media entry until the second phase, since putting it into the store right away would
    // alter the state before all input has been read.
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
        // filePath() undoes storedPath(): media/a.png is joined to the current state folder, while
        // an absolute path comes back unchanged.
        media.append({savedText(entry, "path"), root.filePath(savedText(entry, "file")),
                      QByteArray::fromStdString(entry.at("content_type").get<std::string>())});
        files.insert(media.last().file);
    }

    // The counters are saved, not worked out from the highest id present, so ids of deleted
    // records are not handed out again. If only song 2 is left but "song" is 5, the next song gets
    // 5.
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
    // Must come before the loop, which would otherwise have its entries wiped. It also drops
    // whatever the store held before.
    m_media.clear();
    for (const SavedMedia &entry : std::as_const(media))
        m_media.putFile(entry.path, entry.file, entry.contentType);
    // Lets the first changed() after a restart delete files whose media has been dropped since.
    m_writtenFiles = files;
}

// The counterpart of restore(), which requires most of these keys. It holds paths, id counters and
// the actual tokens, unlike stateJson(), and leaves out the password.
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
    // A QSet iterates in hash order, which can differ between runs; changed() compares bytes and
    // would see a change where there is none.
    tokens.sort();
    for (const QString &token : std::as_const(tokens))
        out["tokens"].push_back(toStd(token));
    for (const Stream &stream : streams)
        out["streams"].push_back(streamToJson(stream));
    QStringList paths = m_media.entries().keys();
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        // The path was just listed from the store itself, so find() is dereferenced without a null
        // check.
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
    // The paths are collected first because putFile() changes the store, which must not happen
    // while it is being iterated.
    QStringList inMemory;
    for (const auto &[path, entry] : m_media.entries().asKeyValueRange()) {
        if (entry.filePath.isEmpty())
            inMemory.append(path);
    }
    for (const QString &path : std::as_const(inMemory)) {
        // A copy, because putFile() below replaces the very entry that the data and content type
        // come from.
        const MediaStore::Entry entry = *m_media.find(path);
        QString name = path;
        // Drops the leading slash and a "media/" after it, as the target folder already supplies
        // that: /media/pics/1.png is stored as media/pics/1.png, not media/media/pics/1.png.
        name.remove(QRegularExpression(QStringLiteral("^/(media/)?")));
        // Turns a/../b into a/_/b, so that the name cannot climb out of the media folder.
        name.replace(QStringLiteral(".."), QStringLiteral("_"));
        const QString filePath = m_stateDir + QStringLiteral("/media/") + name;
        QString error;
        // On success the entry refers to the file from now on. On failure it stays in memory, is
        // left out by savedJson(), and is tried again at the next changed().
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
    // Has to run before savedJson(), which skips entries that have no file yet.
    moveMediaToDisk();
    const QByteArray bytes = QByteArray::fromStdString(savedJson().dump(1));
    // Returning here misses no cleanup: dropping a media entry shortens the "media" list, so the
    // bytes differ.
    if (bytes == m_written)
        return;
    QString error;
    // On failure m_written and m_writtenFiles stay as they were. The next call tries again, and no
    // media is deleted while the old state file still names it.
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
    // Runs only after the new state file is in place; a crash in between leaves a stray file, not
    // a state that names a deleted one. If {a, b} was written before and {a} is left, b goes.
    for (const QString &gone : m_writtenFiles - files) {
        // A file outside the state folder, such as /srv/pictures/a.png, keeps its absolute path in
        // storedPath() and is left alone, as it was not put there by moveMediaToDisk().
        if (!storedPath(gone).startsWith(u'/'))
            QFile::remove(gone);
    }
    m_writtenFiles = files;
}

} // namespace korvel::dev
