// Entry point of the main window's tests: the QApplication lives in main, so that it goes before
// Qt's own globals do, with a private runtime directory.
#include "support/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    TTempDir runtimeDir; // mkdtemp makes it 0700, as XDG_RUNTIME_DIR must be
    setenv("XDG_RUNTIME_DIR", runtimeDir.Path().c_str(), 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
