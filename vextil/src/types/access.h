// Walks along an access path: reading the value that a path designates inside
// JSON-like data, reading it out of the bindings of an Env, and replacing it.
//
//   auto found = access_names(path, data.ref(), false);   // J::Ref
//   auto bound = access_from_bindings(path, env);          // J::Ref
//   auto old = replace(path, data, std::move(new_value));  // J
//
// The first step's name is a key of the given object (`access_names`) or the
// name of a binding (`access_from_bindings`). A walk never creates, inserts or
// removes anything: a missing key or an index at or past the end fails with a
// VarAccessError whose text names the value in which the failing step's key
// was looked up (`resolve_name_until`).
//
// Ownership: reads return handles into the data they walked, valid while that
// data lives unchanged. `replace` changes its `value` only after the whole
// path has been followed, and hands the displaced value back to the caller.
//
// Thread safety: the walks keep no state; reads only read.

#ifndef VEXTIL_SRC_TYPES_ACCESS_H_
#define VEXTIL_SRC_TYPES_ACCESS_H_

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "vextil/src/errors.h"
#include "vextil/src/types/env.h"
#include "vextil/src/types/var.h"

namespace vextil {

// The path text of messages: the displays of the first `until` steps joined
// by ".", preceded by the root's display and "." when `root` is given. With
// `until` 0 it is the root's display, or "<root>" without a root. `until` must
// not exceed steps.size().
std::string resolve_name_until(std::span<const VarName> steps, std::size_t until,
                               const VarName* root);

// The walks take the `VarAccess` itself: a path always has its root, so none
// of them has an empty list of steps to refuse.

// The value that `path` designates inside `value`. With `from_bindings`,
// `value` is what the root name designates already, so only the root's index
// and the later steps are applied.
template <JsonRef R>
std::expected<R, VarAccessError> access_names(const VarAccess& path, R value, bool from_bindings);

// The value that `path` designates among the bindings of `env`, borrowed from
// them.
template <JsonValue J>
std::expected<typename J::Ref, VarAccessError> access_from_bindings(const VarAccess& path,
                                                                    const Env<J>& env);

// Puts `replacement` in the place that `path` designates inside `value` and
// returns the value that stood there. On failure `value` is unchanged and
// `replacement` is released.
template <JsonValue J>
std::expected<J, VarAccessError> replace(const VarAccess& path, J& value, J replacement);

// ---------------------------------------------------------------------------
// Implementation.

namespace access_detail {

VarAccessError key_not_found(std::span<const VarName> walked, std::size_t position,
                             const VarName* root);
VarAccessError not_an_array(std::span<const VarName> walked, std::size_t position,
                            const VarName* root, const std::string* debug_text);
VarAccessError index_out_of_bounds(std::span<const VarName> walked, std::size_t position,
                                   const VarName* root, std::uint64_t index, std::size_t length);

// Applies an index to the current value; `position` and `root` name the path
// text as resolve_name_until does.
template <JsonRef R>
std::expected<R, VarAccessError> apply_index(R current, std::uint64_t index,
                                             std::span<const VarName> walked, std::size_t position,
                                             const VarName* root) {
  auto elements = current.as_array();
  if (!elements) {
    std::string debug_text;
    current.debug(debug_text);
    return std::unexpected(not_an_array(walked, position, root, &debug_text));
  }
  const std::size_t length = elements->size();
  if (index >= length) {
    return std::unexpected(index_out_of_bounds(walked, position, root, index, length));
  }
  return elements->at(static_cast<std::size_t>(index));
}

// access_names over `steps`, which are not empty.
template <JsonRef R>
std::expected<R, VarAccessError> walk(std::span<const VarName> steps, R value, bool from_bindings) {
  R current = value;
  const VarName* root = nullptr;
  std::span<const VarName> walked = steps;
  if (from_bindings) {
    root = &steps.front();
    walked = steps.subspan(1);
    if (root->index) {
      auto indexed = apply_index(current, *root->index, walked, 0, root);
      if (!indexed) return indexed;
      current = *indexed;
    }
  }
  for (std::size_t position = 0; position < walked.size(); ++position) {
    const VarName& step = walked[position];
    auto object = current.as_object();
    std::optional<R> next;
    if (object) next = object->find(step.name);
    if (!next) return std::unexpected(key_not_found(walked, position, root));
    current = *next;
    if (step.index) {
      auto indexed = apply_index(current, *step.index, walked, position, root);
      if (!indexed) return indexed;
      current = *indexed;
    }
  }
  return current;
}

}  // namespace access_detail

template <JsonRef R>
std::expected<R, VarAccessError> access_names(const VarAccess& path, R value, bool from_bindings) {
  return access_detail::walk(path.steps(), value, from_bindings);
}

template <JsonValue J>
std::expected<typename J::Ref, VarAccessError> access_from_bindings(const VarAccess& path,
                                                                    const Env<J>& env) {
  const std::string& name = path.root().name;
  const MaybeOwned<J>* bound = env.find_binding(name);
  if (!bound) return std::unexpected(VarAccessError::variable_not_found(name));
  return access_detail::walk(path.steps(), bound->ref(), true);
}

template <JsonValue J>
std::expected<J, VarAccessError> replace(const VarAccess& path, J& value, J replacement) {
  const std::span<const VarName> steps = path.steps();
  J* current = &value;
  for (std::size_t position = 0; position < steps.size(); ++position) {
    const VarName& step = steps[position];
    auto object = current->as_object_mut();
    J* next = object ? object->find(step.name) : nullptr;
    if (!next) return std::unexpected(access_detail::key_not_found(steps, position, nullptr));
    current = next;
    if (step.index) {
      auto elements = current->as_array_mut();
      if (!elements) {
        return std::unexpected(access_detail::not_an_array(steps, position, nullptr, nullptr));
      }
      const std::size_t length = elements->size();
      if (*step.index >= length) {
        return std::unexpected(
            access_detail::index_out_of_bounds(steps, position, nullptr, *step.index, length));
      }
      current = &elements->at(static_cast<std::size_t>(*step.index));
    }
  }
  std::swap(*current, replacement);
  return replacement;
}

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_ACCESS_H_
