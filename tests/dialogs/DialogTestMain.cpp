// Entry point of the dialog tests: a QApplication on Qt's offscreen platform and a private
// runtime directory, so the tests need no display and leave nothing behind.
#include "support/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    TTempDir runtimeDir; // mkdtemp makes it 0700, as XDG_RUNTIME_DIR must be
    setenv("XDG_RUNTIME_DIR", runtimeDir.Path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
