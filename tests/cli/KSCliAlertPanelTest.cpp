#include "cli/KSCliAlertPanel.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
// The text the panel wrote, read back from a temporary stream.
struct Capture {
    std::FILE* file = std::tmpfile();
    ~Capture() { std::fclose(file); }
    QString text() const
    {
        std::fflush(file);
        std::rewind(file);
        QByteArray bytes;
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, qsizetype(n));
        return QString::fromUtf8(bytes);
    }
};
} // namespace

TEST(CliAlertPanelTest, QuestionsAreAnsweredFromTheFlag)
{
    struct Case {
        KSCliAlertPanel::Answer answer;
        QStringList buttons;
        int chosen;
        bool unanswered;
    };
    using A = KSCliAlertPanel::Answer;
    const QStringList chmod{QStringLiteral("Cancel"), QStringLiteral("Try Anyway")};
    const QStringList replace{QStringLiteral("Replace"), QStringLiteral("Skip"), QStringLiteral("Stop")};
    const QStringList neither{QStringLiteral("Merge"), QStringLiteral("Replace")};
    const Case cases[] = {
        {A::Yes, chmod, 1, false},   {A::No, chmod, 0, false},     {A::None, chmod, 0, true},
        {A::Yes, replace, 0, false}, {A::No, replace, 1, false},   {A::None, replace, 1, true},
        {A::No, neither, 0, true},   {A::Yes, neither, 0, false},
    };
    for (const Case& c : cases) {
        Capture capture;
        KSCliAlertPanel panel(c.answer, capture.file);
        EXPECT_EQ(panel.runAlert(QStringLiteral("Alert"), QStringLiteral("Really?"), c.buttons), c.chosen)
            << c.buttons.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(panel.unansweredQuestions().size(), c.unanswered ? 1 : 0) << c.buttons.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(capture.text().contains(QStringLiteral("Alert: Really?"))) << capture.text().toStdString();
    }
}

TEST(CliAlertPanelTest, NoticesAreWrittenAndNeedNoAnswer)
{
    Capture capture;
    KSCliAlertPanel panel(KSCliAlertPanel::Answer::None, capture.file);
    KSAlertPanel::install(&panel);
    EXPECT_EQ(KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("FTP protocol does not support linking")),
              QStringLiteral("OK"));
    KSAlertPanel::install(nullptr);
    EXPECT_TRUE(panel.unansweredQuestions().isEmpty());
    EXPECT_EQ(capture.text(), QStringLiteral("Alert: FTP protocol does not support linking\n"));
}
