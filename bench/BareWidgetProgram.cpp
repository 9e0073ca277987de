// The floor the agent's start is weighed against: a Qt widget program that does nothing but show one
// window. It writes "shown" on standard output once its event loop runs with the window shown, and ends;
// with --stay it keeps the window until it is ended, for the floor of the agent's memory.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(320, 200);
  window.show();
  const bool stay = QCoreApplication::arguments().contains(QStringLiteral("--stay"));
  QTimer::singleShot(0, &application, [stay] {
    std::fputs("shown\n", stdout);
    std::fflush(stdout);
    if (!stay) QCoreApplication::quit();
  });
  return QApplication::exec();
}
