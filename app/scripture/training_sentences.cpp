/*
 * Two halves that depend on each other: a fixed script of spoken sentences, and a function that
 * reduces one of them to bare lower-case words and pause marks. The conversion throws away
 * whatever it does not know, so the script has to be written in the characters the conversion
 * keeps: letters, apostrophes, spaces and commas, with a full stop that may vanish.
 */
#include "scripture/training_sentences.h"

#include <QRegularExpression>

namespace korvel {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QStringList &voiceTrainingSentences()
{
    // Numbers must be words with spaces between them. trainingTranscript deletes digits and
    // hyphens without putting a space in their place: "John 3" would end as "john", and
    // "twenty-seven" as the single word "twentyseven".
    static const QStringList sentences = {
        QStringLiteral("Turn with me to Genesis chapter one, verse twenty seven."),
        QStringLiteral("Our text this morning is Exodus twenty, verses one through seventeen."),
        QStringLiteral("Open your Bibles to Leviticus nineteen, verse eighteen, and Numbers six, verse twenty four."),
        QStringLiteral("Let's read Deuteronomy chapter six, verses four to nine."),
        QStringLiteral("Joshua one, verse nine, and Judges six, verse twelve."),
        QStringLiteral("The book of Ruth, chapter one, verse sixteen."),
        QStringLiteral("First Samuel sixteen, verse seven, and Second Samuel seven, verse twelve."),
        QStringLiteral("First Kings nineteen, verse eleven, and Second Kings two, verse nine."),
        QStringLiteral("First Chronicles sixteen, verse thirty four, then Second Chronicles seven, verse fourteen."),
        QStringLiteral("Ezra seven, verse ten, and Nehemiah eight, verse ten."),
        QStringLiteral("Esther four, verse fourteen, and Job nineteen, verse twenty five."),
        QStringLiteral("Psalm one hundred and nineteen, verse one hundred and five."),
        QStringLiteral("Psalm ninety, verse twelve, and Psalm eighty four, verse eleven."),
        QStringLiteral("Proverbs three, verses five and six, and Ecclesiastes twelve, verse thirteen."),
        QStringLiteral("Song of Solomon two, verse four, and Isaiah forty, verse thirty one."),
        QStringLiteral("Jeremiah twenty nine, verse eleven, and Lamentations three, verse twenty two."),
        QStringLiteral("Ezekiel thirty six, verse twenty six, and Daniel three, verse seventeen."),
        QStringLiteral("Hosea six, verse three, Joel two, verse twenty eight, and Amos five, verse twenty four."),
        QStringLiteral("Obadiah one, verse fifteen, Jonah two, verse nine, and Micah six, verse eight."),
        QStringLiteral("Nahum one, verse seven, Habakkuk three, verse seventeen, and Zephaniah three, verse fourteen."),
        QStringLiteral("Haggai two, verse nine, Zechariah four, verse six, and Malachi three, verse ten."),
        QStringLiteral("Matthew chapter five, verses thirteen through sixteen, and Isaiah sixty one, verse one."),
        QStringLiteral("Mark ten, verse forty five, and Luke fifteen, verse twenty."),
        QStringLiteral("John fourteen, verse six, and Acts two, verse forty two."),
        QStringLiteral("Romans twelve, verses one and two, and First Corinthians thirteen, verse thirteen."),
        QStringLiteral("Second Corinthians five, verse seventeen, and Galatians five, verse twenty two."),
        QStringLiteral("Ephesians two, verse eight, Philippians four, verse thirteen, and Colossians three, verse sixteen."),
        QStringLiteral("First Thessalonians five, verse eighteen, and Second Thessalonians three, verse three."),
        QStringLiteral("First Timothy four, verse twelve, Second Timothy three, verse sixteen, and Titus three, verse five."),
        QStringLiteral("Philemon one, verse six, Hebrews eleven, verse one, and James one, verse five."),
        QStringLiteral("First Peter five, verse seven, Second Peter three, verse nine, and First John four, verse nineteen."),
        QStringLiteral("Second John one, verse six, Third John one, verse four, Jude one, verse twenty four, and Revelation twenty one, verse four."),
    };
    return sentences;
}

QString trainingTranscript(const QString &sentence)
{
    // Lower case has to come first, since the pattern below keeps only a to z and would delete
    // every capital: "Joshua" would become "oshua".
    QString text = sentence.toLower();
    // Commas are turned into marks before the clean-up, which would otherwise delete them. The
    // spaces around the mark keep it a word of its own.
    text.replace(u',', QLatin1String(" <sil> "));
    // The angle brackets are in the kept set only so that "<sil>" survives.
    static const QRegularExpression notAWord(QStringLiteral("[^a-z'<> ]"));
    text.remove(notAWord);
    // The space that followed the comma now doubles the one after the mark; simplified() folds
    // such runs and trims the ends. "Ezra seven, verse ten." comes out as "ezra seven <sil> verse
    // ten".
    return text.simplified();
}

} // namespace korvel
