#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace korvel {

enum class ImageFit {
    cover,   // fills the size exactly, cropping what overflows
    contain, // fits inside the size, nothing cropped
};

// Pictures from the service, decoded off the UI thread straight to the size they are
// shown at, so a gallery of phone photos costs a few small images rather than full frames.
// Results stay in a small cache by address and size.
class RemoteImages : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const QImage &image)>; // a null image: it could not be loaded

    static RemoteImages &shared();

    // `done` runs later on this thread unless `context` is gone by then; at once when cached.
    void request(const QUrl &url, QSize pixelSize, ImageFit fit, QObject *context, Done done);
    void clearCache();

    // The decoded size of an image of `source` pixels shown at `target` pixels: never larger
    // than the source, and covering or fitting `target` at the source's proportions.
    static QSize decodedSize(QSize source, QSize target, ImageFit fit);

private:
    explicit RemoteImages(QObject *parent = nullptr);
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
    };
    void finish(const QString &key, const QImage &image);

    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, QList<Waiter>> m_pending;
};

// The picture one widget shows: asks for the image at the widget's pixel size and
// keeps the result.
class RemoteImage : public QObject
{
    Q_OBJECT
public:
    enum class State { none, loading, ready, failed };

    explicit RemoteImage(ImageFit fit, QObject *parent = nullptr);

    // Loads again only when the address changes or the size grows past what is held.
    void load(const QUrl &url, QSize pixelSize);
    State state() const { return m_state; }
    const QImage &image() const { return m_image; }
    QUrl url() const { return m_url; }

signals:
    void changed();

private:
    ImageFit m_fit;
    QUrl m_url;
    QSize m_requested;
    quint64 m_generation = 0;
    State m_state = State::none;
    QImage m_image;
};

} // namespace korvel
