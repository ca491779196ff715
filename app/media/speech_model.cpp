/*
 * Lists the speech models on offer and picks the file to read with: a path stored in the
 * preferences first, then whatever the cache directory holds. No verdict is kept between calls.
 * locate() and lostFile() look at the disk through status() each time, so a file that appears or
 * vanishes is noticed at the next call.
 */
#include "media/speech_model.h"

#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace korvel {

namespace {

// ggml's file magic, "ggml" read as a little-endian word.
constexpr char kMagic[] = {'l', 'm', 'g', 'g'};

} // namespace

QString SpeechModelKind::sizeText() const
{
    // Rounded to the nearest decimal megabyte: 77691713 bytes reads "78 MB".
    return QStringLiteral("%1 MB").arg(SpeechModel::megabytes(bytes));
}

const QList<SpeechModelKind> &SpeechModel::kinds()
{
    static const QString hub = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
    static const QList<SpeechModelKind> list = {
        {QStringLiteral("tiny"), QStringLiteral("ggml-tiny.bin"), 77691713, hub + QStringLiteral("ggml-tiny.bin"),
         QStringLiteral("bd577a113a864445d4c299885e0cb97d4ba92b5f")},
        {QStringLiteral("base"), QStringLiteral("ggml-base.bin"), 147951465, hub + QStringLiteral("ggml-base.bin"),
         QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac")},
        {QStringLiteral("small"), QStringLiteral("ggml-small.bin"), 487601967, hub + QStringLiteral("ggml-small.bin"),
         QStringLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")},
    };
    return list;
}

const SpeechModelKind &SpeechModel::recommended()
{
    // Picks "base" by position, so reordering the list in kinds() changes what is recommended.
    return kinds()[1];
}

QString SpeechModel::cacheDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("korvel-studio/models"));
}

QString SpeechModel::cachedFile(const SpeechModelKind &kind)
{
    return QDir(cacheDir()).filePath(kind.fileName);
}

QString SpeechModel::locate(const Preferences &preferences)
{
    if (const auto chosen = preferences.text(kFileKey); chosen && status(*chosen) == Status::Ready)
        return *chosen;
    // The recommended model first, then the larger, then the smaller.
    for (const QString &name : {QStringLiteral("base"), QStringLiteral("small"), QStringLiteral("tiny")}) {
        // kinds() runs tiny, base, small, which is not the order of preference, so each name is
        // looked up in it.
        for (const SpeechModelKind &kind : kinds()) {
            if (kind.name == name && status(cachedFile(kind)) == Status::Ready)
                return cachedFile(kind);
        }
    }
    return {};
}

QString SpeechModel::lostFile(const Preferences &preferences)
{
    const auto chosen = preferences.text(kFileKey);
    // An empty stored path counts as no choice, not as a lost one.
    return chosen && !chosen->isEmpty() && status(*chosen) != Status::Ready ? *chosen : QString();
}

SpeechModel::Status SpeechModel::status(const QString &file)
{
    if (file.isEmpty() || !QFileInfo::exists(file))
        return Status::Missing;
    QFile f(file);
    // A file shorter than four bytes fails the comparison too. Ready vouches for the magic alone,
    // not for the rest of the file.
    if (!f.open(QIODevice::ReadOnly) || f.read(4) != QByteArray(kMagic, 4))
        return Status::Unreadable;
    return Status::Ready;
}

void SpeechModel::useFile(Preferences &preferences, const QString &file)
{
    // Stored unchecked; locate() tests the path whenever it is asked.
    preferences.setText(kFileKey, file);
}

void SpeechModel::forgetFile(Preferences &preferences)
{
    preferences.remove(kFileKey);
}

} // namespace korvel
