// The start-up floor: an empty Qt Widgets window of the wizard's size, built with the same Qt.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(862, 606);
    window.show();
    return app.exec();
}
