// How well the console hears spoken scripture references: espeak-ng speaks references
// and ordinary sermon sentences, sox resamples them (and makes room noise), and one
// SpeechDecoder listens to the whole run as it would during a service. Every partial and
// final hypothesis goes through parseSpokenReference, as the console does.

#include "engine/voice_chain.h"
#include "media/speech_decoder.h"
#include "media/speech_reader.h"
#include "media/voice_adaptation.h"
#include "platform/platform_error.h"
#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"
#include "scripture/training_sentences.h"
#include "scripture/verse_navigation.h"
#include "scripture/written_reference.h"

#include "clips.h"
#include "reading_listener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace korvel;

namespace {

// Silence put on both sides of each reference and at both ends of each sermon passage. Two
// neighbouring segments are therefore at least 1.2 s of quiet apart.
constexpr double kPadSeconds = 0.6;

// The command line's settings. The defaults make a complete run, so the bench needs no arguments.
struct Options
{
    int count = 220;
    int otherCount = 40;
    int sermonSeconds = 300;
    // How much audio the decoder gets per call. A hypothesis is stamped with the end of the block
    // that brought it out, so larger blocks also make the latency figures coarser.
    int blockMs = 20;
    // Seeds the generator that makes the clips; seed + 1 seeds the one that mixes in noise.
    unsigned seed = 1;
    bool verbose = false;
    bool voiceChain = false;
    QString voice;           // every clip in this one voice
    bool learnVoice = false; // learn that voice from the training sentences first
    QString keepDir;
    QString assets = QStringLiteral(KORVEL_SPEECH_ASSETS);
    // Either the acoustic model's own folder or the one above it that holds en-us; the learning
    // step accepts both.
    QString model = QStringLiteral(KORVEL_SPHINX_MODEL_DIR);
    QString whisper; // a ggml model: whisper reads each utterance's final
    QString piper;   // bench/speech/fetch-piper-voices's folder: its neural voices speak
    SpeechReaderOptions reading;
};

// ---- listening -------------------------------------------------------------------------

struct Segment
{
    Kind kind = Kind::Sermon;
    int clip = -1;                // index into the clip list; -1 for a sermon passage
    std::vector<int16_t> audio;   // padded, noise mixed in
    // Counted over all segments laid end to end, the same scale as Event::pos. That is what lets a
    // hypothesis be traced back to its segment and its delay worked out.
    std::size_t start = 0;        // first sample in the whole run
    std::size_t speechEnd = 0;    // absolute; references only
    // Set for sermon passages only, for the list of false references; a reference's voice is read
    // from its clip.
    QString voice;
};

// One hypothesis as it came out, partial or final, with what the reference parser made of it.
// Those that name nothing are kept too, because putUp needs them to withdraw a pending passage.
struct Event
{
    std::size_t pos; // samples fed when it came out
    bool final;
    QString words;
    // Empty when the words name no passage, when a partial was too short to be parsed, or when the
    // Bible has no such passage.
    std::optional<QString> ref;
    // The segment the utterance began in, which may lie before the one being fed when the
    // hypothesis came out.
    int segment;
};

// What the board puts on the listen page from one utterance's hypotheses: a passage
// offered stays pending 1.2 s unless a newer one replaces it, or, where only partial
// readings named it, a later reading names none. Where finals are read afresh
// (`readsFinals`), what only partials named waits for a final to name it too.
struct Shown
{
    QString ref;
    std::size_t at; // when it went up, in samples
};

// Replays the hypotheses in order with one passage pending at a time. Say a partial names a
// passage at 1.0 s and a final names it at 3.0 s. Without readsFinals it goes up at 2.2 s, when
// the wait ends. With readsFinals it cannot be due while only partials back it, so it goes up at
// max(2.2, 3.0) = 3.0 s.
std::vector<Shown> putUp(const std::vector<const Event *> &events, bool readsFinals)
{
    constexpr std::size_t kConfirm = kRate * 12 / 10;
    std::vector<Shown> shown;
    std::optional<QString> pending;
    // `since` is when the pending passage was first named and starts the wait. `confirmed` is the
    // same moment until a final backs what partials named, then that final's position.
    std::size_t since = 0, confirmed = 0;
    bool fromPartial = false;
    auto showAt = [&] { return std::max(since + kConfirm, confirmed); };
    // Where finals are read afresh, a passage that only partials have named is never due, however
    // long it has waited.
    auto due = [&](std::size_t pos) { return pending && !(readsFinals && fromPartial) && pos >= showAt(); };
    for (const Event *e : events) {
        // Checked before this hypothesis is looked at: the wait ran out before it arrived, so it
        // can no longer replace or withdraw that passage. The time noted is when the wait ended,
        // not when this hypothesis came.
        if (due(e->pos)) {
            shown.push_back({*pending, showAt()});
            pending.reset();
        }
        // Withdraws a passage named only by partials as soon as a reading names none or another.
        // One that a final has named survives a reading without a reference, and only another
        // passage replaces it.
        if (pending && fromPartial && e->ref != pending)
            pending.reset();
        // A passage already on the page is not put up twice in a row, so later partials and the
        // final repeating it add nothing.
        if (!e->ref || (!shown.empty() && shown.back().ref == *e->ref))
            continue;
        // Hearing the same passage again leaves `since` alone; otherwise a steady stream of
        // partials would put off the showing for ever.
        if (pending == e->ref) {
            if (fromPartial && e->final)
                confirmed = e->pos;
            // Once a final has named the passage this stays false, whatever partials follow.
            fromPartial = fromPartial && !e->final;
        } else {
            pending = e->ref;
            since = confirmed = e->pos;
            fromPartial = !e->final;
        }
    }
    // Nothing more can replace what is still pending after the last hypothesis, so it goes up when
    // its wait ends, which may be later than any event in the list.
    if (pending && !(readsFinals && fromPartial))
        shown.push_back({*pending, showAt()});
    return shown;
}

// The process's resident memory in kB, from the kernel's status file. A line such as "VmRSS:
// 123456 kB" loses its six-character label and gives its first field, 123456. Returns 0 if the
// file cannot be opened or has no such line.
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// User and system time of this process over all its threads, so work on several threads can add up
// to more than one core. Child processes are not included.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Interpolates between the two nearest sorted values: for {1, 2, 4} and p = 0.95 the index is 1.9,
// which gives 2 + (4 - 2) * 0.9 = 3.8. The vector is taken by value because it is sorted here.
double percentile(std::vector<double> v, double p)
{
    // With no samples the table shows nan rather than a delay of zero, which would look like a
    // perfect result.
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const double idx = p * double(v.size() - 1);
    const std::size_t lo = std::size_t(idx);
    // Keeps p = 1, or a single value, from reading past the end.
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (idx - double(lo));
}

// Returns the exit status for a bad command line, 2; runs that fail later exit with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: bench_speech [--count N] [--sermon-seconds S] [--keep-dir DIR]\n"
                 "                    [--other-accents N] [--verbose] [--seed N] [--block-ms MS] [--assets DIR]\n"
                 "                    [--model DIR] [--voice-chain] [--voice V [--learn-voice]]\n"
                 "                    [--whisper GGML [--beam N] [--threads N] [--context FRAMES] [--prompt TEXT]]\n"
                 "                    [--piper DIR]\n");
    return 2;
}

} // namespace

// Speaks all the clips first, then lays them out as one long recording, optionally runs the voice
// chain over it and learns the voice, and only then feeds the decoder. Scoring waits until
// everything has been heard, so neither synthesis nor scoring counts in the CPU figures.
int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the value and steps over it. After the last argument it
        // returns null, so an option without its value matches no branch and ends in usage().
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--voice-chain") {
            o.voiceChain = true;
        } else if (a == "--learn-voice") {
            o.learnVoice = true;
        } else if (a == "--voice" && (v = next())) {
            o.voice = QString::fromLocal8Bit(v);
        } else if ((a == "--count") && (v = next())) {
            o.count = std::atoi(v);
        } else if (a == "--other-accents" && (v = next())) {
            o.otherCount = std::atoi(v);
        } else if (a == "--sermon-seconds" && (v = next())) {
            o.sermonSeconds = std::atoi(v);
        } else if (a == "--block-ms" && (v = next())) {
            // At least 1 ms: with an empty block the feeding loop would never move on.
            o.blockMs = std::max(1, std::atoi(v));
        } else if (a == "--seed" && (v = next())) {
            o.seed = unsigned(std::atoi(v));
        } else if (a == "--keep-dir" && (v = next())) {
            o.keepDir = QString::fromLocal8Bit(v);
        } else if (a == "--assets" && (v = next())) {
            o.assets = QString::fromLocal8Bit(v);
        } else if (a == "--model" && (v = next())) {
            o.model = QString::fromLocal8Bit(v);
        } else if (a == "--piper" && (v = next())) {
            o.piper = QString::fromLocal8Bit(v);
        } else if (a == "--whisper" && (v = next())) {
            o.whisper = QString::fromLocal8Bit(v);
        } else if (a == "--beam" && (v = next())) {
            o.reading.beamSize = std::atoi(v);
        } else if (a == "--threads" && (v = next())) {
            o.reading.threads = std::max(1, std::atoi(v));
        } else if (a == "--context" && (v = next())) {
            o.reading.context = std::atoi(v);
        } else if (a == "--prompt" && (v = next())) {
            o.reading.prompt = v;
        } else {
            return usage();
        }
    }
    // The training sentences are spoken in the voice given, so learning makes no sense without
    // one.
    if (o.learnVoice && o.voice.isEmpty())
        return usage();
    if (!o.piper.isEmpty()) {
        // Both are shared settings changed through references, so this has to happen before any
        // clip is made or spoken. The built-in voices are dropped, not added to; chopped(5)
        // removes ".onnx", so x.onnx becomes "piper:x".
        piperDir() = o.piper;
        voices().clear();
        for (const QString &onnx : QDir(o.piper + QStringLiteral("/voices")).entryList({QStringLiteral("*.onnx")}))
            voices().push_back(QStringLiteral("piper:") + onnx.chopped(5));
        if (voices().empty()) {
            std::fprintf(stderr, "no piper voices in %s/voices: run bench/speech/fetch-piper-voices\n",
                         qPrintable(o.piper));
            return 1;
        }
    }
    // Checked before any work starts, so that a missing tool does not end the run half way through
    // synthesis. Both are asked for even with --piper.
    for (const char *tool : {"espeak-ng", "sox"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "bench_speech needs %s on PATH\n", tool);
            return 1;
        }
    }

    // Removes its folder when main returns. With --keep-dir the work goes to the given folder
    // instead, and stays.
    QTemporaryDir tmp;
    QString work = tmp.path();
    if (!o.keepDir.isEmpty()) {
        QDir().mkpath(o.keepDir);
        work = o.keepDir;
    }

    // One generator serves the clips, the shuffle, the sermon's voices and the pauses, in that
    // order. Adding a draw or changing a count shifts everything drawn after it, so results with
    // the same seed are comparable only between runs with the same options.
    Rng rng{std::mt19937(o.seed)};
    std::vector<Clip> clips = referenceClips(o.count, rng);
    // Taken before the accents and side clips are appended: the first `references` entries are the
    // ones the headline counts as having room noise or not.
    const int references = int(clips.size());
    for (Clip &c : referenceClips(o.otherCount, rng, true))
        clips.push_back(std::move(c));
    for (Clip &c : sideClips(rng))
        clips.push_back(std::move(c));
    // One speaker, as a voice is learned for: the sermon between takes that voice too.
    if (!o.voice.isEmpty())
        for (Clip &c : clips)
            c.voice = o.voice;

    const QStringList sermon = sermonLines();
    if (sermon.isEmpty()) {
        std::fprintf(stderr, "no sermon sentences in %s\n", KORVEL_BENCH_SPEECH_DIR);
        return 1;
    }
    // Sentences are tested in pairs because the passages speak them one after another, and a book
    // at the end of one with a number at the start of the next could read as a reference. That
    // would be counted as a false hearing though the decoder had heard correctly.
    for (qsizetype i = 0; i < sermon.size(); ++i) {
        const QString pair = i + 1 < sermon.size() ? sermon[i] + u' ' + sermon[i + 1] : sermon[i];
        if (const auto ref = parseSpokenReference(pair)) {
            std::fprintf(stderr, "sermon line %lld already names %s: %s\n", (long long)i + 1,
                         qPrintable(*ref), qPrintable(sermon[i]));
            return 1;
        }
    }

    // ---- synthesis
    const auto synthStart = std::chrono::steady_clock::now();
    std::fprintf(stderr, "speaking %zu references", clips.size());
    for (Clip &c : clips) {
        c.audio = speak(c.text, c.voice, c.speed, work);
        if (c.audio.empty())
            return 1;
        // Done on the bare voice, before padding or noise. The end found here is what the delays
        // are measured from, once it is moved to its place in the run.
        findSpeech(c);
    }
    // A service has few speakers, each talking for minutes, and the decoder adapts to
    // the voice it hears: the run goes voice by voice, each voice's references in
    // chunks with a passage of its sermon speech before each chunk.
    std::map<QString, std::vector<std::size_t>> byVoiceIndex;
    for (std::size_t i = 0; i < clips.size(); ++i)
        byVoiceIndex[clips[i].voice].push_back(i);
    std::vector<std::vector<std::size_t>> chunks;
    for (const auto &[voice, indices] : byVoiceIndex) {
        // Up to eight clips to a chunk, never of two voices: 20 clips of one voice make chunks of
        // 8, 8 and 4.
        for (std::size_t i = 0; i < indices.size(); i += 8)
            chunks.emplace_back(indices.begin() + std::ptrdiff_t(i),
                                indices.begin() + std::ptrdiff_t(std::min(i + 8, indices.size())));
    }
    // Whole chunks change places; the clips inside keep their order and their shared voice, which
    // is why a chunk's first clip can stand for its voice below.
    std::shuffle(chunks.begin(), chunks.end(), rng.gen);
    std::vector<std::vector<Clip>> passages(chunks.size());
    std::size_t sermonSentences = 0, nextLine = 0;
    double sermonTotal = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // Shares out the sermon time still owed among the chunks still to come, so a passage that
        // runs over is made up for later. With 300 s and 30 chunks the first target is 10 s; if
        // that passage comes to 12.9 s, the next target is 287.1 / 29 = 9.9 s.
        const double target = (double(o.sermonSeconds) - sermonTotal) / double(chunks.size() - k);
        double seconds = 0;
        while (seconds < target) {
            Clip c;
            c.kind = Kind::Sermon;
            // The line counter runs on from passage to passage and starts over at the end of the
            // text, so all the sentences get used before one repeats.
            c.text = sermon[qsizetype(nextLine++ % std::size_t(sermon.size()))];
            voiceAndNoise(c, rng);
            // Set after voiceAndNoise so that the chunk's voice stands, whatever that call chose.
            c.voice = clips[chunks[k].front()].voice;
            c.audio = speak(c.text, c.voice, c.speed, work);
            if (c.audio.empty())
                return 1;
            findSpeech(c);
            // The tail goes first: both offsets refer to the untrimmed audio, and cutting the
            // front would shift the end.
            c.audio.erase(c.audio.begin() + std::ptrdiff_t(c.speechEnd), c.audio.end());
            c.audio.erase(c.audio.begin(), c.audio.begin() + std::ptrdiff_t(c.speechBegin));
            c.speechEnd -= c.speechBegin;
            c.speechBegin = 0;
            // 0.55 s is the middle of the 0.4 to 0.7 s pause added after each sentence when the
            // passage is put together.
            seconds += double(c.audio.size()) / kRate + 0.55;
            passages[k].push_back(std::move(c));
            ++sermonSentences;
        }
        sermonTotal += seconds;
    }
    std::fprintf(stderr, " and %zu sermon sentences: %.0f s\n", sermonSentences,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - synthStart).count());

    // Indexed by Clip::noise: 0 is a quiet room, 1 pink and 2 brown noise.
    const std::vector<int16_t> noises[] = {{}, makeNoise("pink", work), makeNoise("brown", work)};
    std::mt19937 mixRng(o.seed + 1);
    // A microphone's own hiss, about -60 dBFS: espeak-ng writes digital silence between
    // and inside words, which no microphone does and which upsets the decoder's
    // features far more than real room tone.
    const double floorRms = 30.0;
    // An RMS of 30 against a full scale of 32768 is 20 * log10(30 / 32768), about -60.8 dB. The
    // sum is clamped because a loud sample plus noise may not fit in 16 bits.
    auto floorNoise = [&](std::vector<int16_t> &s) {
        std::normal_distribution<double> n(0, floorRms);
        for (int16_t &x : s)
            x = int16_t(std::clamp(double(x) + n(mixRng), -32768.0, 32767.0));
    };
    // Mixes a random stretch of the clip's room noise in at the clip's signal-to-noise ratio,
    // measured against its speech alone, so padding and pauses do not lower the level.
    auto addNoise = [&](std::vector<int16_t> &s, const Clip &c) {
        const std::vector<int16_t> &n = noises[c.noise];
        // The noise must be longer than the audio: the upper bound below is unsigned and would
        // wrap round to a huge offset.
        if (c.noise == 0 || n.size() <= s.size())
            return;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, n.size() - s.size() - 1)(mixRng);
        // For speech at RMS 3000 and 20 dB the noise should be at 300; if the stretch chosen has
        // an RMS of 1500, the gain is 0.2.
        const double gain = speechRms(c) / std::pow(10.0, c.snrDb / 20) / rms(&n[at], s.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = int16_t(std::clamp(s[i] + gain * n[at + i], -32768.0, 32767.0));
    };

    // ---- the run: references with sermon passages between them
    std::vector<Segment> segments;
    const std::size_t pad = std::size_t(kPadSeconds * kRate);
    std::size_t position = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // A chunk has no passage when its target was zero or less, as with --sermon-seconds 0.
        if (!passages[k].empty()) {
            Segment s;
            s.kind = Kind::Sermon;
            s.voice = passages[k].front().voice;
            s.audio.assign(pad, 0);
            for (const Clip &c : passages[k]) {
                // The pause is appended before the noise is mixed in, so the room goes on sounding
                // between the sentences instead of stopping with each one.
                std::vector<int16_t> a = c.audio;
                a.resize(a.size() + std::size_t(rng.real(0.4, 0.7) * kRate), 0);
                addNoise(a, c);
                s.audio.insert(s.audio.end(), a.begin(), a.end());
            }
            s.audio.resize(s.audio.size() + pad, 0);
            // Last of all, over padding and pauses too, so that no stretch of pure zeros reaches
            // the decoder.
            floorNoise(s.audio);
            s.start = position;
            position += s.audio.size();
            segments.push_back(std::move(s));
        }
        for (const std::size_t i : chunks[k]) {
            const Clip &c = clips[i];
            Segment s;
            s.kind = c.kind;
            s.clip = int(i);
            s.audio.assign(pad, 0);
            s.audio.insert(s.audio.end(), c.audio.begin(), c.audio.end());
            s.audio.resize(s.audio.size() + pad, 0);
            // Here the padding is already in place, so the room noise covers it as well.
            addNoise(s.audio, c);
            floorNoise(s.audio);
            s.start = position;
            // The clip's own offset moved past the padding to its place in the run: for a segment
            // starting at 100 s whose speech ends 2.0 s into the clip, 102.6 s.
            s.speechEnd = position + pad + c.speechEnd;
            position += s.audio.size();
            segments.push_back(std::move(s));
        }
    }
    const double audioSeconds = double(position) / kRate;

    // The microphone's voice chain as a new operator has it, on the whole run in the
    // engine's 10 ms blocks, before the decoder hears it (its cost is measured elsewhere).
    if (o.voiceChain) {
        // One chain for the whole run, so what it has adapted to carries over from segment to
        // segment as on a live microphone. It works in place and no segment changes length, so the
        // positions worked out above still hold.
        VoiceChain chain(kRate, 1);
        chain.set({true, HumMains::both, true, true});
        const std::size_t tenMs = kRate / 100;
        for (Segment &s : segments)
            for (std::size_t i = 0; i < s.audio.size(); i += tenMs)
                chain.process(&s.audio[i], std::min(tenMs, s.audio.size() - i));
    }

    // The voice learned as the console learns it: the training sentences read once, at an
    // even pace, through the same microphone.
    QString learned;
    if (o.learnVoice) {
        std::vector<VoiceTake> takes;
        for (const QString &sentence : voiceTrainingSentences()) {
            // 160 is the middle of the 130 to 190 range of speeds the references are spoken at.
            std::vector<int16_t> audio = speak(sentence, o.voice, 160, work);
            if (audio.empty())
                return 1;
            // Half a second of quiet before and after, with the same hiss as the run, so that the
            // learning hears the microphone the decoder will hear.
            audio.insert(audio.begin(), std::size_t(kRate) / 2, 0);
            audio.resize(audio.size() + std::size_t(kRate) / 2, 0);
            floorNoise(audio);
            takes.push_back({trainingTranscript(sentence), std::move(audio)});
        }
        VoiceAdaptationSetup setup = VoiceAdaptationSetup::standard();
        // A folder holding mdef is the model itself; otherwise its en-us subfolder is used.
        setup.modelDir = QDir(o.model).exists(QStringLiteral("mdef")) ? o.model : o.model + QStringLiteral("/en-us");
        setup.dictionary = o.assets + QStringLiteral("/scripture.dict");
        learned = QDir(work).filePath(QStringLiteral("learned-") + o.voice);
        const auto learnStart = std::chrono::steady_clock::now();
        try {
            const VoiceAdaptationResult r = adaptToVoice(takes, learned, setup);
            std::fprintf(stderr, "learned %s from %d of %d sentences in %.1f s\n", qPrintable(o.voice), r.used,
                         r.offered,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - learnStart).count());
        } catch (const PlatformError &e) {
            // Ends the run: going on would print figures for an unlearned voice under the heading
            // of a learned one.
            std::fprintf(stderr, "learning %s failed: %s %s\n", qPrintable(o.voice), qPrintable(e.message),
                         qPrintable(e.details));
            return 1;
        }
    }

    // Read after all the audio has been made, so the synthesised clips are not counted as the
    // recogniser's memory.
    const long residentBefore = residentKb();
    const auto loadStart = std::chrono::steady_clock::now();
    // An optional so that it can be built inside the try block and still outlive it.
    std::optional<SpeechDecoder> decoder;
    try {
        decoder.emplace(o.model.toStdString(), o.assets.toStdString(), learned.toStdString());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Covers the decoder alone; a whisper model is loaded afterwards and is not in this figure.
    const double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart).count();

    std::optional<SpeechReader> reader;
    std::optional<ReadingListener> listener;
    if (!o.whisper.isEmpty()) {
        try {
            reader.emplace(o.whisper.toStdString(), o.reading);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        // Works on the decoder and reader above; being declared after them, it is destroyed before
        // them.
        listener.emplace(*decoder, *reader);
    }

    std::vector<Event> events;
    const std::size_t block = std::size_t(o.blockMs) * kRate / 1000;
    int utteranceSegment = -1; // hypotheses belong to the segment their utterance began in
    double speechCpu = 0, speechAudio = 0;
    const double cpu0 = cpuSeconds();
    std::size_t fed = 0;
    // Records one hypothesis, parsed and checked as the console would. Both ways of listening end
    // here, so they are scored alike.
    auto event = [&](std::size_t pos, bool final, const std::string &words, int seg) {
        std::optional<QString> ref;
        if (final || words.size() > 5) // the console acts on a final, or a partial of some length
            ref = parseSpokenReference(spokenFromWritten(QString::fromStdString(words)));
        // As at the board: a passage the Bible does not have is never offered.
        if (ref && !parseScriptureRef(*ref))
            ref.reset();
        // Recorded even without a reference: a partial that no longer names a passage has to be
        // able to withdraw it in putUp.
        events.push_back({pos, final, QString::fromStdString(words), ref, seg});
    };
    // Files a hypothesis from the plain decoder under the segment where its utterance's first
    // hypothesis came out. A final closes the utterance, so the next hypothesis picks its segment
    // anew.
    auto take = [&](const SpeechDecoder::Hypothesis &h, int seg) {
        if (utteranceSegment < 0)
            utteranceSegment = seg;
        event(fed, h.final, h.words, utteranceSegment);
        if (h.final)
            utteranceSegment = -1;
    };
    for (int si = 0; si < int(segments.size()); ++si) {
        const Segment &s = segments[std::size_t(si)];
        const double c0 = cpuSeconds();
        for (std::size_t i = 0; i < s.audio.size(); i += block) {
            const std::size_t n = std::min(block, s.audio.size() - i);
            // With whisper the results are collected after the last block, each with its own
            // position and origin, so there is nothing to take here.
            if (listener) {
                listener->feed(&s.audio[i], n);
                fed += n;
                continue;
            }
            const auto hyps = decoder->feed(&s.audio[i], n);
            fed += n;
            for (const auto &h : hyps)
                take(h, si);
        }
        // The passages are also timed apart, because continuous speech loads the decoder
        // differently from short references between silences.
        if (s.kind == Kind::Sermon) {
            speechCpu += cpuSeconds() - c0;
            speechAudio += double(s.audio.size()) / kRate;
        }
    }
    // Comes before the closing CPU reading, so the work still done in finish() counts in the
    // total.
    if (listener) {
        // Each result belongs to the segment the audio it came from began in.
        for (const Heard &h : listener->finish()) {
            // Finds the first segment starting after the origin and steps back one: with starts at
            // 0, 100 and 250, an origin of 120 finds the third segment and so belongs to the
            // second.
            const auto after = std::upper_bound(segments.begin(), segments.end(), h.origin,
                                                [](std::uint64_t at, const Segment &s) { return at < s.start; });
            event(h.pos, h.final, h.words, int(std::max<std::ptrdiff_t>(0, after - segments.begin() - 1)));
        }
    } else if (auto h = decoder->finish()) {
        take(*h, int(segments.size()) - 1);
    }
    const double cpu = cpuSeconds() - cpu0;
    const long residentAdded = residentKb() - residentBefore;

    // ---- figures
    std::vector<std::vector<const Event *>> bySegment(segments.size());
    // These are pointers into `events`, which must not grow from here on.
    for (const Event &e : events)
        bySegment[std::size_t(e.segment)].push_back(&e);

    struct Tally { int n = 0, ok = 0; };
    std::map<QString, Tally> byShape, byCondition, byVoice;
    // `main` holds only the plain references, the ones the goals are set for; the other three are
    // kept apart so that they cannot move the headline figure.
    Tally main, otherAcc, hundreds, chapterOnly;
    // In seconds from the end of the clip's speech. A value is negative when the passage was named
    // before the speaker had finished.
    std::vector<double> latency, finalLatency, shownLatency;
    int late = 0;
    int falseRefs = 0;
    QStringList misses, falseList, sideList;
    int wrong = 0; // references that put another passage up
    for (std::size_t si = 0; si < segments.size(); ++si) {
        const Segment &s = segments[si];
        const auto &evs = bySegment[si];
        if (s.kind == Kind::Sermon) {
            // An utterance that puts any reference on the listen page counts once.
            std::vector<const Event *> utterance;
            for (const Event *e : evs) {
                utterance.push_back(e);
                if (!e->final)
                    continue;
                // One per utterance, however many passages it put up; the list names the first.
                if (const std::vector<Shown> shown = putUp(utterance, !o.whisper.isEmpty()); !shown.empty()) {
                    ++falseRefs;
                    falseList << QStringLiteral("%1 (%2)  <- \"%3\"").arg(shown.front().ref, s.voice, e->words);
                }
                utterance.clear();
            }
            continue;
        }
        const Clip &c = clips[std::size_t(s.clip)];
        QString lastWords;
        std::optional<std::size_t> firstRight, lastFinal;
        for (const Event *e : evs) {
            // The first hypothesis to name the right passage, partial or final, even if a later
            // one changed it. This is the moment of offering, without the wait before showing.
            if (e->ref && *e->ref == c.intended && !firstRight)
                firstRight = e->pos;
            if (e->final) {
                lastFinal = e->pos;
                lastWords = e->words;
            }
        }
        const std::vector<Shown> shown = putUp(evs, !o.whisper.isEmpty());
        // The last passage put up decides: a wrong one corrected later counts as heard, and a
        // right one replaced by another does not.
        const std::optional<QString> heard = shown.empty() ? std::nullopt : std::optional(shown.back().ref);
        if (c.kind == Kind::OtherAccent) {
            ++otherAcc.n;
            // An empty optional never equals a string, so a reference not heard at all adds 0.
            otherAcc.ok += heard == c.intended;
            ++byVoice[c.voice].n;
            byVoice[c.voice].ok += heard == c.intended;
            continue;
        }
        if (c.kind != Kind::Reference) {
            // These are compared with what the parser makes of the written script, not with what
            // was meant, so the figure shows hearing alone. If the script names no passage,
            // showing none is the right result.
            const auto script = parseSpokenReference(c.text);
            Tally &t = c.kind == Kind::Hundreds ? hundreds : chapterOnly;
            ++t.n;
            t.ok += heard == script;
            sideList << QStringLiteral("%1 | meant %2, script parses as %3, heard %4")
                            .arg(c.text, c.intended, script.value_or("nothing"),
                                 heard.value_or("nothing"));
            continue;
        }
        const bool ok = heard == c.intended;
        ++main.n;
        main.ok += ok;
        // Counts only another passage put up; a reference that showed nothing is a miss but not
        // wrong.
        wrong += heard && !ok;
        Tally &sh = byShape[c.shape];
        ++sh.n;
        sh.ok += ok;
        const QString cond = c.noise ? QStringLiteral("room noise %1 (SNR 15-25 dB)")
                                           .arg(c.noise == 1 ? "pink" : "brown")
                                     : QStringLiteral("clean");
        ++byVoice[c.voice].n;
        byVoice[c.voice].ok += ok;
        // Each reference is counted under its noise and again under its wording, so these rows add
        // up to twice the total.
        for (const QString &k : {cond, c.wrapped ? QStringLiteral("inside a sentence")
                                                 : QStringLiteral("reference alone")}) {
            ++byCondition[k].n;
            byCondition[k].ok += ok;
        }
        if (!c.trailing) {
            if (firstRight) {
                // Converted before subtracting: the positions are unsigned, and a passage named
                // before the speech ended would wrap to an enormous delay.
                const double l = (double(*firstRight) - double(s.speechEnd)) / kRate;
                latency.push_back(l);
                late += l >= 1.0;
            }
            if (lastFinal)
                finalLatency.push_back((double(*lastFinal) - double(s.speechEnd)) / kRate);
            // Only for references that were heard right, which also guarantees that `shown` has a
            // last entry.
            if (ok)
                shownLatency.push_back((double(shown.back().at) - double(s.speechEnd)) / kRate);
        }
        if (!ok) {
            const QString noise = c.noise ? QStringLiteral(", %1 noise %2 dB")
                                                .arg(c.noise == 1 ? "pink" : "brown")
                                                .arg(c.snrDb, 0, 'f', 0)
                                          : QString();
            misses << QStringLiteral("%1 | %2 -s %3%4 | final \"%5\" -> %6")
                          .arg(c.text, c.voice)
                          .arg(c.speed)
                          .arg(noise, lastWords, heard.value_or(QStringLiteral("nothing")));
        }
    }

    std::printf("speech: %d references (%zu voices, -s 130..190, %d with room noise), "
                "%.0f s of sermon speech, %.1f min of audio in all\n",
                main.n, voices().size(),
                int(std::count_if(clips.begin(), clips.begin() + references,
                                  [](const Clip &c) { return c.noise != 0; })),
                speechAudio, audioSeconds / 60);
    std::printf("model %s, blocks of %d ms, decoder ready in %.0f ms, voice chain %s\n",
                qPrintable(o.assets), o.blockMs, loadMs, o.voiceChain ? "on" : "off");
    if (reader) {
        // The window is given in frames at 50 to the second: 1500 is printed as 30 s and 500 would
        // be 10 s. The count is raised to at least 1 so that a run without readings does not
        // divide by zero.
        std::printf("whisper %s reads each final: %s, %d thread(s), window %s, %s; %zu readings of %.1f s "
                    "each on average, %.0f ms median, %.0f ms p95\n",
                    qPrintable(QFileInfo(o.whisper).fileName()),
                    o.reading.beamSize > 1 ? qPrintable(QStringLiteral("beam %1").arg(o.reading.beamSize)) : "greedy",
                    o.reading.threads,
                    o.reading.context >= 1500 ? "30 s" : qPrintable(QStringLiteral("%1 s or the utterance").arg(o.reading.context / 50.0)),
                    o.reading.prompt.empty() ? "no prompt" : "a prompt", listener->readMs.size(),
                    listener->readAudioSeconds / double(std::max<std::size_t>(1, listener->readMs.size())),
                    percentile(listener->readMs, 0.5), percentile(listener->readMs, 0.95));
    }
    std::printf("resident memory added by the recogniser%s: %.0f MB\n", reader ? " and whisper" : "",
                double(residentAdded) / 1024);
    if (!o.voice.isEmpty())
        std::printf("every clip in the voice %s, %s\n", qPrintable(o.voice),
                    o.learnVoice ? "learned from the training sentences" : "not learned");
    std::printf("\n");
    std::printf("%-48s %10s %12s\n", "measure", "value", "goal");
    // Dividing by at least 1 prints 0.0 % for an empty group. The goals are only printed beside
    // the values; missing one does not change the exit status.
    std::printf("%-48s %9.1f%% %12s   (%d/%d)\n", "heard reference = intended", 100.0 * main.ok / std::max(1, main.n),
                ">= 93 %", main.ok, main.n);
    std::printf("%-48s %9.1f%% %12s   (%d/%d)\n", "heard another reference", 100.0 * wrong / std::max(1, main.n),
                "<= 2 %", wrong, main.n);
    std::printf("%-48s %9.1f%% %12s   (%d/%d)\n", "  the same, other accents (en-gb, en-029, ...)",
                100.0 * otherAcc.ok / std::max(1, otherAcc.n), "", otherAcc.ok, otherAcc.n);
    std::printf("%-48s %10d %12s\n", "utterances showing a reference, sermon speech", falseRefs, "0");
    std::printf("%-48s %9.2fs %12s\n", "speech end -> reference offered, median",
                percentile(latency, 0.5), "< 1 s");
    std::printf("%-48s %9.2fs %12s   (%d of %zu at 1 s or more)\n", "speech end -> reference offered, p95",
                percentile(latency, 0.95), "< 1 s", late, latency.size());
    std::printf("%-48s %9.2fs\n", "speech end -> final hypothesis, median", percentile(finalLatency, 0.5));
    // Includes the 1.2 s a passage stays pending, so it runs well behind the time of offering
    // above.
    std::printf("%-48s %9.2fs / %.2fs\n", "speech end -> on the listen page, median / p95",
                percentile(shownLatency, 0.5), percentile(shownLatency, 0.95));
    // Processor time over the length of the audio: 60 s of work for 600 s of audio is 10 %.
    std::printf("%-48s %9.1f%% %12s\n", "CPU, % of one core, whole run", 100.0 * cpu / audioSeconds,
                "< 30 %");
    std::printf("%-48s %9.1f%% %12s\n", "CPU, % of one core, during sermon speech",
                100.0 * speechCpu / std::max(1e-9, speechAudio), "< 30 %");
    std::printf("\nby shape\n");
    // No zero check needed: a row comes into being only when a reference is counted in it.
    for (const auto &[k, t] : byShape)
        std::printf("  %-46s %9.1f%%   (%d/%d)\n", qPrintable(k), 100.0 * t.ok / t.n, t.ok, t.n);
    std::printf("by condition\n");
    for (const auto &[k, t] : byCondition)
        std::printf("  %-46s %9.1f%%   (%d/%d)\n", qPrintable(k), 100.0 * t.ok / t.n, t.ok, t.n);
    std::printf("by voice\n");
    for (const auto &[k, t] : byVoice)
        std::printf("  %-46s %9.1f%%   (%d/%d)\n", qPrintable(k), 100.0 * t.ok / t.n, t.ok, t.n);
    std::printf("on their own (heard = what the parser makes of the script)\n");
    std::printf("  %-46s %10s   (%d/%d)\n", "numbers past ninety-nine", "", hundreds.ok, hundreds.n);
    std::printf("  %-46s %10s   (%d/%d)\n", "a chapter named alone", "", chapterOnly.ok, chapterOnly.n);

    if (o.verbose) {
        std::printf("\nmisses\n");
        for (const QString &m : misses)
            std::printf("  %s\n", qPrintable(m));
        std::printf("false references\n");
        for (const QString &m : falseList)
            std::printf("  %s\n", qPrintable(m));
        std::printf("on their own\n");
        for (const QString &m : sideList)
            std::printf("  %s\n", qPrintable(m));
    }
    // Saves the segments as the decoder heard them, with noise and, if switched on, the voice
    // chain applied. The list pairs each file with its script; segment 7 is seg-0007.wav, so the
    // names sort in playing order.
    if (!o.keepDir.isEmpty()) {
        QFile list(o.keepDir + QStringLiteral("/clips.tsv"));
        if (list.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream out(&list);
            for (std::size_t si = 0; si < segments.size(); ++si) {
                const Segment &s = segments[si];
                const QString name = QStringLiteral("seg-%1.wav").arg(si, 4, 10, QChar(u'0'));
                writeWave(o.keepDir + u'/' + name, s.audio);
                out << name << '\t'
                    << (s.clip >= 0 ? clips[std::size_t(s.clip)].text : QStringLiteral("(sermon)")) << '\n';
            }
        }
    }
    return 0;
}
