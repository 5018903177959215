/*
 * Turns a `SceneWriteError` into text in two ways, each by visiting the variant inside it.
 * `display_format` gives a sentence for the user, with advice where a type is the cause;
 * `debug_format` gives the alternative's name with its one field, which is the exact string the
 * copy tests compare. Neither changes the error.
 */
#include "quorvel_scene/scene_write_error.hpp"

#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_scene::scene_write_error {

namespace {
// Inherits the call operators of several lambdas and pulls them into one overload set.
// `std::visit` needs a call that fits every alternative, so adding one to `Variant` without a
// lambda in both visitors stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets `Overload{...}` take its parameters from the lambdas, whose types have no name to write
// out.
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// `std::visit` wants the same return type from all lambdas, so the two fixed texts at the end are
// wrapped in `std::string`. They read alike for both scene kinds; `debug_format` tells them apart.
std::string SceneWriteError::display_format() const {
  return std::visit(Overload{
                        [](const UnregisteredComponent& e) {
                          return "scene contains the unregistered component `" + e.type_path +
                                 "`. consider adding `QUORVEL_REFLECT` with `component_ops` type data to your type";
                        },
                        [](const UnregisteredResource& e) {
                          return "scene contains the unregistered resource `" + e.type_path +
                                 "`. consider adding `QUORVEL_REFLECT` with `resource_ops` type data to your type";
                        },
                        [](const UnregisteredType& e) {
                          return "scene contains the unregistered type `" + e.std_type_name +
                                 "`. consider reflecting it with `QUORVEL_REFLECT` and registering the type using "
                                 "`app.register_type::<T>()`";
                        },
                        [](const UnregisteredButReflectedType& e) {
                          return "scene contains the reflected type `" + e.type_path +
                                 "` but it was not found in the type registry. consider registering the type using "
                                 "`app.register_type::<T>()``";
                        },
                        [](const NoRepresentedType& e) {
                          return "scene contains dynamic type `" + e.type_path +
                                 "` without a represented type. consider changing this using `set_represented_type`.";
                        },
                        [](const NonExistentScene&) { return std::string("scene does not exist"); },
                        [](const NonExistentRealScene&) { return std::string("scene does not exist"); },
                    },
                    v_);
}

std::string SceneWriteError::debug_format() const {
  // Builds the text for alternatives that hold a type name: the path `scene_test::Plain` becomes
  // `UnregisteredComponent { type_path: "scene_test::Plain" }`, with the quotes coming from
  // `debug_text`.
  auto field = [](const char* variant, const char* name, const std::string& text) {
    return quorvel_utils::concat(variant, " { ", name, ": ", quorvel_utils::debug_text(text), " }");
  };
  // The lambdas hold `field` by reference, which is valid because they run before this function
  // returns. Asset ids format themselves and get no quotes here.
  return std::visit(
      Overload{
          [&](const UnregisteredComponent& e) { return field("UnregisteredComponent", "type_path", e.type_path); },
          [&](const UnregisteredResource& e) { return field("UnregisteredResource", "type_path", e.type_path); },
          [&](const UnregisteredType& e) { return field("UnregisteredType", "std_type_name", e.std_type_name); },
          [&](const UnregisteredButReflectedType& e) {
            return field("UnregisteredButReflectedType", "type_path", e.type_path);
          },
          [&](const NoRepresentedType& e) { return field("NoRepresentedType", "type_path", e.type_path); },
          [](const NonExistentScene& e) { return "NonExistentScene { id: " + e.id.debug_format() + " }"; },
          [](const NonExistentRealScene& e) { return "NonExistentRealScene { id: " + e.id.debug_format() + " }"; },
      },
      v_);
}

}  // namespace quorvel_scene::scene_write_error
