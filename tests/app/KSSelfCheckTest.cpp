/*
 * Runs the self-check inside the test process and looks in its report for the resources, the home
 * directory and the help page found.
 */
#include "app/KSSelfCheck.h"

#include <gtest/gtest.h>

TEST(KSSelfCheck, PassesInTheSourceTreeAndReportsEachCheck)
{
    QString report;
    EXPECT_TRUE(KSSelfCheck::run(&report));
    EXPECT_TRUE(report.contains(QStringLiteral("resources: ok")));
    EXPECT_TRUE(report.contains(QStringLiteral("home directory: ok")));
    EXPECT_TRUE(report.contains(QStringLiteral("help pages: ok (" KESTREL_RESOURCE_DIR "/HTMLDocs/SecureShell.html)")))
        << report.toStdString();
}
