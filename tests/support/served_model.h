#pragma once
// A small speech model file served by the local service as the model hub serves the real
// ones: ggml's magic, then bytes enough to arrive in many blocks.

#include "dev_service.h"

#include "media/speech_model.h"

#include <QCryptographicHash>

namespace korvel::test {

struct ServedModel {
    QByteArray data;
    SpeechModelKind kind; // its sha1 and size, as the hub lists them
    QString base;         // where it is: base + kind.fileName
    QString path;         // the service's path of it, for faults
};

inline ServedModel serveModel(DevService &service, qsizetype bytes = 3 * 1024 * 1024)
{
    ServedModel m;
    m.data = QByteArray("lmgg");
    m.data.reserve(bytes);
    for (qsizetype i = m.data.size(); i < bytes; ++i)
        m.data.append(char(i * 131 % 251));
    // In the recommended model's place, where the recogniser looks for it.
    m.kind = SpeechModel::recommended();
    m.kind.bytes = m.data.size();
    m.kind.sha1 = QString::fromLatin1(QCryptographicHash::hash(m.data, QCryptographicHash::Sha1).toHex());
    m.base = service.origin() + QStringLiteral("/media/models/");
    m.path = QStringLiteral("/media/models/") + m.kind.fileName;
    service.putMedia(QStringLiteral("models/") + m.kind.fileName, m.data);
    return m;
}

} // namespace korvel::test
