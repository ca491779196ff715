#pragma once

// What bench_speech has said and how: references in the shapes people say them, sermon
// sentences, and the voices (espeak-ng's or piper's) and room noise they are said in.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

constexpr int kRate = 16000;

enum class Kind { Reference, OtherAccent, Hundreds, ChapterOnly, Sermon };

struct Clip
{
    Kind kind = Kind::Reference;
    QString text;
    QString intended;      // what the speaker meant, as the console writes it
    QString shape;
    bool wrapped = false;  // words before or after the reference
    bool trailing = false; // words after it: no clean end-of-reference instant
    QString voice;
    int speed = 160;
    int noise = 0; // 0 none, 1 pink, 2 brown
    double snrDb = 0;
    std::vector<int16_t> audio; // 16 kHz, no padding
    std::size_t speechBegin = 0, speechEnd = 0;
};
struct Rng
{
    std::mt19937 gen;
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    bool chance(double p) { return real(0, 1) < p; }
    template <class T>
    const T &pick(const std::vector<T> &v) { return v[std::size_t(in(0, int(v.size()) - 1))]; }
};
// espeak-ng's voices the acoustic model hears as speech, and other accents.
extern const char *const kVoices[9];
extern const char *const kOtherVoices[6];

bool run(const QString &program, const QStringList &args);
// The folder of bench/speech/fetch-piper-voices, when piper speaks.
QString &piperDir();
// The voices that speak: espeak-ng's, or with --piper its neural voices ("piper:NAME").
std::vector<QString> &voices();
std::vector<int16_t> speak(const QString &text, const QString &voice, int speed, const QString &cacheDir);
std::vector<int16_t> makeNoise(const QString &colour, const QString &dir);
double rms(const int16_t *s, std::size_t n);
void findSpeech(Clip &c);
double speechRms(const Clip &c);
QString numberWords(int n);
void voiceAndNoise(Clip &c, Rng &rng, bool otherAccent = false);
std::vector<Clip> referenceClips(int count, Rng &rng, bool otherAccent = false);
std::vector<Clip> sideClips(Rng &rng);
QStringList sermonLines();
