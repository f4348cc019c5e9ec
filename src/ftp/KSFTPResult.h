#pragma once

#include "ftp/KSFTPReply.h"
#include "model/KSCodes.h"

#include <type_traits>

// Inside the FTP back-end the result of a step is a KSResultCode::Value, and what a server
// answered is a KSFTPReply with its KSFTPReplyClass. Both kinds use the digits 1 to 7, so the
// two must never meet: a reply class, a reply code or a bare number does not become a result
// on its own, and a result compares only with results. Only the FTP sources include this
// header; the engine's interface (virtual functions, the thread command) still passes results
// as plain ints with the same numbers, and ksFTPResult() takes them back at that boundary.

// A result compared with a number is a reply code or a count taken for a result (or the
// reverse): it does not compile here. Compare with a named KSResultCode value, after
// ksFTPResult() for a number that comes from the engine.
bool operator==(KSResultCode::Value, int) = delete;

// A result the engine's interface handed over as an int, as a result: the number unchanged.
constexpr KSResultCode::Value ksFTPResult(int engineResult) { return static_cast<KSResultCode::Value>(engineResult); }

namespace KSFTPResultRules {

template <class A, class B>
concept Comparable = requires(A a, B b) { a == b; };

// Neither a number nor a reply (nor its class) turns into a result without ksFTPResult().
static_assert(!std::is_convertible_v<int, KSResultCode::Value>);
static_assert(!std::is_convertible_v<KSFTPReplyClass, KSResultCode::Value>);
static_assert(!std::is_convertible_v<KSFTPReply, KSResultCode::Value>);
// A reply class compares with nothing but reply classes.
static_assert(!Comparable<KSFTPReplyClass, KSResultCode::Value>);
static_assert(!Comparable<KSFTPReplyClass, int>);
// A result compares with results, never with a number (a reply code, a count).
static_assert(Comparable<KSResultCode::Value, KSResultCode::Value>);
static_assert(!Comparable<KSResultCode::Value, int>);
static_assert(!Comparable<int, KSResultCode::Value>);
// The numbers stay the ones written to logs and passed between layers.
static_assert(KSResultCode::Done == ksFTPResult(1) && KSResultCode::Failed == ksFTPResult(2)
              && KSResultCode::Killed == ksFTPResult(4) && KSResultCode::Fatal == ksFTPResult(5)
              && KSResultCode::ConnectionFailed == ksFTPResult(6) && KSResultCode::StoppedByUser == ksFTPResult(7));

} // namespace KSFTPResultRules
