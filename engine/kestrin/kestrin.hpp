#pragma once
// The package root: the shader composer's preprocessor, import language and error values.
#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/error.hpp"
#include "kestrin/compose/preprocess.hpp"
#include "kestrin/compose/shader_defs.hpp"

namespace kestrin {
using compose::error::ComposerError;
using compose::error::ComposerErrorKind;
using compose::error::ErrorOrigin;
using compose::preprocess::Preprocessor;
using compose::shader_defs::ShaderDefs;
using compose::shader_defs::ShaderDefValue;
}  // namespace kestrin
