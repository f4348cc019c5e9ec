#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Turns a value into the OpenStep text form that KSPropertyListReader reads back as the same
// value (the rules are described with KSPropertyList). A value with no such form is refused
// with a message that names where in the value it stands.
class KSPropertyListWriter {
public:
    std::optional<QByteArray> write(const QVariant& value, QString* error);

    // Whether a text may be written without quotes and read back unchanged.
    static bool canBeBare(const QString& text);

private:
    bool writeValue(const QVariant& value, int depth);
    bool writeDictionary(const QVariantMap& entries, int depth);
    bool writeArray(const QVariantList& items, int depth);
    bool writeString(const QString& text);
    void writeData(const QByteArray& data);
    void newLine(int depth);
    bool refuse(const QString& reason);
    QString place() const;

    QString m_out;
    QStringList m_path; // the keys and item numbers leading to the value being written
    QString m_error;
};
