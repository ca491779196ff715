// The state a fresh service starts from: the seed file's overrides over built-in demo content.

#include "service_state.h"

#include <QDir>
#include <QUuid>

namespace korvel::dev {

namespace {

// A missing key and a value of the wrong type both give the fallback: a title of 5 is not turned
// into text. An empty string is a string and is kept.
QString seedText(const Json &object, const char *key, const QString &fallback)
{
    const auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? fromStd(it->get<std::string>()) : fallback;
}

// A seed key that may be set to null on purpose.
std::optional<QString> seedOptionalText(const Json &object, const char *key, std::optional<QString> fallback)
{
    const auto it = object.find(key);
    // Only a missing key takes the fallback. A string is used as it is, and anything else, null
    // included, clears the value.
    if (it == object.end())
        return fallback;
    if (it->is_string())
        return fromStd(it->get<std::string>());
    return std::nullopt;
}

// Takes real JSON booleans only, so 1 or "true" gives the fallback.
bool seedBool(const Json &object, const char *key, bool fallback)
{
    const auto it = object.find(key);
    return (it != object.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

double seedNumber(const Json &object, const char *key, double fallback)
{
    const auto it = object.find(key);
    // is_number accepts integers as well as floats, so "seconds": 4 reads as 4.0.
    return (it != object.end() && it->is_number()) ? it->get<double>() : fallback;
}

// Parsed once, on the first call, and kept for the whole run, so the returned reference stays
// valid. The entries have the same shape as those in a seed file, which lets seedStream read both
// with one loop.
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
    // In a raw string each \n stays as two characters; the JSON parser is what turns it into a
    // line break.
    static const Json songs = Json::parse(R"json([
        {"title": "Amazing Grace", "body": "Amazing grace! How sweet the sound\nThat saved a wretch like me!\nI once was lost, but now am found;\nWas blind, but now I see.\n\n'Twas grace that taught my heart to fear,\nAnd grace my fears relieved;\nHow precious did that grace appear\nThe hour I first believed.\n\nThrough many dangers, toils and snares,\nI have already come;\n'Tis grace hath brought me safe thus far,\nAnd grace will lead me home.\n\nWhen we've been there ten thousand years,\nBright shining as the sun,\nWe've no less days to sing God's praise\nThan when we'd first begun."},
        {"title": "Holy, Holy, Holy", "body": "Holy, holy, holy! Lord God Almighty!\nEarly in the morning our song shall rise to Thee;\nHoly, holy, holy, merciful and mighty!\nGod in three Persons, blessed Trinity!\n\nHoly, holy, holy! All the saints adore Thee,\nCasting down their golden crowns around the glassy sea;\nCherubim and seraphim falling down before Thee,\nWhich wert, and art, and evermore shalt be."},
        {"title": "It Is Well with My Soul", "body": "When peace, like a river, attendeth my way,\nWhen sorrows like sea billows roll;\nWhatever my lot, Thou hast taught me to say,\nIt is well, it is well with my soul.\n\nIt is well with my soul,\nIt is well, it is well with my soul."}
    ])json");
    return songs;
}

const Json &defaultStreams()
{
    // The fixed uuids let the demo streams keep their identity across resets, whereas a seeded
    // stream without a uuid gets a random one each time.
    static const Json streams = Json::parse(R"json([
        {"uuid": "8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f", "title": "Sunday Morning Worship",
         "status": "offline", "description": "Main service, Sundays at 10:30"},
        {"uuid": "3e9a7b1c-5f2d-4a8e-b6c4-7d8e9f0a1b2c", "title": "Wednesday Prayer Night",
         "status": "offline", "description": "Midweek prayer and praise"}
    ])json");
    return streams;
}

} // namespace

// The pictures and the reel are made up front, so seeding several streams reuses the same bytes
// without encoding them again.
GeneratedMedia::GeneratedMedia()
{
    for (int i = 0; i < 4; ++i)
        pictures.append(makeGalleryPng(i));
    reel = makeReelAvi();
    reelPoster = makeReelPoster();
}

// Tones are made on first use and then kept under a key such as "220/4" for 220 Hz over 4 seconds.
// Later requests for the same pair, from another stream or another reset, get the stored bytes.
QByteArray GeneratedMedia::tone(double frequency, double seconds)
{
    const QString key = QStringLiteral("%1/%2").arg(frequency).arg(seconds);
    auto it = m_tones.find(key);
    if (it == m_tones.end())
        it = m_tones.insert(key, makeToneWav(frequency, seconds));
    return *it;
}

// Drops everything gathered so far and rebuilds it from m_seed. The clearing has to come first,
// because seedStream registers new media and draws new ids as it goes.
void ServiceState::reset()
{
    m_media.clear();
    m_tokens.clear();
    // Counters restart before seeding, so the same seed draws the same ids after each reset.
    m_nextEventId = 101;
    m_nextAssetId = 1;
    m_nextGalleryId = 1;
    m_nextSongId = 1;
    m_nextBackgroundId = 1;
    // Only the subfolder is removed, since the data folder itself may be one that the user chose
    // and that holds other files.
    QDir(m_dataDir + QStringLiteral("/uploads")).removeRecursively();
    if (!m_stateDir.isEmpty())
        QDir(m_stateDir + QStringLiteral("/media")).removeRecursively();

    const Json noObject = Json::object();
    // The check with contains comes first because operator[] is not a plain lookup for a missing
    // key. noObject is a named local so that the reference has something lasting to bind to; with
    // it, each field below takes its default.
    const Json &accountSeed = m_seed.contains("account") && m_seed["account"].is_object() ? m_seed["account"] : noObject;
    // Starting from a new value also resets the fields that the seed doesn't cover.
    account = Account{};
    account.name = seedText(accountSeed, "name", QStringLiteral("Demo Operator"));
    account.email = seedText(accountSeed, "email", QStringLiteral("demo@korvel.local"));
    account.password = seededPassword();
    account.onboarded = seedBool(accountSeed, "onboarded", true);

    const Json &orgSeed = m_seed.contains("organization") && m_seed["organization"].is_object() ? m_seed["organization"] : noObject;
    organization = Organization{};
    organization.name = seedText(orgSeed, "name", QStringLiteral("Grace Community Church"));
    organization.slug = seedText(orgSeed, "slug", QStringLiteral("grace-community"));
    // Null in the seed means no colour at all, while leaving the key out keeps the default one.
    organization.themeColor = seedOptionalText(orgSeed, "theme_color", QStringLiteral("#2F6FED"));
    organization.artworkUrl = seedOptionalText(orgSeed, "artwork_url", std::nullopt);
    organization.channelUrl = seedText(orgSeed, "channel_url", QString());
    organization.creatorType = seedOptionalText(orgSeed, "creator_type", QStringLiteral("church"));

    canBroadcast = seedBool(m_seed, "can_broadcast", true);
    needsUpgrade = seedBool(m_seed, "needs_upgrade", false);
    billingUrl = seedOptionalText(m_seed, "billing_url", std::nullopt);

    // An empty array is still an array, so "streams": [] gives a service without streams. The demo
    // streams appear only when the key is missing or holds something else.
    const Json &streamSeeds = m_seed.contains("streams") && m_seed["streams"].is_array() ? m_seed["streams"] : defaultStreams();
    streams.clear();
    for (const Json &entry : streamSeeds) {
        // Entries that aren't objects are skipped, but an empty object counts: [5, {}] gives one
        // stream, made wholly of defaults.
        if (!entry.is_object())
            continue;
        Stream stream;
        seedStream(stream, entry);
        streams.append(std::move(stream));
    }
    // Comes last, so that it runs on the finished state and not on a half-built one.
    changed();
}

// Fills a newly made stream from its seed entry, with demo content for each list the entry leaves
// out. It also writes to the media store and moves the id counters, so it belongs after the
// clearing in reset.
void ServiceState::seedStream(Stream &stream, const Json &entry)
{
    // Taken once, so everything seeded with the stream carries the same time.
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
        // Keeps later ids clear of one given in the seed: with the counter at 101, an id of 500
        // moves it to 501, while an id of 50 leaves it alone.
        m_nextEventId = qMax(m_nextEventId, event.id + 1);
        event.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        event.title = seedText(*it, "title", stream.title);
        event.status = seedText(*it, "status", QStringLiteral("live"));
        // A scheduled event has not begun, so its start time stays unset.
        if (event.status != "scheduled")
            event.startedAt = created;
        // A status written on the stream itself wins. Without one, the stream follows its event:
        // an event with no status counts as live and makes the stream live, while a scheduled
        // event leaves it offline.
        if (!entry.contains("status"))
            stream.status = event.status == "live" ? QStringLiteral("live") : QStringLiteral("offline");
        stream.events.append(event);
    }

    // Gives a reference into the entry or into the lasting defaults, so no list is copied. An
    // empty array is respected and leaves that list empty.
    const auto listOr = [&](const char *key, const Json &fallback) -> const Json & {
        const auto it = entry.find(key);
        return (it != entry.end() && it->is_array()) ? *it : fallback;
    };

    for (const Json &track : listOr("library", defaultLibrary())) {
        LibraryAsset asset;
        // The id is drawn first because the fallback title, the media path and the file name are
        // built from it: id 4 gives "Tone 4", 4.wav and tone-4.wav.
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
        // The asset holds only the path; the bytes sit in the media store under that same path, so
        // the two must match.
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
        // Any type other than "video" takes the second branch and gets a still picture without a
        // poster.
        if (item.type == "video") {
            item.mediaPath = QStringLiteral("/media/gallery/%1.avi").arg(item.id);
            item.posterPath = QStringLiteral("/media/gallery/%1-poster.png").arg(item.id);
            // Matches the defaults of makeReelAvi, 24 frames at 12 per second. Change them
            // together.
            item.durationSeconds = 2.0;
            m_media.putData(item.mediaPath, m_generated.reel, "video/x-msvideo");
            m_media.putData(*item.posterPath, m_generated.reelPoster, "image/png");
        } else {
            item.mediaPath = QStringLiteral("/media/gallery/%1.png").arg(item.id);
            // Counts only the stills of this stream and wraps around the four pictures, so a fifth
            // still has index 4 % 4 = 0 and shows the first picture again.
            m_media.putData(item.mediaPath, m_generated.pictures[picture++ % m_generated.pictures.size()], "image/png");
        }
        stream.gallery.append(item);
    }

    for (const Json &entrySong : listOr("songs", defaultSongs())) {
        Song song;
        song.id = nextSongId();
        song.title = seedText(entrySong, "title", QStringLiteral("Untitled song"));
        song.body = seedText(entrySong, "body", QString());
        // Slides are worked out from the body, so the body has to be set before this call.
        song.slides = slidesFromBody(song.body);
        song.createdAt = song.updatedAt = created;
        stream.songs.append(song);
    }
}

QString ServiceState::seededPassword() const
{
    const Json noObject = Json::object();
    const Json &accountSeed = m_seed.contains("account") && m_seed["account"].is_object() ? m_seed["account"] : noObject;
    // The seed's password comes first, then the environment variable, then the built-in one. A
    // seed value that isn't a string counts as missing, but a variable set to an empty text is
    // used as it is.
    return seedText(accountSeed, "password", qEnvironmentVariable("KORVEL_DEMO_PASSWORD", QStringLiteral("korvel-demo")));
}

} // namespace korvel::dev
