// Waiting for a signal from an object on another thread: the answer, the time limit, and a
// sender that signals again after the wait is over.
#include "await.h"
#include "core/signal_wait.h"
#include "stepped_clock.h"
#include "test_environment.h"

#include <QThread>
#include <QtTest>

using namespace korvel;

namespace {

class Sender : public QObject
{
    Q_OBJECT
signals:
    void done();
};

} // namespace

class TestSignalWait : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_thread.start();
        m_sender = new Sender;
        m_sender->moveToThread(&m_thread);
    }
    void cleanup()
    {
        m_sender->deleteLater();
        m_thread.quit();
        m_thread.wait();
    }

    void fromAnotherThread_data()
    {
        QTest::addColumn<int>("emissions"); // how often the sender's thread signals
        QTest::addColumn<bool>("arrived");
        QTest::newRow("answered") << 1 << true;
        QTest::newRow("answered twice") << 2 << true;
        QTest::newRow("never answered") << 0 << false;
    }
    void fromAnotherThread()
    {
        QFETCH(int, emissions);
        QFETCH(bool, arrived);
        test::SteppedClock clock;
        auto wait = waitForSignalFromThread(m_sender, &Sender::done, std::chrono::seconds(4), clock);
        for (int i = 0; i < emissions; ++i)
            QMetaObject::invokeMethod(m_sender, [sender = m_sender] { emit sender->done(); }, Qt::QueuedConnection);
        if (!emissions) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::seconds(4));
        }
        QCOMPARE(test::wait(std::move(wait)), arrived);
        // What the sender's thread still has to say reaches a waiter that has answered.
        QMetaObject::invokeMethod(m_sender, [sender = m_sender] { emit sender->done(); }, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    QThread m_thread;
    Sender *m_sender = nullptr;
};

KORVEL_TEST_CORE_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
