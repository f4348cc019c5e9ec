#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>

// The version number the project declares in its top CMakeLists.txt ("project(Kestrel
// VERSION x.y.z ...)"), read from there so that a test compares the program with the one
// definition, not with a copy of it. Empty when the line is missing.
inline QString ksProjectVersion()
{
    QFile file(QStringLiteral(KESTREL_TEST_SOURCE_DIR "/../../CMakeLists.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    static const QRegularExpression project(QStringLiteral(R"(project\(\s*Kestrel\s+VERSION\s+([0-9][0-9.]*))"));
    return project.match(QString::fromUtf8(file.readAll())).captured(1);
}
