/*
 * Leads a speaker through reading sentences at the microphone and then has the voice learned from
 * them. Sentence, recording, phase and progress live in m_training; the buttons call it, and its
 * changed signal runs refresh, which derives labels and enabled flags from that state. Closing
 * goes through reject, which asks first if sentences would be lost, and ends in closeNow. Learning
 * and the question finish later, so their callbacks check that the dialog still exists.
 */
#include "widgets/voice_training_dialog.h"

#include "platform/dialogs.h"
#include "services/async.h"
#include "widgets/panel_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvel {

VoiceTrainingDialog::VoiceTrainingDialog(SpeechAudioSource &microphone, std::function<bool()> onAir, QWidget *parent)
    : QDialog(parent)
    , m_training(microphone, LearnedVoices(), std::move(onAir))
{
    setObjectName(QStringLiteral("voice-training"));
    setWindowTitle(QStringLiteral("Train for a voice"));
    setMinimumWidth(560);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);

    QLabel *intro = roleLabel("voice-training-intro", "muted");
    intro->setText(QStringLiteral(
        "The recogniser learns one speaker’s voice from short sentences read aloud: about thirty, two to "
        "three minutes in all. Have the speaker read them at the armed microphone, in their usual voice, as "
        "they are written. The voice is kept on this computer."));
    column->addWidget(intro);

    auto *nameRow = new QHBoxLayout;
    QLabel *nameLabel = roleLabel("voice-training-name-label");
    nameLabel->setText(QStringLiteral("Whose voice"));
    nameLabel->setWordWrap(false);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("voice-training-name"));
    m_name->setPlaceholderText(QStringLiteral("e.g. Pastor James"));
    m_name->setMaxLength(80);
    // textEdited comes from typing and not from setText, so the name written back by refresh
    // doesn't return here as an edit.
    connect(m_name, &QLineEdit::textEdited, &m_training, &VoiceTraining::setName);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);

    m_counter = roleLabel("voice-training-counter", "sectionTitle");
    column->addWidget(m_counter);
    m_sentence = roleLabel("voice-training-sentence");
    // Read from a step or two away: larger than the rest, room for three lines.
    m_sentence->setStyleSheet(QStringLiteral("font-size: 22px;"));
    // Room for three lines is kept even for a short sentence, so the buttons below don't jump from
    // one sentence to the next.
    m_sentence->setMinimumHeight(3 * 30);
    m_sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_sentence);

    m_level = thinBar("voice-training-level", 100);
    m_level->setToolTip(QStringLiteral("What the microphone hears"));
    column->addWidget(m_level);

    auto *readRow = new QHBoxLayout;
    m_back = kindButton(QStringLiteral("Back"), "voice-training-back");
    m_record = kindButton(QString(), "voice-training-record", "primary");
    m_next = kindButton(QStringLiteral("Skip"), "voice-training-next");
    for (QPushButton *b : {m_back, m_record, m_next})
        b->setAutoDefault(false); // Return in the name field starts nothing
    // Neither this nor the next handler checks the range; refresh disables Back on the first
    // sentence and Next on the last.
    connect(m_back, &QPushButton::clicked, this, [this] { m_training.showSentence(m_training.index - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { m_training.showSentence(m_training.index + 1); });
    connect(m_record, &QPushButton::clicked, this, [this] {
        // One button starts and ends a reading. What a click does follows the training's state,
        // not the label.
        if (m_training.recording)
            m_training.stopReading();
        else
            m_training.startReading();
    });
    readRow->addWidget(m_back);
    readRow->addStretch(1);
    readRow->addWidget(m_record);
    readRow->addStretch(1);
    readRow->addWidget(m_next);
    column->addLayout(readRow);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("voice-training-progress"));
    m_progress->setRange(0, 100);
    column->addWidget(m_progress);
    m_status = roleLabel("voice-training-status", "muted");
    column->addWidget(m_status);

    auto *endRow = new QHBoxLayout;
    m_close = kindButton(QStringLiteral("Close"), "voice-training-close");
    m_learn = kindButton(QStringLiteral("Learn the voice"), "voice-training-learn", "primary");
    for (QPushButton *b : {m_close, m_learn})
        b->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // While the voice is learned, the button stops that and the dialog stays.
        if (m_training.phase == VoiceTraining::Phase::Learning)
            m_training.stop();
        else
            reject();
    });
    connect(m_learn, &QPushButton::clicked, this, [this] {
        QPointer<VoiceTrainingDialog> self(this);
        spawn(m_training.learn(), [self](const QString &text) {
            // Learning can outlast the dialog; the pointer is null by then. The text goes into
            // statusLine and not straight into the label, because refresh writes the label from
            // statusLine.
            if (self) {
                self->m_training.statusLine = text;
                self->refresh();
            }
        });
    });
    endRow->addStretch(1);
    endRow->addWidget(m_close);
    endRow->addWidget(m_learn);
    column->addLayout(endRow);

    // The meter follows the microphone while it records; nothing polls otherwise.
    m_levelTimer = new QTimer(this);
    m_levelTimer->setInterval(50);
    connect(m_levelTimer, &QTimer::timeout, this, [this] {
        const float level = m_training.level();
        // Turns the level into decibels and spreads -60 to 0 over the bar: 1.0 is 0 dB and fills
        // it, 0.1 is -20 dB and gives 66, 0.001 and below give 0. Silence is set to -60 by hand,
        // as the logarithm of zero is minus infinity.
        const double db = level > 0 ? 20 * std::log10(level) : -60;
        m_level->setValue(int(std::clamp((db + 60) / 60 * 100, 0.0, 100.0)));
    });
    connect(&m_training, &VoiceTraining::changed, this, &VoiceTrainingDialog::refresh);
    connect(&m_training, &VoiceTraining::voiceLearned, this, &VoiceTrainingDialog::voiceLearned);
    refresh();
}

void VoiceTrainingDialog::refresh()
{
    const VoiceTraining &t = m_training;
    const bool reading = t.phase == VoiceTraining::Phase::Reading;
    const int total = int(t.sentences().size());
    m_name->setEnabled(reading);
    // Written only when it differs, since setText moves the cursor to the end and would disturb
    // someone typing in the middle of the name.
    if (m_name->text() != t.name)
        m_name->setText(t.name);
    m_counter->setText(QStringLiteral("SENTENCE %1 OF %2 · %3 READ").arg(t.index + 1).arg(total).arg(t.takeCount()));
    m_sentence->setText(t.sentences().value(t.index));
    // A sentence already read is muted; an invalid QVariant removes the property again. Qt doesn't
    // apply style sheet rules anew when a property changes, hence the unpolish and polish.
    m_sentence->setProperty("role", t.hasTake(t.index) ? "muted" : QVariant());
    m_sentence->style()->unpolish(m_sentence);
    m_sentence->style()->polish(m_sentence);
    m_record->setText(t.recording ? QStringLiteral("Done") : t.hasTake(t.index) ? QStringLiteral("Record again")
                                                                                : QStringLiteral("Record"));
    // Stays enabled during a recording, as the same button ends it.
    m_record->setEnabled(reading);
    // Moving is blocked while recording, so a reading stays with the sentence on show. With 30
    // sentences Next goes off at index 29, since 29 + 1 is not below 30.
    m_back->setEnabled(reading && !t.recording && t.index > 0);
    m_next->setEnabled(reading && !t.recording && t.index + 1 < total);
    m_next->setText(t.hasTake(t.index) ? QStringLiteral("Next") : QStringLiteral("Skip"));
    // Starting a running timer would begin its interval again, and frequent refreshes could hold
    // back the meter.
    if (t.recording && !m_levelTimer->isActive())
        m_levelTimer->start();
    if (!t.recording) {
        m_levelTimer->stop();
        // Without this the bar would stand at the last level heard.
        m_level->setValue(0);
    }
    m_progress->setVisible(t.phase == VoiceTraining::Phase::Learning);
    m_progress->setValue(t.progress);
    m_status->setText(t.statusLine);
    // An empty text means the voice can be learned. Otherwise the same text disables the button
    // and tells why in its tooltip.
    const QString problem = t.learnProblem();
    m_learn->setEnabled(reading && !t.recording && problem.isEmpty());
    m_learn->setToolTip(problem);
    m_learn->setVisible(t.phase != VoiceTraining::Phase::Learned);
    // The label follows the click handler: Stop while learning, where a click doesn't close. Once
    // the voice is learned, Done closes without a question, because reject asks only in the
    // reading phase.
    m_close->setText(t.phase == VoiceTraining::Phase::Learning ? QStringLiteral("Stop")
                     : t.phase == VoiceTraining::Phase::Learned ? QStringLiteral("Done")
                                                                : QStringLiteral("Close"));
}

void VoiceTrainingDialog::reject()
{
    // Sentences read are minutes of someone's time: closing asks before they go.
    if (m_training.phase == VoiceTraining::Phase::Reading && m_training.takeCount() > 0) {
        // A second Escape or click while the question is open must not open another one.
        if (m_asking)
            return;
        m_asking = true;
        QPointer<VoiceTrainingDialog> self(this);
        // The pointer and the count are parameters, not captures: a coroutine copies its
        // parameters into its own frame, while captures belong to the lambda object, which is gone
        // after this statement.
        spawn([](QPointer<VoiceTrainingDialog> self, int read) -> QCoro::Task<> {
            const bool close = co_await askToConfirm(
                QStringLiteral("Stop training?"),
                read == 1 ? QStringLiteral("The sentence read so far is not kept.")
                          : QStringLiteral("The %1 sentences read so far are not kept.").arg(read),
                QStringLiteral("Keep reading"),
                QStringLiteral("Stop training"), self);
            // The dialog may have been destroyed while the question was open, so this comes before
            // any member is touched.
            if (!self)
                co_return;
            // Lowered for both answers, so that after Keep reading a later close asks again.
            self->m_asking = false;
            if (close)
                self->closeNow();
        }(self, m_training.takeCount()));
        // The dialog stays open for now; the answer arrives later and closes it through closeNow.
        return;
    }
    closeNow();
}

void VoiceTrainingDialog::closeNow()
{
    // Closing stops what is under way; what was read goes with the dialog.
    m_training.stop();
    // Named with its class on purpose: a plain reject would call the override above and could ask
    // again.
    QDialog::reject();
}

} // namespace korvel
