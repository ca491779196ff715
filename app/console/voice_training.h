#pragma once

#include "media/learned_voices.h"
#include "media/speech_recognizer.h"
#include "media/voice_adaptation.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvel {

// Teaches the recogniser one speaker's voice: the speaker reads the training sentences
// at the armed microphone one by one, then the console adapts the model to what it
// heard and keeps the voice on this computer under a name.
class VoiceTraining : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Reading, Learning, Learned };

    // `onAir`: whether the microphone is on air now; listeners must not hear the sentences.
    explicit VoiceTraining(SpeechAudioSource &microphone, LearnedVoices voices = LearnedVoices(),
                           std::function<bool()> onAir = {}, QObject *parent = nullptr);
    ~VoiceTraining() override;

    // ---- state ----
    Phase phase = Phase::Reading;
    QString name; // set through setName()
    int index = 0; // the sentence shown
    bool recording = false;
    int progress = 0; // while learning, 0–100
    QString statusLine;
    std::optional<LearnedVoice> learned;

    const QStringList &sentences() const { return m_sentences; }
    bool hasTake(int sentence) const;
    int takeCount() const;
    // Why the voice cannot be learned yet (no name, too few sentences), or empty.
    QString learnProblem() const;
    // The loudest sample of the last moment, 0–1, for a level meter.
    float level() const { return m_capture->level.load(); }

    // ---- operations ----
    void setName(const QString &text);
    // Records the sentence shown until stopReading(); false when no microphone is armed.
    bool startReading();
    // Keeps what was read (unless it held no speech) and shows the next unread sentence.
    void stopReading();
    void showSentence(int sentence);
    QCoro::Task<> learn();
    // Stops a recording or a learning under way; what was read is kept.
    void stop();

signals:
    void changed();
    void voiceLearned(const LearnedVoice &voice);

private:
    void notify() { emit changed(); }
    void endRecording();

    SpeechAudioSource &m_microphone;
    std::function<bool()> m_onAir;
    LearnedVoices m_voices;
    QStringList m_sentences;
    std::vector<std::optional<VoiceTake>> m_takes;
    QString m_nameProblem;

    // Filled from the engine's streaming thread, which may deliver one more block after
    // the recording stopped: it holds the capture, not the training.
    struct Capture {
        std::mutex lock;
        std::vector<std::int16_t> audio;
        std::atomic<float> level{0};
    };
    std::shared_ptr<Capture> m_capture = std::make_shared<Capture>();
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace korvel
