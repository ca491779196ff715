/*
 * Takes one speaker through the training sentences, then has a voice adapted from the recordings.
 * Samples gather in a shared capture on the streaming thread; stopReading() moves them into the
 * take of the sentence shown, and learn() hands copies of the takes to a worker and awaits its
 * outcome. The phase gates the work: recording, choosing a sentence and learning start only in
 * Reading, and a failed learning returns there with the takes intact.
 */
#include "console/voice_training.h"

#include "core/lifeline.h"
#include "platform/platform_error.h"
#include "scripture/training_sentences.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvel {

namespace {

constexpr int kRate = 16000;
// A take quieter than this (about −34 dBFS at its loudest) holds no reading.
constexpr float kQuietest = 0.02f;
// 8000 samples, half a second at kRate.
constexpr std::size_t kShortest = kRate / 2;

const QString kReadPrompt = QStringLiteral("Press Record, read the sentence aloud as it is written, then press Done.");

float peakOf(const std::int16_t *samples, std::size_t count)
{
    // Held as int because the magnitude of -32768 does not fit 16 bits. Full scale gives 1.0 and
    // no samples give 0; a peak of 656 just passes kQuietest, 655 does not.
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return float(peak) / 32768.0f;
}

} // namespace

// Members initialise in the order the class declares them: m_takes is sized from m_sentences, and
// m_nameProblem asks m_voices about the still empty name, so each must stay declared after what it
// reads.
VoiceTraining::VoiceTraining(SpeechAudioSource &microphone, LearnedVoices voices, std::function<bool()> onAir,
                             QObject *parent)
    : QObject(parent)
    , m_microphone(microphone)
    , m_onAir(std::move(onAir))
    , m_voices(std::move(voices))
    , m_sentences(voiceTrainingSentences())
    , m_takes(std::size_t(m_sentences.size()))
    , m_nameProblem(m_voices.nameProblem(name))
{
    statusLine = kReadPrompt;
}

VoiceTraining::~VoiceTraining()
{
    // The worker is not waited for: it has its own copies and a share of the flag, and learns from
    // the flag that it should give up.
    endRecording();
    if (m_cancel)
        *m_cancel = true;
}

bool VoiceTraining::hasTake(int sentence) const
{
    return sentence >= 0 && sentence < int(m_takes.size()) && m_takes[std::size_t(sentence)].has_value();
}

int VoiceTraining::takeCount() const
{
    return int(std::count_if(m_takes.begin(), m_takes.end(), [](const auto &t) { return t.has_value(); }));
}

QString VoiceTraining::learnProblem() const
{
    // A name problem is reported ahead of missing takes.
    if (!m_nameProblem.isEmpty())
        return m_nameProblem;
    if (takeCount() < kFewestTakesForAVoice)
        return QStringLiteral("Read at least %1 sentences aloud to learn a voice (%2 so far).")
            .arg(kFewestTakesForAVoice)
            .arg(takeCount());
    return {};
}

void VoiceTraining::setName(const QString &text)
{
    name = text;
    // Read once per edit, not on every redraw: it lists the voices kept on disk.
    m_nameProblem = m_voices.nameProblem(name);
    notify();
}

bool VoiceTraining::startReading()
{
    if (phase != Phase::Reading || recording)
        return false;
    if (m_onAir && m_onAir()) {
        statusLine = QStringLiteral("You are on air: listeners would hear every sentence. Pause the broadcast, "
                                    "then read.");
        notify();
        return false;
    }
    {
        // A late block of the previous recording may have landed here after stopReading() took its
        // audio.
        const std::lock_guard guard(m_capture->lock);
        m_capture->audio.clear();
    }
    // The callback holds the capture weakly, so a block delivered after the training is gone finds
    // nothing to fill and returns.
    const std::weak_ptr<Capture> capture = m_capture;
    const bool on = m_microphone.startSpeechAudio([capture](const std::int16_t *samples, std::size_t count) {
        const auto c = capture.lock();
        if (!c)
            return;
        c->level = peakOf(samples, count);
        const std::lock_guard guard(c->lock);
        // Two minutes is far past any sentence: a recording left running stops growing.
        if (c->audio.size() < std::size_t(kRate) * 120)
            c->audio.insert(c->audio.end(), samples, samples + count);
    });
    if (!on) {
        statusLine = QStringLiteral("Arm a microphone first: the voice is learned from what it hears.");
        notify();
        return false;
    }
    recording = true;
    statusLine = QStringLiteral("Recording… read the sentence, then press Done.");
    notify();
    return true;
}

void VoiceTraining::stopReading()
{
    if (!recording)
        return;
    // The microphone is stopped before the buffer is taken; the swap then holds the lock only
    // briefly and leaves the capture empty.
    endRecording();
    std::vector<std::int16_t> audio;
    {
        const std::lock_guard guard(m_capture->lock);
        audio.swap(m_capture->audio);
    }
    // A rejected reading leaves the index and any earlier take of this sentence as they were.
    if (audio.size() < kShortest || peakOf(audio.data(), audio.size()) < kQuietest) {
        statusLine = QStringLiteral("Nothing was heard. Check the microphone, press Record and read the sentence again.");
        notify();
        return;
    }
    m_takes[std::size_t(index)] = VoiceTake{trainingTranscript(m_sentences[index]), std::move(audio)};
    // On to the next sentence not yet read, after this one first.
    const int n = int(m_sentences.size());
    // Wraps round the list: with 5 sentences, index 3 and takes for 3, 4 and 0, it tries 4, 0,
    // then settles on 1. The last step comes back to the sentence just read, so the index stays
    // put when all are read.
    for (int step = 1; step <= n; ++step) {
        const int next = (index + step) % n;
        if (!hasTake(next)) {
            index = next;
            break;
        }
    }
    statusLine = takeCount() == n ? QStringLiteral("Every sentence is read. Learn the voice when you are ready.")
                                  : kReadPrompt;
    notify();
}

void VoiceTraining::showSentence(int sentence)
{
    if (recording || phase != Phase::Reading)
        return;
    index = std::clamp(sentence, 0, int(m_sentences.size()) - 1);
    notify();
}

QCoro::Task<> VoiceTraining::learn()
{
    if (phase != Phase::Reading)
        co_return;
    // Finishes the reading under way first, so that it counts towards the takes needed.
    if (recording)
        stopReading();
    // Another voice may have been kept under this name since it was typed.
    m_nameProblem = m_voices.nameProblem(name);
    if (const QString problem = learnProblem(); !problem.isEmpty()) {
        statusLine = problem;
        notify();
        co_return;
    }
    const Lifeline life(this);
    LearnedVoice voice = m_voices.prepare(name);
    // Copied, not moved: after a failure the speaker can try again without reading everything
    // anew.
    std::vector<VoiceTake> takes;
    for (const auto &t : m_takes)
        if (t)
            takes.push_back(*t);
    phase = Phase::Learning;
    progress = 0;
    statusLine = QStringLiteral("Learning the voice… up to a minute. The console goes on as usual meanwhile.");
    m_cancel = std::make_shared<std::atomic_bool>(false);
    notify();

    QPointer<VoiceTraining> self(this);
    auto report = [self](int percent) {
        QObject *alive = self.data();
        if (!alive)
            return;
        // Queued so that progress changes on this object's thread. A report that comes after
        // learning has ended, or is no higher than the last, is dropped: 40 after 45 changes
        // nothing.
        QMetaObject::invokeMethod(alive, [self, percent] {
            if (self && self->phase == Phase::Learning && percent > self->progress) {
                self->progress = percent;
                self->notify();
            }
        }, Qt::QueuedConnection);
    };
    struct Outcome {
        std::optional<LearnedVoice> voice;
        QString problem;
    };
    // The worker's own share keeps the flag alive after m_cancel is reset or the training is
    // destroyed.
    const auto cancel = m_cancel;
    // Kept or cleared away on the worker too: a dialog closed meanwhile leaves no half voice.
    // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
    auto learning = QtConcurrent::run(
        [takes = std::move(takes), voice, voices = m_voices, report, cancel]() mutable {
            // Each failure below leaves through here, so the partly written adaptation folder is
            // removed before the problem is reported.
            auto unfinished = [&](const QString &problem) {
                QDir(voice.adaptation).removeRecursively();
                return Outcome{std::nullopt, problem};
            };
            try {
                const VoiceAdaptationResult r =
                    adaptToVoice(takes, voice.adaptation, VoiceAdaptationSetup::standard(), report, cancel.get());
                // Tested before keep(): a stop raised later than this no longer prevents the voice
                // from being kept.
                if (*cancel)
                    return unfinished(QStringLiteral("Learning the voice was stopped."));
                if (!voices.keep(voice, r.used))
                    return unfinished(QStringLiteral("There is no room to keep a voice on this computer."));
                return Outcome{voice, {}};
            } catch (const PlatformError &e) {
                return unfinished(e.message);
            } catch (const std::exception &) {
                return unfinished(QStringLiteral("The speech training tools could not learn this voice."));
            }
        });
    const Outcome outcome = co_await learning;
    // Must come before any member is touched: the training may have been destroyed during the
    // wait, and then this throws Discarded.
    life.check();
    m_cancel.reset();
    if (!outcome.voice) {
        phase = Phase::Reading;
        statusLine = outcome.problem;
        notify();
        co_return;
    }
    phase = Phase::Learned;
    progress = 100;
    learned = outcome.voice;
    statusLine = QStringLiteral("“%1” is learned from %2 sentences. The scripture board now listens for this voice.")
                     .arg(learned->name)
                     .arg(learned->sentences);
    notify();
    emit voiceLearned(*learned);
}

// Shared by stopReading(), stop() and the destructor. It leaves the captured audio alone and does
// not notify; callers decide both.
void VoiceTraining::endRecording()
{
    if (!recording)
        return;
    m_microphone.stopSpeechAudio();
    recording = false;
    m_capture->level = 0;
}

void VoiceTraining::stop()
{
    // The unfinished reading never becomes a take. A learning under way is only asked to end: the
    // phase stays Learning until learn() resumes with the worker's outcome.
    if (recording) {
        endRecording();
        statusLine = kReadPrompt;
    }
    if (m_cancel)
        *m_cancel = true;
    notify();
}

} // namespace korvel
