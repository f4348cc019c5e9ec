// Names between the host's character encoding and ours.
#include "model/KSFileSystemRep.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"

// Converts text between QString and the bytes of the host's encoding, which setCharacterEncoding
// chooses and the conversions read from m_characterEncoding. Each direction has a lossy form that
// returns its result directly and a strict form that returns false when the conversion fails.
// externalStringFor builds on the encoding side in both forms and reads the bytes back as local
// text.
void KSFileSystemRep::setCharacterEncoding(unsigned encoding)
{
    // Only a non-zero unsupported value is logged; an unsupported 0 falls back to the default
    // silently.
    if (encoding != 0 && !KSCharacterEncoding::isSupported(encoding))
        KSLog::error("KSFileSystemRep", "characterEncoding",
                     QStringLiteral("Encoding %1 is not supported; using %2 for %3")
                         .arg(QString::number(encoding), KSCharacterEncoding::displayName(KSCharacterEncoding::Default),
                              remoteHostName()));
    m_characterEncoding =
        KSCharacterEncoding::isSupported(encoding) ? encoding : unsigned(KSCharacterEncoding::Default);
}

QByteArray KSFileSystemRep::convertStringToExternalEncoding(const QString& text) const
{
    return KSCharacterEncoding::encodeLossy(text, m_characterEncoding);
}

bool KSFileSystemRep::convertStringToExternalEncoding(const QString& text, QByteArray* bytes, QString* error) const
{
    return KSCharacterEncoding::encode(text, m_characterEncoding, bytes, error);
}

QString KSFileSystemRep::convertStringFromExternalEncodingCString(const char* bytes, qsizetype length) const
{
    // A negative length must not reach QByteArray, which would take the bytes as null-terminated
    // and measure them itself.
    if (!bytes || length <= 0)
        return QString();
    return KSCharacterEncoding::decodeLossy(QByteArray(bytes, length), m_characterEncoding);
}

bool KSFileSystemRep::convertStringFromExternalEncodingCString(const char* bytes, qsizetype length, QString* text,
                                                              QString* error) const
{
    // Empty input counts as success: the text is emptied and the error is left untouched.
    if (!bytes || length <= 0) {
        if (text)
            *text = QString();
        return true;
    }
    return KSCharacterEncoding::decode(QByteArray(bytes, length), m_characterEncoding, text, error);
}

QString KSFileSystemRep::externalStringFor(const QString& text) const
{
    return QString::fromLocal8Bit(convertStringToExternalEncoding(text));
}

bool KSFileSystemRep::externalStringFor(const QString& text, QString* result, QString* error) const
{
    QByteArray bytes;
    // On failure the caller's result keeps its old value.
    if (!convertStringToExternalEncoding(text, &bytes, error))
        return false;
    if (result)
        *result = QString::fromLocal8Bit(bytes);
    return true;
}
