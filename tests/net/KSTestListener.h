#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <thread>

// A TCP listener on a loopback address and a free port that echoes what each accepted
// connection sends until the peer closes it. Stopped and joined by its destructor.
class KSTestListener {
public:
    explicit KSTestListener(const char* address = "127.0.0.1");
    ~KSTestListener();

    bool isListening() const { return m_fd >= 0; }
    quint16 port() const { return m_port; } // host byte order
    int acceptedCount() const { return m_accepted.load(); }

private:
    void run();

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

// A port on the address with nothing listening (bound, never listened to, then closed).
quint16 ksUnusedPort(const char* address);
