#pragma once

#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QString>

#include <optional>

namespace korvel::dev {

// 16-bit stereo PCM with short fades so the tone starts and stops without clicks.
QByteArray makeToneWav(double frequencyHz, double seconds, int sampleRate = 48000);
std::optional<double> wavDurationSeconds(const QByteArray &data);

// Still pictures for the gallery; each variant has its own palette.
QByteArray makeGalleryPng(int variant, QSize size = QSize(640, 360));

// A short Motion-JPEG AVI: every common player decodes it without extra codecs.
QByteArray makeReelAvi(QSize size = QSize(320, 180), int frames = 24, int fps = 12);
QByteArray makeReelPoster(QSize size = QSize(320, 180));

QByteArray mimeTypeFor(const QString &fileName, const QByteArray &declared);

// What the service serves under /media/: generated files live in memory,
// uploads on disk.
class MediaStore
{
public:
    struct Entry
    {
        QByteArray contentType;
        QByteArray data;       // when held in memory
        QString filePath;      // when stored on disk
    };

    void putData(const QString &path, QByteArray data, QByteArray contentType);
    void putFile(const QString &path, const QString &filePath, QByteArray contentType);
    const Entry *find(const QString &path) const;
    void remove(const QString &path);
    void clear() { m_entries.clear(); }
    const QHash<QString, Entry> &entries() const { return m_entries; }

private:
    QHash<QString, Entry> m_entries;
};

} // namespace korvel::dev
