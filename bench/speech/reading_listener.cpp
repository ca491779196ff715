/*
 * Times a speech decoder and a slower text reader as if both worked beside live audio. Each fed
 * block goes to the decoder, and what it returns is queued as raw events stamped with a sample
 * position; finished utterances, and pieces of long ones, also go through the reader, whose
 * measured run time sets when its text counts as arrived. finish() flushes the decoder, puts the
 * events in order of arrival and replays them into the list of what was heard, so it comes after
 * the last feed().
 */
#include "reading_listener.h"

#include "scripture/spoken_reference.h"
#include "scripture/written_reference.h"

#include <QString>

#include <algorithm>
#include <chrono>

using namespace korvel;

namespace {

// Where pocketsphinx noticed the speech: Hypothesis::begin reaches back before it.
std::uint64_t noticed(const SpeechDecoder::Hypothesis &h)
{
    // The cap at the end keeps a hypothesis shorter than 0.6 s from being placed after its own
    // audio.
    return std::min(h.begin + UtteranceAudio::kRate * 6 / 10, h.end);
}

} // namespace

void ReadingListener::read(const UtteranceAudio::Stretch &s, std::uint64_t begin)
{
    if (!UtteranceAudio::worthReading(s, begin)) {
        // An empty last reading is queued even though nothing was read, because finish() needs one
        // to close the utterance and drop its collected pieces.
        m_raw.push_back({std::max<std::size_t>(std::size_t(m_audio.end()), m_readerFree), Raw::LastReading, {},
                         (s.from + s.to) / 2});
        return;
    }
    const std::vector<std::int16_t> audio = m_audio.samples(s);
    const auto t0 = std::chrono::steady_clock::now();
    std::string text = m_reader.read(audio.data(), audio.size());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    readMs.push_back(ms);
    readAudioSeconds += double(audio.size()) / UtteranceAudio::kRate;
    // One reader: a reading starts when asked for or when the one before is done.
    const std::size_t start = std::max<std::size_t>(std::size_t(m_audio.end()), m_readerFree);
    // Run time becomes samples: at a rate of 16000, a 250 ms reading keeps the reader busy for
    // 4000 samples.
    m_readerFree = start + std::size_t(ms * UtteranceAudio::kRate / 1000);
    // The middle of what was read tells whose words they were: its start lies a little
    // before the speech, maybe in the clip before.
    m_raw.push_back({m_readerFree, s.last ? Raw::LastReading : Raw::Reading, std::move(text), (s.from + s.to) / 2});
}

void ReadingListener::feed(const std::int16_t *samples, std::size_t count)
{
    // The audio is stored before decoding because a final hypothesis is read from m_audio within
    // this same call.
    m_audio.append(samples, count);
    for (const SpeechDecoder::Hypothesis &h : m_decoder.feed(samples, count)) {
        if (!h.final) {
            m_raw.push_back({std::size_t(m_decoder.fed()), Raw::Partial, h.words, noticed(h)});
        } else if (h.words.empty()) {
            m_raw.push_back({std::size_t(m_decoder.fed()), Raw::EmptyFinal, {}, noticed(h)});
        } else {
            m_raw.push_back({std::size_t(m_decoder.fed()), Raw::EndOfSpeech, h.words, noticed(h)});
            read(m_audio.rest(h.begin, h.end), h.begin);
        }
    }
    if (m_decoder.inSpeech())
        if (const auto piece = m_audio.cutAtBreath(m_decoder.utteranceBegin()))
            read(*piece, m_decoder.utteranceBegin());
}

std::vector<Heard> ReadingListener::finish()
{
    if (auto h = m_decoder.finish()) {
        m_raw.push_back({std::size_t(m_decoder.fed()), Raw::EndOfSpeech, h->words, noticed(*h)});
        read(m_audio.rest(h->begin, h->end), h->begin);
    }
    // Readings are stamped ahead of the audio, so later partials may belong before them. The
    // stable sort keeps events at one position in the order they were queued.
    std::stable_sort(m_raw.begin(), m_raw.end(), [](const Raw &a, const Raw &b) { return a.pos < b.pos; });
    // The recogniser's rules, in the order things reached it (onHypothesis, onReading).
    std::vector<Heard> out;
    // True while the newest reading is a piece of an unfinished utterance; the decoder's rougher
    // words are then held back.
    bool readSome = false;
    std::string pieces, heard;
    for (const Raw &r : m_raw) {
        switch (r.kind) {
        case Raw::Partial:
            if (!readSome)
                out.push_back({r.pos, false, r.words, r.origin});
            break;
        case Raw::EndOfSpeech:
            if (!readSome)
                out.push_back({r.pos, false, r.words, r.origin});
            readSome = false;
            heard = r.words;
            break;
        case Raw::EmptyFinal:
            readSome = false;
            out.push_back({r.pos, true, {}, r.origin});
            break;
        case Raw::Reading:
        case Raw::LastReading: {
            readSome = r.kind == Raw::Reading;
            std::string words = pieces.empty() || r.words.empty() ? pieces + r.words : pieces + ' ' + r.words;
            pieces = readSome ? words : std::string();
            // If the decoder's words name a possible passage and the complete reading does not,
            // the decoder's words win.
            if (!readSome && namesPossiblePassage(QString::fromStdString(heard))
                && !namesPossiblePassage(spokenFromWritten(QString::fromStdString(words))))
                words = heard;
            if (!readSome)
                heard.clear();
            out.push_back({r.pos, true, words, r.origin});
            break;
        }
        }
    }
    return out;
}
