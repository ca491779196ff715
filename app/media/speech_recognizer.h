#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {

struct SpeechListenOptions {
    QString locale = QStringLiteral("en_US");
    bool partialResults = true;
    QString listenMode = QStringLiteral("dictation");
    bool onDevice = false;
    int sampleRate = 0; // the recogniser's own
    bool autoPunctuation = false;
    bool haptics = false;
    std::optional<int> listenForSeconds;
    std::optional<int> pauseForSeconds;
};

// Where a recogniser's audio comes from: 16 kHz mono signed 16-bit blocks, delivered on
// any thread.
class SpeechAudioSource
{
public:
    using Sink = std::function<void(const std::int16_t *samples, std::size_t count)>;
    virtual ~SpeechAudioSource() = default;
    // False when there is nothing to hear (no armed microphone).
    virtual bool startSpeechAudio(Sink sink) = 0;
    virtual void stopSpeechAudio() = 0;
};

// The speech recognition service: one for the whole process. Like the platform services
// of phones it listens for one utterance at a time: after each final result it stops
// and reports "done"; the caller listens again to go on.
class SpeechRecognizer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The process's recogniser, made on first use and owned by the application.
    static SpeechRecognizer &shared();

    // The audio to listen to; the recogniser keeps no audio of its own.
    virtual void setAudioSource(SpeechAudioSource *source) = 0;
    // Whether recognition can be used; throws PlatformError when it failed to load.
    virtual QCoro::Task<bool> initialize() = 0;
    // The voice to listen for: a learned voice's folder, or empty for any voice. Throws PlatformError when it cannot be loaded; the voice before stays.
    virtual QCoro::Task<> setVoice(QString adaptation) = 0;
    virtual QString voice() const = 0;
    // The speech model to read with (SpeechModel::locate) has changed: downloaded, chosen,
    // or gone. A recogniser that reads with one takes it up from the next utterance.
    virtual QCoro::Task<> reloadModel() { co_return; }
    virtual QCoro::Task<> listen(SpeechListenOptions options) = 0;
    virtual bool isListening() const = 0;
    // Whether a final is read afresh rather than the last partial made final: then the
    // partials are a preview, and what only they named waits on the final.
    virtual bool readsFinals() const { return false; }
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> cancel() = 0;

signals:
    // The best alternative's words; empty when there is none.
    void result(const QString &words, bool final);
    void error(const QString &message, bool permanent);
    // "listening", "notListening" or "done".
    void status(const QString &status);
};

// Offline recognition with pocketsphinx and this console's model of spoken references,
// and, when a whisper model is there (SpeechModel), whisper reading each utterance: the
// partials are pocketsphinx's, quick and rough; an utterance's final is whisper's reading
// of it. The decoder runs on a thread of its own and stays running between utterances;
// whisper reads on another, below normal priority, so the console never waits for it.
class SphinxSpeechRecognizer : public SpeechRecognizer
{
    Q_OBJECT
public:
    explicit SphinxSpeechRecognizer(QString assetsDir, QObject *parent = nullptr);
    ~SphinxSpeechRecognizer() override;

    void setAudioSource(SpeechAudioSource *source) override;
    QCoro::Task<bool> initialize() override;
    QCoro::Task<> setVoice(QString adaptation) override;
    QString voice() const override { return m_voice; }
    QCoro::Task<> reloadModel() override;
    // The whisper model reading the finals; empty when pocketsphinx hears alone.
    QString readerModel() const { return m_readerModel; }
    QCoro::Task<> listen(SpeechListenOptions options) override;
    bool isListening() const override { return m_listening; }
    bool readsFinals() const override { return !m_readerModel.isEmpty(); }
    QCoro::Task<> stop() override;
    QCoro::Task<> cancel() override;

private:
    struct Worker;
    struct Reader;
    void onHypothesis(const QString &words, bool final, bool read);
    void onReading(const QString &text, bool last);
    void forgetReadings();
    void endListening(const QString &status);
    void releaseAudio();
    SpeechAudioSource *source() const;

    QString m_assetsDir;
    QString m_voice;
    QString m_readerModel;
    SpeechAudioSource *m_source = nullptr;
    QPointer<QObject> m_sourceObject; // tells when a source that is a QObject has gone
    bool m_sourceIsObject = false;
    std::shared_ptr<Worker> m_worker;
    bool m_listening = false;
    bool m_audioOn = false;
    // whisper has read a piece of pocketsphinx's utterance under way: its partials, which
    // cover the whole utterance, would show that piece again.
    bool m_readSome = false;
    QString m_pieces; // whisper's reading of the utterance under way, so far
    QString m_heard;  // pocketsphinx's final words for it
    // Readings that came between two listens, for the next.
    std::deque<std::pair<QString, bool>> m_unread;
};

} // namespace korvel
