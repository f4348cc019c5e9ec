// The layers of the source tree: a folder includes its own headers and those of the layers
// below it, never one above or beside it, and nothing below the windows includes Qt Widgets.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kSourceDir = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/../../src");

// util <- model <- engine <- local, net <- ftp, shell <- docs <- ui <- app. The command-line
// front end stands beside the windows: it builds on the back-ends and knows no window.
const QHash<QString, int>& layerRanks()
{
    static const QHash<QString, int> ranks{
        {QStringLiteral("util"), 0}, {QStringLiteral("model"), 1}, {QStringLiteral("engine"), 2},
        {QStringLiteral("local"), 3}, {QStringLiteral("net"), 3},   {QStringLiteral("ftp"), 4},
        {QStringLiteral("shell"), 4}, {QStringLiteral("docs"), 5},  {QStringLiteral("cli"), 6},
        {QStringLiteral("ui"), 6},    {QStringLiteral("app"), 7},
    };
    return ranks;
}

// The model and the engine build into one library: the model's process registry default is
// the engine's registry, made in this one source file.
bool isTheSharedLibrarysOneUpwardInclude(const QString& file, const QString& included)
{
    return file == QStringLiteral("model/KSProcessPanelInterface.cpp")
           && included == QStringLiteral("engine/KSProcessPanelManager.h");
}

struct Include {
    QString file;     // relative to src/
    QString included; // as written: "folder/Name.h" or <Header>
    int line;
};

QList<Include> includesOfTheTree()
{
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    QList<Include> found;
    QDirIterator it(kSourceDir, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    const QDir root(kSourceDir);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        int number = 0;
        while (!file.atEnd()) {
            const QString text = QString::fromUtf8(file.readLine());
            ++number;
            const QRegularExpressionMatch match = include.match(text);
            if (match.hasMatch())
                found.append({root.relativeFilePath(path),
                              match.captured(1) == QStringLiteral("<") ? QStringLiteral("<%1>").arg(match.captured(2))
                                                                       : match.captured(2),
                              number});
        }
    }
    return found;
}

QString where(const Include& include)
{
    return QStringLiteral("%1:%2 includes %3").arg(include.file, QString::number(include.line), include.included);
}

TEST(KSLayeringTest, EveryFolderIncludesOnlyItselfAndTheLayersBelow)
{
    const QList<Include> includes = includesOfTheTree();
    ASSERT_FALSE(includes.isEmpty()) << kSourceDir.toStdString();
    QStringList wrong;
    for (const Include& include : includes) {
        const QString folder = include.file.section(QLatin1Char('/'), 0, 0);
        ASSERT_TRUE(layerRanks().contains(folder)) << "a folder of no known layer: " << folder.toStdString();
        if (include.included.startsWith(QLatin1Char('<')) || !include.included.contains(QLatin1Char('/')))
            continue;
        const QString target = include.included.section(QLatin1Char('/'), 0, 0);
        if (target == folder || isTheSharedLibrarysOneUpwardInclude(include.file, include.included))
            continue;
        if (!layerRanks().contains(target) || layerRanks().value(target) >= layerRanks().value(folder))
            wrong.append(where(include));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
}

TEST(KSLayeringTest, NothingBelowTheWindowsIncludesQtWidgets)
{
    // The module's headers as Qt installs them: <QtWidgets/...> and each class header.
    const QStringList classHeaders =
        QDir(QStringLiteral(KESTREL_QT_WIDGETS_INCLUDE_DIR)).entryList({QStringLiteral("Q*")}, QDir::Files);
    ASSERT_TRUE(classHeaders.contains(QStringLiteral("QWidget"))) << KESTREL_QT_WIDGETS_INCLUDE_DIR;
    QStringList wrong;
    for (const Include& include : includesOfTheTree()) {
        const QString folder = include.file.section(QLatin1Char('/'), 0, 0);
        if (folder == QStringLiteral("ui") || folder == QStringLiteral("app"))
            continue;
        const QString header = include.included.mid(1).chopped(1);
        if (include.included.startsWith(QLatin1Char('<'))
            && (header.startsWith(QStringLiteral("QtWidgets")) || classHeaders.contains(header)))
            wrong.append(where(include));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
}

} // namespace
