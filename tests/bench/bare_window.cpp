// The yardstick for the window's start-up: a main window with one label, nothing else.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel("Quillwave"));
    window.show();
    return QApplication::exec();
}
