#pragma once

#include "engine/gst_util.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace korvel {

// One playlist track's audio file player: filesrc → decodebin → convert → volume → sink.
// Built as a bin behind its own pipeline, so the program mix can later take its output.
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

    gst::Ptr<GstElement> m_pipeline;
    GstElement *m_volume = nullptr;
    bool m_prerolled = false;
    std::optional<QString> m_failure;
};

} // namespace korvel
