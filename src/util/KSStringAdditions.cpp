#include "util/KSStringAdditions.h"

namespace KSStringAdditions {

QStringList pathComponentsWithSeparator(const QString& path, QChar separator)
{
    QStringList components;
    if (path.isEmpty())
        return components;
    qsizetype start = 0;
    if (path.at(0) == separator) {
        components.append(QString(separator));
        start = 1;
    }
    while (start < path.size()) {
        qsizetype end = path.indexOf(separator, start);
        if (end < 0)
            end = path.size();
        if (end > start)
            components.append(path.mid(start, end - start));
        start = end + 1;
    }
    return components;
}

QString stringByAppendingPathComponent(const QString& base, const QString& component, QChar separator)
{
    if (base.isEmpty())
        return QString();
    if (component.isEmpty())
        return base;
    if (base.endsWith(separator))
        return base + component;
    return base + separator + component;
}

std::optional<QString> stringByDeletingLastPathComponent(const QString& path, QChar separator)
{
    if (path.isEmpty() || path == QString(separator))
        return std::nullopt;
    const qsizetype last = path.lastIndexOf(separator);
    if (last > 0)
        return path.left(last);
    return QString(separator);
}

QString lastPathComponent(const QString& path, QChar separator)
{
    if (path.isEmpty())
        return QString();
    if (path.size() == 1 && path.at(0) == separator)
        return path;
    const qsizetype last = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return last < 0 ? path : path.mid(last + 1);
}

bool includesPath(const QString& text, const std::optional<QString>& prefix)
{
    return prefix.has_value() && text.size() >= prefix->size() && text.startsWith(*prefix);
}

} // namespace KSStringAdditions
