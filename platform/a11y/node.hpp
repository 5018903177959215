#pragma once
// The accessibility tree as the bridge receives it: nodes addressed by 64-bit ids, full tree
// updates, and the action requests assistive technologies send back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace a11y {

using NodeId = std::uint64_t;

enum class Role : std::uint8_t { Unknown, Window, Button, Label, Image, Text, Group, CheckBox, Slider, List, ListItem };

enum class Action : std::uint8_t {
  Click,
  Focus,
  Blur,
  Increment,
  Decrement,
  ScrollIntoView,
  ShowContextMenu,
  SetValue
};
// The name an assistive technology sees for the action ("click", "focus", ...).
std::string_view action_name(Action action);

// A node's on-screen rectangle: minimum corner (x0, y0), maximum corner (x1, y1), in logical
// pixels of its window with y growing downwards.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Node {
 public:
  explicit Node(Role role = Role::Unknown) : role_(role) {}

  Role role() const { return role_; }
  void set_role(Role role) { role_ = role; }
  const std::optional<std::string>& label() const { return label_; }
  void set_label(std::string label) { label_ = std::move(label); }
  void clear_label() { label_.reset(); }
  // A label's text, or the value of a control.
  const std::optional<std::string>& value() const { return value_; }
  void set_value(std::string value) { value_ = std::move(value); }
  void clear_value() { value_.reset(); }
  const std::optional<Rect>& bounds() const { return bounds_; }
  void set_bounds(Rect bounds) { bounds_ = bounds; }
  void clear_bounds() { bounds_.reset(); }
  const std::vector<NodeId>& children() const { return children_; }
  void set_children(std::vector<NodeId> children) { children_ = std::move(children); }
  void push_child(NodeId child) { children_.push_back(child); }
  // The actions the node offers, in the order assistive technologies number them.
  const std::vector<Action>& actions() const { return actions_; }
  void add_action(Action action);

  friend bool operator==(const Node&, const Node&) = default;

 private:
  Role role_;
  std::optional<std::string> label_;
  std::optional<std::string> value_;
  std::optional<Rect> bounds_;
  std::vector<NodeId> children_;
  std::vector<Action> actions_;
};

struct Tree {
  NodeId root = 0;
  std::optional<std::string> app_name;
  std::optional<std::string> toolkit_name;
  std::optional<std::string> toolkit_version;
  friend bool operator==(const Tree&, const Tree&) = default;
};

struct TreeUpdate {
  std::vector<std::pair<NodeId, Node>> nodes;
  std::optional<Tree> tree;  // required in the first update of an adapter
  NodeId focus = 0;
  friend bool operator==(const TreeUpdate&, const TreeUpdate&) = default;
};

using ActionData = std::variant<std::string, double>;

struct ActionRequest {
  Action action = Action::Click;
  NodeId target = 0;
  std::optional<ActionData> data;
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

}  // namespace a11y
