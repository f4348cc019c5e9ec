/*
 * Decides from a directory's name whether it is a package: the text after the last dot goes to the
 * installed test or, without one, to the built-in list. The test sits behind one lock, so it can
 * be replaced while another thread asks.
 */
#include "local/KSPackageExtensions.h"

#include <mutex>

namespace {

// Directory reads may run on a worker while the user interface installs its test.
std::mutex& testLock()
{
    static std::mutex lock;
    return lock;
}

KSPackageExtensions::Test& installedTest()
{
    static KSPackageExtensions::Test test;
    return test;
}

bool isListed(const QString& extension)
{
    return KSPackageExtensions::defaultExtensions().contains(extension, Qt::CaseInsensitive);
}

} // namespace

const QStringList& KSPackageExtensions::defaultExtensions()
{
    static const QStringList list{
        QStringLiteral("app"),  QStringLiteral("bundle"), QStringLiteral("framework"), QStringLiteral("plugin"),
        QStringLiteral("pkg"),  QStringLiteral("mpkg"),   QStringLiteral("rtfd"),
    };
    return list;
}

QString KSPackageExtensions::extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // One comparison covers no dot (-1) and a leading dot (0). "a.tar.gz" gives "gz".
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

bool KSPackageExtensions::isPackageName(const QString& name)
{
    const QString extension = extensionOf(name);
    if (extension.isEmpty())
        return false;
    Test test;
    {
        std::lock_guard<std::mutex> guard(testLock());
        // The test is copied under the lock and called after its release, so a test that itself
        // calls setTest() does not deadlock.
        test = installedTest();
    }
    return test ? test(extension) : isListed(extension);
}

void KSPackageExtensions::setTest(Test test)
{
    std::lock_guard<std::mutex> guard(testLock());
    installedTest() = std::move(test);
}
