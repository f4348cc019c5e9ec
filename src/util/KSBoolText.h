#pragma once

#include <QString>
#include <QVariant>

// Stored flags (document keys, defaults, template flags) are texts: true when the text
// begins with "a", "A", "1", "t", "T", "y" or "Y"; a missing value is false. Flags are
// written "YES" / "NO".
class KSBoolText {
public:
    static bool isTrue(const QString& text);
    // The rule above on the value's text form; a missing or non-text value is false.
    static bool isTrue(const QVariant& value);
    static QString text(bool flag);
};
