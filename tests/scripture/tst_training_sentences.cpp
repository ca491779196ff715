/*
 * Holds the sentences read aloud for voice training to what recognition needs from them. Each
 * sentence passes through trainingTranscript, which gives lower-case words with a silence mark for
 * a pause; the table test fixes that form, and the other two tests then use it to look up each
 * word in the recogniser's dictionary and to find the book names that are read.
 */
#include "test_environment.h"

#include "core/asset_paths.h"
#include "scripture/book_completion.h"
#include "scripture/spoken_reference.h"
#include "scripture/training_sentences.h"

#include <QFile>
#include <QSet>

using namespace korvel;

class TestTrainingSentences : public QObject
{
    Q_OBJECT

private slots:
    void transcript_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("a pause at each comma")
            << "Joshua one, verse nine, and Judges six, verse twelve."
            << "joshua one <sil> verse nine <sil> and judges six <sil> verse twelve";
        QTest::newRow("an apostrophe stays") << "Let's read Ruth one." << "let's read ruth one";
        QTest::newRow("curly quotes and spaces go") << "  Turn to “John”  three!" << "turn to john three";
    }
    void transcript()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, transcript);
        QCOMPARE(trainingTranscript(sentence), transcript);
    }

    // The alignment drops a sentence with a word the recogniser cannot say.
    void everyWordIsInTheRecognisersDictionary()
    {
        QFile dictionary(assetPath(QStringLiteral("speech/scripture.dict")));
        QVERIFY(dictionary.open(QIODevice::ReadOnly | QIODevice::Text));
        QSet<QString> words;
        // A dictionary line begins with its word, so the part before the first space is kept as
        // the key.
        while (!dictionary.atEnd())
            words.insert(QString::fromUtf8(dictionary.readLine()).section(u' ', 0, 0));
        // Without this floor an empty list would pass the loop below without checking anything.
        QVERIFY(voiceTrainingSentences().size() >= 30);
        for (const QString &sentence : voiceTrainingSentences())
            for (const QString &word : trainingTranscript(sentence).split(u' '))
                QVERIFY2(word == u"<sil>" || words.contains(word), qPrintable(word + QStringLiteral(" in ") + sentence));
    }

    // A voice is heard naming any book: every one is read at least once.
    void everyBookIsRead()
    {
        QSet<QString> named;
        for (const QString &sentence : voiceTrainingSentences()) {
            // Silence marks go first, so a pause inside a name cannot split it. The spaces at both
            // ends let a name match as whole words even at the start or the end: " ruth " is found
            // in " let's read ruth one ".
            const QString words = u' ' + trainingTranscript(sentence).remove(QStringLiteral("<sil> ")) + u' ';
            for (const SpokenBookName &name : spokenBookNames())
                if (words.contains(u' ' + QString(name.spoken) + u' '))
                    named.insert(QString(name.book));
        }
        for (const QString &book : canonicalBooks())
            QVERIFY2(named.contains(book), qPrintable(book));
    }
};

KORVEL_TEST_MAIN(TestTrainingSentences)
#include "tst_training_sentences.moc"
