#pragma once

#include "platform/forms/Application.h"

#include <QTest>

// Runs the test object's cases under the application object that the
// programs' windows and sockets expect, on Qt's offscreen platform unless
// told otherwise.
template <typename Test>
int RunUnderApplication(int argc, char** argv, const QByteArray& platform = "offscreen")
{
    qputenv("QT_QPA_PLATFORM", platform);
    TApplication application(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// The main of a test that needs nothing before the application starts.
#define LPT_APPLICATION_TEST_MAIN(Test)                                                            \
    int main(int argc, char** argv) { return RunUnderApplication<Test>(argc, argv); }
