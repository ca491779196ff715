#include "media/speech_recognizer.h"

#include "core/asset_paths.h"
#include "media/speech_decoder.h"
#include "media/speech_model.h"
#include "media/speech_reader.h"
#include "media/utterance_audio.h"
#include "platform/platform_error.h"
#include "platform/preferences.h"
#include "scripture/spoken_reference.h"
#include "scripture/written_reference.h"

#include <QCoreApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace korvel {

SpeechRecognizer &SpeechRecognizer::shared()
{
    static QPointer<SpeechRecognizer> instance;
    if (!instance)
        instance = new SphinxSpeechRecognizer(assetPath(QStringLiteral("speech")), QCoreApplication::instance());
    return *instance;
}

// whisper on a thread of its own, below normal priority: the engine's and the console's
// threads come first, and a reading that waits a moment is still in time for the board.
// Pieces are read in the order they were cut.
struct SphinxSpeechRecognizer::Reader {
    QThread thread;
    QObject *context = nullptr; // lives on `thread`
    std::shared_ptr<SpeechReader> reader; // used on `thread` only once started
    QPointer<SphinxSpeechRecognizer> owner;
    // Raised when listening stops: readings asked for before belong to a listen that ended.
    std::atomic<int> generation{0};

    ~Reader()
    {
        thread.quit();
        thread.wait();
        delete context;
    }

    // Reads with `whisper` for `owner`; none without a model.
    static std::shared_ptr<Reader> start(SphinxSpeechRecognizer *owner, std::shared_ptr<SpeechReader> whisper)
    {
        if (!whisper)
            return {};
        auto r = std::make_shared<Reader>();
        r->owner = owner;
        r->reader = std::move(whisper);
        r->run();
        return r;
    }

    void run()
    {
        context = new QObject;
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("speech-reader"));
        thread.start();
        // Linux keeps a nice value per thread; whisper's own threads, started from this
        // one, inherit it.
        QMetaObject::invokeMethod(context, [] { setpriority(PRIO_PROCESS, pid_t(gettid()), 10); },
                                  Qt::QueuedConnection);
    }

    void read(std::vector<std::int16_t> audio, bool last)
    {
        const int asked = generation.load();
        QMetaObject::invokeMethod(context, [this, audio = std::move(audio), last, asked] {
            if (asked != generation.load())
                return;
            const QString text = audio.empty() ? QString()
                                               : QString::fromStdString(reader->read(audio.data(), audio.size())).trimmed();
            QMetaObject::invokeMethod(owner, [this, owner = owner, text, last, asked] {
                if (owner && asked == generation.load())
                    owner->onReading(text, last);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }
};

// Owns the decoder on its own thread. Audio arrives from streaming threads into
// `pending`; one drain at a time feeds it to the decoder, so the audio thread never
// waits for recognition.
struct SphinxSpeechRecognizer::Worker {
    QThread thread;
    QObject *context = nullptr; // lives on `thread`
    std::shared_ptr<SpeechDecoder> decoder;
    QPointer<SphinxSpeechRecognizer> owner;
    std::shared_ptr<Reader> reader; // none without a whisper model
    // Kept with or without a reader, so that one taken up later finds the utterance's
    // samples where the decoder counts them. The decoder's thread only, as is `incoming`.
    UtteranceAudio heard;
    // A model that came while an utterance was under way waits for its end: no utterance
    // is read half by one model and half by the next.
    struct Incoming {
        std::shared_ptr<Reader> reader;
        QString file;
    };
    std::optional<Incoming> incoming;

    std::mutex lock;
    std::vector<std::int16_t> pending;
    bool draining = false;
    bool finishRequested = false;

    ~Worker()
    {
        thread.quit();
        thread.wait();
        delete context;
    }

    void take(const std::int16_t *samples, std::size_t count)
    {
        {
            const std::lock_guard guard(lock);
            // Recognition that falls more than 10 s behind drops the oldest audio
            // rather than grow without bound.
            constexpr std::size_t kLimit = 16000 * 10;
            pending.insert(pending.end(), samples, samples + count);
            if (pending.size() > kLimit)
                pending.erase(pending.begin(), pending.end() - kLimit);
            if (draining)
                return;
            draining = true;
        }
        QMetaObject::invokeMethod(context, [this] { drain(); }, Qt::QueuedConnection);
    }

    void requestFinish()
    {
        {
            const std::lock_guard guard(lock);
            finishRequested = true;
            pending.clear();
            if (draining)
                return;
            draining = true;
        }
        QMetaObject::invokeMethod(context, [this] { drain(); }, Qt::QueuedConnection);
    }

    void takeUpIncoming()
    {
        if (!incoming || decoder->inSpeech())
            return;
        std::shared_ptr<Reader> old;
        {
            const std::lock_guard guard(lock); // forgetReadings() asks for it from the console's thread
            old = std::exchange(reader, std::move(incoming->reader));
        }
        if (old) {
            // Its queue may still hold the last utterance's reading: it goes once that is
            // read, on the console's thread (a thread cannot wait for itself to end).
            QObject *context = old->context;
            QMetaObject::invokeMethod(context, [old = std::move(old)]() mutable {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [old = std::move(old)] {}, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(owner, [owner = owner, file = incoming->file] {
            if (owner)
                owner->m_readerModel = file;
        }, Qt::QueuedConnection);
        incoming.reset();
    }

    void drain()
    {
        for (;;) {
            takeUpIncoming();
            std::vector<std::int16_t> block;
            bool finish = false;
            {
                const std::lock_guard guard(lock);
                if (pending.empty() && !finishRequested) {
                    draining = false;
                    return;
                }
                block.swap(pending);
                finish = std::exchange(finishRequested, false);
            }
            if (finish) {
                decoder->finish(); // what was under way belongs to a listen that ended
                continue;
            }
            heard.append(block.data(), block.size());
            for (const SpeechDecoder::Hypothesis &h : decoder->feed(block.data(), block.size())) {
                const QString words = QString::fromStdString(h.words);
                const bool final = h.final;
                const bool read = reader && final && !h.words.empty();
                if (read) {
                    const UtteranceAudio::Stretch rest = heard.rest(h.begin, h.end);
                    reader->read(UtteranceAudio::worthReading(rest, h.begin) ? heard.samples(rest)
                                                                             : std::vector<std::int16_t>(), true);
                }
                QMetaObject::invokeMethod(owner, [owner = owner, words, final, read] {
                    if (owner)
                        owner->onHypothesis(words, final, read);
                }, Qt::QueuedConnection);
            }
            if (reader && decoder->inSpeech())
                if (const auto piece = heard.cutAtBreath(decoder->utteranceBegin()))
                    reader->read(heard.samples(*piece), false);
        }
    }
};

SphinxSpeechRecognizer::SphinxSpeechRecognizer(QString assetsDir, QObject *parent)
    : SpeechRecognizer(parent)
    , m_assetsDir(std::move(assetsDir))
{
}

SphinxSpeechRecognizer::~SphinxSpeechRecognizer()
{
    releaseAudio();
}

void SphinxSpeechRecognizer::setAudioSource(SpeechAudioSource *source)
{
    if (source == m_source && source == this->source())
        return;
    releaseAudio();
    m_source = source;
    m_sourceObject = dynamic_cast<QObject *>(source);
    m_sourceIsObject = m_sourceObject != nullptr;
}

SpeechAudioSource *SphinxSpeechRecognizer::source() const
{
    return m_sourceIsObject && !m_sourceObject ? nullptr : m_source;
}

namespace {

// Loading the acoustic model takes a moment; the console keeps drawing meanwhile.
QFuture<std::shared_ptr<SpeechDecoder>> loadDecoder(const QString &assetsDir, const QString &voice)
{
    return QtConcurrent::run([assets = assetsDir.toStdString(), voice = voice.toStdString()]() {
        try {
            return std::make_shared<SpeechDecoder>(KORVEL_SPHINX_MODEL_DIR, assets, voice);
        } catch (const std::exception &) {
            return std::shared_ptr<SpeechDecoder>();
        }
    });
}

// The whisper model, when the operator has one; a model that does not load leaves
// pocketsphinx to hear alone, as without one.
QFuture<std::shared_ptr<SpeechReader>> loadReader(const QString &file)
{
    return QtConcurrent::run([file = file.toStdString()]() {
        try {
            return file.empty() ? std::shared_ptr<SpeechReader>() : std::make_shared<SpeechReader>(file);
        } catch (const std::exception &) {
            return std::shared_ptr<SpeechReader>();
        }
    });
}

} // namespace

QCoro::Task<bool> SphinxSpeechRecognizer::initialize()
{
    if (m_worker)
        co_return true;
    QPointer<SphinxSpeechRecognizer> self(this);
    // Futures are named, not temporaries of the co_await: GCC 12 destroys those twice.
    auto load = loadDecoder(m_assetsDir, m_voice);
    std::shared_ptr<SpeechDecoder> decoder = co_await load;
    if (self && !decoder && !m_voice.isEmpty()) {
        // A learned voice that no longer loads must not cost the room its recogniser.
        m_voice.clear();
        auto stock = loadDecoder(m_assetsDir, {});
        decoder = co_await stock;
    }
    if (!self)
        co_return false;
    if (!decoder)
        throw PlatformError(QStringLiteral("speech"), QStringLiteral("The speech model could not be loaded."));
    const QString modelFile = SpeechModel::locate(Preferences());
    auto loadWhisper = loadReader(modelFile);
    std::shared_ptr<SpeechReader> whisper = co_await loadWhisper;
    if (!self)
        co_return false;
    if (m_worker)
        co_return true; // a second initialise won the race
    auto worker = std::make_shared<Worker>();
    worker->owner = this;
    worker->decoder = std::move(decoder);
    worker->reader = Reader::start(this, std::move(whisper));
    if (worker->reader)
        m_readerModel = modelFile;
    worker->context = new QObject;
    worker->context->moveToThread(&worker->thread);
    worker->thread.setObjectName(QStringLiteral("speech"));
    worker->thread.start();
    m_worker = std::move(worker);
    co_return true;
}

QCoro::Task<> SphinxSpeechRecognizer::setVoice(QString adaptation)
{
    if (adaptation == m_voice)
        co_return;
    if (!m_worker) {
        m_voice = adaptation; // initialize() loads it
        co_return;
    }
    QPointer<SphinxSpeechRecognizer> self(this);
    auto load = loadDecoder(m_assetsDir, adaptation);
    std::shared_ptr<SpeechDecoder> decoder = co_await load;
    if (!self)
        co_return;
    if (!decoder)
        throw PlatformError(QStringLiteral("speech"), QStringLiteral("This voice could not be loaded."));
    m_voice = adaptation;
    // Swapped on the decoder's own thread, between two blocks of audio.
    QMetaObject::invokeMethod(m_worker->context, [worker = std::weak_ptr<Worker>(m_worker), decoder] {
        if (const auto alive = worker.lock())
            alive->decoder = decoder;
    }, Qt::QueuedConnection);
}

QCoro::Task<> SphinxSpeechRecognizer::reloadModel()
{
    if (!m_worker)
        co_return; // initialize() locates it
    const QString modelFile = SpeechModel::locate(Preferences());
    if (modelFile == m_readerModel)
        co_return;
    QPointer<SphinxSpeechRecognizer> self(this);
    auto load = loadReader(modelFile);
    std::shared_ptr<SpeechReader> whisper = co_await load;
    if (!self || !m_worker)
        co_return;
    std::shared_ptr<Reader> reader = Reader::start(this, std::move(whisper));
    QMetaObject::invokeMethod(m_worker->context, [worker = std::weak_ptr<Worker>(m_worker), reader,
                                                  file = reader ? modelFile : QString()] {
        if (const auto alive = worker.lock()) {
            alive->incoming = Worker::Incoming{reader, file};
            alive->takeUpIncoming();
        }
    }, Qt::QueuedConnection);
}

QCoro::Task<> SphinxSpeechRecognizer::listen(SpeechListenOptions)
{
    if (!m_worker)
        throw PlatformError(QStringLiteral("speech"), QStringLiteral("Speech recognition is not initialised."));
    if (m_listening)
        co_return;
    // Asked every time: the source may have been stopped from its own side meanwhile.
    const std::weak_ptr<Worker> worker = m_worker;
    const auto sink = [worker](const std::int16_t *samples, std::size_t count) {
        if (const auto alive = worker.lock())
            alive->take(samples, count);
    };
    SpeechAudioSource *from = source();
    m_audioOn = from && from->startSpeechAudio(sink);
    if (!m_audioOn) {
        emit error(QStringLiteral("audio_error: no microphone is armed"), true);
        co_return;
    }
    m_listening = true;
    emit status(QStringLiteral("listening"));
    if (!m_unread.empty()) {
        QMetaObject::invokeMethod(this, [self = QPointer(this)] {
            if (self && self->m_listening && !self->m_unread.empty()) {
                const auto [text, last] = self->m_unread.front();
                self->m_unread.pop_front();
                self->onReading(text, last);
            }
        }, Qt::QueuedConnection);
    }
}

QCoro::Task<> SphinxSpeechRecognizer::stop()
{
    forgetReadings();
    endListening(QStringLiteral("notListening"));
    releaseAudio();
    co_return;
}

QCoro::Task<> SphinxSpeechRecognizer::cancel()
{
    forgetReadings();
    endListening(QStringLiteral("notListening"));
    releaseAudio();
    co_return;
}

void SphinxSpeechRecognizer::onHypothesis(const QString &words, bool final, bool read)
{
    if (!m_listening)
        return; // heard between listens: the decoder keeps adapting, nobody asked
    if (m_readSome) {
        m_readSome = !final;
        if (!final || read)
            return;
    }
    // The utterance is over when `read`, and whisper's reading of it, a moment away, is
    // its final; until then the board has pocketsphinx's words to go on.
    if (read)
        m_heard = words;
    emit result(words, final && !read);
    if (final && !read)
        endListening(QStringLiteral("done"));
}

// Each piece whisper reads is an utterance of its own for the listener: a final, then
// "done". A long sentence thus puts a reference said early in it up before it ends. The
// final holds the pieces before it too, so a reference cut in two is still read whole.
void SphinxSpeechRecognizer::onReading(const QString &text, bool last)
{
    if (!m_listening) {
        // A listener that does not come back wants none of them: keep the latest few.
        m_unread.emplace_back(text, last);
        if (m_unread.size() > 4)
            m_unread.pop_front();
        return;
    }
    m_readSome = !last;
    QString words = m_pieces.isEmpty() || text.isEmpty() ? m_pieces + text : m_pieces + u' ' + text;
    m_pieces = last ? QString() : words;
    // whisper misreads a book's name now and then ("Rowans"), pocketsphinx seldom names a
    // passage that was not said: where whisper's reading names none and pocketsphinx's
    // does, pocketsphinx's stands.
    if (last && namesPossiblePassage(m_heard) && !namesPossiblePassage(spokenFromWritten(words)))
        words = m_heard;
    if (last)
        m_heard.clear();
    // An empty final, where whisper heard no words (a cough, the organ), tells the board
    // that what pocketsphinx's partials named was not said.
    emit result(words, true);
    endListening(QStringLiteral("done"));
}

void SphinxSpeechRecognizer::forgetReadings()
{
    m_unread.clear();
    m_pieces.clear();
    m_heard.clear();
    m_readSome = false;
    if (!m_worker)
        return;
    const std::lock_guard guard(m_worker->lock);
    if (m_worker->reader)
        ++m_worker->reader->generation;
}

void SphinxSpeechRecognizer::endListening(const QString &statusText)
{
    if (!m_listening)
        return;
    m_listening = false;
    emit status(statusText);
}

void SphinxSpeechRecognizer::releaseAudio()
{
    if (!m_audioOn)
        return;
    m_audioOn = false;
    if (SpeechAudioSource *from = source())
        from->stopSpeechAudio();
    if (m_worker)
        m_worker->requestFinish();
}

} // namespace korvel
