// Placeholder until the main window lands.
#include <QApplication>
#include <QMainWindow>
#include <clocale>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // Qt switches LC_NUMERIC to the user's locale; the media libraries parse
  // "29.97" with the C library and need the C locale.
  std::setlocale(LC_NUMERIC, "C");
  QMainWindow w;
  w.setWindowTitle("Vantic Video Converter");
  w.resize(800, 600);
  w.show();
  return app.exec();
}
