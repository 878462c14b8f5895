// Lumbrel's entry point: creates the application and its main window.
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumbrel");
    return 0;
}
