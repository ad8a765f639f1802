// Runs every registered window test class; the exit code counts failures.
// HALVEX_GUI_TEST_CLASSES (comma-separated class names, such as
// "CanvasTest,VideoTest") runs only those, for slow builds such as make tsan.
#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/desktop_session.h"
#include "gui_test_util.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    halvex::setApplicationIdentity();
    const char* only = std::getenv("HALVEX_GUI_TEST_CLASSES");
    const QStringList chosen = only ? QString::fromLocal8Bit(only).split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();
    int failures = 0;
    QStringList ran;
    for (const auto& make : halvex::guitest::registry()) {
        const std::unique_ptr<QObject> test = make();
        const QString name = QString::fromLatin1(test->metaObject()->className()).section(QStringLiteral("::"), -1);
        if (!chosen.isEmpty() && !chosen.contains(name)) continue;
        ran.append(name);
        failures += QTest::qExec(test.get(), argc, argv);
    }
    // A misspelt or renamed class would otherwise pass by running nothing.
    for (const QString& name : chosen) {
        if (ran.contains(name)) continue;
        std::fprintf(stderr, "no window test class named %s\n", qPrintable(name));
        ++failures;
    }
    return failures;
}
