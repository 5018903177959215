/*
 * Fetches the bytes of each buffer a document lists, from a data URI, a file or the binary chunk.
 * A URI is percent-decoded first, then tried as a data URI, and otherwise reduced to a relative
 * path and handed to the caller's reader. The helpers report errors without a location;
 * load_buffers adds the path of the buffer concerned. The first failure ends the whole load.
 */
#include "gltf/buffers.hpp"

namespace gltf {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each sequence to its code point, since correct lead and continuation bytes alone do not
// make valid UTF-8. The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, which passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // Leads C0 and C1 are left out because they could only encode values below 0x80, which fit in
    // one byte.
    if (b0 >= 0xc2 && b0 < 0xe0) {
      n = 2;
      cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 < 0xf0) {
      n = 3;
      cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 < 0xf5) {
      n = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    // Refuses values written in more bytes than they need, values above 0x10FFFF and the surrogate
    // range D800 to DFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp < 0xe000))
      return false;
    i += n;
  }
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error base64_error(std::string message) { return Error{ErrorKind::Base64, "", std::move(message)}; }

}  // namespace

// "data:application/octet-stream;base64,AAEC" gives that media type, is_base64 set and the payload
// "AAEC". Anything without the prefix or a comma is no data URI, which load_buffers then treats as
// a file path.
std::optional<DataUri> parse_data_uri(std::string_view uri) {
  if (uri.substr(0, 5) != "data:") return std::nullopt;
  const std::size_t comma = uri.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  DataUri out;
  std::string_view media = uri.substr(5, comma - 5);
  constexpr std::string_view kBase64 = ";base64";
  // Only a ";base64" right before the comma counts; other parameters stay part of media_type.
  if (media.size() >= kBase64.size() && media.substr(media.size() - kBase64.size()) == kBase64) {
    out.is_base64 = true;
    media.remove_suffix(kBase64.size());
  }
  out.media_type = media;
  out.payload = uri.substr(comma + 1);
  return out;
}

// Strict decoding: padding is required, whitespace is refused and empty text gives no bytes.
// "AAE=" has the values 0, 0, 4 and one pad, so bits is 0x000100 and the output is 00 01.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return Err(base64_error("base64 length is not a multiple of 4"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // An '=' in the first two places, or before the last group, is not taken as padding and
      // fails as an invalid character.
      if (c == '=' && last && k >= 2) {
        // Padding only at the very end, and nothing but padding after it.
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Err(base64_error("base64 data after padding"));
      v[k] = base64_value(c);
      if (v[k] < 0) return Err(base64_error("invalid base64 character at " + std::to_string(i + k)));
    }
    const std::uint32_t bits =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad == 2) {
      // Bits that padding discards must be zero, so the same bytes cannot be spelled in several
      // ways: "AA==" passes, while "AB==" leaves 0x1000 and is refused.
      if ((bits & 0xffff) != 0) return Err(base64_error("non-zero trailing bits in base64 data"));
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad == 1) {
      if ((bits & 0xff) != 0) return Err(base64_error("non-zero trailing bits in base64 data"));
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_data_uri(const DataUri& uri) {
  if (uri.is_base64) return decode_base64(uri.payload);
  return std::vector<std::uint8_t>(uri.payload.begin(), uri.payload.end());
}

// A '%' without two hex digits after it is kept as it stands. UTF-8 is tested once at the end
// because one character may span several escapes, as in "%C3%A9".
Result<std::string> percent_decode(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() + 0 && hex_digit(uri[i + 1]) >= 0 && hex_digit(uri[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  if (!valid_utf8(out)) return Err(Error{ErrorKind::Uri, "", "URI is not UTF-8 after percent-decoding"});
  return out;
}

// Resolves the path by text alone: "a/./b/../c.bin" becomes "a/c.bin", and backslashes count as
// separators and come out as '/'. It expects a URI already percent-decoded, so that an escaped
// ".." or '/' is seen here.
Result<std::string> relative_file_path(std::string_view uri) {
  auto refuse = [](std::string message) { return Err(Error{ErrorKind::Uri, "", std::move(message)}); };
  if (uri.empty()) return refuse("empty URI");
  if (uri.find('\0') != std::string_view::npos) return refuse("URI holds a NUL byte");
  if (uri[0] == '/' || uri[0] == '\\') return refuse("absolute file URI \"" + std::string(uri) + "\"");
  // A scheme ("file:", "http:", a drive letter "C:") comes before the first '/'.
  const std::size_t colon = uri.find(':');
  // With no '/' find gives npos, larger than any position, so "C:x" is refused too, while
  // "dir/a:b" passes.
  if (colon != std::string_view::npos && colon < uri.find('/'))
    return refuse("URI with a scheme or drive \"" + std::string(uri) + "\"");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= handles the part after the last separator even when it is empty; start then moves
  // past the size and the loop ends.
  while (start <= uri.size()) {
    std::size_t end = uri.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = uri.size();
    const std::string_view part = uri.substr(start, end - start);
    // Tested at each step and not just on the final path: "a/../../b" is refused when the second
    // ".." finds nothing to remove.
    if (part == "..") {
      if (parts.empty()) return refuse("file URI \"" + std::string(uri) + "\" leaves the asset's folder");
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return refuse("file URI \"" + std::string(uri) + "\" names no file");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Entry i of the result belongs to buffer i, as accessors look buffers up by that index.
Result<std::vector<Bytes>> load_buffers(const Document& doc, const FileReader& read_file) {
  std::vector<Bytes> out;
  out.reserve(doc.buffers.size());
  for (std::size_t i = 0; i < doc.buffers.size(); ++i) {
    const Buffer& b = doc.buffers[i];
    const std::string at = "/buffers/" + std::to_string(i);
    Bytes bytes;
    if (b.uri) {
      auto decoded = percent_decode(*b.uri);
      if (decoded.is_err()) return Err(Error{ErrorKind::Uri, at + "/uri", decoded.error().message});
      if (auto data = parse_data_uri(*decoded)) {
        if (data->media_type != "application/octet-stream" && data->media_type != "application/gltf-buffer")
          return Err(Error{ErrorKind::BufferFormat, at + "/uri",
                           "unsupported buffer media type \"" + std::string(data->media_type) + "\""});
        auto d = decode_data_uri(*data);
        if (d.is_err()) return Err(Error{ErrorKind::Base64, at + "/uri", d.error().message});
        bytes = Bytes(std::move(d).value());
      } else {
        auto path = relative_file_path(*decoded);
        if (path.is_err()) return Err(Error{ErrorKind::Uri, at + "/uri", path.error().message});
        // An empty reader is an error only once a buffer names a file, so documents with embedded
        // data can be loaded without one.
        if (!read_file) return Err(Error{ErrorKind::Io, at + "/uri", "no file reader for \"" + *path + "\""});
        auto r = read_file(*path);
        if (r.is_err()) return Err(Error{ErrorKind::Io, at + "/uri", "\"" + *path + "\": " + r.error()});
        bytes = Bytes(std::move(r).value());
      }
    } else {
      // The binary chunk belongs to buffer 0 alone; any other buffer without a URI has no bytes.
      if (!doc.blob || i != 0) return Err(Error{ErrorKind::MissingBlob, at, "buffer without uri and no binary chunk"});
      bytes = *doc.blob;
    }
    // A source longer than byteLength is accepted and kept at full length; only a shorter one is
    // refused.
    if (bytes.size() < b.byte_length)
      return Err(Error{ErrorKind::Invalid, at + "/byteLength",
                       "buffer holds " + std::to_string(bytes.size()) + " bytes, fewer than its byteLength " +
                           std::to_string(b.byte_length)});
    out.push_back(std::move(bytes));
  }
  return out;
}

}  // namespace gltf
