/*
 * Asks the operator for one existing file and gives its name and path without reading it. The kind
 * decides both the name filter and the starting folder; pickFile sets these before opening the
 * dialog, then waits as a coroutine for it to finish.
 */
#include "platform/file_picker.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace korvel {
namespace {

// Builds the single filter line that the dialog takes: custom with "mp3" and ".wav" gives "Files
// (*.mp3 *.wav)". For images and videos the extensions argument is ignored.
QString nameFilter(PickKind kind, const QStringList &extensions)
{
    QString label;
    QStringList wanted;
    switch (kind) {
    case PickKind::image:
        label = QStringLiteral("Images");
        wanted = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                  QStringLiteral("webp"), QStringLiteral("heic")};
        break;
    case PickKind::video:
        label = QStringLiteral("Videos");
        wanted = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"), QStringLiteral("webm"),
                  QStringLiteral("mkv")};
        break;
    case PickKind::custom:
        label = QStringLiteral("Files");
        wanted = extensions;
        break;
    }
    QStringList patterns;
    // as_const keeps the loop from detaching the shared list.
    for (const QString &extension : std::as_const(wanted)) {
        // Drops one leading dot, so ".mp3" does not become "*..mp3". An empty text or a lone dot
        // leaves nothing and adds no pattern.
        const QString bare = extension.startsWith(u'.') ? extension.mid(1) : extension;
        if (!bare.isEmpty())
            patterns.append(QStringLiteral("*.") + bare);
    }
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// The operator's own folder for the kind: pictures, videos or music, else home.
QString startFolder(PickKind kind)
{
    // Whatever is neither image nor video, which means custom, starts in the music folder.
    const QStandardPaths::StandardLocation location = kind == PickKind::image ? QStandardPaths::PicturesLocation
        : kind == PickKind::video                                            ? QStandardPaths::MoviesLocation
                                                                              : QStandardPaths::MusicLocation;
    const QString folder = QStandardPaths::writableLocation(location);
    // Qt names the standard folder without promising that it exists, so a missing one is replaced
    // by home.
    return QDir(folder).exists() ? folder : QDir::homePath();
}

} // namespace

QCoro::Task<std::optional<PickedFile>> pickFile(PickKind kind, QStringList extensions, QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(kind, extensions));
    dialog->setDirectory(startFolder(kind));
    dialog->open();
    // A dialog destroyed with its parent never finishes; its waiter is then never resumed.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // Read before the deletion is scheduled. The list alone does not prove a choice, since Qt can
    // fill it without one, so the dialog's result is tested too.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    const QString path = chosen.first();
    // For "/music/a.mp3" the name is "a.mp3".
    co_return PickedFile{QFileInfo(path).fileName(), {}, path};
}

} // namespace korvel
