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
    // Whether a notification posted with `object` could reach anyone: some registration names
    // this object, or observes its name for every object. Lets a poster skip building a name
    // nobody listens for (a folder of 100,000 entries going away would make as many).
    bool isObserved(const void* object) const
    {
        return m_anyObjectCount > 0 || m_byObject.contains(object);
    }
    // The notifications posted on the main thread so far (delivered or not).
    quint64 postCount() const { return m_postCount; }

private:
    struct Registration {
        const void* observer;
        const void* object;
        Callback callback;
        quint64 serial;
    };
    void forget(const Registration& r);

    QHash<QString, QList<Registration>> m_byName;
    QHash<const void*, int> m_byObject; // registrations per object, those for every object aside
    int m_anyObjectCount = 0;
    quint64 m_postCount = 0;
    quint64 m_nextSerial = 1;
};
