// Reads arbitrary bytes as a shell host's answer to a command template, shaped through a field
// pattern that also comes from the input. The first byte picks the answer's shape (one field,
// an array of fields, a string), the second the field index (-1 to 4); the text up to the first
// line feed is the pattern ("header|format" gives a header too), the rest the answer. Whatever
// the bytes, shaping ends, a word field is one non-empty word without separators, a number
// field is finite, and an array of lines holds no line feed (unless the text held no line at all,
// which is then its only element).
#include "shell/CommandParser.h"
#include "shell/KSCommandTemplate.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "command answer invariant broken: %s\n", what);
        std::abort();
    }
}

// A word is scanned up to a separator; a literal of the pattern is split off at blanks, tabs
// and line feeds only, so a carriage return may stand in one the pattern itself holds.
void checkField(const QVariant& field, bool patternHasReturn)
{
    if (!field.isValid())
        return;
    switch (field.typeId()) {
    case QMetaType::Int:
        break;
    case QMetaType::Float:
        check(std::isfinite(field.toFloat()), "a number field that is not finite");
        break;
    case QMetaType::QString: {
        const QString word = field.toString();
        check(!word.isEmpty(), "an empty word field");
        for (const QChar c : word)
            check(!KSAnswerScanner::isSeparator(c) || (c == QLatin1Char('\r') && patternHasReturn),
                  "a word field holding a separator");
        break;
    }
    default:
        check(false, "a field of an unexpected type");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const shapes[] = {"field", "array", "string"};
    const char* shape = shapes[data[0] % 3];
    const int index = int(data[1] % 6) - 1;
    const QString rest = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const qsizetype lineEnd = rest.indexOf(QLatin1Char('\n'));
    const QString pattern = lineEnd < 0 ? rest : rest.left(lineEnd);
    const QString text = lineEnd < 0 ? QString() : rest.mid(lineEnd + 1);
    const qsizetype bar = pattern.indexOf(QLatin1Char('|'));

    QVariantMap dict{{QStringLiteral("command_format"), QStringLiteral("x\n")},
                     {QStringLiteral("result_object"), QString::fromLatin1(shape)},
                     {QStringLiteral("result_format"), bar < 0 ? pattern : pattern.mid(bar + 1)}};
    if (bar >= 0)
        dict.insert(QStringLiteral("result_header"), pattern.left(bar));
    if (index >= 0)
        dict.insert(QStringLiteral("result_index"), QString::number(index));
    const std::optional<KSCommandTemplate> command = KSCommandTemplate::fromDict(dict);
    check(command.has_value(), "a template with a command format was refused");

    QVariant answer;
    const int result = CommandParser::shapeAnswer(*command, text, QStringLiteral("\nKS_0123456789abcdef> "), &answer);
    check(result == CommandParser::Success || result == CommandParser::Failure, "a result that is neither");
    if (result != CommandParser::Success)
        return 0;
    if (answer.typeId() == QMetaType::QVariantList) {
        const QVariantList elements = answer.toList();
        // A text with no line in it at all (white space only) is its own single element.
        const bool wholeText = elements.size() == 1 && elements.first().toString() == text;
        for (const QVariant& element : elements) {
            if (index == -1 && command->shape() == KSCommandTemplate::Shape::Array)
                check(wholeText || !element.toString().contains(QLatin1Char('\n')), "a line holding a line feed");
            else
                checkField(element, pattern.contains(QLatin1Char('\r')));
        }
    } else if (command->shape() == KSCommandTemplate::Shape::Field && !command->resultFormat.isEmpty() && index >= 0) {
        checkField(answer, pattern.contains(QLatin1Char('\r')));
    }
    return 0;
}
