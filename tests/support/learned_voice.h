#pragma once

#include "media/learned_voices.h"

#include <QDir>
#include <QFile>

namespace korvel::test {

// A voice kept as learning leaves one, with stand-in model files: for what lists, chooses
// and removes voices, not for a decoder to load.
inline LearnedVoice keepLearnedVoice(const LearnedVoices &voices, const QString &name)
{
    LearnedVoice voice = voices.prepare(name);
    QDir().mkpath(voice.adaptation);
    for (const char *file : {"means", "variances"}) {
        QFile f(QDir(voice.adaptation).filePath(QLatin1String(file)));
        if (f.open(QIODevice::WriteOnly))
            f.write("s3\n");
    }
    voices.keep(voice, 30);
    return voice;
}

} // namespace korvel::test
