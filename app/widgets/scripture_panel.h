#pragma once

#include "console/scripture_board.h"
#include "widgets/board_scroll.h"

#include <QFrame>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvel {

class ElidedLabel;
class TapRow;

// The scripture board's view: the reference field with its completion ghost, the
// suggestions, the step and show buttons, what is live, and what is heard.
class ScripturePanel : public QFrame
{
    Q_OBJECT
public:
    // `speech` is the process's recogniser unless a caller brings its own.
    ScripturePanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                   SpeechRecognizer *speech = nullptr, QWidget *parent = nullptr);
    ~ScripturePanel() override;

    ScriptureBoard &board() { return m_board; }
    QLineEdit *queryField() const { return m_query; }

    // Draws the board's state: texts, enabled flags, the boxes that are shown.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool handleQueryKey(QKeyEvent *event);
    FieldCaret caret() const;
    void rebuildSuggestions();
    void placeGhost();
    void placeSuggestions();
    void rebuildVoices();
    void openVoiceTraining();
    void askToForgetVoice();
    void refreshHearing();

    ScriptureBoard m_board;
    BoardScroll m_scroll;

    QLineEdit *m_query;
    QLabel *m_ghost;
    QScrollArea *m_suggestScroll;
    QWidget *m_suggestRows;
    QVBoxLayout *m_suggestColumn;
    QList<TapRow *> m_suggestButtons;
    QPushButton *m_prev;
    QPushButton *m_next;
    QPushButton *m_display;
    QPushButton *m_clearButton;
    QPushButton *m_listen;
    QComboBox *m_voice;
    QPushButton *m_trainVoice;
    QPushButton *m_forgetVoice;
    QFrame *m_hearingBox;
    QLabel *m_hearingText;
    QProgressBar *m_hearingProgress;
    QPushButton *m_downloadModel;
    QPushButton *m_chooseModel;
    QPushButton *m_cancelDownload;
    QPushButton *m_retryDownload;
    MixerBridge &m_mixer;
    QFrame *m_liveBox;
    QLabel *m_liveRef;
    QLabel *m_liveText;
    QFrame *m_transcriptBox;
    QLabel *m_transcriptIcon;
    QLabel *m_transcriptTitle;
    ElidedLabel *m_transcriptText;
    QFrame *m_confirmBox;
    QLabel *m_confirmText;
    QLabel *m_status;
};

} // namespace korvel
