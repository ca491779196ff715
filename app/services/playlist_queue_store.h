#pragma once

#include "models/json_reading.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace korvel {

class Preferences;

// One remembered playlist track of a stream.
struct PlaylistQueueEntry {
    QString id;
    QString title;
    QString url;
    std::optional<qint64> assetId;
    std::optional<QString> localPath;

    bool hasRemoteUrl() const;

    Json toJson() const;
    // Throws DecodeError when a key holds the wrong kind; PlaylistQueueStore::load
    // turns that into an empty list.
    static PlaylistQueueEntry fromJson(const Json &json);

    friend bool operator==(const PlaylistQueueEntry &, const PlaylistQueueEntry &) = default;
};

// The remembered playlist of each stream, one JSON array per stream in the preferences.
// Synchronous: the preferences store answers at once.
class PlaylistQueueStore
{
public:
    explicit PlaylistQueueStore(Preferences &preferences);

    // Never fails: anything unreadable is an empty list, and the stored text stays.
    QList<PlaylistQueueEntry> load(const QString &streamUuid) const;
    // Does nothing for an empty UUID.
    void save(const QString &streamUuid, const QList<PlaylistQueueEntry> &entries);

    // The entries that can be queued again: from their file or from the service.
    QList<PlaylistQueueEntry> usable(const QList<PlaylistQueueEntry> &entries) const;
    bool localFileReady(const PlaylistQueueEntry &entry) const;

    static QString _key(const QString &streamUuid);
    std::optional<QString> _read(const QString &key) const;
    void _write(const QString &key, const QString &text);

    // Tests swap this to stand in for the file system.
    std::function<bool(const QString &)> fileExists;

private:
    Preferences &m_preferences;
};

} // namespace korvel
