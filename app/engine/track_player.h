#pragma once

#include "engine/gst_util.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace korvel {

class TrackInlet;

// One playlist track's audio file player: filesrc → decodebin → convert → volume → appsink,
// paced by its own pipeline; what it plays goes to the program mix through an inlet.
class TrackPlayer : public QObject
{
    Q_OBJECT
public:
    TrackPlayer();
    ~TrackPlayer() override;

    // Loads the file and prerolls it; the duration is known afterwards (none when the
    // stream does not say). Throws PlatformError("queue") when the file cannot be played.
    QCoro::Task<std::optional<qint64>> load(QString path);
    QCoro::Task<> seekToStart();
    QCoro::Task<> play();
    QCoro::Task<> pause();
    // Where the audio goes while playing; none drops it.
    void setInlet(std::shared_ptr<TrackInlet> inlet);
    void setVolume(double volume);
    double volume() const;
    // Where playback stands; none before loading or when the stream cannot say.
    std::optional<qint64> positionMs() const;
    void dispose();

signals:
    void completed();
    void settled(); // prerolled or failed while loading

private:
    void handle(GstMessage *message);
    void restartInlet();

    struct Outlet {
        std::mutex lock;
        std::shared_ptr<TrackInlet> inlet;
    };

    gst::Ptr<GstElement> m_pipeline;
    std::unique_ptr<Outlet> m_outlet; // read by the streaming thread
    GstElement *m_volume = nullptr;
    bool m_prerolled = false;
    std::optional<QString> m_failure;
};

} // namespace korvel
