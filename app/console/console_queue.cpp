/*
 * Keeps two lists in step: the tracks on the mixer's desk and the playlist saved for each stream.
 * Queueing and removing change the mixer first and the saved list only after it succeeded. The
 * saved list is always loaded, edited and written back whole, with entries matched by id.
 * Restoring goes the other way, from the saved list to the mixer, and m_restoringQueue keeps
 * _rememberQueued from writing meanwhile.
 */
#include "console/console_controller.h"

#include "broadcast/mixer_errors.h"

#include <algorithm>

namespace korvel {

namespace {

QString tracks(qsizetype count)
{
    // 1 gives "1 saved track", 3 gives "3 saved tracks".
    return QStringLiteral("%1 saved track%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

PlaylistQueueEntry ConsoleController::assetEntry(const LibraryAsset &asset, std::optional<QString> localPath)
{
    // Asset 42 becomes "asset-42". _removeQueued and _moveQueued look saved entries up by the
    // mixer's track id, so the two ids must agree.
    return PlaylistQueueEntry{QStringLiteral("asset-%1").arg(asset.id), asset.title, asset.url, asset.id,
                              std::move(localPath)};
}

QCoro::Task<> ConsoleController::_queueAsset(LibraryAsset asset)
{
    const MessageScope messages(*this, MessageTag{});
    const Lifeline life(this);
    errorText.reset();
    statusText = QStringLiteral("Queueing “%1”…").arg(asset.title);
    notify({});
    try {
        const std::optional<QString> path = co_await life(mixer.queueTrack(asset));
        // Named first: GCC 12 destroys a braced temporary inside co_await twice.
        const PlaylistQueueEntry entry = assetEntry(asset, path);
        // Reached only when the mixer took the track: one that failed to queue is not remembered.
        co_await life(_rememberQueued(entry));
        errorText.reset();
        statusText = QStringLiteral("Queued “%1”.").arg(asset.title);
    } catch (const std::exception &) {
        errorText = mixerOperatorError(std::current_exception());
    }
    notify({});
}

QCoro::Task<> ConsoleController::_rememberQueued(PlaylistQueueEntry entry)
{
    // A restore writes the whole list itself when it ends.
    if (!m_selectedStream || m_restoringQueue)
        co_return;
    QList<PlaylistQueueEntry> entries = queueStore.load(m_selectedStream->uuid);
    // An entry queued again moves to the end instead of appearing twice: A added to [A, B, C]
    // leaves [B, C, A].
    entries.removeIf([&](const PlaylistQueueEntry &e) { return e.id == entry.id; });
    entries.append(entry);
    queueStore.save(m_selectedStream->uuid, entries);
}

QCoro::Task<> ConsoleController::_removeQueued(QString trackId)
{
    const Lifeline life(this);
    try {
        co_await life(mixer.remove(trackId));
    } catch (const std::exception &) {
        co_return; // the track row stays; nothing to tell
    }
    if (!m_selectedStream)
        co_return;
    QList<PlaylistQueueEntry> entries = queueStore.load(m_selectedStream->uuid);
    entries.removeIf([&](const PlaylistQueueEntry &e) { return e.id == trackId; });
    queueStore.save(m_selectedStream->uuid, entries);
}

void ConsoleController::_moveQueued(const QString &trackId, qsizetype index)
{
    // The desk's order is copied before the mixer is told, and the same move is made in the copy,
    // which then serves to sort the saved list.
    QStringList order;
    for (const MixerTrack &track : std::as_const(mixer.tracks))
        order.append(track.id);
    const qsizetype from = order.indexOf(trackId);
    if (from < 0)
        return;
    // A target past either end is drawn in: 9 among three tracks becomes 2, and -1 becomes 0. The
    // track was found, so the list is not empty and the upper bound is at least 0.
    order.move(from, std::clamp<qsizetype>(index, 0, order.size() - 1));
    mixer.move(trackId, index);
    if (!m_selectedStream)
        return;
    // The saved playlist follows the desk; entries that did not load this time keep their
    // place after the rest.
    QList<PlaylistQueueEntry> entries = queueStore.load(m_selectedStream->uuid);
    // With the desk at [C, A, B] and [A, X, B, C] saved, the ranks are 1, 3, 2, 0 and the result
    // is [C, A, B, X]. Entries missing from the desk share the last rank, so the sort must be
    // stable to keep their order.
    std::stable_sort(entries.begin(), entries.end(), [&](const PlaylistQueueEntry &a, const PlaylistQueueEntry &b) {
        const auto rank = [&](const PlaylistQueueEntry &e) {
            const qsizetype at = order.indexOf(e.id);
            return at < 0 ? order.size() : at;
        };
        return rank(a) < rank(b);
    });
    queueStore.save(m_selectedStream->uuid, entries);
}

QCoro::Task<> ConsoleController::_playQueued(QString trackId)
{
    const MessageScope messages(*this, MessageTag{});
    const Lifeline life(this);
    try {
        co_await life(mixer.play(trackId));
        errorText.reset();
    } catch (const std::exception &) {
        errorText = mixerOperatorError(std::current_exception());
    }
    notify({});
}

QCoro::Task<> ConsoleController::_restartQueued(QString trackId)
{
    // Play always starts a track from its beginning.
    const Lifeline life(this);
    co_await life(_playQueued(std::move(trackId)));
}

QCoro::Task<> ConsoleController::_restoreSavedQueue(QString streamUuid)
{
    if (m_restoringQueue || streamUuid.isEmpty())
        co_return;
    const QList<PlaylistQueueEntry> saved = queueStore.usable(queueStore.load(streamUuid));
    if (saved.isEmpty())
        co_return;
    const Lifeline life(this);
    // Raised before the first wait, so a second restore started meanwhile returns at once.
    m_restoringQueue = true;
    statusText = QStringLiteral("Restoring %1…").arg(tracks(saved.size()));
    notify({});

    QList<PlaylistQueueEntry> restored;
    for (const PlaylistQueueEntry &entry : saved) {
        // A saved path is passed on only while its file is ready; otherwise the mixer gets the
        // entry's address without a path.
        const std::optional<QString> localPath =
            queueStore.localFileReady(entry) ? entry.localPath : std::optional<QString>();
        // Each entry has its own try, so one that fails does not stop those after it. They load
        // one at a time, in the saved order.
        try {
            const std::optional<QString> loaded =
                co_await life(mixer.queueRaw(entry.assetId, entry.id, localPath, entry.title, entry.url));
            PlaylistQueueEntry kept = entry;
            if (loaded)
                kept.localPath = loaded;
            restored.append(kept);
        } catch (const std::exception &) {
            // Skipped now, remembered for the next try.
        }
    }
    // Loaded entries come first, then those that failed: if B of [A, B, C] fails, [A, C, B] is
    // saved. Entries that `usable` left out are not written back.
    QList<PlaylistQueueEntry> remembered = restored;
    for (const PlaylistQueueEntry &entry : saved) {
        const bool back = std::any_of(restored.begin(), restored.end(),
                                      [&](const PlaylistQueueEntry &r) { return r.id == entry.id; });
        if (!back)
            remembered.append(entry);
    }
    // Saved under the stream the restore began with, since the selection may have changed during
    // the waits.
    queueStore.save(streamUuid, remembered);
    if (!restored.isEmpty())
        statusText = QStringLiteral("Restored %1.").arg(tracks(restored.size()));
    m_restoringQueue = false;
    notify({});
}

} // namespace korvel
