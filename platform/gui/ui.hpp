#pragma once
// The widgets of one frame of a context (Context::ui() between begin_frame and end_frame).
#include <string_view>

namespace gui {

class Context;

class Ui {
 public:
  explicit Ui(Context& context) : context_(&context) {}

  Context& context() { return *context_; }

  void label(std::string_view text);
  bool button(std::string_view text);

 private:
  Context* context_;
};

}  // namespace gui
