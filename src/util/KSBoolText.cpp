#include "util/KSBoolText.h"

bool KSBoolText::isTrue(const QString& text)
{
    if (text.isEmpty())
        return false;
    switch (text.at(0).unicode()) {
    case 'a': case 'A': case '1': case 't': case 'T': case 'y': case 'Y':
        return true;
    default:
        return false;
    }
}

bool KSBoolText::isTrue(const QVariant& value)
{
    // Property lists hold texts; numbers and booleans that reach here take the same rule
    // through their text form (1 → "1", true → "true").
    if (!value.isValid() || !value.canConvert<QString>())
        return false;
    return isTrue(value.toString());
}

QString KSBoolText::text(bool flag) { return flag ? QStringLiteral("YES") : QStringLiteral("NO"); }
