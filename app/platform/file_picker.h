#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class QWidget;

namespace korvel {

enum class PickKind { image, video, custom };

struct PickedFile {
    QString name;
    QByteArray contents; // stays empty: the file is copied from its path
    QString path;
};

// One existing file chosen in the system's file dialog, or none when the operator cancels.
// Images and videos offer the usual formats; custom offers only `extensions` ("mp3" or ".mp3").
QCoro::Task<std::optional<PickedFile>> pickFile(PickKind kind, QStringList extensions = {}, QWidget *parent = nullptr);

} // namespace korvel
