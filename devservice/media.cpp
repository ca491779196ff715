/*
 * Builds sample media in code, with no asset files: a tone as WAV, gallery pictures as PNG and a
 * short clip as AVI. The WAV and AVI containers are written field by field into a byte array;
 * sizes not yet known in the AVI are written as zero and patched once their section is complete.
 * MediaStore is separate from the generators: it maps a path to bytes in memory or to a file on
 * disk, and mimeTypeFor picks a content type from a file name.
 */
#include "media.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace korvel::dev {

namespace {

// RIFF files store numbers in little-endian order, so the conversion is explicit and the result
// does not depend on the host.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Overwrites four bytes in place and never grows the array, so a placeholder must already have
// been written at that position.
void patch32(QByteArray &out, qsizetype at, quint32 v)
{
    qToLittleEndian(v, out.data() + at);
}

QByteArray encodeImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Phase runs from 0 to 1. The disc moves from 15% to 85% of the width while the sine lifts it from
// 75% of the height to 35% at mid-phase and back down.
QImage drawReelFrame(QSize size, double phase)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsvF(0.60 - 0.08 * phase, 0.55, 0.55));
    sky.setColorAt(1, QColor::fromHsvF(0.08, 0.65, 0.95));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    const int r = size.height() / 6;
    const double x = size.width() * (0.15 + 0.7 * phase);
    const double y = size.height() * (0.75 - 0.4 * std::sin(phase * std::numbers::pi));
    p.drawEllipse(QPointF(x, y), r, r);
    p.setBrush(QColor(30, 40, 60));
    // Painted last so the ground hides the low part of the disc. The extra pixel makes up for
    // integer division: at height 184 the top is 147 and a fifth is 36, which would stop one row
    // short.
    p.drawRect(0, size.height() * 4 / 5, size.width(), size.height() / 5 + 1);
    return image;
}

} // namespace

QByteArray makeToneWav(double frequencyHz, double seconds, int sampleRate)
{
    const int channels = 2;
    const int frames = int(seconds * sampleRate);
    // Two channels of two bytes each make four bytes per frame: one second at 48000 Hz is 192000
    // data bytes.
    const quint32 dataBytes = quint32(frames) * channels * 2;
    QByteArray out;
    out.reserve(44 + dataBytes);
    out.append("RIFF");
    // A RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36 here.
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);   // PCM
    put16(out, channels);
    put32(out, sampleRate);
    put32(out, sampleRate * channels * 2);
    put16(out, channels * 2);
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);

    // A fiftieth of a second, 960 frames at 48000 Hz. Below 50 Hz this becomes 0, and then neither
    // fade branch is taken, so nothing is divided by zero.
    const int fade = sampleRate / 50;
    for (int i = 0; i < frames; ++i) {
        double gain = 0.3;
        if (i < fade)
            gain *= double(i) / fade;
        else if (frames - i < fade)
            gain *= double(frames - i) / fade;
        // With gain at most 0.3 the peak is about 9830, well inside the qint16 range.
        const auto sample = qint16(std::lround(
            gain * 32767.0 * std::sin(2.0 * std::numbers::pi * frequencyHz * i / sampleRate)));
        put16(out, quint16(sample));
        put16(out, quint16(sample));
    }
    return out;
}

// Walks the chunks after the 12-byte RIFF header, taking the byte rate from "fmt " and dividing
// the data length by it. The format chunk must come before the data chunk, otherwise there is no
// rate and no result.
std::optional<double> wavDurationSeconds(const QByteArray &data)
{
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    quint32 byteRate = 0;
    qsizetype pos = 12;
    while (pos + 8 <= data.size()) {
        const QByteArray id = data.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + pos + 4);
        if (id == "fmt " && pos + 8 + 12 <= data.size())
            byteRate = qFromLittleEndian<quint32>(data.constData() + pos + 8 + 8);
        if (id == "data") {
            if (byteRate == 0)
                return std::nullopt;
            // The declared size may exceed the bytes present, as in a cut-off file, so only what
            // is there counts.
            const qint64 available = qMin<qint64>(size, data.size() - pos - 8);
            return double(available) / byteRate;
        }
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

QByteArray makeGalleryPng(int variant, QSize size)
{
    static const QColor palettes[][2] = {
        {QColor(18, 52, 86), QColor(240, 170, 90)},     // dawn
        {QColor(34, 85, 60), QColor(200, 225, 150)},    // meadow
        {QColor(70, 30, 90), QColor(230, 120, 150)},    // dusk
        {QColor(20, 20, 30), QColor(90, 140, 220)},     // night
    };
    // Variants 0 and 4 share a palette. The variant must not be negative, because % keeps the sign
    // and the index would fall before the table.
    const auto &colors = palettes[variant % 4];
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient background(0, 0, size.width(), size.height());
    background.setColorAt(0, colors[0]);
    background.setColorAt(1, colors[1]);
    p.fillRect(image.rect(), background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // A simple cross over a hill, drawn large enough to read as a thumbnail.
    const int w = size.width(), h = size.height();
    p.setBrush(QColor(255, 255, 255, 60));
    // The centre lies below the picture, so only the top of the ellipse shows: at 640x360 it is
    // centred at y 480 with radius 240, and the hill rises to y 240.
    p.drawEllipse(QPoint(w / 2, h + h / 3), w * 2 / 3, h * 2 / 3);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRect(w / 2 - w / 80, h / 5, w / 40, h / 2);
    p.drawRect(w / 2 - w / 14, h / 3, w / 7, h / 22);
    p.end();
    return encodeImage(image, "PNG");
}

// Phase 0 is also the first frame of makeReelAvi, so at the same size the poster shows the scene
// the clip opens with.
QByteArray makeReelPoster(QSize size)
{
    return encodeImage(drawReelFrame(size, 0.0), "PNG");
}

// The frames are encoded first because the headers need the largest frame's size. fps must not be
// zero, since the frame time is 1000000 / fps: 83333 microseconds at 12 fps.
QByteArray makeReelAvi(QSize size, int frames, int fps)
{
    QList<QByteArray> jpegs;
    quint32 largest = 0;
    for (int i = 0; i < frames; ++i) {
        // Dividing by frames - 1 brings the last frame to phase 1.0; a single frame takes phase 0
        // to avoid dividing by zero.
        jpegs.append(encodeImage(drawReelFrame(size, frames > 1 ? double(i) / (frames - 1) : 0.0), "JPG", 80));
        largest = qMax<quint32>(largest, quint32(jpegs.last().size()));
    }

    QByteArray out;
    out.append("RIFF");
    put32(out, 0);   // patched at the end
    out.append("AVI ");

    out.append("LIST");
    const qsizetype hdrlSize = out.size();
    put32(out, 0);
    out.append("hdrl");
    out.append("avih");
    put32(out, 56);
    put32(out, 1000000 / fps);
    put32(out, largest * fps);
    put32(out, 0);
    put32(out, 0x10);   // has an index
    put32(out, frames);
    put32(out, 0);
    put32(out, 1);      // one stream
    put32(out, largest);
    put32(out, size.width());
    put32(out, size.height());
    for (int i = 0; i < 4; ++i)
        put32(out, 0);

    out.append("LIST");
    const qsizetype strlSize = out.size();
    put32(out, 0);
    out.append("strl");
    out.append("strh");
    put32(out, 56);
    out.append("vidsMJPG");
    put32(out, 0);      // flags
    put16(out, 0);      // priority
    put16(out, 0);      // language
    put32(out, 0);      // initial frames
    put32(out, 1);      // scale
    put32(out, fps);    // rate
    put32(out, 0);      // start
    put32(out, frames); // length
    put32(out, largest);
    put32(out, 0xFFFFFFFF);
    put32(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(size.width()));
    put16(out, quint16(size.height()));
    out.append("strf");
    put32(out, 40);
    put32(out, 40);
    put32(out, size.width());
    put32(out, size.height());
    put16(out, 1);
    put16(out, 24);
    out.append("MJPG");
    put32(out, size.width() * size.height() * 3);
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    // The stream list is nested in the header list and both end here, so both are patched from the
    // same end position. The 4 taken off is the size field itself, which a list size does not
    // count.
    patch32(out, strlSize, quint32(out.size() - strlSize - 4));
    patch32(out, hdrlSize, quint32(out.size() - hdrlSize - 4));

    out.append("LIST");
    const qsizetype moviSize = out.size();
    put32(out, 0);
    const qsizetype moviStart = out.size();
    out.append("movi");
    QList<QPair<quint32, quint32>> index;
    for (const QByteArray &jpeg : std::as_const(jpegs)) {
        // Taken before the chunk tag is written, and measured from the "movi" tag, so the first
        // frame has offset 4.
        index.append({quint32(out.size() - moviStart), quint32(jpeg.size())});
        out.append("00dc");
        put32(out, quint32(jpeg.size()));
        out.append(jpeg);
        // Chunks start on even offsets. The pad byte is left out of the stored length: a 1001-byte
        // frame takes 1002 bytes but is still recorded as 1001.
        if (jpeg.size() & 1)
            out.append('\0');
    }
    patch32(out, moviSize, quint32(out.size() - moviSize - 4));

    out.append("idx1");
    put32(out, quint32(index.size() * 16));
    for (const auto &[offset, length] : std::as_const(index)) {
        out.append("00dc");
        put32(out, 0x10);   // key frame
        put32(out, offset);
        put32(out, length);
    }
    patch32(out, 4, quint32(out.size() - 8));
    return out;
}

// A known extension wins over the declared type, so "Voice.MP3" is audio/mpeg whatever was
// declared. Otherwise the declared type is used without its parameters: "Text/Plain;
// charset=utf-8" becomes text/plain.
QByteArray mimeTypeFor(const QString &fileName, const QByteArray &declared)
{
    static const QHash<QString, QByteArray> byExtension = {
        {"wav", "audio/wav"},   {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},   {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
        {"opus", "audio/opus"}, {"flac", "audio/flac"}, {"weba", "audio/webm"},
        {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},   {"webp", "image/webp"}, {"heic", "image/heic"},
        {"mp4", "video/mp4"},   {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
        {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
    };
    const QByteArray found = byExtension.value(QFileInfo(fileName).suffix().toLower());
    if (!found.isEmpty())
        return found;
    const QByteArray plain = declared.split(';').first().trimmed().toLower();
    return plain.isEmpty() ? QByteArray("application/octet-stream") : plain;
}

// Replaces an existing entry for the path. The empty filePath marks the entry as held in memory.
void MediaStore::putData(const QString &path, QByteArray data, QByteArray contentType)
{
    m_entries.insert(path, Entry{std::move(contentType), std::move(data), {}});
}

// Records where the file is without opening it, so the file must stay in place for as long as the
// entry is used.
void MediaStore::putFile(const QString &path, const QString &filePath, QByteArray contentType)
{
    m_entries.insert(path, Entry{std::move(contentType), {}, filePath});
}

// Null when the path is unknown. The pointer leads into the hash, so do not keep it across a later
// put, remove or clear.
const MediaStore::Entry *MediaStore::find(const QString &path) const
{
    const auto it = m_entries.constFind(path);
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

// Drops only the entry; a file on disk is left where it is.
void MediaStore::remove(const QString &path)
{
    m_entries.remove(path);
}

} // namespace korvel::dev
