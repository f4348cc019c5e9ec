#pragma once

#include <QString>
#include <QVariant>

// The answer of reading a property list. Either ok with the value, or not ok with a message
// that names the place (1-based line and column, counted in characters) and what was
// expected there. A failed read never carries a partial value.
struct KSPropertyListResult {
    bool ok = false;
    QVariant value;
    QString error;
    int line = 0;   // 0 when the failure has no place in the text (a file that cannot be opened)
    int column = 0;

    static KSPropertyListResult success(const QVariant& value)
    {
        KSPropertyListResult result;
        result.ok = true;
        result.value = value;
        return result;
    }

    static KSPropertyListResult failure(const QString& error, int line = 0, int column = 0)
    {
        KSPropertyListResult result;
        result.error = error;
        result.line = line;
        result.column = column;
        return result;
    }
};
