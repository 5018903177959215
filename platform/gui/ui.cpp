#include "gui/ui.hpp"

#include <imgui.h>

#include "gui/context.hpp"

namespace gui {

void Ui::label(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

bool Ui::button(std::string_view text) {
  std::string label(text);
  return ImGui::Button(label.c_str());
}

}  // namespace gui
