#pragma once

#include "console/voice_training.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace korvel {

// "Train for a voice": the speaker reads the sentences shown, one at a time, at the
// armed microphone; then the console learns the voice, showing how far it has got.
class VoiceTrainingDialog : public QDialog
{
    Q_OBJECT
public:
    // `onAir`: whether the microphone is on air now (no reading then).
    explicit VoiceTrainingDialog(SpeechAudioSource &microphone, std::function<bool()> onAir = {},
                                 QWidget *parent = nullptr);

    VoiceTraining &training() { return m_training; }
    void refresh();

signals:
    void voiceLearned(const LearnedVoice &voice);

protected:
    void reject() override;

private:
    void closeNow();

    VoiceTraining m_training;
    bool m_asking = false; // the question about what was read is open
    QLineEdit *m_name;
    QLabel *m_counter;
    QLabel *m_sentence;
    QProgressBar *m_level;
    QPushButton *m_back;
    QPushButton *m_record;
    QPushButton *m_next;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_close;
    QPushButton *m_learn;
    QTimer *m_levelTimer;
};

} // namespace korvel
