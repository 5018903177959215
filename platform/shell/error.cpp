/*
 * Turns an Error into text, either a debug form that names the kind or a display form meant to be
 * read as a message.
 */
#include "shell/error.hpp"

#include "quorvel_utils/format.hpp"

namespace shell {
namespace {
const char* kind_name(Error::Kind k) {
  switch (k) {
    case Error::NotSupported: return "NotSupported";
    case Error::Os: return "Os";
    case Error::RecreationAttempt: return "RecreationAttempt";
    case Error::ExitFailure: return "ExitFailure";
    case Error::EventLoopClosed: return "EventLoopClosed";
  }
  // Reached only by a value outside the enumerators.
  return "Os";
}
}  // namespace

std::string Error::debug_format() const {
  std::string out = kind_name(kind);
  // Without a message the kind stands alone, with no empty parentheses.
  if (!message.empty()) out += "(" + quorvel_utils::debug_str(message) + ")";
  return out;
}

std::string Error::display_format() const {
  switch (kind) {
    case RecreationAttempt: return "the event loop can only be created once per process";
    case EventLoopClosed: return "the event loop no longer exists";
    case NotSupported: return message.empty() ? "the operation is not supported" : message;
    // Os and ExitFailure end here, so an empty message gives empty text.
    default: return message;
  }
}

}  // namespace shell
