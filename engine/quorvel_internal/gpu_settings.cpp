/*
 * Turns GPU_* environment variables into renderer settings in two stages. Each variable passes
 * through one reader that drops values that are not UTF-8, and is then matched against known words
 * to replace a field of a default settings object. The lookup is a parameter, so a caller can
 * supply its own variables. The second stage converts that object into the render plugin's type,
 * relying on equal numeric values in both sets of enums.
 */
#include "quorvel_internal/gpu_settings.hpp"

#include <cstdlib>
#include <string_view>

#include "quorvel_utils/log.hpp"

namespace quorvel_internal::gpu_settings {

namespace {

constexpr std::string_view kBackendTarget = "gpu::instance";

// Walks the text one code point at a time; an empty string passes. For "vulkan" followed by the
// byte 0xFF, six ASCII bytes are accepted, then 0xFF matches no lead pattern and the result is
// false.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes 0xC0 0x80 decode to 0, below the two-byte minimum of 0x80, and are refused here.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Unset and not UTF-8 are the same: the default stays.
std::optional<std::string> read(const EnvLookup& env, const char* name) {
  std::optional<std::string> v = env(name);
  if (!v || !valid_utf8(*v)) return std::nullopt;
  return v;
}

// Changes ASCII letters only, so multi-byte sequences pass unchanged and the locale plays no part.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Expects lower-case input, as the names are compared exactly. The text " metal , gl " gives 4 |
// 16 = 20.
std::uint32_t parse_backends(const std::string& value) {
  std::uint32_t set = 0;
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string_view piece =
        trim(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    std::uint32_t bit = 0;
    if (piece == "vulkan" || piece == "vk")
      bit = backends::kVulkan;
    else if (piece == "dx12" || piece == "d3d12")
      bit = backends::kDx12;
    else if (piece == "metal" || piece == "mtl")
      bit = backends::kMetal;
    else if (piece == "opengl" || piece == "gles" || piece == "gl")
      bit = backends::kGl;
    else if (piece == "webgpu")
      bit = backends::kBrowserWebGpu;
    if (bit) {
      set |= bit;
      any = true;
    } else {
      // An empty piece lands here too: "metal,,foo" warns for '' and for 'foo' and still returns
      // 4.
      QUORVEL_WARN(kBackendTarget, "unknown backend string '", piece, "'");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The result is then 0, which the caller stores as an explicit empty set, not as the default of
  // 62.
  if (!any) QUORVEL_WARN(kBackendTarget, "no valid backend strings found!");
  return set;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

GpuSettings gpu_settings_from_env(const EnvLookup& env) {
  GpuSettings s;
  if (auto v = read(env, "GPU_BACKEND")) s.backends = parse_backends(lower(*v));
  if (auto v = read(env, "GPU_POWER_PREF")) {
    std::string p = lower(*v);
    // A word that is set but unrecognised selects the last alternative; the other enumerated
    // variables follow the same pattern.
    s.power_preference = p == "low"    ? PowerPreference::LowPower
                         : p == "none" ? PowerPreference::None
                                       : PowerPreference::HighPerformance;
  }
  if (auto v = read(env, "GPU_SETTINGS_PRIO")) {
    std::string p = lower(*v);
    s.priority = p == "compatibility" ? SettingsPriority::Compatibility
                 : p == "webgl2"      ? SettingsPriority::WebGl2
                                      : SettingsPriority::Functionality;
  }
  // Has to follow the priority step, because the limits are derived from it.
  s.limits = s.priority == SettingsPriority::WebGl2 ? GpuLimits::downlevel_webgl2() : GpuLimits::defaults();
  if (auto v = read(env, "GPU_DX12_COMPILER")) {
    s.dx12_shader_compiler = lower(*v) == "fxc" ? Dx12Compiler::Fxc : Dx12Compiler::Dxc;
  }
  if (auto v = read(env, "GPU_GLES_MINOR_VERSION")) {
    std::string p = lower(*v);
    s.gles3_minor_version = p == "0"   ? GlesMinorVersion::Version0
                            : p == "1" ? GlesMinorVersion::Version1
                            : p == "2" ? GlesMinorVersion::Version2
                                       : GlesMinorVersion::Automatic;
  }
  const std::pair<const char*, std::uint32_t> flags[] = {
      {"GPU_VALIDATION", instance_flags::kValidation},
      {"GPU_DEBUG", instance_flags::kDebug},
      {"GPU_ALLOW_UNDERLYING_NONCOMPLIANT_ADAPTER", instance_flags::kAllowNonCompliantAdapter},
      {"GPU_BASED_VALIDATION", instance_flags::kGpuBasedValidation},
  };
  for (const auto& [name, bit] : flags) {
    // Only the exact text 0 leaves the flag off; an empty value or "false" turns it on.
    if (auto v = read(env, name); v && *v != "0") s.instance_flags |= bit;
  }
  return s;
}

quorvel_render::settings::GpuSettings render_settings(const GpuSettings& settings) {
  namespace rs = quorvel_render::settings;
  rs::GpuSettings out;
  out.device_label = settings.device_label;
  out.backends =
      settings.backends ? std::optional<gpu::Backends>(static_cast<gpu::Backends>(*settings.backends)) : std::nullopt;
  // The casts carry the bare number across, so the enumerators must keep the same values on both
  // sides.
  out.power_preference = static_cast<gpu::PowerPreference>(settings.power_preference);
  out.priority = static_cast<rs::SettingsPriority>(settings.priority);
  // Limits are recognised by equality: the WebGL2 set maps to the downlevel limits, and any other
  // value gives the WebGPU defaults.
  out.limits = settings.limits == GpuLimits::downlevel_webgl2() ? gpu::Limits::downlevel_defaults()
                                                                : gpu::Limits::webgpu_defaults();
  out.instance_flags = static_cast<gpu::InstanceFlags>(settings.instance_flags);
  out.dx12_shader_compiler = static_cast<rs::Dx12Compiler>(settings.dx12_shader_compiler);
  out.gles3_minor_version = static_cast<rs::GlesMinorVersion>(settings.gles3_minor_version);
  return out;
}

}  // namespace quorvel_internal::gpu_settings
