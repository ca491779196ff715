#pragma once

#include <QApplication>
#include <QTest>

#include "await.h"

#include "plain_sound.h"

namespace korvel::test {

// Points HOME and the XDG folders at a fresh temporary folder so that no test
// reads or writes the developer's own configuration, keychain or caches. There the program
// is heard as the desk sets it (`plainSound`).
void isolateEnvironment();

} // namespace korvel::test

// QTEST_MAIN with the environment isolated before the application object exists.
#define KORVEL_TEST_MAIN(TestClass)                                  \
    int main(int argc, char **argv)                                  \
    {                                                                \
        korvel::test::isolateEnvironment();                          \
        QApplication app(argc, argv);                                \
        app.setAttribute(Qt::AA_Use96Dpi, true);                     \
        TestClass tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }

#define KORVEL_TEST_CORE_MAIN(TestClass)                             \
    int main(int argc, char **argv)                                  \
    {                                                                \
        korvel::test::isolateEnvironment();                          \
        QCoreApplication app(argc, argv);                            \
        TestClass tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }
