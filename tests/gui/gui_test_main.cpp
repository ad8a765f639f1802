// Runs every registered window test class; the exit code counts failures.
#include <QApplication>
#include <QTest>

#include "app/desktop_session.h"
#include "gui_test_util.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    halvex::setApplicationIdentity();
    int failures = 0;
    for (const auto& make : halvex::guitest::registry()) {
        const std::unique_ptr<QObject> test = make();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures;
}
