#pragma once

#include "engine/gst_util.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <memory>

namespace korvel {

class ProgramMix;

// Writes the program, what listeners hear, to an Ogg/Opus file. The program only hands
// its audio over (leaky queue → appsink, off the program tee); encoding and writing run in
// a pipeline of their own (appsrc → audioconvert → opusenc → oggmux → filesink), so a
// slow or full disk can neither hold up nor stop what goes on air.
class ProgramRecorder : public QObject
{
    Q_OBJECT
public:
    // Music, as listeners hear it: well above the point where Opus is transparent.
    static constexpr int bitrate = 192000;

    // Starts at once. Throws EngineError (record) when the file cannot be created.
    ProgramRecorder(ProgramMix &mix, QString path);
    // Stops without finishing the file when `finish` was not awaited.
    ~ProgramRecorder() override;

    // Ends the file properly: what the encoder holds is written and the last page closed.
    QCoro::Task<> finish();
    const QString &path() const { return m_path; }
    // The program time handed to the file so far.
    double seconds() const;

signals:
    // Writing failed (the disk is full, the folder went away): the recording has stopped,
    // and the file keeps what was written before.
    void failed(const QString &reason);
    void finished();

private:
    void detachFromProgram();
    void stopWriter();
    void onWriterMessage(GstMessage *message);

    // Shared with the streaming thread that hands the program over.
    struct Handover {
        GstElement *source = nullptr; // the writer's appsrc, a reference
        std::atomic<qint64> firstNs{-1};
        std::atomic<qint64> writtenNs{0};
        ~Handover();
    };

    ProgramMix &m_mix;
    QString m_path;
    gst::Tap m_tap; // in the program pipeline while attached
    gst::Ptr<GstElement> m_writer;
    std::shared_ptr<Handover> m_handover = std::make_shared<Handover>();
};

} // namespace korvel
