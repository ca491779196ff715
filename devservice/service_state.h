#pragma once

#include "http_types.h"
#include "media.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvel::dev {

struct Account
{
    int id = 1;
    QString name;
    QString email;
    QString password;
    bool onboarded = true;
};

struct Organization
{
    int id = 1;
    QString name;
    QString slug;
    std::optional<QString> themeColor;
    std::optional<QString> artworkUrl;
    QString channelUrl;   // empty: derived from the slug
    std::optional<QString> creatorType;
};

struct Event
{
    int id = 0;
    QString uuid;
    QString title;
    QString status;   // scheduled, live, paused, ended
    std::optional<QString> startedAt;
    std::optional<QString> endedAt;

    bool isOpen() const { return status == "live" || status == "paused" || status == "scheduled"; }
};

struct LibraryAsset
{
    int id = 0;
    QString title;
    QString mediaPath;   // served under the origin
    QString originalFilename;
    QByteArray mimeType;
    qint64 sizeBytes = 0;
    std::optional<double> durationSeconds;
    QString createdAt;
};

struct GalleryItem
{
    int id = 0;
    QString type;   // image or video
    QString mediaPath;
    std::optional<QString> caption;
    std::optional<QString> posterPath;
    std::optional<double> durationSeconds;
    std::optional<int> eventId;
    QString createdAt;
};

struct Song
{
    int id = 0;
    QString title;
    QString body;
    QStringList slides;
    QString createdAt;
    QString updatedAt;
};

struct SongCue
{
    int songId = 0;
    int slideIndex = 0;
    QString updatedAt;
};

struct ScriptureCue
{
    QString ref;
    QString text;
    QString updatedAt;
};

struct Stream
{
    QString uuid;
    QString title;
    QString status;
    std::optional<QString> description;
    bool isPublic = true;
    bool chatEnabled = true;
    std::optional<QString> listenUrl;   // none: derived from the uuid

    QList<Event> events;
    QList<LibraryAsset> library;
    QList<GalleryItem> gallery;
    QList<Song> songs;

    // What the listen page shows.
    std::optional<SongCue> songCue;
    std::optional<ScriptureCue> scripture;
    QString liveBoard;   // "song", "scripture" or empty
    std::optional<QString> backgroundPath;

    Event *openEvent();
    Event *event(int id);
    Song *song(int id);
    // Take the cue off the listen page, and the live board with it when it was that one.
    void clearSongCue();
    void clearScripture();
};

// Splits lyrics at blank lines into slides, dropping empty pieces.
QStringList slidesFromBody(const QString &body);

// Media made once at start and shared by every seeding.
struct GeneratedMedia
{
    GeneratedMedia();
    QByteArray tone(double frequency, double seconds);
    QList<QByteArray> pictures;
    QByteArray reel;
    QByteArray reelPoster;

private:
    QHash<QString, QByteArray> m_tones;
};

class ServiceState
{
public:
    // seed: the overrides of a seed file (an object, possibly empty).
    // stateDir: where the state outlives the process (loaded now, written on every
    // change); empty keeps it in memory only.
    ServiceState(QString origin, QString dataDir, Json seed, MediaStore &media, QString stateDir = {});

    void reset();
    // Call after anything that may have altered the state; writes it when it is kept on disk.
    void changed();

    const QString &origin() const { return m_origin; }
    const QString &dataDir() const { return m_dataDir; }
    QString url(const QString &path) const { return m_origin + path; }
    MediaStore &media() { return m_media; }

    Account account;
    Organization organization;
    bool canBroadcast = true;
    bool needsUpgrade = false;
    std::optional<QString> billingUrl;
    QList<Stream> streams;

    // Bearer tokens of signed-in clients.
    QString issueToken();
    bool tokenValid(const QString &token) const { return !token.isEmpty() && m_tokens.contains(token); }
    void revokeToken(const QString &token) { m_tokens.remove(token); }

    Stream *stream(const QString &uuid);
    int nextEventId() { return m_nextEventId++; }
    int nextAssetId() { return m_nextAssetId++; }
    int nextGalleryId() { return m_nextGalleryId++; }
    int nextSongId() { return m_nextSongId++; }
    int nextBackgroundId() { return m_nextBackgroundId++; }

    Json userJson() const;
    Json organizationJson() const;
    Json streamJson(const Stream &stream) const;
    Json eventJson(const Stream &stream, const Event &event) const;
    Json assetJson(const LibraryAsset &asset) const;
    Json galleryJson(const GalleryItem &item) const;
    Json songJson(const Song &song) const;
    Json songCueJson(const Stream &stream) const;   // null when nothing is cued
    Json scriptureJson(const Stream &stream) const; // null when nothing is shown
    Json publishJson(const Stream &stream) const;   // the WHIP and playback addresses
    Json stateJson() const;                          // everything, for tests

private:
    void seedStream(Stream &stream, const Json &entry);
    bool load();
    QString seededPassword() const;
    void restore(const Json &saved);
    Json savedJson() const;
    void moveMediaToDisk();
    QString storedPath(const QString &filePath) const;
    QString stateFile() const;

    QString m_origin;
    QString m_dataDir;
    QString m_stateDir;
    QByteArray m_written;        // what the state file holds, so unchanged state is not rewritten
    QSet<QString> m_writtenFiles; // media files it refers to; dropped ones are deleted
    Json m_seed;
    MediaStore &m_media;
    GeneratedMedia m_generated;
    QSet<QString> m_tokens;
    int m_tokensIssued = 0;
    int m_nextEventId = 101;
    int m_nextAssetId = 1;
    int m_nextGalleryId = 1;
    int m_nextSongId = 1;
    int m_nextBackgroundId = 1;
};

} // namespace korvel::dev
