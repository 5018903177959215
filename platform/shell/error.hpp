#pragma once
// Errors of the window shell: one type, its kind telling the cases apart.
#include <string>

#include "quorvel_utils/result.hpp"

namespace shell {

struct Error {
  enum Kind : unsigned char {
    NotSupported,       // the platform or this shell cannot do it
    Os,                 // the OS refused; `message` says why
    RecreationAttempt,  // a second event loop in one process
    ExitFailure,        // the loop ended with a failure code
    EventLoopClosed,    // a proxy sent after its loop was gone
  };
  Kind kind = Os;
  std::string message;

  static Error not_supported(std::string m) { return {NotSupported, std::move(m)}; }
  static Error os(std::string m) { return {Os, std::move(m)}; }

  std::string debug_format() const;  // e.g. RecreationAttempt, Os("no display")
  std::string display_format() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = quorvel_utils::Result<T, Error>;
using quorvel_utils::Err;

}  // namespace shell
