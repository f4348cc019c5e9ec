#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

struct KSNotification {
    QString name;
    const void* object = nullptr;
};

// The model's private notification center. It lives on the main thread: post() from any
// other thread is refused and logged, because observers (viewer columns, shelf cells) touch
// widgets. Observers are identified by an opaque pointer and must remove themselves before
// they are destroyed.
class KSNotificationCenter {
public:
    using Callback = std::function<void(const KSNotification&)>;

    static KSNotificationCenter& privateCenter();

    // object nullptr observes the name for every object.
    void addObserver(const void* observer, const QString& name, const void* object, Callback callback);
    // An empty name removes every registration of the observer for the object (or for all
    // objects when object is nullptr).
    void removeObserver(const void* observer, const QString& name = {}, const void* object = nullptr);
    // Answers whether the notification was delivered (false when posted off the main thread).
    bool post(const QString& name, const void* object);

    int observerCount(const QString& name) const;

private:
    struct Registration {
        const void* observer;
        const void* object;
        Callback callback;
        quint64 serial;
    };
    QHash<QString, QList<Registration>> m_byName;
    quint64 m_nextSerial = 1;
};
