#pragma once

#include "util/KSPropertyListResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Parses one property list in the OpenStep text format (the grammar is described with
// KSPropertyList). The parser works on the UTF-8 bytes: every character with a meaning in
// the syntax is ASCII, and the text was checked to be valid UTF-8 before parsing starts.
// It stops at the first fault and remembers its byte offset; the line and column are
// worked out from that offset only when a fault is reported.
class KSPropertyListReader {
public:
    explicit KSPropertyListReader(const QByteArray& utf8);
    KSPropertyListResult read();

private:
    bool parseTopLevel(QVariant& out);
    bool parseValue(QVariant& out, int depth, const QString& expected);
    bool parseDictionaryBody(QVariantMap& out, int depth, bool braced);
    bool parseArray(QVariantList& out, int depth);
    bool parseKey(QString& out, const QVariantMap& existing, bool braced);
    bool parseQuotedString(QString& out);
    bool parseEscape(QString& out, qsizetype quoteStart);
    bool parseUnicodeEscape(QString& out, qsizetype quoteStart);
    bool parseBareString(QString& out);
    bool parseData(QByteArray& out);
    bool skipSpaceAndComments();
    bool enter(int depth, qsizetype opening);

    bool atEnd() const { return m_pos >= m_text.size(); }
    char current() const { return atEnd() ? '\0' : m_text.at(m_pos); }
    char peek(qsizetype ahead) const;
    bool startsString() const;
    QString found() const;

    bool fail(qsizetype offset, const QString& message);
    void placeOf(qsizetype offset, int& line, int& column) const;
    qsizetype firstInvalidUtf8() const;

    QByteArray m_text;
    qsizetype m_start = 0; // after a byte-order mark
    qsizetype m_pos = 0;
    qsizetype m_errorOffset = -1;
    QString m_error;
};
