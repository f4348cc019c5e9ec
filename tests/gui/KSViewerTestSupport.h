#pragma once

// Viewer windows over a real temporary folder tree on the local disks, driven as a person
// drives them: clicks on rows, keys to the focused column, window resizes. Screenshots of the
// states worth looking at go to KESTREL_SCREENSHOT_DIR.

#include "KSEventLoop.h"
#include "local/KSDocumentOpener.h"
#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSFileRep.h"
#include "ui/KSBrowserMatrix.h"
#include "ui/KSBrowserView.h"
#include "ui/KSDirectoryModel.h"
#include "ui/KSDisplayManager.h"
#include "ui/KSViewerWindow.h"
#include "util/KSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

// Remembers what would have been handed to the desktop, and opens nothing.
class KSRecordingOpener final : public KSDocumentOpener {
public:
    KSRecordingOpener() { KSDocumentOpener::install(this); }
    ~KSRecordingOpener() override { KSDocumentOpener::install(nullptr); }
    bool openPath(const QByteArray& path) override
    {
        opened.append(QString::fromUtf8(path));
        return true;
    }
    bool openPathWith(const QString&, const QByteArray& path) override { return openPath(path); }
    bool launchProgram(const QByteArray& path) override { return openPath(path); }
    QStringList opened;
};

inline void ksTouch(const QString& path, qint64 size = 0, qint64 modified = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    if (size > 0)
        file.write(QByteArray(int(size), 'x'));
    file.close();
    if (modified > 0) {
        const struct timeval times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
}

class KSViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt paints large areas in parallel on the global thread pool. One pooled thread is
        // enough for the tests and keeps Qt's pooled threads from racing with each other in
        // the thread-sanitizer build, which cannot see Qt's own locks.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        KSUserDefaults::standardUserDefaults().registerDefaults({
            {QStringLiteral("KSBrowserColumnWidth"), QStringLiteral("180")},
            {QStringLiteral("KSNumVisibleCols"), QStringLiteral("3")},
            {QStringLiteral("DefaultSortTag"), QStringLiteral("0")},
            {QStringLiteral("KSReturnOpensFiles"), QStringLiteral("NO")},
            {QStringLiteral("KSCompressedExtensions"), QStringLiteral("Z,gz")},
        });
        ASSERT_TRUE(m_dir.isValid());
        root = QDir(m_dir.path()).canonicalPath();
        fs = std::make_shared<KSLocalFileSystemRep>();
        fs->setMountTableSource(
            [] { return KSMountEntryList{{QStringLiteral("/dev/vda"), QStringLiteral("/"), QStringLiteral("ext4")}}; });
        fs->setRemovableProbe([](const QString&) { return false; });
        QString message;
        ASSERT_EQ(fs->loadHomeDirectory(message), 1);
    }

    void TearDown() override
    {
        KSBrowserMatrix::setClock(nullptr);
        // A file system is let go only when its operations have ended (as closing waits for
        // them); the file system owns its viewers, and their windows go with them.
        EXPECT_TRUE(ksSpinUntil([this] { return fs->numOps() == 0; }, 20000));
        fs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QString path(const QString& name) const { return root + QLatin1Char('/') + name; }
    void mkdir(const QString& name) { ASSERT_TRUE(QDir().mkpath(path(name))) << name.toStdString(); }
    KSFileRepPtr dirRep(const QString& name = QString())
    {
        return fs->directoryForPath(name.isEmpty() ? root : path(name));
    }

    // A viewer rooted at the temporary folder, showing rep (the folder itself by default).
    std::shared_ptr<KSDisplayManager> openViewer(const KSFileRepPtr& show = nullptr)
    {
        const KSFileRepPtr top = dirRep();
        auto viewer = KSDisplayManager::getNewViewerRootedAt(top, fs.get(), nullptr, 2, show ? show : top);
        EXPECT_TRUE(viewer);
        if (viewer) {
            KSDisplayManager::setCurrentViewer(viewer.get());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer->window()));
            settle();
        }
        return viewer;
    }

    static void settle()
    {
        // Queued calls (focus, width snapping) run on the main loop.
        ksSpinFor(150);
    }

    static KSBrowserMatrix* column(KSDisplayManager& viewer, int c) { return viewer.browserView()->matrixAt(c); }

    static QStringList names(KSBrowserMatrix* matrix)
    {
        QStringList list;
        for (const KSFileRepPtr& rep : matrix->directoryModel()->reps())
            list.append(rep->filename());
        return list;
    }

    static int rowNamed(KSBrowserMatrix* matrix, const QString& name)
    {
        const KSFileRepList& reps = matrix->directoryModel()->reps();
        for (int row = 0; row < reps.size(); ++row)
            if (reps.at(row)->filename() == name)
                return row;
        return -1;
    }

    // A click on the row of the name, as the mouse makes it.
    static void clickName(KSBrowserMatrix* matrix, const QString& name,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const int row = rowNamed(matrix, name);
        ASSERT_GE(row, 0) << name.toStdString();
        const QModelIndex index = matrix->directoryModel()->index(row);
        matrix->scrollTo(index);
        const QPoint point = matrix->visualRect(index).center();
        QTest::mouseClick(matrix->viewport(), Qt::LeftButton, modifiers, point);
        QCoreApplication::processEvents();
    }

    static void doubleClickName(KSBrowserMatrix* matrix, const QString& name)
    {
        const int row = rowNamed(matrix, name);
        ASSERT_GE(row, 0) << name.toStdString();
        const QPoint point = matrix->visualRect(matrix->directoryModel()->index(row)).center();
        QTest::mouseClick(matrix->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(matrix->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCoreApplication::processEvents();
    }

    // A key pressed and released; autoRepeat marks the events a held key repeats.
    static void key(QWidget* widget, int keyCode, const QString& text = QString(), bool autoRepeat = false,
                    bool release = true)
    {
        QKeyEvent press(QEvent::KeyPress, keyCode, Qt::NoModifier, text, autoRepeat);
        QApplication::sendEvent(widget, &press);
        if (release) {
            QKeyEvent up(QEvent::KeyRelease, keyCode, Qt::NoModifier, text, autoRepeat);
            QApplication::sendEvent(widget, &up);
        }
    }

    static void typeText(QWidget* widget, const QString& text)
    {
        for (const QChar c : text)
            key(widget, QKeySequence(QString(c)).isEmpty() ? 0 : QKeySequence(QString(c))[0].key(), QString(c));
        // The search runs 10 ms after the last key.
        ksSpinFor(50);
    }

    static void screenshot(KSDisplayManager& viewer, const QString& name)
    {
        QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
        viewer.window()->grab().save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/%1.png").arg(name));
    }

    QTemporaryDir m_dir;
    QString root;
    std::shared_ptr<KSLocalFileSystemRep> fs;
};
