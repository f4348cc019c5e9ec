// The icon server: named pictures from the icon folder (the small variant at small sizes),
// drawn when there is no file, at their sizes; file types from the MIME database with every
// answer cached and unknown types never asked again; packages by the program's own list of
// extensions; icons of paths and applications.
#include "ui/KSIconServer.h"

#include "local/KSPackageExtensions.h"
#include "model/KSModelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Counts what the icon server asks the desktop; answers come from the real workspace
// unless a test scripts them.
struct CountingWorkspace {
    // The three counters rise on each question, whether the answer is scripted or real, so a test
    // can tell a cached answer from a new one.
    int registryQuestions = 0;
    int typeQuestions = 0;
    int pathQuestions = 0;
    // While one of these functions is empty, the real workspace answers. They are looked at on
    // each call, so a test may set or change them after install().
    std::function<bool(const QString&)> registered;
    std::function<QIcon(const QString&)> typeIcon;
    std::function<QIcon(const QString&)> pathIcon;

    KSIconServer::Workspace install()
    {
        // The default workspace is taken, not the one installed at the moment, so that questions
        // never run through the counters of an earlier object.
        const KSIconServer::Workspace real = KSIconServer::defaultWorkspace();
        KSIconServer::Workspace counting;
        // The hooks keep a pointer to this object, so it must not be copied or destroyed while the
        // server can still call them.
        counting.isRegistered = [this, real](const QString& extension) {
            ++registryQuestions;
            return registered ? registered(extension) : real.isRegistered(extension);
        };
        counting.iconForType = [this, real](const QString& extension) {
            ++typeQuestions;
            return typeIcon ? typeIcon(extension) : real.iconForType(extension);
        };
        counting.iconForPath = [this, real](const QString& path) {
            ++pathQuestions;
            return pathIcon ? pathIcon(path) : real.iconForPath(path);
        };
        KSIconServer::setWorkspace(counting);
        return counting;
    }
};

// The default size of 64 is larger than the 32 the tests set up, so an icon of 32 can only come
// from scaling.
QIcon solidIcon(const QColor& colour, int size = 64)
{
    QPixmap picture(size, size);
    picture.fill(colour);
    return QIcon(picture);
}

bool savePicture(const QString& path, const QColor& colour, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path);
}

QColor centreColour(const QPixmap& picture)
{
    // The centre is read because scaling can blend pixels at the edges. A null picture has no
    // pixel at (0, 0) and gives an invalid colour, so a comparison fails instead of crashing.
    const QImage image = picture.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool hasVisiblePixels(const QPixmap& picture)
{
    // The conversion gives every picture an alpha channel to test. A null picture has no rows, so
    // the answer is false.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

class KSIconServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_icons.isValid());
        // The folder is remembered before it is replaced, because it belongs to the whole program
        // and later tests need it back.
        m_oldFolder = KSIconServer::resourceDirectory();
        KSIconServer::setResourceDirectory(m_icons.path());
        // The set-up runs after the folder is changed, so pictures it makes come from the test's
        // folder, not the real one.
        KSIconServer::setupWithTypes(32);
    }
    void TearDown() override
    {
        // The workspace goes first. Hooks installed by a test point to a local object that is
        // already destroyed here, and the set-up below must not call them.
        KSIconServer::setWorkspace({});
        KSIconServer::setResourceDirectory(m_oldFolder);
        KSIconServer::setupWithTypes(32);
    }

    // Empty at the start of each test, so named pictures are drawn unless the test saves files
    // here. As a member it outlives TearDown(), and the folder is removed only once the server
    // points elsewhere.
    QTemporaryDir m_icons;
    QString m_oldFolder;
};

// --- Named pictures -------------------------------------------------------------------

TEST_F(KSIconServerTest, ThePictureFileWinsAndTheSmallVariantIsUsedUpToSize32)
{
    ASSERT_TRUE(savePicture(m_icons.filePath("folderimage32.png"), Qt::red, 32));
    ASSERT_TRUE(savePicture(m_icons.filePath("folderimage.png"), Qt::blue, 64));
    // There is no doc32.png, so the one file has to serve at every size, enlarged from 20 to 32 or
    // 48.
    ASSERT_TRUE(savePicture(m_icons.filePath("doc.png"), Qt::green, 20));
    struct Case {
        int size;
        const char* name;
        QColor colour;
    };
    // The colour tells which file was used: red is the small variant, for 24 and 32, and blue the
    // full one, for 48. None of the blue or green files has the size asked for, so the size check
    // covers scaling too.
    const Case cases[] = {
        {32, "folderimage", Qt::red}, {24, "folderimage", Qt::red}, {48, "folderimage", Qt::blue},
        {32, "doc", Qt::green},       {48, "doc", Qt::green},
    };
    for (const Case& c : cases) {
        // The files were written after SetUp() had run, so the server is set up again at each size
        // before it is asked.
        KSIconServer::setupWithTypes(c.size);
        const QPixmap picture = KSIconServer::namedPixmap(QString::fromUtf8(c.name));
        EXPECT_EQ(picture.size(), QSize(c.size, c.size)) << c.name << " " << c.size;
        EXPECT_EQ(centreColour(picture), c.colour) << c.name << " " << c.size;
    }
}

TEST_F(KSIconServerTest, EveryNamedPictureExistsAtTheSizeItsNameAsksFor)
{
    for (int size : {32, 48}) {
        KSIconServer::setupWithTypes(size);
        for (const QString& name : KSIconServer::namedImageNames()) {
            const QPixmap picture = KSIconServer::namedPixmap(name);
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            EXPECT_EQ(picture.size(), KSIconServer::sizeForNamedImage(name)) << name.toStdString();
            EXPECT_TRUE(hasVisiblePixels(picture)) << name.toStdString();
        }
        // The highlight grows with the icon size but is always larger: 50 by 36 at 32, and 66 by
        // 52 at 48.
        EXPECT_EQ(KSIconServer::sizeForNamedImage("hilite"), QSize(size + 18, size + 4));
        EXPECT_EQ(KSIconServer::sizeForNamedImage("winchester"), QSize(size, size));
        EXPECT_EQ(KSIconServer::sizeForNamedImage("check"), QSize(16, 16)) << "a mark keeps its own size";
    }
    // The total of 74 must be changed along with the list whenever a name is added or removed.
    EXPECT_EQ(KSIconServer::namedImageNames().size(), 69 + 5);
    // An unknown name gives a null picture. No substitute is drawn, so a misspelt name can be
    // noticed.
    EXPECT_TRUE(KSIconServer::namedImage("no such picture").isNull());
}

TEST_F(KSIconServerTest, TheKillButtonsFourFramesDifferFromEachOther)
{
    QList<QImage> frames;
    for (int frame = 1; frame <= 4; ++frame)
        frames.append(KSIconServer::namedPixmap(QStringLiteral("Kill_%1").arg(frame)).toImage());
    // The inner loop starts after a, so each of the six pairs is compared once and no frame with
    // itself.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_NE(frames[a], frames[b]) << "Kill_" << a + 1 << " and Kill_" << b + 1;
    // The loading animation likewise.
    EXPECT_NE(KSIconServer::namedPixmap("loadDir1").toImage(), KSIconServer::namedPixmap("loadDir2").toImage());
}

// --- File types -----------------------------------------------------------------------

TEST_F(KSIconServerTest, AnExtensionTheDesktopDoesNotKnowIsNeverAskedAboutAgain)
{
    CountingWorkspace desktop;
    desktop.install();
    EXPECT_TRUE(KSIconServer::imageForExtension("zzqqxv").isNull());
    EXPECT_TRUE(KSIconServer::imageForExtension("zzqqxv").isNull());
    // The first call asked and was refused, and the second was answered from the cache. Since the
    // type was not registered, its picture was not asked for either.
    EXPECT_EQ(desktop.registryQuestions, 1);
    EXPECT_EQ(desktop.typeQuestions, 0);

    // A known type without a picture is marked the same way.
    desktop.registered = [](const QString&) { return true; };
    desktop.typeIcon = [](const QString&) { return QIcon(); };
    EXPECT_TRUE(KSIconServer::imageForExtension("blank").isNull());
    EXPECT_TRUE(KSIconServer::imageForExtension("blank").isNull());
    EXPECT_EQ(desktop.typeQuestions, 1);

    // A known type with a picture gets it at the icon size, once.
    desktop.typeIcon = [](const QString&) { return solidIcon(Qt::magenta, 128); };
    const QIcon icon = KSIconServer::imageForExtension("pic");
    ASSERT_FALSE(icon.isNull());
    // Only the scaled copy is kept: the 128 pixel original is not among the sizes.
    EXPECT_EQ(icon.availableSizes(), QList<QSize>({QSize(32, 32)}));
    EXPECT_EQ(centreColour(icon.pixmap(32)), QColor(Qt::magenta));
    KSIconServer::imageForExtension("pic");
    // One question for "blank" and one for "pic". The second call for "pic" adds none.
    EXPECT_EQ(desktop.typeQuestions, 2);
    EXPECT_TRUE(KSIconServer::imageForExtension("").isNull());
}

TEST_F(KSIconServerTest, AnEmptyRecordAsksTheDesktopAndFallsBackToTheUnknownPicture)
{
    CountingWorkspace desktop;
    desktop.install();
    desktop.typeIcon = [](const QString&) { return QIcon(); };
    KSLogCapture log(0);
    // A null icon still makes a record for the extension. That sets it apart from the unknown
    // extension in the test before, which is refused at the registry and yields a null icon, not
    // the unknown picture.
    KSIconServer::addImage(QIcon(), "odd");
    const QIcon icon = KSIconServer::imageForExtension("odd");
    EXPECT_EQ(desktop.registryQuestions, 0) << "a record made by hand skips the registry test";
    EXPECT_EQ(desktop.typeQuestions, 1);
    EXPECT_EQ(log.count("Could not find image for extension:odd"), 1);
    EXPECT_EQ(icon.pixmap(32).toImage(), KSIconServer::namedPixmap("defaultUnknownIcon").toImage());

    // A picture given for an extension is answered without asking.
    KSIconServer::addImage(solidIcon(Qt::cyan, 32), "mine");
    EXPECT_EQ(centreColour(KSIconServer::imageForExtension("mine").pixmap(32)), QColor(Qt::cyan));
    EXPECT_EQ(desktop.typeQuestions, 1);
    // The set-up gave "app" the application picture.
    EXPECT_EQ(KSIconServer::imageForExtension("app").pixmap(32).toImage(),
              KSIconServer::namedPixmap("nextapp").toImage());
}

TEST_F(KSIconServerTest, TheMimeDatabaseDecidesWhichTypesAreKnown)
{
    const KSIconServer::Workspace desktop = KSIconServer::defaultWorkspace();
    // These answers come from the real database, so they rely on it knowing txt and jpg.
    EXPECT_TRUE(desktop.isRegistered("txt"));
    EXPECT_TRUE(desktop.isRegistered("jpg"));
    EXPECT_FALSE(desktop.isRegistered("zzqqxv"));
    EXPECT_FALSE(desktop.isRegistered(""));
}

TEST_F(KSIconServerTest, PackagesAreTheProgramsOwnExtensionsNotTheDesktopsTypes)
{
    CountingWorkspace desktop;
    desktop.install();
    struct Case {
        const char* extension;
        bool known;
    };
    // "APP" shows that case does not matter, and "a/b" that text with a path separator is no
    // extension. jpg and txt are ordinary types but not packages.
    const Case cases[] = {
        {"app", true}, {"APP", true}, {"rtfd", true}, {"bundle", true},
        {"jpg", false}, {"txt", false}, {"", false}, {"a/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSIconServer::isKnownExtension(QString::fromUtf8(c.extension)), c.known) << c.extension;
    EXPECT_EQ(desktop.registryQuestions + desktop.typeQuestions, 0) << "the desktop is not asked";

    // A replaced package test is followed.
    KSPackageExtensions::setTest([](const QString& extension) { return extension == "kbox"; });
    EXPECT_TRUE(KSIconServer::isKnownExtension("kbox"));
    // The new test replaces the built-in list and does not add to it, so even "app" is refused.
    EXPECT_FALSE(KSIconServer::isKnownExtension("app"));
    // An empty function brings the program's own list back. TearDown() does not do this, so
    // without this line the following tests would run with the replaced test.
    KSPackageExtensions::setTest({});
    EXPECT_TRUE(KSIconServer::isKnownExtension("app"));
}

// --- Paths and applications -----------------------------------------------------------

TEST_F(KSIconServerTest, AFolderLooksLikeAPackageOnlyWithAPackageExtension)
{
    QTemporaryDir tree;
    ASSERT_TRUE(QDir(tree.path()).mkpath("Notes.rtfd"));
    // A folder whose extension names an ordinary file type, which must not be enough to make it
    // look like a package.
    ASSERT_TRUE(QDir(tree.path()).mkpath("photos.jpg"));
    QFile file(tree.filePath("letter.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QImage package = KSIconServer::namedPixmap("package").toImage();

    const QIcon notes = KSIconServer::imageForPath(tree.filePath("Notes.rtfd"));
    ASSERT_FALSE(notes.isNull());
    EXPECT_EQ(notes.pixmap(32).toImage(), package);
    const QIcon photos = KSIconServer::imageForPath(tree.filePath("photos.jpg"));
    ASSERT_FALSE(photos.isNull());
    // The picture of a plain folder is up to the desktop, so the test can say only that there is
    // one and that it is not the package.
    EXPECT_NE(photos.pixmap(32).toImage(), package);
    const QIcon letter = KSIconServer::imageForPath(tree.filePath("letter.txt"));
    ASSERT_FALSE(letter.isNull());
    EXPECT_EQ(letter.availableSizes(), QList<QSize>({QSize(32, 32)}));

    EXPECT_TRUE(KSIconServer::imageForPath(tree.filePath("missing")).isNull());
    EXPECT_TRUE(KSIconServer::imageForPath(QString()).isNull());
}

TEST_F(KSIconServerTest, WithoutADesktopPictureAPathGetsTheProgramsOwn)
{
    CountingWorkspace desktop;
    desktop.install();
    desktop.pathIcon = [](const QString&) { return QIcon(); };
    // With no picture for the path and no registered type, only the program's own pictures are
    // left to choose from.
    desktop.registered = [](const QString&) { return false; };
    QTemporaryDir tree;
    ASSERT_TRUE(QDir(tree.path()).mkpath("sub"));
    QFile file(tree.filePath("data.zzqqxv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(KSIconServer::imageForPath(tree.filePath("sub")).pixmap(32).toImage(),
              KSIconServer::namedPixmap("folderimage").toImage());
    EXPECT_EQ(KSIconServer::imageForPath(tree.filePath("data.zzqqxv")).pixmap(32).toImage(),
              KSIconServer::defaultDocumentImage().pixmap(32).toImage());
    // One question for the folder and one for the file: the desktop is asked before the fallback
    // is taken.
    EXPECT_EQ(desktop.pathQuestions, 2);
}

TEST_F(KSIconServerTest, AnApplicationWithoutADirectoryIsNotCachedAndOneWithoutAProgramGetsTheDefault)
{
    CountingWorkspace desktop;
    desktop.install();
    desktop.pathIcon = [](const QString&) { return solidIcon(Qt::yellow); };
    QTemporaryDir programs;
    QFile tool(programs.filePath("tool"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.close();

    // Without a directory there is nowhere to look. Had this null answer been cached under "tool",
    // the next call would return it instead of finding the file.
    EXPECT_TRUE(KSIconServer::imageForApp("tool.exe", QString()).isNull());
    // The file on disk is called "tool", so the extension of "tool.exe" is dropped before the
    // program is looked for.
    const QIcon found = KSIconServer::imageForApp("tool.exe", programs.path());
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(centreColour(found.pixmap(32)), QColor(Qt::yellow));
    EXPECT_EQ(desktop.pathQuestions, 1);
    // Cached by the name without its extension, even where no directory is given.
    EXPECT_EQ(centreColour(KSIconServer::imageForApp("tool", QString()).pixmap(32)), QColor(Qt::yellow));
    EXPECT_EQ(desktop.pathQuestions, 1);

    KSLogCapture log(0);
    // No file called "ghost" was made, so the search fails, is logged under the shortened name,
    // and gives the application picture.
    const QIcon ghost = KSIconServer::imageForApp("ghost.app", programs.path());
    EXPECT_EQ(log.count("Could not find image for ghost"), 1);
    EXPECT_EQ(ghost.pixmap(32).toImage(), KSIconServer::namedPixmap("nextapp").toImage());
}

} // namespace

namespace {

// A sheet of every named picture, for looking at them.
TEST_F(KSIconServerTest, ASheetOfEveryNamedPictureIsSavedForReview)
{
    KSIconServer::setupWithTypes(32);
    const QStringList names = KSIconServer::namedImageNames();
    constexpr int Columns = 10;
    constexpr int Cell = 56;
    // Rounds up so that a last, partly filled row still gets space: 74 names give (74 + 9) / 10 =
    // 8 rows, a sheet of 560 by 448.
    const int rows = int((names.size() + Columns - 1) / Columns);
    QPixmap sheet(Columns * Cell, rows * Cell);
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(8);
    painter.setFont(font);
    for (int index = 0; index < names.size(); ++index) {
        const QPixmap picture = KSIconServer::namedPixmap(names[index]);
        ASSERT_FALSE(picture.isNull()) << names[index].toStdString();
        // Cells fill row by row: index 23 lands in column 3 of row 2, at (168, 112).
        const QPoint cell((index % Columns) * Cell, (index / Columns) * Cell);
        // A picture gets at most 52 by 40 pixels. Starting 2 below the top of the cell it ends by
        // 42, which is where the caption begins. The 50 by 36 highlight fits unscaled.
        const QSize shown = picture.size().boundedTo(QSize(Cell - 4, Cell - 16));
        painter.drawPixmap(QRect(cell + QPoint((Cell - shown.width()) / 2, 2), shown), picture);
        painter.drawText(QRect(cell.x(), cell.y() + Cell - 14, Cell, 12), Qt::AlignCenter, names[index]);
    }
    // Painting has to be finished before the sheet is saved.
    painter.end();
    // save() does not create missing folders, so the target folder is made first.
    QDir().mkpath(QStringLiteral(KESTREL_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet.save(QStringLiteral(KESTREL_SCREENSHOT_DIR "/named-pictures.png")));
}

} // namespace
