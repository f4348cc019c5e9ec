/*
 * Answers settings from two layers, a QSettings store over a map of registered defaults, and
 * converts what it finds for the typed readers. The typed readers all start from value(), and
 * values are stored or removed through setValue(). One mutex guards both layers and is not
 * recursive, so a method holding it must not call another that locks; that is why removeValue and
 * writePersistentDefaults take no lock themselves.
 */
#include "util/KSUserDefaults.h"

#include "util/KSBoolText.h"
#include "util/KSCheckedInteger.h"

#include <QMutexLocker>

#include <cmath>

namespace {

const QString ProgramDomain = QStringLiteral("kestrel");

// The leading integer of a text, after leading white space, with an optional sign.
qint64 leadingInteger(const QString& text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    const qsizetype start = at;
    if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
        ++at;
    while (at < text.size() && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9'))
        ++at;
    bool ok = false;
    // No digits, a lone sign or a number beyond 64 bits makes the conversion fail and gives 0; "
    // -7px" gives -7.
    const qint64 number = text.mid(start, at - start).toLongLong(&ok);
    return ok ? number : 0;
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    // A flag counts as a number here, so textOf() turns it into "true" or "false".
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// The text form of a text or a number; a null text for anything else.
QString textOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString || isNumber(value))
        return value.toString();
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return QString();
}

} // namespace

KSUserDefaults::KSUserDefaults()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, ProgramDomain,
                                             ProgramDomain))
{
}

KSUserDefaults::KSUserDefaults(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

KSUserDefaults::~KSUserDefaults()
{
    QMutexLocker locker(&m_lock);
    m_settings->sync();
}

KSUserDefaults& KSUserDefaults::standardUserDefaults()
{
    // A local static is constructed once, even when several threads make the first call together.
    static KSUserDefaults defaults;
    return defaults;
}

void KSUserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker locker(&m_lock);
    m_registered.insert(defaults);
}

QVariantMap KSUserDefaults::registeredDefaults() const
{
    QMutexLocker locker(&m_lock);
    return m_registered;
}

QVariant KSUserDefaults::value(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    const QVariant persistent = m_settings->value(key);
    // Validity decides, not content: a stored empty text still hides the registered value.
    if (persistent.isValid())
        return persistent;
    return m_registered.value(key);
}

QString KSUserDefaults::stringForKey(const QString& key) const { return textOf(value(key)); }

bool KSUserDefaults::boolForKey(const QString& key) const { return KSBoolText::isTrue(value(key)); }

qint64 KSUserDefaults::integerForKey(const QString& key) const
{
    const QVariant found = value(key);
    // Flags and reals are handled before isNumber(), which is true for them as well and would send
    // them to the plain toLongLong().
    if (found.typeId() == QMetaType::Bool)
        return found.toBool() ? 1 : 0;
    if (found.typeId() == QMetaType::Double || found.typeId() == QMetaType::Float)
        return KSCheckedInteger::fromDouble(found.toDouble()).value_or(0); // no integer holds 1e30
    if (isNumber(found))
        return found.toLongLong();
    // Texts and byte arrays are parsed; a list or an invalid variant becomes a null text and so 0.
    return leadingInteger(textOf(found));
}

void KSUserDefaults::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    // Removing the entry lets the registered value show through again.
    if (value.isValid())
        m_settings->setValue(key, value);
    else
        m_settings->remove(key);
}

void KSUserDefaults::removeValue(const QString& key) { setValue(key, QVariant()); }

bool KSUserDefaults::hasPersistentValue(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    return m_settings->contains(key);
}

bool KSUserDefaults::writePersistentDefaults(const QString& key, const QVariant& value)
{
    // The lock is released between the two calls, so another thread's change may slip in and be
    // written along with this one.
    setValue(key, value);
    return synchronize();
}

bool KSUserDefaults::synchronize()
{
    QMutexLocker locker(&m_lock);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString KSUserDefaults::fileName() const
{
    QMutexLocker locker(&m_lock);
    return m_settings->fileName();
}
