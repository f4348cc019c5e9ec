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
// Another test may take it afterwards; where a port must stay refusing, use KSRefusingPort.
quint16 ksUnusedPort(const char* address);

// A port that refuses connections for as long as the object lives: bound but never
// listened to, so no other test running at the same time can take it.
class KSRefusingPort {
public:
    explicit KSRefusingPort(const char* address);
    ~KSRefusingPort();
    KSRefusingPort(const KSRefusingPort&) = delete;
    KSRefusingPort& operator=(const KSRefusingPort&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
