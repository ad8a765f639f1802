// A long random test of the window: drives the real window (every module of
// the desktop program, on the X server it is given, normally Xvfb) with random
// clicks, double clicks, keys, wheel turns, drags, drops of pictures, videos
// and broken files, pastes, dialog actions (the Open and Save dialogs, the
// colour dialog, menus), window resizes, theme switches and studio edits.
//
//   halvex_monkey --seconds N --seed S [--log FILE]      random actions for N seconds
//   halvex_monkey --replay FILE                           the actions of a log, in order
//
// Pointer and keys go through the X server's XTEST extension when the window
// runs on X, so the server's focus, grabs and popups take part; elsewhere
// (the offscreen platform, for replays in the test suite) they go to Qt's
// windows directly. Every action is written to the log as one line before it
// is done, so a crash leaves the sequence that led to it, and a log replays.
//
// Fails (exit status 3) when the window does not answer for --hang-ms
// (5000), printing the seed and the last actions; a crash or a sanitizer
// report ends the process, and tests/monkey/run.sh prints them then.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/canvas_view.h"
#include "app/clipboard.h"
#include "app/desktop_session.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/main_window.h"
#include "export/halvex_export.h"
#include "io/settings_qt.h"
#include "tests/support/x11_input.h"

namespace halvex::monkey {
namespace {

using Clock = std::chrono::steady_clock;

// --- what happened last, for the report ------------------------------------------

struct Journal {
    // Both threads touch this record: actions are added on the window's thread while the
    // watchdog's watcher thread may call report at any moment, so every field below is read and
    // written only under this mutex.
    std::mutex mutex;
    // Trimmed by add to at most kLast entries. After 100 actions it holds actions 61 to 100, which
    // is what report prints.
    std::deque<std::string> last;  // the newest kLast actions
    static constexpr size_t kLast = 40;
    // Null when no --log was given. The lines then live only in the memory of this record.
    std::FILE* file = nullptr;
    uint64_t seed = 0;
    // Counts every line ever added, including those already dropped from last.
    long count = 0;

    // Called by perform before the action runs. The line is flushed at once, so if the process
    // dies inside the action, the log on disk already ends with the action that killed it.
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        ++count;
        last.push_back(line);
        if (last.size() > kLast) last.pop_front();
        if (file) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fflush(file);
        }
    }
    // Prints to stderr rather than to the log, since the watcher calls it just before ending the
    // process.
    void report(const char* why) {
        std::lock_guard lock(mutex);
        std::fprintf(stderr, "\nmonkey: %s\nmonkey: seed %llu, after %ld actions; the last ones:\n", why,
                     static_cast<unsigned long long>(seed), count);
        for (const std::string& l : last) std::fprintf(stderr, "  %s\n", l.c_str());
        std::fflush(stderr);
    }
};

// A single global, so the watcher thread and the final summary in run reach the same record
// without passing it around.
Journal gJournal;

// --- the window's answers ----------------------------------------------------------

// The window's thread as the kernel sees it: whether it waits (sleeping on
// an event, a lock, the disk) and how much processor time it has used.
struct ThreadState {
    bool waiting = false;
    std::chrono::milliseconds cpu{0};
};

// Reads /proc/self/task/<tid>/stat. If the file cannot be read, text is empty, no ')' is found,
// and the thread counts as running with no processor time.
ThreadState readThreadState(pid_t tid) {
    ThreadState state;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the name may hold spaces; the fields follow it
    if (close == std::string::npos) return state;
    // Skips the ')' and the space after it, so the first field read is the one-letter status.
    std::istringstream fields(text.substr(close + 2));
    std::string status, skip;
    fields >> status;
    // The ten fields between the status and utime are read and thrown away.
    for (int i = 0; i < 10; ++i) fields >> skip;  // ppid .. cmajflt
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // S (sleeping) and D (uninterruptible disk wait) count as waiting. R and every other status
    // count as computing or ready.
    state.waiting = status == "S" || status == "D";
    // utime and stime are in clock ticks. They are multiplied before dividing so no precision is
    // lost: 250 ticks at 100 ticks per second gives 2500 ms.
    state.cpu = std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
    return state;
}

// Beats on the window's thread; a watcher thread ends the run when the beats
// stop for longer than the limit. The silence is counted as the window's
// thread spends it: time it waits (a deadlock, a blocking call) counts in
// full, time it computes counts as the processor time it used, and time it
// stands ready but gets no processor does not count, so a run at low
// priority on a busy machine is not taken for a window that stopped answering.
class Watchdog {
public:
    // Must be constructed on the window's thread, because gettid records the calling thread as the
    // one watched. The timer beats every 50 ms, but only while that thread's event loop runs.
    Watchdog(QObject* owner, int limitMs) : limitMs_(limitMs), windowThread_(static_cast<pid_t>(::gettid())) {
        auto* timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, owner, [this] { beats_.fetch_add(1); });
        timer->start(50);
        // The watcher samples every kNap. Its clock and processor readings are kept between
        // samples, so each sample measures only the time since the one before.
        watcher_ = std::thread([this] {
            long seen = beats_.load();
            std::chrono::milliseconds silent{0};
            auto last = Clock::now();
            // A baseline, so the first sample's processor use is a difference and not the thread's
            // whole lifetime.
            ThreadState before = readThreadState(windowThread_);
            while (!stop_.load()) {
                std::this_thread::sleep_for(kNap);
                const auto now = Clock::now();
                const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
                last = now;
                const ThreadState state = readThreadState(windowThread_);
                const auto used = state.cpu - before.cpu;
                before = state;
                const long beats = beats_.load();
                // Any beat since the last sample resets the silence, however long the thread spent
                // before it.
                if (beats != seen) {
                    seen = beats;
                    silent = std::chrono::milliseconds(0);
                    continue;
                }
                // A waiting thread adds the wall time slept, capped at 200 ms so one long
                // oversleep (a suspended machine) cannot trip the limit alone. A computing thread
                // adds only its processor use: 30 ms of processor in a 100 ms nap adds 30 ms. With
                // the default 5000 ms limit, a deadlock is reported after about fifty naps.
                silent += state.waiting ? std::min(slept, 2 * kNap) : used;
                if (silent > std::chrono::milliseconds(limitMs_)) {
                    gJournal.report(("the window did not answer for " + std::to_string(limitMs_ / 1000) + " s").c_str());
                    // _Exit skips destructors and atexit handlers, so the stuck window's thread is
                    // never joined or waited on.
                    std::_Exit(3);
                }
            }
        });
    }
    // The watcher sees stop_ within one nap. In run this object is destroyed before the monkey and
    // the session, so the session's teardown is not watched.
    ~Watchdog() {
        stop_.store(true);
        watcher_.join();
    }

private:
    // How often the watcher samples, and half of the most one sample can add while the thread
    // waits.
    static constexpr std::chrono::milliseconds kNap{100};
    int limitMs_;
    pid_t windowThread_;
    std::atomic<long> beats_{0};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// --- naming widgets so a log replays ------------------------------------------------

QString stepName(QWidget* w) {
    // One path step. The object name is used when no sibling shares it. Otherwise the step is the
    // class name and its index among earlier siblings of that class: an unnamed third QPushButton
    // among its siblings becomes "QPushButton#2". Top-level widgets take QApplication's top-level
    // list as their siblings.
    QWidget* parent = w->parentWidget();
    const QString id = w->objectName();
    const QList<QWidget*> siblings =
        parent ? parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QApplication::topLevelWidgets();
    if (!id.isEmpty()) {
        int same = 0;
        // A name shared by two siblings falls through to the class form, since findStep would
        // return the first holder of the name.
        for (QWidget* s : siblings) same += s->objectName() == id;
        if (same == 1) return id;
    }
    const char* cls = w->metaObject()->className();
    // Only siblings of the same class before w count, so siblings of other classes do not shift
    // the index.
    int index = 0;
    for (QWidget* s : siblings) {
        if (s == w) break;
        if (std::strcmp(s->metaObject()->className(), cls) == 0) ++index;
    }
    return QStringLiteral("%1#%2").arg(QLatin1String(cls)).arg(index);
}

// Builds the path from w up to its top-level window, steps joined by '/'. Dialogs that have a
// parent go on up to it, so their paths start at the main window. The fixed paths in randomAction
// ("main/central/header/…") have this form.
QString widgetPath(QWidget* w) {
    QStringList steps;
    for (QWidget* at = w; at; at = at->parentWidget()) {
        steps.prepend(stepName(at));
        if (at->isWindow() && !at->parentWidget()) break;
    }
    return steps.join(QLatin1Char('/'));
}

// Reverses stepName. A step without '#' matches the first candidate with that object name.
// "QComboBox#1" matches the second QComboBox among the candidates. A malformed index converts to
// 0.
QWidget* findStep(const QList<QWidget*>& candidates, const QString& step) {
    const qsizetype hash = step.lastIndexOf(QLatin1Char('#'));
    if (hash < 0) {
        for (QWidget* c : candidates)
            if (c->objectName() == step) return c;
        return nullptr;
    }
    const QString cls = step.left(hash);
    const int index = step.mid(hash + 1).toInt();
    int seen = 0;
    for (QWidget* c : candidates)
        if (QLatin1String(c->metaObject()->className()) == cls && seen++ == index) return c;
    return nullptr;
}

// Walks the path from the top-level widgets down through direct children only, as stepName built
// it. It gives null as soon as one step matches nothing, for example when a dialog from the log
// has since closed.
QWidget* resolvePath(const QString& path) {
    const QStringList steps = path.split(QLatin1Char('/'));
    QWidget* at = nullptr;
    for (const QString& step : steps) {
        const QList<QWidget*> candidates =
            at ? at->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QApplication::topLevelWidgets();
        at = findStep(candidates, step);
        if (!at) return nullptr;
    }
    return at;
}

// --- input ---------------------------------------------------------------------------

// Pointer and keys, through the X server when there is one.
class Input {
public:
    // When open gives no connection, x_ stays null and every method below takes its Qt path.
    Input() : x_(testing::X11Input::open()) {}
    bool real() const { return x_ != nullptr; }

    // On X the click is repeated times times, and the server turns two quick clicks into a double
    // click. On the Qt path only times == 2 makes a double click. Button 3 is right, 2 is middle,
    // anything else is left.
    void click(QWidget* w, QPoint local, int button, int times) {
        const QPoint global = w->mapToGlobal(local);
        if (x_) {
            for (int i = 0; i < times; ++i) x_->click(global, button);
            return;
        }
        QWindow* window = windowAt(w);
        if (!window) return;
        const QPoint at = window->mapFromGlobal(global);
        const Qt::MouseButton b = button == 3 ? Qt::RightButton : button == 2 ? Qt::MiddleButton : Qt::LeftButton;
        if (times == 2) QTest::mouseDClick(window, b, Qt::NoModifier, at);
        else QTest::mouseClick(window, b, Qt::NoModifier, at);
    }
    // Six steps between the press and the release, so drag thresholds are crossed on the way. From
    // (0,0) to (60,30) the pointer passes (10,5), (20,10) and so on to (60,30).
    void drag(QWidget* w, QPoint from, QPoint to) {
        const QPoint a = w->mapToGlobal(from), b = w->mapToGlobal(to);
        if (x_) {
            x_->moveTo(a);
            x_->press(1);
            for (int i = 1; i <= 6; ++i) x_->moveTo(a + (b - a) * i / 6);
            x_->release(1);
            return;
        }
        QWindow* window = windowAt(w);
        if (!window) return;
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(a));
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(window, window->mapFromGlobal(a + (b - a) * i / 6));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(b));
    }
    void wheel(QWidget* w, QPoint local, int notches) {
        const QPoint global = w->mapToGlobal(local);
        if (x_) {
            x_->moveTo(global);
            x_->wheel(notches);
            return;
        }
        // Qt does not route a synthetic wheel event to the child under the point, so the event
        // goes straight to that child. Each notch is 120 units of vertical angle delta, positive
        // for positive notches.
        QWidget* target = w->childAt(local) ? w->childAt(local) : w;
        QWheelEvent event(QPointF(target->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
    // On X the keysym name goes to the server as it is, with the modifiers held around the tap.
    void key(const QString& keysym, bool ctrl, bool shift, bool alt) {
        if (x_) {
            x_->tap(keysym.toLatin1().constData(), ctrl, shift, alt);
            return;
        }
        // An open popup takes the keys ahead of the focused window, as it would when it grabs the
        // keyboard.
        QWindow* window = QGuiApplication::focusWindow();
        if (QWidget* popup = QApplication::activePopupWidget()) window = popup->windowHandle();
        if (!window) return;
        Qt::KeyboardModifiers mods;
        if (ctrl) mods |= Qt::ControlModifier;
        if (shift) mods |= Qt::ShiftModifier;
        if (alt) mods |= Qt::AltModifier;
        // Only the key code is used. The text qtKey builds is dropped.
        const auto [key, text] = qtKey(keysym, shift);
        QTest::keyClick(window, static_cast<Qt::Key>(key), mods);
        (void)text;
    }
    // On the Qt path each character becomes one key click named by its Latin-1 value.
    void type(const QString& text) {
        if (x_) {
            x_->type(text);
            return;
        }
        QWindow* window = QGuiApplication::focusWindow();
        if (QWidget* popup = QApplication::activePopupWidget()) window = popup->windowHandle();
        if (!window) return;
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
    }

private:
    static QWindow* windowAt(QWidget* w) {
        QWidget* top = w->window();
        return top ? top->windowHandle() : nullptr;
    }
    // Named keys come from the table. A single letter maps to Key_A plus its offset, so "f" and
    // "F" both give Key_F. Any other single character uses its own code, which for digits and
    // ASCII punctuation equals Qt's key code ("5" gives Key_5). Everything else is Key_unknown.
    static std::pair<int, QString> qtKey(const QString& keysym, bool shift) {
        static const std::pair<const char*, int> named[] = {
            {"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"Tab", Qt::Key_Tab},       {"space", Qt::Key_Space},
            {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},   {"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},
            {"Home", Qt::Key_Home},     {"End", Qt::Key_End},       {"BackSpace", Qt::Key_Backspace},
            {"Delete", Qt::Key_Delete}, {"plus", Qt::Key_Plus},     {"minus", Qt::Key_Minus},   {"equal", Qt::Key_Equal},
            {"Page_Up", Qt::Key_PageUp}, {"Page_Down", Qt::Key_PageDown}};
        for (const auto& [name, key] : named)
            if (keysym == QLatin1String(name)) return {key, QString()};
        if (keysym.size() == 1) {
            const QChar c = keysym.at(0);
            if (c.isLetter()) return {Qt::Key_A + (c.toLower().unicode() - 'a'), shift ? c.toUpper() : c};
            return {c.unicode(), QString(c)};
        }
        return {Qt::Key_unknown, QString()};
    }

    std::unique_ptr<testing::X11Input> x_;
};

// --- the files it brings in ------------------------------------------------------------

// Copies of the test pictures and videos (never the repository's own files,
// which a save could otherwise replace) and broken files made here.
QStringList makeFiles(const QString& from, const QString& to) {
    // Files from the samples, video and codec folders are copied flat into to. Documentation and
    // scripts are skipped.
    QDir().mkpath(to);
    QStringList files;
    for (const char* sub : {"samples", "video", "codec"}) {
        QDirIterator it(QDir(from).filePath(QLatin1String(sub)), QDir::Files);
        while (it.hasNext()) {
            const QString src = it.next();
            const QString name = QFileInfo(src).fileName();
            if (name.endsWith(QLatin1String(".md")) || name.endsWith(QLatin1String(".sh")) ||
                name.endsWith(QLatin1String(".py")))
                continue;
            const QString dst = QDir(to).filePath(name);
            // A name already copied from an earlier folder is kept and the later file skipped. A
            // failed copy is left out of the list.
            if (QFile::exists(dst) || !QFile::copy(src, dst)) continue;
            // The copy is made readable and writable by its owner whatever mode the source had, so
            // a save can overwrite it.
            QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
            files << name;
        }
    }
    // The name is listed even if the file could not be written, and then it acts as one more
    // missing file.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(QDir(to).filePath(QLatin1String(name)));
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        files << QLatin1String(name);
    };
    write("empty.png", QByteArray());
    write("text.png", "this is not a picture\n");
    write("notes.txt", "hello\n");
    write("garbage.mp4", QByteArray(4096, '\x5a'));
    write("garbage.webm", QByteArray("\x1a\x45\xdf\xa3", 4) + QByteArray(2000, '\x01'));
    QFile png(QDir(from).filePath(QStringLiteral("samples/chelsea.png")));
    if (png.open(QIODevice::ReadOnly)) {
        const QByteArray whole = png.readAll();
        write("half.png", whole.left(whole.size() / 2));
        // Bytes 16 to 23 are replaced only in a file longer than 24 bytes. Anything shorter is
        // written unchanged.
        QByteArray huge = whole;  // a header that claims 60000 x 60000 pixels
        if (huge.size() > 24) {
            const char dims[8] = {0, 0, '\xea', '\x60', 0, 0, '\xea', '\x60'};
            huge.replace(16, 8, QByteArray(dims, 8));
        }
        write("huge-header.png", huge);
    }
    QFile mp4(QDir(from).filePath(QStringLiteral("video/tree-3s.mp4")));
    // The first 30000 bytes of a real video, so the container starts well and then breaks off.
    if (mp4.open(QIODevice::ReadOnly)) write("cut.mp4", mp4.readAll().left(30000));
    // A folder with a picture's name, and two names that never exist, so drops and pastes also
    // meet paths that are not files.
    QDir(to).mkdir(QStringLiteral("folder.png"));
    files << QStringLiteral("folder.png") << QStringLiteral("missing.png") << QStringLiteral("missing.mp4");
    return files;
}

// --- the monkey ------------------------------------------------------------------------

class Monkey : public QObject {
public:
    // The seed feeds only random_. A replay draws nothing from it.
    Monkey(DesktopSession& session, QString dataDir, QStringList files, uint64_t seed)
        : session_(session), data_(std::move(dataDir)), files_(std::move(files)), random_(seed) {}

    // The first tick is scheduled here. The run itself happens inside QApplication::exec.
    void runFor(int seconds) {
        deadline_ = Clock::now() + std::chrono::seconds(seconds);
        schedule();
    }
    // With the deadline at its maximum, only the end of the script, or finish, stops a replay.
    void replay(std::vector<std::string> lines) {
        script_ = std::move(lines);
        replaying_ = true;
        deadline_ = Clock::time_point::max();
        schedule();
    }
    bool realInput() const { return input_.real(); }

    // Carries out one action line (the same lines the log holds).
    void perform(const std::string& line) {
        // Logged before it is carried out, and even when the target widget no longer exists, so
        // the log and a replay stay line for line alike.
        gJournal.add(line);
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        // Positions are fractions of the widget's size, so they replay at any window size. A path
        // that no longer resolves to a visible widget does nothing.
        if (verb == "click" || verb == "dclick" || verb == "rclick") {
            std::string path;
            double fx = 0, fy = 0;
            in >> path >> fx >> fy;
            if (QWidget* w = usable(path))
                input_.click(w, at(w, fx, fy), verb == "rclick" ? 3 : 1, verb == "dclick" ? 2 : 1);
        } else if (verb == "drag") {
            std::string path;
            double fx = 0, fy = 0, tx = 0, ty = 0;
            in >> path >> fx >> fy >> tx >> ty;
            if (QWidget* w = usable(path)) input_.drag(w, at(w, fx, fy), at(w, tx, ty));
        } else if (verb == "wheel") {
            std::string path;
            double fx = 0, fy = 0;
            int notches = 0;
            in >> path >> fx >> fy >> notches;
            if (QWidget* w = usable(path)) input_.wheel(w, at(w, fx, fy), notches);
        } else if (verb == "key") {
            std::string sym, mod;
            in >> sym;
            bool ctrl = false, shift = false, alt = false;
            while (in >> mod) ctrl |= mod == "ctrl", shift |= mod == "shift", alt |= mod == "alt";
            input_.key(QString::fromStdString(sym), ctrl, shift, alt);
        } else if (verb == "type") {
            std::string rest;
            // getline keeps the space after the verb, and substr removes it. The text was
            // percent-encoded, so spaces and newlines fit on the one log line.
            std::getline(in, rest);
            input_.type(decoded(rest.empty() ? rest : rest.substr(1)));
        } else if (verb == "drop") {
            std::string names;
            in >> names;
            drop(QString::fromStdString(names).split(QLatin1Char(',')));
        } else if (verb == "paste-file") {
            std::string name;
            in >> name;
            // The clipboard takes ownership of the mime data, so it is not deleted here.
            auto* mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile(QDir(data_).filePath(QString::fromStdString(name)))});
            QGuiApplication::clipboard()->setMimeData(mime);
        } else if (verb == "paste-picture") {
            int w = 1, h = 1;
            in >> w >> h;
            // A solid picture, 1 to 300 pixels on each side when randomAction chose it.
            QImage image(w, h, QImage::Format_RGBA8888);
            image.fill(QColor(40, 90, 200));
            QGuiApplication::clipboard()->setImage(image);
        } else if (verb == "resize") {
            int w = 0, h = 0;
            in >> w >> h;
            session_.window().resize(w, h);
        } else if (verb == "wait") {
            int ms = 0;
            in >> ms;
            // Nothing is performed until this time. tick keeps rescheduling itself meanwhile.
            waitUntil_ = Clock::now() + std::chrono::milliseconds(ms);
        }
    }

private:
    // The next action a moment after this one, so the window's own work runs in between.
    void schedule() { QTimer::singleShot(replaying_ ? 20 : 8, this, [this] { tick(); }); }

    void tick() {
        // A wait still polls every 8 ms (20 ms in replays), so the event loop keeps running
        // through it.
        if (Clock::now() < waitUntil_) return schedule();
        // finishing_ stays set once finish has run, so every later tick goes back into finish and
        // not to a new action.
        if (finishing_ || Clock::now() >= deadline_ || (replaying_ && next_ >= script_.size())) {
            finish();
            return;
        }
        // The next action is due even when this one opens a dialog with an
        // event loop of its own: the monkey goes on inside it.
        schedule();
        if (replaying_) perform(script_[next_++]);
        else perform(randomAction());
    }

    // Closes what is open (a popup, then a dialog, each ending its own event
    // loop), then leaves the main loop.
    void finish() {
        // Each call closes at most one popup or one modal dialog, then schedules itself again. The
        // next call runs once the closed one's nested event loop has returned, so loops unwind one
        // at a time.
        finishing_ = true;
        // About 4 s of attempts at 8 ms each, 10 s in replays, before quitting with things still
        // open.
        if (++closeAttempts_ > 500) {  // something keeps reopening: leave all the same
            QApplication::quit();
            return;
        }
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            return schedule();
        }
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
            return schedule();
        }
        // Visible non-modal dialogs have no loop of their own, so they are all rejected in one
        // pass before the main loop is left.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
        QApplication::quit();
    }

    // Hidden or zero-sized widgets are refused, since at() could not place a point inside them.
    QWidget* usable(const std::string& path) {
        QWidget* w = resolvePath(QString::fromStdString(path));
        return w && w->isVisible() && w->width() > 0 && w->height() > 0 ? w : nullptr;
    }
    // Turns fractions into a pixel inside the widget. With width 200, fx 0.98 gives 196, and fx
    // 1.0 gives 200, which is clamped to 199.
    static QPoint at(QWidget* w, double fx, double fy) {
        return QPoint(std::clamp(static_cast<int>(fx * w->width()), 0, w->width() - 1),
                      std::clamp(static_cast<int>(fy * w->height()), 0, w->height() - 1));
    }
    // decoded and encoded are inverses, used for type lines.
    static QString decoded(const std::string& text) { return QUrl::fromPercentEncoding(QByteArray::fromStdString(text)); }
    static std::string encoded(const QString& text) { return QUrl::toPercentEncoding(text).toStdString(); }

    // Drops bypass pointer input: drag-enter and drop events go straight to the canvas container
    // at its centre. The mime data lives on the stack and outlives both events. A hidden container
    // receives nothing.
    void drop(const QStringList& names) {
        QWidget* container = session_.window().canvasContainer();
        if (!container->isVisible()) return;
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& n : names) urls << QUrl::fromLocalFile(QDir(data_).filePath(n));
        mime.setUrls(urls);
        const QPoint centre(container->width() / 2, container->height() / 2);
        // The enter comes first, so the container sees the same order of events as a real drag.
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent dropEvent(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &dropEvent);
    }

    // --- choosing ------------------------------------------------------------------

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Keeps points 2% off every edge, so clicks land inside the widget and not on its border.
    double fraction() { return std::uniform_real_distribution<double>(0.02, 0.98)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    template <class T>
    const T& one(const std::vector<T>& from) { return from[static_cast<size_t>(pick(static_cast<int>(from.size())))]; }
    // Uniform over every name makeFiles returned, broken and missing ones included.
    QString oneFile() { return files_.at(pick(static_cast<int>(files_.size()))); }

    // The window the user can act in now: an open popup, else a modal dialog, else the main window.
    QWidget* activeTop() {
        // The order is popup, then modal dialog, then main window, matching where the input would
        // go.
        if (QWidget* popup = QApplication::activePopupWidget()) return popup;
        if (QWidget* modal = QApplication::activeModalWidget()) return modal;
        return &session_.window();
    }

    // Widgets worth a click in `top`, the ones that act weighed more.
    QWidget* someWidget(QWidget* top) {
        // Widgets are split into those that act on a click (buttons, combos, sliders, spin boxes,
        // line edits, tab bars, the canvas, children of item views) and all the rest.
        std::vector<QWidget*> acting, other;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || w->width() < 2 || w->height() < 2) continue;
            // Widgets whose object names start with qt_scrollarea are left out of both lists.
            if (w->objectName().startsWith(QLatin1String("qt_scrollarea"))) continue;
            const bool acts = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                              qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                              qobject_cast<QLineEdit*>(w) || qobject_cast<QTabBar*>(w) ||
                              qobject_cast<CanvasView*>(w) || w->objectName() == QLatin1String("qt_scrollarea_viewport") ||
                              (w->parentWidget() && qobject_cast<QAbstractItemView*>(w->parentWidget()));
            (acts ? acting : other).push_back(w);
        }
        // top itself can be chosen, as a click on empty space.
        if (top->isVisible()) other.push_back(top);
        // When both lists hold widgets, an acting one is taken 80% of the time. When other is
        // empty, acting always wins. When acting is empty, other is used. Null only when both are
        // empty.
        if (!acting.empty() && (other.empty() || chance(0.8))) return one(acting);
        return other.empty() ? nullptr : one(other);
    }

    // Produces "verb path fx fy", the form perform parses for click, dclick and rclick. wheel and
    // drag append more fields.
    std::string pointerAction(const char* verb, QWidget* w) {
        std::ostringstream out;
        out << verb << ' ' << widgetPath(w).toStdString() << ' ' << fraction() << ' ' << fraction();
        return out.str();
    }

    // Each of the 29 entries is equally likely.
    std::string randomKey() {
        // The window's keys first, then what moves focus and edits.
        static const std::vector<std::string> keys = {
            "key equal", "key plus shift", "key minus", "key 0", "key f", "key F shift", "key c", "key C shift",
            "key e ctrl", "key o ctrl", "key c ctrl", "key v ctrl", "key Escape", "key space", "key Left", "key Right",
            "key Home", "key End", "key Tab", "key Tab shift", "key Return", "key Up", "key Down", "key BackSpace",
            "key Page_Up", "key Page_Down", "key a", "key 5", "key e ctrl shift"};
        return one(keys);
    }

    // Ordinary dialogs draw from the first three cases. File dialogs draw from all five, so typing
    // a name (case 3) and the default case only happen there.
    std::string dialogAction(QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        switch (pick(files ? 5 : 3)) {
        case 0: return "key Escape";
        case 1: return "key Return";
        case 2: {
            QWidget* w = someWidget(dialog);
            return w ? pointerAction("click", w) : std::string("key Tab");
        }
        case 3: {
            // A name typed into the file name field, often just a beginning so
            // that the completion popup shows, then Enter.
            const QString name = oneFile();
            // Half the time only the first half of the name, at least one character: "chelsea.png"
            // (11 characters) becomes "chels".
            const QString typed = chance(0.5) ? name.left(std::max<qsizetype>(1, name.size() / 2)) : name;
            return "type " + encoded(typed);
        }
        // Out names run from out-0.png to out-4.png, so saves in one run often land on the same
        // names.
        default: return files && chance(0.5) ? "type " + encoded(QStringLiteral("out-%1.png").arg(pick(5))) : "key Down";
        }
    }

    // When a popup or dialog is on top, 60% of actions go to it. Otherwise a roll of 0 to 99
    // chooses: pointer 38, keys 22, wheel 7, drag 8, drop 9, paste 4, theme 3, studio 4, resize 2,
    // wait 3.
    std::string randomAction() {
        QWidget* top = activeTop();
        if (top != &session_.window() && chance(0.6)) {
            // A combo box's open list is matched by its class name, as a string.
            if (qobject_cast<QMenu*>(top) || top->inherits("QComboBoxPrivateContainer")) {
                if (chance(0.3)) return "key Escape";
                if (chance(0.3)) return chance(0.5) ? "key Down" : "key Return";
                QWidget* w = someWidget(top);
                return w ? pointerAction("click", w) : std::string("key Escape");
            }
            return dialogAction(top);
        }
        const int roll = pick(100);
        if (roll < 38) {
            QWidget* w = someWidget(top);
            if (!w) return "key Escape";
            // 8% double clicks. Of the rest, 5% right clicks, and all others plain clicks.
            return pointerAction(chance(0.08) ? "dclick" : chance(0.05) ? "rclick" : "click", w);
        }
        if (roll < 60) return randomKey();
        if (roll < 67) {
            QWidget* w = chance(0.6) ? static_cast<QWidget*>(session_.window().view()) : someWidget(top);
            if (!w) return "key Escape";
            std::ostringstream out;
            // Between one and three notches, up or down with equal chance.
            out << pointerAction("wheel", w) << ' ' << (chance(0.5) ? 1 : -1) * (1 + pick(3));
            return out.str();
        }
        if (roll < 75) {
            QWidget* w = chance(0.5) ? static_cast<QWidget*>(session_.window().view()) : someWidget(top);
            if (!w) return "key Escape";
            std::ostringstream out;
            // The two fractions appended are where the drag ends, in the same widget.
            out << pointerAction("drag", w) << ' ' << fraction() << ' ' << fraction();
            return out.str();
        }
        if (roll < 84) {
            QString names = oneFile();
            // Now and then two files are joined by a comma, which drop splits again.
            if (chance(0.1)) names += QLatin1Char(',') + oneFile();
            return "drop " + names.toStdString();
        }
        if (roll < 88) return chance(0.5) ? "paste-file " + oneFile().toStdString()
                                          : "paste-picture " + std::to_string(1 + pick(300)) + " " + std::to_string(1 + pick(300));
        // A fixed path. If no widget has these names, usable returns null and the line does
        // nothing.
        if (roll < 91) return "click main/central/header/btn-theme-toggle 0.5 0.5";
        if (roll < 95) {
            // The studio: opened, then edited by the clicks, keys and drags that follow.
            return chance(0.5) ? "click main/central/header/btn-studio 0.5 0.5" : "type " + encoded(QString::number(pick(20)));
        }
        if (roll < 97) {
            // Sizes from 800 to 1499 wide and 600 to 999 high.
            const int w = 800 + pick(700), h = 600 + pick(400);
            return "resize " + std::to_string(w) + " " + std::to_string(h);
        }
        // A pause of 50 to 449 ms with no action.
        return "wait " + std::to_string(50 + pick(400));
    }

    // A reference: the session must outlive the monkey, as it does in run, where it is declared
    // first.
    DesktopSession& session_;
    QString data_;
    QStringList files_;
    // Choices also depend on which widgets are open at the moment, so a seed alone need not give
    // the same run again. The log is what replays exactly.
    std::mt19937_64 random_;
    Input input_;
    Clock::time_point deadline_;
    // Default-constructed, so it lies in the past and the first tick does not wait.
    Clock::time_point waitUntil_;
    bool finishing_ = false;
    int closeAttempts_ = 0;
    bool replaying_ = false;
    std::vector<std::string> script_;
    // Index of the next script line to perform in a replay.
    size_t next_ = 0;
};

int run(int argc, char** argv) {
    int seconds = 60;
    // Without --seed the seed comes from the wall clock and is printed, so the run can be
    // repeated.
    uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ULL;
    int hangMs = 5000;
    std::string logPath, replayPath;
    QString dataFrom = QStringLiteral(HALVEX_TEST_DATA_DIR);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given last reads an empty value, and atoi and strtoull turn that into 0.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--seconds") seconds = std::atoi(value), ++i;
        else if (a == "--seed") seed = std::strtoull(value, nullptr, 10), ++i;
        else if (a == "--log") logPath = value, ++i;
        else if (a == "--replay") replayPath = value, ++i;
        else if (a == "--hang-ms") hangMs = std::atoi(value), ++i;
        else if (a == "--data") dataFrom = QString::fromLocal8Bit(value), ++i;
        else {
            std::cerr << "usage: halvex_monkey [--seconds N] [--seed S] [--log FILE] [--replay FILE] [--hang-ms MS]\n";
            return 2;
        }
    }
    // Opened while the working folder is still the caller's, so a relative log path lands there.
    if (!logPath.empty()) gJournal.file = std::fopen(logPath.c_str(), "w");  // before the folder changes
    // Its own settings, log, downloads and working folder: nothing of the user's is touched.
    QTemporaryDir scratch;
    // The scratch folder and everything the run wrote are removed when scratch goes out of scope
    // at the end of run.
    if (!scratch.isValid()) return 2;
    qputenv("HALVEX_STATE_DIR", scratch.filePath(QStringLiteral("state")).toLocal8Bit());
    qputenv("HALVEX_CONFIG_DIR", scratch.filePath(QStringLiteral("config")).toLocal8Bit());
    // Set before QApplication exists, so Qt's standard locations already read the scratch folder.
    qputenv("HOME", scratch.path().toLocal8Bit());
    QDir().mkpath(scratch.filePath(QStringLiteral("out")));
    // Relative saves from the window end up in out.
    QDir::setCurrent(scratch.filePath(QStringLiteral("out")));

    // Constructed only after the environment is set, for the reason above.
    QApplication app(argc, argv);
    setApplicationIdentity();
    gJournal.seed = seed;

    std::vector<std::string> script;
    if (!replayPath.empty()) {
        std::ifstream in(replayPath);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') script.push_back(line);
        if (script.empty()) {
            std::cerr << "halvex_monkey: nothing to replay in " << replayPath << "\n";
            return 2;
        }
    }

    const QString data = scratch.filePath(QStringLiteral("data"));
    // Files are made before the session opens, so its file picker finds them at once.
    const QStringList files = makeFiles(dataFrom, data);
    int status = 0;
    {
        DesktopSession session(openPersistentSettings(scratch.filePath(QStringLiteral("config/settings.ini")).toStdString()));
        session.exporter().setDownloadFolder(scratch.filePath(QStringLiteral("downloads")).toStdString());
        // The file picker starts in the folder of copies, not in the scratch working folder.
        if (auto* picker = session.window().findChild<QFileDialog*>(QStringLiteral("file-input"))) picker->setDirectory(data);
        session.window().show();
        session.window().activateWindow();
        Monkey monkey(session, data, files, seed);
        std::cerr << "halvex_monkey: " << (replayPath.empty() ? "seed " + std::to_string(seed) : "replaying " + replayPath)
                  << ", input through " << (monkey.realInput() ? "the X server" : "Qt's windows") << "\n";
        // Built here on the window's thread, after the window is shown, so the watched thread is
        // the one that runs exec.
        Watchdog watchdog(&app, hangMs);
        if (replayPath.empty()) monkey.runFor(seconds);
        else monkey.replay(std::move(script));
        // Returns after finish calls quit, which gives status 0.
        status = QApplication::exec();
    }
    // Only reached when the watchdog did not end the process and nothing crashed.
    std::cerr << "halvex_monkey: " << gJournal.count << " actions, seed " << seed << ", no crash and no hang\n";
    if (gJournal.file) std::fclose(gJournal.file);
    return status;
}

}  // namespace
}  // namespace halvex::monkey

// All the work happens in run, inside the file's own namespace.
int main(int argc, char** argv) { return halvex::monkey::run(argc, argv); }
