// The platform's dialogs, offscreen: each one is found among the windows and answered.
#include "shown_dialog.h"
#include "test_environment.h"

#include "platform/dialogs.h"
#include "platform/file_picker.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

using namespace korvel;

// Makes PickKind a metatype so that it can be a column of test data. The macro has to stand
// outside any namespace and ahead of the addColumn and QFETCH calls that name the type.
Q_DECLARE_METATYPE(PickKind)

namespace {

using test::shownDialog;

// Looks a button up by object name, so the tests do not hang on its visible label; null when the
// dialog has no such button.
QPushButton *button(QDialog *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// A finished dialog must not stay behind as a hidden window.
bool deletedOnceIdle(const QPointer<QDialog> &dialog)
{
    // deleteLater only posts an event, and a plain pass of the event loop may leave it waiting for
    // an outer loop. Sending the deferred deletes here, for all objects, lets the QPointer turn
    // null at once; a dialog that was merely hidden keeps it set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
}

} // namespace

// Each test starts a dialog's coroutine and keeps the task, answers the dialog as a user would,
// and then waits for the result. Waiting first would leave nobody to answer.
class TestPlatformDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void confirmAsksWithCancelFirst();
    void confirmAnswer_data();
    void confirmAnswer();
    void textIsAskedWithTheSuggestion_data();
    void textIsAskedWithTheSuggestion();
    void shareCopiesAndCloses();
    void pickerOffersTheKindsFiles_data();
    void pickerOffersTheKindsFiles();
    void pickerGivesTheChosenFile();
};

// Qt Test runs this once before the first test, so the attribute is set before a dialog exists.
void TestPlatformDialogs::initTestCase()
{
    // A real widget dialog that the test can find and answer, whatever the desktop offers.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void TestPlatformDialogs::confirmAsksWithCancelFirst()
{
    QCoro::Task<bool> answer = askToConfirm(QStringLiteral("Remove track?"), QStringLiteral("<b>Hymn</b> goes."),
                                            QStringLiteral("Cancel"), QStringLiteral("Remove"));
    QDialog *dialog = shownDialog(QStringLiteral("confirm-dialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Remove track?"));
    // The question stands as a heading inside the dialog, not only in the window's frame.
    auto *heading = dialog->findChild<QLabel *>(QStringLiteral("confirm-title"));
    QVERIFY(heading && heading->isVisible());
    QCOMPARE(heading->text(), QStringLiteral("Remove track?"));
    QCOMPARE(heading->property("role").toString(), QStringLiteral("heading"));
    auto *words = dialog->findChild<QLabel *>(QStringLiteral("confirm-text"));
    QCOMPARE(words->text(), QStringLiteral("<b>Hymn</b> goes."));
    // With QLabel's automatic format the tags would vanish and Hymn would turn bold; plain text
    // shows them as typed.
    QCOMPARE(words->textFormat(), Qt::PlainText);
    // Positions are mapped to the dialog because a widget's own y counts from its parent, and the
    // two labels need not share one.
    QVERIFY(heading->mapTo(dialog, QPoint()).y() < words->mapTo(dialog, QPoint()).y());

    QPushButton *cancel = button(dialog, "confirm-cancel");
    QPushButton *accept = button(dialog, "confirm-accept");
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(accept->text(), QStringLiteral("Remove"));
    QVERIFY(cancel->mapTo(dialog, QPoint()).x() < accept->mapTo(dialog, QPoint()).x());
    // Enter presses the default button, so a stray Enter answers no.
    QVERIFY(cancel->isDefault());
    // The safe choice plain, the one that cannot be undone red.
    QCOMPARE(cancel->property("kind").toString(), QStringLiteral("ghost"));
    QCOMPARE(accept->property("kind").toString(), QStringLiteral("danger"));

    dialog->reject();
    QCOMPARE(test::wait(std::move(answer)), false);
}

void TestPlatformDialogs::confirmAnswer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");

    // For the two button rows the word is also the button's object name; the other rows pick a
    // branch in the test.
    QTest::newRow("accept button") << "confirm-accept" << true;
    QTest::newRow("cancel button") << "confirm-cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("window closed") << "close" << false;
    QTest::newRow("rejected") << "reject" << false;
}

void TestPlatformDialogs::confirmAnswer()
{
    QFETCH(QString, how);

    QCoro::Task<bool> answer = askToConfirm(QStringLiteral("End the event?"), QStringLiteral("Listeners leave."),
                                            QStringLiteral("Keep"), QStringLiteral("End"));
    // A QPointer, since the dialog is deleted during the test and a plain pointer could not tell.
    QPointer<QDialog> dialog = shownDialog(QStringLiteral("confirm-dialog"));
    QVERIFY(dialog);
    // The task must stay open as long as the dialog does; an early answer would count as a choice
    // nobody made.
    QVERIFY(!answer.isReady());

    // QDialog turns both Escape and closing the window into a rejection, so these three ways must
    // give the same answer as Cancel.
    if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        dialog->close();
    else if (how == QLatin1String("reject"))
        dialog->reject();
    else
        QTest::mouseClick(button(dialog, qPrintable(how)), Qt::LeftButton);

    // QTEST fetches the expected value from the column itself, which leaves the name free for the
    // task. The task cannot be copied, hence the move.
    QTEST(test::wait(std::move(answer)), "answer");
    QVERIFY(deletedOnceIdle(dialog));
}

void TestPlatformDialogs::textIsAskedWithTheSuggestion_data()
{
    QTest::addColumn<QString>("typed"); // empty: the suggestion is kept
    QTest::addColumn<QString>("how");
    // An optional keeps a cancelled dialog (no value) apart from a text that was entered.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("Enter keeps the suggestion") << "" << "enter" << std::optional<QString>(QStringLiteral("choir rehearsal"));
    // The typed text ends in a space and the answer does not: the result comes back trimmed.
    QTest::newRow("typed over it, then Post") << "Sunday choir " << "confirm-accept" << std::optional<QString>(QStringLiteral("Sunday choir"));
    QTest::newRow("Cancel") << "Sunday choir" << "confirm-cancel" << std::optional<QString>();
    QTest::newRow("Escape") << "" << "escape" << std::optional<QString>();
}

void TestPlatformDialogs::textIsAskedWithTheSuggestion()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QCoro::Task<std::optional<QString>> answer = askForText(QStringLiteral("Caption"), QStringLiteral("Listeners read it."),
                                                            QStringLiteral("choir rehearsal"), QStringLiteral("Post"));
    QPointer<QDialog> dialog = shownDialog(QStringLiteral("confirm-dialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirm-title"))->text(), QStringLiteral("Caption"));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("confirm-field"));
    QCOMPARE(field->text(), QStringLiteral("choir rehearsal"));
    QCOMPARE(field->selectedText(), field->text()); // typing replaces it
    // The whole suggestion is selected, so the first key, S, replaces it; without the selection
    // the typed words would be added to it.
    if (!typed.isEmpty())
        QTest::keyClicks(field, typed);
    // Return goes to the field, not to a button: here it accepts, whereas in the yes-or-no dialog
    // the default is Cancel.
    if (how == QLatin1String("enter"))
        QTest::keyClick(field, Qt::Key_Return);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(button(dialog, qPrintable(how)), Qt::LeftButton);
    QTEST(test::wait(std::move(answer)), "answer");
    QVERIFY(deletedOnceIdle(dialog));
}

void TestPlatformDialogs::shareCopiesAndCloses()
{
    const QString link = QStringLiteral("https://listen.example/s/3f2a?e=7");
    // Known other text goes in first, so that finding the link later proves the copy button put it
    // there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QCoro::Task<> shown = showShareDialog(link);
    QPointer<QDialog> dialog = shownDialog(QStringLiteral("share-dialog"));
    QVERIFY(dialog);
    // Found by type alone, so the link's label must be the first one the search meets.
    auto *label = dialog->findChild<QLabel *>();
    QCOMPARE(label->text(), link);
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    QTest::mouseClick(button(dialog, "share-copy"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    // Copying leaves the dialog and its task open; the close button ends both.
    QVERIFY(dialog->isVisible());
    QVERIFY(!shown.isReady());

    QTest::mouseClick(button(dialog, "share-close"), Qt::LeftButton);
    test::wait(std::move(shown));
    QVERIFY(deletedOnceIdle(dialog));
}

void TestPlatformDialogs::pickerOffersTheKindsFiles_data()
{
    QTest::addColumn<PickKind>("kind");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("filter");

    QTest::newRow("image") << PickKind::image << QStringList{}
                           << "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic)";
    QTest::newRow("video") << PickKind::video << QStringList{} << "Videos (*.mp4 *.mov *.m4v *.webm *.mkv)";
    // A leading dot is not doubled: "mp3" gives *.mp3 and ".wav" gives *.wav.
    QTest::newRow("custom, with or without dots") << PickKind::custom << QStringList{"mp3", ".wav", "flac"}
                                                  << "Files (*.mp3 *.wav *.flac)";
    QTest::newRow("image ignores extensions") << PickKind::image << QStringList{"mp3"}
                                              << "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic)";
}

void TestPlatformDialogs::pickerOffersTheKindsFiles()
{
    QFETCH(PickKind, kind);
    QFETCH(QStringList, extensions);

    QCoro::Task<std::optional<PickedFile>> picked = pickFile(kind, extensions);
    QPointer<QDialog> dialog = shownDialog<QFileDialog>({});
    QVERIFY(dialog);
    // The pointer is held as a QDialog for deletedOnceIdle; the cast gives access to the file
    // dialog's own calls.
    auto *files = qobject_cast<QFileDialog *>(dialog);
    // A lone filter joins to itself, so a second one would add a semicolon and fail the
    // comparison.
    QTEST(files->nameFilters().join(u';'), "filter");
    QCOMPARE(files->fileMode(), QFileDialog::ExistingFile);

    files->reject();
    QVERIFY(!test::wait(std::move(picked)).has_value());
    QVERIFY(deletedOnceIdle(dialog));
}

void TestPlatformDialogs::pickerGivesTheChosenFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Opening hymn.mp3"));
    QFile file(path);
    // The file must exist on disk before the picker opens, because the dialog takes existing
    // files.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("ID3") == 3);
    file.close();

    QCoro::Task<std::optional<PickedFile>> picked = pickFile(PickKind::custom, {QStringLiteral("mp3")});
    auto *files = shownDialog<QFileDialog>({});
    QVERIFY(files);
    files->selectFile(path);
    // Fetched by its standard role, since the button's label can change with the language.
    QPushButton *open = files->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
    // A click on a disabled button does nothing, and the wait below would have no answer to
    // collect.
    QVERIFY(open && open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);

    const std::optional<PickedFile> result = test::wait(std::move(picked));
    QVERIFY(result);
    QCOMPARE(result->name, QStringLiteral("Opening hymn.mp3"));
    // Canonical paths, because the temporary folder may be reached through a symbolic link and be
    // spelled in two ways.
    QCOMPARE(QFileInfo(result->path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    // The file holds three bytes, yet contents stays empty: here the picker hands over a path, not
    // the data.
    QVERIFY(result->contents.isEmpty());
}

KORVEL_TEST_MAIN(TestPlatformDialogs)
#include "tst_platform_dialogs.moc"
