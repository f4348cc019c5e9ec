// Cancelled and fired delayed calls delete their timers later, from the event loop. A test
// program ends without running the loop once more, so the last of them are deleted here,
// before the application object goes (otherwise the leak checker reports them).
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace {

class KSDeferredDeleteFlush final : public ::testing::Environment {
public:
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

[[maybe_unused]] ::testing::Environment* const gFlush = ::testing::AddGlobalTestEnvironment(new KSDeferredDeleteFlush);

} // namespace
