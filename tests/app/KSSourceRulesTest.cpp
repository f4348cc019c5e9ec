// Rules of the code that a compiler does not check, read from the sources themselves.
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The places "file:line" where one QString::arg call's result gets another arg call: the
// second call substitutes into the text the first produced, so an argument that holds "%1"
// (a folder's name, a server's reply) is replaced in turn. A message takes all its arguments
// in one call. String and character literals are skipped when the parentheses are matched.
QStringList chainedArgCalls(const QString& path, const QByteArray& text)
{
    QStringList found;
    static const QByteArray call = QByteArrayLiteral(".arg(");
    for (qsizetype at = text.indexOf(call); at >= 0; at = text.indexOf(call, at + 1)) {
        qsizetype i = at + call.size();
        int depth = 1;
        char quote = 0;
        for (; i < text.size() && depth > 0; ++i) {
            const char c = text.at(i);
            if (quote) {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        }
        while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t' || text.at(i) == '\r' || text.at(i) == '\n'))
            ++i;
        if (text.mid(i, call.size()) == call)
            found.append(QStringLiteral("%1:%2").arg(path, QString::number(text.left(at).count('\n') + 1)));
    }
    return found;
}

TEST(KSSourceRulesTest, EveryArgCallTakesAllItsArgumentsAtOnce)
{
    // The rule's own reader finds a chain, over lines and through literals with parentheses.
    EXPECT_EQ(chainedArgCalls(QStringLiteral("t"), "s = QStringLiteral(\"%1 (%2)\").arg(f(\")\"))\n    .arg(n);"),
              QStringList{QStringLiteral("t:1")});
    EXPECT_TRUE(chainedArgCalls(QStringLiteral("t"), "s = QStringLiteral(\"%1 %2\").arg(a, b); t.arg(c);").isEmpty());

    QStringList wrong;
    bool readTheTree = false;
    for (const char* folder : {"src", "tests", "bench", "fuzz"}) {
        QDirIterator it(QStringLiteral(KESTREL_TEST_SOURCE_DIR "/../../") + QLatin1String(folder),
                        {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly) || file.fileName().endsWith(QStringLiteral("KSSourceRulesTest.cpp")))
                continue;
            const QString name = file.fileName().section(QStringLiteral("/../../"), 1);
            readTheTree = readTheTree || name == QStringLiteral("src/util/KSLog.cpp");
            wrong += chainedArgCalls(name, file.readAll());
        }
    }
    EXPECT_TRUE(readTheTree);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
}

} // namespace
