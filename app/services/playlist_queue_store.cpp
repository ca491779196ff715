/*
 * Keeps a list of playlist tracks per stream as JSON text under a key built from the stream's
 * UUID. Saving turns each entry into an object and writes the array in one piece; loading reads
 * that text back, and an entry without an id is dropped. The caller then passes the loaded list
 * through the usable filter, which drops tracks that have neither a file on disk nor a web
 * address. Nothing is cached between calls, so a load reads the preferences afresh.
 */
#include "services/playlist_queue_store.h"

#include "platform/preferences.h"

#include <QFileInfo>

#include <cmath>

namespace korvel {
namespace {

// Rounded half away from zero; a value no id can hold reads as none rather than as
// an undefined conversion.
std::optional<qint64> roundedId(const Json &value)
{
    // Integers skip the double below, which cannot hold every 64-bit id exactly once it passes
    // 2^53.
    if (value.is_number_integer())
        return _asInt(value);
    const double rounded = std::round(value.get<double>());
    // The bounds sit just inside the qint64 range of about 9.22e18. 2.5 becomes 3 and -2.5 becomes
    // -3, while 1e19 gives no id.
    if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18)
        return std::nullopt;
    return qint64(rounded);
}

} // namespace

bool PlaylistQueueEntry::hasRemoteUrl() const
{
    return url.startsWith(QLatin1StringView("http://")) || url.startsWith(QLatin1StringView("https://"));
}

Json PlaylistQueueEntry::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["title"] = title.toStdString();
    json["url"] = url.toStdString();
    // Absent optionals are left out rather than written as null. An empty local path is left out
    // too, so it comes back as no path.
    if (assetId)
        json["assetId"] = *assetId;
    if (localPath && !localPath->isEmpty())
        json["localPath"] = localPath->toStdString();
    return json;
}

PlaylistQueueEntry PlaylistQueueEntry::fromJson(const Json &json)
{
    PlaylistQueueEntry entry;
    entry.id = read::text(json, "id", {});
    entry.title = read::text(json, "title", QStringLiteral("Audio"));
    entry.url = read::text(json, "url", {});
    if (read::optionalNumber(json, "assetId"))
        entry.assetId = roundedId(json.at("assetId"));
    entry.localPath = read::optionalText(json, "localPath");
    return entry;
}

PlaylistQueueStore::PlaylistQueueStore(Preferences &preferences)
    : fileExists([](const QString &path) { return QFileInfo::exists(path); })
    , m_preferences(preferences)
{
}

QString PlaylistQueueStore::_key(const QString &streamUuid)
{
    return QStringLiteral("studio_desktop.playlist_queue.") + streamUuid;
}

std::optional<QString> PlaylistQueueStore::_read(const QString &key) const
{
    return m_preferences.text(key);
}

void PlaylistQueueStore::_write(const QString &key, const QString &text)
{
    m_preferences.setText(key, text);
}

QList<PlaylistQueueEntry> PlaylistQueueStore::load(const QString &streamUuid) const
{
    if (streamUuid.isEmpty())
        return {};
    const std::optional<QString> stored = _read(_key(streamUuid));
    if (!stored || stored->isEmpty())
        return {};

    // With exceptions off, malformed text parses to a discarded value, which the array check then
    // turns away.
    const Json list = Json::parse(stored->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!list.is_array())
        return {};
    QList<PlaylistQueueEntry> entries;
    try {
        for (const Json &item : list) {
            // One item that is not an object discards the whole list, whereas an empty id below
            // costs just that entry.
            if (!item.is_object())
                return {};
            PlaylistQueueEntry entry = PlaylistQueueEntry::fromJson(item);
            if (!entry.id.isEmpty())
                entries.append(std::move(entry));
        }
    } catch (...) {
        return {};
    }
    return entries;
}

void PlaylistQueueStore::save(const QString &streamUuid, const QList<PlaylistQueueEntry> &entries)
{
    if (streamUuid.isEmpty())
        return;
    // Starting from an explicit array stores an empty list as [] and not as null, which load would
    // not recognise as a list.
    Json list = Json::array();
    for (const PlaylistQueueEntry &entry : entries)
        list.push_back(entry.toJson());
    _write(_key(streamUuid), toQString(list.dump()));
}

bool PlaylistQueueStore::localFileReady(const PlaylistQueueEntry &entry) const
{
    // The function is tested before the call because calling an empty std::function throws.
    return entry.localPath && !entry.localPath->isEmpty() && fileExists && fileExists(*entry.localPath);
}

QList<PlaylistQueueEntry> PlaylistQueueStore::usable(const QList<PlaylistQueueEntry> &entries) const
{
    QList<PlaylistQueueEntry> result;
    for (const PlaylistQueueEntry &entry : entries) {
        if (localFileReady(entry) || entry.hasRemoteUrl())
            result.append(entry);
    }
    return result;
}

} // namespace korvel
