// Main of every GoogleTest program: private environment first, then the Qt
// application object (QApplication for widget tests), then the tests.
#include "test_env.h"

#include <gtest/gtest.h>

#ifdef ZQ_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    zq::test::setUpEnvironment();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
