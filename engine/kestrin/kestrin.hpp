#pragma once
// The package root: the shader composer, its preprocessor, import language and error values.
#include "kestrin/compose/composer.hpp"
#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/error.hpp"
#include "kestrin/compose/preprocess.hpp"
#include "kestrin/compose/shader_defs.hpp"
#include "kestrin/redirect.hpp"

namespace kestrin {
using compose::composer::CompiledModule;
using compose::composer::Composer;
using compose::composer::ExtraImport;
using compose::composer::FinalModuleDescriptor;
using compose::composer::ModuleDefinition;
using compose::composer::ModuleDescriptor;
using compose::error::ComposerError;
using compose::error::ComposerErrorKind;
using compose::error::ErrorOrigin;
using compose::preprocess::Preprocessor;
using compose::shader_defs::ShaderDefs;
using compose::shader_defs::ShaderDefValue;
using redirect::Redirector;
}  // namespace kestrin
