// Whatever the preferences file holds for a stream's playlist. Loading never fails and
// never rewrites the stored text; what it gives back survives a save and a second load.
#include "services/playlist_queue_store.h"
#include "platform/preferences.h"

#include "tests/fuzz/fuzz_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace korvel;

namespace {

Preferences *g_preferences = nullptr;
const QString kStream = QStringLiteral("fuzz-stream");

// An empty path is left out when saved, so it reads back as none.
QList<PlaylistQueueEntry> asSaved(QList<PlaylistQueueEntry> entries)
{
    for (PlaylistQueueEntry &entry : entries) {
        if (entry.localPath && entry.localPath->isEmpty())
            entry.localPath.reset();
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // QSettings keeps caches from one input into the next, so libFuzzer would scan for
    // leaks after every input (a fifth of the speed). A -detect_leaks given on the command
    // line comes later and still wins.
    static std::vector<char *> args(*argv, *argv + *argc);
    static char noLeakScan[] = "-detect_leaks=0";
    args.insert(args.begin() + 1, noLeakScan);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();

    static QCoreApplication app(*argc, *argv);
    // Every input is written to the preferences file; on disk each sync costs ~10 ms.
    const QString folder = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir settings(folder + QStringLiteral("/korvel-fuzz-XXXXXX"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    g_preferences = new Preferences;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString stored = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString key = PlaylistQueueStore::_key(kStream);
    g_preferences->setText(key, stored);

    PlaylistQueueStore store(*g_preferences);
    store.fileExists = [](const QString &) { return true; };
    const QList<PlaylistQueueEntry> entries = store.load(kStream);
    FUZZ_CHECK(g_preferences->text(key) == stored);
    for (const PlaylistQueueEntry &entry : entries)
        FUZZ_CHECK(!entry.id.isEmpty());
    (void)store.usable(entries);

    store.save(kStream, entries);
    FUZZ_CHECK(store.load(kStream) == asSaved(entries));
    return 0;
}
