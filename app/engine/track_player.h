#pragma once

#include "engine/gst_util.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace korvel {

class TrackInlet;

// One playlist track's audio file player: filesrc → decodebin → convert → volume → appsink.
// It decodes ahead, at normal priority, into an inlet of the program mix, which holds a
// second of it and plays it on the program's clock.
class TrackPlayer : public QObject
{
    Q_OBJECT
public:
    TrackPlayer();
    ~TrackPlayer() override;

    // Loads the file and prerolls it; the duration is known afterwards (none when the
    // stream does not say). Throws EngineError (queue) when the file cannot be played.
    QCoro::Task<std::optional<qint64>> load(QString path);
    QCoro::Task<> seekToStart();
    QCoro::Task<> play();
    QCoro::Task<> pause();
    // Where the audio goes while playing; none drops it. The inlet it had is closed.
    void setInlet(std::shared_ptr<TrackInlet> inlet);
    void setVolume(double volume);
    double volume() const;
    // Where playback stands, as heard in the program; none before loading.
    std::optional<qint64> positionMs() const;
    void dispose();
    GstElement *pipeline() const { return m_pipeline.get(); }

signals:
    // The program has played the track to its end.
    void completed();
    void settled(); // prerolled or failed while loading

private:
    void handle(GstMessage *message);
    void restartInlet();

    struct Outlet {
        std::mutex lock;
        std::shared_ptr<TrackInlet> inlet;
    };

    std::shared_ptr<TrackInlet> inlet() const;
    void finishInlet();
    void completeWhenPlayed();

    gst::Ptr<GstElement> m_pipeline;
    std::unique_ptr<Outlet> m_outlet; // read by the streaming thread
    GstElement *m_volume = nullptr;
    qint64 m_heldMs = 0; // where a pause left it
    QTimer m_completion; // the decoded end still playing in the program
    bool m_prerolled = false;
    std::optional<QString> m_failure;
};

} // namespace korvel
