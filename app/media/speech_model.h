#pragma once

#include <QList>
#include <QString>

namespace korvel {

class Preferences;

// whisper's ggml model: which ones there are, where the one to read with is, and whether
// it is there. The recogniser reads with it when it is; without one pocketsphinx hears
// alone. A panel offering "Better hearing: download the speech model" downloads
// `recommended()` from `hubUrl` into `cachedFile` (checking `sha1`); "Use a model file…"
// is `useFile`.
struct SpeechModelKind
{
    QString name;     // "tiny", "base", "small"
    QString fileName; // "ggml-base.bin"
    qint64 bytes = 0; // of the hub's file
    QString hubUrl;   // the model hub's ggml file
    QString sha1;     // of the hub's file, as the hub lists it

    // What an operator is told it weighs: "148 MB".
    QString sizeText() const;
};

class SpeechModel
{
public:
    enum class Status { Missing, Ready, Unreadable };

    // The operator's own model file, when chosen.
    static inline const QString kFileKey = QStringLiteral("studio_desktop.speech_model_file");

    static const QList<SpeechModelKind> &kinds();
    // Sizes as an operator reads them (decimal megabytes, rounded).
    static qint64 megabytes(qint64 bytes) { return qRound64(double(bytes) / 1e6); }
    // What users are offered: accurate enough for the board, quick on two cores.
    static const SpeechModelKind &recommended();
    // The per-user cache the console downloads models into.
    static QString cacheDir();
    static QString cachedFile(const SpeechModelKind &kind);

    // The file to read with: the operator's choice while it is there, else the best model
    // in the cache; empty when there is none.
    static QString locate(const Preferences &preferences);
    // The operator's choice when it is no longer a model to read with (moved, deleted, on
    // a drive that is not plugged in); it is kept, for when it comes back.
    static QString lostFile(const Preferences &preferences);
    static Status status(const QString &file);
    static void useFile(Preferences &preferences, const QString &file);
    static void forgetFile(Preferences &preferences);
};

} // namespace korvel
