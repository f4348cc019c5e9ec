#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// One command template of the shell back-end: the format of a command line, the prompt that
// ends its output and how its answer is read.
struct KSCommandTemplate {
    enum class Shape { None, Data, String, Array, Field };

    QString commandFormat;   // each "%@" takes the next argument
    QString commandPrompt;   // empty: the connection's PromptSequence
    QString resultObject;    // "data", "string", "array", any other text: one field
    QString resultFormat;    // field pattern of the answer
    QString resultHeader;    // field pattern matched once before resultFormat
    std::optional<int> resultIndex;
    bool needsStdout = true;
    bool encoded = false;
    bool hasResultObject = false;
    bool hasResultFormat = false;

    // A template dictionary of the template file; nothing when it has no command_format.
    static std::optional<KSCommandTemplate> fromDict(const QVariantMap& dict);

    // Whether the command's output is read at all (only then does the prompt after it get read).
    bool readsAnswer() const { return hasResultObject || hasResultFormat; }
    bool wantsData() const { return resultObject == QLatin1String("data"); }
    Shape shape() const;
};

// The template file (resources/CommandTemplate.dict) and the configuration a connection sees
// through it: the "DEFAULT" settings deep-merged with the connection's own saved settings.
class KSCommandTemplates {
public:
    static constexpr const char* kFileName = "CommandTemplate.dict";

    // The whole template file, read once for the life of the process; an empty dictionary
    // when it cannot be read (the message says why).
    static const QVariantMap& commandTemplates(QString* error = nullptr);
    // Every top-level key (the operating-system names).
    static QStringList osNames();
    // The settings for a name: "DEFAULT" itself, or "DEFAULT" merged with that name's
    // dictionary. Nothing when the file has no "DEFAULT" dictionary.
    static std::optional<QVariantMap> dictForOS(const QString& name);
    // The same over a template file given as a value (tests, and the file read from a path).
    static std::optional<QVariantMap> dictForOS(const QVariantMap& file, const QString& name);

    // "DEFAULT" merged with a connection's saved settings (when it has any).
    static std::optional<QVariantMap> configDict(const QVariantMap& userDict);
    static QVariantMap configDict(const QVariantMap& defaults, const QVariantMap& userDict);

    // The template of that name in a configuration's "Commands" dictionary.
    static std::optional<KSCommandTemplate> dictForCommand(const QVariantMap& config, const QString& command);
    // The configuration value for a key; an invalid variant when absent.
    static QVariant valueForConfigKey(const QVariantMap& config, const QString& key);
};
