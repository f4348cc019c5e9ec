/*
 * Loads the command template file and turns it into a connection's settings and into single typed
 * templates. The property list is read once and kept; dictForOS() and configDict() build merged
 * copies from it or from maps passed in. dictForCommand() then picks an entry out of such a
 * configuration, and fromDict() converts it to the KSCommandTemplate that CommandParser runs. A
 * command that is missing or of the wrong type gives an empty optional, which callers must test.
 */
#include "shell/KSCommandTemplate.h"

#include "util/KSBoolText.h"
#include "util/KSCollectionAdditions.h"
#include "util/KSPropertyList.h"
#include "util/KSResourceLocation.h"

namespace {

const QString kDefault = QStringLiteral("DEFAULT");
const QString kCommands = QStringLiteral("Commands");

// Only a string value counts: a number or a dictionary under the key is treated as absent. present
// tells an empty string from a missing one, which the returned text cannot.
QString textOf(const QVariantMap& dict, const char* key, bool* present = nullptr)
{
    const auto it = dict.constFind(QLatin1String(key));
    const bool found = it != dict.cend() && it.value().typeId() == QMetaType::QString;
    if (present)
        *present = found;
    return found ? it.value().toString() : QString();
}

struct LoadedFile {
    QVariantMap file;
    QString error;
};

const LoadedFile& loadedFile()
{
    // A static local is initialised once even when threads race to it. A failed read is kept as
    // well, so a file put in place later goes unnoticed until the program restarts.
    static const LoadedFile loaded = [] {
        LoadedFile result;
        const QString path = KSResourceLocation::pathFor(QString::fromLatin1(KSCommandTemplates::kFileName));
        const KSPropertyListResult read = KSPropertyList::readFile(path);
        if (!read.ok || read.value.typeId() != QMetaType::QVariantMap)
            result.error = QStringLiteral("Cannot load from %1: %2").arg(path, read.ok ? QStringLiteral("not a dictionary") : read.error);
        else
            result.file = read.value.toMap();
        return result;
    }();
    return loaded;
}

} // namespace

std::optional<KSCommandTemplate> KSCommandTemplate::fromDict(const QVariantMap& dict)
{
    bool hasFormat = false;
    KSCommandTemplate t;
    t.commandFormat = textOf(dict, "command_format", &hasFormat);
    // An empty command_format passes; only a missing or non-string one is refused.
    if (!hasFormat)
        return std::nullopt;
    t.commandPrompt = textOf(dict, "command_prompt");
    t.resultObject = textOf(dict, "result_object", &t.hasResultObject);
    t.resultFormat = textOf(dict, "result_format", &t.hasResultFormat);
    t.resultHeader = textOf(dict, "result_header");
    const QVariant index = dict.value(QStringLiteral("result_index"));
    if (index.isValid()) {
        bool ok = false;
        // Going through text accepts a number or a string: " 2 " gives 2, while "two" leaves
        // resultIndex unset.
        const int value = index.toString().trimmed().toInt(&ok);
        if (ok)
            t.resultIndex = value;
    }
    // Without the key the member's initial value stays, which is true for needsStdout and false
    // for encoded.
    if (dict.contains(QStringLiteral("needs_stdout")))
        t.needsStdout = KSBoolText::isTrue(dict.value(QStringLiteral("needs_stdout")));
    if (dict.contains(QStringLiteral("encoded")))
        t.encoded = KSBoolText::isTrue(dict.value(QStringLiteral("encoded")));
    return t;
}

KSCommandTemplate::Shape KSCommandTemplate::shape() const
{
    // The flags decide first, not the texts: a result_object that is present but empty falls
    // through to Field.
    if (!hasResultObject)
        return hasResultFormat ? Shape::Field : Shape::None;
    if (resultObject == QLatin1String("data"))
        return Shape::Data;
    if (resultObject == QLatin1String("string"))
        return Shape::String;
    if (resultObject == QLatin1String("array"))
        return Shape::Array;
    return Shape::Field;
}

const QVariantMap& KSCommandTemplates::commandTemplates(QString* error)
{
    const LoadedFile& loaded = loadedFile();
    if (error)
        *error = loaded.error;
    return loaded.file;
}

QStringList KSCommandTemplates::osNames() { return commandTemplates().keys(); }

std::optional<QVariantMap> KSCommandTemplates::dictForOS(const QString& name)
{
    return dictForOS(commandTemplates(), name);
}

std::optional<QVariantMap> KSCommandTemplates::dictForOS(const QVariantMap& file, const QString& name)
{
    const QVariant defaults = file.value(kDefault);
    if (defaults.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap settings = defaults.toMap();
    // A name without a dictionary of its own is no error and gets the plain DEFAULT settings.
    if (name != kDefault) {
        const QVariant own = file.value(name);
        if (own.typeId() == QMetaType::QVariantMap)
            settings = KSCollectionAdditions::mergeDataFromDict(settings, own.toMap());
    }
    return settings;
}

std::optional<QVariantMap> KSCommandTemplates::configDict(const QVariantMap& userDict)
{
    const std::optional<QVariantMap> defaults = dictForOS(kDefault);
    if (!defaults)
        return std::nullopt;
    return configDict(*defaults, userDict);
}

QVariantMap KSCommandTemplates::configDict(const QVariantMap& defaults, const QVariantMap& userDict)
{
    return userDict.isEmpty() ? defaults : KSCollectionAdditions::mergeDataFromDict(defaults, userDict);
}

std::optional<KSCommandTemplate> KSCommandTemplates::dictForCommand(const QVariantMap& config, const QString& command)
{
    const QVariant commands = config.value(kCommands);
    if (commands.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant dict = commands.toMap().value(command);
    if (dict.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return KSCommandTemplate::fromDict(dict.toMap());
}

QVariant KSCommandTemplates::valueForConfigKey(const QVariantMap& config, const QString& key)
{
    return config.value(key);
}
